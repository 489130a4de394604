// The backup power, subsystem information, controller parameters and drive
// write cache readers against replies built here from the byte layouts.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "attribute_expectations.h"
#include "controller_replies.h"
#include "scripted_controller.h"
#include "varn/operations/readers/backup_power_status.h"
#include "varn/operations/readers/controller_parameters.h"
#include "varn/operations/readers/drive_write_cache_policy.h"
#include "varn/operations/readers/subsystem_information.h"

namespace {

using namespace ReaderTest;

// Stores the attribute on the device. The tests use it to switch on the attributes a reader
// depends on and to plant values such as "stale", so that a reader which leaves an old value in
// place is caught.
void set(Core::Device& device, const char* name, const std::string& value) {
    device.setAttribute(Core::Attribute(name, value));
}

// Builds the TRUE value from the name by dropping the 10 characters of "ATTR_NAME_":
// "ATTR_NAME_VOD_SUPPORTED" is set to "ATTR_VALUE_VOD_SUPPORTED_TRUE". A name shorter than 10
// characters makes substr throw, and one with another prefix gives a value that no reader compares
// equal.
void supported(Core::Device& device, const std::string& name) {
    set(device, name.c_str(), "ATTR_VALUE_" + name.substr(10) + "_TRUE");
}

// Key under which the scripted controller gets its cache status reply, and by which the blocks
// sent to it are counted. Both uses must agree, or the family test would script one command and
// count another.
constexpr std::uint8_t kCacheStatus = 0xC1;

// The first case fills in status 3, which reads as charged in the second, so the missing
// attributes come from the absent support attribute and not from the reply. FFFFFFFFh must appear
// as 4294967295, which rules out a signed conversion. Byte 247 = 2 has bit 0 clear and bit 1 set,
// giving ENABLE false and SET true. An unlisted status such as 9 publishes an empty text rather
// than removing the attribute, and error word 0100h is reported as an unknown error, not as no
// error.
TEST(BackupPowerStatus, TheNineAttributesWhileSupported) {
    struct Case {
        const char* what;
        bool supported;
        std::function<void(Reply&)> fill;
        Expected expected;
    } cases[] = {
        {"not supported: all removed", false, [](Reply& r) { r.byte(232, 3); },
         {{"ATTR_NAME_BACKUP_POWER_STATUS", "-"}, {"ATTR_NAME_GREEN_BACKUP_PRESERVATION_SET", "-"}}},
        {"charged, times and version", true,
         [](Reply& r) { r.byte(232, 3).word(233, 12).dword(235, 0xFFFFFFFF).dword(239, 7).byte(243, 2).byte(244, 5).byte(247, 2); },
         {{"ATTR_NAME_BACKUP_POWER_STATUS", "ATTR_VALUE_BACKUP_POWER_STATUS_CHARGED"},
          {"ATTR_NAME_TOTAL_NUMBER_OF_BACKUPS", "12"}, {"ATTR_NAME_LAST_BACKUP_TIME", "4294967295"},
          {"ATTR_NAME_LAST_RESTORE_TIME", "7"}, {"ATTR_NAME_GREEN_BACKUP_VERSION_MAJOR", "2"},
          {"ATTR_NAME_GREEN_BACKUP_VERSION_MINOR", "5"},
          {"ATTR_NAME_BACKUP_HARDWARE_ERROR", "ATTR_VALUE_BACKUP_HARDWARE_ERROR_NO_ERROR"},
          {"ATTR_NAME_GREEN_BACKUP_PRESERVATION_ENABLE", "ATTR_VALUE_GREEN_BACKUP_PRESERVATION_ENABLE_FALSE"},
          {"ATTR_NAME_GREEN_BACKUP_PRESERVATION_SET", "ATTR_VALUE_GREEN_BACKUP_PRESERVATION_SET_TRUE"}}},
        {"status 9 and error bits 0006h", true, [](Reply& r) { r.byte(232, 9).word(245, 6); },
         {{"ATTR_NAME_BACKUP_POWER_STATUS", ""},
          {"ATTR_NAME_BACKUP_HARDWARE_ERROR", "ATTR_VALUE_BACKUP_HARDWARE_ERROR_REGION_ERROR"}}},
        {"high error bits only", true, [](Reply& r) { r.word(245, 0x100); },
         {{"ATTR_NAME_BACKUP_HARDWARE_ERROR", "ATTR_VALUE_BACKUP_HARDWARE_ERROR_UNKNOWN_ERROR"}}},
    };
    for (const Case& c : cases) {
        // A fresh controller per case keeps attributes from leaking into the next one. The stale
        // status set on it must be removed in the unsupported case and replaced by the empty text
        // for status 9.
        ScriptedController controller;
        set(controller, "ATTR_NAME_BACKUP_POWER_STATUS", "stale");
        // This attribute is the switch for the whole group. Leaving it unset, rather than setting
        // it to a FALSE value, is how the first case expresses "not supported".
        if (c.supported) supported(controller, "ATTR_NAME_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED");
        // Bytes that a case does not fill stay zero. The charged case relies on this: its error
        // word at 245 is untouched and must read as NO_ERROR.
        Reply cache(512);
        c.fill(cache);
        Operations::publishBackupPowerStatus(controller, cache.bytes());
        expectAll(controller, c.expected, c.what);
    }
}

// Goes through the identity fields twice, once filled and once nearly empty, and then with a reply
// that ends inside a field. The expected values show which fields are trimmed, which are dropped
// when blank and which are published as they are.
TEST(SubsystemInformation, IdentityTextsAndPorts) {
    // With this family the reader must neither publish a controller temperature nor send a
    // command, which the empty list of sent blocks confirms below. The old driver version is
    // planted so that its replacement by the reply's text can be seen.
    ScriptedController controller;
    set(controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KIRROW");
    set(controller, "ATTR_NAME_DRIVER_NAME", "c:\\drivers\\zjepqi64.sys");
    set(controller, "ATTR_NAME_DRIVER_VERSION", "1.0.0.0");
    Reply subsystem(2048);
    // The host serial starts at 4 and its first 31 characters are blank; the X is the 32nd, at
    // byte 35, and does not count, so no serial is published. Byte 43 is the last of the eight WWN
    // bytes, hence a final 1 in the text. The cache serial at 76 loses its blanks on both sides.
    // The port counts 200 and 100 add up to 300, which would wrap to 44 if the sum were kept in
    // one byte.
    subsystem.text(4, std::string(31, ' ') + "X").byte(43, 1).text(44, "SER-0042")
        .text(76, "  CSN 9  ").byte(492, 200).byte(493, 100).text(1712, "7.2.0.1");
    Operations::publishSubsystemInformation(controller, subsystem.bytes());
    expectAll(controller,
              {{"ATTR_NAME_WWN_PORT", "0000000000000001"},
               {"ATTR_NAME_HOST_SERIAL_NUMBER", "-"},
               {"ATTR_NAME_CONTROLLER_SERIAL_NUMBER", "SER-0042"},
               {"ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER", "CSN 9"},
               {"ATTR_NAME_DRIVER_VERSION", "7.2.0.1"},
               {"ATTR_NAME_PORTS_INTERNAL", "200"},
               {"ATTR_NAME_PORTS_EXTERNAL", "100"},
               {"ATTR_NAME_PORTS", "300"},
               {"ATTR_NAME_CONTROLLER_TEMPERATURE", "-"},
               {"ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID", "ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_RAID_TRUE"},
               {"ATTR_NAME_CONTROLLER_PORT_SUPPORTS_HBA", "ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_HBA_FALSE"}},
              "first");
    EXPECT_TRUE(controller.sent.empty()) << "a family outside the eight sends nothing";

    // A host serial with one letter among its first 31 is published whole;
    // an empty cache serial is published empty; a driver version field that
    // starts with NUL keeps the driver's own version.
    ScriptedController other;
    set(other, "ATTR_NAME_DRIVER_NAME", "kvpqis");
    set(other, "ATTR_NAME_DRIVER_VERSION", "1.0.0.0");
    // Here the cache serial, the driver version and the WWN bytes are left zero. The three react
    // differently: an empty text, the earlier value kept, and no attribute.
    Reply second(2048);
    second.text(4, "A");
    Operations::publishSubsystemInformation(other, second.bytes());
    // The published value is the full 32-byte field, NULs included. The expected text is put
    // together from two strings because a plain literal would end at its first NUL and compare as
    // one character.
    EXPECT_EQ(valueOf(other, "ATTR_NAME_HOST_SERIAL_NUMBER"), std::string("A") + std::string(31, '\0'));
    EXPECT_EQ(valueOf(other, "ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER"), "");
    EXPECT_EQ(valueOf(other, "ATTR_NAME_DRIVER_VERSION"), "1.0.0.0");
    // Eight zero WWN bytes mean that there is no WWN, so the attribute is absent instead of being
    // sixteen zeros.
    EXPECT_EQ(valueOf(other, "ATTR_NAME_WWN_PORT"), "-");

    // A cache serial without NUL ends with the reply.
    ScriptedController cut;
    // The cache serial begins at byte 76, so a 90-byte reply leaves 90 - 76 = 14 characters of it.
    // The reply also ends before the port counts at 492 and the version text at 1712, so the
    // reader has to check the length before it takes those fields.
    std::vector<std::uint8_t> shortReply(90, 'Z');
    Operations::publishSubsystemInformation(cut, shortReply);
    EXPECT_EQ(valueOf(cut, "ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER"), std::string(14, 'Z'));
}

// The reply is the same in all cases, so the differences come from the family and the answer to
// the cache status command. SKALDOR sends no command and takes no cache module temperature.
// QUENDREL publishes the supercap temperature even when the command fails, while PORVATH needs an
// answer of type 1 for it. GONTRA with type 7 has the type UNKNOWN and no supercap temperature.
TEST(SubsystemInformation, TemperaturesAndBackupPowerTypeByFamily) {
    struct Case {
        const char* family;
        bool commandAnswers;
        std::uint8_t type;
        Expected expected;
        bool commandSent;
    } cases[] = {
        {"SKALDOR", true, 1,
         {{"ATTR_NAME_CONTROLLER_TEMPERATURE", "50"}, {"ATTR_NAME_CACHE_MODULE_TEMPERATURE", "-"},
          {"ATTR_NAME_BACKUP_POWER_TYPE", "-"}, {"ATTR_NAME_SUPERCAP_TEMPERATURE", "-"},
          {"ATTR_NAME_SKALDOR_HBA_FIRMWARE_REV", "H1.5"}},
         false},
        {"QUENDREL", false, 0,
         {{"ATTR_NAME_CACHE_MODULE_TEMPERATURE", "45"}, {"ATTR_NAME_BACKUP_POWER_TYPE", "-"},
          {"ATTR_NAME_SUPERCAP_TEMPERATURE", "40"}},
         true},
        {"PORVATH", false, 0, {{"ATTR_NAME_SUPERCAP_TEMPERATURE", "-"}}, true},
        {"PORVATH", true, 1,
         {{"ATTR_NAME_BACKUP_POWER_TYPE", "ATTR_VALUE_BACKUP_POWER_TYPE_SUPERCAP"},
          {"ATTR_NAME_SUPERCAP_TEMPERATURE", "40"}},
         true},
        {"GONTRA", true, 7,
         {{"ATTR_NAME_BACKUP_POWER_TYPE", "ATTR_VALUE_BACKUP_POWER_TYPE_UNKNOWN"},
          {"ATTR_NAME_SUPERCAP_TEMPERATURE", "-"}},
         true},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        set(controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", std::string("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_") + c.family);
        // The type sits in byte 256 of the answer. Without this script the command has no answer
        // to return, yet the block is still recorded as sent, which is what the two failing cases
        // expect.
        if (c.commandAnswers) controller.reply(kCacheStatus, 0, Reply(512).byte(256, c.type).bytes());
        Reply subsystem(2048);
        // Three different temperatures, 50, 45 and 40, so that a reader mixing up the controller,
        // cache module and supercap bytes would publish a recognisably wrong number.
        subsystem.byte(1220, 50).byte(1221, 45).byte(1222, 40).text(1224, "H1.5");
        Operations::publishSubsystemInformation(controller, subsystem.bytes());
        expectAll(controller, c.expected, c.family);
        // Checks for exactly one block or none, so a repeated command fails the test as well as a
        // missing one.
        EXPECT_EQ(controller.blocksSent(kCacheStatus).size(), c.commandSent ? 1u : 0u) << c.family;
    }
}

// With mixed mode supported, the port support attributes come from the port records, unlike in the
// first identity test, where RAID is true and HBA false although the records are zero.
TEST(SubsystemInformation, PortSupportOfAMixedModeController) {
    ScriptedController controller;
    supported(controller, "ATTR_NAME_HBA_MIXED_MODE_SUPPORTED");
    // Port records are 32 bytes apart, so 718, 750 and 782 are the same byte of the first three
    // internal records. The count at 492 is 2; reading the third record anyway would turn the
    // mixed support to TRUE.
    Reply subsystem(2048);
    // Two internal ports (RAID, HBA); a third beyond the count says mixed.
    subsystem.byte(492, 2).byte(718, 1).byte(750, 2).byte(782, 4);
    Operations::publishSubsystemInformation(controller, subsystem.bytes());
    expectAll(controller,
              {{"ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID", "ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_RAID_TRUE"},
               {"ATTR_NAME_CONTROLLER_PORT_SUPPORTS_HBA", "ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_HBA_TRUE"},
               {"ATTR_NAME_CONTROLLER_PORT_SUPPORTS_MIXED", "ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_MIXED_FALSE"}},
              "mixed mode");
}

// ---- controller parameters -------------------------------------------------

// A subsystem reply with the given port modes (record byte 9).
Reply portModes(const std::vector<std::uint8_t>& internal, const std::vector<std::uint8_t>& external) {
    // The rest of the reply stays zero, and zero is itself a valid port mode. It is therefore the
    // counts, not the record contents, that tell which ports exist.
    Reply subsystem(2048);
    // The counts are single bytes, so a list of more than 255 modes would be cut by the cast.
    subsystem.byte(492, static_cast<std::uint8_t>(internal.size())).byte(493, static_cast<std::uint8_t>(external.size()));
    // Internal records come first. There is room for eight: a ninth would put its mode at 717 + 32
    // * 8 = 973, which is the mode byte of the first external record, and the next loop could
    // overwrite it.
    for (std::size_t i = 0; i < internal.size(); ++i) subsystem.byte(717 + 32 * i, internal[i]);
    for (std::size_t i = 0; i < external.size(); ++i) subsystem.byte(973 + 32 * i, external[i]);
    return subsystem;
}

// Mode 0 reads as VOREL, 1 as HBA and 2 as MIXED, and 255 is passed over, so {0, 255, 0} still
// matches. A mismatch does not by itself mean MIXED: 0 with 1 gives MIXED, but 0 with 3 stays
// VOREL. No ports at all count as matching and as MIXED.
TEST(ControllerParameters, TheModeOfAMixedModeControllerFromItsPorts) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> internal, external;
        const char* match;
        const char* mode;
    } cases[] = {
        {"no ports", {}, {}, "TRUE", "MIXED"},
        {"all RAID, some without a mode", {0, 255, 0}, {0}, "TRUE", "VOREL"},
        {"all HBA", {1}, {1, 1}, "TRUE", "HBA"},
        {"the walk stops at the third internal port", {0, 0, 1}, {0}, "FALSE", "MIXED"},
        {"modes 0 and 3", {0, 3}, {}, "FALSE", "VOREL"},
        {"a mismatch among the external ports", {2}, {2, 0}, "FALSE", "MIXED"},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        // Without this attribute neither the mode nor the match result would be published, as the
        // last part of this test shows.
        supported(controller, "ATTR_NAME_HBA_MIXED_MODE_SUPPORTED");
        Operations::publishControllerParameters(controller, zeroReply(1024), zeroReply(512),
                                                portModes(c.internal, c.external).bytes(), "", noFeaturePages(),
                                                false);
        EXPECT_EQ(valueOf(controller, "ATTR_NAME_ALL_PORTS_MATCH"),
                  std::string("ATTR_VALUE_ALL_PORTS_MATCH_") + c.match)
            << c.what;
        EXPECT_EQ(valueOf(controller, "ATTR_NAME_CONTROLLER_MODE"), std::string("ATTR_VALUE_CONTROLLER_MODE_") + c.mode)
            << c.what;
    }
    // Port counts past the records read no byte outside the reply.
    ScriptedController many;
    supported(many, "ATTR_NAME_HBA_MIXED_MODE_SUPPORTED");
    // In 1000 bytes the mode of the first external record, at 973, still fits, but that of the
    // second would be at 1005. The counts claim 255 of each kind, so the walk has to be bounded by
    // the reply length too. The bytes that are there are zero, hence VOREL below.
    Reply counts(1000);
    counts.byte(492, 255).byte(493, 255);
    Operations::publishControllerParameters(many, zeroReply(1024), zeroReply(512), counts.bytes(), "",
                                            noFeaturePages(), false);
    EXPECT_EQ(valueOf(many, "ATTR_NAME_CONTROLLER_MODE"), "ATTR_VALUE_CONTROLLER_MODE_VOREL");
    // Without mixed mode support the mode is left as it was.
    ScriptedController plain;
    set(plain, "ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_HBA");
    // The one internal port has mode 0, which would turn the mode into VOREL if the ports were
    // consulted. The planted HBA must survive instead.
    Operations::publishControllerParameters(plain, zeroReply(1024), zeroReply(512), portModes({0}, {}).bytes(),
                                            "", noFeaturePages(), false);
    EXPECT_EQ(valueOf(plain, "ATTR_NAME_CONTROLLER_MODE"), "ATTR_VALUE_CONTROLLER_MODE_HBA");
    EXPECT_EQ(valueOf(plain, "ATTR_NAME_ALL_PORTS_MATCH"), "-");
}

// Switches on the guards of many independent settings at once and gives their fields distinct
// values, so that a wrong offset shows up as a wrong attribute. The two stale values must
// disappear.
TEST(ControllerParameters, GuardedSettings) {
    ScriptedController controller;
    for (const char* guard :
         {"ATTR_NAME_PERSISTENT_EVENT_LOG_POLICY_CHANGE_SUPPORTED", "ATTR_NAME_SPINDOWN_SPARES_SUPPORTED",
          "ATTR_NAME_PREBOOT_HEALTH_REPORTING_SUPPORTED", "ATTR_NAME_BOOT_VOLUME_SUPPORTED",
          "ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED", "ATTR_NAME_EXPANDER_MINIMUM_SPINUP_TIME_SUPPORTED",
          "ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED", "ATTR_NAME_PCIE_RELAXED_ORDERING_SUPPORTED",
          "ATTR_NAME_MPS_MRRS_SUPPORTED"})
        supported(controller, guard);
    set(controller, "ATTR_NAME_PCIE_MRRS_OVERRIDE_SIZE", "stale");
    set(controller, "ATTR_NAME_RAID1_WRITE_BUFFERING", "stale");
    Reply parameters(512);
    // Several offsets can be followed straight into the expected texts: byte 120 is the prompt
    // timeout 15, words 286 and 288 are the scan times 30 and 600, and bytes 290 to 294 are the
    // PCIe settings in the order in which they are listed. Byte 279 = 21h holds two lock states,
    // one per half; as 2 and 1 differ, the lock counts as changed.
    parameters.byte(120, 15).dword(200, 1u << 16).byte(278, 2).byte(279, 0x21).word(286, 30).word(288, 600)
        .byte(290, 1).byte(291, 0).byte(292, 1).byte(293, 2).byte(294, 3).byte(295, 1);
    // Bytes 156 to 171 hold 0 to 15, so the order of the bytes can be read off the expected hex
    // text. The secondary volume is left zero and is still published, as 32 zeros, unlike the WWN,
    // which is dropped when zero.
    for (std::uint8_t i = 0; i < 16; ++i) parameters.byte(156 + i, i);
    Operations::publishControllerParameters(controller, Reply(1024).byte(527, 0x7F).bytes(), parameters.bytes(),
                                            zeroReply(2048), "", noFeaturePages(), false);
    expectAll(controller,
              {{"ATTR_NAME_PERSISTENT_LOGGING_POLICY", "ATTR_VALUE_PERSISTENT_LOGGING_POLICY_MORE_RECENT_OCCURRED"},
               {"ATTR_NAME_SPINDOWN_SPARES_POLICY", "ATTR_VALUE_SPINDOWN_SPARES_POLICY_DISABLED"},
               {"ATTR_NAME_PREBOOT_HEALTH_REPORT_ERRORS", "ATTR_VALUE_PREBOOT_HEALTH_REPORT_ERRORS_FALSE"},
               {"ATTR_NAME_POST_PROMPT_TIMEOUT", "15"},
               {"ATTR_NAME_BOOT_VOLUME_PRIMARY", "000102030405060708090A0B0C0D0E0F"},
               {"ATTR_NAME_BOOT_VOLUME_SECONDARY", "00000000000000000000000000000000"},
               {"ATTR_NAME_RAID1_WRITE_BUFFERING", "-"},
               {"ATTR_NAME_PORT_MODE_CHANGED_WITHOUT_USER_INPUT", "ATTR_VALUE_PORT_MODE_CHANGED_WITHOUT_USER_INPUT_FALSE"},
               {"ATTR_NAME_PORT_MODE_CONFLICT_USER_INPUT_REQUIRED",
                "ATTR_VALUE_PORT_MODE_CONFLICT_USER_INPUT_REQUIRED_TRUE"},
               {"ATTR_NAME_EXPANDER_MINIMUM_SCAN_DURATION_SECONDS", "30"},
               {"ATTR_NAME_EXPANDER_SCAN_TIMEOUT_SECONDS", "600"},
               {"ATTR_NAME_SANITIZE_LOCK", "ATTR_VALUE_SANITIZE_LOCK_FREEZE"},
               {"ATTR_NAME_PENDING_SANITIZE_LOCK", "ATTR_VALUE_PENDING_SANITIZE_LOCK_ANTIFREEZE"},
               {"ATTR_NAME_SANITIZE_LOCK_CHANGED", "ATTR_VALUE_SANITIZE_LOCK_CHANGED_TRUE"},
               {"ATTR_NAME_PCIE_RELAXED_ORDERING_CURRENT", "ATTR_VALUE_PCIE_RELAXED_ORDERING_CURRENT_ENABLED"},
               {"ATTR_NAME_PCIE_RELAXED_ORDERING_PENDING", "ATTR_VALUE_PCIE_RELAXED_ORDERING_PENDING_DISABLED"},
               {"ATTR_NAME_PCIE_MAX_PAYLOAD_SIZE", "1"},
               {"ATTR_NAME_PCIE_MAX_READ_REQUEST_SIZE", "2"},
               {"ATTR_NAME_PCIE_MRRS_OVERRIDE", "3"},
               {"ATTR_NAME_PCIE_MRRS_OVERRIDE_SIZE", "-"},
               // RAID mode, no guards of the RAID settings: the unguarded ones only.
               {"ATTR_NAME_FIRMWARE_REQUEST_COALESCING", "ATTR_VALUE_FIRMWARE_REQUEST_COALESCING_TRUE"},
               {"ATTR_NAME_QUEUE_DEPTH", "-"},
               {"ATTR_NAME_DRIVE_WRITE_CACHE", "ATTR_VALUE_DRIVE_WRITE_CACHE_DISABLED"}},
              "guards true");

    // Byte 279 = 11h and 33h: no change.
    for (std::uint8_t lock : {0x11, 0x33}) {
        // The controller is reused from above, where the lock was reported as changed. The new
        // call must therefore write FALSE over a TRUE, not merely leave the attribute alone.
        Reply same(512);
        same.byte(279, lock);
        Operations::publishControllerParameters(controller, zeroReply(1024), same.bytes(), zeroReply(2048), "",
                                                noFeaturePages(), false);
        EXPECT_EQ(valueOf(controller, "ATTR_NAME_SANITIZE_LOCK_CHANGED"), "ATTR_VALUE_SANITIZE_LOCK_CHANGED_FALSE")
            << int{lock};
    }
}

// ---- drive write cache policy and RAID-mode settings -----------------------

TEST(DriveWriteCachePolicy, PolicyValues) {
    // There is one byte per drive kind, with two bits per situation: configured in bits 0-1,
    // unconfigured in bits 2-3, HBA in bits 4-5. 24h is 10 01 00 in binary, so SAS HDD reads 0
    // (default), 1 (enable) and 2 (disable). Byte 3 is the SATA SSD and has 3 in every situation;
    // that means unchanged for configured drives but falls back to default for the other two.
    std::vector<std::uint8_t> bytes = {0x24, 0, 0, 0x3F, 0, 0};
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"ATTR_NAME_DWC_POLICY_SAS_HDD_CONFIGURED", "ATTR_VALUE_DWC_POLICY_DWC_DEFAULT"},
        {"ATTR_NAME_DWC_POLICY_SAS_HDD_UNCONFIGURED", "ATTR_VALUE_DWC_POLICY_DWC_ENABLE"},
        {"ATTR_NAME_DWC_POLICY_SAS_HDD_HBA", "ATTR_VALUE_DWC_POLICY_DWC_DISABLE"},
        {"ATTR_NAME_DWC_POLICY_SATA_SSD_CONFIGURED", "ATTR_VALUE_DWC_POLICY_DWC_UNCHANGED"},
        {"ATTR_NAME_DWC_POLICY_SATA_SSD_UNCONFIGURED", "ATTR_VALUE_DWC_POLICY_DWC_DEFAULT"},
        {"ATTR_NAME_DWC_POLICY_SATA_SSD_HBA", "ATTR_VALUE_DWC_POLICY_DWC_DEFAULT"},
    };
    // The attribute name alone selects the byte and the bit pair, so a new policy attribute has to
    // follow the same naming pattern.
    for (const Case& c : cases) EXPECT_EQ(Operations::dwcPolicyValue(c.name, bytes), c.value) << c.name;
}

// The port support attributes decide which situations are published, and the NVMe attribute
// decides whether the NVMe kinds are. Mixed ports without mixed mode support turn off all three
// situations, even with HBA support present, while SAS support is still reported.
TEST(DriveWriteCachePolicy, SituationsByPortSupport) {
    struct Case {
        const char* what;
        std::vector<const char*> guards;
        Expected expected;
    } cases[] = {
        {"all situations with NVMe",
         {"ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID", "ATTR_NAME_CONTROLLER_PORT_SUPPORTS_MIXED",
          "ATTR_NAME_CONTROLLER_PORT_SUPPORTS_HBA", "ATTR_NAME_HBA_MIXED_MODE_SUPPORTED",
          "ATTR_NAME_CONTROLLER_SUPPORTS_NVME_CONFIGURATION"},
         {{"ATTR_NAME_DWC_POLICY_SUPPORTS_UNCONFIGURED", "ATTR_VALUE_DWC_POLICY_SUPPORTS_UNCONFIGURED_TRUE"},
          {"ATTR_NAME_DWC_POLICY_NVME_SSD_HBA", "ATTR_VALUE_DWC_POLICY_DWC_ENABLE"},
          {"ATTR_NAME_DWC_POLICY_SAS_HDD_UNCONFIGURED", "ATTR_VALUE_DWC_POLICY_DWC_DISABLE"},
          {"ATTR_NAME_DRIVE_WRITE_CACHE", "-"}}},
        {"mixed ports without mixed mode support, no NVMe",
         {"ATTR_NAME_CONTROLLER_PORT_SUPPORTS_MIXED", "ATTR_NAME_CONTROLLER_PORT_SUPPORTS_HBA"},
         {{"ATTR_NAME_DWC_POLICY_SUPPORTS_CONFIGURED", "ATTR_VALUE_DWC_POLICY_SUPPORTS_CONFIGURED_FALSE"},
          {"ATTR_NAME_DWC_POLICY_SUPPORTS_UNCONFIGURED", "ATTR_VALUE_DWC_POLICY_SUPPORTS_UNCONFIGURED_FALSE"},
          {"ATTR_NAME_DWC_POLICY_SUPPORTS_HBA", "ATTR_VALUE_DWC_POLICY_SUPPORTS_HBA_FALSE"},
          {"ATTR_NAME_DWC_POLICY_SUPPORTS_SAS", "ATTR_VALUE_DWC_POLICY_SUPPORTS_SAS_TRUE"},
          {"ATTR_NAME_DWC_POLICY_SUPPORTS_NVME", "ATTR_VALUE_DWC_POLICY_SUPPORTS_NVME_FALSE"},
          {"ATTR_NAME_DWC_POLICY_SAS_HDD_CONFIGURED", "-"}, {"ATTR_NAME_DWC_POLICY_SAS_HDD_HBA", "-"}}},
        {"RAID ports only", {"ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID"},
         {{"ATTR_NAME_DWC_POLICY_SATA_HDD_CONFIGURED", "ATTR_VALUE_DWC_POLICY_DWC_UNCHANGED"},
          {"ATTR_NAME_DWC_POLICY_NVME_HDD_CONFIGURED", "-"}, {"ATTR_NAME_DWC_POLICY_SAS_HDD_UNCONFIGURED", "-"}}},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        supported(controller, "ATTR_NAME_DRIVE_WRITE_CACHE_POLICY_SUPPORT");
        for (const char* guard : c.guards) supported(controller, guard);
        Reply parameters(512);
        // Bytes 280 to 285 are the six policy bytes. 08h at 280 is 2 in bits 2-3, so unconfigured
        // SAS HDD is disabled; 03h at 282 leaves configured SATA HDD unchanged; 10h at 285 is 1 in
        // bits 4-5, so NVMe SSD in HBA use is enabled. Byte 125 asks for the older single setting,
        // which must stay absent in the first case because the policy takes its place.
        parameters.byte(280, 0x08).byte(282, 0x03).byte(285, 0x10).byte(125, 1);
        Operations::publishDriveWriteCachePolicy(controller, zeroReply(1024), parameters.bytes(), 1);
        expectAll(controller, c.expected, c.what);
    }
    // The single setting: on with logical drives and byte 125 bit 0; none
    // when identify flag bit 14 is set.
    for (std::uint16_t drives : {0, 1}) {
        // No policy support is set here, so the reader falls back to the single setting.
        ScriptedController single;
        Operations::publishDriveWriteCachePolicy(single, zeroReply(1024), Reply(512).byte(125, 1).bytes(), drives);
        EXPECT_EQ(valueOf(single, "ATTR_NAME_DRIVE_WRITE_CACHE"),
                  drives ? "ATTR_VALUE_DRIVE_WRITE_CACHE_ENABLED" : "ATTR_VALUE_DRIVE_WRITE_CACHE_DISABLED");
    }
    ScriptedController none;
    // One logical drive is passed, so the drive count cannot be the cause of the missing
    // attribute. No drives would give DISABLED, as in the loop above, and not an absent attribute.
    Operations::publishDriveWriteCachePolicy(none, Reply(1024).bit(184, 14).bytes(), zeroReply(512), 1);
    EXPECT_EQ(valueOf(none, "ATTR_NAME_DRIVE_WRITE_CACHE"), "-");
}

// Runs nearly the same parameters with three logical drives and with none. Without drives several
// settings take fixed values whatever their bytes say.
TEST(RaidModeParameters, WithAndWithoutLogicalDrives) {
    // Sets the guards that the three controllers share. Rapid rebuild is left out, since just the
    // second controller is meant to have it.
    auto guarded = [](ScriptedController& controller) {
        for (const char* guard :
             {"ATTR_NAME_VOD_SUPPORTED", "ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION_SUPPORTED",
              "ATTR_NAME_INCONSISTENCY_REPAIR_POLICY_SUPPORTED",
              "ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL",
              "ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED", "ATTR_NAME_NOTIFY_DRIVER_ON_EVENT_SUPPORTED",
              "ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED", "ATTR_NAME_DCACHE_ERROR_HANDLING_SUPPORTED",
              "ATTR_NAME_ICACHE_ERROR_HANDLING_SUPPORTED"})
            supported(controller, guard);
    };
    Reply parameters(512);
    // Dword 188 says how many bytes of the reply are valid. With 196, bytes 0 to 195 count, so the
    // fields from 196 on that depend on it keep their defaults even though they are filled in
    // here. Word 6 = 8 is the queue depth, and bytes 256 and 257 carry the two cache error values
    // 3 and 4.
    parameters.byte(5, 0x5C).word(6, 8).byte(10, 1).byte(14, 0).byte(15, 120).byte(125, 0xC0).dword(188, 196)
        .byte(196, 4).dword(200, (1u << 5) | (1u << 14)).word(204, 9).byte(256, 3).byte(257, 4);
    FeaturePages pages;
    // Supplies the feature page for the call with drives, where RAID1 write buffering is expected
    // as supported and on. The call without drives gets no pages and expects it as unsupported,
    // with no setting.
    pages.page(2, 1, {0x08, 0x00, 0x04});

    ScriptedController withDrives;
    guarded(withDrives);
    Operations::publishRaidModeParameters(withDrives, zeroReply(1024), parameters.bytes(), pages.bytes(), true, 3,
                                          true);
    expectAll(withDrives,
              {{"ATTR_NAME_EXPAND_PRIORITY", "ATTR_VALUE_EXPAND_PRIORITY_HIGH"},
               {"ATTR_NAME_REBUILD_PRIORITY", "ATTR_VALUE_REBUILD_PRIORITY_LOW"},
               {"ATTR_NAME_ELEVATOR_SORT", "ATTR_VALUE_ELEVATOR_SORT_DISABLED"},
               {"ATTR_NAME_QUEUE_DEPTH", "ATTR_VALUE_QUEUE_DEPTH_8"},
               {"ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION", "ATTR_VALUE_DEGRADED_PERFORMANCE_OPTIMIZATION_ENABLED"},
               {"ATTR_NAME_INCONSISTENCY_REPAIR_POLICY", "ATTR_VALUE_INCONSISTENCY_REPAIR_POLICY_ENABLED"},
               {"ATTR_NAME_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION",
                "ATTR_VALUE_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION_TRUE"},
               {"ATTR_NAME_FIRMWARE_REQUEST_COALESCING", "ATTR_VALUE_FIRMWARE_REQUEST_COALESCING_TRUE"},
               {"ATTR_NAME_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING", "ATTR_VALUE_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING_TRUE"},
               {"ATTR_NAME_RAID1_WRITE_BUFFERING", "ATTR_VALUE_RAID1_WRITE_BUFFERING_TRUE"},
               {"ATTR_NAME_PREDICTIVE_SPARE_REBUILD_SUPPORTED", "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_SUPPORTED_TRUE"},
               {"ATTR_NAME_PREDICTIVE_SPARE_REBUILD", "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED"},
               {"ATTR_NAME_FAIL_DRIVES_WITH_SMART_ERRORS", "ATTR_VALUE_FAIL_DRIVES_WITH_SMART_ERRORS_ENABLED"},
               {"ATTR_NAME_RIGHT_PHYS_ENABLED", "ATTR_VALUE_RIGHT_PHYS_ENABLED_TRUE"},
               {"ATTR_NAME_NOTIFY_DRIVER_ON_EVENT", "ATTR_VALUE_NOTIFY_DRIVER_ON_EVENT_TRUE"},
               {"ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SETTING", "ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_DEFAULT"},
               {"ATTR_NAME_DCACHE_ERROR_HANDLING_VALUE", "3"},
               {"ATTR_NAME_ICACHE_ERROR_HANDLING_VALUE", "4"},
               // Valid bytes 196: the rebuild mode bit is not covered.
               {"ATTR_NAME_CURRENT_REBUILD_MODE", "ATTR_VALUE_CURRENT_REBUILD_MODE_AUTOMATIC"}},
              "logical drives");

    ScriptedController noDrives;
    guarded(noDrives);
    supported(noDrives, "ATTR_NAME_RAPID_REBUILD_SUPPORTED");
    // Changes the reply in place, so whatever is not named here carries over from the first call.
    // Elevator sort, degraded performance and inconsistency repair still come out the other way
    // round, because there are no logical drives. Valid bytes 512 now cover the rebuild mode bit,
    // which turns the mode from AUTOMATIC to MANUAL.
    parameters.word(6, 12).dword(188, 512).byte(5, 0x80);
    Operations::publishRaidModeParameters(noDrives, zeroReply(1024), parameters.bytes(), noFeaturePages(),
                                          true, 0, true);
    expectAll(noDrives,
              {{"ATTR_NAME_EXPAND_PRIORITY", "ATTR_VALUE_EXPAND_PRIORITY_MEDIUM"},
               {"ATTR_NAME_REBUILD_PRIORITY", "ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH"},
               {"ATTR_NAME_ELEVATOR_SORT", "ATTR_VALUE_ELEVATOR_SORT_ENABLED"},
               {"ATTR_NAME_QUEUE_DEPTH", "ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC"},
               {"ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION", "ATTR_VALUE_DEGRADED_PERFORMANCE_OPTIMIZATION_DISABLED"},
               {"ATTR_NAME_INCONSISTENCY_REPAIR_POLICY", "ATTR_VALUE_INCONSISTENCY_REPAIR_POLICY_DISABLED"},
               {"ATTR_NAME_FIRMWARE_REQUEST_COALESCING", "ATTR_VALUE_FIRMWARE_REQUEST_COALESCING_FALSE"},
               {"ATTR_NAME_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING",
                "ATTR_VALUE_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING_FALSE"},
               {"ATTR_NAME_RAID1_WRITE_BUFFERING", "-"},
               {"ATTR_NAME_PREDICTIVE_SPARE_REBUILD", "-"},
               {"ATTR_NAME_CURRENT_REBUILD_MODE", "ATTR_VALUE_CURRENT_REBUILD_MODE_MANUAL"}},
              "no logical drives");
    // A code outside the table sets no queue depth.
    ScriptedController odd;
    guarded(odd);
    // Code 12 is the one that gave AUTOMATIC above; there the missing drives decided, here one
    // drive makes the reader look the code up and find nothing. Both flags are false in this call,
    // and the expand priority, published by the two calls before, is absent.
    Operations::publishRaidModeParameters(odd, zeroReply(1024), Reply(512).word(6, 12).bytes(),
                                          noFeaturePages(), false, 1, false);
    EXPECT_EQ(valueOf(odd, "ATTR_NAME_QUEUE_DEPTH"), "-");
    EXPECT_EQ(valueOf(odd, "ATTR_NAME_EXPAND_PRIORITY"), "-");
}

}  // namespace
