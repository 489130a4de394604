/*
 * Turns deferred-update arguments into the payload and addressing that the base command classes
 * take; everything is settled in the constructors, before any send.
 */
#include "varn/commands/deferred_update_commands.h"

#include <algorithm>
#include <cstring>

namespace {

// Zeroing first pads a short last chunk, so 1000 bytes leave 31768 zeros; bytes past chunkSize are
// dropped.
Common::copy_ptr<std::uint8_t> wholeChunk(std::span<const std::uint8_t> chunk) {
    Common::copy_ptr<std::uint8_t> buffer(WriteDeferredUpdateChunk::chunkSize);
    std::memset(buffer.get(), 0, WriteDeferredUpdateChunk::chunkSize);
    std::memcpy(buffer.get(), chunk.data(), std::min<std::size_t>(chunk.size(), WriteDeferredUpdateChunk::chunkSize));
    return buffer;
}

}  // namespace

// Drive 0x0105, count 3, index 1 give the block word 0x05030100.
WriteDeferredUpdateChunk::WriteDeferredUpdateChunk(std::span<const std::uint8_t> chunk, std::uint16_t driveNumber,
                                                   std::uint32_t chunkCount, std::uint32_t chunkIndex)
    : DriveCommand<SetControllerCommand<WriteDeferredUpdateTrait>>(
          driveNumber, wholeChunk(chunk), chunkWord(driveNumber, chunkCount, chunkIndex), physicalDriveByte(driveNumber),
          0) {}

SetDeferredUpdateStatus::SetDeferredUpdateStatus(std::uint16_t driveNumber, std::uint32_t status)
    : SetPhysicalDriveCommand<SetDeferredUpdateStatusTrait, 0>(driveNumber, word(status)) {}
