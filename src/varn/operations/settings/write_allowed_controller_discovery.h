#pragma once
// "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY" on the module root: sets
// the allowed-controller setting (transport/allowed_controller_discovery.h)
// from its arguments, "ATTR_NAME_MASK_TYPE" (the first entry's text) and
// every "ATTR_NAME_CONTROLLER_NAME" entry set by the storage API (tag 8),
// which replace the listed names. A mask type that is neither
// "ATTR_VALUE_MASK_TYPE_ENABLED" nor "ATTR_VALUE_MASK_TYPE_DISABLED"
// (compared whole, with case) answers "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
// a missing one "ATTR_VALUE_STATUS_ARGUMENT_MISSING", both naming
// "ATTR_NAME_MASK_TYPE"; the setting then stays as it was (a mask no check
// can read would refuse every controller). Its capability lists the two mask
// types and every controller name that identification knows, marking what is
// set now.
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/schema/mod_root.h"

namespace Operations {

class WriteAllowedControllerDiscovery : public Schema::VisitorModRoot,
                                        public Core::DeviceOperation,
                                        public Core::CapabilityPublisher {
public:
    WriteAllowedControllerDiscovery() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::ModRoot& root) override;
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY"; }
    std::int32_t typeImpl() const override { return KindWrite; }
};

}  // namespace Operations
