#pragma once
// Joins a CDB descriptor with the caller's data buffer and the transfer
// direction, checks that the three fit together, and fills the SCSI request
// record of the storage I/O layer for the descriptor's current segment.
//
// Directions are the record's codes: 0 data in, 2 data out, 5 no data.
// Neither the descriptor nor the buffer is owned; both must outlive the
// support. Lives on the stack of the thread that sends the command.
#include <cstdint>

#include "corvex/hal/command/cdb_interface.h"
#include "corvex/runtime/runtime_exception_base.h"

namespace Interface::SysMod::Command {
class SCSIRequest;
}

namespace hal {

class SCSIRequestSupport {
public:
    CORVEX_RUNTIME_EXCEPTION(NullCDBPointerException, Corvex::RuntimeExceptionBase, "CDB pointer is NULL");
    CORVEX_RUNTIME_EXCEPTION(InvalidCDBSizeException, Corvex::RuntimeExceptionBase, "CDB size must be between 6 and 16");
    CORVEX_RUNTIME_EXCEPTION(DataBufferUnsupportedException, Corvex::RuntimeExceptionBase,
                             "Command does not support a data buffer");
    CORVEX_RUNTIME_EXCEPTION(SegmentSizeNonZeroException, Corvex::RuntimeExceptionBase,
                             "Non-0 segment size is unsupported");
    CORVEX_RUNTIME_EXCEPTION(SegmentOffsetNonZeroException, Corvex::RuntimeExceptionBase,
                             "Non-0 segment offset is unsupported");
    CORVEX_RUNTIME_EXCEPTION(DataBufferRequiredException, Corvex::RuntimeExceptionBase,
                             "Data buffer pointer required but NULL");
    CORVEX_RUNTIME_EXCEPTION(SegmentSizeZeroException, Corvex::RuntimeExceptionBase,
                             "Segment size of 0 is unsupported");
    CORVEX_RUNTIME_EXCEPTION(BufferOverRunException, Corvex::RuntimeExceptionBase,
                             "Segment size exceeds remaining buffer length");
    CORVEX_RUNTIME_EXCEPTION(BadSenseBufferOrSizeException, Corvex::RuntimeExceptionBase,
                             "Sense buffer and size must both be non-0");
    CORVEX_RUNTIME_EXCEPTION(UnneededSenseBufferException, Corvex::RuntimeExceptionBase,
                             "Sense buffer & size cannot be used");

    static constexpr int directionIn = 0;
    static constexpr int directionOut = 2;
    static constexpr int directionNone = 5;
    static constexpr std::uint32_t timeoutSeconds = 30;

    // A command moves no data when the direction is 5, or when it is a
    // WRITE BUFFER activation (mode 0Fh); then it takes no buffer and no
    // segment. Otherwise it needs a buffer and a segment that lies within
    // dataLength bytes of it.
    SCSIRequestSupport(const CDBInterface& descriptor, int direction, void* data, std::uint64_t dataLength);

    // Writes direction, time-out, CDB and, for a non-empty segment, the data
    // pointer and length of the descriptor's current segment; with a sense
    // buffer, also the sense pointer and length. Everything else in the
    // record stays as the caller prepared it.
    void fillRequest(Interface::SysMod::Command::SCSIRequest& request, void* senseBuffer,
                     std::uint32_t senseLength) const;

    const CDBInterface& getDescriptor() const { return *descriptor_; }
    int getDirection() const { return direction_; }

private:
    const CDBInterface* descriptor_;
    std::uint8_t* data_;
    int direction_;
};

}  // namespace hal
