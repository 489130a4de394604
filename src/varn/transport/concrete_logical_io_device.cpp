/*
 * Sends a block read or write to one stored address and can log its duration.
 */
#include "varn/transport/concrete_logical_io_device.h"

#include "varn/common/debug_log.h"
#include "varn/transport/command_cache.h"
#include "varn/transport/command_timing.h"
#include "varn/transport/logical_io_command.h"

ConcreteLogicalIODevice::ConcreteLogicalIODevice(const std::string& address) : address_(address) {}

bool ConcreteLogicalIODevice::send(LogicalIOCommand& command) {
    Common::Stopwatch stopwatch;
    Interface::SysMod::Command::LogicalIORequest& request = *command.request();
    // The low-level status counts only after the call itself succeeded; a failed call gives false
    // whatever the record holds.
    bool result = CommandCache::sendLogicalIO(address_, request) && request.lowLevelStatus == 0;
    if (CommandTiming::enabled())
        Common::debugLogDefault("Logical IO Command took %s seconds", CommandTiming::secondsText(stopwatch).c_str());
    return result;
}
