#pragma once
// Where a physical drive sits and how it is reached, from its IDENTIFY
// PHYSICAL DRIVE reply and the attributes of its controller and ports
// (steps of the physical-drive information visit; no command is sent):
//
//   112  connector name (2)       1736  present paths (bits)
//   114  box (FFh unknown)        1737  failed paths (bits)
//   115  bay (FFh unknown)        1738  active path
//   1946 port mode                1739 + 2i  connector name of path i (2)
//   1947-1950 connection numbers  1755 + i   box of path i
//   2543 long box connector (8)   1951 + 8i  long connector name of path i (8)
#include "varn/operations/readers/physical_drive_visit.h"

namespace Operations {

// Port mode of the drive's connectors, whether its ports agree, the
// HBA-mode drive types, boot connector and dual domain (controllers that
// run ports in RAID, HBA or mixed mode).
void publishPortModeAndConnectors(PhysicalDriveVisit& visit);
// Port, box and bay. An active path number beyond the eight long connector
// names falls back to the short connector name.
void publishPortBoxAndBay(PhysicalDriveVisit& visit);
// The list of paths (active first) with their state, the active path, the
// number of paths and the "port:box:bay" text of each of the first four.
void publishMultiDomainPaths(PhysicalDriveVisit& visit);
// Whether any of the drive's paths has failed.
void publishMultiDomainStatus(PhysicalDriveVisit& visit);

}  // namespace Operations
