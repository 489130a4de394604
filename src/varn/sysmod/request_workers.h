#pragma once
// The protocol workers behind the command entry points. Each takes the open
// (or failed) node, the split address and its request. A worker whose node
// did not open copies the node's error into the request's low-level status
// and answers false without any I/O control.
#include <cstdint>

#include "varn/sysmod/command_entry_points.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/device_node.h"

namespace Interface::SysMod::Command {

// BMIC request as CDB 26h/27h by the address's protocol.
bool SendBMICRequest(DeviceNode& node, const DeviceAddressFields& fields, BMICRequest& request);
// The address fields a SCSI or SMP request is delivered by.
struct SCSIRoute {
    std::uint16_t protocol = 0;   // field 20 (Common::toUInt16)
    std::string protocolAddress;  // field 21
    std::string parentAddress;    // field 24
    std::string deviceKind;       // field 23, or the kind the caller sends as

    static SCSIRoute of(const DeviceAddressFields& fields);
};

// A SCSI request by the route's protocol and addresses. Writes the
// request's low-level status, SCSI status, data length and sense length in
// place, and its command status when reportCommandStatus (only the CISS
// path has one; the others leave it).
bool SendSCSIRequest(DeviceNode& node, const SCSIRoute& route, SCSIRequest& request,
                     bool reportCommandStatus = false);
// An SMP request by the route's protocol and addresses; writes the
// request's low-level status.
bool SendSMPRequest(DeviceNode& node, const SCSIRoute& route, SMPRequest& request);
// ATA request through the SCSI routing, the SCSI pass-through or the ATA
// pass-through, as the address selects.
bool SendATARequest(DeviceNode& node, const DeviceAddressFields& fields, ATARequest& request);
// NVMe request through the NVMe driver's miniport; nvmeStatus is written on
// failure only.
bool SendNVMERequest(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint32_t direction,
                     const std::uint8_t* command, std::uint32_t queue, std::uint8_t* data, std::uint32_t dataLength,
                     std::uint32_t timeout, std::uint16_t& nvmeStatus);
// Blocks of a logical drive by protocol: READ(16)/WRITE(16) to the drive, or
// BMIC logical-drive reads and writes to its controller.
bool SendLogicalIOCommand(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint16_t protocol,
                          const std::string& protocolAddress, const std::string& parentAddress,
                          std::uint32_t direction, std::uint64_t lba, std::uint8_t* data, std::uint32_t& dataLength,
                          std::uint16_t blockSize);
// CSMI pause (selector not 0) or resume of background activity.
bool CSMIBackgroundActivity(DeviceNode& node, const DeviceAddressFields& fields, std::uint8_t selector);
// The SIS single-byte command.
bool SendSISByte(DeviceNode& node, std::uint8_t value);
// IOCTL_SCSI_RESCAN_BUS through the busy retry.
bool RescanBusOnNode(DeviceNode& node);

}  // namespace Interface::SysMod::Command
