/*
 * Sends one SMP request to an expander and turns the transport's yes or no into a status. The
 * filter combines the controller activation verdict with a test that the SCSI device is an
 * expander. The visit checks the device again for itself, then executes either a private command
 * built from the caller's record or the caller's own command object. With a record, selected reply
 * fields have to be carried back by hand, because the private command is gone when the visit
 * returns.
 */
#include "varn/operations/settings/send_smp_command.h"

#include "varn/commands/device_access.h"
#include "varn/core/device.h"
#include "varn/core/device_finder.h"
#include "varn/operations/settings/pass_through_filters.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/visitor_dispatch.h"

namespace Operations {
namespace {

using Interface::SysMod::Command::SMPRequest;

class SendSMPCommandFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict = controllerActivationVerdict(device, Core::DeviceFinder::Subtree, true);
        // A dynamic_cast of a null pointer gives null, so a null device ends up as not applicable
        // below instead of being dereferenced.
        auto* scsi = dynamic_cast<SCSIDevice*>(device.get());
        // The reason replaces an earlier one; a comment already given stays.
        if (!verdict.available || scsi == nullptr || !scsi->isExpander())
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        return verdict;
    }
};

Core::OperationReturn outcome(bool sent) {
    return Core::OperationReturn(sent ? "ATTR_VALUE_STATUS_SUCCESS" : "ATTR_VALUE_STATUS_FAILURE");
}

}  // namespace

Core::OperationReturn SendSMPCommand::visit(Core::Device& expander) {
    // The visit goes by the type attribute, while the filter asks isExpander on the transport. A
    // device has to satisfy both to be offered the operation and then be sent the request.
    if (!expander.hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_EXPANDER"))
        return Core::OperationReturn(Schema::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    auto* scsi = dynamic_cast<SCSIDevice*>(&expander);
    if (scsi == nullptr) return Core::OperationReturn(Schema::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    Core::OperationReturn result;
    if (hasArgument("ATTR_NAME_SMP_REQUEST")) {
        Core::AttributeValue value = getArgumentValue("ATTR_NAME_SMP_REQUEST");
        SMPRequest* const* record = value.any().as<SMPRequest*>();
        // The order of the two tests matters: the inner pointer can be read only once the value is
        // known to hold an SMPRequest pointer.
        if (record == nullptr || *record == nullptr) {
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_SMP_REQUEST", &result);
            return result;
        }
        PrivateSMPCommand command(**record);
        // The outcome is held in a variable because the copy back must run between the send and
        // the return, after a failed send too.
        const bool sent = command.execute(*scsi);
        // What the transport returns in the request block, and only that.
        (*record)->frameType = command.request()->frameType;
        (*record)->function = command.request()->function;
        (*record)->functionResult = command.request()->functionResult;
        (*record)->responseByte3 = command.request()->responseByte3;
        return outcome(sent);
    }
    if (!hasArgument("ATTR_NAME_SMP_COMMAND")) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_SMP_COMMAND", &result);
        return result;
    }
    Core::AttributeValue value = getArgumentValue("ATTR_NAME_SMP_COMMAND");
    SMPCommand* const* command = value.any().as<SMPCommand*>();
    if (command == nullptr || *command == nullptr) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_SMP_COMMAND", &result);
        return result;
    }
    // Nothing is copied here: the command belongs to the caller, who reads the reply from that
    // same object afterwards.
    return outcome((*command)->execute(*scsi));
}

Common::shared_ptr<Core::Filter> SendSMPCommand::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new SendSMPCommandFilter());
}

}  // namespace Operations
