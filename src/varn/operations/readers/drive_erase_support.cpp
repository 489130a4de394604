/*
 * Gathers the erase, sanitize and RAID-maintenance flags into one EraseFlags record, taken from
 * feature page 4/1 or from the identify reply, and publishes them as yes/no attributes of the
 * controller. featurePagesInUse alone picks the source, and flags of the two are not mixed. The
 * per-mode erase attributes and the BMIC sensor do not depend on RAID mode, while the maintenance
 * attributes at the end do, so the controller's mode has to be known before the call.
 */
#include "varn/operations/readers/drive_erase_support.h"

#include "varn/operations/readers/controller_firmware_versions.h"
#include "varn/operations/readers/controller_reader_support.h"
#include "varn/transport/capability_mask.h"

namespace Operations {

namespace {

struct EraseFlags {
    bool rpi = false;
    bool enhancedRpi = false;
    bool allRaidRpiBase = false;
    bool sanitize = false;
    bool modifyRebuildMode = false;
    bool logicalDriveErase = false;
    bool rapidRebuild = false;
    bool rollback = false;
    bool driveEraseSupported = false;
    bool bmicSensor = false;
    bool driveEraseEnabled = false;
    bool surfaceScanCompletionTime = false;
};

EraseFlags fromPage(Schema::ReplyBytes page) {
    // Bytes the page's length does not cover read as 0.
    EraseFlags f;
    // One bit feeds both flags, so with feature pages the two are equal; the identify reply has a
    // bit for each.
    f.rpi = f.enhancedRpi = replyBit(page, 4, 1);
    f.sanitize = replyBit(page, 4, 2);
    f.modifyRebuildMode = replyBit(page, 4, 3);
    f.logicalDriveErase = replyBit(page, 4, 4);
    f.rapidRebuild = replyBit(page, 4, 5);
    f.rollback = replyBit(page, 4, 6);
    f.driveEraseSupported = replyBit(page, 4, 7);
    f.bmicSensor = replyBit(page, 5, 1);
    f.driveEraseEnabled = replyBit(page, 6, 0);
    // Byte 7 replaces the base of all-RAID RPI when the page reaches it.
    f.allRaidRpiBase = pageLength(page) >= 4 ? replyBit(page, 7, 0) : f.rpi;
    // With a data length of 3 the page ends at byte 6: this flag is then false, while the all-RAID
    // base above takes the value of rpi.
    f.surfaceScanCompletionTime = replyBit(page, 7, 1);
    return f;
}

EraseFlags fromIdentify(Schema::ReplyBytes identify) {
    EraseFlags f;
    f.driveEraseSupported = replyBit(identify, 118, 0);
    f.driveEraseEnabled = replyBit(identify, 118, 1);
    if (hasExtendedControllerFlags(identify)) {
        // Bit 16 of the little-endian dword at 268 is bit 0 of byte 270.
        f.rpi = replyDwordBit(identify, 268, 16);
        f.rollback = replyDwordBit(identify, 268, 22);
        f.enhancedRpi = replyDwordBit(identify, 268, 23);
        f.rapidRebuild = replyDwordBit(identify, 268, 29);
    }
    if (hasSecondExtendedControllerFlags(identify)) {
        // Inverted: a clear bit means supported. A field beyond the reply's end reads as 0, so
        // without the enclosing test a short reply would turn this flag on.
        f.logicalDriveErase = !replyDwordBit(identify, 286, 6);
        f.modifyRebuildMode = replyDwordBit(identify, 286, 10);
        f.sanitize = replyDwordBit(identify, 286, 11);
        f.bmicSensor = replyDwordBit(identify, 286, 17);
        f.allRaidRpiBase = replyDwordBit(identify, 286, 18);
    }
    return f;
}

}  // namespace

void publishDriveEraseSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                              Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    EraseFlags f;
    // Read once, so both places that publish controller sanitize use the same mask value within a
    // call.
    bool sanitizeMask = Core::CapabilityMask::sanitizeSupport.load();
    if (featurePagesInUse) {
        f = fromPage(Schema::ArrayController::FindFeaturePage(featurePages, 4, 1));
        Schema::ReplyBytes modes = Schema::ArrayController::FindFeaturePage(featurePages, 4, 2);
        // Without page 4/2 none of these attributes is set here; the sanitize and drive erase ones
        // then depend on the RAID-mode part below.
        if (!modes.empty()) {
            std::uint16_t length = pageLength(modes);
            setYesNo(controller, "ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED", f.sanitize && sanitizeMask);
            setYesNo(controller, "ATTR_NAME_DRIVE_ERASE_ENABLED", f.driveEraseEnabled);
            setYesNo(controller, "ATTR_NAME_DRIVE_ERASE_SUPPORTED", f.driveEraseSupported);
            // Data starts at byte 4, so a length of 1 covers byte 4, 2 adds byte 5 and 3 adds byte
            // 6. A short page leaves the per-mode attributes unset, but makes both lock attributes
            // FALSE.
            if (length >= 1) {
                setYesNo(controller, "ATTR_NAME_DRIVE_ERASE_ON_RAID", replyBit(modes, 4, 0));
                setYesNo(controller, "ATTR_NAME_DRIVE_ERASE_ON_HBA", replyBit(modes, 4, 1));
                setYesNo(controller, "ATTR_NAME_DRIVE_ERASE_ON_MIXED", replyBit(modes, 4, 2));
            }
            if (length >= 2) {
                setYesNo(controller, "ATTR_NAME_SANITIZE_ON_RAID", replyBit(modes, 5, 0));
                setYesNo(controller, "ATTR_NAME_SANITIZE_ON_HBA", replyBit(modes, 5, 1));
                setYesNo(controller, "ATTR_NAME_SANITIZE_ON_MIXED", replyBit(modes, 5, 2));
            }
            bool lock = length >= 3 && replyBit(modes, 6, 0);
            setYesNo(controller, "ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED", lock);
            setYesNo(controller, "ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_SUPPORTED", lock);
        }
    } else {
        f = fromIdentify(identify);
        // The identify reply has no per-mode bits, so erase is given as possible in RAID mode
        // only; the per-mode sanitize and lock attributes are not set on this path.
        setYesNo(controller, "ATTR_NAME_DRIVE_ERASE_ON_RAID", true);
        setYesNo(controller, "ATTR_NAME_DRIVE_ERASE_ON_HBA", false);
        setYesNo(controller, "ATTR_NAME_DRIVE_ERASE_ON_MIXED", false);
    }
    setYesNo(controller, "ATTR_NAME_BMIC_SENSOR_SUPPORTED", f.bmicSensor);
    if (!controller.IsRAIDModeEnabled()) return;
    bool cisco = controller.hasAttributeValue("ATTR_NAME_CONTROLLER_OEM_ID", "ATTR_VALUE_CONTROLLER_OEM_ID_CISCO");
    // Repeats the values of the page 4/2 block, as do the two drive erase lines below. This covers
    // a RAID-mode controller that was read from the identify reply or has no page 4/2.
    setYesNo(controller, "ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED", f.sanitize && sanitizeMask);
    setYesNo(controller, "ATTR_NAME_LOGICAL_DRIVE_ERASE_SUPPORTED", f.logicalDriveErase);
    setYesNo(controller, "ATTR_NAME_MODIFY_REBUILD_MODE_SUPPORTED", f.modifyRebuildMode);
    setYesNo(controller, "ATTR_NAME_IS_ROLLBACK_SUPPORTED", f.rollback);
    setYesNo(controller, "ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED", f.rpi);
    setYesNo(controller, "ATTR_NAME_ENHANCED_RPI_SUPPORTED", f.enhancedRpi);
    setYesNo(controller, "ATTR_NAME_RAPID_REBUILD_SUPPORTED", f.rapidRebuild);
    setYesNo(controller, "ATTR_NAME_ALL_RAID_RPI_SUPPORTED", f.allRaidRpiBase && cisco);
    setYesNo(controller, "ATTR_NAME_DRIVE_ERASE_ENABLED", f.driveEraseEnabled);
    setYesNo(controller, "ATTR_NAME_DRIVE_ERASE_SUPPORTED", f.driveEraseSupported);
    setYesNo(controller, "ATTR_NAME_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED", f.surfaceScanCompletionTime);
}

}  // namespace Operations
