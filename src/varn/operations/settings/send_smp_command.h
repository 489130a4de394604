#pragma once
// "OPERATION_SEND_SMP_COMMAND": sends one SAS management (SMP) request of the
// caller's making to an expander and answers whether it succeeded
// ("ATTR_VALUE_STATUS_SUCCESS" or "ATTR_VALUE_STATUS_FAILURE" only); the
// response lands in the buffer the caller's request names.
//
// Arguments, each a pointer the caller keeps alive and unshared for the call:
//   "ATTR_NAME_SMP_REQUEST"  Interface::SysMod::Command::SMPRequest*: the
//                            record is copied into a command of the
//                            operation's and sent once; afterwards the
//                            frame type, function, function result and
//                            response byte 3 (what the transport returns)
//                            are copied back into it, whatever the outcome,
//                            and nothing else of it is written
//   "ATTR_NAME_SMP_COMMAND"  SMPCommand*: the caller's command is executed;
//                            it keeps the transport's results
// The request is tried first. A value of another type or a null pointer is
// "ATTR_VALUE_STATUS_ARGUMENT_INVALID" naming the argument; neither set is
// "ATTR_VALUE_STATUS_ARGUMENT_MISSING" naming "ATTR_NAME_SMP_COMMAND".
//
// Offered on a SCSI device whose transport reaches an expander, unless an
// array controller at or below it runs an activation.
//
// It works on the device it is performed on when that is an expander
// (registered for "ATTR_VALUE_TYPE_EXPANDER"); never run by a reenumeration.
#include <cstdint>
#include <string>

#include "varn/commands/smp_command.h"
#include "varn/core/device_operation.h"

namespace Operations {

class SendSMPCommand : public Core::DeviceOperation {
public:
    SendSMPCommand() : Core::DeviceOperation(0) {}
    Core::OperationReturn visit(Core::Device& expander) override;
    std::string nameImpl() const override { return "OPERATION_SEND_SMP_COMMAND"; }
    std::int32_t typeImpl() const override { return KindRead; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

// The command the operation sends for a caller's record.
class PrivateSMPCommand : public SMPCommand {
public:
    explicit PrivateSMPCommand(const Interface::SysMod::Command::SMPRequest& record) { request_ = record; }
};

}  // namespace Operations
