/*
 * Passes a command object supplied by the caller to the device's BMIC transport and returns the
 * outcome. The visit checks that the argument exists, then that the device has the transport, and
 * leaves the pointer's type and null checks to sendCommandArgument.
 */
#include "varn/operations/settings/read_bmic_command.h"

#include "varn/commands/bmic_command.h"
#include "varn/core/device.h"
#include "varn/operations/settings/pass_through_commands.h"
#include "varn/operations/settings/pass_through_filters.h"
#include "varn/operations/settings/publish_argument_status.h"

namespace Operations {

Core::OperationReturn ReadBMICCommand::visit(Core::Device& device) {
    Core::OperationReturn result;
    // Checked before the transport, so a missing argument is reported as such on whatever device
    // is visited.
    if (!hasArgument("ATTR_NAME_BMIC_COMMAND")) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BMIC_COMMAND", &result);
        return result;
    }
    auto* bmic = dynamic_cast<BMICDevice*>(&device);
    // Nothing was sent: that is no success.
    if (bmic == nullptr) return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    sendCommandArgument<BmicCommand>(*this, "ATTR_NAME_BMIC_COMMAND", bmic, result);
    return result;
}

Common::shared_ptr<Core::Filter> ReadBMICCommand::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new BMICPassThroughFilter());
}

}  // namespace Operations
