#pragma once
// What the SCSI and BMIC pass-through operations share: the sending of a
// command object the caller hands over, and of a SCSI request record the
// caller hands over in place of a command.
#include <cstdint>
#include <optional>
#include <string>

#include "varn/commands/publish_command_status.h"
#include "varn/core/device_operation.h"
#include "varn/operations/settings/publish_argument_status.h"

namespace Operations {

// Sends the command object that the argument holds (a pointer held as
// exactly Command*) and publishes its status; the reply and status stay in
// the caller's object. A value of another kind or a null pointer:
// "ATTR_VALUE_STATUS_ARGUMENT_INVALID" naming the argument, nothing sent.
template <class Command, class Device>
void sendCommandArgument(const Core::DeviceOperation& operation, const std::string& name, Device* device,
                         Core::OperationReturn& result) {
    Core::AttributeValue value = operation.getArgumentValue(name);
    Command* const* command = value.any().as<Command*>();
    if (command != nullptr && *command != nullptr)
        publishCommandStatus(**command, device, result);
    else
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, name, &result);
}

// Sends the Interface::SysMod::Command::SCSIRequest* that
// "ATTR_NAME_SCSI_REQUEST" holds: the record is copied into a command of
// the operation (its time-out, CDB, data and sense buffer take effect; data
// and sense land in the buffers it names; of the record itself only the
// count of data bytes the transfer moved, `transferred`, is written), sent,
// past the command cache when skipCache is set, and its status published. The SCSI status of the request, or nothing when the
// argument is no usable pointer ("ATTR_VALUE_STATUS_ARGUMENT_INVALID" naming
// it, nothing sent).
std::optional<std::uint8_t> sendSCSIRequestArgument(const Core::DeviceOperation& operation, SCSIDevice& device,
                                                    bool skipCache, Core::OperationReturn& result);

}  // namespace Operations
