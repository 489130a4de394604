#pragma once
// "OPERATION_READ_BMIC_COMMAND": runs the caller's controller (BMIC)
// command on an array controller, with the transport's retry rule, and
// reports the outcome in the result. Performed by name only.
//
// Argument "ATTR_NAME_BMIC_COMMAND": a BmicCommand* held as exactly that
// type (a pointer to a derived class is refused), used only during the
// call; the reply and status stay in the caller's object.
//
// Result: "ATTR_VALUE_STATUS_SUCCESS" alone; the failure publishCommandStatus
// writes; "ATTR_VALUE_STATUS_ARGUMENT_MISSING" or
// "ATTR_VALUE_STATUS_ARGUMENT_INVALID" with "ATTR_NAME_ARGUMENT_NAME"
// "ATTR_NAME_BMIC_COMMAND" (nothing is sent then); or
// "ATTR_VALUE_STATUS_FAILURE" for a device without a BMIC transport, which
// its filter keeps the operation away from.
#include <cstdint>
#include <string>

#include "varn/core/device_operation.h"

namespace Operations {

class ReadBMICCommand : public Core::DeviceOperation {
public:
    ReadBMICCommand() : Core::DeviceOperation(0) {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_READ_BMIC_COMMAND"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    // The array controller at or above the device: no activation running
    // there (an initiation pending lets it through); then the device must
    // have a BMIC transport ("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE").
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
