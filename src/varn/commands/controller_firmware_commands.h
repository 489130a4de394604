#pragma once
// The controller commands that move a firmware image into a RAID controller
// and act on it (all drive byte 0, request parameter 0):
//
//   D2h  collect buffer        data out, one image segment of 1 to 16384 bytes,
//                              block field = the segment word
//   D3h  free collected buffer no data
//   F7h  flash                 no data, block field = the flash mode (0, or 2
//                              for trust on first use)
//   E3h  hardware security     data in, 128-byte reply
//        update
//   D4h  online firmware       16-byte block; sub-code in the block field:
//        activation            1 validate (in), 2 initiate (both), 3 status
//                              (in), 4 abort (out), 5 soft reset (both)
//   FCh  toggle active ROM     no data
//   40h  soft reset            no data
//
// The image reaches the controller's collect buffer in segments of 16384
// bytes (the last one holds the rest), numbered from 1; the segment word
// carries the index and the count, both 16-bit:
//
//   bits 0-7 index low, 8-15 count low, 16-23 index high, 24-31 count high
//
// so on the wire (block field big-endian in CDB bytes 2 to 5) byte 2 is the
// count's high byte, 3 the index's high byte, 4 the count's low byte and 5
// the index's low byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "varn/commands/bmic_command_classes.h"
#include "varn/commands/controller_command.h"

inline constexpr std::uint32_t collectBufferSegmentSize = 16384;
// The most segments an image can have: the index and count are 16-bit.
inline constexpr std::uint32_t collectBufferMaxSegments = 0xFFFF;

// The segment word of segment index (from 1) of count.
constexpr std::uint32_t collectBufferSegmentWord(std::uint16_t index, std::uint16_t count) {
    return std::uint32_t(count >> 8) << 24 | std::uint32_t(index >> 8) << 16 | std::uint32_t(count & 0xFF) << 8 |
           std::uint32_t(index & 0xFF);
}

// The number of segments of an image of size bytes (not cut to 16 bits: an
// image of more than collectBufferMaxSegments segments cannot be numbered).
constexpr std::uint64_t collectBufferSegmentCount(std::uint64_t size) {
    return (size + collectBufferSegmentSize - 1) / collectBufferSegmentSize;
}

// One segment of the image: a D2h carrying exactly the segment's bytes.
class CollectBufferSegment : public SetControllerCommand<CollectBufferTrait> {
public:
    CollectBufferSegment(std::span<const std::uint8_t> segment, std::uint16_t index, std::uint16_t count);
    std::uint16_t index() const { return index_; }
    std::uint16_t count() const { return count_; }

private:
    std::uint16_t index_;
    std::uint16_t count_;
};

// The segments of an image, in order: for index 1 to count, the next
// min(remaining, 16384) bytes. Valid for images of 1 byte up to
// collectBufferMaxSegments segments.
class CollectBufferSegments {
public:
    explicit CollectBufferSegments(std::span<const std::uint8_t> image);
    std::uint16_t count() const { return count_; }
    // The bytes of segment index (1 to count).
    std::span<const std::uint8_t> segment(std::uint16_t index) const;
    // The command that sends segment index.
    CollectBufferSegment command(std::uint16_t index) const { return CollectBufferSegment(segment(index), index, count_); }

private:
    std::span<const std::uint8_t> image_;
    std::uint16_t count_;
};

using FreeCollectedBuffer = NoTransferControllerCommand<FreeCollectedBufferTrait>;
using PauseBackgroundActivity = NoTransferControllerCommand<PauseBackgroundActivityTrait>;
using ResumeBackgroundActivity = NoTransferControllerCommand<ResumeBackgroundActivityTrait>;
using ToggleActiveRom = NoTransferControllerCommand<ToggleActiveRomTrait>;
using SoftResetController = NoTransferControllerCommand<SoftResetControllerTrait>;
using HardwareSecurityUpdate = SenseControllerCommand<HardwareSecurityUpdateTrait>;
using SenseOFAValidate = SenseOFAClass<SenseControllerCommand<SenseOFAValidateTrait>, SenseOFAValidateTrait, 1>;

// The flash command: block field 0, or 2 for a trust-on-first-use flash.
inline constexpr std::uint32_t flashModeNormal = 0;
inline constexpr std::uint32_t flashModeTrustOnFirstUse = 2;
class FlashControllerFirmware : public NoTransferControllerCommand<FlashControllerFirmwareTrait> {
public:
    explicit FlashControllerFirmware(std::uint32_t flashMode = flashModeNormal)
        : NoTransferControllerCommand(flashMode) {}
};

// What the controller says of the image in the hardware security update
// reply: byte 0 = 1 with byte 1 = 1, refused while the controller cache is
// enabled; byte 0 = 2, the firmware is invalid; anything else, accepted.
enum class HardwareSecurityUpdateVerdict { Accepted, RefusedCacheEnabled, InvalidFirmware };
// Bytes the reply does not hold read as 0.
HardwareSecurityUpdateVerdict hardwareSecurityUpdateVerdict(const std::uint8_t* reply, std::size_t length);

// The 16-byte block of the online-firmware-activation commands.
inline constexpr std::size_t ofaBlockLength = 16;
using OFABlock = std::array<std::uint8_t, ofaBlockLength>;
// The initiate block: the activation delay in bytes 0-1, little-endian.
OFABlock ofaInitiateBlock(std::uint16_t delay);

// A received OFA block: byte 0 = 0 accepted; otherwise refused, with the
// reasons in byte 1 (bits 0-7) and byte 2 (bits 0-5, as reason bits 8-13).
struct OFAVerdict {
    bool accepted = false;
    std::uint16_t reasons = 0;
};
// Bytes the block does not hold read as 0.
OFAVerdict ofaVerdict(const std::uint8_t* block, std::size_t length);
