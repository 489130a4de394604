// The RAID feature, OEM flag, power mode and erase readers: which attributes
// they publish from feature pages or the identify reply, under which mode
// and guards, and what a short page or a failed command leaves.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "attribute_expectations.h"
#include "controller_replies.h"
#include "scripted_controller.h"
#include "varn/operations/readers/drive_erase_support.h"
#include "varn/operations/readers/oem_feature_flags.h"
#include "varn/operations/readers/power_modes.h"
#include "varn/operations/readers/raid_feature_support.h"
#include "varn/transport/capability_mask.h"

namespace {

using namespace ReaderTest;

// An identify reply that puts the controller in HBA mode.
void toHbaMode(Schema::ArrayController& controller) {
    // The mode comes from byte 292 of the identify reply here. The empty page span and the false
    // that follow mirror how the identify cases below call the readers, so no feature page takes
    // part in setting the mode.
    controller.SetRAIDCapabilities(identifyWithExtendedFields().byte(292, 1).bytes(), {}, false);
}

// Each case runs the reader on a fresh controller and names the source it should read: with inUse
// true the values come from page 2/1, with false from the identify reply. The table also covers
// what HBA mode withholds and what software RAID turns off.
TEST(RaidFeatureSupportReader, PagesIdentifyAndMode) {
    // Page 2/1: MPG, clear config, reorder; parity, 4K; spin-down; RAID 50
    // enabled; the field at 8: OZM, RAID 50 and n-way mirroring supported.
    FeaturePages full = FeaturePages().page(2, 1, {0x13, 0x30, 0x08, 0x04, 0x90, 0x04, 0x00, 0x00});
    // A page's data starts at its byte 4, so these four bytes fill bytes 4 to 7. The 0x1F is
    // therefore byte 7, which still counts, while a field starting at byte 8 lies past the end and
    // must read as not supported.
    FeaturePages shortPage = FeaturePages().page(2, 1, {0x00, 0x00, 0x00, 0x1F});  // length 4: no field at 8
    struct Case {
        const char* what;
        // The spans own nothing. Each reply and page set is therefore a named local declared
        // before the table, and it has to stay alive and unmoved until the loop at the end of the
        // test is done.
        std::span<const std::uint8_t> identify;
        std::span<const std::uint8_t> pages;
        // inUse picks pages or identify as the source and goes straight to the reader. The other
        // two never reach it as arguments: they change the controller before the call, and the
        // reader has to find them there.
        bool inUse, hba, softwareRaid;
        // A case lists the attributes it is about, not everything the reader publishes. The value
        // "-" stands for an attribute that must be absent, which differs from one published as
        // false.
        Expected expected;
    };
    Reply plain = identifyWithExtendedFields();
    Reply rich = identifyWithExtendedFields();
    // These bits feed the identify case and the software RAID case, so the same reply gives split
    // mirror as supported in one and not supported in the other. Byte 117 is C9h here and counts
    // as OZM; the next reply differs from the plain one just in holding CAh there, which does not.
    rich.byte(117, 0xC9).byte(118, 0xC0).byte(119, 0x0C).byte(122, 0xC0).byte(123, 0x03).bit(184, 0).bit(184, 2)
        .bit(268, 18).bit(286, 2).bit(286, 3).bit(286, 24);
    Reply notOzm = identifyWithExtendedFields();
    notOzm.byte(117, 0xCA);
    // A page set with no pages, passed with inUse true, tests a controller that uses feature pages
    // but lacks this one. That publishes false values, unlike HBA mode, where the attributes go
    // missing.
    const FeaturePages noPages;
    // The short page shows the split inside one reply: byte 7 = 1Fh turns split mirror and n-way
    // mirroring on as enabled, while RAID 50 supported is false because its field at 8 is not
    // there. The HBA case reuses the full page, so a missing attribute there is due to the mode
    // and not to the data.
    std::vector<Case> cases = {
        {"page, RAID mode", plain.bytes(), full.bytes(), true, false, false,
         {{"ATTR_NAME_MPG_SUPPORTED", yes("MPG_SUPPORTED")},
          {"ATTR_NAME_FIRMWARE_SUPPORTS_REORDER_COMMAND", yes("FIRMWARE_SUPPORTS_REORDER_COMMAND")},
          {"ATTR_NAME_PARITY_RAID_SUPPORTED", yes("PARITY_RAID_SUPPORTED")},
          {"ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION_SUPPORTED", yes("DEGRADED_PERFORMANCE_OPTIMIZATION_SUPPORTED")},
          {"ATTR_NAME_4K_RAID_SUPPORTED", yes("4K_RAID_SUPPORTED")},
          {"ATTR_NAME_SPINDOWN_SPARES_SUPPORTED", yes("SPINDOWN_SPARES_SUPPORTED")},
          {"ATTR_NAME_ROAMING_SPARES_SUPPORTED", no("ROAMING_SPARES_SUPPORTED")},
          {"ATTR_NAME_RAID_50_ENABLED", yes("RAID_50_ENABLED")},
          {"ATTR_NAME_RAID_50_SUPPORTED", yes("RAID_50_SUPPORTED")},
          {"ATTR_NAME_RAID_60_SUPPORTED", no("RAID_60_SUPPORTED")},
          {"ATTR_NAME_IS_OZM_SUPPORTED", yes("IS_OZM_SUPPORTED")},
          {"ATTR_NAME_INCONSISTENCY_REPAIR_POLICY_SUPPORTED", yes("INCONSISTENCY_REPAIR_POLICY_SUPPORTED")},
          {"ATTR_NAME_NWAY_MIRRORING_SUPPORTED", yes("NWAY_MIRRORING_SUPPORTED")},
          {"ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED", yes("CLEAR_CONTROLLER_CONFIG_SUPPORTED")}}},
        {"page of length 4: byte 7 read, the field at 8 not", plain.bytes(), shortPage.bytes(), true, false, false,
         {{"ATTR_NAME_SPLIT_MIRROR_ENABLED", yes("SPLIT_MIRROR_ENABLED")},
          {"ATTR_NAME_NWAY_MIRRORING_ENABLED", yes("NWAY_MIRRORING_ENABLED")},
          {"ATTR_NAME_IS_OZM_SUPPORTED", no("IS_OZM_SUPPORTED")},
          {"ATTR_NAME_RAID_50_SUPPORTED", no("RAID_50_SUPPORTED")}}},
        {"page absent: all false", plain.bytes(), noPages.bytes(), true, false, false,
         {{"ATTR_NAME_MPG_SUPPORTED", no("MPG_SUPPORTED")},
          {"ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED", no("MIN_STRIP_SIZE_SUPPORTED")},
          {"ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED", no("CLEAR_CONTROLLER_CONFIG_SUPPORTED")}}},
        {"HBA mode keeps only clear config", plain.bytes(), full.bytes(), true, true, false,
         {{"ATTR_NAME_MPG_SUPPORTED", "-"},
          {"ATTR_NAME_RAID_50_ENABLED", "-"},
          {"ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED", yes("CLEAR_CONTROLLER_CONFIG_SUPPORTED")}}},
        {"identify fields", rich.bytes(), {}, false, false, false,
         {{"ATTR_NAME_IS_OZM_SUPPORTED", yes("IS_OZM_SUPPORTED")},
          {"ATTR_NAME_SPLIT_MIRROR_SUPPORTED", yes("SPLIT_MIRROR_SUPPORTED")},
          {"ATTR_NAME_SPLIT_MIRROR_ENABLED", yes("SPLIT_MIRROR_ENABLED")},
          {"ATTR_NAME_ONLINE_SPLIT_MIRROR_ENABLED", yes("ONLINE_SPLIT_MIRROR_ENABLED")},
          {"ATTR_NAME_RAID_50_SUPPORTED", yes("RAID_50_SUPPORTED")},
          {"ATTR_NAME_RAID_50_ENABLED", yes("RAID_50_ENABLED")},
          {"ATTR_NAME_RAID_60_SUPPORTED", no("RAID_60_SUPPORTED")},
          {"ATTR_NAME_NWAY_MIRRORING_ENABLED", yes("NWAY_MIRRORING_ENABLED")},
          {"ATTR_NAME_PARITY_RAID_SUPPORTED", no("PARITY_RAID_SUPPORTED")},
          {"ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION_SUPPORTED", no("DEGRADED_PERFORMANCE_OPTIMIZATION_SUPPORTED")},
          {"ATTR_NAME_FIRMWARE_SUPPORTS_REORDER_COMMAND", yes("FIRMWARE_SUPPORTS_REORDER_COMMAND")},
          {"ATTR_NAME_ROAMING_SPARES_SUPPORTED", yes("ROAMING_SPARES_SUPPORTED")},
          {"ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_SUPPORTED", yes("OVERPROVISIONING_OPTIMIZATION_SUPPORTED")},
          {"ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED", yes("MIN_STRIP_SIZE_SUPPORTED")},
          {"ATTR_NAME_SPINDOWN_SPARES_SUPPORTED", no("SPINDOWN_SPARES_SUPPORTED")},
          {"ATTR_NAME_4K_RAID_SUPPORTED", no("4K_RAID_SUPPORTED")},
          {"ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED", yes("CLEAR_CONTROLLER_CONFIG_SUPPORTED")}}},
        {"identify, software RAID hides split mirror", rich.bytes(), {}, false, false, true,
         {{"ATTR_NAME_SPLIT_MIRROR_SUPPORTED", no("SPLIT_MIRROR_SUPPORTED")},
          {"ATTR_NAME_SPLIT_MIRROR_ENABLED", no("SPLIT_MIRROR_ENABLED")},
          {"ATTR_NAME_ONLINE_SPLIT_MIRROR_SUPPORTED", no("ONLINE_SPLIT_MIRROR_SUPPORTED")}}},
        {"identify 117 = CAh is no OZM", notOzm.bytes(), {}, false, false, false,
         {{"ATTR_NAME_IS_OZM_SUPPORTED", no("IS_OZM_SUPPORTED")},
          {"ATTR_NAME_INCONSISTENCY_REPAIR_POLICY_SUPPORTED", no("INCONSISTENCY_REPAIR_POLICY_SUPPORTED")},
          {"ATTR_NAME_PARITY_RAID_SUPPORTED", yes("PARITY_RAID_SUPPORTED")}}},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        // The mode has to be in place before the reader runs, since the reader takes it from the
        // controller and not from its arguments.
        if (c.hba) toHbaMode(controller);
        if (c.softwareRaid) controller.setAttribute(Core::Attribute("ATTR_NAME_IS_SOFTWARE_RAID", "ATTR_VALUE_IS_SOFTWARE_RAID_TRUE"));
        // An earlier run's value that a controller in HBA mode must lose.
        controller.setAttribute(Core::Attribute("ATTR_NAME_RAID_50_ENABLED", yes("RAID_50_ENABLED")));
        Operations::publishRaidFeatureSupport(controller, c.identify, c.pages, c.inUse);
        expectAll(controller, c.expected, c.what);
    }
}

// The same flags are read from page 6/1 or from the identify reply, and one of them, drive and
// carrier authentication, also depends on the OEM attribute of the controller. The cases vary the
// source, the length and the OEM separately.
TEST(OemFeatureFlagsReader, PageIdentifyAndTheOemCondition) {
    FeaturePages full = FeaturePages().page(6, 1, {0x0B, 0xFD, 0x07});
    // The same page without its third byte. With the OEM unchanged, authentication and NVMe log
    // pages go from true to false, which shows that both need that byte, while extended drive data
    // still comes from the first two.
    FeaturePages twoBytes = FeaturePages().page(6, 1, {0x0B, 0xFD});
    Reply identify = identifyWithExtendedFields();
    // Flags from three separate fields, at 184, 268 and 286. The fields at 268 and 286 count only
    // when the reply's valid length reaches them, which the next reply puts to the test.
    identify.bit(184, 9).bit(268, 9).bit(268, 12).bit(268, 14).bit(286, 19);
    // A valid length of 268 ends right before the field at 268. Bit 12 there is set all the same,
    // so the false gas gauge value in the last case comes from the length check, while NCQ, from
    // the field at 184, stays true.
    Reply oldIdentify = identifyWithExtendedFields(268);  // extended flags not valid
    oldIdentify.bit(184, 9).bit(268, 12);
    // Passed as the identify reply in the page cases. As nothing is set in it, a true value there
    // has to come from the page.
    const Reply blank(1024);
    const FeaturePages noPages;
    struct Case {
        const char* what;
        std::span<const std::uint8_t> identify, pages;
        bool inUse;
        // The value for the controller's OEM attribute. A string without characters means that the
        // attribute is not set at all.
        const char* oem;
        Expected expected;
    };
    // The first two cases differ in the OEM alone: with the same full page, authentication is true
    // for ZJE and false for KAVEL. The sources also differ in what they leave out: without the
    // page NCQ is absent, and the identify route never publishes SED info, but both still publish
    // the drive flags as false.
    std::vector<Case> cases = {
        {"page, ZJE", blank.bytes(), full.bytes(), true, "ATTR_VALUE_CONTROLLER_OEM_ID_ZJE",
         {{"ATTR_NAME_NCQ_SUPPORTED", yes("NCQ_SUPPORTED")},
          {"ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED", yes("GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED")},
          {"ATTR_NAME_HBA_MODE_LED_SUPPORT", yes("HBA_MODE_LED_SUPPORT")},
          {"ATTR_NAME_SED_INFO_SUPPORTED", yes("SED_INFO_SUPPORTED")},
          {"ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT", yes("DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT")},
          {"ATTR_NAME_NVME_LOGPAGES_SUPPORTED", yes("NVME_LOGPAGES_SUPPORTED")},
          {"ATTR_NAME_DRIVE_WRITE_CACHE_POLICY_SUPPORT", yes("DRIVE_WRITE_CACHE_POLICY_SUPPORT")},
          {"ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT", yes("BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT")},
          {"ATTR_NAME_DRIVE_LONG_PRODUCT_ID_SUPPORT", yes("DRIVE_LONG_PRODUCT_ID_SUPPORT")}}},
        {"page, another OEM", blank.bytes(), full.bytes(), true, "ATTR_VALUE_CONTROLLER_OEM_ID_KAVEL",
         {{"ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT", no("DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT")}}},
        {"page of length 2", blank.bytes(), twoBytes.bytes(), true, "ATTR_VALUE_CONTROLLER_OEM_ID_ZJE",
         {{"ATTR_NAME_EXTENDED_DRIVE_DATA_SUPPORTED", yes("EXTENDED_DRIVE_DATA_SUPPORTED")},
          {"ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT", no("DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT")},
          {"ATTR_NAME_DWC_UNCHANGED_SUPPORTED", no("DWC_UNCHANGED_SUPPORTED")},
          {"ATTR_NAME_NVME_LOGPAGES_SUPPORTED", no("NVME_LOGPAGES_SUPPORTED")}}},
        {"page absent: only the three drive flags", blank.bytes(), noPages.bytes(), true, "",
         {{"ATTR_NAME_NCQ_SUPPORTED", "-"},
          {"ATTR_NAME_DRIVE_WRITE_CACHE_POLICY_SUPPORT", no("DRIVE_WRITE_CACHE_POLICY_SUPPORT")}}},
        {"identify, ZJE", identify.bytes(), {}, false, "ATTR_VALUE_CONTROLLER_OEM_ID_ZJE",
         {{"ATTR_NAME_NCQ_SUPPORTED", yes("NCQ_SUPPORTED")},
          {"ATTR_NAME_GASGAUGE_SUPPORTED", yes("GASGAUGE_SUPPORTED")},
          {"ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED", yes("GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED")},
          {"ATTR_NAME_HBA_MODE_LED_SUPPORT", yes("HBA_MODE_LED_SUPPORT")},
          {"ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT", yes("DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT")},
          {"ATTR_NAME_SED_INFO_SUPPORTED", "-"},
          {"ATTR_NAME_DRIVE_WRITE_CACHE_POLICY_SUPPORT", no("DRIVE_WRITE_CACHE_POLICY_SUPPORT")},
          {"ATTR_NAME_DRIVE_LONG_PRODUCT_ID_SUPPORT", no("DRIVE_LONG_PRODUCT_ID_SUPPORT")}}},
        {"identify without valid extended flags", oldIdentify.bytes(), {}, false, "ATTR_VALUE_CONTROLLER_OEM_ID_ZJE",
         {{"ATTR_NAME_NCQ_SUPPORTED", yes("NCQ_SUPPORTED")},
          {"ATTR_NAME_GASGAUGE_SUPPORTED", no("GASGAUGE_SUPPORTED")}}},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        // Tests the first character, so a case without an OEM runs on a controller that lacks the
        // attribute. It has to be set before the call below, which reads it for the authentication
        // flag.
        if (*c.oem) controller.setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_OEM_ID", c.oem));
        Operations::publishControllerFeatureFlags(controller, c.identify, c.pages, c.inUse);
        expectAll(controller, c.expected, c.what);
    }
}

// The warning combines separate bits. Either 01h or 40h asks for a reboot, and 40h makes it a cold
// one; 10h gives power savings as the reason and 20h performance. So 51h = 40h + 10h + 01h is a
// cold reboot for power savings, while 10h alone is a reason without a reboot and gives
// NOT_REQUIRED.
TEST(PowerModesReader, RebootWarningTable) {
    struct Case {
        std::uint32_t flags;
        const char* value;
    } cases[] = {
        {0x00, "NOT_REQUIRED"},
        {0x10, "NOT_REQUIRED"},
        {0x11, "REQUIRED_POWER_SAVINGS"},
        {0x51, "COLD_REQUIRED_POWER_SAVINGS"},
        {0x21, "REQUIRED_PERFORMANCE"},
        {0x60, "COLD_REQUIRED_PERFORMANCE"},
        {0x01, "REQUIRED_NO_REASON"},
        {0x41, "COLD_REQUIRED_NO_REASON"},
        {0x40, "COLD_REQUIRED_NO_REASON"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Operations::powerModeRebootWarning(c.flags),
                  std::string("ATTR_VALUE_POWER_MODE_WARNING_REBOOT_") + c.value)
            << c.flags;
    // A code without a name gives an empty string. The reader relies on this to tell unknown codes
    // apart, as the case with operational and default code 3 further down shows.
    EXPECT_EQ(Operations::powerModeName(3), "");
    EXPECT_EQ(Operations::powerModeName(2), "ATTR_VALUE_POWER_MODE_LOW_AUTOMATED");
}

// EDh, EEh block 1 and EEh block 3 replies.
std::vector<std::uint8_t> powerMode(std::uint32_t operational, std::uint32_t configured, std::uint32_t warnings,
                                    std::uint8_t byte12) {
    // Builds the reply scripted for opcode EEh, block 1: three dwords at 0, 4 and 8, then a byte
    // at 12. The operational code comes before the configured one, so powerMode(4, 1, ...) runs as
    // PERFORMANT and is configured as LOW.
    Reply reply(17);
    reply.dword(0, operational).dword(4, configured).dword(8, warnings).byte(12, byte12);
    // The bytes are copied into a vector because the reply is a local and ends with the function,
    // while the case table keeps the result until the loop runs.
    return std::vector<std::uint8_t>(reply.bytes().begin(), reply.bytes().end());
}

// Besides the attributes, this test checks which commands go out. The page or identify byte 128
// decides what is asked; each answer then fills its own attributes, and a command that fails
// leaves them unset.
TEST(PowerModesReader, ModesWarningsAndSurvival) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> page;  // page 9/1 data; empty: identify byte 128
        std::uint8_t identify128;
        // Whether each of the three commands gets an answer. A reply may be scripted for a command
        // that must not be sent; the list of opcodes then proves that the reader chose not to ask.
        bool boardPower, powerModeReply, defaultReply;
        // The dword that EDh returns, published as the power consumption in decimal. All ones is
        // not passed on as a number: the first case expects "0" for FFFFFFFFh.
        std::uint32_t board;
        std::vector<std::uint8_t> mode;
        std::uint8_t defaultCode;
        Expected expected;
        // The opcodes in the order sent, without block numbers. EEh appears twice when both the
        // current modes (block 1) and the default (block 3) are read.
        std::vector<std::uint8_t> opcodesSent;
    };
    // In the second case warnings of 86h = 80h + 04h + 02h set the temperature and both
    // changed-mode warnings, but hold neither 01h nor 40h, so no reboot is required. In the
    // identify case the scripted default code is 1, which would be LOW; the expected PERFORMANT
    // therefore shows that the fixed fallback was used and block 3 was not asked.
    std::vector<Case> cases = {
        {"page: all answered", {0x07, 0x03, 0x08}, 0, true, true, true, 0xFFFFFFFF, powerMode(4, 1, 0x11, 0x02), 2,
         {{"ATTR_NAME_POWER_MODE_SUPPORTED", yes("POWER_MODE_SUPPORTED")},
          {"ATTR_NAME_POWER_MODE_LOW_AUTOMATED_SUPPORTED", yes("POWER_MODE_LOW_AUTOMATED_SUPPORTED")},
          {"ATTR_NAME_POWER_CONSUMPTION", "0"},
          {"ATTR_NAME_POWER_MODE_CONFIGURED", "ATTR_VALUE_POWER_MODE_LOW"},
          {"ATTR_NAME_POWER_MODE_OPERATIONAL", "ATTR_VALUE_POWER_MODE_PERFORMANT"},
          {"ATTR_NAME_POWER_MODE_DEFAULT", "ATTR_VALUE_POWER_MODE_LOW_AUTOMATED"},
          {"ATTR_NAME_POWER_MODE_WARNING_REBOOT", "ATTR_VALUE_POWER_MODE_WARNING_REBOOT_REQUIRED_POWER_SAVINGS"},
          {"ATTR_NAME_POWER_MODE_WARNING_TEMPERATURE", no("POWER_MODE_WARNING_TEMPERATURE")},
          {"ATTR_NAME_SURVIVAL_MODE_SUPPORTED", yes("SURVIVAL_MODE_SUPPORTED")},
          {"ATTR_NAME_SURVIVAL_MODE_CONFIGURABLE", yes("SURVIVAL_MODE_CONFIGURABLE")},
          {"ATTR_NAME_SURVIVAL_MODE_ENABLED", yes("SURVIVAL_MODE_ENABLED")}},
         {0xED, 0xEE, 0xEE}},
        {"page: a default without a name falls back; an operational code without a name is not set",
         {0x03, 0x07, 0x08}, 0, true, true, true, 1234, powerMode(3, 4, 0x86, 0), 3,
         {{"ATTR_NAME_POWER_CONSUMPTION", "1234"},
          {"ATTR_NAME_POWER_MODE_OPERATIONAL", "-"},
          {"ATTR_NAME_POWER_MODE_DEFAULT", "ATTR_VALUE_POWER_MODE_PERFORMANT"},
          {"ATTR_NAME_POWER_MODE_WARNING_TEMPERATURE", yes("POWER_MODE_WARNING_TEMPERATURE")},
          {"ATTR_NAME_POWER_MODE_WARNING_CHANGED_MODE", yes("POWER_MODE_WARNING_CHANGED_MODE")},
          {"ATTR_NAME_POWER_MODE_WARNING_CHANGED_LOW_MODE", yes("POWER_MODE_WARNING_CHANGED_LOW_MODE")},
          {"ATTR_NAME_POWER_MODE_WARNING_REBOOT", "ATTR_VALUE_POWER_MODE_WARNING_REBOOT_NOT_REQUIRED"},
          {"ATTR_NAME_SURVIVAL_MODE_CONFIGURABLE", no("SURVIVAL_MODE_CONFIGURABLE")},
          {"ATTR_NAME_SURVIVAL_MODE_ENABLED", yes("SURVIVAL_MODE_ENABLED")}},
         {0xED, 0xEE, 0xEE}},
        {"page without power modes: nothing sent, survival only", {0x00, 0x01}, 0, true, true, true, 1, {}, 0,
         {{"ATTR_NAME_POWER_MODE_SUPPORTED", no("POWER_MODE_SUPPORTED")},
          {"ATTR_NAME_POWER_MODE_LOW_SUPPORTED", "-"},
          {"ATTR_NAME_SURVIVAL_MODE_SUPPORTED", yes("SURVIVAL_MODE_SUPPORTED")},
          {"ATTR_NAME_SURVIVAL_MODE_CONFIGURABLE", no("SURVIVAL_MODE_CONFIGURABLE")},
          {"ATTR_NAME_SURVIVAL_MODE_ENABLED", no("SURVIVAL_MODE_ENABLED")}},
         {}},
        {"identify 128 = 02h: the default is never read", {}, 0x02, true, true, true, 7, powerMode(1, 1, 0, 0), 1,
         {{"ATTR_NAME_POWER_MODE_LOW_SUPPORTED", yes("POWER_MODE_LOW_SUPPORTED")},
          {"ATTR_NAME_POWER_MODE_PERFORMANT_SUPPORTED", no("POWER_MODE_PERFORMANT_SUPPORTED")},
          {"ATTR_NAME_POWER_MODE_DEFAULT", "ATTR_VALUE_POWER_MODE_PERFORMANT"},
          {"ATTR_NAME_SURVIVAL_MODE_SUPPORTED", yes("SURVIVAL_MODE_SUPPORTED")},
          {"ATTR_NAME_SURVIVAL_MODE_CONFIGURABLE", no("SURVIVAL_MODE_CONFIGURABLE")},
          {"ATTR_NAME_SURVIVAL_MODE_ENABLED", yes("SURVIVAL_MODE_ENABLED")}},
         {0xED, 0xEE}},
        {"failed commands leave their attributes unset", {0x01}, 0, false, false, false, 0, {}, 0,
         {{"ATTR_NAME_POWER_MODE_SUPPORTED", yes("POWER_MODE_SUPPORTED")},
          {"ATTR_NAME_POWER_CONSUMPTION", "-"},
          {"ATTR_NAME_POWER_MODE_CONFIGURED", "-"},
          {"ATTR_NAME_POWER_MODE_DEFAULT", "-"},
          {"ATTR_NAME_POWER_MODE_WARNING_REBOOT", "-"},
          {"ATTR_NAME_SURVIVAL_MODE_SUPPORTED", no("SURVIVAL_MODE_SUPPORTED")}},
         {0xED, 0xEE}},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        Reply identify(1024);
        // Set in every case, but it matters just where the case has no page, because inUse is then
        // false and the reader turns to the identify reply.
        identify.byte(128, c.identify128);
        FeaturePages pages;
        // A case without page data adds no page, and the same test on c.page below makes inUse
        // false, so the two cannot disagree.
        if (!c.page.empty()) pages.page(9, 1, c.page);
        if (c.boardPower) controller.reply(0xED, 0, Reply(4).dword(0, c.board).bytes());
        // Leaving a reply out is how a failing command is simulated: the controller has nothing to
        // return for that opcode and block.
        if (c.powerModeReply) controller.reply(0xEE, 1, c.mode);
        if (c.defaultReply) controller.reply(0xEE, 3, std::vector<std::uint8_t>{c.defaultCode});
        Operations::publishPowerModes(controller, identify.bytes(), pages.bytes(), !c.page.empty());
        expectAll(controller, c.expected, c.what);
        std::vector<std::uint8_t> sent;
        // The controller also records commands that got no answer, which is why the last case
        // still expects EDh and EEh here although nothing was scripted.
        for (const BMICRequest& request : controller.sent) sent.push_back(request.opcode);
        EXPECT_EQ(sent, c.opcodesSent) << c.what;
    }
}

// Erase and sanitize support draws on more inputs than the other readers: pages 4/1 and 4/2 or the
// identify reply, the controller's mode and OEM, and the process-wide sanitize mask. The cases mix
// short and long pages with these.
TEST(DriveEraseSupportReader, PagesIdentifyMaskAndOem) {
    struct Case {
        const char* what;
        std::span<const std::uint8_t> identify, pages;
        // sanitizeMask is the value the global mask holds during the call. It is not part of the
        // controller, so the loop has to set it for each case.
        bool inUse, hba, sanitizeMask;
        const char* oem;
        Expected expected;
    };
    // One data byte in page 4/1 is its byte 4, so sensor support, erase enabled and the scan
    // completion date read false even though all bits of that byte are set. In page 4/2, 05h has
    // bits 0 and 2 set and matches erase on RAID and mixed but not on HBA; its missing third byte
    // leaves both sanitize lock flags false.
    FeaturePages oneByte = FeaturePages().page(4, 1, {0xFF}).page(4, 2, {0x05, 0x06});
    // With four data bytes, byte 7 is there and decides all-RAID RPI: 02h gives false. With one
    // data byte the value falls back to byte 4, where FFh gives true. The third byte of page 4/2,
    // 01h, turns sanitize lock freeze on.
    FeaturePages fourBytes = FeaturePages().page(4, 1, {0x02, 0x02, 0x01, 0x02}).page(4, 2, {0x00, 0x00, 0x01});
    Reply identify = identifyWithExtendedFields();
    // Both full identify cases use this reply. In RAID mode its bits give erase, rebuild and
    // sanitize support; in HBA mode the same bits are ignored, and just the three fixed per-mode
    // erase values are expected.
    identify.byte(118, 0x03).bit(268, 16).bit(268, 29).bit(286, 11).bit(286, 18);
    Reply shortIdentify = identifyWithExtendedFields(286);  // second extended flags not valid
    const Reply blank(1024);
    // Page 4/1 without 4/2 separates the two pages: sensor support is still published, as false,
    // while the attributes that hang on page 4/2, drive erase support among them, must be absent
    // and not false.
    const FeaturePages onlyPage41 = FeaturePages().page(4, 1, {0x80});
    std::vector<Case> cases = {
        {"page 4/1 of length 1, all bits", blank.bytes(), oneByte.bytes(), true, false, true,
         "ATTR_VALUE_CONTROLLER_OEM_ID_CISCO",
         {{"ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED", yes("RAPID_PARITY_INITIALIZATION_SUPPORTED")},
          {"ATTR_NAME_ENHANCED_RPI_SUPPORTED", yes("ENHANCED_RPI_SUPPORTED")},
          {"ATTR_NAME_ALL_RAID_RPI_SUPPORTED", yes("ALL_RAID_RPI_SUPPORTED")},
          {"ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED", yes("CONTROLLER_SANITIZE_SUPPORTED")},
          {"ATTR_NAME_MODIFY_REBUILD_MODE_SUPPORTED", yes("MODIFY_REBUILD_MODE_SUPPORTED")},
          {"ATTR_NAME_LOGICAL_DRIVE_ERASE_SUPPORTED", yes("LOGICAL_DRIVE_ERASE_SUPPORTED")},
          {"ATTR_NAME_IS_ROLLBACK_SUPPORTED", yes("IS_ROLLBACK_SUPPORTED")},
          {"ATTR_NAME_DRIVE_ERASE_SUPPORTED", yes("DRIVE_ERASE_SUPPORTED")},
          {"ATTR_NAME_BMIC_SENSOR_SUPPORTED", no("BMIC_SENSOR_SUPPORTED")},
          {"ATTR_NAME_DRIVE_ERASE_ENABLED", no("DRIVE_ERASE_ENABLED")},
          {"ATTR_NAME_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED", no("SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED")},
          {"ATTR_NAME_DRIVE_ERASE_ON_RAID", yes("DRIVE_ERASE_ON_RAID")},
          {"ATTR_NAME_DRIVE_ERASE_ON_HBA", no("DRIVE_ERASE_ON_HBA")},
          {"ATTR_NAME_DRIVE_ERASE_ON_MIXED", yes("DRIVE_ERASE_ON_MIXED")},
          {"ATTR_NAME_SANITIZE_ON_HBA", yes("SANITIZE_ON_HBA")},
          {"ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED", no("SANITIZE_LOCK_FREEZE_SUPPORTED")},
          {"ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_SUPPORTED", no("SANITIZE_LOCK_ANTIFREEZE_SUPPORTED")}}},
        {"page 4/1 of length 4: byte 7 replaces the all-RAID base; mask off; another OEM", blank.bytes(),
         fourBytes.bytes(), true, false, false, "ATTR_VALUE_CONTROLLER_OEM_ID_KAVEL",
         {{"ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED", yes("RAPID_PARITY_INITIALIZATION_SUPPORTED")},
          {"ATTR_NAME_ALL_RAID_RPI_SUPPORTED", no("ALL_RAID_RPI_SUPPORTED")},
          {"ATTR_NAME_BMIC_SENSOR_SUPPORTED", yes("BMIC_SENSOR_SUPPORTED")},
          {"ATTR_NAME_DRIVE_ERASE_ENABLED", yes("DRIVE_ERASE_ENABLED")},
          {"ATTR_NAME_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED", yes("SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED")},
          {"ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED", no("CONTROLLER_SANITIZE_SUPPORTED")},
          {"ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED", yes("SANITIZE_LOCK_FREEZE_SUPPORTED")}}},
        {"page 4/2 absent: its attributes unpublished", blank.bytes(), onlyPage41.bytes(),
         true, true, true, "",
         {{"ATTR_NAME_DRIVE_ERASE_ON_RAID", "-"},
          {"ATTR_NAME_DRIVE_ERASE_SUPPORTED", "-"},
          {"ATTR_NAME_BMIC_SENSOR_SUPPORTED", no("BMIC_SENSOR_SUPPORTED")}}},
        {"identify, HBA mode: the fixed per-mode values only", identify.bytes(), {}, false, true, true, "",
         {{"ATTR_NAME_DRIVE_ERASE_ON_RAID", yes("DRIVE_ERASE_ON_RAID")},
          {"ATTR_NAME_DRIVE_ERASE_ON_HBA", no("DRIVE_ERASE_ON_HBA")},
          {"ATTR_NAME_DRIVE_ERASE_ON_MIXED", no("DRIVE_ERASE_ON_MIXED")},
          {"ATTR_NAME_DRIVE_ERASE_SUPPORTED", "-"},
          {"ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED", "-"}}},
        {"identify, RAID mode", identify.bytes(), {}, false, false, true, "ATTR_VALUE_CONTROLLER_OEM_ID_CISCO",
         {{"ATTR_NAME_DRIVE_ERASE_SUPPORTED", yes("DRIVE_ERASE_SUPPORTED")},
          {"ATTR_NAME_DRIVE_ERASE_ENABLED", yes("DRIVE_ERASE_ENABLED")},
          {"ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED", yes("RAPID_PARITY_INITIALIZATION_SUPPORTED")},
          {"ATTR_NAME_ENHANCED_RPI_SUPPORTED", no("ENHANCED_RPI_SUPPORTED")},
          {"ATTR_NAME_RAPID_REBUILD_SUPPORTED", yes("RAPID_REBUILD_SUPPORTED")},
          {"ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED", yes("CONTROLLER_SANITIZE_SUPPORTED")},
          {"ATTR_NAME_ALL_RAID_RPI_SUPPORTED", yes("ALL_RAID_RPI_SUPPORTED")},
          {"ATTR_NAME_LOGICAL_DRIVE_ERASE_SUPPORTED", yes("LOGICAL_DRIVE_ERASE_SUPPORTED")},
          {"ATTR_NAME_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED", no("SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED")}}},
        {"identify with too short a valid length: logical drive erase false", shortIdentify.bytes(), {}, false, false,
         true, "", {{"ATTR_NAME_LOGICAL_DRIVE_ERASE_SUPPORTED", no("LOGICAL_DRIVE_ERASE_SUPPORTED")}}},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        if (c.hba) toHbaMode(controller);
        if (*c.oem) controller.setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_OEM_ID", c.oem));
        // The mask is static and shared by the whole process, so it has to be set before the
        // reader runs and applies to whatever reads it meanwhile.
        Core::CapabilityMask::sanitizeSupport.store(c.sanitizeMask);
        Operations::publishDriveEraseSupport(controller, c.identify, c.pages, c.inUse);
        // Put back to true right after the call and before the checks, so that a case with the
        // mask off does not affect the next case or a later test.
        Core::CapabilityMask::sanitizeSupport.store(true);
        expectAll(controller, c.expected, c.what);
    }
}

}  // namespace
