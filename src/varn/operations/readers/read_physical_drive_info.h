#pragma once
// "OPERATION_READ_PHYSICAL_DRIVE_INFO": what the controller reports about a
// physical drive behind it, read in the top-down pass of every
// reenumeration from one IDENTIFY PHYSICAL DRIVE (BMIC 15h) into the
// drive's attributes: identity (model, serial number, firmware revision,
// WWID, unique identifiers), interface, protocol and media, sizes with the
// marketed capacity, status, drive type, boot target, unsupported reasons
// and the array-drive type, with the groups of the steps in their own
// headers (location and paths, erase and temperatures, health, logs).
//
// The result is always a success: every finding, a failed identify
// included, is an attribute of the drive. A failed identify publishes only
// the status ("ATTR_VALUE_STATUS_FAILED", or
// "ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA" for failure code 55) of the status
// and identity groups; the other steps read the reply as it came (zeros).
#include "varn/core/device_operation.h"
#include "varn/schema/physical_drive.h"

namespace Operations {

class ReadPhysicalDriveInfo : public Schema::VisitorPhysicalDrive, public Core::DeviceOperation {
public:
    static constexpr const char* nameText = "OPERATION_READ_PHYSICAL_DRIVE_INFO";

    ReadPhysicalDriveInfo() : Core::DeviceOperation(7) {}

    Core::OperationReturn visit(Schema::PhysicalDrive& drive) override;
    std::string nameImpl() const override { return nameText; }
    std::int32_t typeImpl() const override { return KindRead; }
};

}  // namespace Operations
