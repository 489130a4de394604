#pragma once
// The request record of an NVMe command, handed by the NVMe transport to the
// NVMe entry point. The caller owns it and its data buffer.
#include <cstdint>

#include "varn/commands/data_direction.h"

namespace Interface::SysMod::Command {

class NVMERequest {
public:
    std::uint32_t direction = NoData;  // DataDirection
    std::uint32_t timeout = 0;         // seconds
    std::uint8_t command[64] = {};     // the submission queue entry
    std::uint32_t queue = 0;           // 0: the administration queue
    std::uint8_t* data = nullptr;
    std::uint32_t dataLength = 0;
    std::uint32_t lowLevelStatus = 0;  // out: 0, or the system or driver error of the transfer
    std::uint16_t nvmeStatus = 0;      // out, on failure only: status code and the low bits of its type
};

}  // namespace Interface::SysMod::Command
