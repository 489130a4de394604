#pragma once
// "OPERATION_WRITE_BMIC_COMMAND": sends one controller (BMIC) command of the
// caller's making through the device's BMIC transport, with the transport's
// retry rule and the library's status model.
//
// Arguments (each a pointer held by the value, used only during the call):
//   "ATTR_NAME_BMIC_COMMAND"  BmicCommand*: executed as it is; its status and
//                             reply stay in the object for the caller
//   "ATTR_NAME_BMIC_REQUEST"  BMICRequest*: tried when there is no command
//                             argument; copied into a command of the
//                             operation before every transmission, so its
//                             time-out, data, sense buffer and parameter
//                             take effect; read, never written. It must name
//                             a sense buffer (the retry rule reads it).
// A command argument of any other kind is refused, as is a missing one, with
// "ATTR_VALUE_STATUS_ARGUMENT_INVALID" naming "ATTR_NAME_BMIC_COMMAND"; a
// request argument that is not a record with a sense buffer with that
// status naming "ATTR_NAME_BMIC_REQUEST". Nothing is sent then.
//
// Result: "ATTR_VALUE_STATUS_SUCCESS" alone, or the failure that
// publishCommandStatus writes. A device without a BMIC transport answers
// success and is sent nothing (its filter keeps the operation away).
#include <cstdint>
#include <string>

#include "varn/core/device_operation.h"

namespace Operations {

class WriteBMICCommand : public Core::DeviceOperation {
public:
    WriteBMICCommand() : Core::DeviceOperation(7) {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_BMIC_COMMAND"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    // The array controller at or above the device: no activation running
    // there (an initiation pending lets it through); then the device must
    // have a BMIC transport ("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE").
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
