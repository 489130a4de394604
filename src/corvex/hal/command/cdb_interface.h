#pragma once
// The base of the framework's SCSI command descriptors: a CDB built and
// checked in one place, its opcode and length, and the segment of the
// caller's data buffer that the command transfers. Every refused parameter
// throws InvalidCDBParametersException before the CDB or the segment
// changes.
//
// Descriptors are small values built on the stack of the thread that sends
// the command; they own nothing.
#include <cstdint>
#include <string>

#include "corvex/runtime/runtime_exception_base.h"

namespace hal {

class CDBInterface {
public:
    CORVEX_RUNTIME_EXCEPTION(InvalidCDBParametersException, Corvex::RuntimeExceptionBase,
                             "CDB was created with invalid parameters");

    virtual ~CDBInterface() = default;

    // The CDB bytes; null while the descriptor holds no valid CDB.
    virtual const std::uint8_t* getCDB() const = 0;
    virtual std::uint8_t getOpcode() const = 0;
    // The number of CDB bytes; 0 while no valid CDB is held.
    virtual unsigned getCDBLength() const = 0;
    // The number of data bytes this command transfers (0 without data).
    virtual std::uint64_t getSegmentSize() const { return segmentSize; }
    // Where in the caller's data buffer the transferred bytes start.
    virtual std::uint64_t getSegmentOffset() const { return segmentOffset; }

protected:
    CDBInterface() = default;
    CDBInterface(const CDBInterface&) = default;
    CDBInterface& operator=(const CDBInterface&) = default;

    std::uint64_t segmentSize = 0;
    std::uint64_t segmentOffset = 0;
};

// A mode or other number in the refusal texts: "0x" and upper-case
// hexadecimal digits.
std::string cdbModeText(std::uint64_t value);
// Upper-case hexadecimal digits alone, after a text that ends in "0x".
std::string cdbHexDigits(std::uint64_t value);

// Big-endian field of count bytes at offset.
inline void putBigEndian(std::uint8_t* cdb, unsigned offset, unsigned count, std::uint64_t value) {
    for (unsigned i = 0; i < count; ++i) cdb[offset + i] = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
}

}  // namespace hal
