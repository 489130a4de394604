/*
 * Hands a pause or resume request to the command cache for one stored address, logging the
 * duration when timing is enabled.
 */
#include "varn/transport/concrete_csmi_device.h"

#include "varn/common/debug_log.h"
#include "varn/transport/command_cache.h"
#include "varn/transport/command_timing.h"

ConcreteCSMIDevice::ConcreteCSMIDevice(const std::string& address) : address_(address) {}

bool ConcreteCSMIDevice::send(std::uint8_t* request) {
    // Must come before byte 0 is read; no other byte is used.
    if (request == nullptr) return false;
    Common::Stopwatch stopwatch;
    bool result = CommandCache::sendCSMI(address_, request[0]);
    if (CommandTiming::enabled())
        Common::debugLogDefault("CSMI Command took %s seconds", CommandTiming::secondsText(stopwatch).c_str());
    return result;
}
