#pragma once
// Replies that give their own length: a controller's record reports its full
// length in a 32-bit field; a SCSI reply counts the bytes after its header
// (the standard INQUIRY data's additional length, a VPD, log or diagnostic
// page's page length). One rule for them all:
//
// - the reply is whole when every byte of the length it gives itself came,
//   as far as the room it was asked into holds them (a longer reply than
//   asked for is cut by the transfer, not by the device);
// - a field past that length is absent: the reply has none, and that is an
//   answer, not a read that failed;
// - a field inside it whose bytes did not all come was cut: the read failed.
//
// A reply whose length field did not come gives no length: every field it
// did not bring was cut. What a decision needs and is absent is still a read
// that failed; the caller says which fields it needs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace Common {

// Where a reply gives its own length: the field's offset, its width (1, 2 or
// 4 bytes) and byte order, and the bytes before the ones it counts.
struct OwnLength {
    std::size_t offset;
    std::size_t width;
    bool bigEndian;
    std::size_t header;
};

inline constexpr OwnLength kInquiryAdditionalLength{4, 1, true, 5};
// A VPD, log or diagnostic page: its page length after a 4-byte header.
inline constexpr OwnLength kPageLength{2, 2, true, 4};
// The unit serial number page: its one-byte page length at 3.
inline constexpr OwnLength kSerialPageLength{3, 1, true, 4};
// A controller's 32-bit little-endian full length at offset.
constexpr OwnLength controllerFullLength(std::size_t offset) { return {offset, 4, false, 0}; }

// How one field of a reply stands.
enum class ReplyField { Present, Absent, Cut };

// The bytes of a reply and what counts of them: its own length, bounded by
// the room it was asked into, and how many of its bytes came.
class ReplyExtent {
public:
    // A reply of received bytes in a buffer of room bytes, whose length
    // field says how long it is. Without the field (or when it did not come)
    // the reply is as long as the room: the command's layout.
    ReplyExtent(const std::uint8_t* buffer, std::size_t room, std::size_t received,
                std::optional<OwnLength> field = std::nullopt)
        : buffer_(buffer), received_(buffer == nullptr ? 0 : std::min(received, room)), end_(buffer == nullptr ? 0 : room) {
        if (!field || field->offset + field->width > received_) return;
        std::size_t value = 0;
        for (std::size_t i = 0; i < field->width; ++i) {
            const std::size_t at = field->bigEndian ? field->offset + i : field->offset + field->width - 1 - i;
            value = value << 8 | buffer[at];
        }
        given_ = true;
        end_ = std::min(room, field->header + value);
    }

    // Every byte of the reply's own length came.
    bool whole() const { return received_ >= end_; }
    // The reply gave its own length.
    bool givesLength() const { return given_; }
    // The bytes that came and belong to the reply: never past its own
    // length, never past what arrived.
    std::span<const std::uint8_t> bytes() const { return {buffer_, std::min(received_, end_)}; }
    // The reply as long as it says it is (bounded by the room): a field that
    // does not lie in it is absent.
    std::span<const std::uint8_t> own() const { return {buffer_, end_}; }
    std::size_t received() const { return received_; }

    ReplyField field(std::size_t offset, std::size_t width) const {
        if (fits(offset, width, bytes().size())) return ReplyField::Present;
        if (given_ && !fits(offset, width, end_)) return ReplyField::Absent;
        return ReplyField::Cut;
    }
    bool holds(std::size_t offset, std::size_t width) const { return field(offset, width) == ReplyField::Present; }

private:
    static bool fits(std::size_t offset, std::size_t width, std::size_t size) {
        return offset <= size && width <= size - offset;
    }

    const std::uint8_t* buffer_;
    std::size_t received_;
    std::size_t end_;
    bool given_ = false;
};

}  // namespace Common
