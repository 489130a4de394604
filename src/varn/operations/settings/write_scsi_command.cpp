#include "varn/operations/settings/write_scsi_command.h"

#include <algorithm>
#include <cstring>

#include "varn/commands/publish_command_status.h"
#include "varn/commands/scsi_command.h"
#include "varn/core/device.h"
#include "varn/operations/settings/pass_through_filters.h"
#include "varn/operations/settings/publish_argument_status.h"

namespace Operations {
namespace {

using Interface::SysMod::Command::SCSIRequest;

// A command that sends the caller's record in place of its own request.
class PrivateSCSICommand : public ScsiCommand {
public:
    explicit PrivateSCSICommand(const SCSIRequest* record) : record_(record) {}

    bool send(SCSIDevice& device) override {
        // The record replaces the request execute prepared; the sense data
        // it receives is copied (within both buffers) into execute's own,
        // where the status is decoded from.
        std::uint8_t* own = request_.sense;
        const std::uint32_t ownLength = request_.senseLength;
        request_ = *record_;
        bool sent = ScsiCommand::send(device);
        if (own != nullptr) {
            std::memset(own, 0, ownLength);
            const std::uint32_t length = std::min(request_.senseLength, ownLength);
            if (record_->sense != nullptr) std::memcpy(own, record_->sense, length);
            request_.sense = own;
            request_.senseLength = record_->sense != nullptr ? length : 0;
        }
        return sent;
    }

private:
    const SCSIRequest* record_;
};

class WriteSCSICommandFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict = controllerActivationVerdict(device, Core::DeviceFinder::Subtree, true);
        if (!verdict.available || !device) return verdict;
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
    if (scsi == nullptr) return result;
    if (hasArgument("ATTR_NAME_SCSI_REQUEST")) {
        Core::AttributeValue value = getArgumentValue("ATTR_NAME_SCSI_REQUEST");
        SCSIRequest* const* record = value.any().as<SCSIRequest*>();
        if (record == nullptr || *record == nullptr) {
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_SCSI_REQUEST", &result);
            return result;
        }
        PrivateSCSICommand command(*record);
        publishCommandStatus(command, scsi, result);
        return result;
    }
    if (!hasArgument("ATTR_NAME_SCSI_COMMAND")) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_SCSI_COMMAND", &result);
        return result;
    }
    Core::AttributeValue value = getArgumentValue("ATTR_NAME_SCSI_COMMAND");
    ScsiCommand* const* command = value.any().as<ScsiCommand*>();
    if (command != nullptr && *command != nullptr) publishCommandStatus(**command, scsi, result);
    else publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_SCSI_COMMAND", &result);
    return result;
}

Common::shared_ptr<Core::Filter> WriteSCSICommand::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteSCSICommandFilter());
}

}  // namespace Operations
