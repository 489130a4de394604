#pragma once
// "OPERATION_READ_LOGICAL_DRIVE_INFO": what the controller reports about a
// logical drive. The top-down pass of a reenumeration reads the drive's
// configuration (50h), its status (12h), the erase progress (E5h, only while
// an erase runs) and the surface status (70h) into the drive's attributes
// (logical_drive_attributes.h holds the mappers); the bottom-up pass, once
// every logical drive of the controller exists, works out the split-mirror
// type. Both passes mark the controller's boot volume.
//
// The result fails only when the configuration or the status command fails;
// then it carries that command's status and the later commands are skipped.
#include "varn/core/device_operation.h"
#include "varn/schema/logical_drive.h"

namespace Operations {

class ReadLogicalDriveInfo : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    static constexpr const char* nameText = "OPERATION_READ_LOGICAL_DRIVE_INFO";

    ReadLogicalDriveInfo() : Core::DeviceOperation(15) {}

    Core::OperationReturn visit(Schema::LogicalDrive& drive) override;
    std::string nameImpl() const override { return nameText; }
    std::int32_t typeImpl() const override { return KindRead; }
};

// The nearest array at or above the device; empty when there is none.
Common::shared_ptr<Core::Device> findOwningArray(const Common::shared_ptr<Core::Device>& device);

}  // namespace Operations
