#pragma once
// The request record of a logical I/O command: blocks of a logical drive read
// or written. The caller owns it and its buffer.
#include <cstdint>

#include "varn/commands/data_direction.h"

namespace Interface::SysMod::Command {

class LogicalIORequest {
public:
    std::uint32_t direction = DataIn;  // 0 read; any other value writes
    std::uint64_t lba = 0;             // first logical block
    std::uint8_t* data = nullptr;
    std::uint32_t dataLength = 0;      // bytes to transfer; the CSMI path writes back the bytes transferred
    std::uint16_t blockSize = 0;       // bytes per block; 0 means 512
    std::uint32_t lowLevelStatus = 0;  // out: 0, or the system or driver error of the transfer
};

}  // namespace Interface::SysMod::Command
