/*
 * Builds the diagnostic CDBs that read and write the boot-strap area. setRead and setWrite check
 * their ranges, record the segment size and then call the shared build, so a refused call leaves
 * the earlier CDB and segment as they were.
 */
#include "corvex/hal/command/i2c_device.h"

#include <cstring>

namespace hal {
namespace {

constexpr std::uint8_t diagnosticCommand = 0x42;
// The boot-strap device, 01D4h, low byte first.
constexpr std::uint8_t bootStrapDeviceLow = 0xD4;
constexpr std::uint8_t bootStrapDeviceHigh = 0x01;

void checkSize(std::uint16_t size) {
    if (size < 1 || size > bootStrapAreaSize) {
        throw CDBInterface::InvalidCDBParametersException(__FILE__, __LINE__) << "Size must be between 1 to 2048\n";
    }
}

}  // namespace

void XVDiagnosticFWBase::build(std::uint16_t a, std::uint16_t b, std::uint8_t c, std::uint8_t d) {
    std::memset(cdb_, 0, sizeof(cdb_));
    // valid() compares this byte with the opcode, so the CDB becomes visible to callers once it is
    // written.
    cdb_[0] = opcode_;
    cdb_[2] = static_cast<std::uint8_t>(a);
    cdb_[3] = static_cast<std::uint8_t>(a >> 8);
    cdb_[4] = static_cast<std::uint8_t>(b);
    cdb_[5] = static_cast<std::uint8_t>(b >> 8);
    cdb_[6] = diagnosticCommand;
    cdb_[8] = c;
    cdb_[9] = d;
}

void ReadI2CDevice::setRead(std::uint16_t size) {
    checkSize(size);
    segmentSize = size;
    // Both 16-bit values are 0 for a read; the requested size is kept only in segmentSize.
    build(0, 0, bootStrapDeviceLow, bootStrapDeviceHigh);
}

void WriteI2CDevice::setWrite(std::uint16_t offset, std::uint16_t size) {
    checkSize(size);
    if (offset > bootStrapAreaSize - 1) {
        throw InvalidCDBParametersException(__FILE__, __LINE__) << "Offset must be between 0 to 2047\n";
    }
    // Nothing may be written past the end of the area.
    if (offset + size > bootStrapAreaSize) {
        // Offset 2047 with size 1 is still accepted, with size 2 it is not. The sum is computed as
        // int, so it cannot wrap at 16 bits.
        throw InvalidCDBParametersException(__FILE__, __LINE__) << "Offset plus size must not exceed 2048\n";
    }
    segmentSize = size;
    build(offset, size, bootStrapDeviceLow, bootStrapDeviceHigh);
}

}  // namespace hal
