// Surface analysis, MNP delay and minimum strip sizes from replies built
// here from the layouts.
#include <gtest/gtest.h>

#include <string>

#include "controller_replies.h"
#include "scripted_controller.h"
#include "varn/operations/readers/surface_analysis_status.h"

namespace {

using namespace ReaderTest;

// A missing attribute reads as "-", so the expectations below can check removal or absence with
// the same string compare they use for values.
std::string attr(Core::Device& device, const char* name) {
    return device.hasAttribute(name) ? device.getAttributeString(name) : "-";
}

// Each row gets a fresh controller and a surface reply with four fields written into it. The block
// after the loop reuses the same calls with the identify flag set, where the operation must only
// remove attributes.
TEST(SurfaceStatus, DelayModeAndParallelScans) {
    struct Case {
        std::uint16_t delay;
        // Row 2 stops at 1447 and row 4 reaches 1448, the first length that covers the current
        // count at byte 1447. Only the latter reports support.
        std::uint32_t validLength;
        // Row 3 has a sufficient length but a maximum of 1, and that still counts as no parallel
        // scan support.
        std::uint8_t maximum, current;
        const char *shortDelay, *aggressive, *parallel, *currentCount, *maxCount;
        std::size_t replyLength = 7168;  // the reply as far as it came back
    } cases[] = {
        {25, 0, 0, 0, "2", "ATTR_VALUE_SURFACE_ANALYSIS_MODE_AGGRESSIVE_FALSE",
         "ATTR_VALUE_PARALLEL_SURFACE_SCAN_SUPPORTED_FALSE", "-", "-"},
        {1, 1447, 4, 2, "0", "ATTR_VALUE_SURFACE_ANALYSIS_MODE_AGGRESSIVE_TRUE",
         "ATTR_VALUE_PARALLEL_SURFACE_SCAN_SUPPORTED_FALSE", "-", "-"},
        {0, 1448, 1, 1, "0", "ATTR_VALUE_SURFACE_ANALYSIS_MODE_AGGRESSIVE_FALSE",
         "ATTR_VALUE_PARALLEL_SURFACE_SCAN_SUPPORTED_FALSE", "-", "-"},
        {3, 1448, 4, 2, "0", "ATTR_VALUE_SURFACE_ANALYSIS_MODE_AGGRESSIVE_FALSE",
         "ATTR_VALUE_PARALLEL_SURFACE_SCAN_SUPPORTED_TRUE", "2", "4"},
        // The length names the current count, the reply ends before it.
        {3, 1448, 4, 2, "0", "ATTR_VALUE_SURFACE_ANALYSIS_MODE_AGGRESSIVE_FALSE",
         "ATTR_VALUE_PARALLEL_SURFACE_SCAN_SUPPORTED_FALSE", "-", "-", 1447},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        // A leftover maximum of 9 is planted first. Rows expecting "-" prove that it is removed,
        // and the row expecting "4" that it is overwritten.
        controller.setAttribute(Core::Attribute("ATTR_NAME_MAX_PARALLEL_SURFACE_SCAN_COUNT", "9"));
        Reply surface(7168);
        surface.word(100, c.delay).dword(1430, c.validLength).byte(1446, c.maximum).byte(1447, c.current);
        // The cut comes after the fields are written. In the last row 1447 bytes remain, so byte
        // 1447 is gone although the length field still says 1448.
        surface.cut(c.replyLength);
        Operations::publishSurfaceStatus(controller, zeroReply(1024), surface.bytes());
        EXPECT_EQ(attr(controller, "ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED"), std::to_string(c.delay));
        // The short delay is coarser than the word it comes from: 25 gives "2", while 1 and 3 both
        // give "0".
        EXPECT_EQ(attr(controller, "ATTR_NAME_SURFACE_ANALYSIS_DELAY"), c.shortDelay) << c.delay;
        // Only a delay of exactly 1 means aggressive; 0, 3 and 25 do not.
        EXPECT_EQ(attr(controller, "ATTR_NAME_SURFACE_ANALYSIS_MODE_AGGRESSIVE"), c.aggressive) << c.delay;
        EXPECT_EQ(attr(controller, "ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED"), c.parallel) << c.delay;
        EXPECT_EQ(attr(controller, "ATTR_NAME_CURRENT_PARALLEL_SURFACE_SCAN_COUNT"), c.currentCount) << c.delay;
        EXPECT_EQ(attr(controller, "ATTR_NAME_MAX_PARALLEL_SURFACE_SCAN_COUNT"), c.maxCount) << c.delay;
    }

    // Identify flag 184 bit 11: only the removals; the extended delay stays.
    ScriptedController controller;
    controller.setAttribute(Core::Attribute("ATTR_NAME_SURFACE_ANALYSIS_DELAY", "7"));
    controller.setAttribute(Core::Attribute("ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED", "70"));
    // The reply carries a delay of 5, yet neither delay attribute may take it: the short one
    // disappears and the extended one keeps its 70.
    Operations::publishSurfaceStatus(controller, Reply(1024).bit(184, 11).bytes(), Reply(7168).word(100, 5).bytes());
    EXPECT_EQ(attr(controller, "ATTR_NAME_SURFACE_ANALYSIS_DELAY"), "-");
    EXPECT_EQ(attr(controller, "ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED"), "70");
    EXPECT_EQ(attr(controller, "ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED"), "-");
}

TEST(MnpStatus, DelayOnlyWithVodOrSoftwareRaid) {
    struct Case {
        const char* vod;
        const char* softwareRaid;
        std::uint8_t logicalDrives;
        const char* delay;
    } cases[] = {
        {"ATTR_VALUE_VOD_SUPPORTED_TRUE", nullptr, 2, "45"},
        {"ATTR_VALUE_VOD_SUPPORTED_TRUE", nullptr, 0, "60"},
        {nullptr, "ATTR_VALUE_IS_SOFTWARE_RAID_TRUE", 255, "45"},
        {"ATTR_VALUE_VOD_SUPPORTED_FALSE", "ATTR_VALUE_IS_SOFTWARE_RAID_FALSE", 2, "-"},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        // The old value of 12 must go in the last row, where neither feature is on, and be
        // replaced in the others.
        controller.setAttribute(Core::Attribute("ATTR_NAME_MNP_DELAY", "12"));
        if (c.vod) controller.setAttribute(Core::Attribute("ATTR_NAME_VOD_SUPPORTED", c.vod));
        if (c.softwareRaid) controller.setAttribute(Core::Attribute("ATTR_NAME_IS_SOFTWARE_RAID", c.softwareRaid));
        // 255 at byte 0: the count is the word at 154.
        Operations::publishMNPStatus(controller, Reply(1024).byte(0, c.logicalDrives).word(154, 3).bytes(),
                                     Reply(16).word(4, 45).bytes());
        // With no logical drives the expected delay is 60 although the reply says 45. A count of
        // 255 at byte 0 is replaced by the 3 at word 154, so that row gets 45.
        EXPECT_EQ(attr(controller, "ATTR_NAME_MNP_DELAY"), c.delay) << int(c.logicalDrives);
    }
}

TEST(MinimumStripSizes, OnlyWhenSupported) {
    ScriptedController controller;
    Reply identify = Reply(1024).word(385, 16).word(387, 64);
    controller.setAttribute(Core::Attribute("ATTR_NAME_MIN_PARITY_STRIP_SIZE", "128"));
    // Without the support attribute the call leaves everything alone: the old 128 survives and no
    // RAID 0/1 size appears.
    Operations::publishMinimumStripSizes(controller, identify.bytes());
    EXPECT_EQ(attr(controller, "ATTR_NAME_MIN_PARITY_STRIP_SIZE"), "128");
    EXPECT_EQ(attr(controller, "ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE"), "-");
    controller.setAttribute(Core::Attribute("ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED", "ATTR_VALUE_MIN_STRIP_SIZE_SUPPORTED_TRUE"));
    Operations::publishMinimumStripSizes(controller, identify.bytes());
    // Once support is set, the same reply gives 64 from word 387 for parity and 16 from word 385
    // for RAID 0/1, and the old 128 is overwritten.
    EXPECT_EQ(attr(controller, "ATTR_NAME_MIN_PARITY_STRIP_SIZE"), "64");
    EXPECT_EQ(attr(controller, "ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE"), "16");
}

}  // namespace
