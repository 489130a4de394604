#pragma once
// "OPERATION_WRITE_SCSI_COMMAND": sends one SCSI command of the caller's
// making through the device's SCSI transport, once, with the library's
// status model.
//
// Arguments (each a pointer held by the value, used only during the call):
//   "ATTR_NAME_SCSI_REQUEST"  Interface::SysMod::Command::SCSIRequest*: tried
//                             first; copied into a command of the operation,
//                             so its time-out, CDB, data and sense buffer take
//                             effect; of the record only `transferred`
//                             (the data bytes the transfer moved) is
//                             written (data and sense land in the buffers
//                             it names)
//   "ATTR_NAME_SCSI_COMMAND"  ScsiCommand*: executed as it is; its status
//                             and reply stay in the object for the caller
// Neither given: "ATTR_VALUE_STATUS_ARGUMENT_MISSING" naming
// "ATTR_NAME_SCSI_COMMAND". A value of another kind, or a null pointer:
// "ATTR_VALUE_STATUS_ARGUMENT_INVALID" naming its argument. Nothing is sent
// then.
//
// Result: "ATTR_VALUE_STATUS_SUCCESS" alone, or the failure that
// publishCommandStatus writes. A device without a SCSI transport answers
// success and is sent nothing (its filter keeps the operation away).
#include <cstdint>
#include <string>

#include "varn/core/device_operation.h"

namespace Operations {

class WriteSCSICommand : public Core::DeviceOperation {
public:
    WriteSCSICommand() : Core::DeviceOperation(7) {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_SCSI_COMMAND"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    // The array controller at or below the device: no activation running or
    // pending there; then a physical drive must be OK
    // ("ATTR_VALUE_UNAVAILABLE_REASON_HAS_FAILED_PHYSICAL_DRIVE"); then the
    // device must have a SCSI transport
    // ("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_SCSI_DEVICE").
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
