#pragma once
// Host bus adapter discovery ("OPERATION_DISCOVER_HOST_BUS_ADAPTERS"), on
// the module root: one Schema::HostBusAdapter per storage adapter that is
// not a RAID controller, the CSMI adapters first, then the NVMe devices,
// then every other adapter, each list in the order the storage adapter
// iterator gives it. Nothing is sent to an adapter: its attributes come from
// its device address and from two name tables keyed by the decimal PCI
// subsystem id. An adapter whose PCI location is not ten characters long is
// not published. The result is always a success.
#include <string>

#include "varn/core/device.h"
#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/mod_root.h"

namespace Operations {

class DiscoverHostBusAdapter : public Schema::VisitorModRoot, public DiscoverOperation<DiscoverHostBusAdapter> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_HOST_BUS_ADAPTERS";
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::ModRoot& root) override;
};

// The default marketing name of an adapter of no known model.
inline constexpr const char* kHostBusAdapterDefaultName = "Host Bus Adapter";

// Publishes the attributes of one adapter from its device address, in this
// order: adapter type (field 23), bus type PCI, the PCI domain, bus, device
// and function of a ten-character PCI location (field 15) that are not
// unknown, the slot of an "S:" location (field 5; else
// "ATTR_VALUE_SLOT_UNKNOWN"), subsystem and device ids in decimal and as
// eight upper-case hexadecimal digits (fields 1, 0), the code name of a
// known model, the marketing name (the model's, else the adapter's
// description, field 17, else the default), status OK, and firmware,
// option ROM, serial number, node path and IDE channel (fields 7, 8, 6, 4,
// 27). Empty values are not stored. True when the PCI location has ten
// characters, that is when the adapter is to be published.
bool publishHostBusAdapterAttributes(Core::Device& adapter, const std::string& address);

// The marketing name of the adapter's model by its "ATTR_NAME_SUBSYSTEM_ID";
// the default when the adapter has none or the model is not known.
std::string hostBusAdapterMarketingName(Core::Device& adapter);

// Publishes "ATTR_NAME_HBA_NAME", the code name of the adapter's model by
// its "ATTR_NAME_SUBSYSTEM_ID"; nothing for an unknown model.
void publishHostBusAdapterCodeName(Core::Device& adapter);

}  // namespace Operations
