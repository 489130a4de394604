#pragma once
// A controller's identity and ports from SENSE SUBSYSTEM INFORMATION (66h,
// 2048 bytes): port world-wide name, host, controller and cache serial
// numbers, the Skaldor family's HBA-mode revisions, the driver version a
// controller of the PQI driver family reports, the port counts,
// temperatures, the backup power type (from a SENSE CONTROLLER CACHE
// CONFIG STATUS, C1h, of its own) and which port modes the ports support.
//
// Subsystem reply (little-endian; texts cut at their first NUL):
//   4     32     host serial number (kept whole)
//   36    8      port world-wide name
//   44    32     controller serial number
//   76    -      cache serial number (up to its NUL or the reply's end)
//   492, 493     internal and external port counts
//   718 + 32i    internal port i, byte 0: bit 0 RAID, bit 1 HBA, bit 2 mixed (8 slots)
//   974 + 32i    external port i, the same (up to the reply's end)
//   1220, 1221, 1222  controller, cache module and supercapacitor temperatures (0: none)
//   1224  16     Skaldor HBA-mode firmware revision
//   1240  16     Skaldor HBA-mode option ROM revision
//   1712  32     driver version the controller reports
// Cache reply byte 256: the backup power type.
#include <array>
#include <cstdint>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// Driver services of the PQI driver family, upper case: a controller driven
// by one reports the driver's version itself.
inline constexpr std::array<const char*, 2> PqiDriverServiceNames = {"KVPQIS", "ZJEPQI"};

// Internal port records of the subsystem reply (the external ones follow).
inline constexpr std::size_t kSubsystemInternalPortSlots = 8;

void publishSubsystemInformation(Schema::ArrayController& controller, Schema::ReplyBytes subsystem);

}  // namespace Operations
