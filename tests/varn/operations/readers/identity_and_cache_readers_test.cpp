// The identify-controller, cache status and cache configuration readers
// against replies built here from the byte layouts.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "attribute_expectations.h"
#include "controller_replies.h"
#include "scripted_controller.h"
#include "varn/operations/readers/cache_configuration.h"
#include "varn/operations/readers/cache_status.h"
#include "varn/operations/readers/identify_controller_info.h"

namespace {

using namespace ReaderTest;

// Writes single fields at their byte offsets into a reply, runs one reader on a fresh scripted
// controller and compares the attributes it leaves with a list, in which "-" stands for an
// attribute that must be absent. The identify tests come first, then the cache status with its
// battery part, then the cache configuration and its feature pages. Attributes that a reader takes
// from the controller, such as family, name or logical drive count, have to be set before it is
// called. Several rows plant stale values, shorten a length field or cut the reply, to show that
// nothing old or half-read is published.
const char* kFamily = "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY";

// Identify of a controller in HBA mode (byte 292 = 1): not in RAID mode.
Reply hbaModeIdentify() {
    Reply identify = identifyWithExtendedFields();
    identify.byte(292, 1);
    return identify;
}

TEST(IdentifyControllerInfo, ARaidModeControllerGetsEveryField) {
    // The two numbers come back as the maximum logical volumes (32) and the maximum drives per
    // array (128). The drive limit also decides where the drive bitmaps lie: up to 128 drives they
    // are the fixed 16-byte ones from bytes 54 and 70.
    ScriptedController controller(32, 128);
    controller.setAttribute(Core::Attribute(kFamily, "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDREL"));
    Reply identify = identifyWithExtendedFields();
    // A narrow logical drive count of 255 hands over to the wide count in word 154, hence 300. The
    // two drive bitmaps are joined, not added: 0x0F at byte 54 and 0xF1 at byte 70 share bit 0 and
    // give 0xFF, eight drives. Byte 69 is the sixteenth byte of the first bitmap, so its top bit
    // is drive 15 * 8 + 7 = 127, and the count is 9 where adding the bits would give 10.
    identify.byte(0, 255).word(154, 300)          // logical drives from the wide count
        .byte(54, 0x0F).byte(70, 0xF1).byte(69, 0x80)  // drives 0-7 and 127 present
        .byte(30, 0).byte(114, 4)                 // a swapped cable
        .byte(36, 7).byte(40, 'C').byte(53, 0).byte(111, 9)
        .byte(115, 0x09)                          // licence keys, maximum reached
        .text(129, "3.10").byte(133, 0x21)        // image B, ZMR bit
        .word(143, 4096).text(148, "0202")
        .word(152, 0).word(158, 0)
        .bit(184, 5).bit(184, 9).bit(184, 17).bit(184, 28)
        .word(190, 1234).dword(192, 3)
        .word(228, 512).word(230, 1024).word(232, 0)
        .text(244, "  Jan 02 2026  ")
        .dword(268, 0x82)                         // using backup checksum, TOFU
        .byte(290, 3).byte(291, 8)
        .text(293, " PN-4411 ").text(325, " rel-7 ");
    Operations::publishIdentifyControllerInfo(controller, identify.bytes(), noFeaturePages(), false);
    // Sizes are published in 512-byte blocks and in KB. The 4096 in word 143 is 4096 * 1024 =
    // 4194304 KB and twice as many blocks, 8388608; the 3 in dword 192 becomes 3072 KB and 6144
    // blocks by the same steps. The texts lose their outer spaces before they are joined, so the
    // compile stamp reads "Jan 02 2026 rel-7" with one space between stamp and tag.
    expectAll(controller,
              {{"ATTR_NAME_PHYSICAL_DRIVE_COUNT", "9"},
               {"ATTR_NAME_CONTROLLER_ZMR_MODE", "ATTR_VALUE_CONTROLLER_ZMR_MODE_TRUE"},
               {"ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE", "6144"},
               {"ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE_KB", "3072"},
               {"ATTR_NAME_RAID_01_STRIPE_SIZE", "512"},
               {"ATTR_NAME_RAID_45_STRIPE_SIZE", "1024"},
               {"ATTR_NAME_RAID_6_STRIPE_SIZE", "0"},
               {"ATTR_NAME_HAS_SWAPPED_CABLE_FLAGS", "ATTR_VALUE_HAS_SWAPPED_CABLE_FLAGS_TRUE"},
               {"ATTR_NAME_CONTROLLER_MEMORY_SIZE", "8388608"},
               {"ATTR_NAME_CONTROLLER_MEMORY_SIZE_KB", "4194304"},
               {"ATTR_NAME_LOGICAL_DRIVE_COUNT", "300"},
               {"ATTR_NAME_HOTPLUG_SUPPORTED", "ATTR_VALUE_HOTPLUG_SUPPORTED_TRUE"},
               {"ATTR_NAME_SKALDOR_BASE_SUPPORT", "-"},
               {"ATTR_NAME_ENCRYPTION_SUPPORTED", "ATTR_VALUE_ENCRYPTION_SUPPORTED_FALSE"},
               {"ATTR_NAME_PCIE_GEN", "ATTR_VALUE_PCIE_GEN_GEN3"},
               {"ATTR_NAME_PCIE_WIDTH", "8"},
               {"ATTR_NAME_BOOT_VOLUME_SUPPORTED", "ATTR_VALUE_BOOT_VOLUME_SUPPORTED_TRUE"},
               {"ATTR_NAME_LICENSE_KEYS_SUPPORTED", "ATTR_VALUE_LICENSE_KEYS_SUPPORTED_TRUE"},
               {"ATTR_NAME_MAX_LICENSE_KEYS_REACHED", "ATTR_VALUE_MAX_LICENSE_KEYS_REACHED_TRUE"},
               {"ATTR_NAME_NCQ_SUPPORTED", "ATTR_VALUE_NCQ_SUPPORTED_TRUE"},
               {"ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE"},
               {"ATTR_NAME_MINIMUM_MEMORY_RAID", "ATTR_VALUE_MINIMUM_MEMORY_RAID_TRUE"},
               {"ATTR_NAME_REDUNDANT_PATHS_TO_ALL_DRIVES", "ATTR_VALUE_REDUNDANT_PATHS_TO_ALL_DRIVES_FALSE"},
               {"ATTR_NAME_RECOVERY_ROM_SUPPORTED", "ATTR_VALUE_RECOVERY_ROM_SUPPORTED_TRUE"},
               {"ATTR_NAME_RECOVERY_ROM_ACTIVE_IMAGE", "ATTR_VALUE_RECOVERY_ROM_ACTIVE_IMAGE_B"},
               {"ATTR_NAME_MAX_DRIVES_PER_ARRAY", "128"},
               {"ATTR_NAME_MAX_LOGICAL_VOLUMES", "32"},
               {"ATTR_NAME_DRIVES_PER_PORT", "256"},
               {"ATTR_NAME_FIRMWARE_BUILD", "1234"},
               {"ATTR_NAME_FIRMWARE_TAG", "rel-7"},
               {"ATTR_NAME_FIRMWARE_COMPILE_STAMP", "Jan 02 2026 rel-7"},
               {"ATTR_NAME_HARDWARE_REVISION", "C"},
               {"ATTR_NAME_INACTIVE_FIRMWARE_REVISION", "3.10"},
               {"ATTR_NAME_FIRMWARE_PART_NUMBER", "PN-4411"},
               {"ATTR_NAME_NVRAM_CHECKSUM_STATUS", "ATTR_VALUE_NVRAM_CHECKSUM_STATUS_USING_BACKUP"},
               {"ATTR_NAME_IS_TOFU_SUPPORTED", "ATTR_VALUE_IS_TOFU_SUPPORTED_TRUE"},
               {"ATTR_NAME_CPLD_REVISION", "9"},
               {"ATTR_NAME_CPU_REVISION", "7"},
               {"ATTR_NAME_DDFF_VERSION", "ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA"}},
              "RAID mode");
}

TEST(IdentifyControllerInfo, OutsideRaidModeOnlyTheGeneralFieldsAndTheEncryption) {
    ScriptedController controller;
    Reply identify = hbaModeIdentify();
    // These fields carry values on purpose, so that an absent attribute is due to the mode and not
    // to an empty reply: byte 0 reports 4 logical drives, yet no count may appear. Bit 0 of byte
    // 126 turns the encryption on, which is published in this mode too. The lower-case 'a' is not
    // accepted as a hardware revision and becomes UNKNOWN, where the RAID test's 'C' is published
    // as it is.
    identify.byte(0, 4).bit(126, 0).word(190, 77).byte(40, 'a').bit(184, 9);
    Operations::publishIdentifyControllerInfo(controller, identify.bytes(), noFeaturePages(), false);
    // The test never sets the mode itself, so the reader must have taken it from byte 292 of this
    // reply, and early enough to leave out the RAID fields.
    EXPECT_FALSE(controller.IsRAIDModeEnabled());
    expectAll(controller,
              {{"ATTR_NAME_LOGICAL_DRIVE_COUNT", "-"}, {"ATTR_NAME_CONTROLLER_ZMR_MODE", "-"},
               {"ATTR_NAME_NCQ_SUPPORTED", "-"}, {"ATTR_NAME_RECOVERY_ROM_SUPPORTED", "-"},
               {"ATTR_NAME_PHYSICAL_DRIVE_COUNT", "0"},
               {"ATTR_NAME_ENCRYPTION_SUPPORTED", "ATTR_VALUE_ENCRYPTION_SUPPORTED_TRUE"},
               {"ATTR_NAME_PCIE_GEN", "-"},
               {"ATTR_NAME_LICENSE_KEYS_SUPPORTED", "ATTR_VALUE_LICENSE_KEYS_SUPPORTED_FALSE"},
               {"ATTR_NAME_FIRMWARE_BUILD", "77"},
               {"ATTR_NAME_HARDWARE_REVISION", "ATTR_VALUE_HARDWARE_REVISION_UNKNOWN"},
               {"ATTR_NAME_IS_TOFU_SUPPORTED", "ATTR_VALUE_IS_TOFU_SUPPORTED_FALSE"}},
              "HBA mode");
}

// Each row changes one well-formed identify reply and names the attributes that the change
// affects. Two limits apply to a field: the valid length in dword 240 must cover it, and the bytes
// received must hold it.
TEST(IdentifyControllerInfo, FieldVariants) {
    struct Case {
        const char* what;
        // An empty family or name is not set on the controller at all, which differs from setting
        // an empty value.
        const char* family;
        const char* name;
        // Runs on the complete reply before it is published. A valid length of 293 ends before the
        // part number at 293 and the tag at 325, so both are absent while the stamp at 244 stays.
        // A length of 268 shuts out the extended flags at 268 in the same way, although 0x83 is
        // stored there.
        std::function<void(Reply&)> change;
        // In the rows with a cut, the width of the field counts and not the length of its text: a
        // cut at 330 still holds the five characters of "rel-7" from byte 325, yet no tag is
        // expected. The part number in front of it lies wholly inside and is published. A cut at
        // 297 leaves four bytes of the part number, which must not appear as "PN-4".
        Expected expected;
    } cases[] = {
        {"build and tag not valid: no build, no tag, the stamp alone", "", "",
         [](Reply& r) { r.word(190, 5).text(325, "tag").text(244, "stamp").bit(286, 29); },
         {{"ATTR_NAME_FIRMWARE_BUILD", "-"}, {"ATTR_NAME_FIRMWARE_TAG", "-"},
          {"ATTR_NAME_FIRMWARE_COMPILE_STAMP", "stamp"}}},
        {"an empty stamp publishes nothing, even with a tag", "", "",
         [](Reply& r) { r.text(325, "tag"); },
         {{"ATTR_NAME_FIRMWARE_TAG", "tag"}, {"ATTR_NAME_FIRMWARE_COMPILE_STAMP", "-"}}},
        {"a short reply carries neither tag nor part number", "", "",
         [](Reply& r) { r.dword(240, 293).text(325, "tag").text(293, "part").text(244, "stamp"); },
         {{"ATTR_NAME_FIRMWARE_TAG", "-"}, {"ATTR_NAME_FIRMWARE_PART_NUMBER", "-"},
          {"ATTR_NAME_FIRMWARE_COMPILE_STAMP", "stamp"}}},
        // A text the valid length names but the reply does not hold whole
        // is none: a piece of it is not the controller's text.
        {"a part number cut by the reply's end", "", "",
         [](Reply& r) { r.text(293, "PN-4411").text(244, "stamp").cut(297); },
         {{"ATTR_NAME_FIRMWARE_PART_NUMBER", "-"}, {"ATTR_NAME_FIRMWARE_TAG", "-"},
          {"ATTR_NAME_FIRMWARE_COMPILE_STAMP", "stamp"}}},
        {"a tag cut by the reply's end", "", "",
         [](Reply& r) { r.text(293, "PN-4411").text(325, "rel-7").text(244, "stamp").cut(330); },
         {{"ATTR_NAME_FIRMWARE_PART_NUMBER", "PN-4411"}, {"ATTR_NAME_FIRMWARE_TAG", "-"},
          {"ATTR_NAME_FIRMWARE_COMPILE_STAMP", "stamp"}}},
        {"a compile stamp cut by the reply's end", "", "",
         [](Reply& r) { r.text(244, "Jan 02 2026").cut(250); }, {{"ATTR_NAME_FIRMWARE_COMPILE_STAMP", "-"}}},
        {"no extended flags: no NVRAM status, no TOFU", "", "",
         [](Reply& r) { r.dword(240, 268).dword(268, 0x83); },
         {{"ATTR_NAME_NVRAM_CHECKSUM_STATUS", "-"}, {"ATTR_NAME_IS_TOFU_SUPPORTED", "ATTR_VALUE_IS_TOFU_SUPPORTED_FALSE"}}},
        {"DDFF 0103 and PCIe generation 5", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PORVATH", "",
         [](Reply& r) { r.text(148, "0103").byte(290, 5).byte(291, 8); },
         {{"ATTR_NAME_DDFF_VERSION", "-"}, {"ATTR_NAME_PCIE_GEN", "-"}, {"ATTR_NAME_PCIE_WIDTH", "-"}}},
        {"PCIe generation 3 without width", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA", "",
         [](Reply& r) { r.byte(290, 3); },
         {{"ATTR_NAME_PCIE_GEN", "ATTR_VALUE_PCIE_GEN_GEN3"}, {"ATTR_NAME_PCIE_WIDTH", "-"}}},
        {"no recovery ROM", "", "", [](Reply& r) { r.byte(133, 0x11); },
         {{"ATTR_NAME_RECOVERY_ROM_SUPPORTED", "ATTR_VALUE_RECOVERY_ROM_SUPPORTED_FALSE"},
          {"ATTR_NAME_RECOVERY_ROM_ACTIVE_IMAGE", "-"}}},
        {"a restricted controller without SSD caching has no licence keys",
         "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K003",
         [](Reply& r) { r.byte(115, 0x09); },
         {{"ATTR_NAME_LICENSE_KEYS_SUPPORTED", "ATTR_VALUE_LICENSE_KEYS_SUPPORTED_FALSE"},
          {"ATTR_NAME_MAX_LICENSE_KEYS_REACHED", "-"}}},
        // The SSD caching support is read from the reply, not from an
        // attribute the SSD caching reader publishes only later in the run.
        {"a restricted controller with SSD caching has its licence keys",
         "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K003",
         [](Reply& r) { r.byte(115, 0x08).byte(124, 0x01); },
         {{"ATTR_NAME_LICENSE_KEYS_SUPPORTED", "ATTR_VALUE_LICENSE_KEYS_SUPPORTED_TRUE"},
          {"ATTR_NAME_MAX_LICENSE_KEYS_REACHED", "ATTR_VALUE_MAX_LICENSE_KEYS_REACHED_FALSE"}}},
        {"Orvenna family bits; hot plug follows bit 1", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ORVENNA", "",
         [](Reply& r) { r.byte(120, 0x0D).byte(121, 0x04).text(276, "1.02").word(280, 44); },
         {{"ATTR_NAME_FIRMWARE_SUPPORTS_ORVENNA_HOTPLUG", "ATTR_VALUE_FIRMWARE_SUPPORTS_ORVENNA_HOTPLUG_TRUE"},
          {"ATTR_NAME_ORVENNA_CAN_STORE_LICENSE_KEY", "ATTR_VALUE_ORVENNA_CAN_STORE_LICENSE_KEY_TRUE"},
          {"ATTR_NAME_SKALDOR_OPTION_ROM_FW_REVISION", "1.02"},
          {"ATTR_NAME_SKALDOR_OPTION_ROM_FW_BUILD", "44"},
          {"ATTR_NAME_SKALDOR_CACHE_INSTALLED", "ATTR_VALUE_SKALDOR_CACHE_INSTALLED_TRUE"},
          {"ATTR_NAME_HOTPLUG_SUPPORTED", "ATTR_VALUE_HOTPLUG_SUPPORTED_FALSE"}}},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        // Family and name have to stand on the controller first, as the reader chooses its rules
        // by them. With 0x09 in byte 115 the RAID-mode test above gets licence keys, while the
        // K003 rows get them only when bit 0 of byte 124 reports SSD caching.
        if (*c.family) controller.setAttribute(Core::Attribute(kFamily, c.family));
        if (*c.name) controller.setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_NAME", c.name));
        // A stale build lets the first row show that an invalid build removes the attribute;
        // without it, a reader that simply did nothing would pass as well.
        controller.setAttribute(Core::Attribute("ATTR_NAME_FIRMWARE_BUILD", "old"));
        Reply identify = identifyWithExtendedFields();
        c.change(identify);
        Operations::publishIdentifyControllerInfo(controller, identify.bytes(), noFeaturePages(), false);
        expectAll(controller, c.expected, c.what);
    }
}

// Above 128 drives the bitmaps lie where the reply says; a bitmap reaching
// past the reply counts only its bytes inside it.
TEST(IdentifyControllerInfo, ExtendedDriveBitmapsStayInsideTheReply) {
    // A limit of 256 drives makes each bitmap 256 / 8 = 32 bytes long and moves both to the
    // offsets given in words 162 and 164.
    ScriptedController controller(32, 256);
    Reply identify = identifyWithExtendedFields();
    // The second bitmap would end at 1010 + 32 = 1042, so just its first 14 bytes, 1010 to 1023,
    // lie inside the reply.
    identify.word(162, 600).word(164, 1010);  // 32 bytes each: the second reaches past 1024
    // The bits are set at the edges: the first and last byte of the first bitmap, and the first
    // and last readable byte of the second. They name different drives, so joining the bitmaps
    // loses none: 2 + 1 + 1 + 1 = 5.
    identify.byte(600, 0x03).byte(631, 0x80).byte(1010, 0x04).byte(1023, 0x01);
    Operations::publishIdentifyControllerInfo(controller, identify.bytes(), noFeaturePages(), false);
    EXPECT_EQ(valueOf(controller, "ATTR_NAME_PHYSICAL_DRIVE_COUNT"), "5");

    // A bitmap offset of 0 reports no bitmap (the record's first bytes are
    // its counts and versions).
    ScriptedController noSecond(32, 256);
    Reply first = identifyWithExtendedFields();
    // Word 164 is left at 0. The version texts at bytes 5 and 9 fall within the first 32 bytes of
    // the reply, so if offset 0 were followed their bits would be counted as drives and the result
    // would be more than 1.
    first.word(162, 600).byte(600, 0x01).text(5, "4.11").text(9, "4.20");
    Operations::publishIdentifyControllerInfo(noSecond, first.bytes(), noFeaturePages(), false);
    EXPECT_EQ(valueOf(noSecond, "ATTR_NAME_PHYSICAL_DRIVE_COUNT"), "1");
}

// ---- cache status ----------------------------------------------------------

// A controller whose cache can be configured (software RAID false).
void configurable(Core::Device& controller) {
    // The cache status is published for a controller with these two values; the test further down
    // that leaves them out expects no status, even for a configured cache. The battery values do
    // not depend on them.
    controller.setAttribute(
        Core::Attribute("ATTR_NAME_CACHE_OPERATIONS_SUPPORTED", "ATTR_VALUE_CACHE_OPERATIONS_SUPPORTED_TRUE"));
    controller.setAttribute(Core::Attribute("ATTR_NAME_IS_SOFTWARE_RAID", "ATTR_VALUE_IS_SOFTWARE_RAID_FALSE"));
}

// The identify and subsystem replies default to blank ones of their usual size, so a test names
// just the replies whose fields matter to it.
void publishCache(ScriptedController& controller, const Reply& cache, const Reply& identify = Reply(1024),
                  const Reply& subsystem = Reply(2048)) {
    Operations::publishCacheStatus(controller, cache.bytes(), identify.bytes(), subsystem.bytes(),
                                   noFeaturePages(), false);
}

// Flags and disable code are read together, and the configured bit comes first: with 0x3 the
// status stays OK and the code is published, but no disabled state, while 0x2 with the same code 1
// gives a temporarily disabled status and the low-batteries state.
TEST(CacheStatus, StatusStateAndControllerStateByFlagsAndCode) {
    const char* kStatus = "ATTR_NAME_CACHE_STATUS";
    const char* kState = "ATTR_NAME_CACHE_STATE";
    const char* kCode = "ATTR_NAME_CACHE_STATE_DISABLE_CODE";
    const char* kController = "ATTR_NAME_CONTROLLER_STATE";
    struct Case {
        const char* what;
        // Dword 32 of the cache reply. Bit 0x1 is configured, 0x2 temporarily and 0x4 permanently
        // disabled. The higher bits can put a state on a configured cache, and of several such
        // bits the incompatible module (0x80000) takes precedence.
        std::uint32_t flags;
        // Word 36 of the cache reply. It has a meaning only with a disabling flag: code 0 is the
        // wrong board under 0x4 but publishes nothing under 0x0 or 0x1. Codes without a name of
        // their own, such as 11 and 65535, share one code value and one general state.
        std::uint16_t code;
        bool dirty;  // identify 121 bits 1 and 2, byte 250 bit 0, logical drives present
        Expected expected;
    } cases[] = {
        {"configured", 0x1, 0, false,
         {{kStatus, "ATTR_VALUE_CACHE_STATUS_OK"}, {kState, "-"}, {kCode, "-"}, {kController, "-"},
          {"ATTR_NAME_CACHE_DISABLED", "ATTR_VALUE_CACHE_DISABLED_FALSE"}}},
        {"not configured, not disabled", 0x0, 0, false,
         {{kStatus, "ATTR_VALUE_CACHE_STATUS_NOT_CONFIGURED"}, {kState, "-"}, {kCode, "-"}}},
        {"configured and disabled: code published, no state", 0x3, 1, false,
         {{kStatus, "ATTR_VALUE_CACHE_STATUS_OK"}, {kState, "-"},
          {kCode, "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_LOW_BATTERIES"},
          {"ATTR_NAME_CACHE_DISABLED", "ATTR_VALUE_CACHE_DISABLED_TRUE"}}},
        {"temporarily disabled, low batteries", 0x2, 1, false,
         {{kStatus, "ATTR_VALUE_CACHE_STATUS_TEMPORARILY_DISABLED"},
          {kState, "ATTR_VALUE_CACHE_STATE_DISABLED_LOW_BATTERIES"}, {kController, "-"}}},
        {"permanently disabled, wrong board: a cache problem", 0x4, 0, false,
         {{kStatus, "ATTR_VALUE_CACHE_STATUS_PERMANENTLY_DISABLED"},
          {kState, "ATTR_VALUE_CACHE_STATE_DISABLED_WRONG_BOARD"},
          {kCode, "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_WRONG_BOARD"},
          {kController, "ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_OK"}}},
        {"wrong board with a dirty cache: the dirty cache, no problem state", 0x4, 0, true,
         {{kState, "ATTR_VALUE_CACHE_STATE_DISABLED_DIRTY_SKALDOR_CACHE"}, {kController, "-"}}},
        {"read error: a cache problem", 0x2, 17, false,
         {{kState, "ATTR_VALUE_CACHE_STATE_DISABLED_READ_ERROR"},
          {kController, "ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM"}}},
        {"write error", 0x2, 18, false,
         {{kState, "ATTR_VALUE_CACHE_STATE_DISABLED_WRITE_ERROR"},
          {kController, "ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM"}}},
        {"code 11", 0x2, 11, false,
         {{kCode, "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED"},
          {kState, "ATTR_VALUE_CACHE_STATE_DISABLED_RUN_JEQ"}}},
        {"code 65535", 0x2, 65535, false,
         {{kCode, "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED"},
          {kState, "ATTR_VALUE_CACHE_STATE_DISABLED_RUN_JEQ"}}},
        {"code 33", 0x2, 33, false,
         {{kCode, "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_CABLE_TO_BACKUP_SOURCE_ERROR"},
          {kState, "ATTR_VALUE_CACHE_STATE_DISABLED_CABLE_ERROR"}}},
        {"valid data, data loss and an incompatible module: the module wins", 0x1 | 0x8 | 0x10 | 0x80000, 0, false,
         {{kState, "ATTR_VALUE_CACHE_STATE_DISABLED_INCOMPATIBLE_CACHE_MODULE"},
          {kController, "ATTR_VALUE_CONTROLLER_STATE_INCOMPATIBLE_CACHE_MODULE_ATTACHED"}}},
        {"an error bit", 0x1 | 0x100, 0, false, {{kState, "ATTR_VALUE_CACHE_STATE_ERROR_DETECTED_RUN_JEQ"}}},
        {"flash memory detached", 0x1 | 0x20000, 0, false,
         {{"ATTR_NAME_FLASH_MEMORY_DETACHED", "ATTR_VALUE_FLASH_MEMORY_DETACHED_TRUE"}}},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        configurable(controller);
        Reply cache(512);
        // Byte 210 reports the cache board as present; the battery rows below clear it for the
        // case without a board.
        cache.dword(32, c.flags).word(36, c.code).byte(210, 1);
        Reply identify(1024);
        // The dirty cache needs its conditions from three places: identify byte 121, cache byte
        // 250 and the logical drive count on the controller. The count is an attribute, so it must
        // be set before the reader runs. Together they replace the wrong-board state of the same
        // flags and code, and the controller then reports no cache problem.
        if (c.dirty) {
            identify.byte(121, 0x06);
            cache.byte(250, 1);
            controller.setAttribute(Core::Attribute("ATTR_NAME_LOGICAL_DRIVE_COUNT", "2"));
        }
        publishCache(controller, cache, identify);
        expectAll(controller, c.expected, c.what);
    }
}

// The checks have an order. Without packs or without a board there is no status, even if a failed
// bit is set; then a failed battery decides, then the reason for a disabled cache, and last the
// comparison of charged packs with those to be charged.
TEST(CacheStatus, BatteryStatus) {
    struct Case {
        const char* what;
        // Word 40 is the number of packs, word 42 a mask of the charged ones and word 208 a mask
        // of the failed ones. Four packs need the mask 0xF, so 7 is not enough. If word 228 names
        // the packs to charge as 7, the same 7 is complete. That word counts when the length in
        // dword 24 covers it and both its bytes arrived; a cut at 229 leaves one, and all four
        // packs are needed again.
        std::function<void(Reply&)> fill;
        // An empty text means that there is no battery status to publish. The two disabled rows
        // have no charged bits at all: code 12 still gives not fully charged and code 3 gives OK,
        // so there the disable code decides and not the charge mask.
        const char* status;
    } cases[] = {
        {"no packs", [](Reply& r) { r.word(208, 1); }, ""},
        {"no board", [](Reply& r) { r.word(40, 2).byte(210, 0); }, ""},
        {"a failed battery", [](Reply& r) { r.word(40, 2).word(208, 2); }, "ATTR_VALUE_BATTERY_STATUS_FAILED"},
        {"disabled for low batteries", [](Reply& r) { r.word(40, 2).dword(32, 2).word(36, 12); },
         "ATTR_VALUE_BATTERY_STATUS_NOT_FULLY_CHARGED"},
        {"disabled otherwise", [](Reply& r) { r.word(40, 2).dword(32, 4).word(36, 3); }, "ATTR_VALUE_BATTERY_STATUS_OK"},
        {"three of four charged", [](Reply& r) { r.word(40, 4).word(42, 7); },
         "ATTR_VALUE_BATTERY_STATUS_NOT_FULLY_CHARGED"},
        {"three of the three to charge", [](Reply& r) { r.word(40, 4).word(42, 7).dword(24, 229).word(228, 7); },
         "ATTR_VALUE_BATTERY_STATUS_OK"},
        // The length names the batteries to charge, the reply ends before
        // them: every pack is to be charged.
        {"the batteries to charge cut by the reply's end",
         [](Reply& r) { r.word(40, 4).word(42, 7).dword(24, 229).word(228, 7).cut(229); },
         "ATTR_VALUE_BATTERY_STATUS_NOT_FULLY_CHARGED"},
    };
    for (const Case& c : cases) {
        Reply cache(512);
        // Set before the row's own changes, so that the row without a board can clear it again.
        cache.byte(210, 1);
        c.fill(cache);
        EXPECT_EQ(Operations::batteryStatusValue(cache.bytes()), c.status) << c.what;
    }

    ScriptedController controller;
    controller.setAttribute(Core::Attribute(kFamily, "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_NUVREL"));
    Reply cache(512);
    // The failed mask 5 has bits 0 and 2 set, and the list names these positions counted from
    // zero, "0 2". One failed pack is enough to make the whole status FAILED.
    cache.dword(32, 1).byte(210, 1).word(40, 3).word(42, 2).word(208, 5);
    publishCache(controller, cache);
    expectAll(controller,
              {{"ATTR_NAME_BATTERY_PACK_COUNT", "3"}, {"ATTR_NAME_BATTERY_GOOD_COUNT", "2"},
               {"ATTR_NAME_BATTERY_FAILED_LIST", "0 2"}, {"ATTR_NAME_BATTERY_STATUS", "ATTR_VALUE_BATTERY_STATUS_FAILED"}},
              "batteries");
}

TEST(CacheStatus, ModuleMemoryOverridesAndAControllerThatCannotConfigure) {
    ScriptedController controller;
    // The size is given in KB: 300 is published unchanged as the KB value and doubled to 600 as
    // 512-byte blocks.
    controller.SetTransformationCacheSize(300);
    // The reader has to remove this value, because a status left by an earlier run would describe
    // a cache that the controller cannot configure now.
    controller.setAttribute(Core::Attribute("ATTR_NAME_CACHE_STATUS", "stale"));
    Reply cache(512);
    // The top bit of the flags says that the read and write sizes are overridden. The two override
    // words count in steps of 1024 KiB, so 2 becomes 2048 and 6 becomes 6144. Bit 0x1 also marks
    // the cache as configured, which shows that the absent status comes from the controller and
    // not from the flags.
    cache.dword(32, 0x80000001u).word(269, 2).word(271, 6).byte(210, 0);
    Reply subsystem(2048);
    // Dword 704 limits which later fields are valid. At 1257 it covers the word at 1256, the data
    // width, but not the one at 1258, so the 2400 stored there must not be published as a transfer
    // rate.
    subsystem.dword(704, 1257).word(1256, 72).word(1258, 2400);
    publishCache(controller, cache, Reply(1024), subsystem);
    expectAll(controller,
              {{"ATTR_NAME_CACHE_STATUS", "-"},
               {"ATTR_NAME_NO_BATTERY_WRITE_CACHE", "-"},
               {"ATTR_NAME_TRANSFORMATION_CACHE_SIZE", "600"},
               {"ATTR_NAME_TRANSFORMATION_CACHE_SIZE_KB", "300"},
               {"ATTR_NAME_POWERLESS_TRANSFORMATION_SUPPORT", "ATTR_VALUE_POWERLESS_TRANSFORMATION_SUPPORT_FALSE"},
               {"ATTR_NAME_CACHE_MODULE_MEMORY_DATA_WIDTH", "72"},
               {"ATTR_NAME_CACHE_MODULE_MEMORY_TRANSFER_RATE", "-"},
               {"ATTR_NAME_CACHE_READ_WRITE_OVERRIDDEN", "ATTR_VALUE_CACHE_READ_WRITE_OVERRIDDEN_TRUE"},
               {"ATTR_NAME_CACHE_READ_OVERRIDDEN_KIB", "2048"},
               {"ATTR_NAME_CACHE_WRITE_OVERRIDDEN_KIB", "6144"}},
              "not configurable");
}

// ---- cache configuration ---------------------------------------------------

struct CacheFields {
    // Raw sizes as they stand in the reply, before the shift is applied. A field left at 0 acts as
    // not reported, so a row fills in just what its case needs.
    std::uint16_t read = 0, write = 0, total = 0, nonBattery = 0;
    // Scales the sizes by a power of two: a total of 256 with shift 2 is 256 * 4 = 1024 KB,
    // published as 2048 blocks.
    std::uint8_t shift = 0;
    // Two pairs of read and write percentages: the first two are the current ratio, the last two
    // the default. A pair of zeros makes the reader work out the ratio from the sizes.
    std::uint8_t ratios[4] = {0, 0, 0, 0};
};

Reply cacheReply(const CacheFields& f) {
    Reply cache(512);
    cache.word(4, f.read).word(6, f.write).word(38, f.total).word(218, f.nonBattery).byte(217, f.shift);
    // The four percentages lie next to each other in bytes 224 to 227, in the order of the array.
    for (int i = 0; i < 4; ++i) cache.byte(224 + i, f.ratios[i]);
    return cache;
}

// Percentages in the reply take precedence over shares worked out from the sizes, and published
// ratios move in steps of five: 33 and 67 become 35_65. Shares of 100 and 200 in a total of 300
// end at the same value. The default pair 10 and 92 does not add up to 100 and is still accepted,
// as 10_90.
TEST(CacheConfiguration, SizesAndRatios) {
    struct Case {
        const char* what;
        // The battery-backed part is the total less the non-battery part, and it limits the write
        // share. With 400 and 100 it is 300, so at most 75 percent can be write cache and the
        // default ratio becomes 25_75. With 100 and 100 nothing is backed and the default is all
        // read, 100_0.
        CacheFields fields;
        // Goes into byte 0 of the identify reply. The rows that test the current ratio set 2; in
        // the first row, with none, the current ratio equals the default and no read size is
        // published.
        std::uint8_t logicalDrives;
        Expected expected;
    } cases[] = {
        {"shift 2, no non-battery part", {0, 0, 256, 0, 2, {}}, 0,
         {{"ATTR_NAME_CACHE_SIZE_TOTAL", "2048"}, {"ATTR_NAME_CACHE_SIZE_TOTAL_KB", "1024"},
          {"ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC", "2048"}, {"ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC_KB", "1024"},
          {"ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC", "0"},
          {"ATTR_NAME_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED", "ATTR_VALUE_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED_FALSE"},
          {"ATTR_NAME_CACHE_HAS_BBWC", "ATTR_VALUE_CACHE_HAS_BBWC_TRUE"},
          {"ATTR_NAME_DEFAULT_CACHE_RATIO", "ATTR_VALUE_CACHE_RATIO_50_50"},
          {"ATTR_NAME_CACHE_RATIO", "ATTR_VALUE_CACHE_RATIO_50_50"},
          {"ATTR_NAME_CACHE_SIZE_READ", "-"}, {"ATTR_NAME_CACHE_RATIO_MAX_WRITE_PERCENT", "-"}}},
        {"no battery-backed memory", {0, 0, 100, 100, 0, {}}, 0,
         {{"ATTR_NAME_DEFAULT_CACHE_RATIO", "ATTR_VALUE_CACHE_RATIO_100_0"},
          {"ATTR_NAME_CACHE_HAS_BBWC", "ATTR_VALUE_CACHE_HAS_BBWC_FALSE"}}},
        {"a quarter not battery-backed", {0, 0, 400, 100, 0, {}}, 0,
         {{"ATTR_NAME_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED", "ATTR_VALUE_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED_TRUE"},
          {"ATTR_NAME_CACHE_RATIO_MAX_WRITE_PERCENT", "75.000000"},
          {"ATTR_NAME_DEFAULT_CACHE_RATIO", "ATTR_VALUE_CACHE_RATIO_25_75"}}},
        {"default percentages", {0, 0, 400, 0, 0, {0, 0, 10, 92}}, 0,
         {{"ATTR_NAME_DEFAULT_CACHE_RATIO", "ATTR_VALUE_CACHE_RATIO_10_90"}}},
        {"current percentages adding up to 100", {10, 20, 400, 0, 0, {33, 67, 0, 0}}, 2,
         {{"ATTR_NAME_CACHE_RATIO", "ATTR_VALUE_CACHE_RATIO_35_65"}, {"ATTR_NAME_CACHE_SIZE_READ", "-"}}},
        {"shares of the sizes", {100, 200, 300, 0, 0, {}}, 2,
         {{"ATTR_NAME_CACHE_RATIO", "ATTR_VALUE_CACHE_RATIO_35_65"}, {"ATTR_NAME_CACHE_SIZE_READ", "200"},
          {"ATTR_NAME_CACHE_SIZE_WRITE_KB", "200"}}},
        // No total to take shares of: half and half, not a division by zero.
        {"sizes without a total", {100, 200, 0, 0, 0, {}}, 2,
         {{"ATTR_NAME_CACHE_RATIO", "ATTR_VALUE_CACHE_RATIO_50_50"},
          {"ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC", "0"}}},
        // A read size above the total counts as all of it, not as a wrapped share.
        {"a read size above the total", {500, 0, 100, 0, 0, {}}, 2,
         {{"ATTR_NAME_CACHE_RATIO", "ATTR_VALUE_CACHE_RATIO_100_0"}}},
        // A non-battery part above the total leaves no battery-backed part.
        {"a non-battery part above the total", {0, 0, 100, 300, 0, {}}, 0,
         {{"ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC", "0"}, {"ATTR_NAME_CACHE_HAS_BBWC", "ATTR_VALUE_CACHE_HAS_BBWC_FALSE"},
          {"ATTR_NAME_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED", "ATTR_VALUE_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED_FALSE"}}},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        configurable(controller);
        Reply identify(1024);
        identify.byte(0, c.logicalDrives);
        // The last argument is false for a cache that is not split. The split case is tested
        // separately below, because it publishes no total.
        Operations::publishCacheConfiguration(controller, cacheReply(c.fields).bytes(), identify.bytes(),
                                              noFeaturePages(), false, false);
        expectAll(controller, c.expected, c.what);
    }

    Reply cache(512);
    // The current percentages are zero, so the ratio comes from the sizes: 100 and 200 of 300 are
    // a third and two thirds, which the steps of five turn into 35 and 65. The function needs just
    // the reply, no controller.
    cache.byte(224, 0).word(4, 100).word(6, 200).word(38, 300);
    EXPECT_EQ(Operations::currentCacheRatio(cache.bytes()), (std::pair<std::uint8_t, std::uint8_t>(35, 65)));
}

TEST(CacheConfiguration, SplitCacheOverridesAndTransformationCache) {
    {
        ScriptedController split;
        // Current percentages of 40 and 60 are present, yet the split cache still publishes its
        // read and write sizes, 10 and 20 KB as 20 and 40 blocks. In the table above, a row with
        // valid percentages publishes no read size.
        Reply cache = cacheReply({10, 20, 100, 0, 0, {40, 60, 0, 0}});
        // With the override bit set, the ratio comes from the override words: 1 and 7 of 8 are
        // 12.5 and 87.5 percent, published as 10_85. The two sides of an overridden ratio
        // therefore need not add up to 100.
        cache.dword(32, 0x80000000u).word(269, 1).word(271, 7);
        Operations::publishCacheConfiguration(split, cache.bytes(), zeroReply(1024), noFeaturePages(), false,
                                              true);
        expectAll(split,
                  {{"ATTR_NAME_CACHE_SIZE_TOTAL", "-"}, {"ATTR_NAME_CACHE_SIZE_READ", "20"},
                   {"ATTR_NAME_CACHE_SIZE_WRITE", "40"},
                   {"ATTR_NAME_CACHE_RATIO_OVERRIDDEN", "ATTR_VALUE_CACHE_RATIO_OVERRIDDEN_10_85"}},
                  "split cache");
    }
    struct Case {
        const char* what;
        // Whether the firmware accepts more than 65535 blocks. If not, the block count is capped
        // first and the KB value follows from it: 65535 / 2 is 32767 with the half dropped.
        bool largeAllowed;
        const char* blocks;
        const char* kib;
    } cases[] = {{"capped", false, "65535", "32767"}, {"large allowed", true, "80000", "40000"}};
    for (const Case& c : cases) {
        ScriptedController controller;
        // 40000 KB are 80000 blocks, chosen to lie above the 16-bit limit of 65535 so that the two
        // rows differ.
        controller.SetTransformationCacheSize(40000);
        // Battery status, firmware version and controller name are not in the replies passed
        // below, so they must be on the controller before the call for the surface analysis value
        // to be worked out.
        controller.setAttribute(Core::Attribute("ATTR_NAME_BATTERY_STATUS", "ATTR_VALUE_BATTERY_STATUS_OK"));
        controller.setAttribute(Core::Attribute("ATTR_NAME_FIRMWARE_VERSION", "1.50"));
        controller.setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_ORVENNA_K001"));
        Reply cache = cacheReply({0, 0, 100, 0, 0, {}});
        cache.word(40, 1);
        FeaturePages pages;
        // Bit 0x02 in the first byte of page 12/1 allows the large size. The page is present in
        // both rows, so the bit makes the difference and not the page.
        pages.page(12, 1, {static_cast<std::uint8_t>(c.largeAllowed ? 0x02 : 0x00)});
        Operations::publishCacheConfiguration(controller, cache.bytes(), zeroReply(1024), pages.bytes(), true, false);
        expectAll(controller,
                  {{"ATTR_NAME_TRANSFORMATION_CACHE_SIZE", c.blocks}, {"ATTR_NAME_TRANSFORMATION_CACHE_SIZE_KB", c.kib},
                   {"ATTR_NAME_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE",
                    "ATTR_VALUE_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE_TRUE"}},
                  c.what);
    }
    // Outside RAID mode without a transformation cache nothing is published.
    ScriptedController hba;
    // The mode has to be set first, as the configuration reader gets a blank identify reply here
    // and cannot learn it from there.
    hba.SetRAIDCapabilities(hbaModeIdentify().bytes(), noFeaturePages(), false);
    Operations::publishCacheConfiguration(hba, cacheReply({0, 0, 100, 0, 0, {}}).bytes(), zeroReply(1024),
                                          noFeaturePages(), false, false);
    // The cache reply does report a total of 100, so the attribute is missing because of the mode
    // and not for want of data.
    EXPECT_FALSE(hba.hasAttribute("ATTR_NAME_CACHE_SIZE_TOTAL"));
    EXPECT_FALSE(hba.hasAttribute("ATTR_NAME_TRANSFORMATION_CACHE_SIZE"));
}

TEST(CacheConfiguration, FeaturePageReaders) {
    struct Case {
        const char* what;
        // Chooses the source for both readers. With pages in use a missing page means not
        // supported, and the identify reply is not asked instead: the second row sets bit 13 of
        // dword 268 there and still expects no split cache.
        bool inUse;
        FeaturePages pages;
        // The source when the pages are not in use. The last row sets its bits in dword 268 and at
        // offset 184, and gets the split cache, the allocation error and the write cache without a
        // battery from them.
        Reply identify;
        Expected expected;
    } cases[] = {
        {"page 1/1 and 1/3", true,
         FeaturePages().page(1, 1, {0x13}).page(1, 3, {0x01}).page(3, 1, {0x01}), Reply(1024),
         {{"ATTR_NAME_HAS_SPLITCACHE", "ATTR_VALUE_HAS_SPLITCACHE_TRUE"},
          {"ATTR_NAME_SPLITCACHE_READ_ALLOCATION_ERROR", "ATTR_VALUE_SPLITCACHE_READ_ALLOCATION_ERROR_TRUE"},
          {"ATTR_NAME_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED",
           "ATTR_VALUE_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED_TRUE"},
          {"ATTR_NAME_CACHE_READ_WRITE_OVERRIDE_SUPPORTED", "ATTR_VALUE_CACHE_READ_WRITE_OVERRIDE_SUPPORTED_TRUE"},
          {"ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE",
           "ATTR_VALUE_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE_TRUE"}}},
        {"pages in use but absent", true, FeaturePages(), identifyWithExtendedFields().dword(268, 1u << 13),
         {{"ATTR_NAME_HAS_SPLITCACHE", "ATTR_VALUE_HAS_SPLITCACHE_FALSE"},
          {"ATTR_NAME_SPLITCACHE_READ_ALLOCATION_ERROR", "-"},
          {"ATTR_NAME_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED",
           "ATTR_VALUE_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED_FALSE"},
          {"ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE",
           "ATTR_VALUE_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE_FALSE"}}},
        {"identify fallback", false, FeaturePages(),
         identifyWithExtendedFields().dword(268, (1u << 13) | (1u << 26)).bit(184, 27),
         {{"ATTR_NAME_HAS_SPLITCACHE", "ATTR_VALUE_HAS_SPLITCACHE_TRUE"},
          {"ATTR_NAME_SPLITCACHE_READ_ALLOCATION_ERROR", "ATTR_VALUE_SPLITCACHE_READ_ALLOCATION_ERROR_TRUE"},
          {"ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE",
           "ATTR_VALUE_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE_TRUE"}}},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        // Both readers run on the same controller with the same sources, so one list of expected
        // values can cover what the two of them publish.
        Operations::publishSplitCacheFeatures(controller, c.identify.bytes(), c.pages.bytes(), c.inUse);
        Operations::publishNoBatteryWriteCacheSupport(controller, c.identify.bytes(), c.pages.bytes(), c.inUse);
        expectAll(controller, c.expected, c.what);
    }
}

}  // namespace
