#include "varn/operations/settings/read_bmic_command.h"

#include "varn/commands/bmic_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/core/device.h"
#include "varn/operations/settings/pass_through_filters.h"
#include "varn/operations/settings/publish_argument_status.h"

namespace Operations {
namespace {

class ReadBMICCommandFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict = controllerActivationVerdict(device, Core::DeviceFinder::TowardRoot, false);
        if (verdict.available && dynamic_cast<BMICDevice*>(device.get()) == nullptr)
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE");
        return verdict;
    }
};

}  // namespace

Core::OperationReturn ReadBMICCommand::visit(Core::Device& device) {
    Core::OperationReturn result;
    if (!hasArgument("ATTR_NAME_BMIC_COMMAND")) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BMIC_COMMAND", &result);
        return result;
    }
    auto* bmic = dynamic_cast<BMICDevice*>(&device);
    // Nothing was sent: that is no success.
    if (bmic == nullptr) return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    Core::AttributeValue value = getArgumentValue("ATTR_NAME_BMIC_COMMAND");
    BmicCommand* const* command = value.any().as<BmicCommand*>();
    if (command != nullptr && *command != nullptr)
        publishCommandStatus(**command, bmic, result);
    else
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_BMIC_COMMAND", &result);
    return result;
}

Common::shared_ptr<Core::Filter> ReadBMICCommand::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new ReadBMICCommandFilter());
}

}  // namespace Operations
