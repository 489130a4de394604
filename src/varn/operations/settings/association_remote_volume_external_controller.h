#pragma once
// "OPERATION_ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER": links a remote
// volume and the external array controller of the same
// "ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX", both ways, as
// "ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER".
#include "varn/core/device_association_operation.h"

namespace Operations {

class AssociationRemoteVolumeExternalController : public Core::DeviceAssociationOperation {
public:
    AssociationRemoteVolumeExternalController() : Core::DeviceAssociationOperation("") {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER"; }
};

}  // namespace Operations
