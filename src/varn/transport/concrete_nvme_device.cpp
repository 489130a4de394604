/*
 * Passes a command's request record to the command cache for one stored address and can log the
 * duration.
 */
#include "varn/transport/concrete_nvme_device.h"

#include "varn/common/debug_log.h"
#include "varn/transport/command_cache.h"
#include "varn/transport/command_timing.h"
#include "varn/commands/nvme_command.h"

ConcreteNVMEDevice::ConcreteNVMEDevice(const std::string& address) : address_(address) {}

bool ConcreteNVMEDevice::send(NVMECommand& command) {
    Common::Stopwatch stopwatch;
    // The request's NVMe status is not examined here.
    bool result = CommandCache::sendNVME(address_, *command.request());
    if (CommandTiming::enabled())
        Common::debugLogDefault("NVME Command took %s seconds", CommandTiming::secondsText(stopwatch).c_str());
    return result;
}
