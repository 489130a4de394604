/*
 * Runs the polling event source against a simulated hardware list that the tests swap while
 * pollers are at work. SetUp discovers a device tree from that list; a subscription then starts a
 * poller, which reports differences to the subscriber's onEvent. Records arrive on another thread,
 * so the subscriber guards them with a mutex and a test waits for the record it expects.
 * Unsubscribing or destroying the source must end the polling, which the tests see in the poller
 * count and in the subscribers' reference counts. The registries and the hardware list are shared
 * between tests, so the fixture sets them up afresh.
 */
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "test_devices.h"
#include "varn/core/event_source_varn_mod_tree_delta.h"

namespace {

using namespace TestTree;
using Record = std::map<std::string, std::string>;
using Options = EventSourceVarnModTreeDelta::Options;

// Keeps every record; a test waits until one it expects has come.
class WaitingSubscriber : public Core::EventSubscriber {
public:
    void onEvent(Core::AttributeSource& record) override {
        Record copy;
        for (auto it = record.attributesBegin(); it != record.attributesEnd(); ++it)
            copy[it->first] = it->second.toString();
        // The copy is complete before the lock is taken, so a waiting test is held up only for the
        // append.
        std::lock_guard<std::mutex> hold(lock_);
        records_.push_back(copy);
        arrived_.notify_all();
    }
    // True once a record with this qualifier and identifier has come. The
    // limit only keeps a broken poller from hanging the test run.
    bool waitFor(const std::string& qualifier, const std::string& uniqueId) {
        std::unique_lock<std::mutex> hold(lock_);
        // The condition is tested before the first wait, so a record that came before this call
        // counts as well. It runs with lock_ held.
        return arrived_.wait_for(hold, std::chrono::seconds(30), [&] { return has(qualifier, uniqueId); });
    }
    // Returns a copy made under the lock, so a caller can walk it while a poller goes on
    // appending.
    std::vector<Record> records() {
        std::lock_guard<std::mutex> hold(lock_);
        return records_;
    }

private:
    // The caller must hold lock_. Taking it here again would lock a mutex twice on one thread,
    // which std::mutex does not allow.
    bool has(const std::string& qualifier, const std::string& uniqueId) {
        for (auto& record : records_)
            if (record["ATTR_NAME_EVENT_QUALIFIER"] == qualifier && record["ATTR_NAME_UNIQUE_ID"] == uniqueId)
                return true;
        return false;
    }

    // Guards records_, and is the mutex that arrived_ waits with.
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Record> records_;
};

using SubscriberPtr = Common::shared_ptr<WaitingSubscriber>;

// The interval is passed as text, which lets tests hand over values that are not proper numbers.
Options interval(const std::string& milliseconds) {
    Options options;
    options.insert(Core::Attribute("ATTR_NAME_POLL_INTERVAL_DELAY", milliseconds));
    return options;
}

// Replaces the whole list under its lock, so code that takes the same lock sees either the old
// hardware or the new, never a mixture. Models are cleared so that none set earlier carries over.
void setHardware(std::vector<int> controllers, std::map<int, std::vector<int>> drives) {
    std::lock_guard<std::mutex> hold(hardware().lock);
    hardware().controllers = std::move(controllers);
    hardware().drives = std::move(drives);
    hardware().models.clear();
}

class EventSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registries are static, so without clearing them first the operations pushed below
        // would pile up from test to test.
        clearRegistries();
        useTestRootClass();
        setHardware({1, 2}, {{1, {1}}, {2, {1}}});
        DeviceOperationRegistry<Root>::operations().push_back(OperationPtr(new DiscoverControllers()));
        DeviceOperationRegistry<Controller>::operations().push_back(OperationPtr(new DiscoverDrives()));
        root = makeRoot();
        Device::Results results;
        Device::ReenumeratePredicate full;
        // Must follow the registration of the two discovery operations, as they are what finds the
        // devices. The result is C:1 and C:2 with a drive D:1 each.
        root->Reenumerate(results, full);
    }
    void TearDown() override {
        clearRegistries();
        Common::resetDebugLogForTesting();
    }

    // Being fixture members, the clock and the tree outlive the source that a test creates in its
    // body.
    testsupport::FakeClock clock;
    DevicePtr root;
};

TEST_F(EventSourceTest, ASubscriberReceivesPolledChangesAndUnsubscribesCleanly) {
    EventSourceVarnModTreeDelta source(clock);
    ASSERT_TRUE(source.supports(root));
    // The source names only the root as supported here, yet subscribe accepts a controller too, as
    // later tests do.
    ASSERT_FALSE(source.supports(childNumbered(root, 1)));

    SubscriberPtr subscriber(new WaitingSubscriber());
    source.subscribe(interval("1000"), root, subscriber);
    EXPECT_EQ(source.pollerCount(), 1u);

    // Controller 1 gains drive 2, and controller 2 with its drive gives way to controller 3. That
    // makes the four records awaited below, whose order does not matter because waitFor searches
    // everything received so far.
    setHardware({1, 3}, {{1, {1, 2}}, {3, {}}});
    EXPECT_TRUE(subscriber->waitFor("ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE", "C:1,D:2"));
    EXPECT_TRUE(subscriber->waitFor("ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE", "C:3"));
    EXPECT_TRUE(subscriber->waitFor("ATTR_VALUE_EVENT_QUALIFIER_DELETED_DEVICE", "C:2"));
    EXPECT_TRUE(subscriber->waitFor("ATTR_VALUE_EVENT_QUALIFIER_DELETED_DEVICE", "C:2,D:1"));

    // Polling is ended before the records are counted, so no late cycle can add to them.
    source.unsubscribe(root, subscriber);
    EXPECT_EQ(source.pollerCount(), 0u);
    // A change is reported once, in the cycle that first sees it.
    int newDrive = 0;
    for (auto& record : subscriber->records())
        if (record["ATTR_NAME_UNIQUE_ID"] == "C:1,D:2") ++newDrive;
    EXPECT_EQ(newDrive, 1);
    // The tree that the rest of the library sees is untouched.
    EXPECT_EQ(childrenOf(root).size(), 2u);
    EXPECT_EQ(childrenOf(childNumbered(root, 1)).size(), 1u);
    // The waits between cycles went through the clock.
    EXPECT_GT(clock.sleeps(), 0u);
}

TEST_F(EventSourceTest, SubscriptionsForOneDeviceShareOnePollerThatStopsWithTheLastOfThem) {
    EventSourceVarnModTreeDelta source(clock);
    SubscriberPtr first(new WaitingSubscriber());
    SubscriberPtr second(new WaitingSubscriber());
    source.subscribe(interval("1000"), root, first);
    // The second subscriber gives no interval, and still joins the poller that the first one
    // started.
    source.subscribe(Options(), root, second);
    EXPECT_EQ(source.pollerCount(), 1u);

    source.unsubscribe(root, first);
    EXPECT_EQ(source.pollerCount(), 1u);
    // The change comes after the first subscriber has left, so its arrival proves that the shared
    // poller kept running for the second.
    setHardware({1, 2}, {{1, {1, 4}}, {2, {1}}});
    EXPECT_TRUE(second->waitFor("ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE", "C:1,D:4"));

    // Neither a subscriber nor a device that is not subscribed changes anything.
    source.unsubscribe(root, first);
    source.unsubscribe(childNumbered(root, 2), second);
    EXPECT_EQ(source.pollerCount(), 1u);
    source.unsubscribe(root, second);
    EXPECT_EQ(source.pollerCount(), 0u);
}

TEST_F(EventSourceTest, TheFirstSubscriptionSetsTheIntervalAndLaterOnesMayOnlyLowerIt) {
    struct Case {
        std::vector<std::string> options;
        std::uint32_t interval;
    };
    // A later interval counts only if it is lower and not zero: 5000 then 2000 gives 2000, but
    // 2000 then 0 stays at 2000. An empty text stands for a subscription without the option, which
    // sets 0, and nothing goes below that. Parsing skips leading blanks and a plus sign and stops
    // at the first non-digit, so "  +750ms" is 750 and "junk" is 0, while "-1" wraps round to the
    // largest 32-bit value.
    const std::vector<Case> cases = {
        {{"5000", "2000"}, 2000},   {{"2000", "0"}, 2000},      {{"2000", "5000"}, 2000},
        {{""}, 0},                  {{"", "3000"}, 0},          {{"  +750ms"}, 750},
        {{"junk", "40"}, 0},        {{"-1"}, 4294967295u},      {{"300001"}, 300001},
    };
    for (const Case& c : cases) {
        // A new source for each case, because the interval depends on which subscription came
        // first.
        EventSourceVarnModTreeDelta source(clock);
        // The value before any subscription is no upper limit: the first subscription replaces it,
        // even with 4294967295.
        EXPECT_EQ(source.pollInterval(), 300001u);
        std::vector<SubscriberPtr> subscribers;
        for (const std::string& option : c.options) {
            subscribers.emplace_back(new WaitingSubscriber());
            source.subscribe(option.empty() ? Options() : interval(option), root, subscribers.back());
        }
        EXPECT_EQ(source.pollInterval(), c.interval) << c.options.front();
        for (auto& subscriber : subscribers) source.unsubscribe(root, subscriber);
        EXPECT_EQ(source.pollerCount(), 0u);
    }
}

TEST_F(EventSourceTest, UnsubscribingWhilePollingBackToBackNeverWaitsForEver) {
    // Without an interval the poller starts a cycle as soon as one ends, so
    // it keeps taking the event-source lock that unsubscribing holds.
    EventSourceVarnModTreeDelta source(clock);
    for (int round = 0; round < 25; ++round) {
        SubscriberPtr subscriber(new WaitingSubscriber());
        source.subscribe(Options(), root, subscriber);
        // Rounds 0, 5, 10, 15 and 20 wait for a drive with a number not used before, so at least
        // one full cycle has run. The other rounds unsubscribe at once and may catch the poller at
        // any point of its start.
        if (round % 5 == 0) {
            setHardware({1, 2}, {{1, {1, 10 + round}}, {2, {1}}});
            EXPECT_TRUE(subscriber->waitFor("ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE",
                                            "C:1,D:" + std::to_string(10 + round)));
        }
        source.unsubscribe(root, subscriber);
        EXPECT_EQ(source.pollerCount(), 0u);
    }
}

TEST_F(EventSourceTest, DestroyingTheSourceStopsItsPollers) {
    SubscriberPtr onRoot(new WaitingSubscriber());
    SubscriberPtr onController(new WaitingSubscriber());
    {
        EventSourceVarnModTreeDelta source(clock);
        source.subscribe(Options(), root, onRoot);
        source.subscribe(Options(), childNumbered(root, 1), onController);
        EXPECT_EQ(source.pollerCount(), 2u);
        setHardware({1, 2}, {{1, {1, 6}}, {2, {1}}});
        // Once this record has come the controller's poller is known to be running, so leaving the
        // block destroys the source in the middle of its work, with both subscriptions still in
        // place.
        EXPECT_TRUE(onController->waitFor("ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE", "C:1,D:6"));
    }
    // Only this test's references are left: the pollers are gone.
    EXPECT_EQ(onRoot.use_count(), 1);
    EXPECT_EQ(onController.use_count(), 1);
}

TEST_F(EventSourceTest, APollerWhoseDeviceLeftTheTreeEndsAndItsEntryStaysUntilUnsubscribed) {
    EventSourceVarnModTreeDelta source(clock);
    DevicePtr controller = childNumbered(root, 2);
    SubscriberPtr subscriber(new WaitingSubscriber());
    source.subscribe(interval("1000"), controller, subscriber);

    // Controller 2 disappears from the hardware, and enumerating the root again detaches its
    // device. The local pointer keeps the device alive, so it can still be named when
    // unsubscribing.
    setHardware({1}, {{1, {1}}});
    Device::Results results;
    Device::ReenumeratePredicate full;
    root->Reenumerate(results, full);
    // Fatal, because the rest of the test means something only if the device has really left the
    // tree.
    ASSERT_FALSE(controller->HasParent());

    EXPECT_EQ(source.pollerCount(), 1u);
    source.unsubscribe(controller, subscriber);
    EXPECT_EQ(source.pollerCount(), 0u);
}

}  // namespace
