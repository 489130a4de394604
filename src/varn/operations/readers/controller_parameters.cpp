/*
 * Publishes the settings found in the controller parameters reply, most of them behind a support
 * attribute that must already be on the controller when this runs. The readers that set those
 * attributes therefore have to come first. Identify supplies the logical drive count and one flag,
 * and the subsystem reply supplies the port modes of a mixed-mode controller. The drive write
 * cache policy and the RAID settings are handed to other functions, which receive the drive count
 * worked out here.
 */
#include "varn/operations/readers/controller_parameters.h"

#include <algorithm>

#include "varn/common/text_helpers.h"
#include "varn/operations/readers/controller_reader_support.h"
#include "varn/operations/readers/drive_write_cache_policy.h"
#include "varn/operations/readers/subsystem_information.h"

namespace Operations {

namespace {

constexpr std::size_t kPostPromptTimeout = 120;
constexpr std::size_t kPrimaryBootVolume = 156, kSecondaryBootVolume = 172, kBootVolumeWidth = 16;
constexpr std::size_t kPolicyFlags = 200;   // bit 16 event-log policy, bit 22 spares spin down
constexpr std::size_t kPortModeChange = 278;
constexpr std::size_t kSanitizeLock = 279;
constexpr std::size_t kExpanderMinimumScan = 286, kExpanderScanTimeout = 288;
constexpr std::size_t kRelaxedOrderingNow = 290, kRelaxedOrderingNext = 291;
constexpr std::size_t kMaxPayload = 292, kMaxReadRequest = 293, kReadRequestOverride = 294;
constexpr std::size_t kPrebootHealth = 295;

constexpr std::size_t kInternalPorts = 492, kExternalPorts = 493;
// The internal records have room for eight ports of 32 bytes, 717 to 972, and the external records
// follow directly at 973.
constexpr std::size_t kInternalPortModes = 717, kExternalPortModes = 973, kPortRecordSize = 32;

constexpr std::size_t kLogicalDriveCount = 0, kWideLogicalDriveCount = 154;
constexpr std::size_t kRebootReasons = 527;  // identify: bit 7 read request override size reported

// Marks a port without a mode, and also serves as the start value of the first mode seen.
constexpr std::uint8_t kNoMode = 255;

void setText(Schema::ArrayController& controller, const char* name, const std::string& value) {
    controller.setAttribute(Core::Attribute(name, value));
}

// T is deduced from the argument, so the attribute value is built from the type the caller passes
// and not from one common number type.
template <class T>
void setNumber(Schema::ArrayController& controller, const char* name, T value) {
    controller.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// The volume id is taken whole or not at all: if the reply ends inside the 16 bytes the result is
// the empty text, never part of an id.
std::string bootVolume(Schema::ReplyBytes parameters, std::size_t offset) {
    if (!Schema::replyHolds(parameters, offset, kBootVolumeWidth)) return {};
    return Common::toHexString(parameters.data() + offset, kBootVolumeWidth, "");
}

// The controller mode its ports' modes give: RAID or HBA when every counted
// port has that mode, mixed otherwise (also with no port). The walk stops
// at the first port whose mode differs from the first one's (that port
// still counts) and never reads past the reply.
void publishPortDerivedMode(Schema::ArrayController& controller, Schema::ReplyBytes subsystem) {
    // Both walks share these three variables, so external ports are compared with the first
    // internal mode, and a mismatch inside the box keeps the external walk from starting.
    bool allMatch = true;
    std::uint8_t first = kNoMode;
    unsigned counts[3] = {0, 0, 0};
    auto walk = [&](std::size_t start, std::size_t ports) {
        for (std::size_t i = 0; i < ports && allMatch; ++i) {
            std::size_t at = start + kPortRecordSize * i;
            if (at >= subsystem.size()) break;
            std::uint8_t mode = subsystem[at];
            // A port with mode 255 leaves first unset, so the next port with a real mode becomes
            // the reference. Modes 255, 1, 1 count as matching and give HBA.
            if (first == kNoMode) first = mode;
            if (mode != kNoMode && mode != first) allMatch = false;
            // The test keeps the index inside the three counters; 255 is left out by it as well.
            if (mode < 3) ++counts[mode];
        }
    };
    // The port count is limited to the internal slots, because a larger one would read external
    // records as internal ports. The external count needs no such limit, as the walk ends with the
    // reply.
    walk(kInternalPortModes,
         std::min<std::size_t>(Schema::replyByte(subsystem, kInternalPorts), kSubsystemInternalPortSlots));
    walk(kExternalPortModes, Schema::replyByte(subsystem, kExternalPorts));
    setYesNo(controller, "ATTR_NAME_ALL_PORTS_MATCH", allMatch);
    // Modes 0 and 1 give counts 1, 1, 0 and stay mixed. With no counted port the mode is mixed
    // too, although the ports are published as all matching.
    const char* mode = "ATTR_VALUE_CONTROLLER_MODE_MIXED";
    if (counts[0] != 0 && counts[1] == 0 && counts[2] == 0) mode = "ATTR_VALUE_CONTROLLER_MODE_VOREL";
    else if (counts[0] == 0 && counts[1] != 0 && counts[2] == 0) mode = "ATTR_VALUE_CONTROLLER_MODE_HBA";
    setText(controller, "ATTR_NAME_CONTROLLER_MODE", mode);
}

// The codes are two bits wide, and both 0 and 3 take the default branch. The pending flag picks
// the attribute family, since current and pending values have separate names.
const char* sanitizeLockValue(unsigned code, bool pending) {
    switch (code) {
    case 1: return pending ? "ATTR_VALUE_PENDING_SANITIZE_LOCK_FREEZE" : "ATTR_VALUE_SANITIZE_LOCK_FREEZE";
    case 2: return pending ? "ATTR_VALUE_PENDING_SANITIZE_LOCK_ANTIFREEZE" : "ATTR_VALUE_SANITIZE_LOCK_ANTIFREEZE";
    default: return pending ? "ATTR_VALUE_PENDING_SANITIZE_LOCK_NONE" : "ATTR_VALUE_SANITIZE_LOCK_NONE";
    }
}

}  // namespace

void publishControllerParameters(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                 Schema::ReplyBytes parameters, Schema::ReplyBytes subsystem, const std::string&,
                                 Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    // Worked out once here and used further down, as an argument for the RAID mode parameters.
    const bool transformation =
        controller.GetTransformationCacheSize() != 0 || controller.IsPowerlessTransformationSupported();
    auto policy = [&](unsigned bit) { return replyDwordBit(parameters, kPolicyFlags, bit); };

    // Replaces the provisional mode that publishControllerModeSupport sets on a mixed-mode
    // controller with the one its ports show.
    if (controller.isTrue("ATTR_NAME_HBA_MIXED_MODE_SUPPORTED")) publishPortDerivedMode(controller, subsystem);
    if (controller.isTrue("ATTR_NAME_PERSISTENT_EVENT_LOG_POLICY_CHANGE_SUPPORTED"))
        setText(controller, "ATTR_NAME_PERSISTENT_LOGGING_POLICY",
                policy(16) ? "ATTR_VALUE_PERSISTENT_LOGGING_POLICY_MORE_RECENT_OCCURRED"
                           : "ATTR_VALUE_PERSISTENT_LOGGING_POLICY_LEAST_RECENT_CONSUMED");
    if (controller.isTrue("ATTR_NAME_SPINDOWN_SPARES_SUPPORTED"))
        setText(controller, "ATTR_NAME_SPINDOWN_SPARES_POLICY",
                policy(22) ? "ATTR_VALUE_SPINDOWN_SPARES_POLICY_ENABLED" : "ATTR_VALUE_SPINDOWN_SPARES_POLICY_DISABLED");
    // The sense is inverted: byte 0 means that errors are reported, and any other value means that
    // they are not.
    if (controller.isTrue("ATTR_NAME_PREBOOT_HEALTH_REPORTING_SUPPORTED"))
        setYesNo(controller, "ATTR_NAME_PREBOOT_HEALTH_REPORT_ERRORS", Schema::replyByte(parameters, kPrebootHealth) == 0);

    // 255 in the one-byte count is an escape to the 16-bit count at 154. A byte of 12 means 12
    // drives; a byte of 255 with a word of 300 means 300.
    std::uint8_t count = Schema::replyByte(identify, kLogicalDriveCount);
    std::uint16_t logicalDrives = count == 255 ? Schema::replyWord(identify, kWideLogicalDriveCount) : count;
    setText(controller, "ATTR_NAME_POST_PROMPT_TIMEOUT",
            Common::toString<std::uint8_t>(Schema::replyByte(parameters, kPostPromptTimeout)));
    if (controller.hasAttributeValue("ATTR_NAME_BOOT_VOLUME_SUPPORTED", "ATTR_VALUE_BOOT_VOLUME_SUPPORTED_TRUE")) {
        setText(controller, "ATTR_NAME_BOOT_VOLUME_PRIMARY", bootVolume(parameters, kPrimaryBootVolume));
        setText(controller, "ATTR_NAME_BOOT_VOLUME_SECONDARY", bootVolume(parameters, kSecondaryBootVolume));
    }
    // These are removed whatever the controller supports, so values from an earlier reading do not
    // remain; nothing in this function sets them again.
    for (const char* name : {"ATTR_NAME_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION",
                             "ATTR_NAME_RAID1_WRITE_BUFFERING", "ATTR_NAME_FIRMWARE_REQUEST_COALESCING"})
        controller.removeAttribute(name);
    if (controller.isTrue("ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED")) {
        // The two low bits hold one code, so at most one of the answers is yes; 0 and 3 give no
        // for both.
        unsigned change = Schema::replyByte(parameters, kPortModeChange) & 3u;
        setYesNo(controller, "ATTR_NAME_PORT_MODE_CHANGED_WITHOUT_USER_INPUT", change == 1);
        setYesNo(controller, "ATTR_NAME_PORT_MODE_CONFLICT_USER_INPUT_REQUIRED", change == 2);
    }
    if (controller.isTrue("ATTR_NAME_EXPANDER_MINIMUM_SPINUP_TIME_SUPPORTED")) {
        setNumber(controller, "ATTR_NAME_EXPANDER_MINIMUM_SCAN_DURATION_SECONDS",
                  Schema::replyWord(parameters, kExpanderMinimumScan));
        setNumber(controller, "ATTR_NAME_EXPANDER_SCAN_TIMEOUT_SECONDS", Schema::replyWord(parameters, kExpanderScanTimeout));
    }
    if (controller.isTrue("ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED")) {
        std::uint8_t lock = Schema::replyByte(parameters, kSanitizeLock);
        // Bits 0-1 hold the current lock and bits 4-5 the pending one. 0x21 gives current 1
        // (freeze) and pending 2 (antifreeze), which counts as changed.
        unsigned current = lock & 3u, pending = (lock >> 4) & 3u;
        setText(controller, "ATTR_NAME_SANITIZE_LOCK", sanitizeLockValue(current, false));
        setText(controller, "ATTR_NAME_PENDING_SANITIZE_LOCK", sanitizeLockValue(pending, true));
        setYesNo(controller, "ATTR_NAME_SANITIZE_LOCK_CHANGED", current != pending);
    }
    // Runs in every mode, unlike the RAID parameters after it, which need RAID mode enabled.
    publishDriveWriteCachePolicy(controller, identify, parameters, logicalDrives);
    if (controller.IsRAIDModeEnabled())
        publishRaidModeParameters(controller, identify, parameters, featurePages, featurePagesInUse, logicalDrives,
                                  transformation);
    if (controller.isTrue("ATTR_NAME_PCIE_RELAXED_ORDERING_SUPPORTED")) {
        setText(controller, "ATTR_NAME_PCIE_RELAXED_ORDERING_CURRENT",
                Schema::replyByte(parameters, kRelaxedOrderingNow) != 0
                    ? "ATTR_VALUE_PCIE_RELAXED_ORDERING_CURRENT_ENABLED"
                    : "ATTR_VALUE_PCIE_RELAXED_ORDERING_CURRENT_DISABLED");
        setText(controller, "ATTR_NAME_PCIE_RELAXED_ORDERING_PENDING",
                Schema::replyByte(parameters, kRelaxedOrderingNext) != 0
                    ? "ATTR_VALUE_PCIE_RELAXED_ORDERING_PENDING_ENABLED"
                    : "ATTR_VALUE_PCIE_RELAXED_ORDERING_PENDING_DISABLED");
    }
    if (controller.isTrue("ATTR_NAME_MPS_MRRS_SUPPORTED")) {
        // The payload and read request bytes are published as the reply gives them, without
        // conversion to a size in bytes.
        setNumber(controller, "ATTR_NAME_PCIE_MAX_PAYLOAD_SIZE", Schema::replyByte(parameters, kMaxPayload));
        setNumber(controller, "ATTR_NAME_PCIE_MAX_READ_REQUEST_SIZE", Schema::replyByte(parameters, kMaxReadRequest));
        std::uint8_t override = Schema::replyByte(parameters, kReadRequestOverride);
        setNumber(controller, "ATTR_NAME_PCIE_MRRS_OVERRIDE", override);
        // The size is removed first and comes back only if identify byte 527 has bit 7 set, so its
        // absence tells that the controller does not report it. Its value is the same byte as the
        // override above.
        controller.removeAttribute("ATTR_NAME_PCIE_MRRS_OVERRIDE_SIZE");
        if (replyBit(identify, kRebootReasons, 7)) setNumber(controller, "ATTR_NAME_PCIE_MRRS_OVERRIDE_SIZE", override);
    }
}

}  // namespace Operations
