#pragma once
// READ BUFFER and WRITE BUFFER: one descriptor carries a whole transfer, one
// segment per command. Construct it once with the default segment size,
// then, with offset 0 and remaining the transfer's length, call nextSegment
// and send until remaining is 0. nextSegment fills the CDB for the next
// segment, sets the segment and moves offset and remaining on.
//
// CDB (10 bytes): the opcode; the mode-specific bits (7 to 5) and the mode
// (4 to 0); buffer ID 0; the buffer offset (24 bits); the transfer length
// (24 bits); control 0.
#include "corvex/hal/command/cdb_interface.h"

namespace hal {

class ReadWriteBufferBase : public CDBInterface {
public:
    // defaultSegmentSize: the largest segment of one command, a non-zero
    // multiple of 512 that fits the 24-bit transfer length.
    ReadWriteBufferBase(std::uint8_t opcode, std::uint64_t defaultSegmentSize);

    // Null and 0 until the first segment is written.
    const std::uint8_t* getCDB() const override { return valid() ? cdb_ : nullptr; }
    std::uint8_t getOpcode() const override { return opcode_; }
    unsigned getCDBLength() const override { return valid() ? sizeof(cdb_) : 0; }

    // Writes the CDB for the segment held now, without checks, then moves
    // offset and remaining on by its size, which it returns.
    virtual std::uint64_t nextSegment(int mode, std::uint64_t& offset, std::uint64_t& remaining);
    // Bits 4 to 0 of byte 1.
    virtual std::uint8_t getMode() const { return cdb_[1] & 0x1F; }

    std::uint64_t getDefaultSegmentSize() const { return defaultSegmentSize_; }

protected:
    void writeCDB(int mode, int modeSpecific);
    // Sets the segment, writes its CDB and moves offset and remaining on.
    std::uint64_t advance(int mode, int modeSpecific, std::uint64_t size, std::uint64_t& offset,
                          std::uint64_t& remaining);

private:
    bool valid() const { return cdb_[0] == opcode_; }

    std::uint8_t opcode_;
    std::uint8_t cdb_[10] = {};
    std::uint64_t defaultSegmentSize_;
};

}  // namespace hal
