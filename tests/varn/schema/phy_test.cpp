/*
 * Checks that a phy publishes its number as a 16-bit value, builds its key on that of its parent,
 * and is recognized by its number alone. The comparison ignores the parents, so duplicates are
 * found among the children of one device, while equal numbers may occur below different
 * controllers.
 */
#include "varn/schema/phy.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "frame_test_devices.h"

namespace {

using namespace FrameTest;

TEST(Phy, PublishesItsNumberAsANumberValueAndTakesItsParentsKey) {
    DevicePtr root = newRoot();
    DevicePtr controller(new Controller("7"));
    ASSERT_TRUE(root->AddDevice(controller));
    DevicePtr cage(new Cage(1, 2, "1I"));
    ASSERT_TRUE(controller->AddDevice(cage));
    DevicePtr phy(new Schema::Phy(2));
    ASSERT_TRUE(cage->AddDevice(phy));

    EXPECT_EQ(phy->UniqueId(), "AC:7,DC:121I,PY:2");
    EXPECT_EQ(phy->getAttributeString("ATTR_NAME_PHY_NUMBER"), "2");
    // The text form reads "2" either way, so only comparing typed values shows which type was
    // stored.
    EXPECT_EQ(phy->getAttribute("ATTR_NAME_PHY_NUMBER"), Core::AttributeValue(std::uint16_t{2}))
        << "a 16-bit number, not a text";
    EXPECT_NE(phy->getAttribute("ATTR_NAME_PHY_NUMBER"), Core::AttributeValue(std::string("2")));
}

TEST(Phy, PhysWithEqualNumbersAreTheSameWhateverTheirParents) {
    DevicePtr root = newRoot();
    DevicePtr first(new Controller("1"));
    DevicePtr second(new Controller("2"));
    ASSERT_TRUE(root->AddDevice(first));
    ASSERT_TRUE(root->AddDevice(second));
    DevicePtr a(new Schema::Phy(3));
    DevicePtr b(new Schema::Phy(3));
    ASSERT_TRUE(first->AddDevice(a));
    ASSERT_TRUE(second->AddDevice(b));
    EXPECT_TRUE(a->IsSameDevice(*b));
    EXPECT_NE(a->UniqueId(), b->UniqueId());
    EXPECT_FALSE(a->IsSameDevice(*DevicePtr(new Schema::Phy(4))));

    // Below the same controller an equal number merges, so the child count stays at one.
    EXPECT_FALSE(first->AddDevice(DevicePtr(new Schema::Phy(3))));
    EXPECT_EQ(childrenOf(first).size(), 1u);
}

}  // namespace
