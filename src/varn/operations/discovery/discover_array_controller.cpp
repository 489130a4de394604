#include "varn/operations/discovery/discover_array_controller.h"

#include <cstring>
#include <vector>

#include "varn/common/text_helpers.h"
#include "varn/sysmod/device_address.h"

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

}  // namespace Operations
