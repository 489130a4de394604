#pragma once
// Drive erase and sanitize support, with the RAID-maintenance capabilities
// the controller reports beside them, from feature pages 4/1 and 4/2 when
// feature pages are in use, else from the IDENTIFY CONTROLLER reply.
//
//   value                          page 4/1        identify reply
//   rapid parity initialization    byte 4 bit 1    268 bit 16 (*)
//   enhanced RPI                   byte 4 bit 1    268 bit 23 (*)
//   all-RAID RPI base              byte 7 bit 0    286 bit 18 (*)
//   controller sanitize            byte 4 bit 2    286 bit 11 (*)
//   modify rebuild mode            byte 4 bit 3    286 bit 10 (*)
//   logical drive erase            byte 4 bit 4    286 bit 6 CLEAR (*)
//   rapid rebuild                  byte 4 bit 5    268 bit 29 (*)
//   rollback                       byte 4 bit 6    268 bit 22 (*)
//   drive erase supported          byte 4 bit 7    118 bit 0
//   BMIC sensor                    byte 5 bit 1    286 bit 17 (*)
//   drive erase enabled            byte 6 bit 0    118 bit 1
//   surface-scan completion time   byte 7 bit 1    false
//
// (*) behind its identify-reply test; a failed test gives false. Page 4/2
// gives the per-mode erase and sanitize attributes (byte 4 bits 0-2 erase
// on RAID, HBA, mixed; byte 5 bits 0-2 sanitize; byte 6 bit 0 both lock
// modes). Controller sanitize needs the process-wide sanitize capability
// mask on; all-RAID RPI needs "ATTR_NAME_CONTROLLER_OEM_ID" =
// "ATTR_VALUE_CONTROLLER_OEM_ID_CISCO".
#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

void publishDriveEraseSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                              Schema::ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
