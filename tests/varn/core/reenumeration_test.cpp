/*
 * Runs Reenumerate on a small tree of test devices and checks what it leaves behind: the run
 * order, children, associations, operation lists, results and log lines. The fixture describes the
 * machine in a shared hardware structure, fills the operation lists of the three device classes
 * and makes a new root. A run then goes top-down, makes associations, goes bottom-up and finally
 * filters the Write operations, unless the predicate defers that last step. Tests of change edit
 * the hardware and run again on the same root, so the second run must match its findings against
 * the devices already there.
 */
#include <algorithm>
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/thread.h"
#include "test_devices.h"
#include "varn/core/device_finder.h"
#include "varn/core/module_state.h"

namespace {

using namespace TestTree;
using Core::Attribute;
using Results = Device::Results;

using RecordingPtr = Common::shared_ptr<RecordingOperation>;

// Kind and flags together decide when the operation runs. In these tests a read with flags 15 runs
// top-down and bottom-up, one with 7 only top-down, and one with 0 in neither pass; Write
// operations are only filtered and listed.
RecordingPtr recording(const std::string& name, std::int32_t kind, std::int32_t flags) {
    return RecordingPtr(new RecordingOperation(name, kind, flags));
}

// Joins operation and device into one string, such as OPERATION_READ_TEST_DRIVE_INFO@C:1,D:1, so a
// single comparison covers both.
std::vector<std::string> resultNames(const Results& results) {
    std::vector<std::string> names;
    for (const auto& result : results)
        names.push_back(result.getAttributeString("ATTR_NAME_OPERATION_NAME") + "@" +
                        result.getAttributeString("ATTR_NAME_UNIQUE_ID"));
    return names;
}

// Root -> controllers -> drives, with a discover operation on each level, a
// flags-15 read and a flags-0 read on controllers, a read on drives, the
// drive association, and two write operations on controllers.
class ReenumerationTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearRegistries();
        clearRunLog();
        {
            std::lock_guard<std::mutex> hold(hardware().lock);
            hardware().controllers = {1, 2};
            // Keyed by controller number: controller 1 has drives 1 and 2, controller 2 has drive
            // 1. Drive numbers repeat between controllers, which is why a drive's unique id
            // includes its controller, as in C:2,D:1.
            hardware().drives = {{1, {1, 2}}, {2, {1}}};
            hardware().models.clear();
        }
        DeviceOperationRegistry<Root>::operations().push_back(OperationPtr(new DiscoverControllers()));
        // The order of these additions matters, since the passes and the operation listings follow
        // it and several tests compare exact sequences.
        auto& controllerOps = DeviceOperationRegistry<Controller>::operations();
        controllerOps.push_back(controllerInfo);
        controllerOps.push_back(OperationPtr(new DiscoverDrives()));
        controllerOps.push_back(onRequest);
        controllerOps.push_back(writeAllowed);
        controllerOps.push_back(writeRefused);
        controllerOps.push_back(association);
        DeviceOperationRegistry<Drive>::operations().push_back(driveInfo);
        // Controllers carry this attribute, so the filter turns the operation down on each of
        // them.
        writeRefused->refuseWhenAttribute = "ATTR_NAME_TYPE";
        root = makeRoot();
        rootId = root->UniqueId();
    }
    void TearDown() override {
        // The lists belong to the device classes, not to the root, so they would keep this test's
        // operations after the fixture is gone.
        clearRegistries();
        Common::resetDebugLogForTesting();
    }

    // The plain predicate does not defer Write registration, so the Write operations are already
    // filtered when this returns.
    Results reenumerate(const DevicePtr& device) {
        Results results;
        Device::ReenumeratePredicate predicate;
        device->Reenumerate(results, predicate);
        return results;
    }

    // The fixture and the class lists point to the same operation objects. A test can therefore
    // change a status or a filter here after registration and the next run will see it.
    RecordingPtr controllerInfo = recording("OPERATION_READ_TEST_CONTROLLER_INFO", DeviceOperation::KindRead, 15);
    RecordingPtr onRequest = recording("OPERATION_READ_TEST_ON_REQUEST", DeviceOperation::KindRead, 0);
    RecordingPtr writeAllowed = recording("OPERATION_WRITE_TEST_SETTING", DeviceOperation::KindWrite, 7);
    RecordingPtr writeRefused = recording("OPERATION_WRITE_TEST_REFUSED", DeviceOperation::KindWrite, 7);
    RecordingPtr driveInfo = recording("OPERATION_READ_TEST_DRIVE_INFO", DeviceOperation::KindRead, 7);
    OperationPtr association{new AssociateDrives()};
    DevicePtr root;
    std::string rootId;
};

TEST_F(ReenumerationTest, AFullRunBuildsTheTreeAndRunsThePassesInOrder) {
    Results results = reenumerate(root);

    ASSERT_EQ(childrenOf(root).size(), 2u);
    DevicePtr c1 = childNumbered(root, 1);
    DevicePtr c2 = childNumbered(root, 2);
    ASSERT_TRUE(c1 && c2);
    EXPECT_EQ(childrenOf(c1).size(), 2u);
    EXPECT_EQ(childrenOf(c2).size(), 1u);
    EXPECT_EQ(childNumbered(c1, 2)->getAttributeString("ATTR_NAME_UNIQUE_ID"), "C:1,D:2");

    // The number after # is 1 in the top-down pass and 2 in the bottom-up pass. The flags-0 read
    // and both Write operations are absent because no pass runs them.
    std::vector<std::string> expected = {
        // top-down: a device's own operations, then its children in order
        "OPERATION_DISCOVER_TEST_CONTROLLERS@" + rootId + "#1",
        "OPERATION_READ_TEST_CONTROLLER_INFO@C:1#1",
        "OPERATION_DISCOVER_TEST_DRIVES@C:1#1",
        "OPERATION_READ_TEST_DRIVE_INFO@C:1,D:1#1",
        "OPERATION_READ_TEST_DRIVE_INFO@C:1,D:2#1",
        "OPERATION_READ_TEST_CONTROLLER_INFO@C:2#1",
        "OPERATION_DISCOVER_TEST_DRIVES@C:2#1",
        "OPERATION_READ_TEST_DRIVE_INFO@C:2,D:1#1",
        // associations, parent before children; they are given no context
        "OPERATION_ASSOCIATION_TEST_DRIVES@C:1#0",
        "OPERATION_ASSOCIATION_TEST_DRIVES@C:2#0",
        // bottom-up: only the flags-15 read, after everything below it
        "OPERATION_READ_TEST_CONTROLLER_INFO@C:1#2",
        "OPERATION_READ_TEST_CONTROLLER_INFO@C:2#2",
    };
    EXPECT_EQ(runLog(), expected);

    std::vector<std::string> names = resultNames(results);
    // Twelve operation runs give twelve results, and the run adds one closing result for the
    // device it started on, which makes thirteen.
    ASSERT_EQ(names.size(), expected.size() + 1);
    EXPECT_EQ(names.back(), "OPERATION_DEVICE_INTERFACE@" + rootId);
    EXPECT_TRUE(results.back().isSuccess());
    EXPECT_EQ(names[1], "OPERATION_READ_TEST_CONTROLLER_INFO@C:1");

    // Between runs every listed operation holds the default context; the
    // runs saw the context of this run, naming the device it started on.
    EXPECT_EQ(controllerInfo->getReenumerateContext().get(), Core::defaultReenumerateContext().get());
    EXPECT_EQ(controllerInfo->lastSourceId, rootId);
    EXPECT_FALSE(Core::defaultReenumerateContext()->isBottomUp());

    // Read and discover operations in registry order, then the Write ones;
    // the refused Write operation with its reason.
    std::vector<std::string> expectedOperations = {
        "OPERATION_READ_TEST_CONTROLLER_INFO", "OPERATION_DISCOVER_TEST_DRIVES", "OPERATION_READ_TEST_ON_REQUEST",
        "OPERATION_WRITE_TEST_SETTING"};
    EXPECT_EQ(operationNames(c1), expectedOperations);
    EXPECT_EQ(unavailableNames(c1), std::vector<std::string>{"OPERATION_WRITE_TEST_REFUSED"});
    auto refused = c1->GetUnavailableOperation("OPERATION_WRITE_TEST_REFUSED");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    EXPECT_FALSE(c1->HasOperation("OPERATION_WRITE_TEST_REFUSED"));
    // The association operation did run on this controller, yet it is not offered as an operation
    // of the device.
    EXPECT_FALSE(c1->HasOperation("OPERATION_ASSOCIATION_TEST_DRIVES"));

    // Associations both ways.
    auto linked = c1->GetAssociation("ASSOCIATION_TEST_DRIVE");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->size(), 2u);
    EXPECT_TRUE(childNumbered(c1, 1)->HasAssociation("ASSOCIATION_TEST_DRIVE"));
    // Links stay within one controller: the set of the second controller must not hold a drive of
    // the first.
    EXPECT_FALSE(c2->GetAssociation("ASSOCIATION_TEST_DRIVE")->contains(childNumbered(c1, 1).get()));
}

TEST_F(ReenumerationTest, ASecondRunMergesRediscoveredDevicesRemovesLostOnesAndAddsNewOnes) {
    reenumerate(root);
    DevicePtr c1 = childNumbered(root, 1);
    DevicePtr c2 = childNumbered(root, 2);
    DevicePtr c1d1 = childNumbered(c1, 1);
    DevicePtr c2d1 = childNumbered(c2, 1);
    {
        std::lock_guard<std::mutex> hold(hardware().lock);
        // Covers three cases at once: controller 1 is found again with a new model name,
        // controller 2 is gone, and controller 3 is new with a drive of its own.
        hardware().controllers = {1, 3};
        hardware().drives = {{1, {1, 2}}, {3, {5}}};
        hardware().models[1] = "renamed";
    }
    clearRunLog();
    reenumerate(root);

    EXPECT_EQ(childNumbered(root, 1).get(), c1.get()) << "the same child object is kept";
    EXPECT_EQ(childNumbered(c1, 1).get(), c1d1.get());
    // The first run created the controller and the second merged its new data into it, so exactly
    // one update is counted.
    EXPECT_EQ(dynamic_cast<Controller*>(c1.get())->updates(), 1);
    EXPECT_EQ(c1->getAttributeString("ATTR_NAME_MODEL"), "renamed");
    EXPECT_EQ(c1->getAttributeString("ATTR_NAME_SEEN_BY_OPERATION_READ_TEST_CONTROLLER_INFO"), "2");
    EXPECT_TRUE(c1->IsPresent());

    EXPECT_FALSE(childNumbered(root, 2)) << "a controller no longer reported goes";
    // The test's own pointers keep the removed controller and its drive alive, so their state can
    // still be read. Removal has to reach the whole subtree, not only its top.
    EXPECT_FALSE(c2->IsPresent());
    EXPECT_FALSE(c2->HasParent());
    EXPECT_FALSE(c2d1->IsPresent());
    EXPECT_FALSE(c2d1->HasParent());

    // The new controller's drive exists and has been read, so discovery and reads went on below a
    // device that was attached during this very pass.
    DevicePtr c3 = childNumbered(root, 3);
    ASSERT_TRUE(c3) << "a new controller is attached and processed in the same pass";
    ASSERT_EQ(childrenOf(c3).size(), 1u);
    std::vector<std::string> log = runLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "OPERATION_READ_TEST_DRIVE_INFO@C:3,D:5#1"), log.end());

    // The association pass made the links again, each member once.
    EXPECT_EQ(c1->GetAssociation("ASSOCIATION_TEST_DRIVE")->size(), 2u);
    EXPECT_EQ(c1d1->GetAssociation("ASSOCIATION_TEST_DRIVE")->size(), 1u);
}

// A thread the run gave up reaches no device: what its run does not find
// again was not read, and stays in the tree as it was.
TEST_F(ReenumerationTest, ARunOnAThreadTheRunGaveUpRemovesNothing) {
    reenumerate(root);
    DevicePtr c2 = childNumbered(root, 2);
    DevicePtr c1d2 = childNumbered(childNumbered(root, 1), 2);
    {
        std::lock_guard<std::mutex> hold(hardware().lock);
        // Controller 2 and drive 2 of controller 1 are no longer reported. An ordinary run would
        // remove both, as the end of this test confirms.
        hardware().controllers = {1};
        hardware().drives = {{1, {1}}};
    }
    // Holds the thread back until abandon has been called. Without it the run could start, or even
    // finish, before the thread was given up.
    std::mutex gate;
    gate.lock();
    // The test waits on this flag before it checks anything. The lambda also uses locals by
    // reference, so they have to outlive its work.
    std::atomic<bool> done{false};
    platform::Thread given;
    ASSERT_TRUE(given.start([&] {
        // The mutex serves only as a gate, so it is released as soon as it has been passed.
        gate.lock();
        gate.unlock();
        reenumerate(root);
        done = true;
    }));
    given.abandon();
    gate.unlock();
    while (!done) platform::sleepMs(0);

    EXPECT_EQ(childNumbered(root, 2).get(), c2.get());
    EXPECT_EQ(childNumbered(childNumbered(root, 1), 2).get(), c1d2.get());
    for (const DevicePtr& kept : {c2, c1d2}) {
        EXPECT_TRUE(kept->IsPresent());
        EXPECT_FALSE(kept->IsStale());
    }
    // The same run on a thread that reaches the devices removes them.
    reenumerate(root);
    EXPECT_FALSE(childNumbered(root, 2));
    EXPECT_FALSE(c1d2->IsPresent());
}

TEST_F(ReenumerationTest, AnOperationRefusedByItsFilterIsListedAsUnavailableAndNeverRun) {
    // Filters apply to read operations too. This is the only operation registered for drives, so
    // refusing it leaves their list empty.
    driveInfo->refuseWhenAttribute = "ATTR_NAME_TYPE";
    reenumerate(root);
    DevicePtr drive = childNumbered(childNumbered(root, 1), 1);
    EXPECT_TRUE(operationNames(drive).empty());
    auto entry = drive->GetUnavailableOperation("OPERATION_READ_TEST_DRIVE_INFO");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getAttributeString("ATTR_NAME_UNAVAILABLE_REASON_COMMENT"), "refused by test");
    EXPECT_TRUE(drive->IsOperationUnavailable("OPERATION_READ_TEST_DRIVE_INFO"));
    // Searching for the bare name matches a run on any drive and in either pass.
    for (const auto& run : runLog()) EXPECT_EQ(run.find("OPERATION_READ_TEST_DRIVE_INFO"), std::string::npos);
}

TEST_F(ReenumerationTest, AFailingOperationDoesNotStopThePass) {
    // The failing read comes before drive discovery in the controller list, so finding the drives
    // afterwards shows that the pass went on.
    controllerInfo->status = "ATTR_VALUE_STATUS_FAILURE";
    Results results = reenumerate(root);
    EXPECT_EQ(childrenOf(childNumbered(root, 1)).size(), 2u);
    EXPECT_EQ(results.back().getAttributeString("ATTR_NAME_OPERATION_NAME"), "OPERATION_DEVICE_INTERFACE");
    EXPECT_TRUE(results.back().isSuccess());
    std::size_t failures = 0;
    // The read fails on controllers 1 and 2, once top-down and once bottom-up, giving 2 x 2 = 4.
    // The closing result is not among them, because a failed operation does not fail the run.
    for (const auto& result : results) failures += result.isSuccess() ? 0 : 1;
    EXPECT_EQ(failures, 4u) << "two controllers, two passes";
}

TEST_F(ReenumerationTest, DeferredWriteRegistrationIsCompletedByTheFirstLookup) {
    // Makes the run skip its last step, leaving each device to filter its Write operations when
    // someone first asks about them.
    class Deferring : public Device::ReenumeratePredicate {
    public:
        bool deferWriteRegistration() override { return true; }
    } predicate;
    Results results;
    root->Reenumerate(results, predicate);
    DevicePtr c1 = childNumbered(root, 1);
    // One operation object serves both controllers, so this counter adds up over devices: 0 after
    // the deferred run, 1 after the first lookup on c1, 2 after the one on c2.
    EXPECT_EQ(writeAllowed->filtersMade(), 0);

    EXPECT_TRUE(c1->HasOperation("OPERATION_WRITE_TEST_SETTING"));
    EXPECT_EQ(writeAllowed->filtersMade(), 1);
    EXPECT_TRUE(c1->IsOperationUnavailable("OPERATION_WRITE_TEST_REFUSED"));
    EXPECT_EQ(writeAllowed->filtersMade(), 1) << "completed once";

    // Each kind of lookup completes it.
    DevicePtr c2 = childNumbered(root, 2);
    // Asking for the iterator already counts as a lookup. The entry must be there at once, with no
    // earlier HasOperation call on this device.
    auto begin = c2->UnavailableOperationsBegin();
    EXPECT_EQ((*begin)->getAttributeString("ATTR_NAME_OPERATION_NAME"), "OPERATION_WRITE_TEST_REFUSED");
    EXPECT_EQ(writeAllowed->filtersMade(), 2);
}

TEST_F(ReenumerationTest, RegisterOperationsFiltersTheWriteOperationsAgain) {
    reenumerate(root);
    DevicePtr c1 = childNumbered(root, 1);
    ASSERT_TRUE(c1->HasOperation("OPERATION_WRITE_TEST_SETTING"));
    // Changing the filter has no effect by itself on the lists built by the run;
    // RegisterOperations has to evaluate it again. Controllers carry this attribute, so the
    // setting is now refused.
    writeAllowed->refuseWhenAttribute = "ATTR_NAME_NUMBER";
    c1->RegisterOperations();
    std::vector<std::string> expected = {"OPERATION_READ_TEST_CONTROLLER_INFO", "OPERATION_DISCOVER_TEST_DRIVES",
                                         "OPERATION_READ_TEST_ON_REQUEST"};
    EXPECT_EQ(operationNames(c1), expected);
    // The lists are rebuilt rather than extended: the operation refused earlier appears once, and
    // the setting moves over from the available list. The order is that of the registry.
    std::vector<std::string> refused = {"OPERATION_WRITE_TEST_SETTING", "OPERATION_WRITE_TEST_REFUSED"};
    EXPECT_EQ(unavailableNames(c1), refused);
}

TEST_F(ReenumerationTest, RefreshReReadsOneDeviceWithoutTouchingItsChildren) {
    reenumerate(root);
    DevicePtr c1 = childNumbered(root, 1);
    DevicePtr d1 = childNumbered(c1, 1);
    {
        std::lock_guard<std::mutex> hold(hardware().lock);
        hardware().drives[1] = {};  // a discovery would now remove the drives
    }
    clearRunLog();
    Results results = c1->Refresh();

    // Drive discovery is left out and no drive operation runs, but the controller still goes
    // through both passes with its association step between them.
    std::vector<std::string> expected = {
        "OPERATION_READ_TEST_CONTROLLER_INFO@C:1#1",
        "OPERATION_ASSOCIATION_TEST_DRIVES@C:1#0",
        "OPERATION_READ_TEST_CONTROLLER_INFO@C:1#2",
    };
    EXPECT_EQ(runLog(), expected);
    EXPECT_EQ(childrenOf(c1).size(), 2u);
    EXPECT_EQ(childNumbered(c1, 1).get(), d1.get());
    EXPECT_TRUE(d1->IsPresent());
    EXPECT_TRUE(c1->HasOperation("OPERATION_WRITE_TEST_SETTING"));
    // Three operation runs plus the closing result, which names the refreshed controller instead
    // of the root.
    EXPECT_EQ(results.size(), 4u);
    EXPECT_EQ(results.back().getAttributeString("ATTR_NAME_UNIQUE_ID"), "C:1");
}

TEST_F(ReenumerationTest, ResetDropsTheSubtreeAndRunsNothing) {
    reenumerate(root);
    DevicePtr c1 = childNumbered(root, 1);
    DevicePtr d1 = childNumbered(c1, 1);
    clearRunLog();
    Results results = c1->Reset();

    EXPECT_TRUE(runLog().empty());
    EXPECT_TRUE(childrenOf(c1).empty());
    EXPECT_FALSE(d1->IsPresent());
    // The link has to go from both ends. The drive is kept alive by the test's pointer, and a
    // one-sided removal would leave it linked to a controller that has dropped it.
    EXPECT_FALSE(c1->HasAssociation("ASSOCIATION_TEST_DRIVE"));
    EXPECT_FALSE(d1->HasAssociation("ASSOCIATION_TEST_DRIVE"));
    std::vector<std::string> expected = {"OPERATION_READ_TEST_CONTROLLER_INFO", "OPERATION_DISCOVER_TEST_DRIVES",
                                         "OPERATION_READ_TEST_ON_REQUEST"};
    EXPECT_EQ(operationNames(c1), expected) << "listed, none run, no Write operations";
    EXPECT_TRUE(unavailableNames(c1).empty());
    // With nothing run, only the closing result is left.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.front().getAttributeString("ATTR_NAME_OPERATION_NAME"), "OPERATION_DEVICE_INTERFACE");
}

TEST_F(ReenumerationTest, TheDebugLogTellsThePassesAndTheWriteFilters) {
    Common::shared_ptr<MemoryStream> passes(new MemoryStream());
    Common::shared_ptr<MemoryStream> filters(new MemoryStream());
    Common::addDebugOutputStream(Common::DebugReenumerate, passes);
    Common::addDebugOutputStream(Common::DebugRescanFilter, filters);
    hardware().controllers = {1};
    // One controller without drives keeps the expected log short enough to compare line by line.
    hardware().drives = {{1, {}}};
    reenumerate(root);

    // Devices are named one by one only in the top-down pass; the association and bottom-up passes
    // log just their heading. The filter lines come from the controller's two Write operations.
    std::vector<std::string> expectedPasses = {
        "Reenumerate Start: 6.30.8.0",
        "Top-Down Reenumerate",
        "Processing device: " + rootId,
        "Processing device: C:1",
        "CreateAssociations",
        "Bottom-Up Reenumerate",
        "RegisterWriteOperations",
        "Applying operation filter OPERATION_WRITE_TEST_SETTING for device C:1",
        "Operation OPERATION_WRITE_TEST_SETTING allowed for device C:1",
        "Applying operation filter OPERATION_WRITE_TEST_REFUSED for device C:1",
        "Operation OPERATION_WRITE_TEST_REFUSED NOT allowed for device C:1",
        "Reenumerate Complete",
    };
    EXPECT_EQ(passes->lines(), expectedPasses);
    // Takes entries 7 to 10, the four filter lines, since the end position 11 is excluded. The
    // filter stream gets these lines and none of the pass headings, while the pass stream gets
    // both.
    std::vector<std::string> expectedFilters(expectedPasses.begin() + 7, expectedPasses.begin() + 11);
    EXPECT_EQ(filters->lines(), expectedFilters);
}

TEST_F(ReenumerationTest, FindersSkipStaleDevicesUnlessAskedForDeletedOnes) {
    reenumerate(root);
    DevicePtr c2 = childNumbered(root, 2);
    DevicePtr c2d1 = childNumbered(c2, 1);
    // The second run removes controller 2 and its drive. The pointers taken above keep both
    // objects available as starting points for the searches below.
    hardware().controllers = {1};
    reenumerate(root);

    Core::DeviceFinder drivesOfStale(c2);
    drivesOfStale.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue(kDriveType));
    Core::DeviceFinder::Devices found;
    drivesOfStale.findAll(found, 2);
    EXPECT_TRUE(found.empty());

    // Starts at the removed drive itself and sets no attribute to match, so the starting device
    // can be the one that is found.
    Core::DeletedDeviceFinder deleted(c2d1);
    EXPECT_FALSE(deleted.find(3)) << "find keeps the presence test";
    deleted.findAll(found, 3);
    // The earlier search left the list empty, so this single entry comes from the deleted-device
    // search alone.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().get(), c2d1.get());
}

}  // namespace

namespace {

// Accepts digits, one point and exactly six more digits. "0.000123" passes; ".000123" fails for
// its empty whole part and "1.5" for its short fraction.
bool isSecondsText(const std::string& text) {
    std::size_t point = text.find('.');
    // The subtraction counts the characters after the point: for "0.000123" that is 8 - 1 - 1 = 6.
    if (point == std::string::npos || point == 0 || text.size() - point - 1 != 6) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != point && (text[i] < '0' || text[i] > '9')) return false;
    return true;
}

TEST_F(ReenumerationTest, WithOperationTimingResultsCarryTheirTimeAndAreLogged) {
    Common::shared_ptr<MemoryStream> general(new MemoryStream());
    Common::addDebugOutputStream(Common::DebugGeneral, general);
    Core::setOperationTimingEnabled(true);
    Results results = reenumerate(root);
    // The switch is global and TearDown does not reset it. Turning it off before the checks
    // matters because a failing ASSERT leaves the test early.
    Core::setOperationTimingEnabled(false);

    for (const auto& result : results)
        EXPECT_TRUE(isSecondsText(result.getAttributeString("ATTR_NAME_PERFORM_TIME")))
            << result.getAttributeString("ATTR_NAME_PERFORM_TIME");
    std::vector<std::string> lines = general->lines();
    // The first operation's block takes six lines: a heading, four attributes and an empty line.
    // Stopping here when there are fewer keeps the indexing below within range.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Performing Operation:  OPERATION_DISCOVER_TEST_CONTROLLERS");
    EXPECT_EQ(lines[1], "ATTR_NAME_OPERATION_NAME = OPERATION_DISCOVER_TEST_CONTROLLERS");
    // The measured time differs from run to run, so only the start of the line is compared; rfind
    // from position 0 can match nowhere else.
    EXPECT_EQ(lines[2].rfind("ATTR_NAME_PERFORM_TIME = ", 0), 0u);
    EXPECT_EQ(lines[3], "ATTR_NAME_STATUS = ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(lines[4], "ATTR_NAME_UNIQUE_ID = " + rootId);
    EXPECT_EQ(lines[5], "");

    // With timing off again the results lose the attribute, so the switch takes effect on each run
    // rather than once for a device.
    Results quiet = reenumerate(root);
    EXPECT_FALSE(quiet.back().hasAttribute("ATTR_NAME_PERFORM_TIME"));
}

}  // namespace
