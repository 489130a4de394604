#pragma once
// INQUIRY (12h): the standard page, or a vital product data page with EVPD.
#include "corvex/hal/command/cdb_interface.h"

namespace hal {

class Inquiry : public CDBInterface {
public:
    // size: the allocation length, 1 to FFFFh, also the segment size. A
    // page code needs evpd; a standard INQUIRY is (size, false, 0).
    Inquiry(std::uint64_t size, bool evpd, unsigned pageCode);

    const std::uint8_t* getCDB() const override { return cdb_; }
    std::uint8_t getOpcode() const override { return cdb_[0]; }
    unsigned getCDBLength() const override { return sizeof(cdb_); }

private:
    std::uint8_t cdb_[6] = {};
};

}  // namespace hal
