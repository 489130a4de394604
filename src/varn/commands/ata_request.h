#pragma once
// The request record of an ATA command, handed by the ATA transport to the
// ATA entry point. The caller owns it and its buffers. 80 bytes on x64, laid
// out as the ATA commands read it; constructed all zero.
#include <cstddef>
#include <cstdint>

#include "varn/commands/data_direction.h"

namespace Interface::SysMod::Command {

// Positions in the previous and current register sets.
enum ATARegister : std::size_t {
    RegisterFeatures = 0,
    RegisterCount = 1,
    RegisterLbaLow = 2,
    RegisterLbaMid = 3,
    RegisterLbaHigh = 4,
    RegisterDevice = 5,
    RegisterCommand = 6,
};

// Positions in the returned registers: the order of the ATA status return
// sense descriptor.
enum ReturnedRegister : std::size_t {
    ReturnedError = 0,
    ReturnedCount15_8 = 1,
    ReturnedCount7_0 = 2,
    ReturnedLba31_24 = 3,
    ReturnedLba7_0 = 4,
    ReturnedLba39_32 = 5,
    ReturnedLba15_8 = 6,
    ReturnedLba47_40 = 7,  // fixed-format sense: its extend and upper-non-zero bits
    ReturnedLba23_16 = 8,
    ReturnedDevice = 9,
    ReturnedStatus = 10,
};

class ATARequest {
public:
    static constexpr std::uint32_t kNotCut = 0xFFFFFFFF;
    std::uint32_t direction = DataIn;         // DataDirection
    std::uint32_t timeout = 0;                // seconds
    std::uint8_t previousRegisters[8] = {};   // the high-order bytes of a 48-bit command (ATARegister)
    std::uint8_t currentRegisters[8] = {};    // ATARegister
    std::uint8_t returnedRegisters[11] = {};  // out (ReturnedRegister)
    std::uint8_t senseResponseCode = 0;       // out: the first sense byte (70h to 73h, or 0)
    std::uint16_t noAnswerSeconds = 0;        // out: not 0 when no answer came within the request's time-out, that
                                              // many seconds (lowLevelStatus then says so)
    std::uint8_t* data = nullptr;
    std::uint32_t dataLength = 0;
    std::uint32_t lowLevelStatus = 0;         // out: 0, or the system or driver error of the transfer
    std::uint16_t reserved = 0;
    std::uint8_t scsiStatus = 0;              // out: of the SCSI-to-ATA translation (0 on the ATA pass-through)
    std::uint32_t cutTo = kNotCut;            // out: the data bytes that came of a data-in transfer cut short
                                              // (lowLevelStatus 13 then says it is no answer), else kNotCut
    std::uint8_t* sense = nullptr;            // the ATA pass-through returns its task file here
    std::uint32_t senseLength = 0;            // in and out
};

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(ATARequest) == 80);
static_assert(offsetof(ATARequest, timeout) == 4);
static_assert(offsetof(ATARequest, previousRegisters) == 8);
static_assert(offsetof(ATARequest, currentRegisters) == 16);
static_assert(offsetof(ATARequest, returnedRegisters) == 24);
static_assert(offsetof(ATARequest, senseResponseCode) == 35);
static_assert(offsetof(ATARequest, noAnswerSeconds) == 36);
static_assert(offsetof(ATARequest, data) == 40);
static_assert(offsetof(ATARequest, dataLength) == 48);
static_assert(offsetof(ATARequest, lowLevelStatus) == 52);
static_assert(offsetof(ATARequest, reserved) == 56);
static_assert(offsetof(ATARequest, scsiStatus) == 58);
static_assert(offsetof(ATARequest, cutTo) == 60);
static_assert(offsetof(ATARequest, sense) == 64);
static_assert(offsetof(ATARequest, senseLength) == 72);
#endif

}  // namespace Interface::SysMod::Command
