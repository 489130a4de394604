#pragma once
// Which port modes a controller supports (RAID, HBA, Pellor, HBA mixed), the
// controller mode its identify reply reports, and, on a controller with any
// HBA capability, what SENSE CONTROLLER PARAMETERS (64h) says of the
// requested mode and the large write cache bypass threshold.
//
// Identify reply (little-endian):
//   184  dword  bit 20 extended fields valid, bit 25 HBA mode supported
//   237  byte   HBA mode byte, compared whole with 64h byte 123
//   240  dword  valid reply bytes
//   286  dword  bit 5 Pellor mode, bit 12 HBA mixed mode (valid above 286)
//   292  byte   controller mode: 0 RAID (Vorel), 1 HBA (valid above 292)
// SENSE CONTROLLER PARAMETERS:
//   123  byte   bit 2 HBA mixed mode enabled, bit 3 HBA mode enabled
//   224  dword  large write cache bypass threshold; 0 stands for 65
// Feature page 1/1 byte 4 bit 3: the bypass threshold is supported.
//
// "ATTR_NAME_CONTROLLER_MODE" set here is provisional on a mixed-mode
// controller (the controller parameters later work out the real one); the
// operation treats "ATTR_VALUE_CONTROLLER_MODE_UNKNOWN" as an unsupported
// mode.
#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// Sets the support flags and the controller mode, then, when the controller
// supports HBA, Pellor or mixed mode, sends 64h with a result of its own (a
// failure is not reported and ends the step).
void publishControllerModeSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                  Schema::ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
