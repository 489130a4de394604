#pragma once
// "OPERATION_DISCOVER_TASKS": the background tasks of an array controller
// as Schema::Tasks children. The one task known is the surface scan
// ("SurfaceScan"), running when the word at offset 100 of the controller's
// surface status (BMIC 70h) is not 0. A controller that refuses the
// surface status still gets its task, without "ATTR_NAME_TASK_STATUS".
#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

class DiscoverTasks : public Schema::VisitorArrayController, public DiscoverOperation<DiscoverTasks> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_TASKS";
    using Core::DeviceOperation::visit;
    // Always a success; the command's failure stays out of the result.
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    // Unavailable while the controller activates firmware online.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
