#pragma once
// The protocol workers behind the command entry points. Each takes the open
// (or failed) node, the split address or its route, and its request. A
// worker whose node did not open copies the node's error into the request's
// low-level status and answers false without any I/O control.
#include <cstdint>
#include <string>

#include "varn/sysmod/command_entry_points.h"
#include "varn/sysmod/csmi_request_context.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/device_node.h"
#include "varn/sysmod/sis_requests.h"

namespace Interface::SysMod::Command {

// The address fields a SCSI or SMP request is delivered by.
struct SCSIRoute {
    std::uint16_t protocol = 0;   // field 20 (Common::toUInt16)
    std::string protocolAddress;  // field 21
    std::string parentAddress;    // field 24
    std::string deviceKind;       // field 23, or the kind the caller sends as

    static SCSIRoute of(const DeviceAddressFields& fields);
};

// A SCSI request by the route's protocol: CISS pass-through (0, 1), SIS
// (2, through the 68h SSP tunnel for a drive behind the controller), CSMI
// SSP (3, and 4 with the LUN address as SAS address), the operating
// system's pass-through (5); 9 and the others fail. Writes the request's
// low-level status, SCSI status, sense bytes and length and (CSMI SSP) data
// length in place, and its command status when reportCommandStatus (only
// the CISS path has one).
bool SendSCSIRequest(DeviceNode& node, const SCSIRoute& route, SCSIRequest& request,
                     bool reportCommandStatus = false);

// The SCSI routing of the SCSI entry point: the "SCSI(" trace lines around
// it, the protocol and parent address lines, the command status and
// low-level status cleared, then SendSCSIRequest by the address's route.
bool RouteSCSIRequest(DeviceNode& node, const DeviceAddressFields& fields, SCSIRequest& request);

// The 10-byte CDB of a controller command: 26h for data in, 27h otherwise.
void BuildBMICCDB(const BMICRequest& request, std::uint8_t cdb[10]);
// BMIC request as CDB 26h/27h by the address's protocol, to the controller
// itself (field 21 as protocol and parent address, kind "ARRAY_CONTROLLER").
bool SendBMICRequest(DeviceNode& node, const DeviceAddressFields& fields, BMICRequest& request);

// An SMP request: direct CSMI SMP (protocol 4), or a CSMI SMP buffer in the
// 68h tunnel through the SIS (2) or CISS (1, 8) path; any other protocol
// fails without any I/O control. Writes the request's low-level status.
bool SendSMPRequest(DeviceNode& node, const SCSIRoute& route, SMPRequest& request);

// "SCSI:<bus>:<target>:<lun>": up to three decimal numbers after the first
// five characters; an output whose number is missing keeps its value.
void ParseSCSIAddress(const std::string& text, std::uint8_t& bus, std::uint8_t& target, std::uint8_t& lun);

// ATA request as the address selects (ata_requests.h): a SAT CDB through
// the SCSI routing when field 21 names a CISS or CSMI device (any other
// field 21 fails without any I/O control), through the operating system's
// SCSI pass-through when field 21 is empty and the disk bus (field 22) is
// "SCSI", otherwise through the operating system's ATA pass-through. Fills
// the returned registers, the SCSI status, the low-level status and the
// caller's sense buffer.
bool SendATARequest(DeviceNode& node, const DeviceAddressFields& fields, ATARequest& request);
// NVMe request through the NVMe driver's miniport; nvmeStatus is written on
// failure only. transferred: the data bytes the driver returned (data in;
// what it says it wrote after its record, at most dataLength), the bytes
// sent (data out), else 0; only those bytes reach the caller's buffer.
bool SendNVMERequest(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint32_t direction,
                     const std::uint8_t* command, std::uint32_t queue, std::uint8_t* data, std::uint32_t dataLength,
                     std::uint32_t timeout, std::uint16_t& nvmeStatus, std::uint32_t& transferred);
// Blocks of a logical drive by protocol: READ(16)/WRITE(16) to the drive, or
// BMIC logical-drive reads and writes to its controller.
bool SendLogicalIOCommand(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint16_t protocol,
                          const std::string& protocolAddress, const std::string& parentAddress,
                          std::uint32_t direction, std::uint64_t lba, std::uint8_t* data, std::uint32_t& dataLength,
                          std::uint16_t blockSize);
// IOCTL_SCSI_RESCAN_BUS through the busy retry.
bool RescanBusOnNode(DeviceNode& node);

}  // namespace Interface::SysMod::Command
