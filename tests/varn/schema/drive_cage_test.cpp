/*
 * Checks the key, identity and merging of drive cages, which are built from a port index, a box
 * index, a port name and a map of drives. Two helpers convert between drive numbers and maps, so
 * the tests can compare plain lists. Adding a cage that matches an attached one returns false and
 * hands its drives and attributes to the attached object, which stays in the tree.
 */
#include "varn/schema/drive_cage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "frame_test_devices.h"
#include "varn/schema/storage_enclosure.h"

namespace {

using namespace FrameTest;
using Schema::DriveCage;
using Schema::PhysicalDriveMap;

// A number beyond the end of the map is dropped by set without an error, so a test that wants
// drive 200 must also ask for a large enough map, such as 256.
PhysicalDriveMap drivesAt(std::initializer_list<std::uint64_t> numbers, std::uint16_t maxDrives = 0) {
    PhysicalDriveMap map(maxDrives);
    for (std::uint64_t number : numbers) map.set(number);
    return map;
}

// A negative number ends the walk, so an empty map gives an empty list; the numbers come out in
// ascending order.
std::vector<std::int64_t> drivesOf(DriveCage& cage) {
    std::vector<std::int64_t> numbers;
    const PhysicalDriveMap& map = cage.GetPhysicalDriveMap();
    for (std::int64_t n = map.firstSet(); n >= 0; n = map.nextSet(n)) numbers.push_back(n);
    return numbers;
}

struct Tree {
    DevicePtr root = newRoot();
    DevicePtr controller{new Controller("7")};
    Tree() { EXPECT_TRUE(root->AddDevice(controller)); }
};

TEST(DriveCage, TheKeyRunsPortIndexBoxIndexAndPortNameTogetherBelowTheOwner) {
    Tree tree;
    DevicePtr cage(new DriveCage(1, 2, "1I", drivesAt({0, 3})));
    EXPECT_EQ(cage->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_DRIVE_CAGE");
    EXPECT_EQ(cage->getAttributeString("ATTR_NAME_PORT"), "1I");
    ASSERT_TRUE(tree.controller->AddDevice(cage));
    EXPECT_EQ(cage->UniqueId(), "AC:7,DC:121I");

    // Port 1 box 12 and port 11 box 2 give the same digits; only the port
    // names keep their keys apart, while identity compares each index.
    DevicePtr first(new DriveCage(1, 12, "P", drivesAt({})));
    DevicePtr second(new DriveCage(11, 2, "P", drivesAt({})));
    ASSERT_TRUE(tree.controller->AddDevice(first));
    // Both adds succeed although the keys are equal, so duplicates among siblings are not found by
    // key.
    ASSERT_TRUE(tree.controller->AddDevice(second));
    EXPECT_EQ(first->UniqueId(), "AC:7,DC:112P");
    EXPECT_EQ(second->UniqueId(), first->UniqueId());
    EXPECT_FALSE(first->IsSameDevice(*second));
    EXPECT_EQ(DevicePtr(new DriveCage(255, 255, "", drivesAt({})))->UniqueId(), "") << "not yet attached";

    // Inside an enclosure below a host bus adapter, the adapter owns it.
    DevicePtr adapter(new Adapter("H"));
    ASSERT_TRUE(tree.root->AddDevice(adapter));
    DevicePtr enclosure(new Schema::StorageEnclosure(0, "EN1", "EN1"));
    ASSERT_TRUE(adapter->AddDevice(enclosure));
    DevicePtr inside(new DriveCage(255, 255, "CN0", drivesAt({})));
    ASSERT_TRUE(enclosure->AddDevice(inside));
    EXPECT_EQ(inside->UniqueId(), "HBA:H,DC:255255CN0");
}

TEST(DriveCage, ARediscoveredCageTakesOverItsDrivesAndAChangedPortNameIsANewCage) {
    Tree tree;
    DevicePtr existing(new DriveCage(1, 2, "1I", drivesAt({0, 3})));
    existing->setAttribute(Core::Attribute("ATTR_NAME_DRIVE_BAYS", std::string("8")));
    ASSERT_TRUE(tree.controller->AddDevice(existing));
    // The reference remains usable across the merge below because the existing cage is updated in
    // place rather than replaced.
    auto& cage = dynamic_cast<DriveCage&>(*existing);
    EXPECT_EQ(drivesOf(cage), (std::vector<std::int64_t>{0, 3}));

    DevicePtr newer(new DriveCage(1, 2, "1I", drivesAt({4, 200}, 256)));
    newer->setAttribute(Core::Attribute("ATTR_NAME_FIRMWARE_REVISION", std::string("1.50")));
    EXPECT_FALSE(tree.controller->AddDevice(newer));
    ASSERT_EQ(childrenOf(tree.controller).size(), 1u);
    // The drive map is replaced, not united: drives 0 and 3 are gone. Attributes behave
    // differently, as the bay count that the newer cage lacks survives and the firmware revision
    // is added.
    EXPECT_EQ(drivesOf(cage), (std::vector<std::int64_t>{4, 200}));
    EXPECT_EQ(cage.GetPhysicalDriveMap().byteLength(), 32u) << "the newer map's size comes along";
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_DRIVE_BAYS"), "8");
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_FIRMWARE_REVISION"), "1.50");

    // The adapter is given the cage's port name, yet Update takes nothing from it.
    existing->Update(DevicePtr(new Adapter("1I")));
    EXPECT_EQ(drivesOf(cage), (std::vector<std::int64_t>{4, 200})) << "another class changes nothing";

    // Both indexes match the existing cage, so the port name alone makes this a second child.
    EXPECT_TRUE(tree.controller->AddDevice(DevicePtr(new DriveCage(1, 2, "1E", drivesAt({0})))));
    EXPECT_EQ(childrenOf(tree.controller).size(), 2u);

    // The clone is taken after the merge and therefore carries drives 4 and 200, not the ones the
    // cage was built with.
    DevicePtr copy = existing->Clone();
    auto& copied = dynamic_cast<DriveCage&>(*copy);
    EXPECT_EQ(drivesOf(copied), (std::vector<std::int64_t>{4, 200}));
    EXPECT_EQ(copied.GetPortIndex(), 1);
    EXPECT_EQ(copied.GetBoxIndex(), 2);
    EXPECT_TRUE(copied.IsSameDevice(cage));
}

}  // namespace
