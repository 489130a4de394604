/*
 * Keeps a set of drives as an owned bitmap, fills it from a controller reply and does set
 * arithmetic on it. The order is setLayout, allocate, load: the first fixes place and size, the
 * second makes the zeroed buffer, the third copies the bytes in. Both load and liesIn rely on
 * placeIn to find where the bytes begin. Counting, walking and combining then work on the buffer
 * alone, with byteLength_ as their bound.
 */
#include "varn/schema/drive_map.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "varn/commands/bmic_device.h"

namespace Schema {

namespace {

bool insideReply(std::size_t replySize, std::uint64_t offset, std::uint64_t length) {
    // Subtracting instead of adding offset and length keeps a huge offset from wrapping round; the
    // first test keeps the subtraction from going below zero. Offset 1000 with length 16 in a
    // reply of 1010 bytes fails, as 16 exceeds 10.
    return offset <= replySize && length <= replySize - offset;
}

bool isScalarWidth(std::uint64_t width) { return width == 1 || width == 2 || width == 4 || width == 8; }

}  // namespace

bool readReplyField(std::span<const std::uint8_t> reply, std::uint64_t offset, std::uint8_t width,
                    std::uint64_t& value) {
    if (!isScalarWidth(width) || !insideReply(reply.size(), offset, width)) return false;
    value = 0;
    // Runs from the highest byte down, so bytes 34h 12h give 12h first and then 1234h.
    for (std::uint8_t i = width; i-- > 0;) value = (value << 8) | reply[offset + i];
    return true;
}

void clearReplyBytes(std::span<std::uint8_t> reply, std::uint64_t offset, std::uint64_t length) {
    if (length != 0 && insideReply(reply.size(), offset, length)) std::memset(reply.data() + offset, 0, length);
}

std::uint16_t maxPhysicalDrivesOf(BMICDevice& controller) { return controller.maxPhysicalDrives(); }

DriveMap::DriveMap() : bytes_(std::size_t{0}) {}

std::uint64_t DriveMap::entryCount() const { return byteLength_ * 8; }

void DriveMap::clearInReply(std::span<std::uint8_t>) const {}

// Leaves the buffer alone, yet the loops below trust byteLength_, so allocate must follow before
// the bits are used.
void DriveMap::setLayout(std::uint64_t sourceOffset, std::uint64_t byteLength, std::uint8_t elementMode,
                         std::uint8_t indirectionWidth) {
    sourceOffset_ = sourceOffset;
    byteLength_ = byteLength;
    elementMode_ = elementMode;
    indirectionWidth_ = indirectionWidth;
}

void DriveMap::allocate() { bytes_ = Common::copy_ptr<std::uint8_t>(static_cast<std::size_t>(byteLength_)); }

std::optional<std::uint64_t> DriveMap::placeIn(std::span<const std::uint8_t> reply) const {
    std::uint64_t offset = sourceOffset_;
    // Width 0 is no scalar width, so the source offset itself stands as the place; otherwise the
    // field read here replaces it.
    if (isScalarWidth(indirectionWidth_) && !readReplyField(reply, sourceOffset_, indirectionWidth_, offset))
        return std::nullopt;
    if (elementMode_ != 0 && !isScalarWidth(byteLength_)) return std::nullopt;
    if (byteLength_ == 0 || !insideReply(reply.size(), offset, byteLength_)) return std::nullopt;
    return offset;
}

bool DriveMap::liesIn(std::span<const std::uint8_t> reply) const { return placeIn(reply).has_value(); }

Common::ReplyField DriveMap::fieldIn(const Common::ReplyExtent& reply) const {
    if (indirectionWidth_ == 0) return reply.field(sourceOffset_, byteLength_);
    const Common::ReplyField place = reply.field(sourceOffset_, indirectionWidth_);
    // The placing field is judged first, because its value means nothing unless it came whole; its
    // own state is then the answer for the map.
    if (place != Common::ReplyField::Present) return place;
    std::uint64_t offset = 0;
    readReplyField(reply.bytes(), sourceOffset_, indirectionWidth_, offset);
    return reply.field(offset, byteLength_);
}

void DriveMap::load(std::span<const std::uint8_t> reply) {
    const std::optional<std::uint64_t> offset = placeIn(reply);
    // The buffer test stops a copy past the end when the layout has grown since allocate. On
    // either failure the old bytes stay.
    if (!offset || bytes_.byteLength() < byteLength_) return;
    std::memcpy(bytes_.get(), reply.data() + *offset, byteLength_);
}

void DriveMap::load(const Common::copy_ptr<std::uint8_t>& reply) {
    load(std::span<const std::uint8_t>(reply.get(), reply.byteLength()));
}

std::size_t DriveMap::count() const {
    std::size_t bits = 0;
    for (std::uint64_t i = 0; i < byteLength_; ++i) bits += std::popcount(bytes_.get()[i]);
    return bits;
}

std::int64_t DriveMap::firstSet() const { return nextSet(-1); }

std::int64_t DriveMap::nextSet(std::int64_t after) const {
    std::uint64_t entry = after < 0 ? 0 : static_cast<std::uint64_t>(after) + 1;
    for (std::uint64_t byte = entry / 8; byte < byteLength_; ++byte) {
        unsigned bits = bytes_.get()[byte];
        // Only the first byte is masked, to drop entries up to the given one. With after = 9 and
        // byte 1 = 12h, the search starts at entry 10, the mask leaves 10h, and the answer is 8 +
        // 4 = 12.
        if (byte == entry / 8) bits &= 0xFFu << (entry % 8);
        if (bits != 0) return static_cast<std::int64_t>(byte * 8 + std::countr_zero(bits));
    }
    return -1;
}

bool DriveMap::test(std::uint64_t entry) const {
    return entry / 8 < byteLength_ && (bytes_.get()[entry / 8] >> (entry % 8) & 1) != 0;
}

void DriveMap::set(std::uint64_t entry) {
    if (entry / 8 < byteLength_) bytes_.get()[entry / 8] |= static_cast<std::uint8_t>(1u << (entry % 8));
}

void DriveMap::reset(std::uint64_t entry) {
    if (entry / 8 < byteLength_) bytes_.get()[entry / 8] &= static_cast<std::uint8_t>(~(1u << (entry % 8)));
}

DriveMap& DriveMap::unite(const DriveMap& other) {
    std::uint64_t common = std::min(byteLength_, other.byteLength_);
    for (std::uint64_t i = 0; i < common; ++i) bytes_.get()[i] |= other.bytes_.get()[i];
    return *this;
}

DriveMap& DriveMap::intersect(const DriveMap& other) {
    // Intersecting a 16-byte map with a 4-byte one therefore keeps entries 32 and up as they were
    // instead of clearing them.
    std::uint64_t common = std::min(byteLength_, other.byteLength_);
    for (std::uint64_t i = 0; i < common; ++i) bytes_.get()[i] &= other.bytes_.get()[i];
    return *this;
}

DriveMap& DriveMap::subtract(const DriveMap& other) {
    std::uint64_t common = std::min(byteLength_, other.byteLength_);
    for (std::uint64_t i = 0; i < common; ++i) bytes_.get()[i] &= static_cast<std::uint8_t>(~other.bytes_.get()[i]);
    return *this;
}

DriveMap& DriveMap::complement() {
    // The spare bits of the last byte flip too: an empty map for 130 drives has 17 bytes and ends
    // with 136 entries set.
    for (std::uint64_t i = 0; i < byteLength_; ++i) bytes_.get()[i] = static_cast<std::uint8_t>(~bytes_.get()[i]);
    return *this;
}

bool DriveMap::sameBits(const DriveMap& other) const {
    return byteLength_ == other.byteLength_ &&
           (byteLength_ == 0 || std::memcmp(bytes_.get(), other.bytes_.get(), byteLength_) == 0);
}

bool DriveMap::overlaps(const DriveMap& other) const {
    std::uint64_t common = std::min(byteLength_, other.byteLength_);
    for (std::uint64_t i = 0; i < common; ++i)
        if ((bytes_.get()[i] & other.bytes_.get()[i]) != 0) return true;
    return false;
}

LogicalDriveMap::LogicalDriveMap(BMICDevice& controller) : LogicalDriveMap(controller.maxLogicalDrives()) {}

LogicalDriveMap::LogicalDriveMap(std::uint16_t maxLogicalDrives) {
    // Rounds up to whole bytes: 33 drives give 40 / 8 = 5 bytes.
    setLayout(0, maxLogicalDrives < 33 ? 4 : (std::uint32_t{maxLogicalDrives} + 7) / 8, 0, 0);
    allocate();
}

PhysicalDriveMap::PhysicalDriveMap(BMICDevice& controller) : PhysicalDriveMap(controller.maxPhysicalDrives()) {}

PhysicalDriveMap::PhysicalDriveMap(std::uint16_t maxPhysicalDrives) {
    setLayout(0, maxPhysicalDrives < 129 ? 16 : (std::uint32_t{maxPhysicalDrives} + 7) / 8, 0, 0);
    allocate();
}

}  // namespace Schema
