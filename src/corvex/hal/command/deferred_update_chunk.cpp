/*
 * Holds one image chunk with its request fields and sends both as a controller write. The
 * constructor copies the data, so the caller's span need not outlive it.
 */
#include "corvex/hal/command/deferred_update_chunk.h"

#include <algorithm>
#include <cstring>

namespace hal {

// Drive 0102h, count 3, index 1 gives block_ 02030100h and driveByte_ 01h.
DeferredUpdateChunk::DeferredUpdateChunk(std::span<const std::uint8_t> chunk, std::int32_t driveNumber,
                                         std::uint32_t chunkCount, std::uint32_t chunkIndex)
    : chunk_(chunkSize),
      block_(static_cast<std::uint32_t>(driveNumber & 0xFF) << 24 | (chunkCount & 0xFF) << 16 |
             (chunkIndex & 0xFF) << 8),
      driveByte_(static_cast<std::uint8_t>((driveNumber >> 8) & 0xFF)) {
    // Input beyond chunkSize is dropped without an error.
    std::memcpy(chunk_.get(), chunk.data(), std::min<std::size_t>(chunk.size(), chunkSize));
}

void DeferredUpdateChunk::preSend(BMICDevice&) {}

bool DeferredUpdateChunk::send(BMICDevice& device) {
    static constexpr BmicTraitInfo trait = traitInfo<WriteDeferredUpdateTrait>();
    return sendControllerRequest(*this, device, trait, chunk_, DataOut, block_, driveByte_, 0);
}

}  // namespace hal
