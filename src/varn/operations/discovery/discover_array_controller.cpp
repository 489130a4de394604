#include "varn/operations/discovery/discover_array_controller.h"

#include <cstring>
#include <vector>

#include "varn/common/text_helpers.h"
#include "varn/core/device.h"
#include "varn/operations/readers/controller_marketing_names.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/transport/controller_identification.h"

namespace Operations {

namespace {

using Interface::SysMod::DeviceAddressFields;

// The sort key of an address: its location text, "UNKNOWN" read as "S:0".
std::string locationKey(const std::string& address) {
    DeviceAddressFields fields;
    Interface::SysMod::SplitDeviceAddress(address, fields);
    const std::string& location = fields[Interface::SysMod::FieldSlot];
    return location == "UNKNOWN" ? std::string("S:0") : location;
}

// Bytes first (unsigned), then length: a prefix sorts first.
bool keyLess(const std::string& a, const std::string& b) {
    std::size_t common = a.size() < b.size() ? a.size() : b.size();
    int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    return order != 0 ? order < 0 : a.size() < b.size();
}

void publish(Core::Device& controller, const char* name, const std::string& value) {
    publishAttribute(&controller, Core::Attribute(name, value), false);
}

std::string hexToDecimal(const std::string& text) {
    std::uint32_t value = 0;
    Common::parseHex32(text, value);
    return Common::toString<std::uint32_t>(value);
}

// A part of a "C:" location: "-1" stands for an unknown one.
std::string cellPart(const std::string& part) { return part == "UNKNOWN" ? std::string("-1") : part; }

// The reported slot number is known: read from a reply, and not the
// unknown value of its form.
bool isKnown(const ReportedSlot& slot) {
    if (slot.number == "UNKNOWN") return false;
    return slot.number != (slot.longForm ? "65535" : "255");
}

}  // namespace

ControllerLocation parseControllerLocation(const std::string& location) {
    ControllerLocation parsed;
    if (location == "UNKNOWN") return parsed;
    std::size_t colon = location.find(':');
    parsed.kind = location.substr(0, colon);
    std::string rest = colon == std::string::npos ? std::string() : location.substr(colon + 1);

    std::vector<std::string*> parts;
    if (parsed.kind == "S")
        parts = {&parsed.slot};
    else if (parsed.kind == "T")
        parts = {&parsed.bladeSlot, &parsed.slot};
    else if (parsed.kind == "M")
        parts = {&parsed.rootPort, &parsed.slot, &parsed.cabinet, &parsed.blade, &parsed.mezzanine};
    else if (parsed.kind == "C")
        parts = {&parsed.cabinet, &parsed.cell, &parsed.ioCabinet, &parsed.ioBay, &parsed.ioChassis, &parsed.slot};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t end = i + 1 == parts.size() ? std::string::npos : rest.find(':');
        if (end == std::string::npos) {
            *parts[i] = rest;
            continue;
        }
        *parts[i] = rest.substr(0, end);
        rest = rest.substr(end + 1);
    }
    return parsed;
}

void sortByLocation(Common::list<std::string>& addresses) {
    std::vector<std::string> entries(addresses.begin(), addresses.end());
    std::vector<std::string> keys;
    for (const std::string& address : entries) keys.push_back(locationKey(address));
    for (std::size_t pass = entries.size() < 2 ? 0 : entries.size() - 1; pass >= 1; --pass) {
        for (std::size_t i = 0; i < pass; ++i) {
            if (keyLess(keys[i], keys[i + 1])) continue;
            std::swap(keys[i], keys[i + 1]);
            std::swap(entries[i], entries[i + 1]);
        }
    }
    addresses.assign(entries.begin(), entries.end());
}

std::string failedControllerStatus(const std::string& adapterStatus, std::string& lockupCode) {
    lockupCode.clear();
    if (adapterStatus == "FAILED_COMMUNICATION") return "ATTR_VALUE_STATUS_COMMUNICATION_FAILED";
    if (adapterStatus == "OFFLINE") return "ATTR_VALUE_STATUS_OFFLINE";
    if (adapterStatus == "POWEROFF") return "ATTR_VALUE_STATUS_POWEROFF";
    if (adapterStatus == "BAD_DRIVER") return "ATTR_VALUE_STATUS_SYS_PQI_DRIVER_CONFLICT";
    if (adapterStatus == "MISSING_NODE") return "ATTR_VALUE_STATUS_MISSING_NODE";
    if (adapterStatus.size() >= 6 && adapterStatus.compare(0, 6, "FAILED") == 0) {
        // "FAILED", a colon and the code: a code of more than eight digits
        // has no value, and none is published.
        std::uint32_t code = 0;
        if (adapterStatus.size() > 7 && Common::parseHex32(adapterStatus.substr(7), code) != Common::ParseHexTooLong)
            lockupCode = Common::toString<std::uint32_t>(code);
        return "ATTR_VALUE_STATUS_LOCKED_UP";
    }
    return "ATTR_VALUE_STATUS_UNKNOWN";
}

void publishControllerAttributes(Core::Device& controller, const Interface::SysMod::DeviceAddressFields& fields,
                                 const std::string& controllerName, const ReportedSlot& slot) {
    using namespace Interface::SysMod;
    const std::string& ruvalo = fields[FieldRuvaloSupport];
    const std::string& pciLocation = fields[FieldPciLocation];
    std::string domain = "FFFF", bus = "FF", device = "FF", function = "FF";
    if (pciLocation.size() == 10) {
        domain = pciLocation.substr(0, 4);
        bus = pciLocation.substr(4, 2);
        device = pciLocation.substr(6, 2);
        function = pciLocation.substr(8, 2);
    }
    ControllerLocation location = parseControllerLocation(fields[FieldSlot]);
    std::string slotPart = location.slot == "UNKNOWN" ? slot.number : location.slot;
    std::string slotValue = location.kind == "S" && isKnown(slot) ? slot.number : slotPart;

    publish(controller, "ATTR_NAME_DRIVER_VERSION", fields[FieldDriverVersion]);
    publish(controller, "ATTR_NAME_DRIVER_NAME", fields[FieldDriverFile]);
    publish(controller, "ATTR_NAME_DRIVER_SUPPORTS_RUVALO",
            ruvalo.compare(0, 3, "YES") == 0 ? "ATTR_VALUE_DRIVER_SUPPORTS_RUVALO_TRUE"
                                             : "ATTR_VALUE_DRIVER_SUPPORTS_RUVALO_FALSE");
    publish(controller, "ATTR_NAME_DRIVER_ENABLES_RUVALO",
            ruvalo == "YES:ENABLED" ? "ATTR_VALUE_DRIVER_ENABLES_RUVALO_TRUE" : "ATTR_VALUE_DRIVER_ENABLES_RUVALO_FALSE");
    publish(controller, "ATTR_NAME_BUS_TYPE", "ATTR_VALUE_BUS_TYPE_PCI");
    if (location.bladeSlot != "NA") publish(controller, "ATTR_NAME_BLADE_SLOT", location.bladeSlot);
    if (domain != "FFFF") publish(controller, "ATTR_NAME_PCI_DOMAIN", hexToDecimal(domain));
    if (bus != "FF") publish(controller, "ATTR_NAME_PCI_BUS", hexToDecimal(bus));
    if (device != "FF") publish(controller, "ATTR_NAME_PCI_DEVICE", hexToDecimal(device));
    if (function != "FF") publish(controller, "ATTR_NAME_PCI_FUNCTION", hexToDecimal(function));
    publish(controller, "ATTR_NAME_SLOT", slotValue);
    if (location.kind == "C") {
        publish(controller, "ATTR_NAME_CABINET", cellPart(location.cabinet));
        publish(controller, "ATTR_NAME_CELL", cellPart(location.cell));
        publish(controller, "ATTR_NAME_IO_CABINET", cellPart(location.ioCabinet));
        publish(controller, "ATTR_NAME_IO_BAY", cellPart(location.ioBay));
        publish(controller, "ATTR_NAME_IO_CHASSIS", cellPart(location.ioChassis));
        publish(controller, "ATTR_NAME_SLOT", cellPart(location.slot));
    }
    if (location.kind == "M") {
        publish(controller, "ATTR_NAME_SLOT", slotValue);
        publish(controller, "ATTR_NAME_CABINET", location.cabinet);
        publish(controller, "ATTR_NAME_BLADE", location.blade);
        publish(controller, "ATTR_NAME_ROOT_PORT", location.rootPort);
        publish(controller, "ATTR_NAME_MEZZ_INFO", location.mezzanine);
    }
    publish(controller, "ATTR_NAME_SUBSYSTEM_ID", hexToDecimal(fields[FieldPciSubsystemId]));
    publish(controller, "ATTR_NAME_SUBSYSTEM_ID_HEX", fields[FieldPciSubsystemId]);
    publish(controller, "ATTR_NAME_DEVICE_ID", hexToDecimal(fields[FieldPciId]));
    publish(controller, "ATTR_NAME_DEVICE_ID_HEX", fields[FieldPciId]);
    if (controllerFirmwareFamily(controllerName) == "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_LODRIX")
        publish(controller, "ATTR_NAME_SLOT", "0b");
    publish(controller, "ATTR_NAME_CONTROLLER_NAME", controllerName);
    std::string marketingName = getControllerMarketingName(controller);
    const std::string& description = fields[FieldDescription];
    if ((marketingName.empty() || marketingName == kDefaultMarketingName) && !description.empty())
        marketingName = description;
    publish(controller, "ATTR_NAME_MARKETING_NAME", marketingName);
}

}  // namespace Operations
