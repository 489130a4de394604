#include "sim/storage/storage_scenario.h"

#include <stdexcept>

namespace sim::storage {
namespace {

using json = nlohmann::json;

std::string upperText(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Four hexadecimal digits, upper case ("1d5a" or 7514).
std::string hex4(const json& j, const char* what) {
    std::string text;
    if (j.is_number_unsigned() || j.is_number_integer()) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%04X", j.get<unsigned>() & 0xFFFF);
        text = buffer;
    } else {
        text = upperText(j.get<std::string>());
    }
    if (text.size() != 4 || text.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        throw std::runtime_error(std::string("pci.") + what + " needs four hexadecimal digits");
    return text;
}

std::uint32_t numberFrom(const json& j) {
    if (j.is_string()) return static_cast<std::uint32_t>(std::stoul(j.get<std::string>(), nullptr, 0));
    return j.get<std::uint32_t>();
}

// The hardware ids the PCI bus reports, most specific first.
std::vector<std::string> pciHardwareIds(const json& pci) {
    std::string base = "PCI\\VEN_" + hex4(pci.at("vendor"), "vendor") + "&DEV_" + hex4(pci.at("device"), "device");
    std::vector<std::string> ids;
    if (pci.contains("subsystem")) {
        std::string subsys = "&SUBSYS_" + hex4(pci["subsystem"], "subsystem") +
                             hex4(pci.value("subsystemVendor", json(pci.at("vendor"))), "subsystemVendor");
        if (pci.contains("revision")) {
            char rev[8];
            std::snprintf(rev, sizeof rev, "&REV_%02X", numberFrom(pci["revision"]) & 0xFF);
            ids.push_back(base + subsys + rev);
        }
        ids.push_back(base + subsys);
    }
    ids.push_back(base);
    return ids;
}

Fault faultFrom(const json& f) {
    Fault fault;
    std::string on = upperText(f.at("on").get<std::string>());
    if (on == "OPEN") fault.on = Fault::On::Open;
    else if (on == "IOCTL") fault.on = Fault::On::IoControl;
    else throw std::runtime_error("fault \"on\" is \"open\" or \"ioctl\"");
    if (f.contains("error")) {
        const json& e = f["error"];
        if (e.is_string() && upperText(e.get<std::string>()) == "BUSY") fault.error = kErrorBusy;
        else fault.error = numberFrom(e);
    } else {
        fault.error = fault.on == Fault::On::Open ? kErrorFileNotFound : kErrorBusy;
    }
    if (f.contains("controlCode")) fault.controlCode = numberFrom(f["controlCode"]);
    if (f.contains("count")) fault.remaining = f["count"].get<int>();
    return fault;
}

}  // namespace

void loadAdapters(const json& adapters, StorageStack& stack) {
    if (!adapters.is_array()) throw std::runtime_error("\"adapters\" needs an array");
    for (const json& a : adapters) {
        AdapterInfo info;
        info.name = a.value("name", std::string());
        info.interfacePath = a.at("interfacePath").get<std::string>();
        info.instanceId = a.at("instanceId").get<std::string>();
        if (a.contains("hardwareIds")) info.hardwareIds = a["hardwareIds"].get<std::vector<std::string>>();
        else if (a.contains("pci")) info.hardwareIds = pciHardwareIds(a["pci"]);
        info.service = a.value("service", std::string());
        info.driverVersion = a.value("driverVersion", std::string());
        if (a.contains("slot") && !a["slot"].is_null()) info.slot = a["slot"].get<std::uint32_t>();
        info.location = a.value("location", std::string());
        info.description = a.value("description", std::string());
        AdapterModel& model = stack.addAdapter(std::move(info));
        if (a.contains("faults"))
            for (const json& f : a["faults"]) stack.addFault(model.info().name, faultFrom(f));
    }
}

}  // namespace sim::storage
