#pragma once
// DOWNLOAD MICROCODE (92h) through ATA PASS-THROUGH(16), one segment per
// command, counted in 512-byte blocks: with blockOffset 0 and
// blocksRemaining the image's length / 512, call nextSegment and send until
// blocksRemaining is 0. Modes 03h and 0Eh go in segments of at most the
// default size, 07h in one command; 0Fh activates (both counters 0).
//
// The block count goes in the count (bits 7-0) and LBA low (bits 15-8)
// registers, the block offset in LBA mid and high.
#include "corvex/hal/command/ata_pass_through16.h"

namespace hal {

class ATADownloadMicrocode : public ATAPassThrough16 {
public:
    // No CDB until the first segment.
    explicit ATADownloadMicrocode(std::uint64_t defaultSegmentBlocks = 64);

    // blocks: 1 to FFFFh.
    void setDefaultSegmentSize(std::uint64_t blocks);
    std::uint64_t getDefaultSegmentSize() const { return defaultSegmentBlocks_; }

    // Checks the mode and counters, writes the next segment's CDB, sets the
    // segment (in bytes) and moves the counters on; returns the segment
    // size in bytes.
    std::uint64_t nextSegment(int mode, std::uint64_t& blockOffset, std::uint64_t& blocksRemaining);

private:
    std::uint64_t defaultSegmentBlocks_ = 0;
};

}  // namespace hal
