/*
 * Holds the steps that WRITE BUFFER flash operations have in common: describing the arguments,
 * checking them before the transfer and closing the visit. No command is sent from here. The
 * checks return nothing and report only through the caller's result, so the caller has to look at
 * that before it sends the image. The driver's maximum shapes only the description; the length
 * check works with the wider 24-bit limit of the command.
 */
#include "varn/operations/flash/write_buffer_flash.h"

#include <string>

#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {
namespace {

Common::shared_ptr<Core::Capability> numericArgument(const char* name) {
    return argumentClass(name, "ATTR_VALUE_INSTANCE_TYPE_NUMERIC", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
}

Common::shared_ptr<Core::Capability> emptyInstanceArgument(const char* name) {
    auto argument = numericArgument(name);
    argument->add(argumentInstance(""));
    return argument;
}

}  // namespace

// The smaller limit, 0x3F000, is 258048 bytes or 63 blocks of 4096, so the default transfer size
// of 4096 fits under it. A device without an owning array controller gets the 24-bit limit.
std::uint32_t writeBufferDriverMaximum(const Common::shared_ptr<Core::Device>& device) {
    Common::shared_ptr<Core::Device> owner = findOwningArrayController(device);
    if (owner && (owner->hasAttributeValue("ATTR_NAME_DRIVER_NAME", "archba.sys") ||
                  owner->hasAttributeValue("ATTR_NAME_DRIVER_NAME", "aacraid")))
        return 0x3F000;
    return kWriteBufferLimit;
}

// The two arguments are tested independently, so a call that lacks both publishes two statuses,
// one naming each.
void requireBufferArguments(const Core::DeviceOperation& operation, Core::OperationReturn& result) {
    if (!operation.hasArgument("ATTR_NAME_BUFFER_ADDRESS"))
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_ADDRESS", &result);
    if (!operation.hasArgument("ATTR_NAME_BUFFER_SIZE"))
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_SIZE", &result);
}

// Whole looks only at the image size and Segmented only at the transfer size; NoData matches
// neither branch and publishes nothing.
void checkWriteBufferLengths(const FirmwareImage& image, WriteBufferSend send, std::int32_t transferSize,
                             Core::OperationReturn& result) {
    // The limit itself is still allowed: 16777215 bytes pass, while 16777216 would need a 25th bit
    // and is refused. For segments, the signed value is tested against 1 before the cast, so zero
    // and negative sizes are caught there.
    if (send == WriteBufferSend::Whole && image.size() > kWriteBufferLimit)
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_BUFFER_SIZE", &result);
    else if (send == WriteBufferSend::Segmented &&
             (transferSize < 1 || static_cast<std::uint32_t>(transferSize) > kWriteBufferLimit))
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", &result);
}

Common::shared_ptr<Core::Capability> writeBufferCapability(const Common::shared_ptr<Core::Device>& device,
                                                           std::initializer_list<WriteBufferMode> modes) {
    const std::string driverMaximum = Common::toString<std::uint32_t>(writeBufferDriverMaximum(device));
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    auto bufferId = numericArgument("ATTR_NAME_SCSI_WRITE_BUFFER_ID");
    // The buffer ID is a single byte in the command, hence 255.
    setMaximumValue(*bufferId, "255");
    bufferId->add(argumentInstance("0", true, true));
    root->add(bufferId);
    auto modeClass = argumentClass("ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                   "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    // The buffer arguments hang below the mode instance they belong to, not below the root, so
    // each mode shows only what it needs. A NoData mode stays without any.
    for (const WriteBufferMode& mode : modes) {
        auto instance = argumentInstance(Common::toString<std::uint32_t>(mode.mode));
        if (mode.send != WriteBufferSend::NoData) {
            if (mode.send == WriteBufferSend::Segmented) {
                auto transfer = numericArgument("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE");
                setMaximumValue(*transfer, driverMaximum);
                transfer->add(argumentInstance("4096", true, true));
                instance->add(transfer);
            }
            instance->add(emptyInstanceArgument("ATTR_NAME_BUFFER_ADDRESS"));
            auto size = emptyInstanceArgument("ATTR_NAME_BUFFER_SIZE");
            // A whole image travels in one command and must fit the driver's maximum, such as
            // 258048 behind "aacraid". In segments only the transfer size is bound by the driver,
            // so the image size may go up to the largest 32-bit value.
            setMaximumValue(*size, mode.send == WriteBufferSend::Whole ? driverMaximum : "4294967295");
            instance->add(size);
        }
        modeClass->add(instance);
    }
    root->add(modeClass);
    return root;
}

// The log text follows the result as it stands at this call, so the call belongs after the last
// command's status has been published. The identifier is added after a failure too.
void finishWriteBufferFlash(const Core::Device& device, Core::OperationReturn& result) {
    Common::debugLog(Common::DebugFlash, "%s", result.isSuccess() ? "Flash succeeded" : "Flash failed");
    publishAttribute(&result,
                     Core::Attribute("ATTR_NAME_UNIQUE_ID",
                                     Core::AttributeValue(device.getAttributeString("ATTR_NAME_UNIQUE_ID"))),
                     false);
}

}  // namespace Operations
