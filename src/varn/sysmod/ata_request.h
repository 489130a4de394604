#pragma once
// The request record of an ATA command, handed by the ATA transport to the
// ATA entry point. The caller owns it and its buffers.
#include <cstdint>

#include "varn/common/command_pointers.h"

namespace Interface::SysMod::Command {

class ATARequest {
public:
    std::uint32_t lowLevelStatus = 0;  // out: 0, or the system or driver error of the transfer
};

}  // namespace Interface::SysMod::Command
