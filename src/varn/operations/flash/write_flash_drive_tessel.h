#pragma once
// "OPERATION_WRITE_FLASH_DRIVE_TESSEL": new firmware for the managed carrier
// that holds a physical drive, handed to the drive's RAID controller in one
// command (6Ch, the whole image as its data, the image length as its request
// parameter) addressed by the drive's device number: its low byte in bits
// 24-31 of the block field, bit 16 set, its high byte in the drive byte. The
// controller flashes the carrier on its own; the operation neither waits nor
// reads anything back.
//
// Arguments: "ATTR_NAME_BUFFER_ADDRESS" and "ATTR_NAME_BUFFER_SIZE" (both
// required). The argument tree describes "ATTR_NAME_FIRMWARE_FILE_NAME",
// which the flash does not read.
//
// The carrier's controller is the first array controller at or below the
// drive's owning controller. Offered while that controller runs no
// activation (pending included), belongs to the Skaldor or Lodrix firmware
// family, and the drive's carrier has passed authentication.
#include <cstdint>
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/schema/physical_drive.h"

namespace Operations {

class WriteFlashDriveTessel : public Schema::VisitorPhysicalDrive,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    WriteFlashDriveTessel() : Core::DeviceOperation(7) {}
    Core::OperationReturn visit(Schema::PhysicalDrive& drive) override;
    using Core::DeviceOperation::visit;
    std::string nameImpl() const override { return "OPERATION_WRITE_FLASH_DRIVE_TESSEL"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

// The carrier's controller of a drive (the first device of type
// "ATTR_VALUE_TYPE_ARRAY_CONTROLLER" at or below its owning controller);
// empty when there is none.
Common::shared_ptr<Core::Device> carrierController(const Common::shared_ptr<Core::Device>& drive);

// The number the controller knows the drive's carrier by: the drive's
// device number, or for one LUN of a multi-LUN drive the drive's own.
std::uint16_t carrierDeviceNumber(Schema::PhysicalDrive& drive);

}  // namespace Operations
