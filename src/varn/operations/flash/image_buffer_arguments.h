#pragma once
// The image of the flash operations that take it only from the caller's
// memory: "ATTR_NAME_BUFFER_ADDRESS" (the decimal address of the image in
// this process) and "ATTR_NAME_BUFFER_SIZE" (its length in bytes).
#include "varn/common/operation_return.h"
#include "varn/core/device_operation.h"
#include "varn/operations/flash/flash_operation_frame.h"

namespace Operations {

// Each of the two that is not set publishes
// "ATTR_VALUE_STATUS_ARGUMENT_MISSING" naming it (the size when both are
// missing); an address of 0, or a size that is not a whole number from 1 to
// 2147483647, "ATTR_VALUE_STATUS_ARGUMENT_INVALID" naming it. Answers
// whether the image is there.
bool readImageBuffer(const Core::DeviceOperation& operation, FirmwareImage& image, Core::OperationReturn& result);

// The argument class of the firmware file name these operations describe
// (a file, the empty text as its default instance).
Common::shared_ptr<Core::Capability> firmwareFileNameArgument();

}  // namespace Operations
