/*
 * Checks when two arrays count as the same one, what a merge carries over, how the key is formed
 * and what a clone owns. Arrays are built from drive maps, then compared directly or added below a
 * controller, where AddDevice either merges the new array into a known one or keeps both. The
 * array number plays no part in the comparison, but the key is made from it, so a merge can change
 * the key of an array already in the tree.
 */
#include "varn/schema/array.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "frame_test_devices.h"
#include "varn/schema/array_controller.h"

namespace {

using namespace FrameTest;
using Schema::Array;
using Schema::LogicalDriveMap;
using Schema::PhysicalDriveMap;

// The size of the map matters as well as its bits: a map for 128 drives can't hold drive 200,
// which is why one case asks for 256.
PhysicalDriveMap drives(std::initializer_list<unsigned> numbers, std::uint16_t maxDrives = 128) {
    PhysicalDriveMap map(maxDrives);
    for (unsigned n : numbers) map.set(n);
    return map;
}

LogicalDriveMap logicalDrives(std::initializer_list<unsigned> numbers) {
    LogicalDriveMap map;
    for (unsigned n : numbers) map.set(n);
    return map;
}

// The four maps after the data drives stay empty, so the tests built on this vary only the logical
// and data drives.
Common::shared_ptr<Array> newArray(std::uint16_t number, const LogicalDriveMap& logical, const PhysicalDriveMap& data,
                                   std::uint32_t spareMode = 0) {
    return Common::shared_ptr<Array>(new Array(number, logical, data, drives({}), drives({}), drives({}), drives({}),
                                               {{"ld-address", 0}}, spareMode, false));
}

DevicePtr controllerIn(const DevicePtr& root, const std::string& identity) {
    DevicePtr controller(new Schema::ArrayController("", 32, 128, identity));
    root->AddDevice(controller);
    return controller;
}

// Two arrays are the same when their data drives are equal, or when their logical drives are equal
// and they share at least one data drive. Growing from drives 0-3 to 0-5 passes by the second way.
// The arrays get the numbers 0 and 1, so the number can't be what matches them, and each pair is
// asked both ways round because the answer must not depend on the order.
TEST(Array, TheSameArrayIsFoundByItsDataDrivesOrItsLogicalDrivesAndACommonDrive) {
    struct Case {
        std::string name;
        LogicalDriveMap logicalA, logicalB;
        PhysicalDriveMap dataA, dataB;
        bool same;
    };
    const std::vector<Case> cases = {
        {"same data drives, other logical drives", logicalDrives({0}), logicalDrives({1, 2}), drives({0, 1}),
         drives({0, 1}), true},
        {"grown from drives 0-3 to 0-5", logicalDrives({0}), logicalDrives({0}), drives({0, 1, 2, 3}),
         drives({0, 1, 2, 3, 4, 5}), true},
        {"same logical drives, no common drive", logicalDrives({0}), logicalDrives({0}), drives({0, 1}),
         drives({2, 3}), false},
        {"other logical drives and other data drives", logicalDrives({0}), logicalDrives({1}), drives({0, 1}),
         drives({0, 2}), false},
        {"both without data drives", logicalDrives({}), logicalDrives({3}), drives({}), drives({}), true},
        // Only drives that both maps can hold are compared.
        {"maps of different sizes", logicalDrives({0}), logicalDrives({0}), drives({5}), drives({200}, 256), false},
    };
    for (const Case& c : cases) {
        auto a = newArray(0, c.logicalA, c.dataA);
        auto b = newArray(1, c.logicalB, c.dataB);
        EXPECT_EQ(a->IsSameDevice(*b), c.same) << c.name;
        EXPECT_EQ(b->IsSameDevice(*a), c.same) << c.name;
    }
    auto a = newArray(0, logicalDrives({0}), drives({0}));
    Port port(0);
    EXPECT_FALSE(a->IsSameDevice(port));
}

TEST(Array, ARediscoveredArrayTakesOverNumberMapsAndListButKeepsItsReadAttributes) {
    DevicePtr root = newRoot();
    DevicePtr controller = controllerIn(root, "9");
    auto existing = newArray(0, logicalDrives({0}), drives({0, 1, 2, 3}));
    controller->AddDevice(existing);
    existing->setAttribute(Core::Attribute("ATTR_NAME_STATUS", std::string("ATTR_VALUE_STATUS_OK")));

    PhysicalDriveMap failed = drives({5});
    // The newer array has the same logical drive 0 and shares data drives 0 to 3, so it counts as
    // the existing one in spite of its number 2. Drive 7 is in the spare and the active spare map
    // at once.
    Common::shared_ptr<Array> newer(new Array(2, logicalDrives({0}), drives({0, 1, 2, 3, 4, 5}), drives({4}),
                                              drives({7}), drives({7}), failed, {{"new-address", 0}}, 1, true));
    EXPECT_FALSE(controller->AddDevice(newer));
    ASSERT_EQ(childrenOf(controller).size(), 1u);
    EXPECT_EQ(existing->GetArrayNumber(), 2);
    EXPECT_EQ(existing->GetDataDriveMap().count(), 6u);
    EXPECT_TRUE(existing->GetTransientDataDriveMap().test(4));
    EXPECT_TRUE(existing->GetSpareDriveMap().test(7));
    EXPECT_TRUE(existing->GetActiveSpareDriveMap().test(7));
    EXPECT_TRUE(existing->GetFailedDriveMap().sameBits(failed));
    EXPECT_EQ(existing->GetSpareRebuildMode(), 1u);
    EXPECT_TRUE(existing->IsAcceleratedIOPath());
    ASSERT_EQ(existing->GetLogicalDriveEntries().size(), 1u);
    EXPECT_EQ(existing->GetLogicalDriveEntries().front().first, "new-address");
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_ARRAY_NUMBER"), "2");
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_SPARE_REBUILD_MODE"), "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING");
    // The key has to follow the merge: it now ends in 2 instead of 0, while the status read
    // earlier stays.
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:9,A:2");
}

TEST(Array, KeysFollowTheArrayNumberBelowTheController) {
    DevicePtr root = newRoot();
    DevicePtr controller = controllerIn(root, "3141592653");
    // Each array gets a logical drive and a data drive of its own, so none is merged and three
    // children remain.
    for (std::uint16_t n = 0; n < 3; ++n) controller->AddDevice(newArray(n, logicalDrives({n}), drives({n})));
    std::vector<DevicePtr> arrays = childrenOf(controller);
    ASSERT_EQ(arrays.size(), 3u);
    EXPECT_EQ(arrays[2]->UniqueId(), "AC:3141592653,A:2");
    EXPECT_EQ(arrays[0]->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:3141592653,A:0");
    EXPECT_EQ(newArray(4, logicalDrives({}), drives({}))->UniqueId(), "") << "no controller above";
}

TEST(Array, TheConstructorPublishesTheNumberAndAKnownSpareRebuildMode) {
    struct Case {
        std::uint32_t mode;
        const char* value;
    };
    // Modes 0 and 1 have a text. For mode 2 the attribute is left out altogether, which only
    // hasAttribute can show for certain.
    for (const Case& c : std::vector<Case>{{0, "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED"},
                                           {1, "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING"},
                                           {2, nullptr}}) {
        auto array = newArray(12, logicalDrives({}), drives({}), c.mode);
        EXPECT_EQ(array->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_ARRAY");
        EXPECT_EQ(array->getAttributeString("ATTR_NAME_ARRAY_NUMBER"), "12");
        EXPECT_EQ(array->hasAttribute("ATTR_NAME_SPARE_REBUILD_MODE"), c.value != nullptr) << c.mode;
        EXPECT_EQ(array->getAttributeString("ATTR_NAME_SPARE_REBUILD_MODE"), c.value ? c.value : "");
    }
}

TEST(Array, AClonesMapsAreItsOwn) {
    auto array = newArray(1, logicalDrives({1}), drives({1, 2}));
    DevicePtr clone = array->Clone();
    auto& copy = dynamic_cast<Array&>(*clone);
    EXPECT_TRUE(copy.GetDataDriveMap().sameBits(array->GetDataDriveMap()));
    EXPECT_EQ(copy.GetLogicalDriveEntries().size(), 1u);
    // Update doesn't ask whether the two are the same array: drives 1 and 2 have nothing in common
    // with drive 9, yet the copy takes the new map. The original must keep its two drives, which a
    // map shared between them would not allow.
    copy.Update(newArray(1, logicalDrives({1}), drives({9})));
    EXPECT_EQ(array->GetDataDriveMap().count(), 2u);
    EXPECT_EQ(copy.GetDataDriveMap().count(), 1u);
}

}  // namespace
