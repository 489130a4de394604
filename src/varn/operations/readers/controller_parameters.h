#pragma once
// The settings of SENSE CONTROLLER PARAMETERS (64h, 512 bytes): the
// controller mode of a mixed-mode controller worked out from its ports'
// modes, the event-log and spin-down policies, preboot health reporting,
// the POST prompt time-out, the boot volumes, port-mode change flags,
// expander scan times, the sanitize lock, the PCIe relaxed ordering and
// request sizes; and, through drive_write_cache_policy.h, the drive write
// cache policies and the RAID-mode settings. Each attribute is guarded by
// the support attribute an earlier step of the operation published.
//
// Parameters reply (little-endian): byte 120 POST prompt time-out; 156 and
// 172 the primary and secondary boot volumes (16 bytes each); dword 200
// bit 16 persistent event-log policy, bit 22 spares spin down; byte 278
// bits 0-1 port-mode change state; byte 279 bits 0-1 sanitize lock, bits
// 4-5 pending sanitize lock; words 286 and 288 expander scan times; bytes
// 290 and 291 PCIe relaxed ordering now and after restart; 292 to 294
// PCIe payload, read request and override codes; 295 preboot health (0:
// errors reported).
// Subsystem reply: bytes 492 and 493 the port counts; byte 9 of each port
// record (717 + 32i internal, 8 records; 973 + 32i external, as far as the
// reply goes) its connector mode: 0 RAID, 1 HBA, 2 mixed, 255 none.
// Identify reply: byte 527 bit 7, a read request size override size is
// reported.
#include <string>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// The text argument is not used.
void publishControllerParameters(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                 Schema::ReplyBytes parameters, Schema::ReplyBytes subsystem, const std::string& text,
                                 Schema::ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
