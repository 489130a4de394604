#pragma once
// The online firmware activation steps of
// "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE" ("ATTR_NAME_CMD" =
// "ATTR_VALUE_CMD_OFA_VALIDATE", "_INITIATE", "_ABORT" or "_SOFT_RESET"),
// all D4h commands with a 16-byte block:
//
//   validate    sub-code 1, data in
//   initiate    sub-code 2, both ways; the delay in bytes 0-1 (little-endian)
//   abort       sub-code 4, data out
//   soft reset  sub-code 5, both ways
//
// Validate, initiate and soft reset first ask whether the controller can
// activate at all: without "ATTR_NAME_CONTROLLER_OFA_SUPPORTED" true the
// answer is success with "ATTR_NAME_VALIDATE_FAILURE_REASON" =
// ("ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_NOT_SUPPORTED"), without
// "ATTR_NAME_CONTROLLER_OFA_ENABLED" true the same with
// "..._DRIVER_NOT_LOADED"; nothing is sent. A command the controller
// answers keeps the success status even when the controller refuses: a
// returned block whose byte 0 is not 0 publishes the refusal reasons of
// bytes 1 and 2 as "ATTR_NAME_VALIDATE_FAILURE_REASON" (a list, possibly
// empty). A command that fails publishes its command status.
#include <cstdint>
#include <string>
#include <vector>

#include "varn/common/operation_return.h"
#include "varn/core/device_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

// The refusal reasons of a returned OFA block, bit 0 of byte 1 first; bits
// 6 and 7 of byte 2 name nothing.
std::vector<std::string> ofaRefusalReasons(std::uint16_t reasonBits);

// The activation delay of "ATTR_NAME_OFA_INITIATE_DELAY" (decimal): 0 when
// absent, else the value taken as unsigned and limited to 65535 (a negative
// value gives 65535).
std::uint16_t ofaInitiateDelay(const Core::DeviceOperation& operation);

// Runs the activation step the command names (one of the four) on the
// controller.
Core::OperationReturn onlineFirmwareActivation(const std::string& command, const Core::DeviceOperation& operation,
                                               Schema::ArrayController& controller);

}  // namespace Operations
