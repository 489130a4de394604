#pragma once
// Signed firmware and the extended controller flags, from feature page 12,
// subpage 1 when feature pages are in use, else from the IDENTIFY CONTROLLER
// reply. A page byte the page's length does not cover gives false for all
// its bits; an absent page gives false for everything.
//
//   value                          page 12/1              identify reply
//   signed firmware bypass         byte 6 bit 0           -
//   signed firmware required       byte 5 bit 5           -
//   VOD supported / enabled        byte 5 bit 0 (both)    byte 118 bits 2 / 3 (*)
//   ACE supported / enabled        byte 5 bit 1 (both)    byte 118 bits 4 / 5
//   VOMU2 supported / enabled      -                      byte 122 bits 0 / 1
//   move LUN supported / enabled   byte 5 bit 3 / 6 bit 1 byte 122 bits 2 / 3
//   LUN profiling sup. / enabled   byte 5 bit 4 / 6 bit 2 byte 122 bits 4 / 5
//   inconsistency event control    byte 4 bit 4           extended flags (268) bit 4
//   diagnostic mode enabled        byte 4 bit 0           byte 41 bit 1
//   D-cache / I-cache error hdl.   byte 5 bits 6 / 7      second ext. flags (286) bits 20 / 21
//   clear NVRAM, family id,        byte 7 bits 0, 1, 2,   false
//   missing drive count, flash     6, 7
//   controller once, debug token
//   persistent event log, policy   byte 11 bits 0 / 7     false
//   UBM caps field, UBM firmware   byte 12 bits 0, 1, 2   false
//   chunking, hardware security
//   command
//
// (*) both true for a controller named in VodForcedControllerNames. The
// extended flags count only behind their identify-reply tests.
#include <array>
#include <string>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// Controllers whose identify reply need not report VOD.
inline constexpr std::array<const char*, 1> VodForcedControllerNames = {
    "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K002",
};

struct SignedFirmwareFlags {
    bool signedFirmwareBypass = false;
    bool signedFirmwareRequired = false;
    bool vodSupported = false;
    bool vodEnabled = false;
    bool aceSupported = false;
    bool aceEnabled = false;
    bool vomu2Supported = false;
    bool vomu2Enabled = false;
    bool moveLunSupported = false;
    bool moveLunEnabled = false;
    bool lunProfilingSupported = false;
    bool lunProfilingEnabled = false;
    bool inconsistencyEventNotificationControl = false;
    bool diagnosticModeEnabled = false;
    bool dcacheErrorHandlingSupported = false;
    bool icacheErrorHandlingSupported = false;
    bool clearNvramSupported = false;
    bool familyIdSupported = false;
    bool missingDriveCountSupported = false;
    bool flashControllerOnce = false;
    bool debugTokenSupported = false;
    bool persistentEventLogSupported = false;
    bool persistentEventLogPolicyChangeSupported = false;
    bool ubmCapsFieldSupported = false;
    bool ubmFwChunkingSupported = false;
    bool hardwareSecurityCommandSupported = false;
};

// From page 12/1 as FindFeaturePage answers it (empty when absent).
SignedFirmwareFlags decodeSignedFirmwarePage(Schema::ReplyBytes page);
// From the identify reply; vodForced makes both VOD values true.
SignedFirmwareFlags decodeSignedFirmwareIdentify(Schema::ReplyBytes identify, bool vodForced);

// Sets the yes/no attributes in this order: with feature pages in use
// "ATTR_NAME_SIGNED_FIRMWARE_BYPASS" and "ATTR_NAME_SIGNED_FIRMWARE_REQUIRED";
// in RAID mode the VOD, ACE, move-LUN and LUN-profiling pairs and
// "ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL", and,
// without feature pages, the VOMU2 pair; always the other thirteen, from
// "ATTR_NAME_DIAGNOSTIC_MODE_ENABLED" to
// "ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED".
void publishSignedFirmwareSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                  Schema::ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
