/*
 * Translates the controller's identify and parameter replies into attributes for drive write
 * caching and RAID-mode behaviour. Both publishing functions first consult support attributes
 * already on the controller, so those must be set before either is called. The cache step
 * publishes either a table of policies, each decoded by dwcPolicyValue from the attribute's own
 * name, or one overall setting. The RAID-mode step also weighs the number of logical drives and
 * may take its capability bits from a feature page instead of the identify reply.
 */
#include "varn/operations/readers/drive_write_cache_policy.h"

#include "varn/common/map.h"
#include "varn/operations/readers/controller_firmware_versions.h"
#include "varn/operations/readers/controller_reader_support.h"

namespace Operations {

namespace {

constexpr std::size_t kPolicyBits = 5;
constexpr std::size_t kQueueDepth = 6;
constexpr std::size_t kElevatorSort = 10;
constexpr std::size_t kRebuildPriority = 14, kExpandPriority = 15;
constexpr std::size_t kDriveFlags = 125;   // bit 0 DWC, bit 6 SMART errors, bit 7 predictive spare rebuild
constexpr std::size_t kValidBytes = 188;
constexpr std::size_t kRebuildMode = 196;  // bit 2 manual
constexpr std::size_t kPolicyFlags = 200;  // bit 5 right PHYs, bit 14 notify driver
constexpr std::size_t kFlexibleLatency = 204;
constexpr std::size_t kDcacheHandling = 256, kIcacheHandling = 257;
constexpr std::size_t kDwcPolicies = 280, kDwcPolicyCount = 6;

constexpr std::size_t kFlags = 184;          // identify: bit 14 no single DWC setting
constexpr std::size_t kExtendedFlags = 268;  // identify: bits 5, 6, 15

// The order is that of the policy bytes, since the index here is also the byte index. The NVMe
// kinds must stay last, because setPolicies drops them by stopping after four.
constexpr const char* kKinds[] = {"SAS_HDD", "SAS_SSD", "SATA_HDD", "SATA_SSD", "NVME_HDD", "NVME_SSD"};

void setText(Schema::ArrayController& controller, const char* name, const std::string& value) {
    controller.setAttribute(Core::Attribute(name, value));
}

// The six (or, without NVMe, four) policies of one situation.
void setPolicies(Schema::ArrayController& controller, const char* situation, Schema::ReplyBytes policies, bool nvme) {
    for (std::size_t kind = 0; kind < (nvme ? 6u : 4u); ++kind) {
        // The full name serves twice: as the attribute to set and as the key from which
        // dwcPolicyValue works out the byte and the bits.
        std::string name = std::string("ATTR_NAME_DWC_POLICY_") + kKinds[kind] + "_" + situation;
        setText(controller, name.c_str(), dwcPolicyValue(name, policies));
    }
}

// Code 0 and codes above 5 both come out as the default setting.
const char* flexibleLatencyValue(std::uint16_t code) {
    switch (code) {
    case 1: return "ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_LOW_250";
    case 2: return "ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_MIDDLE_100";
    case 3: return "ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_MIDDLE_50";
    case 4: return "ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_AGGRESSIVE_30";
    case 5: return "ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_AGGRESSIVE_10";
    default: return "ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_DEFAULT";
    }
}

}  // namespace

// Finds the policy byte from the kind in the name and the 2-bit field from the situation. For
// "ATTR_NAME_DWC_POLICY_SATA_HDD_HBA" the kind is 2 and the situation 2, so byte 2 is shifted
// right by 4; a byte of 10h then gives code 1, enable. A name that matches no kind or situation is
// decoded as kind 0, configured.
std::string dwcPolicyValue(const std::string& name, Schema::ReplyBytes policyBytes) {
    std::size_t kind = 0;
    for (std::size_t k = 0; k < kDwcPolicyCount; ++k)
        if (name.rfind(std::string("ATTR_NAME_DWC_POLICY_") + kKinds[k], 0) == 0) {
            kind = k;
            break;
        }
    unsigned situation = 0;
    // "UNCONFIGURED" contains "CONFIGURED", so it has to be tested first; in the other order
    // unconfigured drives would get the bits of configured ones.
    if (name.find("UNCONFIGURED") != std::string::npos) situation = 1;
    else if (name.find("CONFIGURED") != std::string::npos) situation = 0;
    else if (name.find("HBA") != std::string::npos) situation = 2;
    static constexpr const char* kValues[] = {"ATTR_VALUE_DWC_POLICY_DWC_DEFAULT", "ATTR_VALUE_DWC_POLICY_DWC_ENABLE",
                                              "ATTR_VALUE_DWC_POLICY_DWC_DISABLE", "ATTR_VALUE_DWC_POLICY_DWC_UNCHANGED"};
    unsigned code = (Schema::replyByte(policyBytes, kind) >> (2 * situation)) & 3u;
    // The leading underscore matters: "_CONFIGURED" does not occur in "_UNCONFIGURED". Code 3 is
    // therefore kept for configured drives and turned into the default for the other two
    // situations.
    if (code == 3 && name.find("_CONFIGURED") == std::string::npos) code = 0;
    return kValues[code];
}

// Chooses between two exclusive forms: the per-kind policies when the controller supports them,
// otherwise the single setting, and that only if identify does not rule it out. If neither
// applies, nothing is published.
void publishDriveWriteCachePolicy(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                  Schema::ReplyBytes parameters, std::uint16_t logicalDriveCount) {
    if (controller.isTrue("ATTR_NAME_DRIVE_WRITE_CACHE_POLICY_SUPPORT")) {
        bool raid = controller.isTrue("ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID");
        bool mixed = controller.isTrue("ATTR_NAME_CONTROLLER_PORT_SUPPORTS_MIXED");
        bool hba = controller.isTrue("ATTR_NAME_CONTROLLER_PORT_SUPPORTS_HBA");
        // Without mixed-mode support the port flags for mixed and HBA are disregarded, which
        // leaves only the configured situation, and that only for a RAID port.
        if (!controller.isTrue("ATTR_NAME_HBA_MIXED_MODE_SUPPORTED")) mixed = hba = false;
        bool nvme = controller.isTrue("ATTR_NAME_CONTROLLER_SUPPORTS_NVME_CONFIGURATION");
        setYesNo(controller, "ATTR_NAME_DWC_POLICY_SUPPORTS_CONFIGURED", raid || mixed);
        setYesNo(controller, "ATTR_NAME_DWC_POLICY_SUPPORTS_UNCONFIGURED", mixed);
        setYesNo(controller, "ATTR_NAME_DWC_POLICY_SUPPORTS_HBA", hba);
        setYesNo(controller, "ATTR_NAME_DWC_POLICY_SUPPORTS_SAS", true);
        setYesNo(controller, "ATTR_NAME_DWC_POLICY_SUPPORTS_SATA", true);
        setYesNo(controller, "ATTR_NAME_DWC_POLICY_SUPPORTS_NVME", nvme);
        // All six bytes must lie in the reply; a reply that ends inside them yields an empty view
        // rather than a mix of real and absent policies.
        Schema::ReplyBytes policies = Schema::replyHolds(parameters, kDwcPolicies, kDwcPolicyCount)
                                          ? parameters.subspan(kDwcPolicies, kDwcPolicyCount)
                                          : Schema::ReplyBytes();
        if (raid || mixed) setPolicies(controller, "CONFIGURED", policies, nvme);
        if (mixed) setPolicies(controller, "UNCONFIGURED", policies, nvme);
        if (hba) setPolicies(controller, "HBA", policies, nvme);
    } else if (!replyDwordBit(identify, kFlags, 14)) {
        // With no logical drives the setting is reported as disabled, whatever the bit says.
        setText(controller, "ATTR_NAME_DRIVE_WRITE_CACHE",
                logicalDriveCount != 0 && replyBit(parameters, kDriveFlags, 0) ? "ATTR_VALUE_DRIVE_WRITE_CACHE_ENABLED"
                                                                               : "ATTR_VALUE_DRIVE_WRITE_CACHE_DISABLED");
    }
}

// Publishes settings in groups, most of them guarded by a support attribute or by a capability
// worked out here. With no logical drives, several settings are reported at a fixed value instead
// of the one in the reply. The transformation flag controls only the expand priority and the
// current rebuild mode.
void publishRaidModeParameters(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                               Schema::ReplyBytes parameters, Schema::ReplyBytes featurePages, bool featurePagesInUse,
                               std::uint16_t logicalDriveCount, bool transformation) {
    const bool drives = logicalDriveCount != 0;
    auto bits = [&](unsigned bit) { return replyBit(parameters, kPolicyBits, bit); };
    if (transformation)
        setText(controller, "ATTR_NAME_EXPAND_PRIORITY",
                Schema::ArrayController::ExpandPriorityValue(logicalDriveCount,
                                                             Schema::replyByte(parameters, kExpandPriority)));
    setText(controller, "ATTR_NAME_REBUILD_PRIORITY",
            Schema::ArrayController::RebuildPriorityValue(controller.isTrue("ATTR_NAME_RAPID_REBUILD_SUPPORTED"),
                                                          logicalDriveCount,
                                                          Schema::replyByte(parameters, kRebuildPriority)));
    // The byte is inverted: 0 means sorting is on. It counts only when logical drives exist;
    // otherwise sorting is reported as enabled.
    setText(controller, "ATTR_NAME_ELEVATOR_SORT",
            !drives || Schema::replyByte(parameters, kElevatorSort) == 0 ? "ATTR_VALUE_ELEVATOR_SORT_ENABLED"
                                                                          : "ATTR_VALUE_ELEVATOR_SORT_DISABLED");
    if (controller.isTrue("ATTR_NAME_VOD_SUPPORTED")) {
        Common::map<std::uint16_t, std::string> depths;
        depths[2] = "ATTR_VALUE_QUEUE_DEPTH_2";
        depths[4] = "ATTR_VALUE_QUEUE_DEPTH_4";
        depths[8] = "ATTR_VALUE_QUEUE_DEPTH_8";
        depths[16] = "ATTR_VALUE_QUEUE_DEPTH_16";
        depths[32] = "ATTR_VALUE_QUEUE_DEPTH_32";
        depths[65535] = "ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC";
        // Automatic is the answer when there are no logical drives. With drives, a code outside
        // the table, such as 3, empties the text and the attribute is left unset rather than given
        // a wrong depth.
        std::string depth = "ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC";
        if (drives) {
            auto found = depths.find(Schema::replyWord(parameters, kQueueDepth));
            depth = found == depths.end() ? std::string() : found->second;
        }
        if (!depth.empty()) setText(controller, "ATTR_NAME_QUEUE_DEPTH", depth);
        // This setting and the next sit inside the "ATTR_NAME_VOD_SUPPORTED" branch, so their own
        // support attributes are not enough to publish them.
        if (controller.isTrue("ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION_SUPPORTED"))
            setText(controller, "ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION",
                    drives && bits(3) ? "ATTR_VALUE_DEGRADED_PERFORMANCE_OPTIMIZATION_ENABLED"
                                      : "ATTR_VALUE_DEGRADED_PERFORMANCE_OPTIMIZATION_DISABLED");
        if (controller.isTrue("ATTR_NAME_INCONSISTENCY_REPAIR_POLICY_SUPPORTED"))
            setText(controller, "ATTR_NAME_INCONSISTENCY_REPAIR_POLICY",
                    drives && bits(2) ? "ATTR_VALUE_INCONSISTENCY_REPAIR_POLICY_ENABLED"
                                      : "ATTR_VALUE_INCONSISTENCY_REPAIR_POLICY_DISABLED");
    }
    if (controller.isTrue("ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL"))
        setYesNo(controller, "ATTR_NAME_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION", bits(4));
    // The bit switches coalescing off, hence the negation.
    setYesNo(controller, "ATTR_NAME_FIRMWARE_REQUEST_COALESCING", !bits(7));

    // Guards each use of identify dword 268 below, so that its bits count only where the
    // controller has the extended flags.
    const bool extended = hasExtendedControllerFlags(identify);
    bool writeBuffering = false, predictiveSpare = false;
    // The feature page replaces the identify bits and does not add to them: once pages are in use,
    // a missing or short page means unsupported, even if identify says otherwise.
    if (featurePagesInUse) {
        Schema::ReplyBytes page = Schema::ArrayController::FindFeaturePage(featurePages, 2, 1);
        writeBuffering = pageLength(page) > 0 && replyBit(page, 4, 3);
        // The length counts from byte 4, so byte 6 needs a length of at least 3, while byte 4
        // above needs only 1.
        predictiveSpare = pageLength(page) > 2 && replyBit(page, 6, 2);
    } else {
        writeBuffering = extended && replyDwordBit(identify, kExtendedFlags, 5);
        predictiveSpare = extended && replyDwordBit(identify, kExtendedFlags, 15);
    }
    setYesNo(controller, "ATTR_NAME_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING", writeBuffering);
    // Whether buffering can be configured comes from identify even when feature pages are in use.
    setYesNo(controller, "ATTR_NAME_FIRMWARE_SUPPORTS_CONFIGURING_RAID1_WRITE_BUFFERING",
             extended && replyDwordBit(identify, kExtendedFlags, 6));
    // The current state is published only for a supported feature, so a stray bit cannot show up
    // as a setting.
    if (writeBuffering) setYesNo(controller, "ATTR_NAME_RAID1_WRITE_BUFFERING", bits(6));
    setYesNo(controller, "ATTR_NAME_PREDICTIVE_SPARE_REBUILD_SUPPORTED", predictiveSpare);
    setText(controller, "ATTR_NAME_FAIL_DRIVES_WITH_SMART_ERRORS",
            replyBit(parameters, kDriveFlags, 6) ? "ATTR_VALUE_FAIL_DRIVES_WITH_SMART_ERRORS_ENABLED"
                                                 : "ATTR_VALUE_FAIL_DRIVES_WITH_SMART_ERRORS_DISABLED");
    if (predictiveSpare)
        setText(controller, "ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                replyBit(parameters, kDriveFlags, 7) ? "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED"
                                                     : "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_DISABLED");
    if (controller.isTrue("ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED"))
        setYesNo(controller, "ATTR_NAME_RIGHT_PHYS_ENABLED", replyDwordBit(parameters, kPolicyFlags, 5));
    if (controller.isTrue("ATTR_NAME_NOTIFY_DRIVER_ON_EVENT_SUPPORTED"))
        setYesNo(controller, "ATTR_NAME_NOTIFY_DRIVER_ON_EVENT", replyDwordBit(parameters, kPolicyFlags, 14));
    if (controller.isTrue("ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED"))
        setText(controller, "ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SETTING",
                flexibleLatencyValue(Schema::replyWord(parameters, kFlexibleLatency)));
    // The handling codes are published as plain numbers, without translation to a named value.
    if (controller.isTrue("ATTR_NAME_DCACHE_ERROR_HANDLING_SUPPORTED"))
        controller.setAttribute(Core::Attribute("ATTR_NAME_DCACHE_ERROR_HANDLING_VALUE",
                                                Core::AttributeValue(Schema::replyByte(parameters, kDcacheHandling))));
    if (controller.isTrue("ATTR_NAME_ICACHE_ERROR_HANDLING_SUPPORTED"))
        controller.setAttribute(Core::Attribute("ATTR_NAME_ICACHE_ERROR_HANDLING_VALUE",
                                                Core::AttributeValue(Schema::replyByte(parameters, kIcacheHandling))));
    // The valid-bytes count must pass byte 196 before its bit is believed: a count of 196 ends
    // just before it and gives automatic, 197 includes it.
    if (transformation)
        setText(controller, "ATTR_NAME_CURRENT_REBUILD_MODE",
                Schema::replyDword(parameters, kValidBytes) > kRebuildMode && replyBit(parameters, kRebuildMode, 2)
                    ? "ATTR_VALUE_CURRENT_REBUILD_MODE_MANUAL"
                    : "ATTR_VALUE_CURRENT_REBUILD_MODE_AUTOMATIC");
}

}  // namespace Operations
