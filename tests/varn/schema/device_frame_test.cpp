/*
 * Checks the behaviour device classes get from their common frame: published attributes, keys,
 * identity, merging, cloning, operations and the schema lock. Attaching a device publishes its
 * key, and adding one that is already there merges the newer copy into the known object. The test
 * classes differ in where their key starts, how they recognise their own kind and what Update does
 * with attributes, and the tests set these variants side by side. Operations run on a device
 * through a visitor, and the objects of a class share one list of registered operations.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "frame_test_devices.h"
#include "varn/core/operation_registry.h"

namespace {

using namespace FrameTest;

// The lists are compared whole, so an attribute too many fails a test just as a missing one does.
// Expected lists must follow the iteration order, which in these tests is by name.
std::vector<std::string> attributeNames(Core::Device& device) {
    std::vector<std::string> names;
    for (auto it = device.attributesBegin(); it != device.attributesEnd(); ++it) names.push_back(it->first);
    return names;
}

// Takes ownership of the raw pointer. A device that gets merged into a known one fails the check,
// so in a passing test the returned pointer is the object in the tree.
DevicePtr attach(const DevicePtr& parent, Core::Device* child) {
    DevicePtr pointer(child);
    EXPECT_TRUE(parent->AddDevice(pointer));
    return pointer;
}

TEST(DeviceFrame, AConstructorPublishesTheTypeAndTheClassesOwnAttributes) {
    Cage cage(1, 2, "1I");
    // The cage has no parent yet, so the list holds no ATTR_NAME_UNIQUE_ID; that one comes with a
    // place in the tree.
    EXPECT_EQ(attributeNames(cage), (std::vector<std::string>{"ATTR_NAME_PORT", "ATTR_NAME_TYPE"}));
    EXPECT_EQ(cage.getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_TEST_CAGE");
    EXPECT_EQ(cage.getAttributeString("ATTR_NAME_PORT"), "1I");
}

TEST(DeviceFrame, AnOperationRunsOnlyOnTheClassesWhoseVisitorItImplements) {
    DevicePtr root = newRoot();
    DevicePtr controller = attach(root, new Controller("7"));
    DevicePtr cage = attach(controller, new Cage(1, 2, "1I"));

    Common::shared_ptr<DiscoverCages> discover(new DiscoverCages());
    // A refusal is an ordinary result with a status, and it is the same through PerformOperation
    // and through accept. The empty visited list and the unchanged child count further down show
    // that the operation had no effect.
    for (const DevicePtr& unreached : {root, cage}) {
        OperationReturn result = unreached->PerformOperation(discover);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
        EXPECT_EQ(unreached->accept(*discover).getAttributeString("ATTR_NAME_STATUS"),
                  "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    }
    Common::shared_ptr<DiscoverServer> discoverServer(new DiscoverServer());
    EXPECT_EQ(controller->PerformOperation(discoverServer).getAttributeString("ATTR_NAME_STATUS"),
              "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    EXPECT_TRUE(discover->visited.empty());
    EXPECT_EQ(childrenOf(root).size(), 1u);

    EXPECT_TRUE(controller->PerformOperation(discover).isSuccess());
    EXPECT_EQ(discover->visited, std::vector<std::string>{"AC:7"});
}

TEST(DeviceFrame, ARediscoveredCageMergesByPortBoxAndNameAndTakesOverItsMembers) {
    DevicePtr root = newRoot();
    DevicePtr controller = attach(root, new Controller("7"));
    Common::shared_ptr<DiscoverCages> discover(new DiscoverCages());
    discover->cages = {{1, 2, "1I", 8}};
    controller->PerformOperation(discover);
    ASSERT_EQ(childrenOf(controller).size(), 1u);
    DevicePtr first = childrenOf(controller)[0];
    first->setAttribute(Core::Attribute("ATTR_NAME_READ_LATER", std::string("kept")));

    // The second run reports the known cage with 12 bays instead of 8, and another cage that
    // differs from it in identity only by its name.
    discover->cages = {{1, 2, "1I", 12}, {1, 2, "2I", 4}};
    controller->PerformOperation(discover);

    std::vector<DevicePtr> cages = childrenOf(controller);
    ASSERT_EQ(cages.size(), 2u);
    // The merge keeps the first object and changes it in place, so a pointer held since the first
    // run still leads to the cage in the tree.
    EXPECT_EQ(cages[0].get(), first.get());
    EXPECT_EQ(dynamic_cast<Cage&>(*cages[0]).bays(), 12u);
    EXPECT_EQ(cages[0]->getAttributeString("ATTR_NAME_READ_LATER"), "kept");
    EXPECT_EQ(cages[0]->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:7,DC:121I");
    EXPECT_EQ(cages[1]->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:7,DC:122I");
    EXPECT_EQ(dynamic_cast<Cage&>(*cages[1]).bays(), 4u);
}

TEST(DeviceFrame, KeysRunNumbersTogetherSoOnlyTheNameTellsTheseCagesApart) {
    DevicePtr root = newRoot();
    DevicePtr controller = attach(root, new Controller("7"));
    // 1 and 12 run together to "112", and so do 11 and 2, because the key has no separator between
    // the numbers. With equal names both keys would be the same text, so the numbers can't be read
    // back from a key.
    DevicePtr oneTwelve = attach(controller, new Cage(1, 12, "A"));
    DevicePtr elevenTwo = attach(controller, new Cage(11, 2, "B"));
    EXPECT_EQ(oneTwelve->UniqueId(), "AC:7,DC:112A");
    EXPECT_EQ(elevenTwo->UniqueId(), "AC:7,DC:112B");
    EXPECT_FALSE(oneTwelve->IsSameDevice(*elevenTwo));
}

TEST(DeviceFrame, KeysStartFromTheOwnerTheArrayOwnerOrTheParent) {
    DevicePtr root = newRoot();
    DevicePtr controller = attach(root, new Controller("7"));
    DevicePtr cage = attach(controller, new Cage(1, 2, "1I"));
    DevicePtr volume = attach(cage, new Volume(3));
    DevicePtr group = attach(volume, new Group(0));
    DevicePtr port = attach(cage, new Port(5));
    DevicePtr adapter = attach(root, new Adapter("x"));
    DevicePtr adapterCage = attach(adapter, new Cage(0, 1, "P"));
    DevicePtr adapterVolume = attach(adapterCage, new Volume(2));
    DevicePtr adapterPort = attach(adapterCage, new Port(1));
    // The cage below has this adapter as its parent and a controller further up. Its key starts
    // from the controller, so the nearest owner doesn't win.
    DevicePtr nearerAdapter = attach(controller, new Adapter("y"));
    DevicePtr cageBelowBoth = attach(nearerAdapter, new Cage(2, 0, "Q"));
    DevicePtr cageBelowRoot = attach(root, new Cage(3, 0, "R"));

    struct Case {
        const char* what;
        DevicePtr device;
        const char* key;
    };
    // Volume 3 skips the cage and starts from the controller, while the group takes its parent's
    // whole key. A port accepts the controller but not an adapter, so the port below the adapter
    // has no key.
    const Case cases[] = {
        {"controller", controller, "AC:7"},
        {"cage below its controller", cage, "AC:7,DC:121I"},
        {"volume two levels below the controller", volume, "AC:7,LD:3"},
        {"group below its parent", group, "AC:7,LD:3,MG:0"},
        {"port below its array owner", port, "AC:7,Port:5"},
        {"cage below an adapter", adapterCage, "HBA:x,DC:01P"},
        {"volume below an adapter", adapterVolume, "HBA:x,LD:2"},
        {"port without an array owner", adapterPort, ""},
        {"cage below an adapter below a controller", cageBelowBoth, "AC:7,DC:20Q"},
        {"cage without an owner", cageBelowRoot, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.device->UniqueId(), c.key) << c.what;
        // The published attribute must agree with the key worked out now. Parents were attached
        // before their children, so the chain above each device was complete when it was added.
        EXPECT_EQ(c.device->getAttributeString("ATTR_NAME_UNIQUE_ID"), c.key) << c.what;
    }

    // Detached: a port says "xxx", a volume its drive number alone.
    EXPECT_EQ(Port(5).UniqueId(), "xxx");
    EXPECT_EQ(Volume(3).UniqueId(), "3");
    // The temporary pointer owns the port until the end of the full expression, so the reference
    // stays good during the call.
    EXPECT_EQ(Schema::deviceAbove(*DevicePtr(new Port(5)), Above::Parent), nullptr);
}

TEST(DeviceFrame, AClassThatReplacesAllAttributesKeepsOnlyTheNewerCopysAfterTheMerge) {
    DevicePtr root = newRoot();
    DevicePtr controller = attach(root, new Controller("7", 128));
    controller->setAttribute(Core::Attribute("ATTR_NAME_MODEL", std::string("old")));
    controller->setAttribute(Core::Attribute("ATTR_NAME_READ_ONCE", std::string("1")));
    DevicePtr cage = attach(controller, new Cage(1, 2, "1I"));

    DevicePtr again(new Controller("7", 256));
    again->setAttribute(Core::Attribute("ATTR_NAME_MODEL", std::string("new")));
    // The newer copy lacks ATTR_NAME_READ_ONCE, so the merge drops it. The merge replaces
    // attributes and members but not children: the cage stays attached, and the key is there
    // afterwards.
    EXPECT_FALSE(root->AddDevice(again));

    ASSERT_EQ(childrenOf(root).size(), 1u);
    EXPECT_EQ(attributeNames(*controller),
              (std::vector<std::string>{"ATTR_NAME_MODEL", "ATTR_NAME_TYPE", "ATTR_NAME_UNIQUE_ID"}));
    EXPECT_EQ(controller->getAttributeString("ATTR_NAME_MODEL"), "new");
    EXPECT_EQ(controller->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:7");
    EXPECT_EQ(dynamic_cast<Controller&>(*controller).maxDrives(), 256);
    EXPECT_EQ(childrenOf(controller), std::vector<DevicePtr>{cage});
}

TEST(DeviceFrame, UpdateWithADeviceOfAnotherClassChangesNoMember) {
    DevicePtr other(new Adapter("x"));

    Controller controller("7", 128);
    controller.setAttribute(Core::Attribute("ATTR_NAME_MODEL", std::string("kept")));
    // Update is called without AddDevice, so no identity check has run and each class decides for
    // itself. The controller and the cage ignore an adapter, while the port drops its attributes,
    // its type included.
    controller.Update(other);
    EXPECT_EQ(controller.maxDrives(), 128);
    EXPECT_EQ(controller.getAttributeString("ATTR_NAME_MODEL"), "kept") << "clears only for its own class";

    Cage cage(1, 2, "1I", 8);
    cage.Update(other);
    EXPECT_EQ(cage.bays(), 8u);
    EXPECT_TRUE(cage.hasAttribute("ATTR_NAME_PORT"));

    Port port(5);
    port.Update(other);
    EXPECT_EQ(attributeNames(port), std::vector<std::string>{}) << "clears whatever the newer copy's class";
}

TEST(DeviceFrame, IdentityIsByClassOrByTypeAttribute) {
    // An object of another class that carries the volume's type and number.
    Group impostor(9);
    // This replaces the type of the group, which then passes for volume 3 where attributes are
    // compared and still for group 9 where the class counts. Being the same is therefore not
    // transitive: the impostor matches both, yet a group and volume 3 don't match each other.
    impostor.setAttribute(Core::Attribute("ATTR_NAME_TYPE", std::string("ATTR_VALUE_TYPE_TEST_VOLUME")));
    impostor.setAttribute(Core::Attribute("ATTR_NAME_DRIVE_NUMBER", std::string("3")));
    Group numberless(9);
    numberless.setAttribute(Core::Attribute("ATTR_NAME_TYPE", std::string("ATTR_VALUE_TYPE_TEST_VOLUME")));

    struct Case {
        const char* what;
        Core::Device& device;
        Core::Device& other;
        bool same;
    };
    // The table holds references, so the devices have to be declared before it and outlive it.
    Volume three(3), alsoThree(3), four(4);
    Group group(9), sameGroup(9);
    Cage cage(1, 2, "1I"), sameCage(1, 2, "1I"), otherName(1, 2, "2I");
    Controller controller("7"), sameController("7");
    Adapter adapterNamed7("7");
    const Case cases[] = {
        {"volumes with one number", three, alsoThree, true},
        {"volumes with two numbers", three, four, false},
        {"another class carrying the volume's type and number", three, impostor, true},
        {"the type without the number", three, numberless, false},
        {"a group asked about the impostor", group, impostor, true},
        {"a group asked about a volume", sameGroup, three, false},
        {"cages alike", cage, sameCage, true},
        {"cages with two names", cage, otherName, false},
        {"controllers alike", controller, sameController, true},
        {"a controller and an adapter of the same text", controller, adapterNamed7, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.device.IsSameDevice(c.other), c.same) << c.what;
}

TEST(DeviceFrame, ACloneHasTheAttributesAndMembersButNoTreeAndALockOfItsOwn) {
    DevicePtr root = newRoot();
    DevicePtr controller = attach(root, new Controller("7", 256));
    controller->setAttribute(Core::Attribute("ATTR_NAME_MODEL", std::string("m")));
    DevicePtr cage = attach(controller, new Cage(1, 2, "1I", 12));

    DevicePtr copy = controller->Clone();
    auto* typed = dynamic_cast<Controller*>(copy.get());
    ASSERT_NE(typed, nullptr);
    // A count of 1 means that nothing else, the tree included, holds the copy.
    EXPECT_EQ(copy.use_count(), 1);
    EXPECT_EQ(typed->maxDrives(), 256);
    EXPECT_EQ(attributeNames(*copy), attributeNames(*controller));
    EXPECT_EQ(copy->getAttributeString("ATTR_NAME_MODEL"), "m");
    EXPECT_FALSE(copy->HasParent());
    EXPECT_EQ(copy->ChildrenBegin(), copy->ChildrenEnd());
    EXPECT_NE(copy->GetLock().get(), controller->GetLock().get());
    EXPECT_TRUE(copy->IsSameDevice(*controller));

    DevicePtr cageCopy = cage->Clone();
    EXPECT_EQ(dynamic_cast<Cage&>(*cageCopy).bays(), 12u);
    // The attribute was copied as text and keeps the old key, while UniqueId looks at the tree
    // again and finds no owner. For a detached copy the two can differ.
    EXPECT_EQ(cageCopy->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:7,DC:121I");
    EXPECT_EQ(cageCopy->UniqueId(), "") << "detached, it has no owner for its key";
    EXPECT_EQ(childrenOf(controller), std::vector<DevicePtr>{cage});
}

TEST(DeviceFrame, EveryRegistryObjectOfAClassSeesTheOneClassWideList) {
    DeviceOperationRegistry<Cage> first;
    DeviceOperationRegistry<Cage> second;
    Common::shared_ptr<Core::DeviceOperation> operation(new DiscoverCages());
    // The list belongs to the class and not to the object: what one registry adds is found through
    // another registry and through a cage itself. Controllers have a separate list, which stays
    // empty here.
    first.add(operation);

    ASSERT_NE(second.begin(), second.end());
    EXPECT_EQ(second.begin()->get(), operation.get());
    Cage cage(1, 2, "1I");
    auto& registry = dynamic_cast<Core::OperationRegistry&>(cage);
    EXPECT_EQ(std::distance(registry.begin(), registry.end()), 1);
    Controller controller("7");
    auto& controllers = dynamic_cast<Core::OperationRegistry&>(controller);
    EXPECT_EQ(controllers.begin(), controllers.end());
    // The list outlives the objects of this test, so the operation has to be taken out again or
    // later tests in the process would find it on their cages.
    DeviceOperationRegistry<Cage>::operations().clear();
}

TEST(DeviceFrame, TheSchemaLockIsOneLockForTheProcess) {
    Common::Synchronization::ProcessMutex& lock = Schema::schemaProcessMutex();
    EXPECT_EQ(&lock, &Schema::schemaProcessMutex());
    Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> hold(lock);
    // The same thread takes the lock again while it still holds it. A lock that can't be entered
    // twice would block here for good.
    Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> again(lock);
}

}  // namespace
