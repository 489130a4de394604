#pragma once
// The cache's backup power source and the green backup (the cache contents
// saved to flash memory and restored from it), from SENSE CONTROLLER CACHE
// CONFIG STATUS (C1h), on controllers that report them
// ("ATTR_NAME_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED", feature page
// 1/1).
//
// Cache reply (little-endian, unaligned): byte 232 backup power status
// code, word 233 backups made, dwords 235 and 239 the last backup and
// restore times, bytes 243 and 244 the green backup version, word 245 the
// backup hardware error bits, byte 247 bit 0 preservation enabled, bit 1
// preservation set.
#include <cstdint>
#include <string>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// The nine attributes are removed, then set again while the status is
// supported (a status code above 7 sets the empty text).
void publishBackupPowerStatus(Schema::ArrayController& controller, Schema::ReplyBytes cache);

// "ATTR_NAME_BACKUP_HARDWARE_ERROR" of the error bits: no error, the error
// of the lowest set bit of the low byte, or unknown for high bits only.
std::string backupHardwareErrorValue(std::uint16_t bits);

}  // namespace Operations
