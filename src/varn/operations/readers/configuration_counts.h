#pragma once
// The controller's configuration as a whole: why it refuses its
// configuration, whether a logical drive needs attention, whether every
// logical drive uses a layout this library knows, and the counts of its
// arrays, logical drives and physical drives.
//
// Identify reply (little-endian):
//   30   byte   bit 2 unsupported configuration, bit 5 maximum volumes
//               reached, bit 6 maximum physical drives reached, bit 7 not
//               backwards compatible
//   114  byte   bits 3 and 4 unsupported parity RAID, bit 6 redundant paths
//               not supported
//   234  word   bit 11 abnormal logical drive, bit 12 unflushable cache held
//               by a locked self-encrypting drive, bit 13 dirty cache not
//               flushed at power-up
// SENSE LOGICAL DRIVE STATUS (12h) byte 0: status, 6 wrong drive replaced,
// 7 drive improperly connected. SENSE LOGICAL DRIVE CONFIGURATION (50h):
// word 10 not 0 when the logical drive exists, byte 82 its layout code
// (known up to 20). Both are sent directly, one per logical-drive number
// below the controller's maximum; a drive that does not answer is skipped.
#include <cstdint>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// Sets "ATTR_NAME_CONTROLLER_DISABLED_CONFIG_STATUS" (the last matching
// rule wins).
void publishDisabledConfigStatus(Schema::ArrayController& controller, Schema::ReplyBytes identify);

// Sets "ATTR_NAME_HAS_LOGICAL_DRIVE_WITH_ABNORMAL_STATE" true when a logical
// drive reports status 6 or 7 (the scan stops at the first) or identify
// word 234 has bit 11, 12 or 13 set; removes it otherwise.
void publishAbnormalLogicalDriveState(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                      std::uint16_t logicalDriveCount);

// True when every existing logical drive (as many as the controller
// reports) has a known layout code; on false the controller state
// "ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_STORAGEMOD_VERSION" is published.
bool checkLogicalDriveConfigurations(Schema::ArrayController& controller, std::uint16_t logicalDriveCount);

// Counts arrays (and cache arrays), data, cache, cached and encrypted
// logical drives, and data, cache, spare, unassigned, HBA-mode and encrypted
// physical drives from the tree below the controller; the cache-array
// count error and the SSD-caching no-battery warning.
void publishConfigurationCounts(Schema::ArrayController& controller);

}  // namespace Operations
