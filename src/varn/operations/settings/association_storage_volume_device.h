#pragma once
// "OPERATION_ASSOCIATION_STORAGE_VOLUME_DEVICE": links an operating-system
// storage volume and the drive behind it, both ways, as
// "ASSOCIATION_STORAGE_VOLUME_DEVICE". Behind a host bus adapter the
// volume is matched against the adapter's drives; behind an array
// controller against its physical drives (HBA or mixed mode), its logical
// drives (RAID or mixed mode), then its remote volumes when no logical
// drive matched.
//
// A logical drive or remote volume matches on equal
// "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER"; a drive on its model (the volume's
// model inside the drive's trimmed model) and serial number (the trimmed
// serial or VPD 80h serial), else on its WWID, and a multi-actuator drive
// only at the volume's LUN.
#include "varn/core/device_association_operation.h"

namespace Operations {

class AssociationStorageVolumeDevice : public Core::DeviceAssociationOperation {
public:
    AssociationStorageVolumeDevice() : Core::DeviceAssociationOperation("") {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_ASSOCIATION_STORAGE_VOLUME_DEVICE"; }
};

}  // namespace Operations
