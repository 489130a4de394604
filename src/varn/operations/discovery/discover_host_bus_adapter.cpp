#include "varn/operations/discovery/discover_host_bus_adapter.h"

#include <cstdint>

#include "platform/module_objects.h"
#include "varn/common/map.h"
#include "varn/common/text_helpers.h"
#include "varn/schema/host_bus_adapter.h"
#include "varn/operations/discovery/unread_devices.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/storage_adapter_discovery.h"
#include "varn/transport/storage_adapter_iterator.h"

namespace Operations {

namespace {

using NameTable = Common::map<std::string, std::string, Common::less<std::string>>;

// The maker's host bus adapter models, by decimal PCI subsystem id
// (subsystem vendor 1D5Ah, subsystems 0B51h to 0B55h).
struct Model {
    const char* subsystemId;
    const char* marketingName;
    const char* codeName;
};

constexpr Model kModels[] = {
    {"492440401", "ZJ Q340 Host Bus Adapter", "ATTR_VALUE_HBA_NAME_VELDRAN"},
    {"492440402", "ZJ Q357 Host Bus Adapter", "ATTR_VALUE_HBA_NAME_OSTRIK"},
    {"492440403", "ZJ Q362 Host Bus Adapter", "ATTR_VALUE_HBA_NAME_KALMER"},
    {"492440404", "ZJ Q371 Host Bus Adapter", "ATTR_VALUE_HBA_NAME_BRINDOL"},
    {"492440405", "ZJ Q385 Host Bus Adapter", "ATTR_VALUE_HBA_NAME_FAUSK"},
};

// Both tables are built once, on first use, and never change afterwards.
const NameTable& marketingNames() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static const NameTable& table = platform::untilUnload(new NameTable([] {
        NameTable rows;
        for (const Model& model : kModels) rows[model.subsystemId] = model.marketingName;
        return rows;
    }()));
    return table;
}

const NameTable& codeNames() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static const NameTable& table = platform::untilUnload(new NameTable([] {
        NameTable rows;
        for (const Model& model : kModels) rows[model.subsystemId] = model.codeName;
        return rows;
    }()));
    return table;
}

// The row of the adapter's subsystem id, or null.
const std::string* lookup(const NameTable& table, Core::Device& adapter) {
    if (!adapter.hasAttribute("ATTR_NAME_SUBSYSTEM_ID")) return nullptr;
    auto row = table.find(adapter.getAttributeString("ATTR_NAME_SUBSYSTEM_ID"));
    return row == table.end() ? nullptr : &row->second;
}

void publishText(Core::Device& adapter, const char* name, const std::string& value) {
    publishAttribute(&adapter, Core::Attribute(name, value), false);
}

// A part of the PCI location, published in decimal unless it reads unknown.
void publishPciPart(Core::Device& adapter, const char* name, const std::string& part, const char* unknown) {
    if (part == unknown) return;
    std::uint32_t value = 0;
    Common::parseHex32(part, value);
    publishText(adapter, name, Common::toString<std::uint32_t>(value));
}

}  // namespace

Core::OperationReturn DiscoverHostBusAdapter::visit(Schema::ModRoot& root) {
    StorageAdapterIterator adapters;
    for (const Common::list<std::string>* list : {&adapters.csmiAdapters, &adapters.nvmeAdapters, &adapters.otherAdapters}) {
        for (const std::string& address : *list) {
            Common::shared_ptr<Core::Device> adapter(new Schema::HostBusAdapter(address));
            if (publishHostBusAdapterAttributes(*adapter, address)) publish(root, adapter);
        }
    }
    return Core::OperationReturn();
}

bool publishHostBusAdapterAttributes(Core::Device& adapter, const std::string& address) {
    using namespace Interface::SysMod;
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);

    const std::string& kind = fields[FieldDeviceKind];
    publishText(adapter, "ATTR_NAME_ADAPTER_TYPE",
                kind == "CSMI_HBA"      ? "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA"
                : kind == "NVME_DEVICE" ? "ATTR_VALUE_ADAPTER_TYPE_NVME"
                                        : "ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA");
    publishText(adapter, "ATTR_NAME_BUS_TYPE", "ATTR_VALUE_BUS_TYPE_PCI");

    std::uint32_t subsystemId = 0, deviceId = 0;
    Common::parseHex32(fields[FieldPciSubsystemId], subsystemId);
    Common::parseHex32(fields[FieldPciId], deviceId);

    const std::string& pciLocation = fields[FieldPciLocation];
    // A CSMI adapter whose own identity could not be read is published all
    // the same, named as unread: what is behind it is not known.
    const bool unread = kind == "CSMI_HBA" && !fields[FieldUnreadIdentity].empty();
    const bool published = pciLocation.size() == 10 || unread;
    if (pciLocation.size() == 10) {
        publishPciPart(adapter, "ATTR_NAME_PCI_DOMAIN", pciLocation.substr(0, 4), "FFFF");
        publishPciPart(adapter, "ATTR_NAME_PCI_BUS", pciLocation.substr(4, 2), "FF");
        publishPciPart(adapter, "ATTR_NAME_PCI_DEVICE", pciLocation.substr(6, 2), "FF");
        publishPciPart(adapter, "ATTR_NAME_PCI_FUNCTION", pciLocation.substr(8, 2), "FF");
    }

    std::string slot = "UNKNOWN";
    const std::string& location = fields[FieldSlot];
    if (location != "UNKNOWN") {
        const std::size_t colon = location.find(':');
        if (colon != std::string::npos && location.compare(0, colon, "S") == 0) slot = location.substr(colon + 1);
    }
    publishText(adapter, "ATTR_NAME_SLOT", slot == "UNKNOWN" ? std::string("ATTR_VALUE_SLOT_UNKNOWN") : slot);

    publishText(adapter, "ATTR_NAME_SUBSYSTEM_ID", Common::toString<std::uint32_t>(subsystemId));
    publishText(adapter, "ATTR_NAME_SUBSYSTEM_ID_HEX", toHexDword(&subsystemId));
    publishText(adapter, "ATTR_NAME_DEVICE_ID", Common::toString<std::uint32_t>(deviceId));
    publishText(adapter, "ATTR_NAME_DEVICE_ID_HEX", toHexDword(&deviceId));

    publishHostBusAdapterCodeName(adapter);
    std::string marketingName = hostBusAdapterMarketingName(adapter);
    if (marketingName == kHostBusAdapterDefaultName && !fields[FieldDescription].empty())
        marketingName = fields[FieldDescription];
    publishText(adapter, "ATTR_NAME_MARKETING_NAME", marketingName);

    publishText(adapter, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
    publishText(adapter, "ATTR_NAME_FIRMWARE_VERSION", fields[FieldFirmwareVersion]);
    publishText(adapter, "ATTR_NAME_OPTION_ROM_VERSION", fields[FieldOptionRomVersion]);
    publishText(adapter, "ATTR_NAME_SERIAL_NUMBER", fields[FieldSerialNumber]);
    publishText(adapter, "ATTR_NAME_DEVICE_NODE_NAME", fields[FieldNodePath]);
    publishText(adapter, "ATTR_NAME_DEVICE_IDE_CHANNEL", fields[FieldIdeChannel]);
    // Beside its line, the I/O control its discovery gave up on.
    if (unread)
        replaceUnreadDevice(adapter, "Controller", "Controller: " + fields[FieldUnreadIdentity],
                            Discovery::unreadIdentityRequest(fields[FieldNodePath]));
    return published;
}

std::string hostBusAdapterMarketingName(Core::Device& adapter) {
    const std::string* name = lookup(marketingNames(), adapter);
    return name != nullptr ? *name : std::string(kHostBusAdapterDefaultName);
}

void publishHostBusAdapterCodeName(Core::Device& adapter) {
    if (const std::string* name = lookup(codeNames(), adapter)) publishText(adapter, "ATTR_NAME_HBA_NAME", *name);
}

}  // namespace Operations
