/*
 * Checks one step of a READ BUFFER transfer against the limits of its mode, then hands the segment
 * to the inherited advance.
 */
#include "corvex/hal/command/read_buffer.h"

#include <algorithm>

namespace hal {

std::uint64_t ReadBuffer::nextSegment(int mode, std::uint64_t& offset, std::uint64_t& remaining) {
    // Going through unsigned keeps a negative mode to 32 bits in the text: -1 reads as 0xFFFFFFFF.
    const std::string m = cdbModeText(static_cast<std::uint64_t>(static_cast<unsigned>(mode)));
    switch (mode) {
        case 0x02:
        case 0x03:
            // The message names both limits, whichever one was exceeded.
            if (remaining > 0xFFFFFF || offset > 0xFFFFFF) {
                throw InvalidCDBParametersException(__FILE__, __LINE__)
                    << ("Size for mode " + m + " must fit in 24 bits\n" + "Offset for mode " + m +
                        " must fit in 24 bits\n");
            }
            break;
        case 0x0A:
            if (remaining > 0xFFFFFF || offset != 0) {
                throw InvalidCDBParametersException(__FILE__, __LINE__)
                    << ("Offset for mode " + m + " must be 0\n" + "Size for mode " + m + " must fit in 24 bits\n");
            }
            break;
        default:
            throw InvalidCDBParametersException(__FILE__, __LINE__) << ("Unsupported ReadBuffer mode " + m + "\n");
    }
    // The last segment shrinks to what is left: default 4096 with 1000 remaining gives 1000.
    return advance(mode, 0, std::min(getDefaultSegmentSize(), remaining), offset, remaining);
}

}  // namespace hal
