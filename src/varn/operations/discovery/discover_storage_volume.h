#pragma once
// "OPERATION_DISCOVER_STORAGE_VOLUMES": the disks the operating system
// presents below an array controller (its logical drives) or a host bus
// adapter (its drives), one Schema::StorageVolume child per disk whose
// device node lies below the adapter's, in device-tree order, with its
// access name, disk number, bus type, in-use flag and what the disk reports
// of its capacity, geometry and SCSI address. No controller command.
//
// Bus texts (address field 22): "RAID", "SCSI" or "SCSIPT", "ATA", "NVME";
// anything else is OTHER. In-use texts (field 26): "YES", "NO"; any other
// text publishes nothing.
#include <string>

#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/host_bus_adapter.h"

namespace Operations {

// The "ATTR_VALUE_VOLUME_BUS_TYPE_" text of a disk bus text.
std::string volumeBusTypeText(const std::string& bus);

class DiscoverStorageVolume : public Schema::VisitorArrayController,
                              public Schema::VisitorHostBusAdapter,
                              public DiscoverOperation<DiscoverStorageVolume> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_STORAGE_VOLUMES";
    using Core::DeviceOperation::visit;
    // Always a success.
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    Core::OperationReturn visit(Schema::HostBusAdapter& adapter) override;
    // An array controller: unavailable while it activates firmware online,
    // and without physical drives ("ATTR_NAME_PHYSICAL_DRIVE_COUNT" missing
    // or 0). A host bus adapter: unavailable without a non-RAID physical
    // drive below it.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

private:
    Core::OperationReturn discover(Core::Device& parent, const std::string& adapterAddress);
};

}  // namespace Operations
