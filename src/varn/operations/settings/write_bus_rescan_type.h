#pragma once
// "OPERATION_WRITE_BUS_RESCAN_TYPE" on the module root: sets the two
// bus-rescan flags (bus_rescan_flags.h) from "ATTR_NAME_BUS_RESCAN_TYPE":
//
//     ..._ALL_ENABLED        rescans allowed, also during discovery
//     ..._ALL_DISABLED       no rescans at all
//     ..._DISCOVERY_DISABLED rescans allowed, but not during discovery
//
// A missing argument answers "ATTR_VALUE_STATUS_ARGUMENT_MISSING", any other
// text (compared whole, with case) "ATTR_VALUE_STATUS_ARGUMENT_INVALID"; the
// flags stay as they are then. Every call with the argument writes the
// flags as they now stand to the debug log (category 1). Sends no command.
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/schema/mod_root.h"

namespace Operations {

class WriteBusRescanType : public Schema::VisitorModRoot,
                           public Core::DeviceOperation,
                           public Core::CapabilityPublisher {
public:
    WriteBusRescanType() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::ModRoot& root) override;
    // The three rescan types, "..._ALL_ENABLED" the default; the one that
    // matches both flags now is current (none when AllowBusScans is off and
    // AllowDiscoveryBusScans on).
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_BUS_RESCAN_TYPE"; }
    std::int32_t typeImpl() const override { return KindWrite; }
};

}  // namespace Operations
