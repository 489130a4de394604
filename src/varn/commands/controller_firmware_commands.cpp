/*
 * Cuts a firmware image into numbered segments for the controller, and builds or decodes the small
 * blocks used in activating it. CollectBufferSegments only views the image, so its bytes must
 * outlive it, while each CollectBufferSegment owns a copy. The verdict functions read through
 * byteAt, which turns a null or short reply into zeros.
 */
#include "varn/commands/controller_firmware_commands.h"

#include <algorithm>
#include <cstring>

namespace {

Common::copy_ptr<std::uint8_t> exactCopy(std::span<const std::uint8_t> bytes) {
    Common::copy_ptr<std::uint8_t> buffer(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return buffer;
}

std::uint8_t byteAt(const std::uint8_t* bytes, std::size_t length, std::size_t at) {
    return bytes != nullptr && at < length ? bytes[at] : 0;
}

}  // namespace

// Passing a buffer picks the base constructor that keeps its own length, so a short last segment
// is not padded.
CollectBufferSegment::CollectBufferSegment(std::span<const std::uint8_t> segment, std::uint16_t index,
                                           std::uint16_t count)
    : SetControllerCommand(exactCopy(segment), collectBufferSegmentWord(index, count), 0, 0),
      index_(index),
      count_(count) {}

// The cap comes before the narrowing cast, since 65536 segments would otherwise wrap to 0.
CollectBufferSegments::CollectBufferSegments(std::span<const std::uint8_t> image)
    : image_(image),
      count_(static_cast<std::uint16_t>(std::min<std::uint64_t>(collectBufferSegmentCount(image.size()),
                                                                collectBufferMaxSegments))) {}

std::span<const std::uint8_t> CollectBufferSegments::segment(std::uint16_t index) const {
    if (index == 0 || index > count_) return {};
    // Index 0 would wrap here. For 40000 bytes, index 3 starts at 32768 and holds 7232.
    std::size_t start = std::size_t(index - 1) * collectBufferSegmentSize;
    return image_.subspan(start, std::min<std::size_t>(image_.size() - start, collectBufferSegmentSize));
}

HardwareSecurityUpdateVerdict hardwareSecurityUpdateVerdict(const std::uint8_t* reply, std::size_t length) {
    std::uint8_t first = byteAt(reply, length, 0);
    if (first == 1 && byteAt(reply, length, 1) == 1) return HardwareSecurityUpdateVerdict::RefusedCacheEnabled;
    if (first == 2) return HardwareSecurityUpdateVerdict::InvalidFirmware;
    return HardwareSecurityUpdateVerdict::Accepted;
}

OFABlock ofaInitiateBlock(std::uint16_t delay) {
    OFABlock block{};
    block[0] = static_cast<std::uint8_t>(delay & 0xFF);
    block[1] = static_cast<std::uint8_t>(delay >> 8);
    return block;
}

OFAVerdict ofaVerdict(const std::uint8_t* block, std::size_t length) {
    OFAVerdict verdict;
    verdict.accepted = byteAt(block, length, 0) == 0;
    // Bytes 1, 0x05, 0x41 give 0x0105, as the mask drops bit 6.
    if (!verdict.accepted)
        verdict.reasons = static_cast<std::uint16_t>(byteAt(block, length, 1) |
                                                     (byteAt(block, length, 2) & 0x3F) << 8);
    return verdict;
}
