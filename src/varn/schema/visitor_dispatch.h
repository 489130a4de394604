#pragma once
// The device classes' half of the double dispatch: an operation reaches a
// device class X only when it implements X's visitor interface,
// Schema::Visitor<X> (named Schema::VisitorX beside each class).
#include "varn/common/operation_return.h"
#include "varn/core/device_operation.h"

namespace Schema {

inline constexpr const char* ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE = "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE";

// The visitor interface of the device class X. An operation lists the
// interfaces of the classes it handles among its bases, beside
// Core::DeviceOperation.
template <class X>
class Visitor {
public:
    virtual ~Visitor() = default;
    virtual Core::OperationReturn visit(X& device) = 0;
};

// Casts the visitor to VisitorX and calls its visit with the device; an
// operation that does not implement VisitorX is answered
// "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE" and nothing runs.
template <class VisitorX, class X>
Core::OperationReturn acceptAs(Core::VisitorDevice& visitor, X& device) {
    if (auto* typed = dynamic_cast<VisitorX*>(&visitor)) return typed->visit(device);
    return Core::OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
}

}  // namespace Schema
