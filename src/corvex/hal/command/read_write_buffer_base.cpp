/*
 * Encodes a ten-byte buffer command for the segment the object holds. advance stores a new segment
 * before writeCDB encodes it, while nextSegment encodes the one already held. Both then move the
 * caller's offset and remaining past it, so the segment held must not exceed remaining.
 */
#include "corvex/hal/command/read_write_buffer_base.h"

namespace hal {

ReadWriteBufferBase::ReadWriteBufferBase(std::uint8_t opcode, std::uint64_t defaultSegmentSize)
    : opcode_(opcode), defaultSegmentSize_(defaultSegmentSize) {
    if (defaultSegmentSize == 0) {
        throw InvalidCDBParametersException(__FILE__, __LINE__) << "Read/Write Buffer segment size must be non-zero";
    }
    // With the 24-bit limit below, this makes 0xFFFE00 the largest size accepted.
    if (defaultSegmentSize % 512 != 0) {
        throw InvalidCDBParametersException(__FILE__, __LINE__)
            << "Read/Write Buffer segment size must be an integral number of 512-byte blocks";
    }
    // The transfer length field has 24 bits: a larger segment would be
    // sent with a length that does not match its data.
    if (defaultSegmentSize > 0xFFFFFF) {
        throw InvalidCDBParametersException(__FILE__, __LINE__) << "Read/Write Buffer segment size must fit in 24 bits";
    }
}

std::uint64_t ReadWriteBufferBase::nextSegment(int mode, std::uint64_t& offset, std::uint64_t& remaining) {
    writeCDB(mode, 0);
    offset += segmentSize;
    remaining -= segmentSize;
    return segmentSize;
}

void ReadWriteBufferBase::writeCDB(int mode, int modeSpecific) {
    // The array starts as zeros and valid() compares this byte with opcode_, so this store makes
    // getCDB return the bytes.
    cdb_[0] = opcode_;
    // Mode 0Dh with mode-specific bits 3 gives 0x60 | 0x0D = 0x6D.
    cdb_[1] = static_cast<std::uint8_t>(((modeSpecific & 0x07) << 5) | (mode & 0x1F));
    cdb_[2] = 0;
    putBigEndian(cdb_, 3, 3, segmentOffset);
    putBigEndian(cdb_, 6, 3, segmentSize);
    cdb_[9] = 0;
}

std::uint64_t ReadWriteBufferBase::advance(int mode, int modeSpecific, std::uint64_t size, std::uint64_t& offset,
                                           std::uint64_t& remaining) {
    segmentSize = size;
    segmentOffset = offset;
    writeCDB(mode, modeSpecific);
    offset += size;
    remaining -= size;
    return size;
}

}  // namespace hal
