#pragma once
// WRITE BUFFER (3Bh) for firmware download: modes 05h and 0Ah send the whole
// image in one command; 07h, 0Dh and 0Eh in segments of the default size;
// 0Fh activates what was downloaded (offset and remaining 0).
#include "corvex/hal/command/read_write_buffer_base.h"

namespace hal {

class WriteBuffer : public ReadWriteBufferBase {
public:
    using ReadWriteBufferBase::ReadWriteBufferBase;

    // Checks mode, offset, remaining and the mode-specific bits (7 to 5 of
    // byte 1), then writes the next segment.
    virtual std::uint64_t nextSegment(int mode, std::uint64_t& offset, std::uint64_t& remaining, int modeSpecific);
};

}  // namespace hal
