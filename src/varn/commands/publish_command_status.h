#pragma once
// Runs one command for an operation and, when it fails, writes why into the
// operation's result:
//
//   - nothing is sent when the result already holds a failure (answer true);
//   - a command that succeeds writes nothing (answer true);
//   - a command that was not delivered writes "ATTR_NAME_LOW_LEVEL_STATUS"
//     (the transport's error, signed decimal), and when no answer came
//     within the request's time-out "ATTR_NAME_NO_ANSWER_SECONDS" (that
//     time-out, decimal), and when the I/O control that carried it came
//     back cut "ATTR_NAME_CARRIER_CUT_TO_BYTES" (the bytes that came,
//     decimal) and, of an I/O control other than the SCSI miniport's,
//     "ATTR_NAME_CARRIER_CONTROL_CODE" (its code, decimal); one that was
//     delivered writes
//     "ATTR_NAME_SCSI_COMMAND_STATUS", "ATTR_NAME_SCSI_STATUS",
//     "ATTR_NAME_SCSI_SENSE_KEY", "ATTR_NAME_SCSI_ASC" and
//     "ATTR_NAME_SCSI_ASCQ" (unsigned decimal), and an NVMe command that
//     failed with a status "ATTR_NAME_NVME_STATUS" (decimal); then
//     "ATTR_NAME_STATUS" is
//     the command's status text when a status pattern knows it, else
//     "ATTR_VALUE_STATUS_FAILURE". The answer is whether that text is
//     "ATTR_VALUE_STATUS_SUCCESS".
//
// A failed command whose values are all 0 (nothing delivered it, nothing
// rejected it: a device with no controller above it) is a failure, never a
// success.
//
// The device is the command interface itself or a device that carries one
// (a schema device); a null device or one without the interface fails the
// command as a transport with nothing behind it would.
#include <string>
#include <type_traits>

#include "varn/commands/ata_command.h"
#include "varn/commands/bmic_command.h"
#include "varn/commands/csmi_command.h"
#include "varn/commands/nvme_command.h"
#include "varn/commands/scsi_command.h"
#include "varn/common/operation_return.h"

// Writes the failure of an executed command into the result; answers
// whether the status written is the success text. The sense fields are
// those of a SCSIStatus (BMIC and SCSI commands), 0 for the ATA, NVMe and
// CSMI commands, which know no status pattern.
bool publishCommandFailure(const CommandStatus& status, Core::OperationReturn& result);

// Device interfaces that answer every send with a failure (and know no
// sizes): the stand-ins for a missing device.
BMICDevice& unreachableBMICDevice();
SCSIDevice& unreachableSCSIDevice();
ATADevice& unreachableATADevice();
NVMEDevice& unreachableNVMEDevice();
CSMIDevice& unreachableCSMIDevice();

// The interface a command is sent through, and the one that stands in for a
// missing device, by command family: BMICDevice for the controller commands
// (sent with their retry rule), SCSIDevice for the SCSI commands (sent once),
// ATADevice, NVMEDevice and CSMIDevice for the drive commands (sent once).
template <class Command, class = void>
struct CommandDeviceInterface;

template <class Command>
struct CommandDeviceInterface<Command, std::enable_if_t<std::is_base_of_v<BmicCommand, Command>>> {
    using type = BMICDevice;
    static BMICDevice& unreachable() { return unreachableBMICDevice(); }
};

template <class Command>
struct CommandDeviceInterface<Command, std::enable_if_t<std::is_base_of_v<ScsiCommand, Command>>> {
    using type = SCSIDevice;
    static SCSIDevice& unreachable() { return unreachableSCSIDevice(); }
};

template <class Command>
struct CommandDeviceInterface<Command, std::enable_if_t<std::is_base_of_v<ATACommand, Command>>> {
    using type = ATADevice;
    static ATADevice& unreachable() { return unreachableATADevice(); }
};

template <class Command>
struct CommandDeviceInterface<Command, std::enable_if_t<std::is_base_of_v<NVMECommand, Command>>> {
    using type = NVMEDevice;
    static NVMEDevice& unreachable() { return unreachableNVMEDevice(); }
};

template <class Command>
struct CommandDeviceInterface<Command, std::enable_if_t<std::is_base_of_v<CSMICommand, Command>>> {
    using type = CSMIDevice;
    static CSMIDevice& unreachable() { return unreachableCSMIDevice(); }
};

template <class Command, class Device>
bool publishCommandStatus(Command& command, Device* device, Core::OperationReturn& result) {
    if (!result.isSuccess()) return true;
    using Access = CommandDeviceInterface<Command>;
    using Interface = typename Access::type;
    Interface* access;
    if constexpr (std::is_convertible_v<Device*, Interface*>) access = device;
    else access = dynamic_cast<Interface*>(device);
    if (access == nullptr) access = &Access::unreachable();
    if (command.execute(*access)) return true;
    return publishCommandFailure(command, result);
}

// The answer a failure a result holds (as publishCommandFailure wrote it)
// names, as Common::answerText names it: fallback when every value written
// is 0.
std::string publishedAnswerText(const Core::OperationReturn& failure, const std::string& fallback);

// Whether the failure a result holds (as publishCommandFailure wrote it) is
// one the controller commands' retry rule sent its command again for.
bool hadItsRetries(const Core::OperationReturn& failure);

// publishCommandStatus for a read that a failure does not end: a command
// that fails is sent once more (unless the retry rule sent it again
// already), and only the failure of the last sending is written into the
// result.
template <class Command, class Device>
bool publishReadStatus(Command& command, Device* device, Core::OperationReturn& result) {
    if (!result.isSuccess()) return true;
    Core::OperationReturn first;
    if (publishCommandStatus(command, device, first)) return true;
    if (hadItsRetries(first)) {
        result = first;
        return false;
    }
    return publishCommandStatus(command, device, result);
}
