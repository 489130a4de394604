#pragma once
// "OPERATION_ASSOCIATION_MIRROR_GROUP_PHYSICAL_DRIVE" and
// "OPERATION_ASSOCIATION_PARITY_GROUP_PHYSICAL_DRIVE": list on a mirror or
// parity group, as "ASSOCIATION_DATA_DRIVE", the physical drives whose
// device numbers are its members (the drives get no link).
#include "varn/core/device_association_operation.h"

namespace Operations {

class AssociationMirrorGroupPhysicalDrive : public Core::DeviceAssociationOperation {
public:
    AssociationMirrorGroupPhysicalDrive() : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE") {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_ASSOCIATION_MIRROR_GROUP_PHYSICAL_DRIVE"; }
};

class AssociationParityGroupPhysicalDrive : public Core::DeviceAssociationOperation {
public:
    AssociationParityGroupPhysicalDrive() : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE") {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_ASSOCIATION_PARITY_GROUP_PHYSICAL_DRIVE"; }
};

}  // namespace Operations
