#pragma once
// MODE SENSE(10) (5Ah) of the current values of one page and subpage, block
// descriptors disabled.
#include "corvex/hal/command/cdb_interface.h"

namespace hal {

class ModeSense10 : public CDBInterface {
public:
    // size: the allocation length, 1 to FFFFh, also the segment size;
    // pageCode 0 to 63; subpageCode 0 to 255.
    ModeSense10(std::uint64_t size, unsigned pageCode, unsigned subpageCode);

    const std::uint8_t* getCDB() const override { return cdb_; }
    std::uint8_t getOpcode() const override { return cdb_[0]; }
    unsigned getCDBLength() const override { return sizeof(cdb_); }

private:
    std::uint8_t cdb_[10] = {};
};

}  // namespace hal
