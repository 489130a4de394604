/*
 * Checks that a license key device builds its key from its owner's key and its own key text, and
 * that its identity is decided by attributes rather than by class. One test works through a tree
 * with a controller, the other compares standalone devices.
 */
#include "varn/schema/license_key.h"

#include <gtest/gtest.h>

#include <string>

#include "frame_test_devices.h"

namespace {

using namespace FrameTest;

TEST(LicenseKey, KeyedBelowTheOwningControllerByItsKeyText) {
    DevicePtr root = newRoot();
    DevicePtr controller(new Controller("7"));
    ASSERT_TRUE(root->AddDevice(controller));
    DevicePtr key(new Schema::LicenseKey("35DRP-7RH6S-R0VQ"));
    EXPECT_EQ(key->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_LICENSE_KEY");
    EXPECT_EQ(key->getAttributeString("ATTR_NAME_LICENSE_KEY"), "35DRP-7RH6S-R0VQ");
    ASSERT_TRUE(controller->AddDevice(key));
    EXPECT_EQ(key->UniqueId(), "AC:7,LK:35DRP-7RH6S-R0VQ");

    EXPECT_FALSE(controller->AddDevice(DevicePtr(new Schema::LicenseKey("35DRP-7RH6S-R0VQ"))));
    EXPECT_EQ(childrenOf(controller).size(), 1u) << "the same key text merges";

    // The text is read from the attribute on each call, so removing it leaves an empty tail after
    // "LK:".
    key->removeAttribute("ATTR_NAME_LICENSE_KEY");
    EXPECT_EQ(key->UniqueId(), "AC:7,LK:");
}

TEST(LicenseKey, IdentityNeedsTheTypeAndBothKeyTexts) {
    Schema::LicenseKey key("K1");
    // Starts from a Cage to show that the class does not matter. The type that the Cage brings is
    // removed first, so a null type gives a device with no type at all.
    auto device = [](const char* type, const char* keyText) {
        DevicePtr other(new Cage(0, 0, ""));
        other->removeAttribute("ATTR_NAME_TYPE");
        if (type) other->setAttribute(Core::Attribute("ATTR_NAME_TYPE", std::string(type)));
        if (keyText) other->setAttribute(Core::Attribute("ATTR_NAME_LICENSE_KEY", std::string(keyText)));
        return other;
    };
    struct Case {
        const char* type;
        const char* keyText;
        bool same;
    } cases[] = {
        {"ATTR_VALUE_TYPE_LICENSE_KEY", "K1", true},
        {"ATTR_VALUE_TYPE_LICENSE_KEY", "K2", false},
        {"ATTR_VALUE_TYPE_LICENSE_KEY", nullptr, false},
        {"ATTR_VALUE_TYPE_LICENSED_FEATURE", "K1", false},
        {nullptr, "K1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(key.IsSameDevice(*device(c.type, c.keyText)), c.same);

    // The text is now missing on the side that does the comparing; the table above covers it
    // missing on the other side.
    Schema::LicenseKey withoutText("K1");
    withoutText.removeAttribute("ATTR_NAME_LICENSE_KEY");
    EXPECT_FALSE(withoutText.IsSameDevice(key));
}

}  // namespace
