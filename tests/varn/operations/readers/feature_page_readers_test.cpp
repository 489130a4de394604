// What the online firmware activation and signed-firmware readers publish on
// a controller: which attributes, under which conditions, and what an
// earlier run's values become.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_replies.h"
#include "varn/operations/readers/online_firmware_activation_support.h"
#include "varn/operations/readers/signed_firmware_support.h"
#include "varn/schema/array_controller.h"

namespace {

using namespace ReaderTest;

// Builds small feature pages and identify replies, publishes them onto a new controller for each
// table row, and compares the attributes that stand there afterwards. The first test plants values
// of an earlier run before it publishes, so it also shows which of them are removed, kept or
// replaced. The second sets the source of the answer, feature pages or identify reply, against the
// controller's mode, which must be set before the reader runs.
Common::shared_ptr<Schema::ArrayController> newController() {
    return Common::shared_ptr<Schema::ArrayController>(new Schema::ArrayController("address", 32, 128, "1"));
}

void set(Core::Device& device, const char* name, const std::string& value) {
    device.setAttribute(Core::Attribute(name, value));
}

TEST(OnlineFirmwareActivationReader, PublishesSupportAndRefreshesTheStatus) {
    FeaturePages supported = FeaturePages().page(14, 6, {0x00, 0x05, 0x03});  // soft reset, version 3
    // Two payload bytes, with the flag bits of the page above set and one more. The row still
    // expects no support, so the missing third byte decides and not the flags.
    FeaturePages shortPage = FeaturePages().page(14, 6, {0x00, 0x07});
    struct Case {
        const char* what;
        std::span<const std::uint8_t> pages;
        bool inUse;
        const char* supportedValue;
        const char* status;       // null: absent
        const char* enabledValue; // what the earlier run's enabled value becomes
    } cases[] = {
        {"not in use", supported.bytes(), false, "ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_FALSE", nullptr,
         "ATTR_VALUE_CONTROLLER_OFA_ENABLED_TRUE"},
        {"page length 2", shortPage.bytes(), true, "ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_FALSE", nullptr,
         "ATTR_VALUE_CONTROLLER_OFA_ENABLED_TRUE"},
        {"supported, not enabled", supported.bytes(), true, "ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_TRUE",
         "ATTR_VALUE_OFA_STATUS_NOT_ENABLED", "ATTR_VALUE_CONTROLLER_OFA_ENABLED_FALSE"},
    };
    for (const Case& c : cases) {
        auto controller = newController();
        // An earlier run's values.
        set(*controller, "ATTR_NAME_CONTROLLER_OFA_ENABLED", "ATTR_VALUE_CONTROLLER_OFA_ENABLED_TRUE");
        set(*controller, "ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_FLUSHING");
        set(*controller, "ATTR_NAME_OFA_DELAY_TIME_SET", "5");
        set(*controller, "ATTR_NAME_OFA_DELAY_TIME_REMAINING", "4");
        Operations::publishOFASupport(*controller, zeroReply(1024), c.pages, c.inUse);
        EXPECT_EQ(controller->getAttributeString("ATTR_NAME_CONTROLLER_OFA_SUPPORTED"), c.supportedValue) << c.what;
        // A null status means that the planted FLUSHING has to be gone, not merely left unchanged.
        EXPECT_EQ(controller->hasAttribute("ATTR_NAME_OFA_STATUS"), c.status != nullptr) << c.what;
        if (c.status) {
            EXPECT_EQ(controller->getAttributeString("ATTR_NAME_OFA_STATUS"), c.status) << c.what;
        }
        EXPECT_FALSE(controller->hasAttribute("ATTR_NAME_OFA_DELAY_TIME_SET")) << c.what;
        EXPECT_FALSE(controller->hasAttribute("ATTR_NAME_OFA_DELAY_TIME_REMAINING")) << c.what;
        // Without support the planted TRUE stays, though the status and the delay times are
        // removed; with support it is replaced by FALSE to agree with the status.
        EXPECT_EQ(controller->getAttributeString("ATTR_NAME_CONTROLLER_OFA_ENABLED"), c.enabledValue) << c.what;
    }
}

TEST(SignedFirmwareReader, WhatIsPublishedByFeaturePagesAndMode) {
    FeaturePages page = FeaturePages().page(12, 1, {0x00, 0x21, 0x01});  // VOD, required, bypass
    // An identify reply that reports the controller in HBA mode (292 = 1).
    Reply hba = identifyWithExtendedFields().byte(292, 1);
    // The three flags follow from the two inputs: the signed pair needs feature pages in use, the
    // RAID values need RAID mode, and VOMU2 needs RAID mode together with the identify source.
    struct Case {
        const char* what;
        bool inUse;
        bool hbaMode;
        bool signedPair, raidValues, vomu2;
    } cases[] = {
        {"pages, RAID mode", true, false, true, true, false},
        {"pages, HBA mode", true, true, true, false, false},
        {"identify, RAID mode", false, false, false, true, true},
        {"identify, HBA mode", false, true, false, false, false},
    };
    for (const Case& c : cases) {
        auto controller = newController();
        // A new controller counts as being in RAID mode until a reply with byte 292 set says
        // otherwise, so the RAID rows need no call.
        if (c.hbaMode) controller->SetRAIDCapabilities(hba.bytes(), zeroReply(1024), false);
        // ASSERT leaves the whole test on a wrong mode, because the expectations below are worked
        // from it.
        ASSERT_EQ(controller->IsRAIDModeEnabled(), !c.hbaMode) << c.what;
        // The identify reply given here lacks the HBA byte even in the HBA rows, so the reader has
        // to take the mode from the controller. The page is passed in the identify rows too, where
        // its signed-firmware bits must be ignored.
        Operations::publishSignedFirmwareSupport(*controller, identifyWithExtendedFields().bytes(), page.bytes(),
                                                 c.inUse);
        EXPECT_EQ(controller->hasAttribute("ATTR_NAME_SIGNED_FIRMWARE_BYPASS"), c.signedPair) << c.what;
        EXPECT_EQ(controller->hasAttribute("ATTR_NAME_SIGNED_FIRMWARE_REQUIRED"), c.signedPair) << c.what;
        if (c.signedPair) {
            EXPECT_TRUE(controller->isTrue("ATTR_NAME_SIGNED_FIRMWARE_BYPASS")) << c.what;
            EXPECT_TRUE(controller->isTrue("ATTR_NAME_SIGNED_FIRMWARE_REQUIRED")) << c.what;
        }
        for (const char* name : {"ATTR_NAME_VOD_SUPPORTED", "ATTR_NAME_ACE_ENABLED", "ATTR_NAME_LUN_PROFILING_ENABLED",
                                 "ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL"})
            EXPECT_EQ(controller->hasAttribute(name), c.raidValues) << c.what << " " << name;
        EXPECT_EQ(controller->hasAttribute("ATTR_NAME_VOMU2_SUPPORTED"), c.vomu2) << c.what;
        EXPECT_TRUE(controller->isFalse("ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED")) << c.what << ": always";
    }
}

}  // namespace
