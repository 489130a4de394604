#pragma once
// The device classes' half of the double dispatch: an operation reaches a
// device class X only when it implements X's visitor interface.
#include "varn/common/operation_return.h"
#include "varn/core/device_operation.h"

namespace Core {

inline constexpr const char* ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE = "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE";

// Casts the visitor to Visitor and calls its visit with the device; an
// operation that does not implement Visitor is answered
// "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE".
template <class Visitor, class X>
OperationReturn acceptAs(VisitorDevice& visitor, X& device) {
    if (auto* typed = dynamic_cast<Visitor*>(&visitor)) return typed->visit(device);
    return OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
}

}  // namespace Core
