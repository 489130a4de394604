#pragma once
// Managed self-encrypting drives: whether the controller can manage SEDs
// and in which modes (feature page 17/1 byte 4: bit 0 supported, bits 1 to
// 3 local mode, remote mode, remote-mode rekey), its management state
// (identify byte 540: enabled, local mode, remote mode, controller password
// enabled, key management server inactive, operation in progress, master
// key extracted, unsupported firmware flashed), and through the managed-SED
// sense commands (E8h, sub-code in the block field):
//
//   sub-code 1 (64 bytes): controller password; byte 0 bit 0 set, bit 1
//                          suspended; dword at 1 lockout timer; byte 5
//                          unlock attempts left
//   sub-code 6 (64 bytes): dword 0 the key management server's pending action
//   sub-code 2 (64 bytes): dword 0 bits 0 to 9 management status (waiting
//                          on the controller password first)
//   sub-code 8 (640 bytes): master key identifier, remote mode: dword 0 the
//                          byte count, the bytes from 8 (at most 632)
//   sub-code 4 (64 bytes): master key identifier, 32 characters at 0
//
// The password command has a result of its own; the other three share one,
// so a failure stops the ones after it. No failure reaches the operation's
// result. A page 17/1 that does not cover byte 4 reads as all flags clear.
#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

void publishManagedSEDInfo(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                           Schema::ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
