#pragma once
// Logical drive discovery ("OPERATION_DISCOVER_LOGICAL_DRIVES"), on an
// array: one LogicalDrive child per logical drive of the array. It sends no
// command: an ordinary reenumeration takes the list the array discovery left
// on the array; a reenumeration started at this very array rebuilds the
// list from the array's logical-drive map, looking each drive's
// operating-system address up again. The result is always a success.
#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/array.h"

namespace Operations {

class DiscoverLogicalDrive : public Schema::VisitorArray, public DiscoverOperation<DiscoverLogicalDrive> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_LOGICAL_DRIVES";
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::Array& array) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
