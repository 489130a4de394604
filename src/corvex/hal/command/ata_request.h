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

    std::uint32_t getDirection() const { return direction_; }
    std::uint32_t getTimeout() const { return timeout_; }
    const Registers& getPreviousRegisters() const { return previous_; }
    const Registers& getCurrentRegisters() const { return current_; }
    void* getData() const { return data_; }
    std::uint32_t getDataLength() const { return dataLength_; }
    // The sense area inside this request, and its length.
    std::uint8_t* getSense() { return sense_; }
    std::uint32_t getSenseLength() const { return senseLength_; }

private:
    // The record fields the request writes. The storage I/O layer's record
    // does not carry them yet; they move into it when it does.
    std::uint32_t direction_ = 0;
    std::uint32_t timeout_ = 0;
    Registers previous_{};
    Registers current_{};
    void* data_ = nullptr;
    std::uint32_t dataLength_ = 0;
    std::uint8_t* sense_ = nullptr;
    std::uint32_t senseLength_ = 0;

    std::uint8_t senseArea_[senseAreaSize] = {};
};

}  // namespace hal
