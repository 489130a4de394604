/*
 * Sends a soft reset to an array controller and answers without looking at the outcome, while its
 * filter checks nothing but the online activation state.
 */
#include "varn/operations/flash/write_soft_reset_array_controller.h"

#include "varn/commands/controller_firmware_commands.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/flash/flash_operation_frame.h"

namespace Operations {
namespace {

class WriteSoftResetArrayControllerFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        return FilterOFAStatus(true).check(device);
    }
};

}  // namespace

Core::OperationReturn WriteSoftResetArrayController::visit(Schema::ArrayController& controller) {
    SoftResetController reset;
    // What the command reports is dropped on purpose, since a controller that is resetting may not
    // answer.
    reset.execute(controller);
    return Core::OperationReturn();
}

Common::shared_ptr<Core::Filter> WriteSoftResetArrayController::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteSoftResetArrayControllerFilter());
}

}  // namespace Operations
