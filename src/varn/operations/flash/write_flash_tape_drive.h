#pragma once
// "OPERATION_WRITE_FLASH_TAPE_DRIVE": new firmware for a tape drive by SCSI
// WRITE BUFFER in the mode the caller chooses, through the tape drive's own
// SCSI transport.
//
// Arguments:
//   "ATTR_NAME_SCSI_WRITE_BUFFER_MODE"   4, 5, 6, 7, 14 or 239 (default 7)
//   "ATTR_NAME_SCSI_WRITE_BUFFER_ID"     buffer ID of every command (default 0)
//   "ATTR_NAME_BUFFER_ADDRESS"           decimal address of the image (required)
//   "ATTR_NAME_BUFFER_SIZE"              its length (required, 1 to 16777215 for
//                                        modes 4 and 5, which send it whole)
//   "ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE" segment length of modes 6, 7, 14 and 239
//                                        (default 32768; 1 to 16777215)
// Modes 4 and 5 send the image in one command; 6, 7 and 14 in segments;
// 239 sends mode 14 segments and then, when they all succeeded, one mode 15
// command without data. Any other mode (15 among them) is
// "ATTR_VALUE_STATUS_ARGUMENT_INVALID" and sends nothing.
//
// Debug log (category 2): "Flash started SCSI WRITE BUFFER - mode:0x%02X
// id:0x%02X", the status block of every command whatever its outcome, and
// "Flash succeeded" / "Flash failed". The answer carries the tape drive's
// "ATTR_NAME_UNIQUE_ID" once the arguments are there.
#include <cstdint>
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/core/filter.h"
#include "varn/schema/tape_drive.h"

namespace Operations {

class WriteFlashTapeDrive : public Schema::VisitorTapeDrive,
                            public Core::DeviceOperation,
                            public Core::CapabilityPublisher {
public:
    WriteFlashTapeDrive() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::TapeDrive& tapeDrive) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_FLASH_TAPE_DRIVE"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    // The controller status of the tape drive's owner, then, behind an array
    // controller, no activation running or pending there.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
