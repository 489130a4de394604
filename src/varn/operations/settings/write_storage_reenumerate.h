#pragma once
// "OPERATION_WRITE_REENUMERATE" on an array controller: rebuilds part of its
// subtree. "ATTR_NAME_REENUMERATE_TYPE" chooses the part:
//
//     ..._DEFAULT   the whole subtree (also when absent or any other text);
//     ..._LOGICAL   its arrays and logical drives (LogicalReenumeratePredicate);
//     ..._PHYSICAL  a refresh of the controller, then its storage enclosures
//                   discovered again and each reenumerated.
//
// Answers "ATTR_VALUE_STATUS_SUCCESS" when every operation result collected
// on the way was a success, else a result holding only
// "ATTR_VALUE_STATUS_FAILURE". Refused while the controller's status is not
// OK.
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device.h"
#include "varn/core/device_operation.h"

namespace Operations {

// The logical scope: association and read operations everywhere; on the
// controller only the array discovery; arrays and logical drives run every
// discovery, are descended into and have their children marked stale first;
// any other device is neither descended into nor discovered below.
class LogicalReenumeratePredicate : public Core::Device::ReenumeratePredicate {
public:
    bool runDiscoverOperation(Common::shared_ptr<Core::Device> device, const std::string& operation) override;
    bool descend(Common::shared_ptr<Core::Device> device) override;
    bool registerWriteOperation(Common::shared_ptr<Core::Device> device, const std::string& operation) override;
    bool markChildrenStale(Common::shared_ptr<Core::Device> device) override;
};

class WriteStorageReenumerate : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    WriteStorageReenumerate() : Core::DeviceOperation(7) {}

    Core::OperationReturn visit(Core::Device& device) override;
    // "..._DEFAULT" always (the default); "..._LOGICAL" and "..._PHYSICAL"
    // on an array controller.
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_REENUMERATE"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
