#pragma once
// "OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE": links an active
// spare and the data drive it replaces, both ways, as
// "ASSOCIATION_ACTIVE_SPARE". The replacement comes from the logical-drive
// status (12h) of each logical drive below the controller: its active-spare
// bitmap and the replaced-drive entry of each active spare.
//
// Available on spare drives of a controller with logical drives.
#include "varn/core/device_association_operation.h"

namespace Operations {

class AssociationPhysicalDrivePhysicalDrive : public Core::DeviceAssociationOperation {
public:
    AssociationPhysicalDrivePhysicalDrive() : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE") {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE"; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
