#pragma once
// The steps of the physical-drive information operation
// (read_physical_drive_info.cpp) that are not built yet.
//
// Each is declared here with its name, its inputs and its place in the
// visit, and does nothing yet: it sends no command and publishes no
// attribute (pending_physical_drive_steps.cpp). A step that is built moves
// its declaration to its own header, next to its own file, and its empty
// body leaves pending_physical_drive_steps.cpp; the visit stays as it is.
#include "varn/operations/readers/physical_drive_visit.h"

namespace Operations {

// ---- location, paths and connectors --------------------------------------

// Port mode and connectors, with the HBA-mode drive types (visit step 17).
void publishPortModeAndConnectors(PhysicalDriveVisit& visit);
// Port, box and bay (visit step 19).
void publishPortBoxAndBay(PhysicalDriveVisit& visit);
// Multi-domain paths (visit step 20).
void publishMultiDomainPaths(PhysicalDriveVisit& visit);
// Multi-domain status (identity group, after the NCQ attributes).
void publishMultiDomainStatus(PhysicalDriveVisit& visit);

// ---- sanitize, erase and temperatures ------------------------------------

// Sanitize capabilities (visit step 18).
void publishSanitizeCapabilities(PhysicalDriveVisit& visit);
// A sanitize erase in progress, asked of the drive when the controller does
// not drive sanitize itself: publishes the status and erase attributes and
// answers true while one runs (status decision, step 2).
bool publishSanitizeInProgress(PhysicalDriveVisit& visit);
// The controller's erase progress of the drive: publishes the status and the
// erase attributes (status decision, row "erase state to report").
void publishEraseProgress(PhysicalDriveVisit& visit);
// Current, threshold and maximum temperature (identity group).
void publishTemperatures(PhysicalDriveVisit& visit);

}  // namespace Operations
