#pragma once
// "OPERATION_WRITE_SOFT_RESET_ARRAY_CONTROLLER": soft-resets a RAID
// controller (40h, no data, block field 0). No arguments. A reset may drop
// its own answer, so the outcome is not judged: the answer is always
// "ATTR_VALUE_STATUS_SUCCESS".
//
// Filter: only no activation running or pending on the owning controller
// ("ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"); a controller that is not OK
// or is locked may still be reset.
#include <string>

#include "varn/core/device_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

class WriteSoftResetArrayController : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    WriteSoftResetArrayController() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_SOFT_RESET_ARRAY_CONTROLLER"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
