#pragma once
// The operation container of a device, and the device's half of the double
// dispatch through which an operation reaches the device's own class.
#include <string>

#include "varn/common/list.h"
#include "varn/common/operation_return.h"
#include "varn/common/shared_ptr.h"

namespace Core {

class Device;
class DeviceOperation;
class VisitorDevice;

class OperationSource {
public:
    using Operations = Common::list<Common::shared_ptr<DeviceOperation>>;

    virtual Operations::iterator OperationsBegin() = 0;
    virtual Operations::iterator OperationsEnd() = 0;
    virtual bool HasOperation(const std::string& name) = 0;
    // The first operation of that name; empty when none.
    virtual Common::shared_ptr<DeviceOperation> GetOperation(const std::string& name) = 0;
    virtual ~OperationSource() = default;
    // The device's class casts the visitor to its own visitor interface and
    // calls that visit; an operation that does not handle the class is
    // answered "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE".
    virtual OperationReturn accept(VisitorDevice& visitor) = 0;
};

// The device's accept slot, asked with the visitor: what the default visit
// of an operation answers. Defined with Core::Device.
OperationReturn acceptVisitor(Device& device, VisitorDevice& visitor);

}  // namespace Core
