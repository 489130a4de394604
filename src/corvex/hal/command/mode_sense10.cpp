/*
 * Checks the arguments of a MODE SENSE(10) and writes its ten-byte CDB once, at construction; a
 * refused argument throws before any byte is set.
 */
#include "corvex/hal/command/mode_sense10.h"

namespace hal {

ModeSense10::ModeSense10(std::uint64_t size, unsigned pageCode, unsigned subpageCode) {
    if (size == 0) throw InvalidCDBParametersException(__FILE__, __LINE__) << "Mode Sense 10 data size must be non-0\n";
    if (size > 0xFFFF) {
        throw InvalidCDBParametersException(__FILE__, __LINE__) << "Mode Sense 10 data size must fit in 16 bits\n";
    }
    // The top two bits of byte 2 select which values are returned; keeping them 0 asks for the
    // current ones.
    if (pageCode > 63) {
        throw InvalidCDBParametersException(__FILE__, __LINE__) << "Mode Sense 10 page code must fit in 6 bits\n";
    }
    if (subpageCode > 0xFF) {
        throw InvalidCDBParametersException(__FILE__, __LINE__) << "Mode Sense 10 subpage code must fit in 8 bits\n";
    }
    cdb_[0] = 0x5A;
    cdb_[1] = 0x08;  // DBD
    cdb_[2] = static_cast<std::uint8_t>(pageCode);
    cdb_[3] = static_cast<std::uint8_t>(subpageCode);
    // Size 0200h puts 02h in byte 7 and 00h in byte 8.
    putBigEndian(cdb_, 7, 2, size);
    segmentSize = size;
}

}  // namespace hal
