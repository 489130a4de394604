#include "varn/commands/background_activity.h"

#include <map>
#include <mutex>

#include "platform/module_objects.h"

namespace Common {
namespace {

struct Told {
    BackgroundActivity settled = BackgroundActivity::Unknown;
    // The send still waiting for its answer (0: none).
    std::uint64_t waiting = 0;
};

struct Controllers {
    std::mutex lock;
    std::uint64_t lastTicket = 0;
    std::map<std::string, Told> byAddress;
};

Controllers& controllers() {
    // Kept through the process exit, where an abandoned flash thread may still
    // send; freed when the library unloads (platform::untilUnload).
    static Controllers& all = platform::untilUnload(new Controllers());
    return all;
}

}  // namespace

std::uint64_t noteBackgroundActivitySent(const std::string& controller) {
    Controllers& all = controllers();
    const std::lock_guard<std::mutex> hold(all.lock);
    const std::uint64_t ticket = ++all.lastTicket;
    all.byAddress[controller].waiting = ticket;
    return ticket;
}

void noteBackgroundActivityAnswered(const std::string& controller, std::uint64_t ticket, BackgroundActivity now) {
    Controllers& all = controllers();
    const std::lock_guard<std::mutex> hold(all.lock);
    Told& told = all.byAddress[controller];
    if (told.waiting != ticket) return;
    told.waiting = 0;
    told.settled = now;
}

void noteBackgroundActivityRefused(const std::string& controller, std::uint64_t ticket) {
    Controllers& all = controllers();
    const std::lock_guard<std::mutex> hold(all.lock);
    Told& told = all.byAddress[controller];
    if (told.waiting == ticket) told.waiting = 0;
}

BackgroundActivity lastBackgroundActivity(const std::string& controller) {
    Controllers& all = controllers();
    const std::lock_guard<std::mutex> hold(all.lock);
    const auto found = all.byAddress.find(controller);
    if (found == all.byAddress.end() || found->second.waiting != 0) return BackgroundActivity::Unknown;
    return found->second.settled;
}

}  // namespace Common
