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
// SCSI request by protocol, protocol address and parent protocol address;
// writes data length, sense length, SCSI status and (when asked for) the
// command status in place, and the low-level status into lowLevelStatus.
bool SendSCSIRequest(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint16_t protocol,
                     const std::string& protocolAddress, const std::string& parentAddress,
                     const std::string& deviceKind, std::uint32_t direction, const std::uint8_t* cdb,
                     std::uint8_t cdbLength, std::uint8_t* data, std::uint32_t& dataLength, std::uint32_t timeout,
                     std::uint8_t* sense, std::uint32_t& senseLength, std::uint8_t& scsiStatus,
                     std::uint16_t* commandStatus);
// SMP request by protocol, protocol address, parent protocol address and
// device kind; the low-level status goes to lowLevelStatus.
bool SendSMPRequest(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint16_t protocol,
                    const std::string& protocolAddress, const std::string& parentAddress,
                    const std::string& deviceKind, SMPRequest& request);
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
