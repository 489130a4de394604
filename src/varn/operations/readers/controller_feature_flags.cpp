/*
 * Publishes yes/no attributes for optional controller features. Each publisher takes its flags
 * from one feature page when feature pages are in use; otherwise it falls back to identify bits,
 * to the controller's name and firmware, or to a plain no. The publishers do not call one another,
 * but some read controller state that must already be there, such as the RAID mode, the name and
 * the firmware version. The small helpers at the top hide the guards, so that an absent page or
 * flag group reads as clear bits.
 */
#include "varn/operations/readers/controller_feature_flags.h"

#include <cstdlib>

#include "varn/operations/readers/controller_firmware_versions.h"
#include "varn/operations/readers/controller_reader_support.h"
#include "varn/transport/capability_mask.h"

namespace Operations {

namespace {

// Gives an empty reply when feature pages are not in use. Bits of an empty reply read as clear, so
// callers without an identify fallback publish no and need no branch of their own.
Schema::ReplyBytes page(Schema::ReplyBytes featurePages, bool inUse, std::uint8_t number, std::uint8_t subpage) {
    return inUse ? Schema::ArrayController::FindFeaturePage(featurePages, number, subpage) : Schema::ReplyBytes();
}

// The presence check comes first, so the dword at 268 is not looked at on a controller without
// these flags. Bits count across the little-endian dword: bit 17 is bit 1 of byte 270.
bool extendedBit(Schema::ReplyBytes identify, unsigned bit) {
    return hasExtendedControllerFlags(identify) && replyDwordBit(identify, 268, bit);
}
// Same guard for the dword at 286, whose two lowest bits the encryption reader takes as the
// encryption mode.
bool secondExtendedBit(Schema::ReplyBytes identify, unsigned bit) {
    return hasSecondExtendedControllerFlags(identify) && replyDwordBit(identify, 286, bit);
}

}  // namespace

// Codes 8 to 12 map to rates and 0 means no default. Any other code, 7 or 13 for instance, gives
// an empty text, so a new rate needs its own case here.
std::string portRateLimitDefaultValue(std::uint8_t code) {
    const std::string prefix = "ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_";
    switch (code) {
    case 0: return prefix + "NOT_SET";
    case 8: return prefix + "1G";
    case 9: return prefix + "3G";
    case 10: return prefix + "6G";
    case 11: return prefix + "12G";
    case 12: return prefix + "24G";
    default: return {};
    }
}

void publishDualDomainSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                              Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    // These have no initial value because both branches assign every one of them; a flag added
    // here must be set in both.
    bool dualSupported, dualEnabled, multipath, zoning, longNames, rightPhys, longBoxName;
    // Identify has no source for these, so they keep their defaults unless the feature page
    // supplies them.
    bool rateLimit = false, bootConnector = false;
    std::uint8_t rateDefault = 0, rateBitmap = 0;
    if (featurePagesInUse) {
        Schema::ReplyBytes p = Schema::ArrayController::FindFeaturePage(featurePages, 5, 1);
        // The page has a single bit for all three attributes, whereas identify reports them
        // through three separate bits.
        dualSupported = dualEnabled = multipath = replyBit(p, 4, 0);
        zoning = replyBit(p, 4, 1);
        longNames = replyBit(p, 4, 3);
        rightPhys = replyBit(p, 4, 4);
        longBoxName = replyBit(p, 5, 0);
        rateLimit = replyBit(p, 5, 1);
        bootConnector = replyBit(p, 5, 4);
        // Bytes 6 and 7 are taken only when the page says rate limiting is supported.
        if (rateLimit) {
            rateDefault = Schema::replyByte(p, 6);
            rateBitmap = Schema::replyByte(p, 7);
        }
    } else {
        dualSupported = replyBit(identify, 119, 6);
        dualEnabled = replyBit(identify, 119, 7);
        // Bit 17 of the dword at 184 is bit 1 of byte 186; zoning, bit 19, is bit 3 of the same
        // byte.
        multipath = replyDwordBit(identify, 184, 17);
        zoning = replyDwordBit(identify, 184, 19);
        longNames = secondExtendedBit(identify, 15);
        rightPhys = secondExtendedBit(identify, 4);
        longBoxName = secondExtendedBit(identify, 25);
    }
    setYesNo(controller, "ATTR_NAME_DUAL_DOMAIN_SUPPORTED", dualSupported);
    setYesNo(controller, "ATTR_NAME_DUAL_DOMAIN_ENABLED", dualEnabled);
    setYesNo(controller, "ATTR_NAME_MULTI_PATH_SUPPORTED", multipath);
    setYesNo(controller, "ATTR_NAME_ZONING_ENABLED", zoning);
    setYesNo(controller, "ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED", longNames);
    setYesNo(controller, "ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED", rightPhys);
    setYesNo(controller, "ATTR_NAME_LONG_BOX_CONNECTOR_NAME_SUPPORTED", longBoxName);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED", rateLimit);
    // The default and the bitmap accompany a supported answer only; the two locals hold nothing
    // but zeros otherwise.
    if (rateLimit) {
        controller.setAttribute(
            Core::Attribute("ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_DEFAULT", portRateLimitDefaultValue(rateDefault)));
        controller.setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_BITMAP",
                                                Core::AttributeValue(std::uint32_t(rateBitmap))));
    }
    setYesNo(controller, "ATTR_NAME_BOOT_CONNECTOR_SUPPORTED", bootConnector);
}

void publishIOAccelerationSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                  Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    // The last two can be reported only by feature page 8/1, so they are no on the identify path.
    bool scheduler, bypass, advancedWrites = false, mpsMrrs = false;
    if (featurePagesInUse) {
        Schema::ReplyBytes p = Schema::ArrayController::FindFeaturePage(featurePages, 8, 1);
        scheduler = replyBit(p, 4, 0);
        bypass = replyBit(p, 4, 1);
        advancedWrites = replyBit(p, 4, 3);
        mpsMrrs = replyBit(p, 4, 6);
    } else {
        scheduler = extendedBit(identify, 30);
        // The identify bit is not enough here: the process-wide capability flag must be set too,
        // and it is read at the time of the call. The feature page path does not consult it.
        bypass = extendedBit(identify, 17) && Core::CapabilityMask::bemlorSupport.load();
    }
    // The three acceleration attributes are written only in RAID mode. The MPS/MRRS attribute does
    // not depend on the mode and is written either way.
    if (controller.IsRAIDModeEnabled()) {
        setYesNo(controller, "ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED", scheduler);
        setYesNo(controller, "ATTR_NAME_IO_BYPASS_SUPPORTED", bypass);
        setYesNo(controller, "ATTR_NAME_IO_ACCEL_ADVANCED_WRITES_SUPPORTED", advancedWrites);
    }
    setYesNo(controller, "ATTR_NAME_MPS_MRRS_SUPPORTED", mpsMrrs);
}

// The identify parameter is unnamed because nothing is read from it. Only page 11/1 can report
// this feature, so without feature pages the answer is no.
void publishSMRVirtualizationSupport(Schema::ArrayController& controller, Schema::ReplyBytes,
                                     Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    setYesNo(controller, "ATTR_NAME_SMR_VIRTUALIZATION_SUPPORTED",
             replyBit(page(featurePages, featurePagesInUse, 11, 1), 4, 0));
}

// With feature pages the answer is one bit of page 14/2. Without them it is worked out from the
// controller's name, then from its firmware family and version, so those attributes must be
// published before this runs.
void publishRequeryCommandSupport(Schema::ArrayController& controller, Schema::ReplyBytes,
                                  Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    bool supported = false;
    if (featurePagesInUse) {
        supported = replyBit(Schema::ArrayController::FindFeaturePage(featurePages, 14, 2), 5, 0);
    } else {
        std::string name = controller.getAttributeString("ATTR_NAME_CONTROLLER_NAME");
        // A listed name may appear anywhere in the controller name, and one match is enough.
        for (const char* listed : RequeryCommandControllerNames)
            supported = supported || name.find(listed) != std::string::npos;
        // Firmware is considered only when the name did not match, and both attributes must be
        // present.
        if (!supported && controller.hasAttribute("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY") &&
            controller.hasAttribute("ATTR_NAME_FIRMWARE_VERSION")) {
            std::string family = controller.getAttributeString("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY");
            std::string version = controller.getAttributeString("ATTR_NAME_FIRMWARE_VERSION");
            // The leading number of the version text (0 without one), in
            // single precision.
            float number = static_cast<float>(std::strtod(version.c_str(), nullptr));
            // Both the family and the version must fit. The version compares as a decimal number,
            // not part by part: "4.52" and "10.01" pass, but "4.10" reads as 4.1 and fails. 4.5 is
            // exact in single precision, so "4.50" passes.
            supported = family.find("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PORVATH") != std::string::npos &&
                        number >= 4.5f;
        }
    }
    setYesNo(controller, "ATTR_NAME_REQUERY_COMMAND_SUPPORTED", supported);
}

void publishConnectorModeSupport(Schema::ArrayController& controller, Schema::ReplyBytes,
                                 Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    // All five flags come from byte 4 of this page, so without the page they are all published as
    // no.
    Schema::ReplyBytes p = page(featurePages, featurePagesInUse, 14, 5);
    setYesNo(controller, "ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED", replyBit(p, 4, 0));
    setYesNo(controller, "ATTR_NAME_NOTIFY_DRIVER_ON_EVENT_SUPPORTED", replyBit(p, 4, 1));
    setYesNo(controller, "ATTR_NAME_PCIE_RELAXED_ORDERING_SUPPORTED", replyBit(p, 4, 2));
    setYesNo(controller, "ATTR_NAME_EXPANDER_MINIMUM_SPINUP_TIME_SUPPORTED", replyBit(p, 4, 3));
    setYesNo(controller, "ATTR_NAME_PREBOOT_HEALTH_REPORTING_SUPPORTED", replyBit(p, 4, 4));
}

void publishBackplaneDiscoveryProtocolSupport(Schema::ArrayController& controller, Schema::ReplyBytes,
                                              Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    Schema::ReplyBytes p = page(featurePages, featurePagesInUse, 14, 7);
    // Unlike the other publishers, this one treats the presence of the page itself as the support
    // flag. Without the page only that one attribute is written, and the reboot and command
    // attributes are left alone.
    if (p.empty()) {
        setYesNo(controller, "ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CONFIG", false);
        return;
    }
    // Starts as no whenever the page is present; nothing in the page is consulted for it.
    setYesNo(controller, "ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL", false);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CONFIG", true);
    // Byte 20 counts only inside the page: a shorter page reads it as 0.
    setYesNo(controller, "ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT", replyBit(p, 20, 0));
    // Bits 0 to 3 of byte 20 each stand for one command. A value of 0x05 allows reading the
    // current setting and setting the one for the next reboot, but not reading the next-reboot
    // setting or the defaults.
    setYesNo(controller, "ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_NEXT_REBOOT", replyBit(p, 20, 1));
    setYesNo(controller, "ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_SET_NEXT_REBOOT", replyBit(p, 20, 2));
    setYesNo(controller, "ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_DEFAULTS", replyBit(p, 20, 3));
}

}  // namespace Operations
