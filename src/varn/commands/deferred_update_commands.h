#pragma once
// The controller commands of a deferred drive update: the controller takes
// a Fenrik image (fenrik_format.h) for one of its drives, keeps it, and
// carries it out at its next start.
//
//   36h  data out, one 32768-byte chunk of the image; block field: drive
//        number low byte in bits 24-31, chunk count in 16-23, chunk index
//        (from 1) in 8-15, 0 in 0-7; drive byte: drive number high byte.
//   37h  data out, 4 bytes: the drive's deferred-update status, unsigned
//        32-bit little-endian (2: apply at the next start).
//   27h  data in, the drive's 156-byte deferred-update status record.
//
// The chunk command carries the whole chunk: the trait's record length
// (204) does not bound it.
#include <array>
#include <cstdint>
#include <span>

#include "varn/commands/controller_command.h"

class WriteDeferredUpdateChunk : public DriveCommand<SetControllerCommand<WriteDeferredUpdateTrait>> {
public:
    static constexpr std::uint32_t chunkSize = 32768;

    // chunk: at most chunkSize bytes; the rest of the chunk is zero. The
    // count and index are sent as their low 8 bits.
    WriteDeferredUpdateChunk(std::span<const std::uint8_t> chunk, std::uint16_t driveNumber, std::uint32_t chunkCount,
                             std::uint32_t chunkIndex);

    static constexpr std::uint32_t chunkWord(std::uint16_t driveNumber, std::uint32_t chunkCount,
                                             std::uint32_t chunkIndex) {
        return std::uint32_t(driveNumber & 0xFF) << 24 | (chunkCount & 0xFF) << 16 | (chunkIndex & 0xFF) << 8;
    }
};

// 37h: the drive's deferred-update status.
class SetDeferredUpdateStatus : public SetPhysicalDriveCommand<SetDeferredUpdateStatusTrait, 0> {
public:
    static constexpr std::uint32_t statusPending = 2;  // apply at the next start

    SetDeferredUpdateStatus(std::uint16_t driveNumber, std::uint32_t status);

private:
    static std::array<std::uint8_t, 4> word(std::uint32_t status) {
        return {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(status >> 8),
                static_cast<std::uint8_t>(status >> 16), static_cast<std::uint8_t>(status >> 24)};
    }
};

// 27h: the drive's status record, addressed as every drive command is
// (physicalDriveBlock), with the record length as the request parameter.
class SenseDeferredUpdateStatus : public DriveCommand<SenseControllerCommand<SenseDeferredUpdateStatusTrait>> {
public:
    static constexpr std::uint32_t recordLength = SenseDeferredUpdateStatusTrait::length;

    explicit SenseDeferredUpdateStatus(std::uint16_t driveNumber)
        : DriveCommand<SenseControllerCommand<SenseDeferredUpdateStatusTrait>>(
              driveNumber, physicalDriveBlock(driveNumber, 0), physicalDriveByte(driveNumber), recordLength) {}
};
