#include "varn/commands/exhausted_retries.h"

#include <map>
#include <set>

#include "platform/module_objects.h"
#include "varn/common/process_mutex.h"

namespace {

struct Stuck {
    // No answer but the waited-on ones since the device used up a budget.
    bool device = false;
    // The commands that used up a budget and were not answered otherwise since.
    std::set<std::string> commands;
};

struct Devices {
    Common::Synchronization::ProcessMutex mutex;
    std::map<std::string, Stuck> stuck;
};

Devices& devices() {
    // Kept through the process exit, where an abandoned flash thread may still
    // send; freed when the library unloads (platform::untilUnload).
    static Devices& state = platform::untilUnload(new Devices());
    return state;
}

using Hold = Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex>;

}  // namespace

bool ExhaustedRetries::contains(const std::string& device, const std::string& command) {
    Devices& state = devices();
    Hold hold(state.mutex);
    const auto found = state.stuck.find(device);
    return found != state.stuck.end() && (found->second.device || found->second.commands.count(command) != 0);
}

void ExhaustedRetries::add(const std::string& device, const std::string& command) {
    Devices& state = devices();
    Hold hold(state.mutex);
    Stuck& stuck = state.stuck[device];
    stuck.device = true;
    stuck.commands.insert(command);
}

void ExhaustedRetries::answered(const std::string& device, const std::string& command) {
    Devices& state = devices();
    Hold hold(state.mutex);
    const auto found = state.stuck.find(device);
    if (found == state.stuck.end()) return;
    found->second.device = false;
    found->second.commands.erase(command);
    if (found->second.commands.empty()) state.stuck.erase(found);
}

void ExhaustedRetries::clear() {
    Devices& state = devices();
    Hold hold(state.mutex);
    state.stuck.clear();
}
