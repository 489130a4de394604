#pragma once
// What the flash operations that send an image by SCSI WRITE BUFFER share:
// the buffer arguments, the length checks of the command, the argument
// description by mode and the end of the visit.
#include <cstdint>
#include <initializer_list>

#include "varn/common/operation_return.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/capability.h"
#include "varn/core/device.h"
#include "varn/core/device_operation.h"
#include "varn/operations/flash/flash_operation_frame.h"

namespace Operations {

// The 24-bit length and offset of the WRITE BUFFER CDB.
inline constexpr std::uint32_t kWriteBufferLimit = 0xFFFFFF;

// The largest WRITE BUFFER transfer the driver of the device's owning array
// controller takes: 258048 behind the drivers "archba.sys" and "aacraid",
// else 16777215 (what the command's 24-bit length carries).
std::uint32_t writeBufferDriverMaximum(const Common::shared_ptr<Core::Device>& device);

// How an operation sends the image in one WRITE BUFFER mode.
enum class WriteBufferSend {
    Whole,      // one command carrying the whole image
    Segmented,  // segments of the transfer size
    NoData,     // one command without data (an activation)
};

struct WriteBufferMode {
    std::uint32_t mode;
    WriteBufferSend send;
};

// "ATTR_NAME_BUFFER_ADDRESS" and "ATTR_NAME_BUFFER_SIZE": each that is not
// set publishes "ATTR_VALUE_STATUS_ARGUMENT_MISSING" naming it.
void requireBufferArguments(const Core::DeviceOperation& operation, Core::OperationReturn& result);

// Lengths the command cannot carry are refused, never cut to 24 bits, and a
// segment of no bytes would never end the download: an image above the
// limit sent whole publishes "ATTR_VALUE_STATUS_ARGUMENT_INVALID" naming
// "ATTR_NAME_BUFFER_SIZE"; otherwise, segmented, a transfer size outside 1
// to the limit the same naming "ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE".
void checkWriteBufferLengths(const FirmwareImage& image, WriteBufferSend send, std::int32_t transferSize,
                             Core::OperationReturn& result);

// The arguments the modes take, in the order given: the buffer ID (0 to
// 255, default 0) and the mode, each mode but a NoData one with its
// transfer size when segmented (at most the driver maximum, default 4096)
// and the buffer address and size (the size at most the driver maximum when
// sent whole, else 4294967295).
Common::shared_ptr<Core::Capability> writeBufferCapability(const Common::shared_ptr<Core::Device>& device,
                                                           std::initializer_list<WriteBufferMode> modes);

// The end of a flash visit: "Flash succeeded" or "Flash failed" to the
// debug log, and the device's "ATTR_NAME_UNIQUE_ID" published into the
// result.
void finishWriteBufferFlash(const Core::Device& device, Core::OperationReturn& result);

}  // namespace Operations
