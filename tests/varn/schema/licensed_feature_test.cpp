/*
 * Checks that a licensed feature is keyed by its code below its direct parent, and that a
 * rediscovered copy replaces its attributes while the object itself stays in the tree. Both tests
 * build a root and a controller first, since the expected keys start with the controller's "AC:7".
 */
#include "varn/schema/licensed_feature.h"

#include <gtest/gtest.h>

#include <string>

#include "frame_test_devices.h"

namespace {

using namespace FrameTest;

TEST(LicensedFeature, KeyedBelowItsParentByItsCode) {
    DevicePtr root = newRoot();
    DevicePtr controller(new Controller("7"));
    ASSERT_TRUE(root->AddDevice(controller));
    DevicePtr feature(new Schema::LicensedFeature("RAID6ADM"));
    EXPECT_EQ(feature->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_LICENSED_FEATURE");
    ASSERT_TRUE(controller->AddDevice(feature));
    EXPECT_EQ(feature->UniqueId(), "AC:7,LF:RAID6ADM");

    // The cage runs port 1, box 2 and name "1I" together as "121I", and the feature below it has
    // to continue that whole key.
    DevicePtr cage(new Cage(1, 2, "1I"));
    ASSERT_TRUE(controller->AddDevice(cage));
    DevicePtr below(new Schema::LicensedFeature("ENCRYPT1"));
    ASSERT_TRUE(cage->AddDevice(below));
    EXPECT_EQ(below->UniqueId(), "AC:7,DC:121I,LF:ENCRYPT1") << "the direct parent, no owner search";

    // The compared features have no parent, so identity rests on the code and not on the full key.
    EXPECT_TRUE(Schema::LicensedFeature("RAID6ADM").IsSameDevice(*feature));
    EXPECT_FALSE(Schema::LicensedFeature("RAID60AD").IsSameDevice(*feature));
}

TEST(LicensedFeature, ARediscoveredFeatureCarriesExactlyItsLatestAttributesInPlace) {
    DevicePtr root = newRoot();
    DevicePtr controller(new Controller("7"));
    ASSERT_TRUE(root->AddDevice(controller));
    DevicePtr feature(new Schema::LicensedFeature("RAID6ADM"));
    feature->setAttribute(Core::Attribute("ATTR_NAME_LICENSED_FEATURE_EXPIRES", std::string("2031-01-01")));
    ASSERT_TRUE(controller->AddDevice(feature));
    // A child below the feature shows later that the merge leaves the subtree alone.
    DevicePtr child(new Cage(0, 0, "x"));
    ASSERT_TRUE(feature->AddDevice(child));

    // The copy has a name but no expiry date, so the old expiry must vanish and not linger beside
    // the new name.
    DevicePtr again(new Schema::LicensedFeature("RAID6ADM"));
    again->setAttribute(Core::Attribute("ATTR_NAME_LICENSED_FEATURE_NAME", std::string("RAID 6 (ADM)")));
    EXPECT_FALSE(controller->AddDevice(again));

    ASSERT_EQ(childrenOf(controller).size(), 1u);
    // Pointer equality shows that the existing object was updated, so pointers held elsewhere stay
    // valid.
    EXPECT_EQ(childrenOf(controller)[0].get(), feature.get());
    EXPECT_FALSE(feature->hasAttribute("ATTR_NAME_LICENSED_FEATURE_EXPIRES"));
    EXPECT_EQ(feature->getAttributeString("ATTR_NAME_LICENSED_FEATURE_NAME"), "RAID 6 (ADM)");
    // Type and unique id must be there again after the old attributes were replaced.
    EXPECT_EQ(feature->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_LICENSED_FEATURE");
    EXPECT_EQ(feature->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:7,LF:RAID6ADM");
    EXPECT_EQ(childrenOf(feature).size(), 1u);
}

}  // namespace
