#include "varn/schema/key_crc.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace Schema {

std::uint32_t keyCrc32(const void* bytes, std::size_t length, std::uint32_t crc) {
    const auto* next = static_cast<const Bytef*>(bytes);
    uLong value = crc;
    // zlib takes at most an unsigned int of bytes at a time.
    while (length > 0) {
        std::size_t chunk = std::min<std::size_t>(length, std::numeric_limits<uInt>::max());
        value = ::crc32(value, next, static_cast<uInt>(chunk));
        next += chunk;
        length -= chunk;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t keyCrc32(const std::string& text) { return keyCrc32(text.data(), text.size()); }

}  // namespace Schema
