#pragma once
// Little-endian fields of a controller reply, read only inside the bytes
// that arrived: a field that does not lie wholly inside the reply reads 0.
#include <cstddef>
#include <cstdint>
#include <span>

#include "varn/common/copy_ptr.h"

namespace Schema {

using ReplyBytes = std::span<const std::uint8_t>;

// The bytes of a reply buffer.
inline ReplyBytes replyBytes(const Common::copy_ptr<std::uint8_t>& reply) {
    return ReplyBytes(reply.get(), reply.byteLength());
}

// Whether length bytes at offset lie inside the reply.
constexpr bool replyHolds(ReplyBytes reply, std::size_t offset, std::size_t length) {
    return offset <= reply.size() && length <= reply.size() - offset;
}

template <class T>
constexpr T replyField(ReplyBytes reply, std::size_t offset) {
    if (!replyHolds(reply, offset, sizeof(T))) return 0;
    T value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | reply[offset + i]);
    return value;
}

constexpr std::uint8_t replyByte(ReplyBytes reply, std::size_t offset) {
    return replyField<std::uint8_t>(reply, offset);
}
constexpr std::uint16_t replyWord(ReplyBytes reply, std::size_t offset) {
    return replyField<std::uint16_t>(reply, offset);
}
constexpr std::uint32_t replyDword(ReplyBytes reply, std::size_t offset) {
    return replyField<std::uint32_t>(reply, offset);
}
constexpr std::uint64_t replyQword(ReplyBytes reply, std::size_t offset) {
    return replyField<std::uint64_t>(reply, offset);
}

}  // namespace Schema
