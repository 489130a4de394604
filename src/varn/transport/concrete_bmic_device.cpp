/*
 * Sends BMIC commands for one controller through CommandCache, logs their duration when timing is
 * on, and holds the drive limits and per-opcode reply sizes it was given.
 */
#include "varn/transport/concrete_bmic_device.h"

#include "varn/commands/bmic_command.h"
#include "varn/common/debug_log.h"
#include "varn/transport/command_cache.h"
#include "varn/transport/command_timing.h"

ConcreteBMICDevice::ConcreteBMICDevice(const std::string& address, std::uint16_t maxLogicalDrives,
                                       std::uint16_t maxPhysicalDrives)
    : address_(address), maxLogicalDrives_(maxLogicalDrives), maxPhysicalDrives_(maxPhysicalDrives) {}

std::uint16_t ConcreteBMICDevice::maxLogicalDrives() { return maxLogicalDrives_; }

std::uint16_t ConcreteBMICDevice::maxPhysicalDrives() { return maxPhysicalDrives_; }

bool ConcreteBMICDevice::send(BmicCommand& command) {
    Common::Stopwatch stopwatch;
    BMICRequest& request = *command.request();
    // Delivery alone is not success: a reply with SCSI status 2 gives false although sendBMIC
    // answered true. The status is read only after sendBMIC succeeded.
    bool result = CommandCache::sendBMIC(address_, request, command.skipCacheLookup(), command.skipCacheUpdate()) &&
                  request.scsiStatus == 0;
    // The time also covers replies answered from memory.
    if (CommandTiming::enabled())
        Common::debugLog(Common::DebugBmic, "BMIC Opcode 0x%02X took %s seconds", request.opcode,
                         CommandTiming::secondsText(stopwatch).c_str());
    return result;
}

std::uint32_t ConcreteBMICDevice::replySize(std::uint8_t& opcode) { return replySizes_[opcode]; }

void ConcreteBMICDevice::setReplySize(std::uint8_t& opcode, std::uint32_t& size) { replySizes_[opcode] = size; }
