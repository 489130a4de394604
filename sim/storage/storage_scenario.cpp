/*
 * Turns the "adapters" list of a scenario into adapters, device nodes, targets, disks and faults
 * of a StorageStack. loadAdapters takes the entries in list order: it reads an entry's own
 * members, adds the adapter, installs its driver, then loads devices, an optional SAS topology and
 * disks into it. The helpers before it each turn one member or object into a value and report bad
 * input through fail, which names the member. Names and addresses are checked against the stack
 * and the adapter's TargetDirectory, so an entry's validity depends on what was loaded before it.
 */
#include "sim/storage/storage_scenario.h"

#include <nlohmann/json.hpp>
#include "sim/text.h"

#include <array>
#include <cstdio>
#include <optional>

#include "sim/scenario_reader.h"
#include "sim/storage/adapter_kinds.h"
#include "sim/storage/os_disk_scenario.h"
#include "sim/storage/sas_topology.h"
#include "sim/storage/scenario_bytes.h"
#include "sim/storage/target_factory.h"

namespace sim::storage {
namespace {

using json = nlohmann::json;

// Four hexadecimal digits, upper case ("1d5a" or 7514).
std::string hex4(ScenarioObject& pci, std::string_view name, const json* fallback = nullptr) {
    // The fallback stands in only for an absent member; one that is present but malformed still
    // fails.
    const json* j = pci.has(name) ? pci.raw(name) : fallback;
    if (!j) pci.fail(name, "is required");
    std::string text;
    if (j->is_number()) {
        char buffer[8];
        // Numbers are padded to four digits: 7514 becomes "1D5A" and 90 becomes "005A". The limit
        // of 0xFFFF keeps the result at four digits and inside the buffer.
        std::snprintf(buffer, sizeof buffer, "%04X",
                      static_cast<unsigned>(ScenarioObject::wholeNumber(*j, pci.memberPath(name), 0, 0xFFFF)));
        text = buffer;
    } else if (j->is_string()) {
        text = upperText(j->get<std::string>());
    }
    // Any other JSON type also ends here, because text is still empty then. Text is not padded, so
    // "5A" is refused although the number 90 is accepted.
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
        // hex4 takes its fallback as JSON, hence the wrapped copy. An absent subsystemVendor then
        // repeats the device's vendor.
        json vendorNumber = vendor;
        // The subsystem comes before its vendor: subsystem "ABCD" under vendor "1234", with no
        // subsystemVendor, gives "&SUBSYS_ABCD1234".
        std::string subsys = "&SUBSYS_" + hex4(pci, "subsystem") + hex4(pci, "subsystemVendor", &vendorNumber);
        if (auto revision = pci.optionalNumber<unsigned>("revision", 0, 0xFF)) {
            char rev[8];
            std::snprintf(rev, sizeof rev, "&REV_%02X", *revision);
            ids.push_back(base + subsys + rev);
        }
        ids.push_back(base + subsys);
    } else if (pci.has("subsystemVendor") || pci.has("revision")) {
        // No id is built that could carry these two without a subsystem, so they are refused
        // instead of being dropped silently.
        pci.fail(pci.has("subsystemVendor") ? "subsystemVendor" : "revision", "needs \"subsystem\" beside it");
    }
    ids.push_back(base);
    pci.finish();
    return ids;
}

// Reads one fault: what it strikes, how it fails, which requests it takes, and when. The filters
// are refused for "open" because StorageStack::takeFault gets no request there and would never
// check them.
Fault faultFrom(ScenarioObject f) {
    Fault fault;
    std::string on = upperText(f.requiredText("on"));
    if (on == "OPEN") fault.on = Fault::On::Open;
    else if (on == "IOCTL") fault.on = Fault::On::IoControl;
    else f.fail("on", "is \"open\" or \"ioctl\"");
    // The default error depends on the kind of fault; an "error" member replaces it further down.
    fault.error = fault.on == Fault::On::Open ? kErrorFileNotFound : kErrorBusy;
    if (auto reply = f.optionalText("reply")) {
        if (fault.on == Fault::On::Open) f.fail("reply", "applies only to \"ioctl\" faults");
        if (*reply != "shortReply") f.fail("reply", "is \"shortReply\"");
        if (f.has("error")) f.fail("error", "does not go with a short reply");
        // A short reply is a successful call with a cut answer, so it excludes "error". The number
        // is an upper limit on the bytes returned; when absent it is 0, an answer with nothing in
        // it.
        fault.shortReply = f.number<std::uint32_t>("bytes", 0, 0, 0xFFFFFFFFu);
    } else if (f.has("bytes")) {
        f.fail("bytes", "needs \"reply\": \"shortReply\" beside it");
    }
    // "busy" is the one error with a name. Numbers start at 1, since 0 would report a failure
    // without an error.
    if (const json* e = f.raw("error")) {
        if (e->is_string() && upperText(e->get<std::string>()) == "BUSY") fault.error = kErrorBusy;
        else fault.error = static_cast<std::uint32_t>(
                 ScenarioObject::wholeNumber(*e, f.memberPath("error"), 1, 0xFFFFFFFFu));
    }
    fault.controlCode = f.optionalNumber<std::uint32_t>("controlCode");
    if (fault.on == Fault::On::Open && fault.controlCode) f.fail("controlCode", "applies only to \"ioctl\" faults");
    if (auto signature = f.optionalText("signature")) {
        if (fault.on == Fault::On::Open) f.fail("signature", "applies only to \"ioctl\" faults");
        // The signature field of a miniport request holds eight bytes, so longer text could never
        // match.
        if (signature->empty() || signature->size() > 8) f.fail("signature", "holds one to eight characters");
        fault.signature = *signature;
    }
    fault.function = f.optionalNumber<std::uint32_t>("function");
    if (fault.on == Fault::On::Open && fault.function) f.fail("function", "applies only to \"ioctl\" faults");
    // The control code may be left out beside these filters: faultTakes lets them match only
    // requests that carry a miniport header.
    if ((fault.signature || fault.function) && fault.controlCode && *fault.controlCode != kIoctlScsiMiniport)
        f.fail(fault.signature ? "signature" : "function", "applies only to miniport requests (control code 4D008h)");
    fault.after = f.number<int>("after", 0, 0, 1000000);
    // The default of -1 means without end, because takeFault counts down positive values only. A
    // scenario itself can give no less than 1.
    fault.remaining = f.number<int>("count", -1, 1, 1000000);
    f.finish();
    return fault;
}

// Up to four dotted numbers below 65536 ("106.280.0.1024").
bool versionNumbers(const std::string& text, std::uint16_t out[4]) {
    // Numbers are gathered here and copied to out only after the whole text has passed, so a
    // failure leaves the caller's values alone. Numbers left out become 0: "7.2" gives 7, 2, 0, 0.
    unsigned parts[4] = {};
    int n = 0;
    std::size_t pos = 0;
    while (n < 4 && pos <= text.size()) {
        std::size_t dot = text.find('.', pos);
        std::string part = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        // The empty part catches "", "1..2" and a dot at the end, as in "1.". Five digits at most
        // keep std::stoul from overflowing before the range check below.
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        parts[n++] = static_cast<unsigned>(std::stoul(part));
        if (parts[n - 1] > 0xFFFF) return false;
        if (dot == std::string::npos) break;
        pos = dot + 1;
        // A dot after the fourth number announces a fifth.
        if (n == 4) return false;
    }
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint16_t>(parts[i]);
    return n > 0;
}

// An absent member leaves out as it was, so defaults set earlier survive.
void readVersion(ScenarioObject& o, std::string_view name, std::uint16_t out[4]) {
    auto text = o.optionalText(name);
    if (text && !versionNumbers(*text, out)) o.fail(name, "needs up to four dotted numbers below 65536");
}

// Names a scenario may use for "status"; other values can be given as numbers.
constexpr std::pair<const char*, std::uint32_t> kControllerStatuses[] = {
    {"ok", 1}, {"failed", 2}, {"offline", 3}, {"poweredOff", 4},
};

// What the driver reports of itself and the controller, defaulted from the
// adapter's own members.
CsmiIdentity csmiIdentity(std::optional<ScenarioObject> csmi, const AdapterInfo& info) {
    CsmiIdentity id;
    // The extension follows the case of the service name: "ABC" gives "ABC.SYS", "abc" gives
    // "abc.sys". An empty service would leave a bare extension, which the next line clears.
    id.driverName = upperText(info.service) == info.service ? info.service + ".SYS" : info.service + ".sys";
    if (info.service.empty()) id.driverName.clear();
    id.driverDescription = info.description;
    // The result is ignored on purpose of defaulting: an adapter version in another form leaves
    // the identity's initial numbers, while the "csmi" member's own version must parse.
    versionNumbers(info.driverVersion, id.driverVersion);
    id.slot = static_cast<std::uint16_t>(info.slot.value_or(0));
    unsigned bus = 0, device = 0, function = 0;
    // Only a location of exactly this form supplies the three numbers; with fewer than three
    // matches none of them is taken over.
    if (std::sscanf(info.location.c_str(), "PCI bus %u, device %u, function %u", &bus, &device, &function) == 3) {
        id.bus = static_cast<std::uint8_t>(bus);
        id.device = static_cast<std::uint8_t>(device);
        id.function = static_cast<std::uint8_t>(function);
    }
    if (!csmi) return id;
    ScenarioObject& c = *csmi;
    id.driverName = c.text("driverName", id.driverName);
    id.driverDescription = c.text("driverDescription", id.driverDescription);
    readVersion(c, "driverVersion", id.driverVersion);
    id.serialNumber = c.text("serialNumber");
    id.slot = c.number<std::uint16_t>("slot", id.slot);
    id.bus = c.number<std::uint8_t>("bus", id.bus);
    id.device = c.number<std::uint8_t>("device", id.device, 0, 31);
    id.function = c.number<std::uint8_t>("function", id.function, 0, 7);
    if (auto segment = c.optionalNumber<std::uint16_t>("segment")) {
        id.segment = *segment;
        // The flag keeps a given segment 0 apart from no segment at all.
        id.segmentValid = true;
    }
    readVersion(c, "firmware", id.firmware);
    readVersion(c, "optionRom", id.optionRom);
    if (const json* status = c.raw("status")) {
        std::string text = status->is_string() ? status->get<std::string>() : std::string();
        bool named = false;
        for (const auto& [name, value] : kControllerStatuses)
            if (text == name) {
                id.status = value;
                named = true;
            }
        // Text that neither is a known name nor starts with a digit gets the message listing the
        // names. Everything else goes to wholeNumber, which judges the value.
        if (!named && status->is_string() && (text.empty() || text[0] < '0' || text[0] > '9'))
            c.fail("status", "is \"" + text + "\", not one of \"ok\", \"failed\", \"offline\", \"poweredOff\" or a number");
        if (!named) id.status = static_cast<std::uint32_t>(ScenarioObject::wholeNumber(*status, c.memberPath("status"), 0, 0xFFFFFFFFu));
    }
    id.failureCode = c.number<std::uint16_t>("failureCode", 0);
    c.finish();
    return id;
}

// The device node above an adapter (the controller of an IDE channel): its
// instance id and the properties the configuration manager reports.
AdapterInfo deviceNodeInfo(ScenarioObject node) {
    AdapterInfo info;
    info.instanceId = node.requiredText("instanceId");
    if (node.has("hardwareIds") && node.has("pci")) node.fail("pci", "cannot stand beside \"hardwareIds\"");
    if (node.has("hardwareIds")) info.hardwareIds = node.texts("hardwareIds");
    else if (auto pci = node.optionalObject("pci")) info.hardwareIds = pciHardwareIds(*pci);
    info.service = node.text("service");
    info.driverVersion = node.text("driverVersion");
    info.location = node.text("location");
    info.description = node.text("description");
    node.finish();
    return info;
}

// Builds one device and adds it to the adapter's directory as the last step. The uniqueness checks
// therefore see only earlier devices, and an entry that fails leaves nothing behind in the
// directory.
void loadDevice(ScenarioObject entry, AdapterModel& adapter, std::size_t index, StateStore* state) {
    TargetDirectory& devices = adapter.devices();
    std::string kind = entry.requiredText("kind");
    // The default uses the name held by the model, which the stack has filled in by now: the third
    // device of an unnamed first adapter is "adapter0.device2".
    std::string name = entry.text("name", adapter.info().name + ".device" + std::to_string(index));
    if (devices.byName(name)) entry.fail("name", "\"" + name + "\" names another device of the adapter");
    PlacedDevice device;
    device.name = name;
    device.kind = kind;
    device.lunAddress = readEightBytes(entry, "lunAddress");
    device.scsiAddress = readScsiAddress(entry, "scsiAddress");
    device.sasAddress = readEightBytes(entry, "sasAddress");
    for (ScenarioObject& f : entry.objects("faults")) device.faults.push_back(readDeviceFault(f));
    TargetContext context{entry, device.name, devices, state};
    // The context hands the entry to makeTarget for the members that belong to the kind, so finish
    // must wait until it returns.
    TargetModels models = makeTarget(kind, context);
    entry.finish();
    // The kind's default address goes in before the check below, so two devices cannot share a
    // defaulted address either.
    if (!device.lunAddress) device.lunAddress = models.defaultLunAddress;
    if (device.lunAddress && devices.byLun(device.lunAddress->data()))
        entry.fail("lunAddress", "is the address of another device of the adapter");
    if (device.scsiAddress && devices.byScsiAddress(*device.scsiAddress))
        entry.fail("scsiAddress", "is the address of another device of the adapter");
    if (device.sasAddress && devices.bySasAddress(device.sasAddress->data()))
        entry.fail("sasAddress", "is the address of another device of the adapter");
    device.scsi = std::move(models.scsi);
    device.smp = std::move(models.smp);
    device.ata = std::move(models.ata);
    device.nvme = std::move(models.nvme);
    devices.add(std::move(device));
}

}  // namespace

Fault readNodeFault(ScenarioObject entry) { return faultFrom(std::move(entry)); }

std::optional<ScsiAddress> readScsiAddress(ScenarioObject& o, std::string_view name) {
    auto text = o.optionalText(name);
    if (!text) return std::nullopt;
    unsigned parts[3];
    char end;
    // The trailing %c detects leftovers: "0:1:2" converts three items, "0:1:2x" four, and only
    // three are accepted.
    if (std::sscanf(text->c_str(), "%u:%u:%u%c", &parts[0], &parts[1], &parts[2], &end) != 3 || parts[0] > 255 ||
        parts[1] > 255 || parts[2] > 255)
        o.fail(name, "needs \"bus:target:lun\", each a number below 256");
    return ScsiAddress{static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts[1]),
                       static_cast<std::uint8_t>(parts[2])};
}


void loadAdapters(const json& adapters, const std::string& path, StorageStack& stack) {
    if (!adapters.is_array()) scenarioFail(path, "needs a list");
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        ScenarioObject a(adapters[i], path + "[" + std::to_string(i) + "]");
        AdapterInfo info;
        info.name = a.text("name");
        // Only given names are compared here. An empty one is replaced in addAdapter.
        if (!info.name.empty() && stack.findAdapter(info.name)) a.fail("name", "\"" + info.name + "\" names another adapter");
        std::string kindName = a.text("kind", "none");
        auto kind = adapterKindNamed(kindName);
        if (!kind)
            a.fail("kind", "is \"" + kindName +
                               "\", not one of \"cissController\", \"sisController\", \"csmiHba\", \"scsiPort\", \"nvmeController\", \"none\"");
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
        auto csmi = a.optionalObject("csmi");
        if (csmi && !speaksCsmi(*kind)) a.fail("csmi", std::string("does not apply to an adapter of kind \"") + kindName + "\"");
        // Must run before info is moved into the stack, since the defaults are taken from it.
        CsmiIdentity identity = csmiIdentity(std::move(csmi), info);
        std::uint32_t parentNode = StorageStack::kRootNode;
        if (auto parent = a.optionalObject("parent")) {
            // The second channel of a controller names the node the first one made.
            AdapterInfo parentInfo = deviceNodeInfo(*parent);
            // locate writes parentNode only when it finds the id. An existing node is used as it
            // stands, and the properties read here are then dropped.
            if (stack.locate(parentInfo.instanceId, parentNode) != kCrSuccess)
                parentNode = stack.addDeviceNode(std::move(parentInfo));
        }
        // The null model makes the stack create a plain AdapterModel. info is moved from after
        // this, so later steps go through model.info().
        AdapterModel& model = stack.addAdapter(std::move(info), nullptr, parentNode);
        installDriver(model, *kind, identity);
        std::vector<ScenarioObject> devices = a.objects("devices");
        auto topology = a.optionalObject("sasTopology");
        if (topology && *kind != AdapterKind::CsmiHba)
            a.fail("sasTopology", "applies only to an adapter of kind \"csmiHba\"");
        std::vector<ScenarioObject> disks = a.objects("disks");
        a.finish();
        for (std::size_t d = 0; d < devices.size(); ++d) loadDevice(devices[d], model, d, stack.stateStore());
        if (topology) loadSasTopology(std::move(*topology), model, stack.stateStore());
        loadDisks(disks, model, stack);
        // Goes by the model's name, not the entry's, because addAdapter may have made it up and
        // addFault finds nodes by name.
        for (const Fault& f : faults) stack.addFault(model.info().name, f);
    }
}

}  // namespace sim::storage
