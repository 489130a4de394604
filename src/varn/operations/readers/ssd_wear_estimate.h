#pragma once
// Solid-state endurance shared by the drive readers: the days left until
// wear-out with its two early warnings, and the power-on hours and
// percentage used of a SATA drive's device statistics (READ LOG EXT 04h).
#include <cstdint>

#include "varn/commands/device_access.h"
#include "varn/core/device.h"

namespace Operations {

// "ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT" (when both inputs are
// above 0), "ATTR_NAME_EXINFO_HAS_56DAY_WARNING" and
// "ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING" (always). A percentage above
// 100 counts as 100.
void publishWearOutWarnings(Core::Device& drive, double percentageUsed, double powerOnHours);
// The same three attributes, only when the percentage is above 0 and the
// hours are not 0; nothing otherwise.
void publishWearOutWarningsIfKnown(double percentageUsed, std::uint64_t powerOnHours, Core::Device& drive);

// Power-on hours of the general statistics page (01h, dword at 16); 0 when
// the log cannot be read.
std::uint32_t readATAPowerOnHours(ATADevice& device);
// Percentage used of the solid state statistics page (07h, byte 8), at
// most 100; 0 when the log cannot be read.
std::uint8_t readATAPercentageUsed(ATADevice& device);

}  // namespace Operations
