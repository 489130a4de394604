/*
 * Tests the discovery frame with a small operation that publishes drives from a list the tests can
 * change between runs. The operation is asked directly for its properties, sent to a device
 * through PerformOperation, and run by a controller's Reenumerate, which finds it in the registry
 * of the controller's class. That registry is shared state, so the test that fills it clears it
 * before its last checks. The final test builds a small device tree and checks the search from a
 * device up to its controller.
 */
#include "varn/operations/discovery/discover_operation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery_test_devices.h"
#include "varn/core/operation_registry.h"
#include "varn/transport/concrete_bmic_device.h"
#include "varn/transport/concrete_scsi_device.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace {

using namespace DiscoveryTest;

// A discovery on the frame: publishes one drive per name it is given below
// the controller it visits, each with a first attribute.
class DiscoverTestDrives : public Schema::Visitor<TestController>,
                           public Operations::DiscoverOperation<DiscoverTestDrives> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_TEST_DRIVES";
    using Core::DeviceOperation::visit;

    // Builds a new TestDrive for each entry on every run, even for a name published before. For
    // such a name the child already in the tree stays and shows the new model, as the second-run
    // test checks.
    Core::OperationReturn visit(TestController& controller) override {
        Core::OperationReturn result;
        for (const auto& [name, model] : drives) {
            DevicePtr drive(new TestDrive(name));
            publishAttribute(drive.get(), Core::Attribute("ATTR_NAME_MODEL", model), false);
            publish(controller, drive);
        }
        return result;
    }

    // Pairs of drive name and model. The registry holds the same operation object as the test, so
    // a new list takes effect at the next run.
    std::vector<std::pair<std::string, std::string>> drives;
};

TEST(DiscoverOperationFrame, NameKindFlagsAndTheDefaultFilter) {
    DiscoverTestDrives operation;
    EXPECT_EQ(operation.name(), "OPERATION_DISCOVER_TEST_DRIVES");
    EXPECT_EQ(operation.type(), Core::DeviceOperation::KindDiscover);
    EXPECT_EQ(operation.flags(), 7);
    Common::shared_ptr<Core::Filter> filter = operation.pFilterImpl();
    ASSERT_TRUE(filter);
    EXPECT_TRUE(filter->check(newRoot()).available);
    // The first filter is still held here, so a second one cannot reuse its address and the
    // pointers differ only if the objects do.
    EXPECT_NE(operation.pFilterImpl().get(), filter.get()) << "a new filter on every call";
}

TEST(DiscoverOperationFrame, ADeviceOfAnotherClassIsNotReached) {
    DevicePtr root = newRoot();
    DevicePtr adapter = attach(root, new TestAdapter("1"));
    Common::shared_ptr<DiscoverTestDrives> discover(new DiscoverTestDrives());
    // The list is not empty, so the lack of children below shows that visit did not run, not that
    // it had nothing to publish.
    discover->drives = {{"0", "M"}};
    Core::OperationReturn result = adapter->PerformOperation(discover);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    EXPECT_EQ(adapter->ChildrenBegin(), adapter->ChildrenEnd());
}

TEST(DiscoverOperationFrame, ASecondRunRefreshesTheSameChildren) {
    auto& registry = DeviceOperationRegistry<TestController>::operations();
    Common::shared_ptr<DiscoverTestDrives> discover(new DiscoverTestDrives());
    registry.push_back(discover);
    DevicePtr root = newRoot();
    DevicePtr controller = attach(root, new TestController("1"));
    Core::Device::Results results;
    Core::Device::ReenumeratePredicate predicate;

    discover->drives = {{"0", "first"}, {"1", "first"}};
    controller->Reenumerate(results, predicate);
    // These pointers keep both drives alive after the second run, so the address comparison below
    // cannot be fooled by reused memory.
    std::vector<DevicePtr> before(controller->ChildrenBegin(), controller->ChildrenEnd());
    ASSERT_EQ(before.size(), 2u);

    // Drive 0 returns with another model and drive 1 is missing, so two children should become
    // one.
    discover->drives = {{"0", "second"}};
    controller->Reenumerate(results, predicate);
    std::vector<DevicePtr> after(controller->ChildrenBegin(), controller->ChildrenEnd());
    // Cleared ahead of the checks below, because a failing ASSERT leaves the test at once and
    // would keep the operation registered for later tests.
    registry.clear();
    // The drive found again is the same object, refreshed; the reenumeration
    // takes away the one not found again.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].get(), before[0].get());
    EXPECT_EQ(after[0]->getAttributeString("ATTR_NAME_UNIQUE_ID"), "PD:0");
    EXPECT_EQ(after[0]->getAttributeString("ATTR_NAME_MODEL"), "second");
    EXPECT_FALSE(after[0]->IsStale());
}

}  // namespace

namespace {

// A controller with both transports, as the array controller has them.
class WiredController : public Schema::DeviceFrame<WiredController>,
                        public ConcreteBMICDevice,
                        public ConcreteSCSIDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
    WiredController() : ConcreteBMICDevice("address", 32, 128), ConcreteSCSIDevice("address") {}
    WiredController(const WiredController&) = default;
    // Compares with this object's address, not the unique id, which is the same text for every
    // instance.
    bool IsSameDevice(Core::Device& other) override { return sameClass(other) == this; }
    std::string UniqueIdText() override { return "AC:wired"; }
};

TEST(DiscoverOperationFrame, TheOwnersInterfacesOrAFailureAlone) {
    DevicePtr root = newRoot();
    DevicePtr wired = attach(root, new WiredController());
    // The cage puts a level between drive and controller, so the search has to climb past a parent
    // that does not match.
    DevicePtr cage = attach(wired, new TestCage("1"));
    DevicePtr drive = attach(cage, new TestDrive("1"));
    Operations::ControllerInterfaces found;
    Core::OperationReturn result;
    ASSERT_TRUE(Operations::findControllerInterfaces(*drive, Operations::Owner::ArrayController, found, result));
    EXPECT_EQ(found.controller, wired);
    EXPECT_EQ(found.bmic, dynamic_cast<ConcreteBMICDevice*>(wired.get()));
    EXPECT_EQ(found.scsi, dynamic_cast<ConcreteSCSIDevice*>(wired.get()));
    EXPECT_TRUE(result.isSuccess());
    EXPECT_FALSE(Operations::findControllerInterfaces(*wired, Operations::Owner::ArrayController, found, result))
        << "the search starts at the parent";

    DevicePtr failed = attach(root, new TestFailedController("1"));
    DevicePtr adapter = attach(root, new TestAdapter("1"));
    for (const DevicePtr& parent : {failed, adapter, root}) {
        DevicePtr below = attach(parent, new TestDrive("2"));
        Core::OperationReturn failure;
        // Put in beforehand to show that a failed search replaces what the result held: one
        // attribute is left, not two.
        failure.setAttribute(Core::Attribute("ATTR_NAME_EARLIER", "x"));
        EXPECT_FALSE(Operations::findControllerInterfaces(*below, Operations::Owner::AnyController, found, failure));
        EXPECT_EQ(failure.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
        EXPECT_EQ(std::distance(failure.attributesBegin(), failure.attributesEnd()), 1) << "the status alone";
    }
}

}  // namespace
