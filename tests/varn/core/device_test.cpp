/*
 * Exercises the device tree: attaching, merging, removing, performing operations, associations,
 * visiting and cloning. A device gets its place from its parent, and with it the shared lock and
 * an identifier made of the parent's identifier plus its own part. Removal undoes these links
 * through the whole subtree and marks the devices below as no longer present, which stops
 * operations on them. The operation registries, the run log and the debug log are global, so the
 * fixture resets them around the tests.
 */
#include <gtest/gtest.h>

#include "test_devices.h"

namespace {

using namespace TestTree;
using Core::Attribute;

class DeviceTest : public ::testing::Test {
protected:
    // Clears both the registries and the run log, because several tests compare the whole log and
    // would fail on entries left by an earlier one.
    void SetUp() override {
        clearRegistries();
        clearRunLog();
    }
    void TearDown() override {
        clearRegistries();
        // Drops the stream that a test may have added to the global debug log, so later tests do
        // not go on writing to it.
        Common::resetDebugLogForTesting();
    }
};

TEST_F(DeviceTest, AttachingANewChildSharesTheLockAndStoresTheIdentifierBuiltFromTheParent) {
    DevicePtr root = makeRoot();
    DevicePtr controller(new Controller(3));
    DevicePtr drive(new Drive(7));
    // True means that the child was new and was stored; an equal device already in place gives
    // false, as the merge test below shows.
    EXPECT_TRUE(root->AddDevice(controller));
    EXPECT_TRUE(controller->AddDevice(drive));

    EXPECT_EQ(controller->GetParent().get(), root.get());
    EXPECT_EQ(controller->GetLock().get(), root->GetLock().get());
    EXPECT_EQ(drive->GetLock().get(), root->GetLock().get());
    // Controller 3 contributes C:3 and drive 7 adds D:7 after a comma. The root contributes
    // nothing to the text. The id is stored as an attribute on attaching and must agree with the
    // computed UniqueId().
    EXPECT_EQ(drive->getAttributeString("ATTR_NAME_UNIQUE_ID"), "C:3,D:7");
    EXPECT_EQ(drive->getAttributeString("ATTR_NAME_UNIQUE_ID"), drive->UniqueId());
    EXPECT_EQ(controller->SharedThis().get(), controller.get());
    // The argument is a new object that was not added anywhere, so the match is by identity of the
    // device, here its number, and not by address.
    EXPECT_TRUE(root->HasChild(*DevicePtr(new Controller(3))));
    EXPECT_FALSE(root->HasChild(*DevicePtr(new Controller(4))));
}

// The existing object must survive a merge, because other code may hold pointers to it and its
// children hang from it. New attribute values are taken over, while attributes that the newcomer
// lacks are kept.
TEST_F(DeviceTest, PublishingAnEqualDeviceMergesItIntoTheExistingChild) {
    DevicePtr root = makeRoot();
    DevicePtr first(new Controller(1, "old"));
    first->setAttribute(Attribute("ATTR_NAME_KEPT", std::string("yes")));
    ASSERT_TRUE(root->AddDevice(first));
    DevicePtr drive(new Drive(1));
    first->AddDevice(drive);
    DevicePtr again(new Controller(1, "new"));
    EXPECT_FALSE(root->AddDevice(again));

    ASSERT_EQ(childrenOf(root).size(), 1u);
    auto* existing = dynamic_cast<Controller*>(childrenOf(root)[0].get());
    ASSERT_EQ(existing, first.get());
    // The child is told of the merge exactly once and is given the newcomer itself, so a device
    // class can take over data that is not held in attributes.
    EXPECT_EQ(existing->updates(), 1);
    EXPECT_EQ(existing->lastUpdate(), again.get());
    EXPECT_EQ(first->getAttributeString("ATTR_NAME_MODEL"), "new");
    EXPECT_EQ(first->getAttributeString("ATTR_NAME_KEPT"), "yes");
    EXPECT_EQ(first->getAttributeString("ATTR_NAME_UNIQUE_ID"), "C:1");
    // The newcomer had no drives, yet the existing drive stays: merging does not touch the
    // children. The newcomer itself remains without a parent.
    EXPECT_EQ(childrenOf(first).size(), 1u);
    EXPECT_FALSE(again->HasParent());
}

TEST_F(DeviceTest, RemovingADeviceDetachesItsWholeSubtreeAndMarksItStale) {
    DevicePtr root = makeRoot();
    DevicePtr controller(new Controller(1));
    DevicePtr drive(new Drive(1));
    DevicePtr below(new Drive(2));
    root->AddDevice(controller);
    controller->AddDevice(drive);
    drive->AddDevice(below);

    // The links are cut at each level, so controller, drive and the drive below it all end up
    // without parent and children. The local pointers keep the objects alive for the checks.
    root->RemoveDevice(controller);

    EXPECT_TRUE(childrenOf(root).empty());
    EXPECT_TRUE(childrenOf(controller).empty());
    EXPECT_TRUE(childrenOf(drive).empty());
    EXPECT_FALSE(controller->HasParent());
    EXPECT_FALSE(drive->HasParent());
    EXPECT_FALSE(below->HasParent());
    EXPECT_TRUE(controller->IsPresent()) << "the removed device's own flag is left as it was";
    // Just the descendants lose their present flag, so a caller that needs the removed device
    // itself marked has to do so separately.
    EXPECT_FALSE(drive->IsPresent());
    EXPECT_FALSE(below->IsPresent());
    // Removing what is not a child changes nothing.
    EXPECT_TRUE(root->RemoveDevice(controller) == root->ChildrenEnd());
}

TEST_F(DeviceTest, RemovingADeviceOfAnotherParentLeavesItAndItsSubtreeAlone) {
    DevicePtr root = makeRoot();
    DevicePtr first(new Controller(1));
    DevicePtr second(new Controller(2));
    DevicePtr drive(new Drive(1));
    DevicePtr below(new Drive(2));
    root->AddDevice(first);
    root->AddDevice(second);
    second->AddDevice(drive);
    drive->AddDevice(below);

    // Returning the end iterator is how RemoveDevice reports that it found no such child. The
    // ownership test has to come before any detaching, or the drive's subtree would be taken apart
    // although it belongs to another controller.
    EXPECT_TRUE(first->RemoveDevice(drive) == first->ChildrenEnd());
    EXPECT_TRUE(first->RemoveDevice(second) == first->ChildrenEnd());

    ASSERT_EQ(childrenOf(second).size(), 1u);
    EXPECT_EQ(drive->GetParent().get(), second.get());
    EXPECT_EQ(below->GetParent().get(), drive.get());
    EXPECT_EQ(childrenOf(drive).size(), 1u);
    EXPECT_TRUE(drive->IsPresent());
    EXPECT_TRUE(below->IsPresent());
    EXPECT_EQ(second->GetParent().get(), root.get());
}

// A device learns its own shared pointer when it is attached, so SharedThis() is empty on one that
// has just been constructed, even though a shared pointer owns it.
TEST_F(DeviceTest, DetachedDevicesHaveNoOwnPointerAndNoParent) {
    DevicePtr controller(new Controller(1));
    EXPECT_FALSE(controller->SharedThis());
    EXPECT_FALSE(controller->GetParent());
    EXPECT_FALSE(controller->HasParent());
    DevicePtr drive(new Drive(1));
    EXPECT_TRUE(drive->ChildrenBegin() == drive->ChildrenEnd());
}

TEST_F(DeviceTest, AnOperationOnAStaleDeviceIsNotRunButStillLosesItsArguments) {
    DevicePtr root = makeRoot();
    DevicePtr controller(new Controller(1));
    DevicePtr drive(new Drive(2));
    DevicePtr below(new Drive(9));
    root->AddDevice(controller);
    controller->AddDevice(drive);
    drive->AddDevice(below);
    // Taken while the chain of parents is intact; after the removal it can no longer be computed
    // and serves just for the failure message.
    std::string id = below->UniqueId();
    root->RemoveDevice(controller);
    ASSERT_FALSE(below->IsPresent());

    Common::shared_ptr<RecordingOperation> operation(
        new RecordingOperation("OPERATION_READ_TEST", DeviceOperation::KindRead, 7));
    operation->setArgument(DeviceOperation::makeArgument("ATTR_NAME_X", Core::AttributeValue("1")));
    // The device is refused before the operation is run, hence the empty log, but the result still
    // names the operation and the device, and the arguments are cleared as after a normal run.
    OperationReturn result = below->PerformOperation(operation);

    EXPECT_TRUE(runLog().empty());
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_DEVICE_DELETED");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_OPERATION_NAME"), "OPERATION_READ_TEST");
    // Without a parent the leading part of the identifier is unknown and becomes a question mark,
    // so drive 9 reads as ?,D:9.
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_UNIQUE_ID"), "?,D:9") << "detached from " << id;
    EXPECT_FALSE(operation->hasArgument("ATTR_NAME_X"));
}

// The same operation object is tried on two device classes. It handles controllers but not the
// root, where the call ends in a status of its own and nothing is logged. Its arguments are
// cleared even so, and it can be performed again afterwards.
TEST_F(DeviceTest, AnOperationReachesOnlyTheDeviceClassesItVisits) {
    DevicePtr root = makeRoot();
    DevicePtr controller(new Controller(1));
    root->AddDevice(controller);
    OperationPtr discover(new DiscoverDrives());
    discover->setArgument(DeviceOperation::makeArgument("ATTR_NAME_X", Core::AttributeValue("1")));

    OperationReturn onRoot = root->PerformOperation(discover);
    EXPECT_EQ(onRoot.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    EXPECT_FALSE(discover->hasArgument("ATTR_NAME_X"));
    EXPECT_TRUE(runLog().empty());

    OperationReturn onController = controller->PerformOperation(discover);
    EXPECT_TRUE(onController.isSuccess());
    EXPECT_EQ(onController.getAttributeString("ATTR_NAME_UNIQUE_ID"), "C:1");
    EXPECT_EQ(runLog(), std::vector<std::string>{"OPERATION_DISCOVER_TEST_DRIVES@C:1#0"});
}

TEST_F(DeviceTest, AFailedOperationWritesItsResultToTheDebugLog) {
    Common::shared_ptr<MemoryStream> log(new MemoryStream());
    Common::addDebugOutputStream(0xFFFF, log);
    DevicePtr root = makeRoot();
    Common::shared_ptr<RecordingOperation> operation(
        new RecordingOperation("OPERATION_READ_TEST", DeviceOperation::KindRead, 7));
    // Makes the operation report a failure, which is what brings its result into the debug log.
    operation->status = "ATTR_VALUE_STATUS_FAILURE";
    root->PerformOperation(operation);

    std::string id = root->UniqueId();
    // The first line announces the operation, the attributes of the result follow in order of
    // name, and an empty line closes the block. The whole log is compared, so an extra line would
    // fail the test too.
    std::vector<std::string> expected = {
        "Performing Operation:  OPERATION_READ_TEST",
        "ATTR_NAME_OPERATION_NAME = OPERATION_READ_TEST",
        "ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE",
        "ATTR_NAME_UNIQUE_ID = " + id,
        "",
    };
    EXPECT_EQ(log->lines(), expected);
}

// Associations are keyed by name, so a second one replaces the first instead of standing beside
// it. Adding an empty one under that name works as a removal: the call returns false and the old
// entry is gone as well.
TEST_F(DeviceTest, AnAssociationWithoutDevicesReplacesTheOldOneAndIsNotStored) {
    DevicePtr root = makeRoot();
    DevicePtr controller(new Controller(1));
    root->AddDevice(controller);
    Common::shared_ptr<Core::DeviceAssociation> first(new Core::DeviceAssociation("ASSOCIATION_X"));
    first->addDevice(root);
    EXPECT_TRUE(controller->AddAssociation(first));
    Common::shared_ptr<Core::DeviceAssociation> second(new Core::DeviceAssociation("ASSOCIATION_X"));
    second->addDevice(controller);
    EXPECT_TRUE(controller->AddAssociation(second));
    EXPECT_EQ(controller->GetAssociation("ASSOCIATION_X").get(), second.get());
    EXPECT_EQ(std::distance(controller->AssociationsBegin(), controller->AssociationsEnd()), 1);

    EXPECT_FALSE(controller->AddAssociation(
        Common::shared_ptr<Core::DeviceAssociation>(new Core::DeviceAssociation("ASSOCIATION_X"))));
    EXPECT_FALSE(controller->HasAssociation("ASSOCIATION_X"));
    EXPECT_TRUE(controller->AssociationsBegin() == controller->AssociationsEnd());
}

// Children come before their parent, and siblings in the order they were added: both drives of
// controller 1, then controller 1, controller 2 and finally the root.
TEST_F(DeviceTest, AcceptVisitsEveryDeviceAfterItsDescendants) {
    DevicePtr root = makeRoot();
    DevicePtr c1(new Controller(1));
    DevicePtr c2(new Controller(2));
    root->AddDevice(c1);
    root->AddDevice(c2);
    c1->AddDevice(DevicePtr(new Drive(1)));
    c1->AddDevice(DevicePtr(new Drive(2)));
    RecordingOperation visitor("OPERATION_VISIT", DeviceOperation::KindRead, 0);
    // The visitor is passed straight to the tree, without PerformOperation, so one object is run
    // on all five devices in a single call.
    root->Accept(visitor);
    std::vector<std::string> expected = {
        "OPERATION_VISIT@C:1,D:1#0", "OPERATION_VISIT@C:1,D:2#0", "OPERATION_VISIT@C:1#0",
        "OPERATION_VISIT@C:2#0",     "OPERATION_VISIT@" + root->UniqueId() + "#0",
    };
    EXPECT_EQ(runLog(), expected);
}

// Cloning can start at any device. The copy has its own objects and its own lock, but associations
// and operations are left behind, so it is a snapshot of attributes and shape.
TEST_F(DeviceTest, CloneTreeCopiesShapeAndAttributesIntoOneDetachedTreeWithOneLock) {
    DevicePtr root = makeRoot();
    DevicePtr controller(new Controller(1, "m"));
    root->AddDevice(controller);
    DevicePtr drive(new Drive(4));
    controller->AddDevice(drive);
    drive->AddDevice(DevicePtr(new Drive(5)));
    Common::shared_ptr<Core::DeviceAssociation> association(new Core::DeviceAssociation("ASSOCIATION_X"));
    association->addDevice(drive);
    controller->AddAssociation(association);

    // Taken from the middle of the tree, so the copy has no parent. Its stored identifiers must be
    // carried over as they were, because one computed without a parent would start with a question
    // mark.
    DevicePtr copy = controller->CloneTree();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), controller.get());
    EXPECT_FALSE(copy->HasParent());
    EXPECT_EQ(copy->getAttributeString("ATTR_NAME_MODEL"), "m");
    EXPECT_EQ(copy->getAttributeString("ATTR_NAME_UNIQUE_ID"), "C:1");
    EXPECT_FALSE(copy->HasAssociation("ASSOCIATION_X"));
    EXPECT_TRUE(copy->OperationsBegin() == copy->OperationsEnd());
    ASSERT_EQ(childrenOf(copy).size(), 1u);
    DevicePtr driveCopy = childrenOf(copy)[0];
    EXPECT_TRUE(driveCopy->HasParent());
    EXPECT_EQ(driveCopy->getAttributeString("ATTR_NAME_UNIQUE_ID"), "C:1,D:4");
    ASSERT_EQ(childrenOf(driveCopy).size(), 1u);
    DevicePtr belowCopy = childrenOf(driveCopy)[0];
    EXPECT_EQ(belowCopy->getAttributeString("ATTR_NAME_UNIQUE_ID"), "C:1,D:4,D:5");
    // The new lock must be shared throughout the copy but not with the source, so work on the copy
    // does not hold up users of the live tree.
    EXPECT_NE(copy->GetLock().get(), root->GetLock().get());
    EXPECT_EQ(driveCopy->GetLock().get(), copy->GetLock().get());
    EXPECT_EQ(belowCopy->GetLock().get(), copy->GetLock().get());

    // The root's own copy keeps its identity and owns itself.
    DevicePtr rootCopy = root->CloneTree();
    EXPECT_EQ(rootCopy->UniqueId(), root->UniqueId());
    // The same identity in a different object: the copied root has to match its source although no
    // parent supplies an identifier for it.
    EXPECT_TRUE(rootCopy->IsSameDevice(*root));
    EXPECT_EQ(rootCopy->SharedThis().get(), rootCopy.get());
    // The copy can return its own shared pointer, yet that self-reference must not count as an
    // owner. If it did, dropping the last outside pointer would not free the tree.
    EXPECT_EQ(rootCopy.use_count(), 1) << "only the pointer handed out owns the copy";
    ASSERT_EQ(childrenOf(rootCopy).size(), 1u);
    DevicePtr controllerCopy = childrenOf(rootCopy)[0];
    // Checks the upward link as well as the downward one, because a child that still pointed to
    // the original root would tie the copy to the live tree.
    EXPECT_EQ(controllerCopy->GetParent().get(), rootCopy.get());
    EXPECT_EQ(childrenOf(controllerCopy)[0]->UniqueId(), "C:1,D:4");
}

}  // namespace
