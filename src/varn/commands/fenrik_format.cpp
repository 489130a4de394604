/*
 * Turns instruction values into the 40-byte records of the image and seals a finished image with
 * its checksums. The record functions only fill and return a value, while appendParameter and
 * updateChecksums change the caller's buffer and report a refusal by returning false.
 * updateChecksums trusts the offsets and sizes in the image's header only after checking them
 * against the length, so the header must be complete before it is called.
 */
#include "varn/commands/fenrik_format.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace Ddff {

// No bytes give 0, and the pointer is not read in that case.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes 32-bit lengths.
    while (length > 0) {
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(length, UINT_MAX));
        // Passing the previous result back in continues the same CRC, so the pieces give the value
        // of one pass over all the bytes.
        crc = ::crc32(crc, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

DDFF_SCSI_INST scsiInstruction(const InstructionFields& fields, std::uint32_t parameterFlags, std::uint8_t key,
                               std::uint8_t asc, std::uint8_t ascq, const std::uint8_t* cdb,
                               std::uint8_t cdbLength) {
    // Zeroing the record first leaves the tail of a short CDB zero: a 10-byte CDB leaves bCDB[10]
    // to bCDB[15] at 0.
    DDFF_SCSI_INST record{};
    record.bTag = fields.tag;
    record.bTimeout = fields.timeout;
    record.wFlags = fields.flags;
    record.dwSCSIParameterFlags = parameterFlags;
    record.dwDataOffset = fields.dataOffset;
    record.dwDataLength = fields.dataLength;
    record.wRepeatCount = fields.repeatCount;
    record.wRepeatDelay = fields.repeatDelay;
    record.bKey = key;
    record.bASC = asc;
    record.bASCQ = ascq;
    record.bCDBLength = cdbLength;
    std::memcpy(record.bCDB, cdb, std::min<std::size_t>(cdbLength, sizeof record.bCDB));
    return record;
}

DDFF_CTRL_INST ctrlInstruction(const InstructionFields& fields, std::uint8_t commandLength, std::uint8_t command,
                               const std::uint8_t (&parameters)[ctrlParameterCapacity]) {
    DDFF_CTRL_INST record{};
    record.bTag = fields.tag;
    record.bTimeout = fields.timeout;
    record.wFlags = fields.flags;
    record.dwDataOffset = fields.dataOffset;
    record.dwDataLength = fields.dataLength;
    record.wRepeatCount = fields.repeatCount;
    record.wRepeatDelay = fields.repeatDelay;
    record.bCommandLength = commandLength;
    record.bCommand = command;
    // All 15 bytes are copied whatever commandLength says, so unused ones reach the image as the
    // caller left them.
    std::memcpy(record.bParameters, parameters, sizeof record.bParameters);
    return record;
}

bool appendParameter(std::uint8_t (&parameters)[ctrlParameterCapacity], std::uint8_t& count, std::uint16_t value) {
    // With a capacity of 15, a count of 13 still fits and becomes 15, while 14 is refused.
    if (count > ctrlParameterCapacity || ctrlParameterCapacity - count < 2) return false;
    parameters[count] = static_cast<std::uint8_t>(value & 0xFF);
    parameters[count + 1] = static_cast<std::uint8_t>(value >> 8);
    count = static_cast<std::uint8_t>(count + 2);
    return true;
}

namespace {

// The 64-bit sum cannot wrap for the header's 32-bit values. An empty block at offset 0 is inside,
// which lets an image without data pass.
bool inside(std::uint64_t offset, std::uint64_t size, std::size_t length) { return offset + size <= length; }

}  // namespace

bool updateChecksums(std::uint8_t* image, std::size_t length) {
    if (image == nullptr || length < headerSize) return false;
    DDFF_HEADER header = load<DDFF_HEADER>(image, 0);
    // All three blocks are checked before anything is computed, so a refused image stays
    // untouched.
    if (!inside(header.dwStatusOffset, header.dwStatusSize, length) ||
        !inside(header.dwRequestOffset, header.dwRequestSize, length) ||
        !inside(header.dwDataOffset, header.dwDataSize, length))
        return false;
    header.dwStatusCRC = crc32(image + header.dwStatusOffset, header.dwStatusSize);
    header.dwRequestCRC = crc32(image + header.dwRequestOffset, header.dwRequestSize);
    header.dwDataCRC = crc32(image + header.dwDataOffset, header.dwDataSize);
    // The three block CRCs lie within bytes 12 to 47, so they must be in the image before the
    // header's CRC is taken. dwCRC itself lies at byte 8, outside that range, and storing it
    // afterwards does not invalidate the result.
    store(image, 0, header);
    header.dwCRC = crc32(image + headerCrcStart, headerSize - headerCrcStart);
    store(image, 0, header);
    return true;
}

}  // namespace Ddff
