/*
 * Cuts a firmware image into ATA download microcode commands, one for each call. The caller holds
 * the block offset and remaining count, which each successful call advances, while the object
 * holds the segment limit and the current segment's byte range. Bad input throws before the
 * caller's counters change.
 */
#include "corvex/hal/command/ata_download_microcode.h"

#include <algorithm>

namespace hal {
namespace {

[[noreturn]] void refuse(const std::string& detail) {
    throw CDBInterface::InvalidCDBParametersException(__FILE__, __LINE__) << detail;
}

}  // namespace

ATADownloadMicrocode::ATADownloadMicrocode(std::uint64_t defaultSegmentBlocks) : ATAPassThrough16(Empty{}) {
    setDefaultSegmentSize(defaultSegmentBlocks);
}

void ATADownloadMicrocode::setDefaultSegmentSize(std::uint64_t blocks) {
    if (blocks == 0) refuse("Default segment size in blocks must be non-zero");
    if (blocks > 0xFFFF) refuse("Default segment size in blocks must fit into 16 bits");
    defaultSegmentBlocks_ = blocks;
}

std::uint64_t ATADownloadMicrocode::nextSegment(int mode, std::uint64_t& blockOffset, std::uint64_t& blocksRemaining) {
    const std::string m = cdbHexDigits(static_cast<unsigned>(mode));
    switch (mode) {
        case 0x07:
            // Mode 0x07 adds the zero-offset rule, then falls through to the checks shared with
            // the segmented modes.
            if (blockOffset != 0) refuse("Block offset for mode 0x" + m + " must be zero");
            [[fallthrough]];
        case 0x03:
        case 0x0E:
            if (blocksRemaining == 0) refuse("Block count for mode 0x" + m + " must be non-zero");
            if (blockOffset > 0xFFFF) refuse("Block offset for mode 0x" + m + " must fit into 16 bits");
            if (blocksRemaining >= 0x10000) refuse("Block count for mode 0x" + m + " must fit into 16 bits");
            break;
        case 0x0F:
            if (blockOffset != 0) refuse("Block offset for mode 0x" + m + " must be zero");
            if (blocksRemaining != 0) refuse("Block count for mode 0x" + m + " must be zero");
            break;
        default:
            refuse("Unsupported DownloadMicrocode mode 0x" + m);
    }

    const bool whole = mode == 0x07 || mode == 0x0F;
    // With a limit of 64 and 100 blocks left, successive calls send 64 and then 36; a third is
    // refused because nothing remains.
    const std::uint64_t blocks = whole ? blocksRemaining : std::min(defaultSegmentBlocks_, blocksRemaining);
    // Protocol 3 is non-data, as mode 0x0F carries no blocks; 5 is PIO data-out.
    const std::uint8_t protocol = mode == 0x0F ? 3 : 5;
    // The count's high byte shares the LBA with the offset: 0x140 blocks at offset 0x200 give
    // count 0x40 and LBA 0x20001.
    build(static_cast<std::uint16_t>(mode), static_cast<std::uint16_t>(blocks & 0xFF), (blocks >> 8) + blockOffset * 256,
          0x92, false, protocol, true, static_cast<std::uint32_t>(blocks * 512));
    // Taken before the offset advances, so it marks this segment's start.
    segmentOffset = blockOffset * 512;
    segmentSize = blocks * 512;
    blockOffset += blocks;
    blocksRemaining -= blocks;
    return segmentSize;
}

}  // namespace hal
