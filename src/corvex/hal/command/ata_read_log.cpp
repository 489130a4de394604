/*
 * Builds the CDBs for reading ATA logs through the two log-reading commands. Each constructor
 * checks its arguments first, then packs the log address into the LBA, calls the inherited build
 * with PIO data-in and sets the segment to the same byte count. A bad argument throws out of the
 * constructor, so no half-built descriptor is left behind.
 */
#include "corvex/hal/command/ata_read_log.h"

namespace hal {
namespace {

// SMART's signature in LBA mid (4Fh) and LBA high (C2h).
constexpr std::uint64_t smartSignature = 0xC24F00;

void checkLogAddress(unsigned logAddress) {
    if (logAddress > 0xFF) {
        throw CDBInterface::InvalidCDBParametersException(__FILE__, __LINE__)
            << ("Bad logAddress value (0x" + cdbHexDigits(logAddress) + ") - must fit into 8 bits");
    }
}

void checkBlockCount(std::uint64_t blockCount) {
    if (blockCount == 0) throw CDBInterface::InvalidCDBParametersException(__FILE__, __LINE__) << "Block count must be non-0";
    if (blockCount > 0xFF) {
        throw CDBInterface::InvalidCDBParametersException(__FILE__, __LINE__)
            << ("Bad block count value (0x" + cdbHexDigits(blockCount) + ") - must fit into 8 bits");
    }
}

}  // namespace

ATASMARTReadLog::ATASMARTReadLog(unsigned logAddress, unsigned pageNumber, std::uint64_t blockCount) {
    checkLogAddress(logAddress);
    checkBlockCount(blockCount);
    // The page number is not placed in this CDB; the blocks read must reach far enough to include
    // it. Page 2 needs a blockCount of at least 3.
    if (pageNumber >= blockCount) {
        throw InvalidCDBParametersException(__FILE__, __LINE__) << "Page number exceeds 0-based block count";
    }
    const auto bytes = static_cast<std::uint32_t>(blockCount * 512);
    // The address is at most FFh, so adding it cannot carry into the signature: log 06h gives LBA
    // C24F06h.
    build(0xD5, static_cast<std::uint16_t>(blockCount), smartSignature + logAddress, 0xB0, false, 4, true, bytes);
    segmentSize = bytes;
}

ATAReadLogExt::ATAReadLogExt(unsigned logAddress, unsigned pageNumber, std::uint64_t blockCount) {
    checkLogAddress(logAddress);
    if (pageNumber > 0xFFFF) {
        throw InvalidCDBParametersException(__FILE__, __LINE__)
            << ("Bad pageNum value (0x" + cdbHexDigits(pageNumber) + ") - must fit into 16 bits");
    }
    checkBlockCount(blockCount);
    // The log address in LBA bits 7-0, the page number's low byte in bits
    // 15-8 and its high byte in bits 39-32.
    const std::uint64_t lba = logAddress | std::uint64_t{pageNumber & 0xFFu} << 8 | std::uint64_t{pageNumber >> 8} << 32;
    const auto bytes = static_cast<std::uint32_t>(blockCount * 512);
    // Log 10h, page 1234h gives LBA 1200003410h, which build spreads as 10h in CDB byte 8, 34h in
    // byte 10 and 12h in byte 9.
    build(0, static_cast<std::uint16_t>(blockCount), lba, 0x2F, true, 4, true, bytes);
    segmentSize = bytes;
}

}  // namespace hal
