#pragma once
// "OPERATION_DISCOVER_DISK_EXTENTS": the partitions of a storage volume, as
// the operating system's partition layout of the disk lists them, one
// Schema::DiskExtent child each, with the partition's GUID and type GUID
// texts (stored also when empty, as on MBR disks). No command of its own.
#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/storage_volume.h"

namespace Operations {

class DiscoverDiskExtent : public Schema::VisitorStorageVolume, public DiscoverOperation<DiscoverDiskExtent> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_DISK_EXTENTS";
    using Core::DeviceOperation::visit;
    // Always a success; a layout that cannot be read gives no extent.
    Core::OperationReturn visit(Schema::StorageVolume& volume) override;
    // Below an array controller: unavailable while it activates firmware
    // online. Elsewhere always available.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
