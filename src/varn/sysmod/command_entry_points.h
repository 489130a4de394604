#pragma once
// The front door of the storage I/O layer for commands. Every entry point
// splits the device address, opens the node of field 4 for this one call,
// hands the node, the fields and the request to its protocol's worker,
// closes the node and answers the worker's result. A node that does not
// open is logged once ("Error opening node"); the worker then answers false
// with the open error as the request's low-level status.
#include <cstdint>
#include <string>

#include "varn/commands/ata_request.h"
#include "varn/commands/bmic_request.h"
#include "varn/commands/data_direction.h"
#include "varn/commands/nvme_request.h"
#include "varn/commands/scsi_request.h"
#include "varn/common/command_pointers.h"
#include "varn/sysmod/logical_io_request.h"
#include "varn/sysmod/smp_request.h"

namespace Interface::SysMod::Command {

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

#if defined(CORVEX_FUZZING_BUILD)
// Fuzzing builds only: every data buffer a command takes its answer in
// (data in; an SMP response) is filled with this byte before the command is
// sent, so that a byte read that no answer wrote differs from one run to
// the next. -1 (the default) leaves each buffer as its command filled it.
// only not negative: that buffer alone (counted from 0 since the call) is
// filled.
void setAnswerBufferFill(int byte, long only = -1);
// The answer buffers the commands passed since the last setAnswerBufferFill.
long answerBuffersSeen();
// The command whose buffer alone was filled (kind, number, opcode, length
// and address), or empty.
std::string answerBufferFilled();
#endif

}  // namespace Interface::SysMod::Command
