/*
 * Sends a caller's SCSI command to a device that offers SCSIDevice, and refuses unsuitable devices
 * through a filter. The visit takes the request argument first and the ready-made command second,
 * so when both are given only the request is used.
 */
#include "varn/operations/settings/write_scsi_command.h"

#include "varn/commands/scsi_command.h"
#include "varn/core/device.h"
#include "varn/operations/settings/pass_through_commands.h"
#include "varn/operations/settings/pass_through_filters.h"
#include "varn/operations/settings/publish_argument_status.h"

namespace Operations {
namespace {

class WriteSCSICommandFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict = controllerActivationVerdict(device, Core::DeviceFinder::Subtree, true);
        if (!verdict.available || !device) return verdict;
        // A physical drive that is not OK is reported as failed even if it also lacks a SCSI
        // transport, since only one of the two reasons is set.
        if (device->hasAttributeValue(Core::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE") &&
            !device->hasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"))
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_HAS_FAILED_PHYSICAL_DRIVE");
        else if (dynamic_cast<SCSIDevice*>(device.get()) == nullptr)
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_SCSI_DEVICE");
        return verdict;
    }
};

}  // namespace

Core::OperationReturn WriteSCSICommand::visit(Core::Device& device) {
    Core::OperationReturn result;
    auto* scsi = dynamic_cast<SCSIDevice*>(&device);
    // The cast is repeated here because the visit accepts a plain Device and does not depend on
    // the filter having run.
    if (scsi == nullptr) return result;
    if (hasArgument("ATTR_NAME_SCSI_REQUEST")) {
        sendSCSIRequestArgument(*this, *scsi, false, result);
        return result;
    }
    if (!hasArgument("ATTR_NAME_SCSI_COMMAND")) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_SCSI_COMMAND", &result);
        return result;
    }
    sendCommandArgument<ScsiCommand>(*this, "ATTR_NAME_SCSI_COMMAND", scsi, result);
    return result;
}

Common::shared_ptr<Core::Filter> WriteSCSICommand::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteSCSICommandFilter());
}

}  // namespace Operations
