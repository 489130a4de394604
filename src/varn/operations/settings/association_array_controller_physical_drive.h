#pragma once
// "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE": lists on an array
// controller, as "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", the physical
// drives below it whose "ATTR_NAME_DRIVE_TYPE" is
// "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED" (the drives get no link). Available
// while the controller's status is OK.
#include "varn/core/device_association_operation.h"

namespace Operations {

class AssociationArrayControllerPhysicalDrive : public Core::DeviceAssociationOperation {
public:
    AssociationArrayControllerPhysicalDrive() : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE") {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE"; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
