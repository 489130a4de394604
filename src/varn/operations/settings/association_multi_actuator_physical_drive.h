#pragma once
// "OPERATION_ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE": links the
// actuators of one multi-actuator drive (same port, box and bay, different
// unique ids) to each other, as "ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE".
#include "varn/core/device_association_operation.h"

namespace Operations {

class AssociationMultiActuatorPhysicalDrive : public Core::DeviceAssociationOperation {
public:
    AssociationMultiActuatorPhysicalDrive() : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE") {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE"; }
};

}  // namespace Operations
