/*
 * Checks that a failed array controller is known by its address text alone, both in its key and in
 * comparisons. It then adds devices below a module root to show when a rediscovered one is merged
 * and when it becomes a second child.
 */
#include "varn/schema/failed_array_controller.h"

#include <gtest/gtest.h>

#include <string>

#include "frame_test_devices.h"

namespace {

using namespace FrameTest;

TEST(FailedArrayController, IsKeyedByItsAddressTextAndMatchesOnlyThatTextExactly) {
    Schema::FailedArrayController failed("PCI\\VEN_1D5A&DEV_0417\\5&2c1b");
    EXPECT_EQ(failed.UniqueId(), "FAC:PCI\\VEN_1D5A&DEV_0417\\5&2c1b");
    EXPECT_EQ(failed.getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER");

    // The second address differs only in letter case and the third only in a trailing blank, so a
    // comparison that folds case or trims would fail here.
    struct Case {
        const char* address;
        bool same;
    } cases[] = {
        {"PCI\\VEN_1D5A&DEV_0417\\5&2c1b", true},
        {"PCI\\VEN_1D5A&DEV_0417\\5&2C1B", false},
        {"PCI\\VEN_1D5A&DEV_0417\\5&2c1b ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Schema::FailedArrayController(c.address).IsSameDevice(failed), c.same) << c.address;
    // The same text in a device of another class is not a match.
    EXPECT_FALSE(failed.IsSameDevice(*DevicePtr(new Controller("PCI\\VEN_1D5A&DEV_0417\\5&2c1b"))));
}

TEST(FailedArrayController, AStillFailedControllerIsMergedAndAWorkingOneStandsApart) {
    DevicePtr root = newRoot();
    DevicePtr failed(new Schema::FailedArrayController("A"));
    failed->setAttribute(Core::Attribute("ATTR_NAME_STATUS", std::string("ATTR_VALUE_STATUS_OFFLINE")));
    ASSERT_TRUE(root->AddDevice(failed));

    DevicePtr again(new Schema::FailedArrayController("A"));
    again->setAttribute(Core::Attribute("ATTR_NAME_STATUS", std::string("ATTR_VALUE_STATUS_LOCKED_UP")));
    // False means merged: the object already in the tree stays and takes over the newer status.
    EXPECT_FALSE(root->AddDevice(again));
    ASSERT_EQ(childrenOf(root).size(), 1u);
    EXPECT_EQ(failed->getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_LOCKED_UP");
    EXPECT_EQ(failed->getAttributeString("ATTR_NAME_UNIQUE_ID"), "FAC:A");

    // A working controller with the same identity text "A" is of another class, so it is added
    // beside the failed one.
    ASSERT_TRUE(root->AddDevice(DevicePtr(new Controller("A"))));
    EXPECT_EQ(childrenOf(root).size(), 2u);
    // The cast to a reference throws if the clone is of another class, so this line checks the
    // clone's class as well as its address.
    EXPECT_EQ(dynamic_cast<Schema::FailedArrayController&>(*failed->Clone()).deviceAddress(), "A");
}

}  // namespace
