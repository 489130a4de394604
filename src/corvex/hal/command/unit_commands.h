#pragma once
// REQUEST SENSE (03h), START STOP UNIT (1Bh) and TEST UNIT READY (00h): six
// CDB bytes without checks, the opcode first and the few fields their owner
// sets. They move no data of the caller's (segment size 0).
#include "corvex/hal/command/cdb_interface.h"

namespace hal {

template <std::uint8_t Opcode>
class SixByteCommand : public CDBInterface {
public:
    const std::uint8_t* getCDB() const override { return cdb_; }
    std::uint8_t getOpcode() const override { return cdb_[0]; }
    unsigned getCDBLength() const override { return sizeof(cdb_); }

protected:
    std::uint8_t cdb_[6] = {Opcode, 0, 0, 0, 0, 0};
};

class RequestSense : public SixByteCommand<0x03> {
public:
    // Byte 4.
    void setAllocationLength(std::uint8_t length) { cdb_[4] = length; }
};

class StartStopUnit : public SixByteCommand<0x1B> {
public:
    // IMMED: byte 1 bit 0.
    void setImmediate(bool on) { cdb_[1] = static_cast<std::uint8_t>((cdb_[1] & ~0x01) | (on ? 0x01 : 0x00)); }
    // START: byte 4 bit 0.
    void setStart(bool on) { cdb_[4] = static_cast<std::uint8_t>((cdb_[4] & ~0x01) | (on ? 0x01 : 0x00)); }
};

class TestUnitReady : public SixByteCommand<0x00> {};

}  // namespace hal
