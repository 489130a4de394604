/*
 * Passes a caller-built ATA command to a drive's ATA transport and reports the outcome with the
 * returned registers. The filter first settles whether the operation is offered, starting from the
 * controller activation verdict and then narrowing by transport, device type and protocol. The
 * visit takes a request record or a ready command object from the arguments; a record is wrapped
 * in a local command that writes back to it. Both routes end in the same publishing helper, so
 * their results have the same form.
 */
#include "varn/operations/settings/send_ata_command.h"

#include "varn/commands/ata_command.h"
#include "varn/core/device.h"
#include "varn/operations/settings/pass_through_filters.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {
namespace {

using Interface::SysMod::Command::ATARequest;

// A command whose request is a copy of the caller's record, copied back
// over it once the send succeeded.
class PrivateATACommand : public ATACommand {
public:
    // The base class works on its own request_, so the record is copied in here and stays
    // untouched until postReceive. The pointer is kept as well, so the record must outlive this
    // command.
    explicit PrivateATACommand(ATARequest* record) : record_(record) { request_ = *record; }
    void postReceive() override { *record_ = request_; }

private:
    ATARequest* record_;
};

class SendATACommandFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        // The activation verdict comes first and is returned as it stands when it already refuses,
        // so its reason is not overwritten by the drive checks below.
        Core::FilterReturn verdict = controllerActivationVerdict(device, Core::DeviceFinder::Subtree, true);
        if (!verdict.available || !device) return verdict;
        // The first failing check supplies the reason: a SATA disk without an ATADevice interface
        // is refused for its transport, and its type and protocol are not looked at.
        if (dynamic_cast<ATADevice*>(device.get()) == nullptr)
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_AN_ATA_DEVICE");
        else if (!device->hasAttributeValue(Core::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE") &&
                 !device->hasAttributeValue(Core::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE"))
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        else if (!device->hasAttributeValue("ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SATA"))
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        return verdict;
    }
};

void publishOutcome(bool sent, const ATACommand& command, Core::OperationReturn& result) {
    // The assignment replaces the whole result, so it has to come before the registers are
    // published or they would be lost.
    result = Core::OperationReturn(sent ? "ATTR_VALUE_STATUS_SUCCESS" : "ATTR_VALUE_STATUS_FAILURE");
    publishAttribute(&result,
                     Core::Attribute("ATTR_NAME_ATA_RESULT_REGISTERS", Core::AttributeValue(command.returnedRegistersText())),
                     true);
}

}  // namespace

Core::OperationReturn SendATACommand::visit(Core::Device& device) {
    Core::OperationReturn result;
    auto* ata = dynamic_cast<ATADevice*>(&device);
    if (ata == nullptr) return Core::OperationReturn("ATTR_VALUE_STATUS_NOT_SUPPORTED");
    if (hasArgument("ATTR_NAME_ATA_REQUEST")) {
        Core::AttributeValue value = getArgumentValue("ATTR_NAME_ATA_REQUEST");
        // There are two levels of null: the outer pointer is null when the value holds another
        // type, the inner one when the caller stored a null pointer. The outer one must be tested
        // first.
        ATARequest* const* record = value.any().as<ATARequest*>();
        if (record == nullptr || *record == nullptr) {
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_ATA_REQUEST", &result);
            return result;
        }
        PrivateATACommand command(*record);
        // The command is passed by reference and its registers are read inside publishOutcome,
        // after execute has finished, whatever order the arguments are evaluated in.
        publishOutcome(command.execute(*ata), command, result);
        return result;
    }
    if (!hasArgument("ATTR_NAME_ATA_COMMAND")) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_ATA_COMMAND", &result);
        return result;
    }
    Core::AttributeValue value = getArgumentValue("ATTR_NAME_ATA_COMMAND");
    ATACommand* const* command = value.any().as<ATACommand*>();
    if (command == nullptr || *command == nullptr) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_ATA_COMMAND", &result);
        return result;
    }
    publishOutcome((*command)->execute(*ata), **command, result);
    return result;
}

Common::shared_ptr<Core::Filter> SendATACommand::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new SendATACommandFilter());
}

}  // namespace Operations
