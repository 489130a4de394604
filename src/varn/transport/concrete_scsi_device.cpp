/*
 * Turns commands for one fixed device address into calls on the command cache or the storage I/O
 * layer. The results differ in meaning: a SCSI send also needs status 0, while an SMP send reports
 * only the call. Both can log their duration together with the opcode or function byte.
 */
#include "varn/transport/concrete_scsi_device.h"

#include "varn/commands/scsi_command.h"
#include "varn/commands/smp_command.h"
#include "varn/common/debug_log.h"
#include "varn/sysmod/device_address.h"
#include "varn/transport/command_cache.h"
#include "varn/transport/command_timing.h"

ConcreteSCSIDevice::ConcreteSCSIDevice(const std::string& address) : address_(address) {}

bool ConcreteSCSIDevice::send(ScsiCommand& command) {
    Common::Stopwatch stopwatch;
    Interface::SysMod::Command::SCSIRequest& request = *command.request();
    // The pointer and the length are both checked before the first byte is read; a missing or
    // empty CDB is logged as 0x00.
    std::uint8_t operationCode = request.cdb != nullptr && request.cdbLength != 0 ? request.cdb[0] : 0;
    bool result = CommandCache::sendSCSI(address_, request, command.skipCacheLookup(), command.skipCacheUpdate()) &&
                  request.scsiStatus == 0;
    if (CommandTiming::enabled())
        Common::debugLogDefault("SCSI Command 0x%02X took %s seconds", operationCode,
                                CommandTiming::secondsText(stopwatch).c_str());
    return result;
}

bool ConcreteSCSIDevice::reservedQuery() { return false; }

bool ConcreteSCSIDevice::rescanBus() { return CommandCache::rescanBus(address_); }

bool ConcreteSCSIDevice::isExpander() { return Interface::SysMod::Command::IsExpander(address_); }

bool ConcreteSCSIDevice::sendSMP(SMPCommand& command) {
    Common::Stopwatch stopwatch;
    Interface::SysMod::Command::SMPRequest& request = *command.request();
    // Taken before the send, so the log names the function that was asked for even if the record
    // changes.
    std::uint8_t function = request.function;
    bool result = CommandCache::sendSMP(address_, request);
    if (CommandTiming::enabled())
        Common::debugLogDefault("SMP Command 0x%02X took %s seconds", function,
                                CommandTiming::secondsText(stopwatch).c_str());
    return result;
}

bool ConcreteSCSIDevice::sendSIS(std::uint8_t value) {
    return Interface::SysMod::Command::SendSISCommand(address_, value);
}
