#pragma once
// "OPERATION_ASSOCIATION_STORAGE_ENCLOSURE_PORT": links a storage enclosure
// and the controller ports it is cabled to, both ways, as
// "ASSOCIATION_STORAGE_ENCLOSURE_PORT". The paths come from the box's
// SENSE BUS PARAMETERS (65h): the path and failed-path bitmaps, the current
// port and, where the reply reaches it, the further path bitmap; a port
// matches by the long connector name of a path (trimmed, on controllers
// with long connector names) or the box's two-character port name.
#include "varn/core/device_association_operation.h"

namespace Operations {

class AssociationStorageEnclosurePort : public Core::DeviceAssociationOperation {
public:
    AssociationStorageEnclosurePort() : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_PORT") {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_ASSOCIATION_STORAGE_ENCLOSURE_PORT"; }
};

}  // namespace Operations
