#pragma once
// Out-of-band management: I2C, MCTP, the out-of-band messaging interface
// and SPDM.
//
// publishI2CMCTPSupport (page 14/3, counting only with a data length above
// 1): byte 5 bits 0-4 I2C set, I2C get, MCTP get, MCTP set, out-of-band
// messaging supported; byte 6 bits 0-1 I2C and MCTP enabled. While I2C get
// is still false on a controller of an out-of-band capable family, a
// SENSE I2C INFO that succeeds makes I2C set, get and enabled true.
//
// publishSPDMSupport (page 14/13, byte 4): bits 0, 1, 2, 5, 3, 4 in
// publication order.
//
// publishManagementInterfaceInfo: with the support flags as published, 80h
// SENSE OOB MESSAGE INTERFACE (block 00060000h: active interface, flags and
// slave address at 0-2, pending ones at 4-6), SENSE I2C INFO (00010000h:
// address at 0, clock code and stretching at 1) and SENSE MCTP INFO
// (00020000h: EID, bus, device, function at 0-3), sharing one result of
// their own: the first failure stops the others and reaches nothing else.
#include <cstdint>
#include <string>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

void publishI2CMCTPSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                           Schema::ReplyBytes featurePages, bool featurePagesInUse);
void publishSPDMSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                        Schema::ReplyBytes featurePages, bool featurePagesInUse);
void publishManagementInterfaceInfo(Schema::ArrayController& controller);

}  // namespace Operations
