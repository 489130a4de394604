#pragma once
// The request record of an SMP command, handed by the SMP command to the SMP
// entry point. The caller owns it and its buffers.
#include <cstdint>

namespace Interface::SysMod::Command {

class SMPRequest {
public:
    std::uint32_t lowLevelStatus = 0;  // out: 0, or the error of the transfer or of the node's open
};

}  // namespace Interface::SysMod::Command
