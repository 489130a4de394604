/*
 * Fills one RaidFeatureFlags value from either the feature page or the identify reply, then
 * publishes it as yes/no attributes. Both decoders only read bytes; the controller is touched by
 * the publishing function alone. That function first clears every attribute it owns, so a
 * controller that has left RAID mode is left without the RAID-only ones instead of with old
 * answers. The software RAID mark is read from the controller and matters only to the identify
 * decoder.
 */
#include "varn/operations/readers/raid_feature_support.h"

#include "varn/operations/readers/controller_firmware_versions.h"
#include "varn/operations/readers/controller_reader_support.h"

namespace Operations {

namespace {

constexpr std::size_t kFlags = 184, kExtendedFlags = 268, kSecondExtendedFlags = 286;

// Must name each attribute that publishRaidFeatureSupport sets: one missing here would keep its
// old value once the controller is out of RAID mode.
constexpr const char* kOwned[] = {
    "ATTR_NAME_4K_RAID_SUPPORTED",
    "ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_SUPPORTED",
    "ATTR_NAME_ROAMING_SPARES_SUPPORTED",
    "ATTR_NAME_SPINDOWN_SPARES_SUPPORTED",
    "ATTR_NAME_FIRMWARE_SUPPORTS_REORDER_COMMAND",
    "ATTR_NAME_MPG_SUPPORTED",
    "ATTR_NAME_PARITY_RAID_SUPPORTED",
    "ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION_SUPPORTED",
    "ATTR_NAME_NWAY_MIRRORING_SUPPORTED",
    "ATTR_NAME_SPLIT_MIRROR_SUPPORTED",
    "ATTR_NAME_NWAY_MIRRORING_ENABLED",
    "ATTR_NAME_SPLIT_MIRROR_ENABLED",
    "ATTR_NAME_ONLINE_SPLIT_MIRROR_SUPPORTED",
    "ATTR_NAME_ONLINE_SPLIT_MIRROR_ENABLED",
    "ATTR_NAME_IS_OZM_SUPPORTED",
    "ATTR_NAME_INCONSISTENCY_REPAIR_POLICY_SUPPORTED",
    "ATTR_NAME_RAID_50_SUPPORTED",
    "ATTR_NAME_RAID_50_ENABLED",
    "ATTR_NAME_RAID_60_SUPPORTED",
    "ATTR_NAME_RAID_60_ENABLED",
    "ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED",
    "ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED",
};

}  // namespace

// For RAID 50, RAID 60 and n-way mirroring the enabled bits are in byte 7 but the supported bits
// are in the field at 8. A page of length 4 can therefore give enabled without supported.
RaidFeatureFlags decodeRaidFeaturePage(Schema::ReplyBytes page) {
    // The page holds only the bytes its length covers: others read as 0.
    RaidFeatureFlags f;
    f.mpg = replyBit(page, 4, 0);
    f.clearControllerConfig = replyBit(page, 4, 1);
    f.reorderCommand = replyBit(page, 4, 4);
    f.splitMirrorSupported = replyBit(page, 4, 6);
    f.onlineSplitMirrorSupported = replyBit(page, 4, 7);
    f.overprovisioningOptimization = replyBit(page, 5, 2);
    f.parityRaid = replyBit(page, 5, 4);
    f.raid4K = replyBit(page, 5, 5);
    f.minimumStripSize = replyBit(page, 5, 6);
    f.roamingSpares = replyBit(page, 6, 0);
    f.spindownSpares = replyBit(page, 6, 3);
    f.splitMirrorEnabled = replyBit(page, 7, 0);
    f.onlineSplitMirrorEnabled = replyBit(page, 7, 1);
    f.raid50Enabled = replyBit(page, 7, 2);
    f.raid60Enabled = replyBit(page, 7, 3);
    f.nwayMirroringEnabled = replyBit(page, 7, 4);
    // The 32-bit field needs a length of at least 5; a shorter page ends
    // before byte 12, so the field reads 0.
    if (pageLength(page) >= 5) {
        std::uint32_t field = Schema::replyDword(page, 8);
        // A dword cut off by the page's end is rebuilt from what is there, lowest byte first.
        if (!Schema::replyHolds(page, 8, 4)) {
            // Length 5 to 7: only the bytes present count.
            field = 0;
            // Length 5 brings only byte 8, enough for OZM (bit 4) and RAID 50 (bit 7); RAID 60
            // (bit 8) and n-way mirroring (bit 10) need byte 9, so length 6. Bytes 90h 05h build
            // 0590h, which sets all four.
            for (std::size_t i = 8; i < page.size() && i < 12; ++i) field |= std::uint32_t(page[i]) << (8 * (i - 8));
        }
        f.ozm = (field >> 4 & 1u) != 0;
        f.raid50Supported = (field >> 7 & 1u) != 0;
        f.raid60Supported = (field >> 8 & 1u) != 0;
        f.nwayMirroringSupported = (field >> 10 & 1u) != 0;
    }
    return f;
}

// Software RAID masks only the split mirror flags, offline and online; the others are read the
// same way for both kinds. 4K RAID and spin-down spares have no bit here and keep their default of
// false.
RaidFeatureFlags decodeRaidFeatureIdentify(Schema::ReplyBytes identify, bool softwareRaid) {
    RaidFeatureFlags f;
    std::uint8_t ozm = Schema::replyByte(identify, 117);
    // A range test on the whole byte, both ends included: C0h and C9h count, BFh and CAh do not.
    f.ozm = ozm >= 0xC0 && ozm <= 0xC9;
    f.splitMirrorSupported = !softwareRaid && replyBit(identify, 118, 6);
    f.splitMirrorEnabled = !softwareRaid && replyBit(identify, 118, 7);
    f.raid50Supported = replyBit(identify, 119, 2);
    f.raid50Enabled = replyBit(identify, 119, 3);
    f.raid60Supported = replyBit(identify, 119, 4);
    f.raid60Enabled = replyBit(identify, 119, 5);
    f.onlineSplitMirrorSupported = !softwareRaid && replyBit(identify, 122, 6);
    f.onlineSplitMirrorEnabled = !softwareRaid && replyBit(identify, 122, 7);
    f.nwayMirroringSupported = replyBit(identify, 123, 0);
    f.nwayMirroringEnabled = replyBit(identify, 123, 1);
    // This bit has the opposite sense to its neighbours: a flags field of 0 means parity RAID is
    // supported, while reorder and MPG read false.
    f.parityRaid = !replyDwordBit(identify, kFlags, 0);
    f.reorderCommand = replyDwordBit(identify, kFlags, 2);
    f.mpg = replyDwordBit(identify, kFlags, 4);
    f.roamingSpares = hasExtendedControllerFlags(identify) && replyDwordBit(identify, kExtendedFlags, 18);
    // When the test fails, these three keep their default of false, whatever bytes are at 286.
    if (hasSecondExtendedControllerFlags(identify)) {
        f.overprovisioningOptimization = replyDwordBit(identify, kSecondExtendedFlags, 2);
        f.clearControllerConfig = replyDwordBit(identify, kSecondExtendedFlags, 3);
        f.minimumStripSize = replyDwordBit(identify, kSecondExtendedFlags, 24);
    }
    return f;
}

void publishRaidFeatureSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                               Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    // Runs before the mode test, so it applies in either mode. The software RAID attribute read
    // next is not in the list and survives the clearing.
    for (const char* name : kOwned) controller.removeAttribute(name);
    RaidFeatureFlags f =
        featurePagesInUse
            ? decodeRaidFeaturePage(Schema::ArrayController::FindFeaturePage(featurePages, 2, 1))
            : decodeRaidFeatureIdentify(identify, controller.isTrue("ATTR_NAME_IS_SOFTWARE_RAID"));
    // Outside RAID mode these attributes stay absent, which is not the same as being set to no.
    if (controller.IsRAIDModeEnabled()) {
        setYesNo(controller, "ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_SUPPORTED", f.overprovisioningOptimization);
        setYesNo(controller, "ATTR_NAME_ROAMING_SPARES_SUPPORTED", f.roamingSpares);
        setYesNo(controller, "ATTR_NAME_SPINDOWN_SPARES_SUPPORTED", f.spindownSpares);
        setYesNo(controller, "ATTR_NAME_FIRMWARE_SUPPORTS_REORDER_COMMAND", f.reorderCommand);
        setYesNo(controller, "ATTR_NAME_MPG_SUPPORTED", f.mpg);
        setYesNo(controller, "ATTR_NAME_PARITY_RAID_SUPPORTED", f.parityRaid);
        // There is no separate flag for this one: it follows parity RAID, just as the
        // inconsistency repair policy below follows OZM.
        setYesNo(controller, "ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION_SUPPORTED", f.parityRaid);
        setYesNo(controller, "ATTR_NAME_NWAY_MIRRORING_SUPPORTED", f.nwayMirroringSupported);
        setYesNo(controller, "ATTR_NAME_NWAY_MIRRORING_ENABLED", f.nwayMirroringEnabled);
        setYesNo(controller, "ATTR_NAME_SPLIT_MIRROR_SUPPORTED", f.splitMirrorSupported);
        setYesNo(controller, "ATTR_NAME_SPLIT_MIRROR_ENABLED", f.splitMirrorEnabled);
        setYesNo(controller, "ATTR_NAME_ONLINE_SPLIT_MIRROR_SUPPORTED", f.onlineSplitMirrorSupported);
        setYesNo(controller, "ATTR_NAME_ONLINE_SPLIT_MIRROR_ENABLED", f.onlineSplitMirrorEnabled);
        setYesNo(controller, "ATTR_NAME_IS_OZM_SUPPORTED", f.ozm);
        setYesNo(controller, "ATTR_NAME_INCONSISTENCY_REPAIR_POLICY_SUPPORTED", f.ozm);
        setYesNo(controller, "ATTR_NAME_RAID_50_SUPPORTED", f.raid50Supported);
        setYesNo(controller, "ATTR_NAME_RAID_50_ENABLED", f.raid50Enabled);
        setYesNo(controller, "ATTR_NAME_RAID_60_SUPPORTED", f.raid60Supported);
        setYesNo(controller, "ATTR_NAME_RAID_60_ENABLED", f.raid60Enabled);
        setYesNo(controller, "ATTR_NAME_4K_RAID_SUPPORTED", f.raid4K);
        setYesNo(controller, "ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED", f.minimumStripSize);
    }
    // Set in either mode, so clearing the configuration can be offered when RAID mode is off.
    setYesNo(controller, "ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED", f.clearControllerConfig);
}

}  // namespace Operations
