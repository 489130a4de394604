/*
 * Translates an ATA command into the record a native ATA transport takes. The CDB constructor
 * unpacks the registers and delegates to the main one, which classifies the command, checks count,
 * buffer and direction against each other, checks the register widths and only then fills the
 * record. The record points at the caller's buffer without copying it, so that buffer must outlive
 * the request.
 */
#include "corvex/hal/command/ata_request.h"

#include <algorithm>
#include <iterator>

namespace hal {
namespace {

struct Classification {
    std::uint32_t direction;
    bool extended;
};

// Acts as the list of accepted commands: a code without a case here is refused, whatever its other
// values. Adding a command means giving its direction and whether it uses the previous registers.
Classification classify(std::uint16_t command, std::uint16_t features) {
    switch (command) {
        case 0x00:
        case 0x08:
            return {AtaRequest::directionNone, false};
        case 0x0B:
        case 0x2F:
            return {AtaRequest::directionIn, true};
        case 0x92:
        case 0x93:
            return {AtaRequest::directionOut, false};
        case 0xB0:
            // Other SMART features fall out of the switch to the throw below.
            if (features == 0xD5) return {AtaRequest::directionIn, false};
            break;
        case 0xEC:
            return {AtaRequest::directionIn, false};
        default:
            break;
    }
    throw AtaRequest::UnsupportedCommandFeatureException(__FILE__, __LINE__);
}

bool isDownloadMicrocode(std::uint16_t command) { return command == 0x92 || command == 0x93; }

}  // namespace

AtaRequest::AtaRequest(std::uint16_t command, std::uint16_t features, std::uint64_t lba, std::uint16_t count,
                       void* buffer, std::uint32_t size) {
    Classification kind = classify(command, features);

    // DOWNLOAD MICROCODE counts 512-byte blocks in the count register (bits
    // 7-0) and LBA low (bits 15-8); its activation moves no data.
    std::uint64_t blocks = count;
    if (isDownloadMicrocode(command)) {
        // Count 40h with LBA low 01h means 140h, or 320 blocks, which needs a buffer of at least
        // 163840 bytes.
        blocks = static_cast<std::uint64_t>(count & 0xFF) | (lba & 0xFF) << 8;
        if (blocks == 0) kind.direction = directionNone;
    }

    // From here on the block count decides whether data is expected, and buffer, size and
    // direction must all agree with it.
    if (blocks != 0) {
        if (buffer == nullptr || size == 0) throw InconsistentCountBufferSizeException(__FILE__, __LINE__);
        // Catches a command without data that was given a count, such as 08h with count 1 and a
        // buffer.
        if (kind.direction != directionIn && kind.direction != directionOut) {
            throw InconsistentSizeDirectionException(__FILE__, __LINE__);
        }
        if (size < blocks * 512) throw CountExceedsSizeException(__FILE__, __LINE__);
    } else {
        if (buffer != nullptr || size != 0) throw InconsistentCountBufferSizeException(__FILE__, __LINE__);
        // Catches a data command with nothing to transfer, such as ECh with count 0.
        if (kind.direction != directionNone) throw InconsistentSizeDirectionException(__FILE__, __LINE__);
    }
    if (kind.extended) {
        // The width limits depend on the class: a 28-bit command has only the current set, and its
        // device register is written as 0, so its LBA has to fit the three LBA registers.
        if (lba >= (std::uint64_t{1} << 48)) throw ParameterValueTooLargeException(__FILE__, __LINE__);
    } else if (command > 0xFF || features > 0xFF || count > 0xFF || lba > 0xFFFFFF) {
        throw ParameterValueTooLargeException(__FILE__, __LINE__);
    }

    direction = kind.direction;
    timeout = timeoutSeconds;
    const std::uint8_t current[8] = {static_cast<std::uint8_t>(features),  static_cast<std::uint8_t>(count),
                                     static_cast<std::uint8_t>(lba),       static_cast<std::uint8_t>(lba >> 8),
                                     static_cast<std::uint8_t>(lba >> 16), 0,
                                     static_cast<std::uint8_t>(command),   0};
    std::copy(std::begin(current), std::end(current), currentRegisters);
    if (kind.extended) {
        // The upper halves: LBA bits 24-47 go here, bits 0-23 in the current set.
        const std::uint8_t previous[8] = {static_cast<std::uint8_t>(features >> 8), static_cast<std::uint8_t>(count >> 8),
                                          static_cast<std::uint8_t>(lba >> 24),     static_cast<std::uint8_t>(lba >> 32),
                                          static_cast<std::uint8_t>(lba >> 40),     0,
                                          static_cast<std::uint8_t>(command >> 8),  0};
        std::copy(std::begin(previous), std::end(previous), previousRegisters);
    }
    if (size != 0) {
        data = static_cast<std::uint8_t*>(buffer);
        // The whole buffer size is recorded, which may be more than the block count needs.
        dataLength = size;
    }
    // Points into this object, so a copied request would still refer to the original's area; this
    // is why copying is deleted. The length starts as the capacity and setSenseLength later
    // replaces it.
    sense = senseArea_;
    senseLength = senseAreaSize;
}

// The extend bit is not consulted. For a 28-bit command, non-zero previous-register bytes become
// high bits and are refused: ECh with CDB byte 3 set to 1 gives features 100h.
AtaRequest::AtaRequest(const std::uint8_t (&cdb)[16], void* buffer, std::uint32_t size)
    : AtaRequest(cdb[14], static_cast<std::uint16_t>(cdb[3] << 8 | cdb[4]),
                 static_cast<std::uint64_t>(cdb[8]) | static_cast<std::uint64_t>(cdb[10]) << 8 |
                     static_cast<std::uint64_t>(cdb[12]) << 16 | static_cast<std::uint64_t>(cdb[7]) << 24 |
                     static_cast<std::uint64_t>(cdb[9]) << 32 | static_cast<std::uint64_t>(cdb[11]) << 40,
                 static_cast<std::uint16_t>(cdb[5] << 8 | cdb[6]), buffer, size) {}

}  // namespace hal
