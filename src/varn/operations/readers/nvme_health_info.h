#pragma once
// The SMART / health information log (02h) of an NVMe drive on a non-RAID
// adapter, read from the first of three sources that answers:
//   1. Get Log Page (02h) through the drive's NVMe transport (a log that
//      came back shorter than the fields read counts as not read);
//   2. the system's storage protocol query on the drive's device node;
//   3. the SCSI translation: LOG SENSE supported pages, then the
//      informational exceptions page (2Fh) for a temperature.
// From a health log it publishes on the drive its interface, protocol and
// media type (an NVMe SSD), "ATTR_NAME_EXINFO_SUPPORTED", its status and
// five critical warnings, temperature, percentage used, power-on hours and
// the wear-out estimate or trip. Nothing is reported as a status.
//
// Health log layout (little-endian): byte 0 critical warning (bits 0-4),
// bytes 1-2 composite temperature in kelvin, byte 5 percentage used, bytes
// 128-135 power-on hours (low half of the 16-byte counter).
#include <cstdint>
#include <span>

#include "varn/commands/device_access.h"
#include "varn/core/device.h"

namespace Operations {

// The attributes of a 512-byte health log, published on the drive. A
// composite temperature below 273 K (none reported) publishes no
// temperature; 273 K publishes 0.
void publishNVMEHealthAttributes(Core::Device& drive, std::span<const std::uint8_t> log);

void readNVMEHealthInfo(Core::Device& drive, NVMEDevice& nvme, SCSIDevice& scsi);

}  // namespace Operations
