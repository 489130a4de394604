/*
 * Limits a flash operation to an image in the caller's memory by demanding both buffer arguments
 * before the shared reader runs.
 */
#include "varn/operations/flash/image_buffer_arguments.h"

#include "varn/operations/settings/publish_argument_status.h"

namespace Operations {

bool readImageBuffer(const Core::DeviceOperation& operation, FirmwareImage& image, Core::OperationReturn& result) {
    for (const char* name : {"ATTR_NAME_BUFFER_ADDRESS", "ATTR_NAME_BUFFER_SIZE"})
        if (!operation.hasArgument(name)) publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, name, &result);
    // Also stops when the result came in already failed, so callers pass a successful one. Past
    // this point both arguments exist, and readImageArguments takes its buffer branch, never the
    // file.
    if (!result.isSuccess()) return false;
    return readImageArguments(operation, image, result);
}

Common::shared_ptr<Core::Capability> firmwareFileNameArgument() {
    auto file = argumentClass("ATTR_NAME_FIRMWARE_FILE_NAME", "ATTR_VALUE_INSTANCE_TYPE_FILE",
                              "ATTR_VALUE_INSTANCE_RANGE_OPEN");
    file->add(argumentInstance("", true));
    return file;
}

}  // namespace Operations
