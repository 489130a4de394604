#pragma once
// The controller's diagnostic CDB (16 bytes, diagnostic command 42h) that
// reads and writes an I2C device behind the controller: used for the
// 2048-byte boot-strap area (device 01D4h).
//
// CDB: the opcode; bytes 2-3 and 4-5 two 16-bit values, low byte first;
// byte 6 42h; bytes 8 and 9 two one-byte values.
#include "corvex/hal/command/cdb_interface.h"

namespace hal {

class XVDiagnosticFWBase : public CDBInterface {
public:
    explicit XVDiagnosticFWBase(std::uint8_t opcode) : opcode_(opcode) {}

    // Null and 0 until the CDB is built.
    const std::uint8_t* getCDB() const override { return valid() ? cdb_ : nullptr; }
    std::uint8_t getOpcode() const override { return opcode_; }
    unsigned getCDBLength() const override { return valid() ? sizeof(cdb_) : 0; }

    virtual void build(std::uint16_t a, std::uint16_t b, std::uint8_t c, std::uint8_t d);

private:
    bool valid() const { return cdb_[0] == opcode_; }

    std::uint8_t opcode_;
    std::uint8_t cdb_[16] = {};
};

// The size of the boot-strap area.
inline constexpr std::uint16_t bootStrapAreaSize = 2048;

// Reads the first size bytes of the boot-strap area (opcode 26h).
class ReadI2CDevice : public XVDiagnosticFWBase {
public:
    using XVDiagnosticFWBase::XVDiagnosticFWBase;
    // size: 1 to 2048; also the segment size.
    virtual void setRead(std::uint16_t size);
};

// Writes size bytes at offset of the boot-strap area (opcode 27h).
class WriteI2CDevice : public XVDiagnosticFWBase {
public:
    using XVDiagnosticFWBase::XVDiagnosticFWBase;
    // size: 1 to 2048; offset 0 to 2047, and offset + size within the area.
    virtual void setWrite(std::uint16_t offset, std::uint16_t size);
};

}  // namespace hal
