#include "varn/commands/reply_size.h"

std::uint32_t probedReplySize(const std::uint8_t* reply, std::size_t length, std::uint32_t offset) {
    if (reply == nullptr || std::size_t(offset) + 4 > length) return 0;
    std::uint32_t size = std::uint32_t(reply[offset]) | std::uint32_t(reply[offset + 1]) << 8 |
                         std::uint32_t(reply[offset + 2]) << 16 | std::uint32_t(reply[offset + 3]) << 24;
    // A longer reply cannot be asked for: the transfer length has 16 bits.
    return size > kMaxBmicTransferLength ? kMaxBmicTransferLength : size;
}
