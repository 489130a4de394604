#pragma once
// The physical-drive information visit's sanitize and erase steps and the
// drive's temperatures (IDENTIFY PHYSICAL DRIVE bytes 1792 current, 1793
// threshold, 1794 maximum, in degrees Celsius). Sanitize support and erase
// progress come from a Sanitize object (sanitize.h).
#include "varn/operations/readers/physical_drive_visit.h"

namespace Operations {

// Builds the visit's Sanitize object and publishes the sanitize
// capabilities (nothing on controllers run by the "archba.sys" or
// "aacraid" drivers).
void publishSanitizeCapabilities(PhysicalDriveVisit& visit);
// A sanitize running on a drive the controller does not sanitize itself:
// publishes the status and erase attributes and answers true while one runs.
bool publishSanitizeInProgress(PhysicalDriveVisit& visit);
// The controller's erase progress of the drive: the status and the erase
// attributes, whatever the status is.
void publishEraseProgress(PhysicalDriveVisit& visit);
// Current, threshold and maximum temperature.
void publishTemperatures(PhysicalDriveVisit& visit);

}  // namespace Operations
