/*
 * Sets and tests the status attribute of an operation's result; success is an exact text match, so
 * any other status is a failure.
 */
#include "varn/common/operation_return.h"

namespace Core {

OperationReturn::OperationReturn() : OperationReturn(std::string("ATTR_VALUE_STATUS_SUCCESS")) {}

OperationReturn::OperationReturn(const std::string& status) {
    setAttribute(Attribute("ATTR_NAME_STATUS", AttributeValue(status)));
}

bool OperationReturn::isSuccess() const { return getAttributeString("ATTR_NAME_STATUS") == "ATTR_VALUE_STATUS_SUCCESS"; }

}  // namespace Core
