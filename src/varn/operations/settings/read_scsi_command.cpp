/*
 * Sends a SCSI request record or a command object supplied by the caller to a SCSI device. The
 * visit prefers the record when both arguments are present. For a record it also publishes the
 * SCSI status and, if that is not zero, fetches sense data with a second command; for a command
 * object the details stay in the caller's object.
 */
#include "varn/operations/settings/read_scsi_command.h"

#include <optional>

#include "varn/commands/scsi_command.h"
#include "varn/commands/scsi_commands.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device.h"
#include "varn/operations/settings/pass_through_commands.h"
#include "varn/operations/settings/pass_through_filters.h"
#include "varn/operations/settings/publish_argument_status.h"

namespace Operations {
namespace {

class ReadSCSICommandFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        // Searches from the device downwards and applies the strict activation check, unlike the
        // BMIC filter, which looks toward the root without it.
        Core::FilterReturn verdict = controllerActivationVerdict(device, Core::DeviceFinder::Subtree, true);
        if (verdict.available && dynamic_cast<SCSIDevice*>(device.get()) == nullptr)
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_SCSI_DEVICE");
        return verdict;
    }
};

void publishNumber(Core::OperationReturn& result, const char* name, std::uint8_t value) {
    result.setAttribute(Core::Attribute(name, Core::AttributeValue(Common::toString<std::uint8_t>(value))));
}

}  // namespace

Core::OperationReturn ReadSCSICommand::visit(Core::Device& device) {
    Core::OperationReturn result;
    auto* scsi = dynamic_cast<SCSIDevice*>(&device);
    if (scsi == nullptr) {
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        result.setAttribute(Core::Attribute("ATTR_NAME_OPERATION_FAILURE_REASON",
                                            Core::AttributeValue("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SCSI_DEVICE")));
        return result;
    }
    if (hasArgument("ATTR_NAME_SCSI_REQUEST")) {
        // The true asks for the command cache to be bypassed, so the request is neither answered
        // from it nor stored in it.
        const std::optional<std::uint8_t> status = sendSCSIRequestArgument(*this, *scsi, true, result);
        // No status means the argument was unusable and nothing was sent; the result already names
        // the argument.
        if (!status) return result;
        publishNumber(result, "ATTR_NAME_SCSI_STATUS", *status);
        if (*status != 0) {
            // Zeroed so that bytes a short reply does not fill read as 0. If the sense request
            // itself fails, the result keeps just the status published above.
            std::uint8_t sense[128] = {};
            SCSIRequestSense requestSense(sense, sizeof sense);
            if (requestSense.execute(*scsi)) {
                // The sense key is the low four bits of byte 2 in fixed-format sense data; the
                // upper bits are flags. A byte of 0x65 gives key 5.
                publishNumber(result, "ATTR_NAME_SCSI_SENSE_KEY", static_cast<std::uint8_t>(sense[2] & 0x0F));
                publishNumber(result, "ATTR_NAME_SCSI_ASC", sense[12]);
                publishNumber(result, "ATTR_NAME_SCSI_ASCQ", sense[13]);
            }
        }
        return result;
    }
    if (hasArgument("ATTR_NAME_SCSI_COMMAND"))
        sendCommandArgument<ScsiCommand>(*this, "ATTR_NAME_SCSI_COMMAND", scsi, result);
    else
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_SCSI_COMMAND", &result);
    return result;
}

Common::shared_ptr<Core::Filter> ReadSCSICommand::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new ReadSCSICommandFilter());
}

}  // namespace Operations
