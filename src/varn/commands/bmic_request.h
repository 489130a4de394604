#pragma once
// The request record of a controller (BMIC) command: read and written by the
// command, the BMIC transport, the command cache and the Windows handler.
// Little-endian, 64 bytes on x64; the pointers are the caller's buffers.
#include <cstddef>
#include <cstdint>

#include "varn/commands/data_direction.h"

struct BMICRequest {
    std::uint32_t direction;         // DataDirection
    std::uint32_t timeout;           // pass-through time-out, seconds
    std::uint8_t opcode;
    bool carrierCut;                 // out: the I/O control that carried it came back cut (lowLevelStatus then
                                     // says so), to carrierBytes bytes
    std::uint8_t reserved10[2];
    std::uint32_t block;             // command-specific (sub-code, page, drive index bytes)
    std::uint8_t commandByte;        // low byte of the logical-drive number, or a command-specific byte
    std::uint8_t driveByte;          // high byte of the logical-drive number, or the drive byte
    std::uint16_t carrierBytes;      // out: see carrierCut
    std::uint32_t noAnswerSeconds;   // out: not 0 when no answer came within the request's time-out, that many
                                     // seconds (lowLevelStatus then says so)
    std::uint8_t* data;              // null for no data
    std::uint32_t dataLength;
    std::uint32_t lowLevelStatus;    // 0 when the request reached the controller
    std::uint16_t commandStatus;     // 0 success, 2 data under-run, 3 data over-run, others failures
    std::uint8_t scsiStatus;
    bool notSent;                    // out: the request never left the host: its node did not open, or its
                                     // driver answered busy to every try
    std::uint32_t transferred;       // out: the data bytes the transfer moved (data in: the bytes that arrived)
    std::uint8_t* sense;
    std::uint32_t senseLength;
    std::uint32_t requestParameter;  // when not 0, sent as the transfer length in place of dataLength

    // The logical-drive number of logical-drive commands (bytes 16 and 17).
    std::uint16_t logicalDriveNumber() const {
        return static_cast<std::uint16_t>(commandByte | (driveByte << 8));
    }
    void setLogicalDriveNumber(std::uint16_t number) {
        commandByte = static_cast<std::uint8_t>(number & 0xFF);
        driveByte = static_cast<std::uint8_t>(number >> 8);
    }
};

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(BMICRequest) == 64);
static_assert(offsetof(BMICRequest, opcode) == 8);
static_assert(offsetof(BMICRequest, carrierCut) == 9);
static_assert(offsetof(BMICRequest, carrierBytes) == 18);
static_assert(offsetof(BMICRequest, block) == 12);
static_assert(offsetof(BMICRequest, commandByte) == 16);
static_assert(offsetof(BMICRequest, driveByte) == 17);
static_assert(offsetof(BMICRequest, noAnswerSeconds) == 20);
static_assert(offsetof(BMICRequest, data) == 24);
static_assert(offsetof(BMICRequest, dataLength) == 32);
static_assert(offsetof(BMICRequest, lowLevelStatus) == 36);
static_assert(offsetof(BMICRequest, commandStatus) == 40);
static_assert(offsetof(BMICRequest, scsiStatus) == 42);
static_assert(offsetof(BMICRequest, notSent) == 43);
static_assert(offsetof(BMICRequest, transferred) == 44);
static_assert(offsetof(BMICRequest, sense) == 48);
static_assert(offsetof(BMICRequest, senseLength) == 56);
static_assert(offsetof(BMICRequest, requestParameter) == 60);
#endif
