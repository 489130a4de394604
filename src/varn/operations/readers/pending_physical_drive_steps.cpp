/*
 * Empty bodies for visit steps, so that the visit can call them; none reads or changes the visit.
 */
#include "varn/operations/readers/pending_physical_drive_steps.h"

namespace Operations {

void publishPortModeAndConnectors(PhysicalDriveVisit&) {}
void publishPortBoxAndBay(PhysicalDriveVisit&) {}
void publishMultiDomainPaths(PhysicalDriveVisit&) {}
void publishMultiDomainStatus(PhysicalDriveVisit&) {}

void publishSanitizeCapabilities(PhysicalDriveVisit&) {}
// False means no sanitize is running.
bool publishSanitizeInProgress(PhysicalDriveVisit&) { return false; }
void publishEraseProgress(PhysicalDriveVisit&) {}
void publishTemperatures(PhysicalDriveVisit&) {}

}  // namespace Operations
