/*
 * Builds the CDBs of two download commands, one counting in bytes and one in 512-byte blocks, and
 * sends an image as the mode asks. Each send() first checks that the image and sizes fit the CDB
 * fields, so a refusal comes before anything goes out. It then calls setSegment(), which rewrites
 * request_ and the CDB, followed by ScsiCommand::send(), once for a whole image or once per piece
 * through sendSegments(). imageStart_ stays fixed so that the offset of a piece can be worked out
 * from its pointer.
 */
#include "varn/commands/firmware_download.h"

#include <cstring>

#include "varn/commands/big_endian.h"

namespace be = Commands::BigEndian;

namespace {

constexpr std::uint32_t maxWriteBufferField = 0xFFFFFF;  // 24-bit offset and length
constexpr std::uint32_t maxAtaBlocks = 0xFFFF;           // 16-bit block count and offset

// Offset of the last segment of an image sent in pieces of transferSize.
std::uint32_t lastSegmentOffset(std::uint32_t imageLength, std::uint32_t transferSize) {
    // Subtracting 1 first keeps an exact multiple from giving an offset at the end of the image:
    // 1024 bytes in pieces of 256 give 1023 / 256 = 3, so 768, and 1000 bytes also give 768.
    // transferSize must not be 0.
    return imageLength == 0 ? 0 : (imageLength - 1) / transferSize * transferSize;
}

// True when every segment of the image fits the given field limit (bytes,
// or blocks for ATA) in both offset and length.
bool segmentsFit(std::uint32_t imageLength, std::uint32_t transferSize, std::uint32_t unit, std::uint32_t limit) {
    // No segment is longer than the first and none starts later than the last, so these two checks
    // cover them all.
    std::uint32_t firstLength = imageLength < transferSize ? imageLength : transferSize;
    return firstLength / unit <= limit && lastSegmentOffset(imageLength, transferSize) / unit <= limit;
}

}  // namespace

// WRITE BUFFER ------------------------------------------------------------

SCSIWriteBuffer::SCSIWriteBuffer(std::uint32_t mode, std::uint8_t* image, std::uint32_t length,
                                 std::uint8_t bufferId)
    : cdb_{0x3B, static_cast<std::uint8_t>(mode & 0xFF), bufferId, 0, 0, 0, 0, 0, 0, 0}, imageStart_(image) {
    // The request refers to the CDB in this object, so setSegment() can change the bytes later
    // without setting it again.
    request_.cdb = cdb_;
    request_.cdbLength = sizeof cdb_;
    setSegment(image, length);
}

void SCSIWriteBuffer::setSegment(std::uint8_t* p, std::uint32_t n) {
    std::uint32_t offset = p && imageStart_ ? static_cast<std::uint32_t>(p - imageStart_) : 0;
    request_.data = p;
    request_.dataLength = n;
    request_.direction = p == nullptr && n == 0 ? NoData : DataOut;
    be::put24(cdb_ + 3, offset);
    be::put24(cdb_ + 6, n);
}

bool SCSIWriteBuffer::refuse() {
    request_.lowLevelStatus = Commands::downloadRefusedStatus;
    return false;
}

FlashPhysicalDriveFirmware::FlashPhysicalDriveFirmware(std::uint32_t mode, std::uint8_t* image,
                                                       std::uint32_t imageLength, std::uint32_t transferSize,
                                                       std::uint8_t bufferId)
    : SCSIWriteBuffer(mode, image, imageLength, bufferId), mode_(mode), image_(image), imageLength_(imageLength),
      transferSize_(transferSize) {}

bool FlashPhysicalDriveFirmware::send(SCSIDevice& device) {
    switch (mode_) {
    case 0x04:
    case 0x05:
    case 0x0F:
        // A null image of length 0 passes and goes out without data.
        if (imageLength_ > maxWriteBufferField) return refuse();
        setSegment(image_, imageLength_);
        return ScsiCommand::send(device);
    case 0x01:
    case 0x06:
    case 0x07:
    case 0x0E:
        // The test for a transfer size of 0 must come before segmentsFit(), which divides by it.
        if (image_ == nullptr || imageLength_ == 0 || transferSize_ == 0 ||
            !segmentsFit(imageLength_, transferSize_, 1, maxWriteBufferField))
            return refuse();
        return sendSegments(image_, imageLength_, transferSize_, [&](std::uint8_t* p, std::uint32_t n) {
            setSegment(p, n);
            return ScsiCommand::send(device);
        });
    default:
        return refuse();
    }
}

// ATA DOWNLOAD MICROCODE -------------------------------------------------

SCSIATADownloadMicrocode::SCSIATADownloadMicrocode(std::uint32_t mode, std::uint8_t* image, std::uint32_t length)
    : cdb_{0x85, 0x0A, 0x06, 0, static_cast<std::uint8_t>(mode & 0xFF), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x92, 0},
      imageStart_(image) {
    request_.cdb = cdb_;
    request_.cdbLength = sizeof cdb_;
    setSegment(image, length);
}

void SCSIATADownloadMicrocode::setSegment(std::uint8_t* p, std::uint32_t n) {
    std::uint32_t offset = p && imageStart_ ? static_cast<std::uint32_t>(p - imageStart_) : 0;
    // Count and offset are each split into a low and a high byte: 131072 bytes at offset 262144
    // are 256 blocks at block 512, so bytes 6 and 8 become 00 and 01, and bytes 10 and 12 become
    // 00 and 02.
    std::uint32_t blocks = n / blockSize;
    std::uint32_t offsetBlocks = offset / blockSize;
    request_.data = p;
    request_.dataLength = n;
    // The activation (0Fh) carries no data.
    request_.direction = p == nullptr && n == 0 ? NoData : DataOut;
    cdb_[6] = static_cast<std::uint8_t>(blocks);               // count
    cdb_[8] = static_cast<std::uint8_t>(blocks >> 8);          // LBA 7:0
    cdb_[10] = static_cast<std::uint8_t>(offsetBlocks);        // LBA 15:8
    cdb_[12] = static_cast<std::uint8_t>(offsetBlocks >> 8);   // LBA 23:16
}

bool SCSIATADownloadMicrocode::refuse() {
    request_.lowLevelStatus = Commands::downloadRefusedStatus;
    return false;
}

FlashATAPhysicalDriveFirmware::FlashATAPhysicalDriveFirmware(std::uint32_t mode, std::uint8_t* image,
                                                             std::uint32_t imageLength, std::uint32_t transferSize)
    : SCSIATADownloadMicrocode(mode, image, imageLength), mode_(mode), image_(image), imageLength_(imageLength),
      transferSize_(transferSize) {}

bool FlashATAPhysicalDriveFirmware::send(SCSIDevice& device) {
    // The drive takes whole 512-byte blocks only.
    if (imageLength_ % blockSize != 0) return refuse();
    switch (mode_) {
    case 0x07:
    case 0x0F:
        // The largest image accepted here is 65535 blocks, or 33553920 bytes. An empty one passes
        // too.
        if (imageLength_ / blockSize > maxAtaBlocks) return refuse();
        setSegment(image_, imageLength_);
        return ScsiCommand::send(device);
    case 0x03:
    case 0x0E:
        // A transfer size in whole blocks keeps the offset and length of each segment exact. A
        // size of 1000 would start the second segment at byte 1000, which setSegment() would round
        // down to block 1.
        if (image_ == nullptr || imageLength_ == 0 || transferSize_ == 0 || transferSize_ % blockSize != 0 ||
            !segmentsFit(imageLength_, transferSize_, blockSize, maxAtaBlocks))
            return refuse();
        return sendSegments(image_, imageLength_, transferSize_, [&](std::uint8_t* p, std::uint32_t n) {
            setSegment(p, n);
            return ScsiCommand::send(device);
        });
    default:
        return refuse();
    }
}
