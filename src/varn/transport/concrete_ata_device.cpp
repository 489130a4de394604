/*
 * Sends ATA commands to one fixed address through CommandCache and logs the time taken when timing
 * is on.
 */
#include "varn/transport/concrete_ata_device.h"

#include "varn/common/debug_log.h"
#include "varn/commands/ata_command.h"
#include "varn/transport/command_cache.h"
#include "varn/transport/command_timing.h"

ConcreteATADevice::ConcreteATADevice(const std::string& address) : address_(address) {}

bool ConcreteATADevice::send(ATACommand& command) {
    Common::Stopwatch stopwatch;
    bool result =
        CommandCache::sendATA(address_, *command.request(), command.skipCacheLookup(), command.skipCacheUpdate());
    // Checked after the send, so a failed command is timed too.
    if (CommandTiming::enabled())
        Common::debugLogDefault("ATA Command took %s seconds", CommandTiming::secondsText(stopwatch).c_str());
    return result;
}
