#pragma once
// "OPERATION_ASSOCIATION_PORT_DEVICE": links a controller port and the
// physical drives on it, both ways, as "ASSOCIATION_PORT_DEVICE". On a
// controller that supports mixed mode a drive is on the port when one of
// its four connection numbers (IDENTIFY PHYSICAL DRIVE bytes 1947 to 1950)
// is the port's "ATTR_NAME_PORT_CONNECTION_NUMBER" (an 8-bit number; any
// other kind reads 0); a drive whose identify fails is linked to no port.
// Otherwise the drive's "ATTR_NAME_PORT" names the port
// ("ATTR_NAME_PORT_NAME").
#include "varn/core/device_association_operation.h"

namespace Operations {

class AssociationPortDevice : public Core::DeviceAssociationOperation {
public:
    AssociationPortDevice() : Core::DeviceAssociationOperation("") {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_ASSOCIATION_PORT_DEVICE"; }
};

}  // namespace Operations
