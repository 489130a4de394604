#pragma once
// "OPERATION_READ_EXTENDED_INFO": the endurance figures solid-state drives
// keep in their logs (power-on hours, share of rated endurance used, power
// cycles, wear-out trip, wear log full), published on the drive as the
// "ATTR_NAME_EXINFO_*" attributes with the wear-out estimate.
//
// Drives behind a RAID controller are read by interface: a SAS SSD through
// its SCSI log pages, a SATA SSD through its ATA logs. Drives on other
// adapters: an NVMe drive (by interface, or on an NVMe adapter) through its
// health log with the three-source fallback (nvme_health_info.h); a SAS
// drive through the SCSI pages, a SATA drive through the ATA logs. The
// filter admits only SSD and NVMe interfaces. The result is always success;
// a read that fails publishes nothing of its own.
#include <cstdint>
#include <string>

#include "varn/commands/device_access.h"
#include "varn/core/device.h"
#include "varn/core/device_operation.h"
#include "varn/schema/non_vorel_physical_drive.h"
#include "varn/schema/physical_drive.h"

namespace Operations {

// The supported-log text: "%02x " for each marked code of the 256-bit set
// (bit (code & 7) of byte code / 8), ascending; empty when none is marked.
std::string supportedLogText(const std::uint8_t (&codes)[32]);

// SCSI log-page reader: page 00h, then 36h (or 11h and 15h), then 2Fh.
void readSCSIExtendedInfo(Core::Device& drive, SCSIDevice& device);
// ATA log reader: the log directory, then log B6h (or the device
// statistics, log 04h).
void readATAExtendedInfo(Core::Device& drive, ATADevice& device);

class ReadExtendedInfo : public Schema::VisitorPhysicalDrive,
                         public Schema::VisitorNonVorelPhysicalDrive,
                         public Core::DeviceOperation {
public:
    static constexpr const char* nameText = "OPERATION_READ_EXTENDED_INFO";

    ReadExtendedInfo() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::PhysicalDrive& drive) override;
    Core::OperationReturn visit(Schema::NonVorelPhysicalDrive& drive) override;
    std::string nameImpl() const override { return nameText; }
    std::int32_t typeImpl() const override { return KindRead; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
