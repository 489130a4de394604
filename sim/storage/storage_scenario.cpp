#include "sim/storage/storage_scenario.h"

#include <cstdio>

#include "sim/scenario_reader.h"

namespace sim::storage {
namespace {

using json = nlohmann::json;

std::string upperText(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Four hexadecimal digits, upper case ("103c" or 4156).
std::string hex4(ScenarioObject& pci, std::string_view name, const json* fallback = nullptr) {
    const json* j = pci.has(name) ? pci.raw(name) : fallback;
    if (!j) pci.fail(name, "is required");
    std::string text;
    if (j->is_number()) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%04X",
                      static_cast<unsigned>(ScenarioObject::wholeNumber(*j, pci.memberPath(name), 0, 0xFFFF)));
        text = buffer;
    } else if (j->is_string()) {
        text = upperText(j->get<std::string>());
    }
    if (text.size() != 4 || text.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        pci.fail(name, "needs four hexadecimal digits or a number below 65536");
    return text;
}

// The hardware ids the PCI bus reports, most specific first.
std::vector<std::string> pciHardwareIds(ScenarioObject pci) {
    std::string vendor = hex4(pci, "vendor");
    std::string base = "PCI\\VEN_" + vendor + "&DEV_" + hex4(pci, "device");
    std::vector<std::string> ids;
    if (pci.has("subsystem")) {
        json vendorNumber = vendor;
        std::string subsys = "&SUBSYS_" + hex4(pci, "subsystem") + hex4(pci, "subsystemVendor", &vendorNumber);
        if (auto revision = pci.optionalNumber<unsigned>("revision", 0, 0xFF)) {
            char rev[8];
            std::snprintf(rev, sizeof rev, "&REV_%02X", *revision);
            ids.push_back(base + subsys + rev);
        }
        ids.push_back(base + subsys);
    } else if (pci.has("subsystemVendor") || pci.has("revision")) {
        pci.fail(pci.has("subsystemVendor") ? "subsystemVendor" : "revision", "needs \"subsystem\" beside it");
    }
    ids.push_back(base);
    pci.finish();
    return ids;
}

Fault faultFrom(ScenarioObject f) {
    Fault fault;
    std::string on = upperText(f.requiredText("on"));
    if (on == "OPEN") fault.on = Fault::On::Open;
    else if (on == "IOCTL") fault.on = Fault::On::IoControl;
    else f.fail("on", "is \"open\" or \"ioctl\"");
    fault.error = fault.on == Fault::On::Open ? kErrorFileNotFound : kErrorBusy;
    if (const json* e = f.raw("error")) {
        if (e->is_string() && upperText(e->get<std::string>()) == "BUSY") fault.error = kErrorBusy;
        else fault.error = static_cast<std::uint32_t>(
                 ScenarioObject::wholeNumber(*e, f.memberPath("error"), 1, 0xFFFFFFFFu));
    }
    fault.controlCode = f.optionalNumber<std::uint32_t>("controlCode");
    if (fault.on == Fault::On::Open && fault.controlCode) f.fail("controlCode", "applies only to \"ioctl\" faults");
    fault.remaining = f.number<int>("count", -1, 1, 1000000);
    f.finish();
    return fault;
}

}  // namespace

void loadAdapters(const json& adapters, const std::string& path, StorageStack& stack) {
    if (!adapters.is_array()) scenarioFail(path, "needs a list");
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        ScenarioObject a(adapters[i], path + "[" + std::to_string(i) + "]");
        AdapterInfo info;
        info.name = a.text("name");
        info.interfacePath = a.requiredText("interfacePath");
        info.instanceId = a.requiredText("instanceId");
        if (a.has("hardwareIds")) info.hardwareIds = a.texts("hardwareIds");
        else if (auto pci = a.optionalObject("pci")) info.hardwareIds = pciHardwareIds(*pci);
        if (a.has("hardwareIds") && a.has("pci")) a.fail("pci", "cannot stand beside \"hardwareIds\"");
        info.service = a.text("service");
        info.driverVersion = a.text("driverVersion");
        info.slot = a.optionalNumber<std::uint32_t>("slot");
        info.location = a.text("location");
        info.description = a.text("description");
        std::vector<Fault> faults;
        for (ScenarioObject& f : a.objects("faults")) faults.push_back(faultFrom(f));
        a.finish();
        AdapterModel& model = stack.addAdapter(std::move(info));
        for (const Fault& f : faults) stack.addFault(model.info().name, f);
    }
}

}  // namespace sim::storage
