#pragma once
// "OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE": links an array and the
// physical drives of its data, spare and transient data drive maps, both
// ways, as "ASSOCIATION_DATA_DRIVE", "ASSOCIATION_SPARE_DRIVE" and
// "ASSOCIATION_TRANSIENT_DATA_DRIVE" (a drive in two maps is in both).
#include "varn/core/device_association_operation.h"

namespace Operations {

class AssociationArrayPhysicalDrive : public Core::DeviceAssociationOperation {
public:
    AssociationArrayPhysicalDrive() : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE") {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE"; }
};

}  // namespace Operations
