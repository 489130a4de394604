#pragma once
// "OPERATION_WRITE_FLASH_PHYSICAL_DRIVE": downloads a firmware image held in
// the caller's memory into one physical drive and, where the method needs
// it, activates it.
//
// SAS and SATA drives (and NVMe drives behind a RAID controller) take the
// image by SCSI WRITE BUFFER, or, when
// "ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND" is given, by ATA
// DOWNLOAD MICROCODE in ATA PASS-THROUGH(16):
//
//   WRITE BUFFER mode   5: the whole image in one command; 7 and 14 (0Eh):
//                       segments of "ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE"
//                       (default 32768) with their byte offsets; 239 (0xEF):
//                       mode 0Eh segments, then, when all went through, one
//                       mode 0Fh without data. Default 7 for an NVMe drive,
//                       239 for every other.
//   ATA subcommand      7: the whole image; 3 and 14: segments of
//                       "ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE"
//                       (default 32768) with their block offsets; 239:
//                       subcommand 0Eh segments, then one 0Fh.
//
// Modes and subcommands are decimal; any other value (0Fh among them) is
// "ATTR_VALUE_STATUS_ARGUMENT_INVALID". The image is "ATTR_NAME_BUFFER_ADDRESS"
// with "ATTR_NAME_BUFFER_SIZE" (each missing one "ATTR_VALUE_STATUS_ARGUMENT_MISSING",
// the size named last). Sizes the commands cannot carry are refused as
// "ATTR_VALUE_STATUS_ARGUMENT_INVALID" naming the argument before anything is
// sent: an image of 0 bytes or above 2147483647, a transfer size of 0 or
// below, WRITE BUFFER lengths and offsets beyond 24 bits, and for ATA sizes
// that are not whole 512-byte blocks or more than 65535 blocks. A failed
// command publishes its status (publishCommandStatus) and stops the flash.
// The answer carries the drive's "ATTR_NAME_UNIQUE_ID" whatever the outcome.
//
// An NVMe drive on a host bus adapter or NVMe adapter takes the image by
// NVMe firmware download and commit (nvme_firmware_flash.h).
#include <cstdint>
#include <string>

#include "varn/common/operation_return.h"
#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/schema/non_vorel_physical_drive.h"
#include "varn/schema/physical_drive.h"

namespace Operations {

inline constexpr std::uint32_t kDefaultDriveTransferSize = 0x8000;
inline constexpr std::uint32_t kMaxWriteBufferTransfer = 0xFFFFFF;
// The largest transfer of a drive behind a controller run by "archba.sys" or
// "aacraid".
inline constexpr std::uint32_t kMaxNarrowDriverTransfer = 0x3F000;
inline constexpr std::uint32_t kMaxAtaImage = 130560;

class WriteFlashPhysicalDrive : public Schema::VisitorPhysicalDrive,
                                public Schema::VisitorNonVorelPhysicalDrive,
                                public Core::DeviceOperation,
                                public Core::CapabilityPublisher {
public:
    WriteFlashPhysicalDrive() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::PhysicalDrive& drive) override;
    // An NVMe drive ("ATTR_NAME_PROTOCOL" NVMe) by NVMe download and commit,
    // any other by WRITE BUFFER or DOWNLOAD MICROCODE.
    Core::OperationReturn visit(Schema::NonVorelPhysicalDrive& drive) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_FLASH_PHYSICAL_DRIVE"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    // A drive behind a RAID controller: the controller-status filter, no
    // activation running or pending on its controller, the drive's own
    // status OK; then, for either kind of drive, not locked by its
    // self-encryption. Any other device:
    // "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE".
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

// The WRITE BUFFER or DOWNLOAD MICROCODE flash of a drive whose SCSI
// transport is the device itself.
Core::OperationReturn flashScsiOrAtaDrive(const Core::DeviceOperation& operation, Core::Device& drive);

// The largest transfer the drive's path takes, for the argument
// descriptions: 0xFFFFFF, or 0x3F000 below a controller whose driver is
// "archba.sys" or "aacraid".
std::uint32_t maxDriveTransferSize(const Common::shared_ptr<Core::Device>& drive);

// The argument descriptions of the WRITE BUFFER and DOWNLOAD MICROCODE
// methods on the drive.
Common::shared_ptr<Core::Capability> scsiAtaFlashCapabilities(const Common::shared_ptr<Core::Device>& drive);

}  // namespace Operations
