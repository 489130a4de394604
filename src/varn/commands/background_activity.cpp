#include "varn/commands/background_activity.h"

#include <map>
#include <mutex>

#include "platform/module_objects.h"

namespace Common {
namespace {

struct Told {
    BackgroundActivity settled = BackgroundActivity::Unknown;
    // The send still waiting for its answer (0: none), and what it asks.
    std::uint64_t waiting = 0;
    BackgroundActivity asks = BackgroundActivity::Unknown;
    // What the controller does while that send waits, or once its answer
    // was lost: what it did, if that is what the send asks.
    BackgroundActivity meanwhile() const { return settled == asks ? settled : BackgroundActivity::Unknown; }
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

std::uint64_t noteBackgroundActivitySent(const std::string& controller, BackgroundActivity asks) {
    Controllers& all = controllers();
    const std::lock_guard<std::mutex> hold(all.lock);
    const std::uint64_t ticket = ++all.lastTicket;
    Told& told = all.byAddress[controller];
    // A send that follows one still waiting: what that one may have done
    // is not known.
    if (told.waiting != 0) told.settled = told.meanwhile();
    told.waiting = ticket;
    told.asks = asks;
    return ticket;
}

void noteBackgroundActivityAnswered(const std::string& controller, std::uint64_t ticket, BackgroundActivity now) {
    Controllers& all = controllers();
    const std::lock_guard<std::mutex> hold(all.lock);
    Told& told = all.byAddress[controller];
    if (told.waiting != ticket) return;
    told.waiting = 0;
    told.settled = now == BackgroundActivity::Unknown ? told.meanwhile() : now;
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
    if (found == all.byAddress.end()) return BackgroundActivity::Unknown;
    return found->second.waiting != 0 ? found->second.meanwhile() : found->second.settled;
}

}  // namespace Common
