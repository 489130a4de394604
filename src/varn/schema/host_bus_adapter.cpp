/*
 * Builds an adapter's key from the first kind of identifying attribute it carries and compares
 * adapters by that key. The constructor sets none of these attributes, so they must be published
 * before the key or the comparison means anything.
 */
#include "varn/schema/host_bus_adapter.h"

#include "varn/common/text_helpers.h"
#include "varn/schema/key_crc.h"

namespace Schema {

HostBusAdapter::HostBusAdapter(const std::string& address) : ConcreteSCSIDevice(address) {}

bool HostBusAdapter::IsSameDevice(Core::Device& other) {
    HostBusAdapter* same = sameClass(other);
    return same != nullptr && same->UniqueId() == UniqueId();
}

std::string HostBusAdapter::UniqueIdText() {
    std::string identity;
    // Only presence is tested, so an attribute with an empty text still wins over the later ones.
    // Reordering the branches would change the keys of adapters that carry several of them.
    if (hasAttribute("ATTR_NAME_DEVICE_NODE_NAME")) {
        identity = Common::toString<std::uint32_t>(keyCrc32(getAttributeString("ATTR_NAME_DEVICE_NODE_NAME")));
        if (hasAttribute("ATTR_NAME_DEVICE_IDE_CHANNEL"))
            identity += ":" + getAttributeString("ATTR_NAME_DEVICE_IDE_CHANNEL");
    } else if (hasAttribute("ATTR_NAME_WWN_PORT")) {
        identity = getAttributeString("ATTR_NAME_WWN_PORT");
    } else if (hasAttribute("ATTR_NAME_SAS_ADDRESS")) {
        Common::list<Core::AttributeValue> addresses = getAttribute("ATTR_NAME_SAS_ADDRESS").asList();
        // An empty list leaves the identity empty and the later branches untried, so the key is
        // just "HBA:".
        if (!addresses.empty()) identity = addresses.front().toString();
    } else if (hasAttribute("ATTR_NAME_PCI_DOMAIN") || hasAttribute("ATTR_NAME_PCI_BUS") ||
               hasAttribute("ATTR_NAME_PCI_DEVICE") || hasAttribute("ATTR_NAME_PCI_FUNCTION")) {
        // Texts "0", "3", "0" and "1" give "0_3_0_1"; a missing part drops out with its
        // underscore.
        for (const char* name : {"ATTR_NAME_PCI_DOMAIN", "ATTR_NAME_PCI_BUS", "ATTR_NAME_PCI_DEVICE"})
            if (hasAttribute(name)) identity += getAttributeString(name) + "_";
        if (hasAttribute("ATTR_NAME_PCI_FUNCTION")) identity += getAttributeString("ATTR_NAME_PCI_FUNCTION");
    } else if (hasAttribute("ATTR_NAME_DEVICE_ID")) {
        identity = getAttributeString("ATTR_NAME_DEVICE_ID");
    } else if (hasAttribute("ATTR_NAME_SUBSYSTEM_ID")) {
        identity = getAttributeString("ATTR_NAME_SUBSYSTEM_ID");
    } else if (hasAttribute("ATTR_NAME_MARKETING_NAME")) {
        identity = getAttributeString("ATTR_NAME_MARKETING_NAME");
    } else {
        identity = ":Fallthru:";
    }
    return "HBA:" + identity;
}

}  // namespace Schema
