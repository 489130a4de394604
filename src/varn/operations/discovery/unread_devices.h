#pragma once
// The devices a discovery found but could not read: one line each, in a
// text attribute of the adapter or controller they hang from, which the
// update names in its log.
#include <string>

#include "varn/common/operation_return.h"
#include "varn/core/device.h"

namespace Operations {

inline constexpr const char* kUnreadEndDevicesAttribute = "ATTR_NAME_UNREAD_END_DEVICES";

// Adds the line to the holder's kUnreadEndDevicesAttribute unless the
// attribute holds it already (a later discovery of the same device).
void noteUnreadDevice(Core::Device& holder, const std::string& line);

// Why an identify physical drive failed, from the routine's result: "no
// identity came back" for a reply too short to hold one, else the status it
// published ("identify failed with status INVALID_FIELD_IN_CDB").
std::string identifyFailureText(const Core::OperationReturn& identified);

}  // namespace Operations
