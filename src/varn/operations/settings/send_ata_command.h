#pragma once
// "OPERATION_SEND_ATA_COMMAND": sends one ATA command of the caller's making
// to a SATA drive through the drive's ATA transport, once, and answers the
// registers the drive returned.
//
// Arguments (each a pointer held by the value, used only during the call):
//   "ATTR_NAME_ATA_REQUEST"  Interface::SysMod::Command::ATARequest*: tried
//                            first; sent with time-out 0, and after a
//                            successful send the whole request as the
//                            transport left it is copied back over the
//                            caller's record (a failed send leaves the
//                            record as it was)
//   "ATTR_NAME_ATA_COMMAND"  ATACommand*: executed as it is; its registers
//                            and status stay in the object for the caller
// The request argument holding anything else, or a null pointer:
// "ATTR_VALUE_STATUS_ARGUMENT_INVALID" naming it (the command argument is
// not tried). No request and no command: "ATTR_VALUE_STATUS_ARGUMENT_MISSING"
// naming "ATTR_NAME_ATA_COMMAND"; a command argument holding anything else:
// "ATTR_VALUE_STATUS_ARGUMENT_INVALID" naming it.
//
// Result: "ATTR_NAME_STATUS" "ATTR_VALUE_STATUS_SUCCESS" or
// "ATTR_VALUE_STATUS_FAILURE", and "ATTR_NAME_ATA_RESULT_REGISTERS", the 11
// returned registers as two upper-case hexadecimal digits each, one blank
// between. A device without an ATA transport answers
// "ATTR_VALUE_STATUS_NOT_SUPPORTED".
#include <cstdint>
#include <string>

#include "varn/core/device_operation.h"

namespace Operations {

class SendATACommand : public Core::DeviceOperation {
public:
    SendATACommand() : Core::DeviceOperation(0) {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_SEND_ATA_COMMAND"; }
    std::int32_t typeImpl() const override { return KindRead; }
    // The array controller at or below the device: no activation running or
    // pending there; then the device must have an ATA transport
    // ("ATTR_VALUE_UNAVAILABLE_REASON_NOT_AN_ATA_DEVICE"), be a physical
    // drive and speak SATA ("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE").
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
