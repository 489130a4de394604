#pragma once
// The request record of an NVMe command, handed by the NVMe transport to the
// NVMe entry point. The caller owns it and its data buffer. 104 bytes on
// x64; constructed all zero.
#include <cstddef>
#include <cstdint>

#include "varn/commands/data_direction.h"

namespace Interface::SysMod::Command {

class NVMERequest {
public:
    std::uint32_t direction = DataIn;  // DataDirection
    std::uint32_t timeout = 0;         // seconds
    std::uint8_t command[64] = {};     // the submission queue entry, command dwords 0 to 15
    std::uint32_t queue = 0;           // 0: the administration queue
    std::uint8_t* data = nullptr;
    std::uint32_t dataLength = 0;
    std::uint32_t lowLevelStatus = 0;  // out: 0, or the system or driver error of the transfer
    std::uint16_t nvmeStatus = 0;      // out, on failure only: status code and the low bits of its type
    std::uint16_t noAnswerSeconds = 0; // out: not 0 when no answer came within the request's time-out, that
                                       // many seconds (lowLevelStatus then says so)
    std::uint32_t transferred = 0;     // out: the data bytes the transfer moved (data in: the bytes that arrived)
};

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(NVMERequest) == 104);
static_assert(offsetof(NVMERequest, command) == 8);
static_assert(offsetof(NVMERequest, queue) == 72);
static_assert(offsetof(NVMERequest, data) == 80);
static_assert(offsetof(NVMERequest, dataLength) == 88);
static_assert(offsetof(NVMERequest, lowLevelStatus) == 92);
static_assert(offsetof(NVMERequest, nvmeStatus) == 96);
static_assert(offsetof(NVMERequest, noAnswerSeconds) == 98);
static_assert(offsetof(NVMERequest, transferred) == 100);
#endif

}  // namespace Interface::SysMod::Command
