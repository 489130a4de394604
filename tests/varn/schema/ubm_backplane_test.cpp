/*
 * Checks that a UBM backplane is keyed by its own text below the array controller, even when its
 * direct parent is a SEP. The key is resolved through the parents, so it changes from the
 * placeholder xxx once the backplane is added.
 */
#include "varn/schema/ubm_backplane.h"

#include <gtest/gtest.h>

#include <string>

#include "address_text.h"
#include "frame_test_devices.h"
#include "varn/schema/sep.h"

namespace {

using namespace FrameTest;

TEST(UBMBackplane, BelowASepTheKeyIsTheArrayControllersWithTheBackplaneText) {
    DevicePtr root = newRoot();
    DevicePtr controller(new Controller("7"));
    ASSERT_TRUE(root->AddDevice(controller));
    DevicePtr sep(new Schema::SEP(SchemaTest::addressText({{3, "B"}, {19, "2"}, {21, "CISS:0000004000000002"}}),
                                  false, ""));
    ASSERT_TRUE(controller->AddDevice(sep));

    DevicePtr backplane(new Schema::UBMBackplane("sep address", "2:1"));
    EXPECT_EQ(backplane->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_UBM_BACKPLANE");
    EXPECT_EQ(backplane->UniqueId(), "xxx");
    ASSERT_TRUE(sep->AddDevice(backplane));
    // The SEP leaves no part of its own in the key; the last colon belongs to the backplane text
    // 2:1.
    EXPECT_EQ(backplane->UniqueId(), "AC:7,UBMBackplane:2:1");

    // The address differs but the text 2:1 is taken, so this one is refused and 2:2 becomes the
    // second child.
    EXPECT_FALSE(sep->AddDevice(DevicePtr(new Schema::UBMBackplane("", "2:1"))));
    ASSERT_TRUE(sep->AddDevice(DevicePtr(new Schema::UBMBackplane("", "2:2"))));
    EXPECT_EQ(childrenOf(sep).size(), 2u);

    DevicePtr adapterRoot = newRoot();
    DevicePtr adapter(new Adapter("H"));
    ASSERT_TRUE(adapterRoot->AddDevice(adapter));
    DevicePtr adapterBackplane(new Schema::UBMBackplane("", "1:0"));
    // Adding still succeeds here; it is the key that stays empty.
    ASSERT_TRUE(adapter->AddDevice(adapterBackplane));
    EXPECT_EQ(adapterBackplane->UniqueId(), "") << "only array controllers own backplanes";
}

}  // namespace
