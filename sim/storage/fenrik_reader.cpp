/*
 * Checks a byte buffer against the image format and turns it into a FenrikImage, or into a fault
 * with an offset and a reason. readFenrikImage trusts nothing before it is checked: the header CRC
 * comes before the header's offsets and sizes, the sizes before the block CRCs, and those before
 * the blocks' contents. readInstruction then decodes each 40-byte record and holds its data range
 * against the data area. The first failed check ends the read through refuse(). Separately,
 * encodeRefusalSense builds sense data from the FenrikRefusal constants.
 */
#include "sim/storage/fenrik_reader.h"

#include <array>

namespace sim::storage {

namespace {

// Positions, sizes and values of the image format.
constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kStatusAt = 48;
constexpr std::size_t kStatusSize = 44;
// The blocks lie back to back: the header takes bytes 0 to 47, the status block 48 to 91, and the
// request block starts at 48 + 44 = 92. Its instruction records follow the 112 fixed bytes, at
// 204.
constexpr std::size_t kRequestAt = 92;
constexpr std::size_t kRequestFixedSize = 112;
constexpr std::size_t kInstructionSize = 40;
constexpr std::uint32_t kSignature = 0x436C4272;

// Header fields.
constexpr std::size_t kHdrSignature = 0, kHdrHeaderSize = 4, kHdrCrc = 8, kHdrStatusOffset = 12,
                      kHdrStatusSize = 16, kHdrStatusCrc = 20, kHdrRequestOffset = 24, kHdrRequestSize = 28,
                      kHdrRequestCrc = 32, kHdrDataOffset = 36, kHdrDataSize = 40, kHdrDataCrc = 44;
// Status fields, from the status block.
constexpr std::size_t kStFixedSize = 0, kStStatus = 8, kStRequestDate = 12, kStRequestTime = 16,
                      kStOldRomVersion = 28;
// Request fields, from the request block.
constexpr std::size_t kRqFixedSize = 0, kRqFlags = 4, kRqComponentName = 8, kRqComponentVersion = 40,
                      kRqComponentRomVersion = 44, kRqMinimumEngineVersion = 48, kRqVendorId = 52,
                      kRqProductId = 60, kRqFirmwareRevision = 76, kRqSerialNumber = 80, kRqInstructionOff = 100,
                      kRqInstructionCount = 104, kRqInstructionSize = 108;
// Instruction fields, from the record.
constexpr std::size_t kInTag = 0, kInTimeout = 1, kInFlags = 2, kInTransferFlags = 4, kInDataOffset = 8,
                      kInDataLength = 12, kInRepeatCount = 16, kInRepeatDelay = 18, kInSenseKey = 20, kInAsc = 21,
                      kInAscq = 22, kInLength = 23, kInCdb = 24, kInCommand = 24, kInParameters = 25;
constexpr std::uint8_t kTagScsi = 0x53;
constexpr std::uint8_t kTagController = 0x43;
constexpr std::uint8_t kCommandSleep = 1;
constexpr std::uint8_t kCommandBusDeviceReset = 2;

// Putting values together from single bytes works at any alignment and on any host byte order: 34h
// 12h reads as 1234h.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened before the shift, since a top byte of 80h or more shifted by 24 would
    // not fit a signed 32-bit int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Keeps the full width, padding included, whereas textToZero stops at the first zero byte or at
// the width if there is none.
std::string text(const std::uint8_t* p, std::size_t width) { return std::string(p, p + width); }
std::string textToZero(const std::uint8_t* p, std::size_t width) {
    std::size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(p, p + n);
}

// Built once, on the first call, for the reflected polynomial EDB88320h. Entry 128 shows the loop:
// seven steps shift it down to 1, and the eighth gives EDB88320h.
const std::array<std::uint32_t, 256>& crcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// The offset is the position of the field or record at fault. For a truncated image it is the
// length that was given.
FenrikReadResult refuse(FenrikFault fault, std::size_t offset, std::string reason) {
    FenrikReadResult result;
    result.fault = fault;
    result.offset = offset;
    result.reason = std::move(reason);
    return result;
}

// One instruction record; an empty reason when it is sound.
std::string readInstruction(const std::uint8_t* r, std::uint32_t dataSize, FenrikInstruction& out) {
    // Decoding stops at the first problem and may leave out half filled. That does no harm, as the
    // caller then returns a fresh refusal and drops the image.
    const std::uint8_t tag = r[kInTag];
    // A zero tag marks an unused record, accepted only if all 40 bytes are zero. It still takes a
    // place in the instruction list, so later records keep their numbers.
    if (tag == 0) {
        for (std::size_t i = 0; i < kInstructionSize; ++i)
            if (r[i] != 0) return "untagged instruction with contents";
        out.kind = FenrikInstruction::Kind::Empty;
        return {};
    }
    if (tag != kTagScsi && tag != kTagController) return "unknown instruction tag " + std::to_string(tag);
    out.timeout = r[kInTimeout];
    out.flags = le16(r + kInFlags);
    out.dataOffset = le32(r + kInDataOffset);
    out.dataLength = le32(r + kInDataLength);
    out.repeatCount = le16(r + kInRepeatCount);
    out.repeatDelay = le16(r + kInRepeatDelay);
    // The sum is made in 64 bits: offset FFFFFFFFh with length 2 would wrap to 1 in 32 bits and
    // pass. Offsets count from the start of the data area.
    if (std::uint64_t{out.dataOffset} + out.dataLength > dataSize) return "instruction data outside the data area";
    const std::uint8_t length = r[kInLength];
    if (tag == kTagScsi) {
        // The largest length, 16, ends exactly at the record's end (24 + 16 = 40), so the copy
        // below stays inside the record.
        if (length != 6 && length != 10 && length != 12 && length != 16)
            return "CDB length " + std::to_string(length);
        out.kind = FenrikInstruction::Kind::Scsi;
        out.transferFlags = le32(r + kInTransferFlags);
        out.senseKey = r[kInSenseKey];
        out.asc = r[kInAsc];
        out.ascq = r[kInAscq];
        out.cdb.assign(r + kInCdb, r + kInCdb + length);
        return {};
    }
    out.kind = FenrikInstruction::Kind::Controller;
    // Byte 24 holds the command here, where a SCSI record has its first CDB byte. The parameters
    // start right behind it.
    out.command = r[kInCommand];
    const std::size_t parameterCount = out.command == kCommandSleep            ? 2
                                       : out.command == kCommandBusDeviceReset ? 0
                                                                                : SIZE_MAX;
    // This test must come before the length check: 1 + SIZE_MAX wraps to 0, so an unknown command
    // with length 0 would pass there.
    if (parameterCount == SIZE_MAX) return "unknown controller command " + std::to_string(out.command);
    // The length counts the command byte as well, so sleep needs 3 and bus device reset 1.
    if (length != 1 + parameterCount) return "controller command length " + std::to_string(length);
    out.parameters.assign(r + kInParameters, r + kInParameters + parameterCount);
    return {};
}

}  // namespace

// The common CRC-32, inverted at start and end: the text "123456789" gives CBF43926h. No bytes
// give 0, so an image with an empty data area must carry 0 as its data CRC.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length) {
    const auto& table = crcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

const char* faultName(FenrikFault fault) {
    switch (fault) {
    case FenrikFault::None: return "none";
    case FenrikFault::Truncated: return "truncated";
    case FenrikFault::BadSignature: return "bad signature";
    case FenrikFault::BadLayout: return "bad layout";
    case FenrikFault::HeaderCrc: return "header CRC";
    case FenrikFault::StatusCrc: return "status CRC";
    case FenrikFault::RequestCrc: return "request CRC";
    case FenrikFault::DataCrc: return "data CRC";
    case FenrikFault::InstructionCountPastEnd: return "instruction count past the end";
    case FenrikFault::BadInstruction: return "bad instruction";
    }
    // Reached only by a value that is none of the enumerators above.
    return "?";
}

// Returns the first fault found, so the order of the checks decides which one a damaged image
// reports. The result holds copies, and the caller's buffer is not needed afterwards.
FenrikReadResult readFenrikImage(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length < kHeaderSize)
        return refuse(FenrikFault::Truncated, length, "shorter than the header");
    const std::uint8_t* h = bytes;
    // Tested before the CRC, so that a file of another kind is reported as such and not as a
    // damaged image.
    if (le32(h + kHdrSignature) != kSignature) return refuse(FenrikFault::BadSignature, kHdrSignature, "no signature");
    if (le32(h + kHdrHeaderSize) != kHeaderSize)
        return refuse(FenrikFault::BadLayout, kHdrHeaderSize, "header size " + std::to_string(le32(h + kHdrHeaderSize)));
    // The CRC covers bytes 12 to 47. The signature and the header size lie outside it and are
    // therefore compared by value above.
    if (crc32(h + kHdrStatusOffset, kHeaderSize - kHdrStatusOffset) != le32(h + kHdrCrc))
        return refuse(FenrikFault::HeaderCrc, kHdrCrc, "header CRC mismatch");

    const std::uint32_t requestSize = le32(h + kHdrRequestSize);
    const std::uint32_t dataOffset = le32(h + kHdrDataOffset);
    const std::uint32_t dataSize = le32(h + kHdrDataSize);
    if (le32(h + kHdrStatusOffset) != kStatusAt) return refuse(FenrikFault::BadLayout, kHdrStatusOffset, "status offset");
    if (le32(h + kHdrStatusSize) != kStatusSize) return refuse(FenrikFault::BadLayout, kHdrStatusSize, "status size");
    if (le32(h + kHdrRequestOffset) != kRequestAt)
        return refuse(FenrikFault::BadLayout, kHdrRequestOffset, "request offset");
    if (requestSize < kRequestFixedSize) return refuse(FenrikFault::BadLayout, kHdrRequestSize, "request size");
    // Data must follow the request block directly. With one instruction the request block is 112 +
    // 40 = 152 bytes, which puts the data at 244. An empty data area may also give offset 0, so
    // the code below works with dataAt and not with dataOffset.
    const std::uint64_t dataAt = kRequestAt + std::uint64_t{requestSize};
    if (dataOffset != dataAt && !(dataSize == 0 && dataOffset == 0))
        return refuse(FenrikFault::BadLayout, kHdrDataOffset, "data offset");
    const std::uint64_t imageSize = dataAt + dataSize;
    // Must come before the CRCs below, which read up to imageSize. A longer buffer is accepted and
    // the bytes after the image are ignored.
    if (length < imageSize)
        return refuse(FenrikFault::Truncated, length,
                      std::to_string(length) + " bytes of an image of " + std::to_string(imageSize));

    if (crc32(bytes + kStatusAt, kStatusSize) != le32(h + kHdrStatusCrc))
        return refuse(FenrikFault::StatusCrc, kHdrStatusCrc, "status CRC mismatch");
    if (crc32(bytes + kRequestAt, requestSize) != le32(h + kHdrRequestCrc))
        return refuse(FenrikFault::RequestCrc, kHdrRequestCrc, "request CRC mismatch");
    if (crc32(bytes + dataAt, dataSize) != le32(h + kHdrDataCrc))
        return refuse(FenrikFault::DataCrc, kHdrDataCrc, "data CRC mismatch");

    const std::uint8_t* st = bytes + kStatusAt;
    const std::uint8_t* rq = bytes + kRequestAt;
    // The blocks have passed their CRCs by now, so a wrong size here is reported as a layout fault
    // and not as damage.
    if (le32(st + kStFixedSize) != kStatusSize)
        return refuse(FenrikFault::BadLayout, kStatusAt + kStFixedSize, "status fixed size");
    if (le32(rq + kRqFixedSize) != kRequestFixedSize)
        return refuse(FenrikFault::BadLayout, kRequestAt + kRqFixedSize, "request fixed size");
    if (le32(rq + kRqInstructionOff) != kRequestFixedSize)
        return refuse(FenrikFault::BadLayout, kRequestAt + kRqInstructionOff, "instruction offset");
    if (le32(rq + kRqInstructionSize) != kInstructionSize)
        return refuse(FenrikFault::BadLayout, kRequestAt + kRqInstructionSize, "instruction size");
    const std::uint32_t count = le32(rq + kRqInstructionCount);
    // 64 bits keep a huge count from wrapping: 107374183 records of 40 bytes would come to just 24
    // in 32 bits and seem to fit.
    const std::uint64_t instructionBytes = std::uint64_t{count} * kInstructionSize;
    if (kRequestFixedSize + instructionBytes > requestSize)
        return refuse(FenrikFault::InstructionCountPastEnd, kRequestAt + kRqInstructionCount,
                      std::to_string(count) + " instructions in a request block of " + std::to_string(requestSize));
    // The records must fill the block exactly, so two instructions need a request size of 112 + 80
    // = 192. Too many records have their own fault above; this one is for bytes left over.
    if (kRequestFixedSize + instructionBytes != requestSize)
        return refuse(FenrikFault::BadLayout, kHdrRequestSize, "request block longer than its instructions");

    FenrikReadResult result;
    FenrikImage& image = result.image;
    // The count is bounded by now: its records fit a request block that lies within the buffer, so
    // a false count cannot ask for a huge allocation.
    image.instructions.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = kRequestAt + kRequestFixedSize + std::size_t{i} * kInstructionSize;
        // The first record is at 204, the second at 244. The fault carries the record's start as
        // its offset, while the reason counts instructions from 1.
        std::string why = readInstruction(bytes + at, dataSize, image.instructions[i]);
        if (!why.empty())
            return refuse(FenrikFault::BadInstruction, at,
                          "instruction " + std::to_string(i + 1) + " of " + std::to_string(count) + ": " + why);
    }

    image.status = le32(st + kStStatus);
    image.requestDate = le32(st + kStRequestDate);
    image.requestTime = le32(st + kStRequestTime);
    image.oldRomVersion = text(st + kStOldRomVersion, 4);
    image.flags = le32(rq + kRqFlags);
    image.componentName = text(rq + kRqComponentName, 32);
    image.componentVersion = text(rq + kRqComponentVersion, 4);
    image.componentRomVersion = text(rq + kRqComponentRomVersion, 4);
    image.minimumEngineVersion = text(rq + kRqMinimumEngineVersion, 4);
    image.vendorId = text(rq + kRqVendorId, 8);
    image.productId = text(rq + kRqProductId, 16);
    image.firmwareRevision = text(rq + kRqFirmwareRevision, 4);
    // Only the serial number is cut at its first zero byte. The other texts keep their full width,
    // so componentName always has 32 characters, padding included.
    image.serialNumber = textToZero(rq + kRqSerialNumber, 20);
    image.data.assign(bytes + dataAt, bytes + imageSize);
    // Ends at imageSize, so bytes that followed the image in the caller's buffer are left out.
    image.bytes.assign(bytes, bytes + imageSize);
    return result;
}

// Byte 7 counts the bytes that follow it: 8 + 10 makes the 18 bytes of the buffer. A change of the
// size must change both.
std::vector<std::uint8_t> encodeRefusalSense() {
    std::vector<std::uint8_t> sense(18, 0);
    sense[0] = 0x70;  // current error, fixed format
    sense[2] = FenrikRefusal::senseKey;
    sense[7] = 10;  // additional sense length
    sense[12] = FenrikRefusal::asc;
    sense[13] = FenrikRefusal::ascq;
    return sense;
}

}  // namespace sim::storage
