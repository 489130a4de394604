/*
 * Polls watched devices for changes. For each watched device one poller thread copies the whole
 * module tree, finds the device's counterpart in that copy by unique identifier, then in each
 * cycle clones that subtree, refreshes it in place and compares the clone with the refreshed state
 * for each subscriber. The poller list, the subscription lists and the poll cycles are guarded by
 * the event-source lock, which is taken before any device lock. A thread is stopped by clearing
 * its running flag under that lock and is joined after the lock is released.
 */
#include "varn/core/event_source_varn_mod_tree_delta.h"

#include <cctype>

#include "varn/core/device_factory.h"
#include "varn/core/device_finder.h"

namespace {

using Core::Device;
using DevicePtr = Common::shared_ptr<Device>;
using SourceHold = Common::Synchronization::ScopedMutexLock<Common::Synchronization::RecursiveProcessMutex>;
using DeviceHold = Common::Synchronization::ScopedMutexLock<Device::Lock>;

// The same text that the module root publishes as its type; it serves both to find the root above
// a device and to recognise a watched root, which has no parent.
const char* const modRootType = "ATTR_VALUE_TYPE_MOD_ROOT";

// Leading white space, one optional sign, then decimal digits up to the
// first other character; no digits give 0. Wraps like a 32-bit int.
std::int32_t decimalValue(const std::string& text) {
    // Traced for " -12ms": the blank is skipped, the sign sets negative, the digits give 12, 'm'
    // ends the loop and the result is -12. The casts to unsigned char are needed because isspace
    // and isdigit are undefined for negative char values.
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    std::uint32_t value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
        value = value * 10u + static_cast<std::uint32_t>(text[at++] - '0');
    // Negation is done in unsigned arithmetic, where wrapping is defined.
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

// Reads one attribute under the device's own lock; the text is returned by value, so it stays
// usable after the lock is released.
std::string attributeText(Device& device, const char* name) {
    Device::LockPtr lock = device.GetLock();
    DeviceHold hold(*lock);
    return device.getAttributeString(name);
}

// Only the first device is locked here; the second is handed to IsSameDevice without taking its
// lock.
bool sameDevice(Device& a, Device& b) {
    Device::LockPtr lock = a.GetLock();
    DeviceHold hold(*lock);
    return a.IsSameDevice(b);
}

}  // namespace

// The interval and the clock are borrowed from the event source, so the source must outlive the
// thread; its destructor ensures this by joining each poller.
EventPollerThread::EventPollerThread(Running running, const std::atomic<std::uint32_t>* interval, DevicePtr device,
                                     Common::shared_ptr<Subscriptions> subscriptions, platform::Clock& clock)
    : running_(std::move(running)),
      interval_(interval),
      device_(std::move(device)),
      subscriptions_(std::move(subscriptions)),
      clock_(clock) {}

bool EventPollerThread::stillWatched() {
    // The flag is tested first, so a stopped poller does not wait for the device lock.
    if (!running_->load()) return false;
    Device::LockPtr lock = device_->GetLock();
    DeviceHold hold(*lock);
    // A device without a parent has left the tree, except for the module root, which never has one
    // and is recognised by its type.
    return device_->HasParent() || device_->getAttributeString(Core::ATTR_NAME_TYPE) == modRootType;
}

void EventPollerThread::operator()() {
    // The module root above the watched device, and a private copy of its
    // tree in which the watched device's copy is found by its identifier.
    Core::DeviceFinder rootFinder(device_);
    rootFinder.addAttribute(Core::ATTR_NAME_TYPE, modRootType);
    DevicePtr root = rootFinder.find(Core::DeviceFinder::TowardRoot);
    DevicePtr snapshot;
    DevicePtr watched;
    if (root) {
        // The poller refreshes this private copy, so the refresh works on the copied devices and
        // not on the ones the host holds.
        snapshot = root->CloneTree();
        if (snapshot) {
            Core::DeviceFinder copyFinder(snapshot);
            // The copy is searched by identifier because device_ points into the original tree;
            // the clone keeps the identifiers, as the module root's copy constructor shows.
            copyFinder.addAttribute(Core::ATTR_NAME_UNIQUE_ID, attributeText(*device_, Core::ATTR_NAME_UNIQUE_ID));
            watched = copyFinder.find(Core::DeviceFinder::Subtree);
        }
    }

    // If no root or no counterpart was found, watched stays empty and the loop only waits and
    // checks until the poller is stopped or the device leaves the tree.
    while (stillWatched()) {
        // Time is compared in whole seconds. With an interval of 1500 ms, one elapsed second gives
        // 1000 < 1500 and the wait goes on; two give 2000 and it ends. Sleeping in steps of 500 ms
        // lets a cleared running flag be noticed soon, even with a long interval.
        const std::uint64_t start = clock_.monotonicMs() / 1000;
        // Read once per cycle, so an interval lowered by a later subscription takes effect from
        // the next cycle. An interval of 0 skips the wait.
        const std::uint64_t interval = interval_->load();
        while (running_->load() && (clock_.monotonicMs() / 1000 - start) * 1000 < interval) clock_.sleepMs(500);
        // The poller may have been stopped or the device removed during the wait; continue leads
        // back to the loop condition, which then ends the loop.
        if (!stillWatched()) continue;
        if (!watched) continue;

        // Held for the refresh and for every subscriber call, so the subscription list cannot be
        // changed by another thread while it is being walked. It also means that subscribe and
        // unsubscribe wait for a running cycle.
        SourceHold hold(Core::eventSourceLock());
        // The clone must be taken before the refresh, because Reenumerate changes watched in place
        // and the old state would be gone.
        DevicePtr previous = watched->CloneTree();
        // The refresh needs somewhere to put its results, but they are not read: the events come
        // from comparing the two trees.
        Device::Results discarded;
        EventRefreshPredicate predicate;
        watched->Reenumerate(discarded, predicate);
        for (auto& subscriber : *subscriptions_)
            if (subscriber) compare(*subscriber, previous, watched);
        // Reset only after the last subscriber was served, since each compare reads this copy.
        if (previous) previous->Reset();
    }
    if (snapshot) snapshot->Reset();
}

EventSourceVarnModTreeDelta::EventSourceVarnModTreeDelta(platform::Clock& clock) : clock_(clock) {}

// All flags are cleared before the first join, so the threads wind down side by side instead of
// one after another. The list is swapped out so that the joins run without the event-source lock,
// which a poller may need to complete its current cycle; joining under the lock would deadlock.
EventSourceVarnModTreeDelta::~EventSourceVarnModTreeDelta() {
    Pollers stopping;
    {
        SourceHold hold(Core::eventSourceLock());
        for (auto& poller : pollers_) poller->running->store(false);
        stopping.swap(pollers_);
    }
    for (auto& poller : stopping) finish(*poller);
}

bool EventSourceVarnModTreeDelta::supports(DevicePtr device) {
    SourceHold hold(Core::eventSourceLock());
    return device && Core::isRootDevice(*device);
}

// Adjusts the interval shared by all pollers of this source, then either adds the subscriber to
// the poller that already watches the device or starts a new one. An empty device is ignored and
// leaves the interval alone.
void EventSourceVarnModTreeDelta::subscribe(const Options& options, DevicePtr device,
                                            Common::shared_ptr<Core::EventSubscriber> subscriber) {
    if (!device) return;
    SourceHold hold(Core::eventSourceLock());
    auto option = options.find(Core::ATTR_NAME_POLL_INTERVAL_DELAY);
    // A missing option is treated as empty text and gives 0.
    const std::uint32_t wanted =
        static_cast<std::uint32_t>(decimalValue(option == options.end() ? std::string() : option->second.toString()));
    const std::uint32_t current = interval_.load();
    // For example, a first subscription with "5000" sets 5000, a later "10000" or "0" changes
    // nothing, and "2000" lowers it to 2000. The read and the store form one step because
    // subscribers hold the event-source lock; the value is atomic since the pollers read it
    // without that lock.
    if ((wanted != 0 && wanted < current) || current == intervalNotSet) interval_.store(wanted);

    for (auto& poller : pollers_) {
        if (sameDevice(*poller->device, *device)) {
            poller->subscriptions->push_back(std::move(subscriber));
            return;
        }
    }
    auto poller = std::make_unique<Poller>();
    // The flag and the subscription list are shared between the Poller record and its thread, so
    // either side can still use them while the other is going away.
    poller->running = std::make_shared<std::atomic<bool>>(true);
    poller->device = device;
    poller->subscriptions = std::make_shared<EventPollerThread::Subscriptions>();
    poller->subscriptions->push_back(std::move(subscriber));
    poller->thread = std::make_unique<EventPollerThread>(poller->running, &interval_, device, poller->subscriptions,
                                                         clock_);
    // The thread runs on the object owned by the Poller, which sits on the heap and keeps its
    // address when the record moves into the list. The new thread cannot enter a cycle before this
    // method releases the event-source lock.
    poller->handle = Common::startThread(*poller->thread);
    pollers_.push_back(std::move(poller));
}

// Removes one subscription and, when it was the device's last, takes the poller out of the list
// under the lock and joins it afterwards. A device nobody watches is ignored.
void EventSourceVarnModTreeDelta::unsubscribe(DevicePtr device, Common::shared_ptr<Core::EventSubscriber> subscriber) {
    if (!device) return;
    std::unique_ptr<Poller> ended;
    {
        SourceHold hold(Core::eventSourceLock());
        for (auto it = pollers_.begin(); it != pollers_.end(); ++it) {
            Poller& poller = **it;
            if (!sameDevice(*poller.device, *device)) continue;
            for (auto entry = poller.subscriptions->begin(); entry != poller.subscriptions->end(); ++entry) {
                // Subscribers are matched by object identity. One entry is removed per call, so a
                // subscriber added twice must be removed twice; the break is also needed because
                // erase invalidates the iterator.
                if (entry->get() == subscriber.get()) {
                    poller.subscriptions->erase(entry);
                    break;
                }
            }
            if (poller.subscriptions->empty()) {
                poller.running->store(false);
                // Ownership moves out before the list entry is erased, which keeps the record and
                // its thread object alive until finish has joined the thread.
                ended = std::move(*it);
                pollers_.erase(it);
            }
            break;
        }
    }
    // The poller takes the event-source lock for every cycle: it is waited
    // for only once that lock is let go.
    if (ended) finish(*ended);
}

std::size_t EventSourceVarnModTreeDelta::pollerCount() {
    SourceHold hold(Core::eventSourceLock());
    return pollers_.size();
}

// The join comes first, because the thread is still executing inside the object that reset
// destroys.
void EventSourceVarnModTreeDelta::finish(Poller& poller) {
    Common::ThreadHandle::join(poller.handle);
    poller.thread.reset();
}
