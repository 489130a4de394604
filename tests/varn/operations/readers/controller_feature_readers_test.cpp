// The dual-domain, I/O acceleration, requery, connector and backplane
// readers, the small feature pages, the reboot status, SSD caching and the
// management interfaces: what they publish from pages, identify bits and
// their own commands, and what a short page or a failed command leaves.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "attribute_expectations.h"
#include "controller_replies.h"
#include "scripted_controller.h"
#include "varn/operations/readers/controller_feature_flags.h"
#include "varn/operations/readers/further_feature_pages.h"
#include "varn/operations/readers/management_interfaces.h"
#include "varn/operations/readers/reboot_status.h"
#include "varn/operations/readers/ssd_caching_info.h"
#include "varn/transport/capability_mask.h"

namespace {

using namespace ReaderTest;

// Seeds an attribute that a reader will look up on the device, standing in for what an earlier
// reader would have published. It has to run before the reader under test, because the readers
// take such values from the controller and not from their arguments.
void set(Core::Device& device, const std::string& name, const Core::AttributeValue& value) {
    device.setAttribute(Core::Attribute(name, value));
}

// Runs one reader over a table of inputs, once per row on a fresh controller. An expected "-"
// means the attribute must not be there at all, which differs from "" (published with no text) and
// from a published no.
TEST(ControllerFeatureFlagReaders, DualDomainZoningAndPortRateLimits) {
    struct Case {
        const char* what;
        // These are views, not copies. The FeaturePages and Reply objects behind them must be
        // named locals that live until the loop at the end has finished; building one inside a
        // table row would leave the span dangling.
        std::span<const std::uint8_t> identify, pages;
        // Tells the reader which source to use: true means the feature pages decide, even when the
        // wanted page is missing, and false means the identify data decides.
        bool inUse;
        Expected expected;
    };
    // One data byte with only bit 0 set. It is expected to turn on dual domain supported, dual
    // domain enabled and multi-path together, while everything that lives in later bytes falls
    // back to no, or to not published for the rate limit default.
    FeaturePages dual = FeaturePages().page(5, 1, {0x01});
    // Bit 0 of 0x1A is clear, so dual domain reads no although other flags of the page are set.
    // The third byte, 0x0B, is the rate limit code that is named 12G, and the fourth, 0x05, is
    // published unchanged as the bitmap "5".
    FeaturePages rate = FeaturePages().page(5, 1, {0x1A, 0x13, 0x0B, 0x05});
    // The third byte holds code 7, which has no name. The default is then published as an empty
    // text instead of being left out, and the bitmap byte 0 still appears as "0".
    FeaturePages oddRate = FeaturePages().page(5, 1, {0x00, 0x02, 0x07, 0x00});
    Reply identify = identifyWithExtendedFields();
    // The identify path takes each flag on its own: the expected result has dual domain enabled as
    // yes while supported stays no, so neither may be derived from the other. The port rate limit
    // is expected as no on this path.
    identify.bit(119, 7).bit(184, 19).bit(286, 15);
    std::vector<Case> cases = {
        {"dual domain bit only", {}, dual.bytes(), true,
         {{"ATTR_NAME_DUAL_DOMAIN_SUPPORTED", yes("DUAL_DOMAIN_SUPPORTED")},
          {"ATTR_NAME_DUAL_DOMAIN_ENABLED", yes("DUAL_DOMAIN_ENABLED")},
          {"ATTR_NAME_MULTI_PATH_SUPPORTED", yes("MULTI_PATH_SUPPORTED")},
          {"ATTR_NAME_ZONING_ENABLED", no("ZONING_ENABLED")},
          {"ATTR_NAME_LONG_BOX_CONNECTOR_NAME_SUPPORTED", no("LONG_BOX_CONNECTOR_NAME_SUPPORTED")},
          {"ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED", no("CONTROLLER_PORT_RATE_LIMIT_SUPPORTED")},
          {"ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_DEFAULT", "-"},
          {"ATTR_NAME_BOOT_CONNECTOR_SUPPORTED", no("BOOT_CONNECTOR_SUPPORTED")}}},
        {"zoning, connectors and a 12G rate limit", {}, rate.bytes(), true,
         {{"ATTR_NAME_DUAL_DOMAIN_SUPPORTED", no("DUAL_DOMAIN_SUPPORTED")},
          {"ATTR_NAME_ZONING_ENABLED", yes("ZONING_ENABLED")},
          {"ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED", yes("LONG_CONNECTOR_NAMES_SUPPORTED")},
          {"ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED", yes("ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED")},
          {"ATTR_NAME_LONG_BOX_CONNECTOR_NAME_SUPPORTED", yes("LONG_BOX_CONNECTOR_NAME_SUPPORTED")},
          {"ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_DEFAULT", "ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_12G"},
          {"ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_BITMAP", "5"},
          {"ATTR_NAME_BOOT_CONNECTOR_SUPPORTED", yes("BOOT_CONNECTOR_SUPPORTED")}}},
        {"a rate limit code without a name", {}, oddRate.bytes(), true,
         {{"ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_DEFAULT", ""}, {"ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_BITMAP", "0"}}},
        {"page absent", {}, noFeaturePages(), true, {{"ATTR_NAME_ZONING_ENABLED", no("ZONING_ENABLED")}}},
        {"identify", identify.bytes(), {}, false,
         {{"ATTR_NAME_DUAL_DOMAIN_SUPPORTED", no("DUAL_DOMAIN_SUPPORTED")},
          {"ATTR_NAME_DUAL_DOMAIN_ENABLED", yes("DUAL_DOMAIN_ENABLED")},
          {"ATTR_NAME_ZONING_ENABLED", yes("ZONING_ENABLED")},
          {"ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED", yes("LONG_CONNECTOR_NAMES_SUPPORTED")},
          {"ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED", no("CONTROLLER_PORT_RATE_LIMIT_SUPPORTED")}}},
    };
    for (const Case& c : cases) {
        // A new controller for each row keeps attributes published by one row from satisfying the
        // expectations of the next.
        ScriptedController controller;
        Operations::publishDualDomainSupport(controller, c.identify, c.pages, c.inUse);
        expectAll(controller, c.expected, c.what);
    }
}

// Covers five readers that share one signature, first through identify data, then through feature
// pages in HBA mode, and last with a page that is too short and with no pages at all.
TEST(ControllerFeatureFlagReaders, IOAccelerationSmrConnectorModeAndBackplane) {
    Reply identify = identifyWithExtendedFields();
    identify.bit(268, 17).bit(268, 30);
    {
        // Identify path: I/O bypass follows the Bemlor mask.
        ScriptedController controller;
        // The mask is process-wide state, not part of the controller. It is switched off only
        // around the reader call and put back to true before the checks, so that later tests in
        // the same process don't run with it off.
        Core::CapabilityMask::bemlorSupport.store(false);
        Operations::publishIOAccelerationSupport(controller, identify.bytes(), {}, false);
        Core::CapabilityMask::bemlorSupport.store(true);
        expectAll(controller,
                  {{"ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED", yes("FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED")},
                   {"ATTR_NAME_IO_BYPASS_SUPPORTED", no("IO_BYPASS_SUPPORTED")},
                   {"ATTR_NAME_MPS_MRRS_SUPPORTED", no("MPS_MRRS_SUPPORTED")}},
                  "identify, mask off");
    }
    // One page for each of the five readers called below. The 17 zero bytes of page 14/7 are the
    // least that reach byte 20, since data starts at byte 4 of a page (4 + 16 = 20). Page 14/2
    // stands after 14/7 on purpose or not, but it must still be found, so lookup can't rely on
    // ascending numbers.
    FeaturePages pages = FeaturePages()
                             .page(8, 1, {0x4A})
                             .page(11, 1, {0x01})
                             .page(14, 5, {0x15})
                             .page(14, 7, std::vector<std::uint8_t>(17, 0))
                             .page(14, 2, {0x00, 0x01});
    {
        // Pages: the mask does not count; HBA mode keeps only MPS/MRRS.
        ScriptedController controller;
        // Puts the controller itself into HBA mode. This has to come before the readers run: they
        // are handed empty identify data below, so the mode can reach them only through the
        // controller.
        controller.SetRAIDCapabilities(identifyWithExtendedFields().byte(292, 1).bytes(), {}, false);
        Core::CapabilityMask::bemlorSupport.store(false);
        // The braced list works because all five functions have the same signature and decay to
        // one pointer type. A reader with another signature, or an overloaded name, would stop the
        // type from being deduced and must be called separately.
        for (const auto& reader : {Operations::publishIOAccelerationSupport, Operations::publishSMRVirtualizationSupport,
                                   Operations::publishConnectorModeSupport,
                                   Operations::publishBackplaneDiscoveryProtocolSupport,
                                   Operations::publishRequeryCommandSupport})
            reader(controller, {}, pages.bytes(), true);
        Core::CapabilityMask::bemlorSupport.store(true);
        // Page 14/5 holds 0x15, which sets bits 0, 2 and 4 and leaves 1 and 3 clear, so its flags
        // come out as a mix of yes and no. Page 14/7 is all zeros, yet configuration support is
        // yes: that follows from the page being there, while the get-current flag is read from its
        // content and is no.
        expectAll(controller,
                  {{"ATTR_NAME_IO_BYPASS_SUPPORTED", "-"},
                   {"ATTR_NAME_MPS_MRRS_SUPPORTED", yes("MPS_MRRS_SUPPORTED")},
                   {"ATTR_NAME_SMR_VIRTUALIZATION_SUPPORTED", yes("SMR_VIRTUALIZATION_SUPPORTED")},
                   {"ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED", yes("CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED")},
                   {"ATTR_NAME_NOTIFY_DRIVER_ON_EVENT_SUPPORTED", no("NOTIFY_DRIVER_ON_EVENT_SUPPORTED")},
                   {"ATTR_NAME_PCIE_RELAXED_ORDERING_SUPPORTED", yes("PCIE_RELAXED_ORDERING_SUPPORTED")},
                   {"ATTR_NAME_PREBOOT_HEALTH_REPORTING_SUPPORTED", yes("PREBOOT_HEALTH_REPORTING_SUPPORTED")},
                   {"ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL",
                    no("REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL")},
                   {"ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CONFIG",
                    yes("CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CONFIG")},
                   {"ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT",
                    no("CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT")},
                   {"ATTR_NAME_REQUERY_COMMAND_SUPPORTED", yes("REQUERY_COMMAND_SUPPORTED")}},
                  "pages, HBA mode");
    }
    {
        // Page 14/7 shorter than byte 20: the flags read inside the page only.
        FeaturePages shortBackplane = FeaturePages().page(14, 7, {0x00}).page(1, 1, std::vector<std::uint8_t>(20, 0xFF));
        ScriptedController controller;
        Operations::publishBackplaneDiscoveryProtocolSupport(controller, {}, shortBackplane.bytes(), true);
        // The 14/7 page takes bytes 0 to 4, the header of page 1/1 bytes 5 to 8, and its 0xFF
        // filler starts at byte 9. Byte 20 counted from 14/7 therefore lands in the filler, and a
        // read without a length check would turn this flag into yes.
        EXPECT_EQ(valueOf(controller, "ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_DEFAULTS"),
                  no("CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_DEFAULTS"));
        // Without feature pages only the configuration support is published.
        ScriptedController old;
        Operations::publishBackplaneDiscoveryProtocolSupport(old, {}, {}, false);
        Operations::publishConnectorModeSupport(old, {}, {}, false);
        // The two readers differ when pages are not in use. The backplane reader leaves its detail
        // flags unpublished, whereas the connector mode reader still publishes the expander
        // spin-up flag as no. Code that looks these up must keep absent and no apart.
        expectAll(old,
                  {{"ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CONFIG",
                    no("CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CONFIG")},
                   {"ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL", "-"},
                   {"ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT", "-"},
                   {"ATTR_NAME_EXPANDER_MINIMUM_SPINUP_TIME_SUPPORTED", no("EXPANDER_MINIMUM_SPINUP_TIME_SUPPORTED")}},
                  "no feature pages");
    }
}

// Covers the path without feature pages, where both spans are empty and the answer can come only
// from the name, family and version attributes. Certain names are enough by themselves; otherwise
// both the family and a high enough version are needed.
TEST(ControllerFeatureFlagReaders, RequeryByNameOrFamilyAndVersion) {
    struct Case {
        const char* name;
        const char* family;
        const char* version;  // null: absent
        bool expected;
    } cases[] = {
        {"ATTR_VALUE_CONTROLLER_NAME_KAVEL_T002", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA", nullptr, true},
        {"ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003", "", nullptr, true},
        {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K001", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PORVATH", "4.50", true},
        {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K001", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PORVATH", "4.42", false},
        {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K001", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PORVATH", "v5", false},
        {"ATTR_VALUE_CONTROLLER_NAME_GONTRA_K001", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA", "4.50", false},
        {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_K001", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PORVATH", nullptr, false},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        set(controller, "ATTR_NAME_CONTROLLER_NAME", c.name);
        // The family is dereferenced to test its first character, so it must never be null in the
        // table, unlike the version, where null is the mark for a missing attribute.
        if (*c.family) set(controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", c.family);
        if (c.version) set(controller, "ATTR_NAME_FIRMWARE_VERSION", c.version);
        Operations::publishRequeryCommandSupport(controller, {}, {}, false);
        // The attribute is published in both outcomes, so a negative answer is checked as an
        // explicit no and not as an absence.
        EXPECT_EQ(valueOf(controller, "ATTR_NAME_REQUERY_COMMAND_SUPPORTED"),
                  c.expected ? yes("REQUERY_COMMAND_SUPPORTED") : no("REQUERY_COMMAND_SUPPORTED"))
            << c.name << " " << (c.version ? c.version : "-");
    }
}

// Runs five small page readers together on one controller per row, which lets a row state
// expectations for any of them. The rows cover filled pages, pages with no data, an absent page
// and the identify path.
TEST(FurtherFeaturePageReaders, PagesLengthsAndDefaults) {
    struct Case {
        const char* what;
        std::span<const std::uint8_t> identify, pages;
        bool inUse;
        Expected expected;
    };
    // The first byte of page 13/1, 0x03, gives both NVMe and NVMe configuration. Its last two
    // bytes, 0x00 and 0x01, are read low byte first, so the maximum strip size is 0x0100 = 256 KB.
    FeaturePages rich = FeaturePages()
                            .page(10, 1, {0x01})
                            .page(14, 4, {0x06})
                            .page(13, 1, {0x03, 0x00, 0x00, 0x01})
                            .page(14, 8, {0x01})
                            .page(14, 15, {0x01});
    // Pages 10/1 and 14/4 are present but hold no data, which must read as no and not run into the
    // next page. In 13/1 the first byte is 0x02, configuration without NVMe itself: configuration
    // and strip size then stay unpublished although the size bytes are there. Code 2 in page 14/8
    // falls back to the default format.
    FeaturePages zero = FeaturePages().page(10, 1, {}).page(14, 4, {}).page(13, 1, {0x02, 0x00, 0x00, 0x01}).page(14, 8, {0x02});
    Reply identify(1024);
    // The software RAID bit of the identify data. Two rows share this reply: with pages in use and
    // page 10/1 absent the bit must be ignored and give no, and with pages not in use the same bit
    // gives yes.
    identify.bit(184, 26);
    std::vector<Case> cases = {
        {"pages", {}, rich.bytes(), true,
         {{"ATTR_NAME_IS_SOFTWARE_RAID", yes("IS_SOFTWARE_RAID")},
          {"ATTR_NAME_CONTROLLER_SUPPORTS_REBOOT_REASONS", yes("CONTROLLER_SUPPORTS_REBOOT_REASONS")},
          {"ATTR_NAME_CONTROLLER_SUPPORTS_MARKETING_REV_MINOR_FIELD", yes("CONTROLLER_SUPPORTS_MARKETING_REV_MINOR_FIELD")},
          {"ATTR_NAME_CONTROLLER_SUPPORTS_NVME", yes("CONTROLLER_SUPPORTS_NVME")},
          {"ATTR_NAME_CONTROLLER_SUPPORTS_NVME_CONFIGURATION", yes("CONTROLLER_SUPPORTS_NVME_CONFIGURATION")},
          {"ATTR_NAME_NVME_MAX_STRIPSIZE_KB", "256"},
          {"ATTR_NAME_CONTROLLER_MANUFACTURING_DATA_FORMAT", "ATTR_VALUE_CONTROLLER_MANUFACTURING_DATA_FORMAT_OEM1"},
          {"ATTR_NAME_ID_PHYS_DRIVE_INFO_SUPPORTED", yes("ID_PHYS_DRIVE_INFO_SUPPORTED")}}},
        {"empty pages and NVMe configuration without NVMe", {}, zero.bytes(), true,
         {{"ATTR_NAME_IS_SOFTWARE_RAID", no("IS_SOFTWARE_RAID")},
          {"ATTR_NAME_CONTROLLER_SUPPORTS_REBOOT_REASONS", no("CONTROLLER_SUPPORTS_REBOOT_REASONS")},
          {"ATTR_NAME_CONTROLLER_SUPPORTS_NVME", no("CONTROLLER_SUPPORTS_NVME")},
          {"ATTR_NAME_CONTROLLER_SUPPORTS_NVME_CONFIGURATION", "-"},
          {"ATTR_NAME_NVME_MAX_STRIPSIZE_KB", "-"},
          {"ATTR_NAME_CONTROLLER_MANUFACTURING_DATA_FORMAT", "ATTR_VALUE_CONTROLLER_MANUFACTURING_DATA_FORMAT_DEFAULT"},
          {"ATTR_NAME_ID_PHYS_DRIVE_INFO_SUPPORTED", no("ID_PHYS_DRIVE_INFO_SUPPORTED")}}},
        {"software RAID page absent: not the identify bit", identify.bytes(), noFeaturePages(), true,
         {{"ATTR_NAME_IS_SOFTWARE_RAID", no("IS_SOFTWARE_RAID")}}},
        {"no feature pages", identify.bytes(), {}, false,
         {{"ATTR_NAME_IS_SOFTWARE_RAID", yes("IS_SOFTWARE_RAID")},
          {"ATTR_NAME_CONTROLLER_SUPPORTS_MARKETING_REV_MINOR_FIELD", no("CONTROLLER_SUPPORTS_MARKETING_REV_MINOR_FIELD")},
          {"ATTR_NAME_CONTROLLER_MANUFACTURING_DATA_FORMAT", "ATTR_VALUE_CONTROLLER_MANUFACTURING_DATA_FORMAT_DEFAULT"}}},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        // All five readers see the same input and publish to the same controller. The list relies
        // on their having one common signature.
        for (const auto& reader : {Operations::publishSoftwareRAID, Operations::publishRebootReasonSupport,
                                   Operations::publishNVMeSupport, Operations::publishManufacturingDataFormat,
                                   Operations::publishIdPhysDriveInfoSupport})
            reader(controller, c.identify, c.pages, c.inUse);
        expectAll(controller, c.expected, c.what);
    }
}

// The out-of-band messaging reply: active interface, flags, address at 0-2,
// pending at 4-6.
std::vector<std::uint8_t> outOfBand(std::initializer_list<std::uint8_t> first7) {
    // Bytes past the given ones stay zero. The copy doesn't check the length, so the list may not
    // be longer than these 256 bytes. Byte 3 lies between the active and the pending settings and
    // belongs to neither.
    std::vector<std::uint8_t> reply(256, 0);
    std::copy(first7.begin(), first7.end(), reply.begin());
    return reply;
}

// Each row builds the reader's three inputs, which are the flag word in the identify data,
// attributes left on the controller and the out-of-band reply, and then checks the reason list and
// the separate cold reboot attribute.
TEST(RebootStatusReader, ReasonsFromFlagsAttributesAndTheOutOfBandSettings) {
    const std::string prefix = "ATTR_VALUE_CONTROLLER_REBOOT_STATUS_";
    struct Case {
        const char* what;
        // Stored as the dword at offset 527 of the identify data. The word counts only if the
        // controller has the reboot reason support attribute set to true; without it even
        // 0x80000005 yields no reason and no cold reboot.
        std::uint32_t flags;
        std::vector<std::pair<const char*, const char*>> attributes;
        std::vector<std::uint8_t> oob;  // empty: the command fails
        // The reasons joined by single spaces. The whole text is compared, so the order of the
        // reasons is part of what is tested. The list is never empty, because no reason at all is
        // itself the entry NOT_REQUIRED.
        std::string list;
        bool cold;
    };
    const char* support = "ATTR_NAME_CONTROLLER_SUPPORTS_REBOOT_REASONS";
    const char* supported = "ATTR_VALUE_CONTROLLER_SUPPORTS_REBOOT_REASONS_TRUE";
    // This attribute works even without flag support. Its values can add a power-mode reason,
    // replace the plain one by the performance variant and ask for a cold reboot, but a value of
    // not required doesn't cancel a reason that flag bit 2 gives.
    const char* warning = "ATTR_NAME_POWER_MODE_WARNING_REBOOT";
    // Bit 0 is the firmware update, bit 2 the power mode and bit 31 the cold reboot, which alone
    // gives REQUIRED_UNKNOWN. Mask 0x7FFB is bits 0 to 14 without bit 2, hence 14 reasons. They
    // don't come in bit order: 0x400 is bit 10 and gives the sanitize lock reason, which stands
    // seventh in the full list and would be tenth by bit number.
    std::vector<Case> cases = {
        {"nothing", 0, {}, {}, prefix + "NOT_REQUIRED", false},
        {"cold only", 0x80000000, {{support, supported}}, {}, prefix + "REQUIRED_UNKNOWN", true},
        {"flags without support count nothing", 0x80000005, {}, {}, prefix + "NOT_REQUIRED", false},
        {"firmware and power mode", 0x00000005, {{support, supported}}, {},
         prefix + "REQUIRED_FW_UPDATE " + prefix + "REQUIRED_POWER_MODE", false},
        {"cold performance warning replaces the power-mode reason", 0x00000004,
         {{support, supported}, {warning, "ATTR_VALUE_POWER_MODE_WARNING_REBOOT_COLD_REQUIRED_PERFORMANCE"}}, {},
         prefix + "REQUIRED_POWER_MODE_PERFORMANCE", true},
        {"a warning without reason is a power-mode reason", 0,
         {{warning, "ATTR_VALUE_POWER_MODE_WARNING_REBOOT_REQUIRED_NO_REASON"}}, {}, prefix + "REQUIRED_POWER_MODE",
         false},
        {"not required keeps bit 2", 0x4,
         {{support, supported}, {warning, "ATTR_VALUE_POWER_MODE_WARNING_REBOOT_NOT_REQUIRED"}}, {},
         prefix + "REQUIRED_POWER_MODE", false},
        {"out-of-band settings differ", 0,
         {{"ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED", "ATTR_VALUE_OOB_MESSAGING_INTERFACE_SUPPORTED_TRUE"}},
         outOfBand({1, 2, 3, 0, 1, 2, 4}), prefix + "REQUIRED_OOB_MESSAGING_CHANGE", false},
        {"out-of-band settings alike but byte 3", 0,
         {{"ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED", "ATTR_VALUE_OOB_MESSAGING_INTERFACE_SUPPORTED_TRUE"}},
         outOfBand({1, 2, 3, 9, 1, 2, 3}), prefix + "NOT_REQUIRED", false},
        {"port mode needs the runtime change to be false, not absent", 0,
         {{"ATTR_NAME_PORT_MODE_CHANGED", "ATTR_VALUE_PORT_MODE_CHANGED_TRUE"}}, {}, prefix + "NOT_REQUIRED", false},
        {"port mode, sanitize lock, backplane", 0x00000400,
         {{support, supported},
          {"ATTR_NAME_PORT_MODE_CHANGED", "ATTR_VALUE_PORT_MODE_CHANGED_TRUE"},
          {"ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED", "ATTR_VALUE_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED_FALSE"},
          {"ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL",
           "ATTR_VALUE_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL_TRUE"}},
         {},
         prefix + "REQUIRED_PORT_MODE_CHANGE " + prefix + "REQUIRED_BACKPLANE_DISCOVERY_PROTOCOL " + prefix +
             "REQUIRED_SANITIZE_LOCK_CHANGED",
         false},
        {"every flag reason in order", 0x00007FFB, {{support, supported}}, {},
         prefix + "REQUIRED_FW_UPDATE " + prefix + "REQUIRED_CPLD_UPDATE " + prefix +
             "REQUIRED_BACKPLANE_DISCOVERY_PROTOCOL " + prefix + "REQUIRED_OOB_MESSAGING_CHANGE " + prefix +
             "REQUIRED_UNLOCKED_SED_WITH_RIS " + prefix + "REQUIRED_PCIE_RELAXED_ORDERING " + prefix +
             "REQUIRED_SANITIZE_LOCK_CHANGED " + prefix + "REQUIRED_MRRS_CHANGED " + prefix +
             "REQUIRED_UEFI_KMS_ENCRYPTION_ENABLEMENT " + prefix + "REQUIRED_UEFS_KMS_MASTER_KEY_REKEY_RESET " +
             prefix + "REQUIRED_MSED_ENCRYPTION_ENABLEMENT " + prefix + "REQUIRED_MSED_REKEY_RESET " + prefix +
             "REQUIRED_FLUSH_CACHE " + prefix + "REQUIRED_REENABLE_CACHE",
         false},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        // The attributes and the scripted reply must be in place before the reader is called, as
        // it looks them up and sends its command while it runs.
        for (const auto& [name, value] : c.attributes) set(controller, name, value);
        if (!c.oob.empty()) controller.reply(0x80, 0x60000, c.oob);
        Reply identify(1024);
        identify.dword(527, c.flags);
        Operations::publishRebootStatus(controller, identify.bytes());
        EXPECT_EQ(controller.getAttributeString("ATTR_NAME_CONTROLLER_REBOOT_STATUS"), c.list) << c.what;
        // Checks that each reason is an element of its own and not part of one long text. The
        // expected size is the number of spaces plus one, which works because no reason name
        // contains a space.
        EXPECT_EQ(controller.getAttribute("ATTR_NAME_CONTROLLER_REBOOT_STATUS").asList().size(),
                  static_cast<std::size_t>(std::count(c.list.begin(), c.list.end(), ' ') + 1))
            << c.what;
        EXPECT_EQ(valueOf(controller, "ATTR_NAME_CONTROLLER_COLD_REBOOT_REQUIRED"),
                  c.cold ? yes("CONTROLLER_COLD_REBOOT_REQUIRED") : no("CONTROLLER_COLD_REBOOT_REQUIRED"))
            << c.what;
    }
}

// SENSE CONTROLLER CACHE RAM INFO: length L, memory used and available,
// algorithm entries of 7 bytes from 11.
std::vector<std::uint8_t> cacheRamInfo(std::uint16_t length, std::vector<std::vector<std::uint8_t>> entries) {
    // Builds a reply of fixed size whose length field is chosen by the caller and need not match
    // the entries written. That lets a test place an entry beyond the stated length and see that
    // the reader ignores it.
    Reply reply(512);
    reply.word(0, length).dword(3, 1000).dword(7, 2000);
    // Entry i starts at 11 + 7 * i, so the entries lie at 11, 18 and 25. Each should have at most
    // 7 bytes, or it would write over the start of the next one.
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t j = 0; j < entries[i].size(); ++j) reply.byte(11 + 7 * i + j, entries[i][j]);
    return std::vector<std::uint8_t>(reply.bytes().begin(), reply.bytes().end());
}

constexpr std::uint32_t kCacheRamInfoBlock = 0x30000;

// Each row combines the page or identify data, the capability mask, the HBA mode and the answer to
// the cache RAM command. Together they show which source each attribute comes from and which
// attributes disappear when one of them says no.
TEST(SSDCachingReader, PageFallbacksCacheRamInfoAndTheMask) {
    struct Case {
        const char* what;
        std::span<const std::uint8_t> identify, pages;
        // The mask is the process-wide drevelSupport switch, while hba is a mode of the single
        // controller. They act differently: with the mask off, supported becomes no and enabled
        // still shows the page's own bit, but in HBA mode neither is published.
        bool inUse, mask, hba;
        std::vector<std::uint8_t> ramInfo;  // empty: the command fails
        Expected expected;
    };
    // A page with a single data byte, 0x20, so only bit 5 is set: caching is supported but not
    // enabled. All later fields lie outside the page, which gives version 0, the fallback sizes 64
    // and 8 KB for strips and 64 KB for stripes, and the 64 KB cache line.
    FeaturePages minimal = FeaturePages().page(1, 2, {0x20});
    std::vector<std::uint8_t> configurable(20, 0);
    // 0xA0 is bit 7 and bit 5, so unlike the one-byte page this one reads as enabled as well as
    // supported. Index n here is byte n + 4 of the page, which is how index 3 becomes byte 7
    // below.
    configurable[0] = 0xA0;
    configurable[1] = 0x01;
    configurable[2] = 2;
    configurable[3] = 128;   // max strip at 7
    configurable[7] = 16;    // min strip at 11
    configurable[11] = 99;   // max stripe at 15 (not published)
    // The set of cache line sizes offered. With a configurable cache line this byte decides, and
    // 0x06 contains 256 KB but not 64 KB, so the 64 KB fallback of the short page must not show up
    // here.
    configurable[19] = 0x06;
    FeaturePages full = FeaturePages().page(1, 2, configurable);
    Reply identify(1024);
    // Byte 125 is the caching version, published as "1". With this version the RAID 1 and RAID 10
    // flag is expected as no, although byte 124 gives caching as supported and enabled.
    identify.byte(124, 0x8F).byte(125, 1);
    // A RAM info length of 5 holds no algorithm entry, yet both memory figures are still expected.
    // Length 23, not counting its own 2 bytes, ends at byte 24 and so covers the entries at 11 and
    // 18; the third at 25 is ignored. In the first entry the bytes 0x10 and 0x02 form the header
    // size 0x0210 = 528.
    std::vector<Case> cases = {
        {"supported, length 1", {}, minimal.bytes(), true, true, false, cacheRamInfo(5, {}),
         {{"ATTR_NAME_SSD_CACHING_SUPPORTED", yes("SSD_CACHING_SUPPORTED")},
          {"ATTR_NAME_SSD_CACHING_ENABLED", no("SSD_CACHING_ENABLED")},
          {"ATTR_NAME_SSD_CACHING_VERSION", "0"},
          {"ATTR_NAME_SSD_CACHING_RAID5_RAID50_ENABLED", no("SSD_CACHING_RAID5_RAID50_ENABLED")},
          {"ATTR_NAME_SSD_CACHING_4K_DATA_VOLS_SUPPORTED", no("SSD_CACHING_4K_DATA_VOLS_SUPPORTED")},
          {"ATTR_NAME_SSD_CACHING_MEMORY_USED", "1000"},
          {"ATTR_NAME_SSD_CACHING_MEMORY_AVAILABLE", "2000"},
          {"ATTR_NAME_SSD_CACHING_ALGO0_TYPE", "-"},
          {"ATTR_NAME_SSD_CACHING_MAX_STRIP_SIZE_KB", "64"},
          {"ATTR_NAME_SSD_CACHING_MIN_STRIP_SIZE_KB", "8"},
          {"ATTR_NAME_SSD_CACHING_MAX_STRIPE_SIZE_KB", "64"},
          {"ATTR_NAME_SSD_CACHING_MIN_STRIPE_SIZE_KB", "64"},
          {"ATTR_NAME_SSD_CACHING_64KB_CACHE_LINE_SUPPORTED", yes("SSD_CACHING_64KB_CACHE_LINE_SUPPORTED")},
          {"ATTR_NAME_SSD_CACHING_128KB_CACHE_LINE_SUPPORTED", no("SSD_CACHING_128KB_CACHE_LINE_SUPPORTED")}}},
        {"configurable cache line, sizes from the page, two algorithms", {}, full.bytes(), true, true, false,
         cacheRamInfo(23, {{2, 64, 0x10, 0x02, 4, 12, 40}, {1, 32, 0, 0, 1, 2, 3}, {3, 1, 1, 1, 1, 1, 1}}),
         {{"ATTR_NAME_SSD_CACHING_ENABLED", yes("SSD_CACHING_ENABLED")},
          {"ATTR_NAME_SSD_CACHING_VERSION", "2"},
          {"ATTR_NAME_SSD_CACHING_CONFIG_CACHE_LINE_SUPPORTED", yes("SSD_CACHING_CONFIG_CACHE_LINE_SUPPORTED")},
          {"ATTR_NAME_SSD_CACHING_64KB_CACHE_LINE_SUPPORTED", no("SSD_CACHING_64KB_CACHE_LINE_SUPPORTED")},
          {"ATTR_NAME_SSD_CACHING_256KB_CACHE_LINE_SUPPORTED", yes("SSD_CACHING_256KB_CACHE_LINE_SUPPORTED")},
          {"ATTR_NAME_SSD_CACHING_MAX_STRIP_SIZE_KB", "128"},
          {"ATTR_NAME_SSD_CACHING_MIN_STRIP_SIZE_KB", "16"},
          {"ATTR_NAME_SSD_CACHING_MAX_STRIPE_SIZE_KB", "-"},
          {"ATTR_NAME_SSD_CACHING_ALGO0_TYPE", "2"},
          {"ATTR_NAME_SSD_CACHING_ALGO0_FIXED_HEADER_SIZE", "528"},
          {"ATTR_NAME_SSD_CACHING_ALGO0_MAXDATAVOL_BITS", "40"},
          {"ATTR_NAME_SSD_CACHING_ALGO1_BYTES_PER_CACHE_LINE", "32"},
          {"ATTR_NAME_SSD_CACHING_ALGO2_TYPE", "-"}}},
        {"mask off", {}, full.bytes(), true, false, false, cacheRamInfo(5, {}),
         {{"ATTR_NAME_SSD_CACHING_SUPPORTED", no("SSD_CACHING_SUPPORTED")},
          {"ATTR_NAME_SSD_CACHING_ENABLED", yes("SSD_CACHING_ENABLED")},
          {"ATTR_NAME_SSD_CACHING_VERSION", "-"}}},
        {"page absent", {}, noFeaturePages(), true, true, false, {},
         {{"ATTR_NAME_SSD_CACHING_SUPPORTED", no("SSD_CACHING_SUPPORTED")},
          {"ATTR_NAME_SSD_CACHING_ENABLED", no("SSD_CACHING_ENABLED")},
          {"ATTR_NAME_SSD_CACHING_VERSION", "-"}}},
        {"identify version 1: no RAID flags; the failed command leaves the memory unset", identify.bytes(), {}, false,
         true, false, {},
         {{"ATTR_NAME_SSD_CACHING_SUPPORTED", yes("SSD_CACHING_SUPPORTED")},
          {"ATTR_NAME_SSD_CACHING_ENABLED", yes("SSD_CACHING_ENABLED")},
          {"ATTR_NAME_SSD_CACHING_VERSION", "1"},
          {"ATTR_NAME_SSD_CACHING_RAID1_RAID10_ENABLED", no("SSD_CACHING_RAID1_RAID10_ENABLED")},
          {"ATTR_NAME_SSD_CACHING_MEMORY_USED", "-"},
          {"ATTR_NAME_SSD_CACHING_MAX_STRIPE_SIZE_KB", "64"}}},
        {"HBA mode: nothing", {}, full.bytes(), true, true, true, cacheRamInfo(5, {}),
         {{"ATTR_NAME_SSD_CACHING_SUPPORTED", "-"}, {"ATTR_NAME_SSD_CACHING_ENABLED", "-"}}},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        // HBA mode is set on the controller before the reader runs. The row's identify span is
        // left alone, so the reader has to ask the controller for the mode.
        if (c.hba) controller.SetRAIDCapabilities(identifyWithExtendedFields().byte(292, 1).bytes(), {}, false);
        if (!c.ramInfo.empty()) controller.reply(0xC1, kCacheRamInfoBlock, c.ramInfo, 1);  // CDB byte 1 = 1
        // The mask is set for this one call and put back to true before the checks, since it is
        // shared by every test in the process.
        Core::CapabilityMask::drevelSupport.store(c.mask);
        Operations::publishSSDCachingInfo(controller, c.identify, c.pages, c.inUse);
        Core::CapabilityMask::drevelSupport.store(true);
        expectAll(controller, c.expected, c.what);
        // The sense command needs 1 in its command byte. The loop checks each such request that
        // was sent but doesn't demand one, because rows such as the HBA one need not send it; the
        // memory figures of the other rows show that the answer was used.
        for (const BMICRequest& request : controller.sent) {
            if (request.opcode == 0xC1) {
                EXPECT_EQ(request.commandByte, 1) << c.what;
            }
        }
    }
}

// The size range is worked out from attributes already on the controller, without pages or
// identify data, so the algorithm, cache line and version attributes have to be set before the
// call.
TEST(SSDCachingReader, CacheableSizeFromEachControllersOwnAlgorithms) {
    // Two controllers with different algorithms: each gets its own figure
    // (no table shared between controllers).
    ScriptedController first, second, none;
    set(first, "ATTR_NAME_SSD_CACHING_ALGO0_TYPE", "1");
    set(first, "ATTR_NAME_SSD_CACHING_ALGO0_MAXDATAVOL_BITS", "40");
    set(first, "ATTR_NAME_SSD_CACHING_256KB_CACHE_LINE_SUPPORTED", "ATTR_VALUE_SSD_CACHING_256KB_CACHE_LINE_SUPPORTED_TRUE");
    set(second, "ATTR_NAME_SSD_CACHING_ALGO1_TYPE", "2");
    set(second, "ATTR_NAME_SSD_CACHING_ALGO1_MAXDATAVOL_BITS", "20");
    set(second, "ATTR_NAME_SSD_CACHING_VERSION", "1");
    // All three calls are made before the first check. If results were kept in shared state, the
    // second or third call would disturb the first controller's figure and the checks below would
    // show it.
    Operations::publishCacheableDataVolumeSizeRange(first);
    Operations::publishCacheableDataVolumeSizeRange(second);
    Operations::publishCacheableDataVolumeSizeRange(none);
    // 2^48 KB, which is 2^40 from the 40 volume bits times 256 for the 256 KB cache line.
    EXPECT_EQ(valueOf(first, "ATTR_NAME_SSD_CACHING_MAX_CACHEABLE_DATA_VOLUME_SIZE_KB"), "281474976710656");
    EXPECT_EQ(valueOf(second, "ATTR_NAME_SSD_CACHING_MAX_CACHEABLE_DATA_VOLUME_SIZE_KB"), "67108864");  // 128 * 2^20 / 2
    // Without any algorithm attribute the maximum is published as 0 and not left out.
    EXPECT_EQ(valueOf(none, "ATTR_NAME_SSD_CACHING_MAX_CACHEABLE_DATA_VOLUME_SIZE_KB"), "0");
    EXPECT_EQ(valueOf(first, "ATTR_NAME_SSD_CACHING_MIN_CACHEABLE_DATA_VOLUME_SIZE_KB"), "16777216");

    // 64 bits stand for 00FFFFFFFFFFFFFFh; a product past 64 bits saturates.
    ScriptedController wide;
    set(wide, "ATTR_NAME_SSD_CACHING_ALGO0_TYPE", "1");
    set(wide, "ATTR_NAME_SSD_CACHING_ALGO0_MAXDATAVOL_BITS", "64");
    EXPECT_EQ(Operations::ssdCachingMaxDataVolumeSize(wide, 1), 128u * 0x00FFFFFFFFFFFFFFull);
    set(wide, "ATTR_NAME_SSD_CACHING_ALGO0_MAXDATAVOL_BITS", "60");
    // 128 * 2^60 would be 2^67. A plain multiplication would wrap to 0 and report that nothing can
    // be cached, so the result has to stop at the largest 64-bit value.
    EXPECT_EQ(Operations::ssdCachingMaxDataVolumeSize(wide, 1), std::numeric_limits<std::uint64_t>::max());
}

// Shows the two sources of the I2C flags: a page 14/3 that is long enough, which settles them
// without any command, and a probe command sent when the page is too short to use.
TEST(ManagementInterfaceReaders, SupportFlagsAndTheI2CProbe) {
    {
        // The second byte of page 14/3, 0x1D, has bit 1 clear among set neighbours, so the flags
        // differ from one another and a mix-up would be noticed. In page 14/13, 0x21 sets bits 0
        // and 5 only, which leaves the slot info flag as no.
        FeaturePages pages = FeaturePages().page(14, 3, {0x00, 0x1D, 0x02}).page(14, 13, {0x21});
        ScriptedController controller;
        Operations::publishI2CMCTPSupport(controller, {}, pages.bytes(), true);
        Operations::publishSPDMSupport(controller, {}, pages.bytes(), true);
        expectAll(controller,
                  {{"ATTR_NAME_CONTROLLER_I2C_SET_SUPPORTED", yes("CONTROLLER_I2C_SET_SUPPORTED")},
                   {"ATTR_NAME_CONTROLLER_I2C_GET_SUPPORTED", no("CONTROLLER_I2C_GET_SUPPORTED")},
                   {"ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED", yes("CONTROLLER_MCTP_GET_SUPPORTED")},
                   {"ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED", yes("OOB_MESSAGING_INTERFACE_SUPPORTED")},
                   {"ATTR_NAME_CONTROLLER_MCTP_ENABLED", yes("CONTROLLER_MCTP_ENABLED")},
                   {"ATTR_NAME_SPDM_GET_CONTROLLER_INFO_SUPPORTED", yes("SPDM_GET_CONTROLLER_INFO_SUPPORTED")},
                   {"ATTR_NAME_SPDM_GET_AUTHORITY_KEY_ID_SUPPORTED", yes("SPDM_GET_AUTHORITY_KEY_ID_SUPPORTED")},
                   {"ATTR_NAME_SPDM_GET_SLOT_INFO_SUPPORTED", no("SPDM_GET_SLOT_INFO_SUPPORTED")}},
                  "page 14/3");
        // With a usable page the reader must not touch the hardware, even though I2C get is
        // reported as not supported.
        EXPECT_TRUE(controller.sent.empty());
    }
    {
        // Length 1 counts as absent; a controller of an out-of-band family
        // is probed, and the probe decides I2C set, get and enabled.
        FeaturePages shortPage = FeaturePages().page(14, 3, {0xFF});
        ScriptedController controller;
        set(controller, "ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_ORVENNA");
        // The probe's content is all zeros and still gives yes for set, get and enabled: what
        // counts is that the command succeeds. The 0xFF in the short page must have no effect,
        // which is why the MCTP and out-of-band flags are expected as no.
        controller.reply(0x80, 0x10000, std::vector<std::uint8_t>(256, 0));
        Operations::publishI2CMCTPSupport(controller, {}, shortPage.bytes(), true);
        expectAll(controller,
                  {{"ATTR_NAME_CONTROLLER_I2C_SET_SUPPORTED", yes("CONTROLLER_I2C_SET_SUPPORTED")},
                   {"ATTR_NAME_CONTROLLER_I2C_GET_SUPPORTED", yes("CONTROLLER_I2C_GET_SUPPORTED")},
                   {"ATTR_NAME_CONTROLLER_I2C_ENABLED", yes("CONTROLLER_I2C_ENABLED")},
                   {"ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED", no("CONTROLLER_MCTP_GET_SUPPORTED")},
                   {"ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED", no("OOB_MESSAGING_INTERFACE_SUPPORTED")}},
                  "probe");
    }
}

// Follows the reader through three sense commands: the out-of-band settings at block 0x60000, then
// I2C at 0x10000 and MCTP at 0x20000. Each needs its support attributes, and the first one has to
// succeed before the others are sent.
TEST(ManagementInterfaceReaders, OutOfBandI2CAndMctpDetails) {
    const char* kTrue[] = {"ATTR_NAME_CONTROLLER_I2C_GET_SUPPORTED", "ATTR_NAME_CONTROLLER_I2C_ENABLED",
                           "ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED", "ATTR_NAME_CONTROLLER_MCTP_ENABLED",
                           "ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED"};
    auto supported = [&](ScriptedController& controller) {
        // Dropping the first 10 characters removes "ATTR_NAME_", and the rest is put between
        // "ATTR_VALUE_" and "_TRUE" to form the matching value name.
        for (const char* name : kTrue)
            set(controller, name, "ATTR_VALUE_" + std::string(name).substr(10) + "_TRUE");
    };
    std::vector<std::uint8_t> i2c(256, 0), mctp(256, 0);
    // Addresses are published in decimal, so 0x42 appears as "66".
    i2c[0] = 0x42;
    // 0x0E splits into the low three bits, 6, and bit 3 for stretching. Since code 6 has no name
    // the clock speed stays unpublished, while the stretching flag from the same byte is still
    // reported.
    i2c[1] = 0x0E;  // clock code 6 (no name), stretching
    mctp[0] = 8;
    mctp[1] = 1;
    mctp[2] = 2;
    mctp[3] = 3;
    {
        ScriptedController controller;
        supported(controller);
        // An earlier run's detail of a side that is PBSI no more.
        set(controller, "ATTR_NAME_OOB_I2C_ACTIVE_PBSI_CLOCK_SPEED", "ATTR_VALUE_OOB_I2C_ACTIVE_PBSI_CLOCK_SPEED_10KHZ");
        // Active side: interface 2 is MCTP, flags 0x10, address 0x30 = 48. Pending side: interface
        // 1 is PBSI, address 0x31 = 49, and 0x0B is clock code 3 (400 kHz) plus bit 3 for
        // stretching. The same flag byte thus has a different layout depending on the interface
        // code before it.
        controller.reply(0x80, 0x60000, outOfBand({2, 0x10, 0x30, 0, 1, 0x0B, 0x31}));
        controller.reply(0x80, 0x10000, i2c);
        controller.reply(0x80, 0x20000, mctp);
        Operations::publishManagementInterfaceInfo(controller);
        // The old PBSI clock speed is expected to be gone, so the reader has to remove details
        // that no longer apply and not just add new ones. Otherwise a controller that moved to
        // MCTP would keep showing both.
        expectAll(controller,
                  {{"ATTR_NAME_OOB_ACTIVE_MESSAGING_INTERFACE", "ATTR_VALUE_OOB_ACTIVE_MESSAGING_INTERFACE_MCTP"},
                   {"ATTR_NAME_OOB_PENDING_MESSAGING_INTERFACE", "ATTR_VALUE_OOB_PENDING_MESSAGING_INTERFACE_PBSI"},
                   {"ATTR_NAME_OOB_I2C_ACTIVE_PBSI_CLOCK_SPEED", "-"},
                   {"ATTR_NAME_OOB_I2C_ACTIVE_MCTP_SMBUS_DEVICE_TYPE",
                    "ATTR_VALUE_OOB_I2C_ACTIVE_MCTP_SMBUS_DEVICE_TYPE_DEFAULT"},
                   {"ATTR_NAME_OOB_I2C_ACTIVE_MCTP_VDM_DISCOVERY_NOTIFY", no("OOB_I2C_ACTIVE_MCTP_VDM_DISCOVERY_NOTIFY")},
                   {"ATTR_NAME_OOB_I2C_ACTIVE_MCTP_USE_STATIC_EIDS", no("OOB_I2C_ACTIVE_MCTP_USE_STATIC_EIDS")},
                   {"ATTR_NAME_OOB_I2C_ACTIVE_MCTP_SMBUS_CHANNEL_ENABLED",
                    no("OOB_I2C_ACTIVE_MCTP_SMBUS_CHANNEL_ENABLED")},
                   {"ATTR_NAME_OOB_I2C_ACTIVE_SLAVE_ADDRESS", "48"},
                   {"ATTR_NAME_OOB_I2C_PENDING_PBSI_CLOCK_SPEED", "ATTR_VALUE_OOB_I2C_PENDING_PBSI_CLOCK_SPEED_400KHZ"},
                   {"ATTR_NAME_OOB_I2C_PENDING_PBSI_CLOCK_STRETCHING", yes("OOB_I2C_PENDING_PBSI_CLOCK_STRETCHING")},
                   {"ATTR_NAME_OOB_I2C_PENDING_SLAVE_ADDRESS", "49"},
                   {"ATTR_NAME_CONTROLLER_I2C_CLOCK_SPEED", "-"},
                   {"ATTR_NAME_CONTROLLER_I2C_ADDRESS", "66"},
                   {"ATTR_NAME_CONTROLLER_I2C_CLOCK_STRETCHING", "ATTR_VALUE_CONTROLLER_I2C_CLOCK_STRETCHING_ENABLED"},
                   {"ATTR_NAME_CONTROLLER_MCTP_EID", "8"},
                   {"ATTR_NAME_CONTROLLER_MCTP_FUNCTION", "3"}},
                  "all answered");
    }
    {
        // Pending MCTP with flags 0: notify true (the opposite sense);
        // an unknown active code publishes nothing of its side.
        ScriptedController controller;
        set(controller, "ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED", "ATTR_VALUE_OOB_MESSAGING_INTERFACE_SUPPORTED_TRUE");
        // Active code 7 is unknown, so its flags 0xFF and address 0x30 must not be published. The
        // pending side is decoded on its own and isn't affected by that.
        controller.reply(0x80, 0x60000, outOfBand({7, 0xFF, 0x30, 0, 2, 0x00, 0x31}));
        Operations::publishManagementInterfaceInfo(controller);
        expectAll(controller,
                  {{"ATTR_NAME_OOB_ACTIVE_MESSAGING_INTERFACE", "-"},
                   {"ATTR_NAME_OOB_I2C_ACTIVE_SLAVE_ADDRESS", "-"},
                   {"ATTR_NAME_OOB_I2C_PENDING_MCTP_VDM_DISCOVERY_NOTIFY", yes("OOB_I2C_PENDING_MCTP_VDM_DISCOVERY_NOTIFY")},
                   {"ATTR_NAME_OOB_I2C_PENDING_MCTP_SMBUS_CHANNEL_ENABLED", yes("OOB_I2C_PENDING_MCTP_SMBUS_CHANNEL_ENABLED")}},
                  "unknown active code");
        // Only the out-of-band support attribute is set here, so the I2C and MCTP senses are not
        // sent.
        EXPECT_EQ(controller.blocksSent(0x80), (std::vector<std::uint32_t>{0x60000}));
    }
    {
        // A failed out-of-band sense stops the two after it.
        ScriptedController controller;
        supported(controller);
        // Both later commands would succeed if they were sent. Their absence from the sent blocks
        // is therefore due to the failed first sense, for which no reply is scripted.
        controller.reply(0x80, 0x10000, i2c);
        controller.reply(0x80, 0x20000, mctp);
        Operations::publishManagementInterfaceInfo(controller);
        EXPECT_EQ(controller.blocksSent(0x80), (std::vector<std::uint32_t>{0x60000}));
        EXPECT_EQ(valueOf(controller, "ATTR_NAME_CONTROLLER_I2C_ADDRESS"), "-");
    }
}

}  // namespace
