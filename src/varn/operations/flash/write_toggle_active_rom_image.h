#pragma once
// "OPERATION_WRITE_TOGGLE_ACTIVE_ROM_IMAGE": the RAID controller switches
// its active ROM image (FCh, no data, block field 0). No arguments; the
// command's failure is published (status attributes of
// publishCommandStatus).
//
// Filter: the controller-status filter; then no activation running or
// pending on the owning controller ("ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE");
// then a controller that says it has no recovery ROM
// ("ATTR_NAME_RECOVERY_ROM_SUPPORTED" "_FALSE") is
// "ATTR_VALUE_UNAVAILABLE_REASON_RECOVERY_ROM_NOT_SUPPORTED" (one that says
// nothing stays available).
#include <string>

#include "varn/core/device_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

class WriteToggleActiveRomImage : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    WriteToggleActiveRomImage() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_TOGGLE_ACTIVE_ROM_IMAGE"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
