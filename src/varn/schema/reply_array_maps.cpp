/*
 * Lays out arrays and bitmaps of a controller reply and reads entries from the bytes held by the
 * map. Both build and the cache status constructor first check the range, then set the layout,
 * allocate and load, in that order. A range that fails the check becomes length 0.
 */
#include "varn/schema/reply_array_maps.h"

namespace Schema {

namespace {

// Where the map's bytes lie: the fixed offset, or the one its pointer field
// holds; false when the pointer field or the bytes leave the reply.
bool resolve(std::span<const std::uint8_t> reply, std::uint64_t offset, std::uint64_t byteLength,
             std::uint8_t indirectionWidth) {
    std::uint64_t start = offset;
    if (indirectionWidth != 0 && !readReplyField(reply, offset, indirectionWidth, start)) return false;
    // Comparing with the bytes left avoids a sum that could wrap, and the first test keeps the
    // subtraction from going below zero. In a 100-byte reply, start 96 accepts length 4 but not 5.
    return start <= reply.size() && byteLength <= reply.size() - start;
}

}  // namespace

std::uint64_t replyFieldValue(std::span<const std::uint8_t> reply, std::uint64_t offset, std::uint8_t width) {
    std::uint64_t value = 0;
    return readReplyField(reply, offset, width, value) ? value : 0;
}

void ReplyArrayMap::build(std::span<const std::uint8_t> reply, std::uint64_t offset, std::uint64_t byteLength,
                          std::uint8_t indirectionWidth, std::uint8_t entryWidth) {
    entryWidth_ = entryWidth;
    if (byteLength == 0 || !resolve(reply, offset, byteLength, indirectionWidth)) byteLength = 0;
    // With indirection, this offset is still that of the pointer field, not the start that resolve
    // found.
    setLayout(offset, byteLength, 0, indirectionWidth);
    allocate();
    load(reply);
}

// Division drops an incomplete last entry: 5 bytes of width 2 give 2 entries. The width given to
// build must not be 0.
std::uint64_t ReplyArrayMap::entryCount() const { return byteLength() / entryWidth_; }

std::uint32_t ReplyArrayMap::entry(std::uint64_t i) const {
    if (i >= entryCount()) return 0;
    std::uint32_t value = 0;
    // Runs from the highest byte down, so bytes 34h 12h give 1234h.
    for (std::uint8_t b = entryWidth_; b-- > 0;) value = value << 8 | bytes()[i * entryWidth_ + b];
    return value;
}

Common::Any ReplyArrayMap::readByteWordEntry(std::uint64_t i) const {
    // Checked here because entry() answers 0 out of range, which would look like a stored 0.
    if (i >= entryCount()) return Common::Any();
    if (entryWidth_ == 2) return Common::Any(static_cast<std::uint16_t>(entry(i)));
    return Common::Any(static_cast<std::uint8_t>(entry(i)));
}

CacheStatusLogicalDriveMap::CacheStatusLogicalDriveMap(std::span<const std::uint8_t> reply) {
    std::uint64_t length = 4;
    std::uint8_t indirection = 0;
    std::uint64_t offset = 0;
    std::uint8_t element = 1;
    if (replyFieldValue(reply, 24, 4) > 9) {
        // Rounds up to whole bytes: 8 drives need 1 byte, 9 need 2.
        length = (replyFieldValue(reply, 20, 2) + 7) / 8;
        indirection = 2;
        offset = 9;
        element = 0;
    }
    if (length == 0 || !resolve(reply, offset, length, indirection)) length = 0;
    setLayout(offset, length, length == 0 ? 0 : element, indirection);
    allocate();
    load(reply);
}

}  // namespace Schema
