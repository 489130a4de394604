#pragma once
// Mappers of the physical-drive information operation that turn one more
// source of drive data each into attributes of the drive: the drive's VPD
// page 80h serial number, its exposure to the operating system, the OEM
// data the controller keeps for it (84h), the NVMe health and vendor logs
// (the two halves of the AAh reply) and the MNP statistics (A0h).
//
// A failed command publishes nothing of its group; nothing here changes the
// operation's result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "varn/common/shared_ptr.h"
#include "varn/core/device.h"
#include "varn/operations/readers/physical_drive_visit.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// The bytes from the last to the first, two upper-case hexadecimal digits
// each: a little-endian counter, most significant digit first. Empty for a
// null pointer or a count of 0.
std::string hexFromLittleEndian(const std::uint8_t* bytes, std::size_t count);

// "ATTR_NAME_VPD80_SERIAL_NUMBER" from INQUIRY VPD page 80h: at most the
// page length's characters from byte 4, up to the first NUL, and never past
// the 255 bytes asked for.
void publishVPD80SerialNumber(Common::shared_ptr<Core::Device> drive);

// The NVMe SMART / health log (bytes 0 to 511 of the reply) as the
// "ATTR_NAME_LOG1_" attributes, and the vendor log (bytes 512 to 1023) as
// the "ATTR_NAME_LOG2_" attributes; a field the reply does not hold is
// skipped.
void publishNVMEHealthLog(Core::Device& drive, Schema::ReplyBytes reply);
void publishNVMEVendorLog(Core::Device& drive, Schema::ReplyBytes reply);

// Steps of the physical-drive information operation.
// Extended drive data (84h, when the controller keeps it and identify byte
// 2608 is 1): "ATTR_NAME_PHYSICAL_DRIVE_OEM_ID_1_SKU" and
// "..._PART_NUMBER" (visit step 6).
void publishExtendedDriveData(PhysicalDriveVisit& visit);
// "ATTR_NAME_MASKED_FROM_HBA_HAS_RIS" and "ATTR_NAME_DRIVE_EXPOSED_TO_OS"
// from the controller's mode and the drive's flags (visit step 15).
void publishDriveExposure(PhysicalDriveVisit& visit);
// The MNP statistics (A0h) of a stamped drive; all-ones fields are skipped
// but for the service hours and predictive failures (status decision).
void publishMNPStatistics(PhysicalDriveVisit& visit);

}  // namespace Operations
