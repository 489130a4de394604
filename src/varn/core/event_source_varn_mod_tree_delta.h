#pragma once
// The library's event source: a poller thread per watched device refreshes a
// private copy of the tree, compares it before and after each refresh and
// hands every subscriber one event record per difference.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "varn/common/attribute_value.h"
#include "varn/common/list.h"
#include "varn/common/map.h"
#include "varn/common/shared_ptr.h"
#include "varn/common/thread_runner.h"
#include "varn/core/device.h"
#include "varn/core/event_delta.h"
#include "varn/core/event_source.h"

namespace Core {

inline constexpr const char* EVENT_SOURCE_VARNMOD_TREE_DELTA = "EVENT_SOURCE_VARNMOD_TREE_DELTA";
inline constexpr const char* ATTR_NAME_POLL_INTERVAL_DELAY = "ATTR_NAME_POLL_INTERVAL_DELAY";

}  // namespace Core

// The predicate of the poll cycles: no association operations, Write
// registration deferred, everything else as in a full reenumeration.
class EventRefreshPredicate : public Core::Device::ReenumeratePredicate {
public:
    bool runAssociationOperation(Common::shared_ptr<Core::Device>, const std::string&) override { return false; }
    bool deferWriteRegistration() override { return true; }
};

class EventPollerThread : public Common::Synchronization::Threadable,
                          public Core::EventDelta,
                          public Core::EventPublisher,
                          public Core::CloneConsumer {
public:
    using Running = Common::shared_ptr<std::atomic<bool>>;
    using Subscriptions = Common::list<Common::shared_ptr<Core::EventSubscriber>>;

    EventPollerThread(Running running, const std::atomic<std::uint32_t>* interval,
                      Common::shared_ptr<Core::Device> device, Common::shared_ptr<Subscriptions> subscriptions,
                      platform::Clock& clock);

    // Polls until the running flag is cleared or the watched device leaves
    // the tree.
    void operator()() override;

private:
    bool stillWatched();

    Running running_;
    const std::atomic<std::uint32_t>* interval_;
    Common::shared_ptr<Core::Device> device_;
    Common::shared_ptr<Subscriptions> subscriptions_;
    platform::Clock& clock_;
};

class EventSourceVarnModTreeDelta : public Core::DeviceEventSource {
public:
    using Options = Core::AttributeMap;

    // The interval before the first subscription sets it.
    static constexpr std::uint32_t intervalNotSet = 300001;

    // Poll waits go through the clock.
    explicit EventSourceVarnModTreeDelta(platform::Clock& clock = platform::systemClock());
    // Stops and waits for every poller still running.
    ~EventSourceVarnModTreeDelta() override;

    // True for a module root.
    virtual bool supports(Common::shared_ptr<Core::Device> device);
    // "ATTR_NAME_POLL_INTERVAL_DELAY" in the options may give the interval
    // in milliseconds as decimal text. The first subscription sets it, later
    // ones may only lower it, with a non-zero value. The first subscription
    // for a device starts its poller.
    virtual void subscribe(const Options& options, Common::shared_ptr<Core::Device> device,
                           Common::shared_ptr<Core::EventSubscriber> subscriber);
    // The last subscription of a device stops its poller and waits for it,
    // so it is not called from a subscriber's onEvent.
    virtual void unsubscribe(Common::shared_ptr<Core::Device> device,
                             Common::shared_ptr<Core::EventSubscriber> subscriber);

    std::uint32_t pollInterval() const { return interval_.load(); }
    std::size_t pollerCount();

private:
    struct Poller {
        std::unique_ptr<EventPollerThread> thread;
        Common::ThreadHandle* handle = nullptr;
        EventPollerThread::Running running;
        Common::shared_ptr<Core::Device> device;
        Common::shared_ptr<EventPollerThread::Subscriptions> subscriptions;
    };
    using Pollers = Common::list<std::unique_ptr<Poller>>;

    // Waits for the poller's thread; called without the event-source lock.
    static void finish(Poller& poller);

    std::atomic<std::uint32_t> interval_{intervalNotSet};
    Pollers pollers_;
    platform::Clock& clock_;
};
