/*
 * Builds the bounded read on readAll: a null buffer throws whatever the length, and with 10 bytes
 * left and a length of 4, 4 are copied.
 */
#include "corvex/runtime/io_base.h"

#include <algorithm>
#include <cstring>

namespace Corvex {

std::int32_t InputStreamableInterface::read(char* buffer, std::int32_t length) {
    if (!buffer) throw InvalidNullBufferException(__FILE__, __LINE__);
    if (length < 0) return -1;
    const std::string rest = readAll();
    const std::size_t n = std::min(rest.size(), static_cast<std::size_t>(length));
    std::memcpy(buffer, rest.data(), n);
    return static_cast<std::int32_t>(n);
}

}  // namespace Corvex
