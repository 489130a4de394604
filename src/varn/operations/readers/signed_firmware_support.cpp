/*
 * Turns one of two raw controller replies into a common set of flags and sets them as yes/no
 * attributes on the controller. publishSignedFirmwareSupport picks the source, the feature page
 * when feature pages are in use and the identify reply otherwise, and calls the matching decoder.
 * Both decoders fill the same SignedFirmwareFlags, where a flag without a bit in its source keeps
 * the default false. The publisher then decides from the source and the RAID mode which flags
 * become attributes.
 */
#include "varn/operations/readers/signed_firmware_support.h"

#include <algorithm>

#include "varn/operations/readers/controller_firmware_versions.h"
#include "varn/operations/readers/controller_reader_support.h"

namespace Operations {

namespace {

constexpr std::uint8_t kPage = 12, kSubpage = 1;
// Byte offsets of two 32-bit flag words in the identify reply; each is read only after its own
// presence test has passed.
constexpr std::size_t kExtendedFlags = 268, kSecondExtendedFlags = 286;

}  // namespace

// Overwrites just the flags the page has a bit for. VOMU2 has none, so both of its flags stay
// false and the publisher leaves them out for this source.
SignedFirmwareFlags decodeSignedFirmwarePage(Schema::ReplyBytes page) {
    // The page holds only the bytes its length covers: others read as 0.
    SignedFirmwareFlags f;
    f.signedFirmwareBypass = replyBit(page, 6, 0);
    f.signedFirmwareRequired = replyBit(page, 5, 5);
    // One bit answers both questions: with byte 5 bit 0 set VOD is supported and enabled, with it
    // clear it is neither. ACE works the same way with bit 1.
    f.vodSupported = f.vodEnabled = replyBit(page, 5, 0);
    f.aceSupported = f.aceEnabled = replyBit(page, 5, 1);
    // Support and use sit in different bytes: byte 5 bit 3 set with byte 6 bit 1 clear gives
    // supported but not enabled.
    f.moveLunSupported = replyBit(page, 5, 3);
    f.moveLunEnabled = replyBit(page, 6, 1);
    f.lunProfilingSupported = replyBit(page, 5, 4);
    f.lunProfilingEnabled = replyBit(page, 6, 2);
    f.inconsistencyEventNotificationControl = replyBit(page, 4, 4);
    f.diagnosticModeEnabled = replyBit(page, 4, 0);
    f.dcacheErrorHandlingSupported = replyBit(page, 5, 6);
    f.icacheErrorHandlingSupported = replyBit(page, 5, 7);
    f.clearNvramSupported = replyBit(page, 7, 0);
    f.familyIdSupported = replyBit(page, 7, 1);
    f.missingDriveCountSupported = replyBit(page, 7, 2);
    f.flashControllerOnce = replyBit(page, 7, 6);
    f.debugTokenSupported = replyBit(page, 7, 7);
    f.persistentEventLogSupported = replyBit(page, 11, 0);
    f.persistentEventLogPolicyChangeSupported = replyBit(page, 11, 7);
    f.ubmCapsFieldSupported = replyBit(page, 12, 0);
    f.ubmFwChunkingSupported = replyBit(page, 12, 1);
    f.hardwareSecurityCommandSupported = replyBit(page, 12, 2);
    return f;
}

SignedFirmwareFlags decodeSignedFirmwareIdentify(Schema::ReplyBytes identify, bool vodForced) {
    SignedFirmwareFlags f;
    // A forced controller gets true for both values even when bits 2 and 3 of byte 118 are clear;
    // the other flags still come from the reply.
    f.vodSupported = vodForced || replyBit(identify, 118, 2);
    f.vodEnabled = vodForced || replyBit(identify, 118, 3);
    f.aceSupported = replyBit(identify, 118, 4);
    f.aceEnabled = replyBit(identify, 118, 5);
    f.vomu2Supported = replyBit(identify, 122, 0);
    f.vomu2Enabled = replyBit(identify, 122, 1);
    f.moveLunSupported = replyBit(identify, 122, 2);
    f.moveLunEnabled = replyBit(identify, 122, 3);
    f.lunProfilingSupported = replyBit(identify, 122, 4);
    f.lunProfilingEnabled = replyBit(identify, 122, 5);
    // The presence test comes first, so a reply without the extended flags gives false and the
    // word at 268 is not looked at.
    f.inconsistencyEventNotificationControl =
        hasExtendedControllerFlags(identify) && replyDwordBit(identify, kExtendedFlags, 4);
    f.diagnosticModeEnabled = replyBit(identify, 41, 1);
    // Tested once for both cache flags, which share the 32-bit word at 286.
    bool second = hasSecondExtendedControllerFlags(identify);
    f.dcacheErrorHandlingSupported = second && replyDwordBit(identify, kSecondExtendedFlags, 20);
    f.icacheErrorHandlingSupported = second && replyDwordBit(identify, kSecondExtendedFlags, 21);
    return f;
}

void publishSignedFirmwareSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                  Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    SignedFirmwareFlags f;
    if (featurePagesInUse) {
        f = decodeSignedFirmwarePage(Schema::ArrayController::FindFeaturePage(featurePages, kPage, kSubpage));
    } else {
        // The name is read back from the controller, so it has to be set before this call or the
        // forced list cannot match. The comparison is of the whole text, not of pointers, because
        // one side is a std::string.
        std::string name = controller.getAttributeString("ATTR_NAME_CONTROLLER_NAME");
        bool forced = std::find(VodForcedControllerNames.begin(), VodForcedControllerNames.end(), name) !=
                      VodForcedControllerNames.end();
        f = decodeSignedFirmwareIdentify(identify, forced);
    }
    // The identify reply has no bits for these two, so without feature pages they are left unset
    // instead of being reported as false.
    if (featurePagesInUse) {
        setYesNo(controller, "ATTR_NAME_SIGNED_FIRMWARE_BYPASS", f.signedFirmwareBypass);
        setYesNo(controller, "ATTR_NAME_SIGNED_FIRMWARE_REQUIRED", f.signedFirmwareRequired);
    }
    if (controller.IsRAIDModeEnabled()) {
        setYesNo(controller, "ATTR_NAME_VOD_SUPPORTED", f.vodSupported);
        setYesNo(controller, "ATTR_NAME_VOD_ENABLED", f.vodEnabled);
        setYesNo(controller, "ATTR_NAME_ACE_SUPPORTED", f.aceSupported);
        setYesNo(controller, "ATTR_NAME_ACE_ENABLED", f.aceEnabled);
        setYesNo(controller, "ATTR_NAME_MOVE_LUN_SUPPORTED", f.moveLunSupported);
        setYesNo(controller, "ATTR_NAME_MOVE_LUN_ENABLED", f.moveLunEnabled);
        setYesNo(controller, "ATTR_NAME_LUN_PROFILING_SUPPORTED", f.lunProfilingSupported);
        setYesNo(controller, "ATTR_NAME_LUN_PROFILING_ENABLED", f.lunProfilingEnabled);
        setYesNo(controller, "ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL",
                 f.inconsistencyEventNotificationControl);
        // The page has no VOMU2 bits, so the pair is set only from the identify reply.
        if (!featurePagesInUse) {
            setYesNo(controller, "ATTR_NAME_VOMU2_SUPPORTED", f.vomu2Supported);
            setYesNo(controller, "ATTR_NAME_VOMU2_ENABLED", f.vomu2Enabled);
        }
    }
    // From here on the attributes depend on neither the RAID mode nor the source. After an
    // identify decode those from clear NVRAM onward are false, since that decoder does not fill
    // them.
    setYesNo(controller, "ATTR_NAME_DIAGNOSTIC_MODE_ENABLED", f.diagnosticModeEnabled);
    setYesNo(controller, "ATTR_NAME_DCACHE_ERROR_HANDLING_SUPPORTED", f.dcacheErrorHandlingSupported);
    setYesNo(controller, "ATTR_NAME_ICACHE_ERROR_HANDLING_SUPPORTED", f.icacheErrorHandlingSupported);
    setYesNo(controller, "ATTR_NAME_CLEAR_NVRAM_SUPPORTED", f.clearNvramSupported);
    setYesNo(controller, "ATTR_NAME_FAMILY_ID_SUPPORTED", f.familyIdSupported);
    setYesNo(controller, "ATTR_NAME_MISSING_DRIVE_COUNT_SUPPORTED", f.missingDriveCountSupported);
    setYesNo(controller, "ATTR_NAME_DEBUG_TOKEN_SUPPORTED", f.debugTokenSupported);
    setYesNo(controller, "ATTR_NAME_FLASH_CONTROLLER_ONCE", f.flashControllerOnce);
    setYesNo(controller, "ATTR_NAME_PERSISTENT_EVENT_LOG_SUPPORTED", f.persistentEventLogSupported);
    setYesNo(controller, "ATTR_NAME_PERSISTENT_EVENT_LOG_POLICY_CHANGE_SUPPORTED",
             f.persistentEventLogPolicyChangeSupported);
    setYesNo(controller, "ATTR_NAME_UBM_CAPS_FIELD_SUPPORTED", f.ubmCapsFieldSupported);
    setYesNo(controller, "ATTR_NAME_UBM_FW_CHUNKING_SUPPORTED", f.ubmFwChunkingSupported);
    setYesNo(controller, "ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED", f.hardwareSecurityCommandSupported);
}

}  // namespace Operations
