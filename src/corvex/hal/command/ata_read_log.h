#pragma once
// Reading an ATA log: SMART READ LOG (B0h, feature D5h) and READ LOG EXT
// (2Fh, 48-bit), PIO data-in of blockCount 512-byte blocks.
#include "corvex/hal/command/ata_pass_through16.h"

namespace hal {

class ATASMARTReadLog : public ATAPassThrough16 {
public:
    // logAddress 0 to 255; blockCount 1 to 255; pageNumber is only checked
    // against blockCount (SMART READ LOG always starts at the log's start).
    ATASMARTReadLog(unsigned logAddress, unsigned pageNumber, std::uint64_t blockCount);
};

class ATAReadLogExt : public ATAPassThrough16 {
public:
    // logAddress 0 to 255; pageNumber 0 to FFFFh; blockCount 1 to 255.
    ATAReadLogExt(unsigned logAddress, unsigned pageNumber, std::uint64_t blockCount);
};

}  // namespace hal
