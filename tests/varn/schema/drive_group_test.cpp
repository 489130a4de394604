/*
 * Checks mirror and parity groups below a logical drive: their keys, their identity and what a
 * rediscovered group passes on. Groups are compared through their type and number attributes,
 * while the drive list is kept outside that comparison and is replaced when a matching group is
 * added again. Keys need the full chain of parents, so the tree is attached from the root down
 * before they are read.
 */
#include "varn/schema/drive_group.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_test_devices.h"

namespace {

using namespace FrameTest;
using Schema::MirrorGroup;
using Schema::ParityGroup;
using Drives = Common::list<std::uint16_t>;

// A logical drive below a controller: its key is "AC:7,LD:1".
struct Tree {
    DevicePtr root = newRoot();
    DevicePtr controller{new Controller("7")};
    DevicePtr logicalDrive{new Volume(1)};
    Tree() {
        EXPECT_TRUE(root->AddDevice(controller));
        EXPECT_TRUE(controller->AddDevice(logicalDrive));
    }
};

TEST(DriveGroup, EachGroupIsKeyedBelowItsLogicalDriveByItsNumber) {
    Tree tree;
    // Both groups have number 1 on purpose: the type has to keep them apart, as "MG:1" and "PG:1"
    // in the keys and as two children of one logical drive.
    DevicePtr mirror(new MirrorGroup(1, Drives{0, 1}));
    DevicePtr parity(new ParityGroup(1, Drives{2, 3, 4}));
    EXPECT_EQ(mirror->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_MIRROR_GROUP");
    EXPECT_EQ(mirror->getAttributeString("ATTR_NAME_MIRROR_GROUP_NUMBER"), "1");
    EXPECT_EQ(parity->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_PARITY_GROUP");
    EXPECT_EQ(parity->getAttributeString("ATTR_NAME_PARITY_GROUP_NUMBER"), "1");
    ASSERT_TRUE(tree.logicalDrive->AddDevice(mirror));
    ASSERT_TRUE(tree.logicalDrive->AddDevice(parity));

    EXPECT_EQ(mirror->UniqueId(), "AC:7,LD:1,MG:1");
    EXPECT_EQ(parity->UniqueId(), "AC:7,LD:1,PG:1");
    EXPECT_EQ(childrenOf(tree.logicalDrive).size(), 2u) << "a parity group is never a mirror group";
    EXPECT_FALSE(parity->IsSameDevice(*mirror));
    EXPECT_EQ(MirrorGroup(12, Drives{}).UniqueId(), "") << "no parent, no key from above";
}

TEST(DriveGroup, ARediscoveredGroupKeepsItsPlaceAndTakesTheNewDriveList) {
    Tree tree;
    // The raw pointer gives access to the drive list and is later compared with the child in the
    // tree; it is valid as long as the device is held by existing or the tree.
    auto* first = new MirrorGroup(0, Drives{0, 1});
    DevicePtr existing(first);
    ASSERT_TRUE(tree.logicalDrive->AddDevice(existing));
    ASSERT_TRUE(tree.logicalDrive->AddDevice(DevicePtr(new MirrorGroup(1, Drives{2, 3}))));

    // The new list replaces the old one as a whole and in its own order: {0, 1} becomes {4, 1},
    // not a union of the two.
    EXPECT_FALSE(tree.logicalDrive->AddDevice(DevicePtr(new MirrorGroup(0, Drives{4, 1}))));
    ASSERT_EQ(childrenOf(tree.logicalDrive).size(), 2u);
    // Comparing addresses shows that the original object kept its position and was not exchanged
    // for the new one.
    EXPECT_EQ(childrenOf(tree.logicalDrive)[0].get(), first);
    EXPECT_EQ(std::vector<std::uint16_t>(first->GetDriveNumbers().begin(), first->GetDriveNumbers().end()),
              (std::vector<std::uint16_t>{4, 1}));

    // The number 0 matches, but the parity group's single drive 9 is not taken over, so the list
    // still has two entries.
    first->Update(DevicePtr(new ParityGroup(0, Drives{9})));
    EXPECT_EQ(first->GetDriveNumbers().size(), 2u) << "another class hands over nothing";
}

TEST(DriveGroup, IdentityFollowsTheTypeAndNumberAttributes) {
    MirrorGroup group(3, Drives{});
    // The volume's own type is overwritten, which leaves its class as the difference from a real
    // mirror group.
    DevicePtr lookalike(new Volume(0));
    lookalike->setAttribute(Core::Attribute("ATTR_NAME_TYPE", std::string("ATTR_VALUE_TYPE_MIRROR_GROUP")));
    lookalike->setAttribute(Core::Attribute("ATTR_NAME_MIRROR_GROUP_NUMBER", std::string("3")));
    EXPECT_TRUE(group.IsSameDevice(*lookalike)) << "any class with the type and number";

    // A missing number never matches, even though both groups were built with 3; the check runs in
    // both directions because either side may lack it.
    MirrorGroup withoutNumber(3, Drives{});
    withoutNumber.removeAttribute("ATTR_NAME_MIRROR_GROUP_NUMBER");
    EXPECT_FALSE(withoutNumber.IsSameDevice(group));
    EXPECT_FALSE(group.IsSameDevice(withoutNumber));

    DevicePtr copy = group.Clone();
    EXPECT_TRUE(copy->IsSameDevice(group));
}

}  // namespace
