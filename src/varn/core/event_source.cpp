#include "varn/core/event_source.h"

#include "platform/module_objects.h"
#include "varn/common/list.h"
#include "varn/common/pair.h"

namespace Core {

namespace {

using Lock = Common::Synchronization::RecursiveProcessMutex;
using Hold = Common::Synchronization::ScopedMutexLock<Lock>;
using Entry = Common::pair<std::string, Common::shared_ptr<EventSourceCreatorBase>>;

Lock& registryLock() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static Lock& lock = platform::untilUnload(new Lock());
    return lock;
}

Common::list<Entry>& registry() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static Common::list<Entry>& entries = platform::untilUnload(new Common::list<Entry>());
    return entries;
}

}  // namespace

Common::Synchronization::RecursiveProcessMutex& eventSourceLock() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static Lock& lock = platform::untilUnload(new Lock());
    return lock;
}

void registerEventSource(const std::string& name, Common::shared_ptr<EventSourceCreatorBase> creator) {
    Hold hold(registryLock());
    for (const Entry& entry : registry())
        if (entry.first == name) return;
    registry().push_back(Entry(name, std::move(creator)));
}

Common::shared_ptr<EventSourceCreatorBase> findEventSourceCreator(const std::string& name) {
    Hold hold(registryLock());
    for (const Entry& entry : registry())
        if (entry.first == name) return entry.second;
    return Common::shared_ptr<EventSourceCreatorBase>();
}

std::size_t eventSourceCount() {
    Hold hold(registryLock());
    return registry().size();
}

void clearEventSources() {
    Hold hold(registryLock());
    registry().clear();
}

}  // namespace Core
