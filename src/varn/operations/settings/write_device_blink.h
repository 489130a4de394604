#pragma once
// "OPERATION_WRITE_DEVICE_BLINK": blinks the locate LEDs of the physical
// drives behind a RAID controller for a time, or stops them. Performed on
// the controller (all its drives), an array (its data and spare drives), a
// logical drive (its array's data drives, and spares unless RAID 0), a
// drive cage, a storage enclosure (the drives of its cages) or one drive.
//
// The controller keeps the LED state in its maintenance record: the
// operation reads it (17h), edits the duration and the per-drive LED bits,
// and writes it back (16h). Arguments:
//     "ATTR_NAME_BLINK_INTERVAL" seconds, 0 to 86400 (0 stops; absent or no
//                                leading digits count as 0);
//     "ATTR_NAME_CONCATENATE"    "ATTR_VALUE_CONCATENATE_TRUE" adds the drives
//                                to (or, with 0, takes them from) those
//                                already blinking instead of replacing them.
// Drives on ports in HBA mode are left out where the controller cannot
// light them there; the filter refuses controllers that cannot blink in
// their current mode.
#include <cstdint>
#include <span>
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/schema/array.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/drive_map.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/physical_drive.h"
#include "varn/schema/storage_enclosure.h"

namespace Operations {

// The edit of a maintenance record (host byte order) for a set of drives:
// the duration is 10 × interval + 1; maxPhysicalDrives says where the
// per-drive entries lie (offset 8 up to 128 drives, else the offset in the
// 16-bit field at 264). Drive numbers beyond the entries are passed over.
// False, with the record unchanged, when the record gives no usable place
// for the entries.
bool editMaintenanceRecord(std::span<std::uint8_t> record, std::uint16_t maxPhysicalDrives,
                           const Schema::DriveMap& drives, std::uint32_t interval, bool concatenate);

class WriteDeviceBlink : public Schema::VisitorArrayController,
                         public Schema::VisitorArray,
                         public Schema::VisitorDriveCage,
                         public Schema::VisitorLogicalDrive,
                         public Schema::VisitorPhysicalDrive,
                         public Schema::VisitorStorageEnclosure,
                         public Core::DeviceOperation,
                         public Core::CapabilityPublisher {
public:
    WriteDeviceBlink() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    Core::OperationReturn visit(Schema::Array& array) override;
    Core::OperationReturn visit(Schema::DriveCage& cage) override;
    Core::OperationReturn visit(Schema::LogicalDrive& logicalDrive) override;
    Core::OperationReturn visit(Schema::PhysicalDrive& drive) override;
    Core::OperationReturn visit(Schema::StorageEnclosure& enclosure) override;

    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_DEVICE_BLINK"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

private:
    Core::OperationReturn blink(BMICDevice& bmic, const Schema::DriveMap& drives);
};

}  // namespace Operations
