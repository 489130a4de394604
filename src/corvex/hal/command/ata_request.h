#pragma once
// A native ATA request for a drive that takes ATA commands itself: the
// command classified, checked against its register width and written into
// the two task-file register sets, with a 32-byte sense area inside the
// request that receives the returned registers. Made by the bridge from an
// ATA PASS-THROUGH(16) CDB and the caller's buffer; built on the stack of
// the sending thread and filled once, at construction.
//
// Commands: 00h and 08h no data; 0Bh and 2Fh data in, 48-bit; 92h and 93h
// (DOWNLOAD MICROCODE) data out, or no data for a block count of 0 (the
// activation); B0h with feature D5h (SMART READ LOG) and ECh data in. A
// 28-bit command fits every value in 8 bits and the LBA in 24.
#include <array>
#include <cstddef>
#include <cstdint>

#include "corvex/runtime/runtime_exception_base.h"
#include "varn/commands/ata_request.h"

namespace hal {

class AtaRequest : public Interface::SysMod::Command::ATARequest {
public:
    CORVEX_RUNTIME_EXCEPTION(UnsupportedCommandFeatureException, Corvex::RuntimeExceptionBase,
                             "Unsupported ATA command and/or feature values");
    CORVEX_RUNTIME_EXCEPTION(InconsistentCountBufferSizeException, Corvex::RuntimeExceptionBase,
                             "Inconsistent combination of count, buffer and size parameter values");
    CORVEX_RUNTIME_EXCEPTION(InconsistentSizeDirectionException, Corvex::RuntimeExceptionBase,
                             "Inconsistent combination of size and direction parameter values");
    CORVEX_RUNTIME_EXCEPTION(CountExceedsSizeException, Corvex::RuntimeExceptionBase,
                             "Count parameter value exceeds size parameter value");
    CORVEX_RUNTIME_EXCEPTION(ParameterValueTooLargeException, Corvex::RuntimeExceptionBase,
                             "Parameter value too large for a 28b command");
    // Every classified command has one of the three directions, so this is
    // not thrown.
    CORVEX_RUNTIME_EXCEPTION(UndefinedDataDirection, Corvex::RuntimeExceptionBase,
                             "Direction of data transfer undefined for command");

    static constexpr std::uint32_t directionIn = 0;
    static constexpr std::uint32_t directionOut = 2;
    static constexpr std::uint32_t directionNone = 5;
    static constexpr std::uint32_t timeoutSeconds = 30;
    static constexpr std::uint32_t senseAreaSize = 32;

    // Registers in the order features, sector count, LBA low, LBA mid, LBA
    // high, device, command, reserved.
    using Registers = std::array<std::uint8_t, 8>;

    // count: sectors (for DOWNLOAD MICROCODE the low byte of the block
    // count, whose high byte is in LBA bits 7-0). buffer and size: the
    // data, both absent for a command without data.
    AtaRequest(std::uint16_t command, std::uint16_t features, std::uint64_t lba, std::uint16_t count, void* buffer,
               std::uint32_t size);
    // From an ATA PASS-THROUGH(16) CDB: command, features, count and LBA;
    // the device, protocol and transfer bytes are not used.
    AtaRequest(const std::uint8_t (&cdb)[16], void* buffer, std::uint32_t size);

    AtaRequest(const AtaRequest&) = delete;
    AtaRequest& operator=(const AtaRequest&) = delete;

    std::uint32_t getDirection() const { return direction; }
    std::uint32_t getTimeout() const { return timeout; }
    Registers getPreviousRegisters() const { return registers(previousRegisters); }
    Registers getCurrentRegisters() const { return registers(currentRegisters); }
    std::uint8_t* getData() const { return data; }
    std::uint32_t getDataLength() const { return dataLength; }
    // The sense area inside this request, and the length of what it holds.
    std::uint8_t* getSense() { return sense; }
    const std::uint8_t* getSense() const { return sense; }
    std::uint32_t getSenseLength() const { return senseLength; }

    // What the transport writes back besides the sense data: the low-level
    // status (0 when delivered), the command status (the record's 16-bit
    // field after the low-level status, which the ATA entry point leaves 0)
    // and the SCSI status of a translating road.
    std::uint32_t getLowLevelStatus() const { return lowLevelStatus; }
    std::uint16_t getCommandStatus() const { return reserved; }
    std::uint8_t getScsiStatus() const { return scsiStatus; }
    void setReturnedStatus(std::uint32_t lowLevel, std::uint16_t command, std::uint8_t scsi) {
        lowLevelStatus = lowLevel;
        reserved = command;
        scsiStatus = scsi;
    }
    // The length of the sense data returned (at most the sense area's).
    void setSenseLength(std::uint32_t length) { senseLength = length < senseAreaSize ? length : senseAreaSize; }

private:
    static Registers registers(const std::uint8_t (&set)[8]) {
        Registers out;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = set[i];
        return out;
    }

    std::uint8_t senseArea_[senseAreaSize] = {};
};

}  // namespace hal
