#pragma once
// Little-endian fields of a controller reply, read only inside the bytes
// that arrived. replyField and its kin read 0 for a field that does not lie
// wholly inside the reply, for the fields whose 0 is what a missing answer
// means (flags, counts of things present); heldReplyField and its kin leave
// such a field absent, for the fields whose 0 would be a value the device
// never gave (numbers, places, identifiers), so that the reader takes the
// way it has for an unknown value.
#include <cstddef>
#include <cstdint>
#include <optional>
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

// The field when the reply holds it whole; absent otherwise.
template <class T>
constexpr std::optional<T> heldReplyField(ReplyBytes reply, std::size_t offset) {
    if (!replyHolds(reply, offset, sizeof(T))) return std::nullopt;
    return replyField<T>(reply, offset);
}

constexpr std::optional<std::uint8_t> heldReplyByte(ReplyBytes reply, std::size_t offset) {
    return heldReplyField<std::uint8_t>(reply, offset);
}
constexpr std::optional<std::uint16_t> heldReplyWord(ReplyBytes reply, std::size_t offset) {
    return heldReplyField<std::uint16_t>(reply, offset);
}
constexpr std::optional<std::uint32_t> heldReplyDword(ReplyBytes reply, std::size_t offset) {
    return heldReplyField<std::uint32_t>(reply, offset);
}
constexpr std::optional<std::uint64_t> heldReplyQword(ReplyBytes reply, std::size_t offset) {
    return heldReplyField<std::uint64_t>(reply, offset);
}

}  // namespace Schema
