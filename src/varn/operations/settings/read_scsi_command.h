#pragma once
// "OPERATION_READ_SCSI_COMMAND": runs the caller's SCSI command once on a
// controller, expander, drive or tape drive and reports the outcome in the
// result. Performed by name only.
//
// Arguments (each a pointer held as exactly that type, used only during
// the call):
//   "ATTR_NAME_SCSI_REQUEST"  Interface::SysMod::Command::SCSIRequest*:
//                             tried first; the record is copied into a
//                             command of the operation (its time-out, CDB,
//                             data and sense buffer take effect; data and
//                             sense land in the buffers it names) and sent
//                             past the command cache; of the record itself
//                             only `transferred` (the data bytes the
//                             transfer moved) is written. The result carries
//                             "ATTR_NAME_SCSI_STATUS" (also when 0) and,
//                             after a status other than GOOD, the sense key,
//                             ASC and ASCQ of a fresh REQUEST SENSE.
//   "ATTR_NAME_SCSI_COMMAND"  ScsiCommand*: sent through its own send; its
//                             status and reply stay in the object.
// Neither usable: "ATTR_VALUE_STATUS_ARGUMENT_INVALID" naming
// "ATTR_NAME_SCSI_COMMAND" (a request argument of another kind names
// "ATTR_NAME_SCSI_REQUEST"). A device without a SCSI transport:
// "ATTR_VALUE_STATUS_FAILURE" with "ATTR_NAME_OPERATION_FAILURE_REASON"
// "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SCSI_DEVICE".
#include <cstdint>
#include <string>

#include "varn/core/device_operation.h"

namespace Operations {

class ReadSCSICommand : public Core::DeviceOperation {
public:
    ReadSCSICommand() : Core::DeviceOperation(0) {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_READ_SCSI_COMMAND"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    // The array controller at or below the device: no activation running or
    // pending there; then the device must have a SCSI transport
    // ("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_SCSI_DEVICE").
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
