#pragma once
// Controller-based encryption: what the controller can encrypt with, its
// mode, the status flags of its identify reply, and, through the encryption
// sense commands (1Eh, the sub-code in the block field, 512-byte replies),
// its passwords, key caches, key manager, boot status, enabled features and
// recovery question.
//
// Identify reply (little-endian):
//   126  byte   capability flags, read without feature pages: bit 0
//               encryption supported, bits 2 to 6 key-manager mode
//               conversion, Ruvalo mixing, Keldra mixing, dynamic roles,
//               skip controller password
//   282  dword  status flags (encryption enabled, standalone mode, self
//               tests, passwords set, firmware locked, reason code ...)
//   286  dword  bits 0 and 1: encryption mode
// Feature page 7/1, byte 4: bit 0 supported, bits 1 to 5 as identify bits 2
// to 6, bit 6 feature breakout, bit 7 UEFI key management.
//
// Every encryption command shares one result of the reader's own: after the
// first failure no further command is sent (the later steps still remove
// their attributes), and no failure reaches the operation's result.
//
// The recovery question and the one-button pass phrase are never logged,
// and a recovery question that is the pass phrase is not published: the
// one-button mode attribute says the controller is set up that way.
#include <string>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// Publishes the encryption attributes of the controller. Without
// encryption support only "ATTR_NAME_ENCRYPTION_SUPPORTED" (and, from
// feature page 7/1, the UEFI key-management flag) is written; every other
// attribute keeps what an earlier run left.
void publishEncryptionInfo(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                           Schema::ReplyBytes featurePages, bool featurePagesInUse);

// The pass phrase that marks a controller set up in one-button mode: the
// controller's recovery question equals it. A process-wide setting (255
// printable characters by default); only compared, never sent or logged.
std::string oneButtonPassPhrase();
// Replaces the setting; an empty text turns the one-button test off (no
// recovery question then counts as the pass phrase).
void setOneButtonPassPhrase(const std::string& passPhrase);

}  // namespace Operations
