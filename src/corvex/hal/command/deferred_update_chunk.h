#pragma once
// One chunk of a deferred drive update (BMIC 36h, data out): 32768 bytes of
// a Fenrik image handed to the drive's controller. The library's command
// class keeps a record of the trait's length; this one carries the whole
// chunk, which the controller takes as sent (no byte-order conversion).
//
// The request fields (placed in the CDB by the storage I/O layer): bytes
// 2-5 the drive number's low byte, the chunk count and the chunk's index
// (from 1), each a byte, then 0; bytes 7-8 the data length (8000h); byte 9
// the drive number's second byte.
#include <cstdint>
#include <span>

#include "varn/commands/controller_command.h"
#include "varn/common/copy_ptr.h"

namespace hal {

class DeferredUpdateChunk : public SetControllerCommand<WriteDeferredUpdateTrait> {
public:
    static constexpr std::uint32_t chunkSize = 32768;

    // chunk: at most chunkSize bytes, the rest of the chunk zero.
    DeferredUpdateChunk(std::span<const std::uint8_t> chunk, std::int32_t driveNumber, std::uint32_t chunkCount,
                        std::uint32_t chunkIndex);

    void preSend(BMICDevice& device) override;
    bool send(BMICDevice& device) override;

    const std::uint8_t* chunkData() const { return chunk_.get(); }
    std::size_t chunkLength() const { return chunk_.byteLength(); }

private:
    Common::copy_ptr<std::uint8_t> chunk_;
    std::uint32_t block_;
    std::uint8_t driveByte_;
};

}  // namespace hal
