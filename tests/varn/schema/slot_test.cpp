/*
 * Checks that a slot is known by its designation alone. The key is the same before and after the
 * slot joins a server, unlike keys that take in a parent. A server uses this to keep one child per
 * designation, and a clone keeps the name.
 */
#include "varn/schema/slot.h"

#include <gtest/gtest.h>

#include <string>

#include "frame_test_devices.h"

namespace {

using namespace FrameTest;

TEST(Slot, KeyedByItsDesignationAloneWithOrWithoutTheServer) {
    struct Case {
        const char* designation;
        const char* key;
    } cases[] = {{"PCIe Slot 3", "Slot:PCIe Slot 3"}, {"", "Slot:"}};
    // An empty designation is accepted and leaves the bare prefix "Slot:" as the key.
    for (const Case& c : cases) {
        DevicePtr slot(new Schema::Slot(c.designation));
        EXPECT_EQ(slot->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_SLOT");
        EXPECT_EQ(slot->UniqueId(), c.key);
        DevicePtr root = newRoot();
        DevicePtr server(new Schema::Server());
        ASSERT_TRUE(root->AddDevice(server));
        ASSERT_TRUE(server->AddDevice(slot));
        EXPECT_EQ(slot->UniqueId(), c.key);
    }
}

TEST(Slot, SlotsWithEqualDesignationsAreTheSame) {
    DevicePtr root = newRoot();
    DevicePtr server(new Schema::Server());
    ASSERT_TRUE(root->AddDevice(server));
    DevicePtr slot(new Schema::Slot("PCIe Slot 3"));
    ASSERT_TRUE(server->AddDevice(slot));
    // The equal slot is turned away with false, so with "PCIe Slot 4" the server ends up with two
    // children, not three.
    EXPECT_FALSE(server->AddDevice(DevicePtr(new Schema::Slot("PCIe Slot 3"))));
    ASSERT_TRUE(server->AddDevice(DevicePtr(new Schema::Slot("PCIe Slot 4"))));
    EXPECT_EQ(childrenOf(server).size(), 2u);
    EXPECT_EQ(dynamic_cast<Schema::Slot&>(*slot->Clone()).GetSlotName(), "PCIe Slot 3");
    EXPECT_FALSE(slot->IsSameDevice(*server));
}

}  // namespace
