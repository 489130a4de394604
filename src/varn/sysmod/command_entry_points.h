#pragma once
// The front door of the storage I/O layer for commands. Every entry point
// splits the device address, opens the node of field 4 for this one call,
// hands the node, the fields and the request to its protocol's worker,
// closes the node and answers the worker's result. A node that does not
// open is logged once ("Error opening node"); the worker then answers false
// with the open error as the request's low-level status.
#include <cstdint>
#include <string>

#include "varn/commands/bmic_request.h"
#include "varn/commands/data_direction.h"
#include "varn/common/command_pointers.h"
#include "varn/sysmod/ata_request.h"
#include "varn/sysmod/logical_io_request.h"
#include "varn/sysmod/nvme_request.h"
#include "varn/sysmod/smp_request.h"

namespace Interface::SysMod::Command {

// The request of the SCSI entry point; the caller owns it and every buffer.
class SCSIRequest {
public:
    std::uint32_t direction = NoData;   // DataDirection
    std::uint32_t timeout = 0;          // seconds
    std::uint8_t* cdb = nullptr;
    std::uint8_t cdbLength = 0;         // at most 16 bytes are sent
    std::uint8_t* data = nullptr;
    std::uint32_t dataLength = 0;       // in; the CSMI SSP path writes back the bytes transferred
    std::uint32_t lowLevelStatus = 0;   // out: 0, or the system or driver error of the transfer
    std::uint16_t commandStatus = 0;    // out: 0 from the routing
    std::uint8_t scsiStatus = 0;        // out
    std::uint8_t* sense = nullptr;
    std::uint32_t senseLength = 0;      // in; the operating-system pass-through lowers it to 32
};

bool SendATACommand(const std::string& address, ATARequest& request);
bool SendBMICCommand(const std::string& address, BMICRequest& request);
bool SendSCSICommand(const std::string& address, SCSIRequest& request);
// Logs the driver, its version, the node and the slot when the command fails.
bool SendNVMECommand(const std::string& address, NVMERequest& request);
bool SendSMPCommand(const std::string& address, SMPRequest& request);
// Blocks of a logical drive read or written through its controller or directly.
bool SendLogicalIOCommandToNode(const std::string& address, LogicalIORequest& request);
// Pauses (selector not 0) or resumes (0) the background activity of a CSMI device.
bool SendCSMICommand(const std::string& address, std::uint8_t selector);
// The single-byte command of the SIS interface.
bool SendSISCommand(const std::string& address, std::uint8_t value);
bool RescanBus(const std::string& address);
// The command-timing flag: false for the whole run.
bool IsTraceEnabled();

}  // namespace Interface::SysMod::Command
