#pragma once
// How an operation reports an argument that is missing or unusable: the
// result's "ATTR_NAME_STATUS" becomes the status
// ("ATTR_VALUE_STATUS_ARGUMENT_MISSING" or "ATTR_VALUE_STATUS_ARGUMENT_INVALID")
// and "ATTR_NAME_ARGUMENT_NAME" names the argument. Either replaces an
// earlier value; an empty text is not published.
#include <string>

#include "varn/common/operation_return.h"

inline constexpr const char* ATTR_VALUE_STATUS_ARGUMENT_MISSING = "ATTR_VALUE_STATUS_ARGUMENT_MISSING";
inline constexpr const char* ATTR_VALUE_STATUS_ARGUMENT_INVALID = "ATTR_VALUE_STATUS_ARGUMENT_INVALID";

void publishArgumentStatus(const std::string& status, const std::string& argumentName, Core::OperationReturn* result);
