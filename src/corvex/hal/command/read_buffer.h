#pragma once
// READ BUFFER (3Ch): modes 02h (data), 03h (descriptor) and 0Ah (echo
// buffer), in segments of at most the default size.
#include "corvex/hal/command/read_write_buffer_base.h"

namespace hal {

class ReadBuffer : public ReadWriteBufferBase {
public:
    using ReadWriteBufferBase::ReadWriteBufferBase;

    // Checks mode, offset and remaining, then writes the next segment.
    std::uint64_t nextSegment(int mode, std::uint64_t& offset, std::uint64_t& remaining) override;
};

}  // namespace hal
