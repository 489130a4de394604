#pragma once
// Two steps of the controller parameters (controller_parameters.h): the
// drive write cache (DWC) policies a controller applies to each kind of
// drive in each situation, or its single drive write cache setting; and the
// RAID-mode settings of SENSE CONTROLLER PARAMETERS (64h).
//
// Parameters reply (little-endian): byte 5 bit 2 inconsistency repair, bit
// 3 degraded-performance optimisation, bit 4 surface-analysis
// inconsistency notification, bit 6 RAID 1 write buffering, bit 7 request
// coalescing off; word 6 queue depth code; byte 10 elevator sort (0 on);
// bytes 14 and 15 rebuild and expand priority; byte 125 bit 0 drive write
// cache, bit 6 fail drives with SMART errors, bit 7 predictive spare
// rebuild; dword 188 valid bytes; byte 196 bit 2 manual rebuild; dword 200
// bit 5 right PHYs, bit 14 notify the driver; word 204 flexible latency
// scheduler code; bytes 256 and 257 data and instruction cache error
// handling; bytes 280 to 285 the DWC policy of SAS HDD, SAS SSD, SATA HDD,
// SATA SSD, NVMe HDD, NVMe SSD: 2 bits each for configured (bits 0-1),
// unconfigured (2-3) and HBA (4-5) drives: 0 default, 1 enable, 2 disable,
// 3 unchanged.
// Identify reply: dword 184 bit 14 (no single DWC setting), dword 268 bits
// 5, 6 and 15 (RAID 1 write buffering, configuring it, predictive spare
// rebuild). Feature page 2/1: byte 4 bit 3, byte 6 bit 2 (the same two).
#include <cstdint>
#include <string>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

void publishDriveWriteCachePolicy(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                  Schema::ReplyBytes parameters, std::uint16_t logicalDriveCount);

void publishRaidModeParameters(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                               Schema::ReplyBytes parameters, Schema::ReplyBytes featurePages, bool featurePagesInUse,
                               std::uint16_t logicalDriveCount, bool transformation);

// The value of one of the eighteen policy attributes
// ("ATTR_NAME_DWC_POLICY_<kind>_<situation>") from the six policy bytes.
// "Unchanged" is reported only for drives in configured arrays.
std::string dwcPolicyValue(const std::string& name, Schema::ReplyBytes policyBytes);

}  // namespace Operations
