#include "corvex/hal/command/scsi_command_base.h"

namespace hal {

bool isFinalScsiRefusal(std::uint8_t scsiStatus, const std::uint8_t* sense, std::uint32_t senseLength) {
    constexpr std::uint8_t checkCondition = 0x02;
    constexpr std::uint8_t illegalRequest = 0x05;
    if (scsiStatus != checkCondition || sense == nullptr || senseLength <= 13) return false;
    const std::uint8_t asc = sense[12];
    return (sense[2] & 0x0F) == illegalRequest && (asc == 0x20 || asc == 0x24) && sense[13] == 0x00;
}

}  // namespace hal
