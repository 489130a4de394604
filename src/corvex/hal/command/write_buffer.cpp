/*
 * Accepts or refuses one download step by its mode, then picks the segment size and has advance
 * encode it. The switch sets a verdict and a text listing the mode's conditions, not just the one
 * that failed. A refusal throws before advance runs, so the CDB and the caller's offset and
 * remaining stay unchanged.
 */
#include "corvex/hal/command/write_buffer.h"

#include <algorithm>

namespace hal {
namespace {

constexpr std::uint64_t limit24 = std::uint64_t{1} << 24;

}  // namespace

std::uint64_t WriteBuffer::nextSegment(int mode, std::uint64_t& offset, std::uint64_t& remaining, int modeSpecific) {
    // Going through unsigned keeps a negative mode to 32 bits: -1 becomes 0xFFFFFFFF instead of
    // being extended to 64 bits.
    const std::string m = cdbModeText(static_cast<std::uint64_t>(static_cast<unsigned>(mode)));
    bool accepted = false;
    std::string detail;
    switch (mode) {
        case 0x05:
            // All of remaining goes out in one command, so it must itself fit the 24-bit length
            // field.
            accepted = remaining < limit24 && offset < limit24 && modeSpecific == 0;
            detail = "Size for mode " + m + " must fit in 24 bits\n" + "Offset for mode " + m +
                     " must fit in 24 bits\n" + "Mode specific bits for mode " + m + " should be zero";
            break;
        case 0x07:
        case 0x0E:
            // remaining has no limit here, because each command carries at most the default
            // segment size.
            accepted = offset < limit24 && modeSpecific == 0;
            detail = "Offset for mode " + m + " must fit in 24 bits\n" + "Mode specific bits for mode " + m +
                     " should be zero";
            break;
        case 0x0A:
            accepted = remaining < limit24 && modeSpecific == 0 && offset == 0;
            detail = "Size for mode " + m + " must fit in 24 bits\n" + "Offset for mode " + m + " must be 0\n" +
                     "Mode specific bits for mode " + m + " must be zero";
            break;
        case 0x0D:
            accepted = offset < limit24 && modeSpecific >= 0 && modeSpecific < 8;
            detail = "Offset for mode " + m + " must fit in 24 bits\n" + "Mode specific bits for mode " + m +
                     " must fit in 3 bits";
            break;
        case 0x0F:
            // With remaining 0 the size below is also 0, which SCSIRequestSupport demands of an
            // activation.
            accepted = remaining == 0 && offset == 0 && modeSpecific == 0;
            detail = "Size for mode " + m + " should be zero\n" + "Offset for mode " + m + " should be zero\n" +
                     "Mode specific bits for mode " + m + " should be zero";
            break;
        default:
            detail = "Unknown WriteBuffer mode " + m;
            break;
    }
    if (!accepted) throw InvalidCDBParametersException(__FILE__, __LINE__) << detail;

    const bool whole = mode == 0x05 || mode == 0x0A;
    // With a default of 32768, an image of 70000 bytes goes out as 32768, 32768 and 4464.
    const std::uint64_t size = whole ? remaining : std::min(getDefaultSegmentSize(), remaining);
    return advance(mode, modeSpecific, size, offset, remaining);
}

}  // namespace hal
