#include "varn/commands/exhausted_retries.h"

#include <set>

#include "platform/module_objects.h"
#include "varn/common/process_mutex.h"

namespace {

struct Devices {
    Common::Synchronization::ProcessMutex mutex;
    std::set<std::string> keys;
};

Devices& devices() {
    // Kept through the process exit, where an abandoned flash thread may still
    // send; freed when the library unloads (platform::untilUnload).
    static Devices& state = platform::untilUnload(new Devices());
    return state;
}

using Hold = Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex>;

}  // namespace

bool ExhaustedRetries::contains(const std::string& device) {
    Devices& state = devices();
    Hold hold(state.mutex);
    return state.keys.count(device) != 0;
}

void ExhaustedRetries::add(const std::string& device) {
    Devices& state = devices();
    Hold hold(state.mutex);
    state.keys.insert(device);
}

void ExhaustedRetries::clear() {
    Devices& state = devices();
    Hold hold(state.mutex);
    state.keys.clear();
}
