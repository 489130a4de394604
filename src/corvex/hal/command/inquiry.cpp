/*
 * Checks the arguments of an INQUIRY and writes its six-byte CDB once, at construction. The object
 * therefore holds a complete command for its whole life.
 */
#include "corvex/hal/command/inquiry.h"

namespace hal {

Inquiry::Inquiry(std::uint64_t size, bool evpd, unsigned pageCode) {
    if (size == 0) throw InvalidCDBParametersException(__FILE__, __LINE__) << "Inquiry data size must be non-0\n";
    if (size > 0xFFFF) {
        throw InvalidCDBParametersException(__FILE__, __LINE__) << "Inquiry data size must fit in 16 bits\n";
    }
    if (evpd && pageCode > 0xFF) {
        throw InvalidCDBParametersException(__FILE__, __LINE__) << "Inquiry VPD Page Code must fit in 8 bits\n";
    }
    // Without EVPD the page code has no meaning, so it must be 0.
    if (!evpd && pageCode != 0) {
        throw InvalidCDBParametersException(__FILE__, __LINE__) << "Non-0 Page Code with clear EVPD flag\n";
    }
    cdb_[0] = 0x12;
    cdb_[1] = evpd ? 0x01 : 0x00;
    cdb_[2] = static_cast<std::uint8_t>(pageCode);
    // Size 256 is stored as 01h, 00h.
    putBigEndian(cdb_, 3, 2, size);
    segmentSize = size;
}

}  // namespace hal
