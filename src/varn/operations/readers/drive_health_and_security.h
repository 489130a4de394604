#pragma once
// Steps of the physical-drive information operation that report a drive's
// health logs and solid-state wear, drive and carrier authentication,
// encryption and self-encrypting-drive state, its WRITE BUFFER download
// modes, its minimum good firmware, rapid parity initialization and the
// controller that created its reserved-information record.
//
// Commands of their own: READ NVME LOG PAGES (AAh) for NVMe drives, LOG
// SENSE 11h and 15h for SAS solid-state drives, the ATA device statistics
// for SATA ones, and the managed-SED key identifiers (E8h) of
// foreign-owned drives. A failed command publishes nothing of its group.
#include "varn/operations/readers/physical_drive_visit.h"

namespace Operations {

// NVMe health logs (visit step 10): the support flags, then the
// "ATTR_NAME_LOG1_" and "ATTR_NAME_LOG2_" attributes of a supported log.
void publishNVMeHealthLogs(PhysicalDriveVisit& visit);
// Drive and carrier authentication (visit step 11).
void publishDriveAuthentication(PhysicalDriveVisit& visit);
// Solid-state wear (visit step 12): the controller's gas gauge, or the
// drive's own logs.
void publishSSDWearInfo(PhysicalDriveVisit& visit);
// Encryption (visit step 13).
void publishDriveEncryption(PhysicalDriveVisit& visit);
// WRITE BUFFER download modes D, E, 7 and 5 (visit step 14).
void publishWriteBufferModes(PhysicalDriveVisit& visit);
// Serial-number check against VPD page 80h and the minimum good firmware
// revision (identity group).
void publishSerialNumberCheck(PhysicalDriveVisit& visit);
// Rapid parity initialization capability (identity group).
void publishRapidParityInitCapability(PhysicalDriveVisit& visit);
// The creating controller from the reserved-information record, while the
// library reads it (identity group).
void publishCreatingControllerInfo(PhysicalDriveVisit& visit);
// Self-encrypting drive attributes and foreign key identifiers, then the
// qualification (visit step 23).
void publishSEDAttributes(PhysicalDriveVisit& visit);
void publishSEDQualification(PhysicalDriveVisit& visit);

}  // namespace Operations
