// The simulated server as the judge sees it: the devices of a scenario, the
// installer's version rules, and what each device holds after a run, decided
// once from the state file and the trace.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

#include "sweep_judge.h"

namespace sweep {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Version rules.

namespace {

std::vector<std::uint32_t> digitRuns(const std::string& text, std::uint64_t limit) {
    std::vector<std::uint32_t> parts;
    for (std::size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::uint64_t value = 0;
        bool over = false;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
            if (value > limit) over = true, value = limit + 1;
        }
        if (over) break;  // a number past the limit ends the reading
        parts.push_back(static_cast<std::uint32_t>(value));
    }
    return parts;
}

std::vector<std::uint32_t> versionParts(const std::string& text, bool driveRules) {
    if (!driveRules) return digitRuns(text, 4294967295ull);
    std::string rest = text.size() > 2 && text.compare(0, 2, "ZJ") == 0 ? text.substr(2) : text;
    std::vector<std::uint32_t> parts;
    std::string digits;
    for (char c : rest) {
        if (std::isalpha(static_cast<unsigned char>(c)))
            parts.push_back(static_cast<std::uint32_t>(std::toupper(static_cast<unsigned char>(c)) - 55));
        else
            digits += std::isdigit(static_cast<unsigned char>(c)) ? c : '\n';
    }
    for (std::uint32_t n : digitRuns(digits, 2147483647ull)) parts.push_back(n);
    return parts;
}

}  // namespace

int compareVersions(const std::string& version, const std::string& other, bool driveRules) {
    std::vector<std::uint32_t> a = versionParts(version, driveRules), b = versionParts(other, driveRules);
    const std::size_t n = std::max(a.size(), b.size());
    a.resize(n, 0);
    b.resize(n, 0);
    std::uint32_t radix = 0;
    for (const auto* parts : {&a, &b})
        for (std::uint32_t p : *parts) radix = std::max(radix, p + 1);
    const auto value = [radix, n](const std::vector<std::uint32_t>& parts) {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double power = std::pow(static_cast<double>(radix), static_cast<double>(n - 1 - i));
            const std::uint32_t p = power >= 18446744073709551615.0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(power));
            sum += parts[i] * p;
        }
        return sum;
    };
    return static_cast<std::int32_t>(value(a) - value(b));
}

// ---------------------------------------------------------------------------
// The server.

namespace {

std::string text(const json& e, const char* member, const std::string& fallback = "") {
    return e.is_object() && e.contains(member) && e[member].is_string() ? e[member].get<std::string>() : fallback;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// What the demo package holds an image for (its software keys): a
// controller of subsystem 0010h of vendor 1D5Ah, and the drives and
// enclosure processor whose model names the key.
struct PackageKey {
    Class kind;
    const char* key;
};
const PackageKey kPackageKeys[] = {{Class::SasDrive, "ZT1200SAS"},
                                   {Class::SataDrive, "ZT960SATA"},
                                   {Class::NvmeDrive, "ZT3840NVME"},
                                   {Class::Enclosure, "ZT BACKPLANE 12X"}};

bool keyNames(Class kind, const std::string& model) {
    for (const PackageKey& k : kPackageKeys)
        if (k.kind == kind && model.find(k.key) != std::string::npos) return true;
    return false;
}

// A LUN address's drive number behind a controller (bytes 6 and 7: the
// number plus 256, its top bits the addressing method).
int lunNumber(const std::string& lun) {
    if (lun.size() != 16) return -1;
    try {
        const unsigned value = static_cast<unsigned>(std::stoul(lun.substr(12, 2), nullptr, 16)) |
                               (static_cast<unsigned>(std::stoul(lun.substr(14, 2), nullptr, 16)) & 0x3F) << 8;
        return value >= 256 ? static_cast<int>(value - 256) : -1;
    } catch (...) {
        return -1;
    }
}

// The scenario's members of each kind of drive and enclosure processor
// that name it, with the simulator's defaults: its state key, serial number,
// revision and model.
struct DriveKind {
    const char* name;
    Class kind;
    const char* keyPrefix;
    const char* keyMember;
    const char* keyDefault;
    const char* serialMember;
    const char* serialDefault;
    const char* revisionMember;
    const char* revisionDefault;
    const char* modelMember;
    const char* modelDefault;
};
const DriveKind kDriveKinds[] = {
    {"sasDrive", Class::SasDrive, "sas:", "logicalUnitName", "5000B5A000000010", "serial", "ZT00000001", "revision", "A001",
     "product", "ZT1200SAS"},
    {"sataDrive", Class::SataDrive, "ata:", "serial", "ZTS0000001", "serial", "ZTS0000001", "revision", "SN01", "model",
     "ZENTARO ZT960SATA"},
    {"enclosure", Class::Enclosure, "ses:", "logicalUnitName", "5000B5A000000E00", "serial", "ZTE0000001", "revision", "0100",
     "product", "ZT BACKPLANE 12"},
    {"nvmeDrive", Class::NvmeDrive, "nvme:", "serialNumber", "VSKN00000001", "serialNumber", "VSKN00000001",
     "firmwareRevision", "VN100", "model", "VESKA VN960"},
};

const DriveKind* driveKind(const std::string& name) {
    for (const DriveKind& k : kDriveKinds)
        if (name == k.name) return &k;
    return nullptr;
}

// The slot an adapter's node gives (its UINumber): none where the scenario
// gives none, or 0, which names no slot (the storage library reports it
// unknown).
std::string slotOf(const json& adapter) {
    if (!adapter.is_object() || !adapter.contains("slot")) return "";
    const json& slot = adapter["slot"];
    const std::string text = slot.is_string() ? slot.get<std::string>() : slot.dump();
    return text == "0" ? "" : text;
}

// The slot the run names a device on that adapter by: its node's, but a
// controller of the one firmware family the scenarios hold that reports a
// fixed slot (the P84xx series, PCI 1D5A:0A30) goes by "0b" wherever it sits,
// and so do the devices behind it.
std::string namedSlotOf(const json& adapter) {
    if (adapter.is_object() && adapter.contains("pci") && adapter["pci"].is_object()) {
        const json& pci = adapter["pci"];
        if (pci.value("vendor", "") == "1D5A" && pci.value("device", "") == "0A30") return "0b";
    }
    return slotOf(adapter);
}

struct Placed {
    const json* entry;
    std::size_t copies;  // a template of the SAS topology stands for this many
    bool reachable;      // its adapter finds it (in the topology, behind a controller, on a disk)
};

void topologyEntries(const json& node, std::size_t copies, std::vector<std::pair<std::string, std::size_t>>& named,
                     std::vector<Placed>& objects) {
    if (!node.is_object() || !node.contains("phys") || !node["phys"].is_array()) return;
    for (const json& phy : node["phys"]) {
        if (!phy.is_object() || !phy.contains("attached")) continue;
        const std::size_t n = copies * static_cast<std::size_t>(std::max<long long>(1, phy.value("count", 1LL)));
        const json& attached = phy["attached"];
        if (attached.is_string()) {
            named.push_back({attached.get<std::string>(), n});
        } else if (attached.is_object()) {
            objects.push_back({&attached, n, true});
            topologyEntries(attached, n, named, objects);
        }
    }
}

}  // namespace

std::vector<Device> serverDevices(const json& scenario) {
    std::vector<Device> devices;
    if (!scenario.is_object() || !scenario.contains("adapters") || !scenario["adapters"].is_array()) return devices;
    std::size_t adapterIndex = 0;
    // Disk numbers: a disk without one takes the lowest no disk has.
    std::set<long long> numbers;
    for (const json& adapter : scenario["adapters"])
        if (adapter.contains("disks") && adapter["disks"].is_array())
            for (const json& disk : adapter["disks"])
                if (disk.contains("number") && disk["number"].is_number()) numbers.insert(disk["number"].get<long long>());
    for (const json& adapter : scenario["adapters"]) {
        const std::string adapterName = text(adapter, "name", "adapter" + std::to_string(adapterIndex++));
        const std::string adapterKind = text(adapter, "kind", "none");
        const json pci = adapter.value("pci", json::object());
        const std::string subsystem = upper(text(pci, "subsystem")), vendor = upper(text(pci, "vendor"));
        const std::string subsystemVendor = upper(text(pci, "subsystemVendor", vendor));
        const bool packageController = subsystem == "0010" && subsystemVendor == "1D5A";
        const json list = adapter.value("devices", json::array());
        // The disks of the adapter, by the device they stand for.
        std::map<std::string, std::vector<std::string>> disksOf;
        std::map<std::string, std::vector<std::string>> diskAliases;
        if (adapter.contains("disks") && adapter["disks"].is_array()) {
            std::size_t index = 0;
            for (const json& disk : adapter["disks"]) {
                const std::string name = text(disk, "name", adapterName + ".disk" + std::to_string(index++));
                long long number = 0;
                if (disk.contains("number") && disk["number"].is_number()) {
                    number = disk["number"].get<long long>();
                } else {
                    for (number = 0; numbers.count(number); ++number) {}
                    numbers.insert(number);
                }
                const std::string device = text(disk, "device");
                disksOf[device].push_back(name);
                if (!text(disk, "instanceId").empty()) diskAliases[device].push_back(text(disk, "instanceId"));
                diskAliases[device].push_back("\\\\.\\PhysicalDrive" + std::to_string(number));
            }
        }
        // The RAID controller of the adapter's list: the devices with a LUN
        // address stand behind it.
        std::string controller;
        const json* controllerEntry = nullptr;
        std::vector<Placed> placed;
        std::size_t index = 0;
        std::map<std::string, const json*> byName;
        for (const json& e : list) {
            if (!e.is_object()) continue;
            std::string name = text(e, "name", adapterName + ".device" + std::to_string(index));
            ++index;
            byName[name] = &e;
            if (text(e, "kind") == "raidController" && controller.empty() && adapterKind == "cissController") {
                controller = name;
                controllerEntry = &e;
            }
        }
        std::vector<std::pair<std::string, std::size_t>> named;
        std::vector<Placed> topology;
        if (adapter.contains("sasTopology")) topologyEntries(adapter["sasTopology"], 1, named, topology);
        std::map<std::string, std::size_t> inTopology;
        for (const auto& [name, n] : named) inTopology[name] += n;
        index = 0;
        std::vector<std::pair<std::string, Placed>> all;
        for (const json& e : list) {
            if (!e.is_object()) continue;
            const std::string name = text(e, "name", adapterName + ".device" + std::to_string(index++));
            const std::string kind = text(e, "kind");
            bool reachable = false;
            if (kind == "raidController") reachable = true;
            else if (!controller.empty() && !text(e, "lunAddress").empty()) reachable = true;
            else if (inTopology.count(name)) reachable = true;
            else if (disksOf.count(name)) reachable = true;
            all.push_back({name, Placed{&e, inTopology.count(name) ? inTopology[name] : 1, reachable}});
        }
        for (const Placed& p : topology) all.push_back({text(*p.entry, "name"), p});

        for (const auto& [name, p] : all) {
            const json& e = *p.entry;
            const std::string kind = text(e, "kind");
            Device d;
            d.target = name;
            d.adapter = adapterName;
            d.slot = namedSlotOf(adapter);
            d.nodes.insert(adapterName);
            for (const std::string& disk : disksOf[name]) d.nodes.insert(disk), d.disks.insert(disk);
            for (const std::string& alias : diskAliases[name]) d.aliases.push_back(alias);
            if (kind == "raidController") {
                d.kind = Class::Controller;
                for (const char* member : {"physicalLuns", "physicalDrives"}) {
                    if (!e.contains(member) || !e[member].is_array()) continue;
                    for (const json& lun : e[member]) {
                        if (!lun.is_object() || !lun.contains("number") || !lun["number"].is_number_integer()) continue;
                        const long long first = lun["number"].get<long long>();
                        const long long count = lun.contains("count") && lun["count"].is_number_integer() ? lun["count"].get<long long>() : 1;
                        for (long long n = first; n < first + std::min(count, 4096LL); ++n) d.listed.insert("#" + std::to_string(n));
                    }
                }
                if (e.contains("enclosureBoxes") && e["enclosureBoxes"].is_array())
                    for (std::size_t i = 0; i < e["enclosureBoxes"].size(); ++i) {
                        const json& box = e["enclosureBoxes"][i];
                        d.listed.insert("box " + (box.is_object() && box.contains("boxIndex") ? box["boxIndex"].dump() : std::to_string(i)));
                    }
                d.serial = text(e, "serialNumber");
                d.key = "ctl:" + (d.serial.empty() ? name : d.serial);
                d.revision = text(e, "firmwareVersion", "1.00");
                d.updated = packageController && name == controller;
            } else if (const DriveKind* k = driveKind(kind)) {
                d.kind = k->kind;
                d.serial = text(e, k->serialMember, k->serialDefault);
                d.key = k->keyPrefix + upper(text(e, k->keyMember, k->keyDefault));
                d.revision = text(e, k->revisionMember, k->revisionDefault);
                d.model = text(e, k->modelMember, k->modelDefault);
                d.updated = keyNames(d.kind, d.model);
                if (d.kind == Class::SasDrive) d.maker = trimmed(text(e, "vendor", "ZENTARO")) == "ZJ";
                if (d.kind == Class::NvmeDrive) {
                    // Reached through the disk its operating system sees.
                    d.updated = d.updated && adapterKind == "nvmeController" && !disksOf[name].empty();
                    d.activatesAtOnce = e.value("activationWithoutReset", true) && !e.contains("commitResetStatus");
                }
            } else {
                continue;
            }
            d.updated = d.updated && p.reachable;
            d.reachable = p.reachable;
            d.entry = e;
            for (const char* quirk : {"activationFails", "serialAfter", "takesRevision", "vanishesOnActivation",
                                      "downloadModesGoneAfter", "slot1ReadOnly", "ofaRefusal", "afterReset"})
                if (e.contains(quirk) && e[quirk] != json(false)) d.quirks.insert(quirk);
            // A template of the topology stands for copies the judge knows
            // no state key of; they count, one each, among those not flashed.
            if (p.copies > 1) d.key.clear(), d.copy = true;
            if (d.kind != Class::Controller && !controller.empty() && !text(e, "lunAddress").empty()) {
                d.controller = controller;
                d.number = lunNumber(text(e, "lunAddress"));
                if (d.number >= 0)
                    d.aliases.push_back((d.kind == Class::Enclosure ? "Enclosure processor, drive number " : "Drive number ") +
                                        std::to_string(d.number));
            }
            for (const char* member : {"sasAddress", "logicalUnitName"})
                if (!text(e, member).empty()) d.aliases.push_back(text(e, member));
            d.sasAddress = upper(text(e, "sasAddress"));
            if (d.kind == Class::Enclosure) {
                d.port = text(e, "port", "1I");
                d.box = e.contains("box") && e["box"].is_number() ? e["box"].dump() : "1";
            }
            // Where its controller reports it: port, box and bay.
            if (controllerEntry && controllerEntry->contains("physicalDrives") && (*controllerEntry)["physicalDrives"].is_array())
                for (const json& drive : (*controllerEntry)["physicalDrives"]) {
                    if (d.serial.empty() || text(drive, "serialNumber") != d.serial || !drive.contains("location")) continue;
                    const json& at = drive["location"];
                    if (at.is_object() && at.contains("box") && at.contains("bay"))
                        d.bay = text(at, "port") + ":" + at["box"].dump() + ":" + at["bay"].dump();
                }
            // The controller's own list of its drives may number a drive too.
            if (controllerEntry && controllerEntry->contains("physicalDrives") && (*controllerEntry)["physicalDrives"].is_array())
                for (const json& drive : (*controllerEntry)["physicalDrives"])
                    if (!d.serial.empty() && text(drive, "serialNumber") == d.serial && drive.contains("number") &&
                        drive["number"].is_number()) {
                        if (d.number < 0) d.number = drive["number"].get<int>();
                        d.aliases.push_back("Drive number " + drive["number"].dump());
                    }
            for (std::size_t i = 0; i < p.copies; ++i) devices.push_back(d);
        }
        if (!controller.empty())
            for (Device& d : devices)
                if (d.kind == Class::Controller && d.target == controller)
                    for (const Device& other : devices)
                        if (other.controller == controller) d.behind.insert(other.target);
    }
    return devices;
}

std::set<std::string> adapterSlots(const json& scenario) {
    std::set<std::string> slots;
    if (!scenario.is_object() || !scenario.contains("adapters") || !scenario["adapters"].is_array()) return slots;
    for (const json& adapter : scenario["adapters"]) {
        const std::string slot = slotOf(adapter);
        slots.insert(slot.empty() ? "ATTR_VALUE_SLOT_UNKNOWN" : slot);
    }
    return slots;
}

std::map<std::string, std::set<std::string>> adapterNodesBySlot(const json& scenario) {
    std::map<std::string, std::set<std::string>> nodes;
    if (!scenario.is_object() || !scenario.contains("adapters") || !scenario["adapters"].is_array()) return nodes;
    std::size_t index = 0;
    for (const json& adapter : scenario["adapters"]) {
        const std::string slot = slotOf(adapter);
        nodes[slot.empty() ? "ATTR_VALUE_SLOT_UNKNOWN" : slot].insert(text(adapter, "name", "adapter" + std::to_string(index++)));
    }
    return nodes;
}

bool wanted(const Device& d, const Mode& mode) {
    if (!d.updated) return false;
    if (!d.maker && !mode.force) return false;
    if (!mode.silent || mode.force) return true;
    const int c = compareVersions(trimmed(d.revision), kNewRevision, d.kind != Class::Controller && d.kind != Class::Enclosure);
    return c < 0 || (c == 0 && mode.rewrite) || (c > 0 && mode.downgrade);
}

// ---------------------------------------------------------------------------
// What a device holds.

const char* holdsText(Holds h) {
    switch (h) {
    case Holds::Nothing: return "holds nothing new";
    case Holds::Runs: return "runs the new image";
    case Holds::Waits: return "holds the new image for the next reboot";
    case Holds::WaitsPowerCycle: return "holds the new image for the next power cycle";
    case Holds::MayHold: return "may hold the new image";
    case Holds::Third: return "runs a third revision";
    case Holds::LeftOut: return "was left out";
    }
    return "";
}

namespace {

bool ownCommand(const Request& r, const Device& d) { return r.onDevice() && !d.target.empty() && r.target == d.target; }

// A command about the drive that its controller takes.
bool controllerCommandAbout(const Request& r, const Device& d) {
    return r.onDevice() && !d.controller.empty() && r.target == d.controller && bmicDriveNumber(r) == d.number &&
           d.number >= 0;
}

bool isNew(const json& revision) {
    return revision.is_string() && trimmed(revision.get<std::string>()) == kNewRevision;
}

}  // namespace

bool isDownload(const Request& r, const Device& d) {
    if (ownCommand(r, d)) {
        if (d.kind == Class::Controller)
            return r.opcode == 0x27 && (r.bmicOpcode == 0xD2 || r.bmicOpcode == 0xF7);
        if (r.kind == Request::Kind::Scsi && r.opcode == 0x3B && r.cdb.size() > 1) {
            const int mode = r.cdb[1] & 0x1F;
            return (mode >= 0x04 && mode <= 0x07) || (mode >= 0x0D && mode <= 0x0F);
        }
        if (r.kind == Request::Kind::Nvme) return r.opcode == 0x11 || r.opcode == 0x10;
        return ataCommand(r) == 0x92;
    }
    // The operating system's firmware requests on the drive's disk.
    if (r.kind == Request::Kind::IoControl && r.signature == "FIRMWARE" && d.disks.count(r.target)) return true;
    return controllerCommandAbout(r, d) && (r.bmicOpcode == 0x36 || r.bmicOpcode == 0x37);
}

namespace {

// The bytes a read of the device's state must bring back to hold it; 0 for a
// request that is no such read.
long long stateReadLength(const Request& r, const Device& d) {
    if (ownCommand(r, d)) {
        if (d.kind == Class::Controller) return r.opcode == 0x26 && r.bmicOpcode == 0x11 ? 13 : 0;
        switch (r.kind) {
        case Request::Kind::Scsi:
            // Standard INQUIRY data to the product revision (a SAS drive's or
            // an enclosure processor's whole revision; a SATA or NVMe drive's
            // eight characters it shows four of); the ATA information page to
            // IDENTIFY DEVICE's firmware revision; an enclosure's download
            // microcode status page with its descriptor.
            if (r.opcode == 0x12 && r.cdb.size() > 2 && (r.cdb[1] & 1) == 0)
                return d.kind == Class::SasDrive || d.kind == Class::Enclosure ? 36 : 0;
            if (r.opcode == 0x12 && r.cdb.size() > 2 && r.cdb[2] == 0x89) return 60 + 54;
            if (r.opcode == 0x1C && r.cdb.size() > 2 && (r.cdb[1] & 1) && r.cdb[2] == 0x0E) return 24;
            return ataCommand(r) == 0xEC ? 54 : 0;
        case Request::Kind::Nvme:
            // IDENTIFY CONTROLLER to its firmware revision; the firmware slot log.
            if (r.opcode == 0x06 && r.namespaceId == 0) return 72;
            return r.opcode == 0x02 ? 64 : 0;
        case Request::Kind::Ata: return r.opcode == 0xEC ? 54 : 0;
        default: return 0;
        }
    }
    // Its controller's identify of it (the firmware at 92) and its deferred
    // update's status record.
    if (controllerCommandAbout(r, d) && r.opcode == 0x26) return r.bmicOpcode == 0x15 ? 100 : r.bmicOpcode == 0x27 ? 92 : 0;
    return 0;
}

}  // namespace

bool readsState(const Request& r, const Device& d) {
    const long long length = stateReadLength(r, d);
    return length > 0 && !r.failed() && r.data >= length;
}

namespace {

// A piece of an image: the download's mode (WRITE BUFFER's mode, DOWNLOAD
// MICROCODE's subcommand) and where the piece ends (bytes; blocks for ATA).
struct Piece {
    int mode = -1;
    long long end = -1;
};

Piece pieceOf(const Request& r) {
    Piece p;
    if (r.kind == Request::Kind::Scsi && r.opcode == 0x3B && r.cdb.size() >= 9) {
        p.mode = r.cdb[1] & 0x1F;
        p.end = (static_cast<long long>(r.cdb[3]) << 16 | r.cdb[4] << 8 | r.cdb[5]) +
                (static_cast<long long>(r.cdb[6]) << 16 | r.cdb[7] << 8 | r.cdb[8]);
        return p;
    }
    if (ataCommand(r) != 0x92) return p;
    // The block count in COUNT (7:0) and LBA (7:0), the offset in LBA (23:8).
    long long count = -1, lba = -1;
    if (r.kind == Request::Kind::Ata) {
        p.mode = r.features & 0xFF;
        count = r.count & 0xFF;
        lba = r.lba;
    } else if (r.opcode == 0x85 && r.cdb.size() > 12) {
        p.mode = r.cdb[4];
        count = r.cdb[6];
        lba = r.cdb[8] | r.cdb[10] << 8 | r.cdb[12] << 16;
    } else if (r.opcode == 0xA1 && r.cdb.size() > 7) {
        p.mode = r.cdb[3];
        count = r.cdb[4];
        lba = r.cdb[5] | r.cdb[6] << 8 | r.cdb[7] << 16;
    }
    if (count >= 0 && lba >= 0) p.end = ((lba >> 8) & 0xFFFF) + (count | (lba & 0xFF) << 8);
    return p;
}

// Whether a download that got no answer may have left the device an image:
// the step that completes or activates it. A controller's image is its
// flash command (F7h) and a drive's behind it the mark that its image is
// pending (37h); an NVMe drive's its commit; a drive's or an enclosure
// processor's the activation (WRITE BUFFER 0Fh, DOWNLOAD MICROCODE 0Fh) or the
// piece that ends its image, as far as the image reaches.
bool completes(const Request& r, const Device& d, const std::map<int, long long>& reach) {
    if (r.bmicOpcode >= 0) return r.bmicOpcode == 0xF7 || r.bmicOpcode == 0x37;
    if (d.kind == Class::NvmeDrive)
        return (r.kind == Request::Kind::Nvme && r.opcode == 0x10) || pieceOf(r).mode == 0x0F || r.kind == Request::Kind::IoControl;
    const Piece p = pieceOf(r);
    if (p.mode < 0) return true;
    if (p.mode == 0x0F) return true;
    const auto it = reach.find(p.mode);
    return it == reach.end() || p.end >= it->second;
}

}  // namespace

namespace {

// How far each mode's image reaches (where its last piece ends), by the
// pieces of `trace`.
std::map<int, long long> reachOf(const Device& d, const Trace& trace) {
    std::map<int, long long> reach;
    for (const Request& r : trace.requests) {
        if (!isDownload(r, d)) continue;
        const Piece p = pieceOf(r);
        if (p.mode >= 0) reach[p.mode] = std::max(reach[p.mode], p.end);
    }
    return reach;
}

// Where a download starts an image afresh: the first piece of one (at offset
// 0), a controller's first collect after its image took, a drive's first
// chunk of a Fenrik image (index 1), an NVMe drive's first piece after its
// commit.
bool startsImage(const Request& r, const Device& d) {
    if (r.bmicOpcode == 0xD2) return true;
    if (r.bmicOpcode == 0x36) return r.cdb.size() > 4 && r.cdb[4] == 1;
    if (r.kind == Request::Kind::Nvme) return r.opcode == 0x11;
    // The operating system's firmware requests: by the NVMe commands they carry.
    if (r.kind == Request::Kind::IoControl) return false;
    const Piece p = pieceOf(r);
    if (p.mode < 0 || p.mode == 0x0F) return false;
    if (r.kind == Request::Kind::Scsi && r.opcode == 0x3B) return r.cdb[3] == 0 && r.cdb[4] == 0 && r.cdb[5] == 0;
    (void)d;
    // DOWNLOAD MICROCODE: the offset in LBA (23:8).
    long long lba = r.lba;
    if (r.kind == Request::Kind::Scsi && r.opcode == 0x85 && r.cdb.size() > 12) lba = r.cdb[8] | r.cdb[10] << 8 | r.cdb[12] << 16;
    if (r.kind == Request::Kind::Scsi && r.opcode == 0xA1 && r.cdb.size() > 7) lba = r.cdb[5] | r.cdb[6] << 8 | r.cdb[7] << 16;
    return ((lba >> 8) & 0xFFFF) == 0;
}

// A download step that, answered, leaves the device a whole image: a
// controller's flash command, a drive's pending mark on its controller, an
// NVMe commit, an activation, or the piece that ends its image.
bool takesWhole(const Request& r, const Device& d, const std::map<int, long long>& reach) {
    if (r.bmicOpcode >= 0) return r.bmicOpcode == 0xF7 || r.bmicOpcode == 0x37;
    if (r.kind == Request::Kind::Nvme) return r.opcode == 0x10;
    if (r.kind == Request::Kind::IoControl) return false;
    (void)d;
    const Piece p = pieceOf(r);
    if (p.mode < 0) return false;
    if (p.mode == 0x0F) return true;
    const auto it = reach.find(p.mode);
    return it != reach.end() && p.end >= it->second;
}

}  // namespace

long long serialReplies(const Trace& trace, const Device& d) {
    long long n = 0;
    for (const Request& r : trace.requests) {
        if (!r.onDevice() || r.target != d.target || r.failed()) continue;
        const bool page80 = r.kind == Request::Kind::Scsi && r.opcode == 0x12 && r.cdb.size() > 2 && (r.cdb[1] & 1) && r.cdb[2] == 0x80;
        if (d.kind == Class::SasDrive) n += page80;
        else if (d.kind == Class::SataDrive) n += page80 || ataCommand(r) == 0xEC;
        else if (d.kind == Class::NvmeDrive) n += r.kind == Request::Kind::Nvme && r.opcode == 0x06 && r.namespaceId == 0;
    }
    return n;
}

std::vector<Reflash> reflashesOf(const Device& d, const Trace& trace, const Trace* reference, bool keptFormer) {
    std::vector<Reflash> found;
    bool readBack = false;  // a read of its state came back since the image took
    const std::map<int, long long> reach = reachOf(d, reference ? *reference : trace);
    // A controller's flash is sent a second time after a first that took:
    // one image, two sends.
    int allowed = d.kind == Class::Controller ? 1 : 0;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t took = kNone;  // where the last whole image took
    for (std::size_t i = 0; i < trace.requests.size(); ++i) {
        const Request& r = trace.requests[i];
        if (took != kNone && readsState(r, d)) readBack = true;
        if (!isDownload(r, d)) continue;
        if (took != kNone && startsImage(r, d)) {
            // An immediate image the device answered but whose read-back
            // did not confirm it is tried in the next mode: the device kept
            // its former firmware through both.
            if (keptFormer && readBack) {
            } else if (allowed > 0) {
                --allowed;
            } else {
                found.push_back({took, i});
            }
            took = kNone;
        }
        // One whose answer never reached the host (its I/O control came back
        // faulted) took, as far as the host can know, nothing.
        if (r.ok && !r.faulted && !r.unanswered && takesWhole(r, d, reach)) {
            took = i;
            readBack = false;
        }
    }
    return found;
}

namespace {

// An I/O control's place among its kind: its node, its command and the
// sizes it hands over and back ("in=880 out=880"), which tell what it
// carries (a segment of an image, an activation, a read).
std::string ioControlKind(const Request& r) {
    const std::size_t in = r.line.find(" in=");
    const std::size_t end = in == std::string::npos ? in : r.line.find(" ->", in);
    const std::string sizes = in == std::string::npos ? "" : r.line.substr(in, end == std::string::npos ? end : end - in);
    // A fault's mark between the sizes and the answer is no size.
    return r.target + " " + commandKey(r) + sizes.substr(0, sizes.find(" ("));
}

// The clean run's I/O controls by that kind, in their order.
using IoControls = std::map<std::string, std::vector<const Request*>>;

IoControls ioControlsOf(const Trace* reference) {
    IoControls clean;
    if (reference)
        for (const Request& r : reference->requests)
            if (r.kind == Request::Kind::IoControl) clean[ioControlKind(r)].push_back(&r);
    return clean;
}

// The I/O controls of a run that failed with an error of the device (not
// busy: that one never left the host) before they carried anything, where
// the clean run's I/O control of the same kind and place among that kind
// carried a download of the device: that download (the clean run's
// request), whose answer was lost on the way. The place tells only where
// the run still went the clean run's way, at its first failure, or where
// the clean run's I/O controls of that kind carry nothing but downloads; in
// the second case, the run having gone its own way since its first failure
// (a download tried again in its next mode takes the place of the next
// device's), the device is a guess, marked in `guessed`.
std::vector<const Request*> lostDownloads(const std::vector<Request>& rs, const Trace* reference, const IoControls& clean,
                                          const Device& d, std::vector<bool>& guessed) {
    std::vector<const Request*> lost(rs.size(), nullptr);
    guessed.assign(rs.size(), false);
    const auto candidate = [&d](const Request& r) {
        return r.kind == Request::Kind::IoControl && !r.ok && r.carried.empty() && r.error != 170 && d.nodes.count(r.target);
    };
    if (!reference || std::none_of(rs.begin(), rs.end(), candidate)) return lost;
    const auto downloadOf = [&](const Request* r) -> const Request* {
        for (std::size_t c : r->carried)
            if (c < reference->requests.size() && isDownload(reference->requests[c], d)) return &reference->requests[c];
        return nullptr;
    };
    std::map<std::string, std::size_t> seen;
    bool failedBefore = false;
    for (std::size_t i = 0; i < rs.size(); ++i) {
        const Request& r = rs[i];
        if (r.kind != Request::Kind::IoControl) continue;
        const std::string key = ioControlKind(r);
        const std::size_t n = seen[key]++;
        const bool first = !failedBefore;
        if (!r.ok) failedBefore = true;
        if (!candidate(r)) continue;
        const auto it = clean.find(key);
        if (it == clean.end() || n >= it->second.size()) continue;
        // A download of any device: what its command is, whoever takes it.
        const auto carriesDownload = [&](const Request* c) {
            return std::any_of(c->carried.begin(), c->carried.end(), [&](std::size_t k) {
                if (k >= reference->requests.size()) return false;
                const Request& q = reference->requests[k];
                if (q.opcode == 0x27 && q.bmicOpcode >= 0)
                    return q.bmicOpcode == 0xD2 || q.bmicOpcode == 0xF7 || q.bmicOpcode == 0x36 || q.bmicOpcode == 0x37;
                if (q.kind == Request::Kind::Scsi && q.opcode == 0x3B) return true;
                if (q.kind == Request::Kind::Nvme) return q.opcode == 0x11 || q.opcode == 0x10;
                return ataCommand(q) == 0x92;
            });
        };
        const bool onlyDownloads = std::all_of(it->second.begin(), it->second.end(), carriesDownload);
        if (!first && !onlyDownloads) continue;
        lost[i] = downloadOf(it->second[n]);
        guessed[i] = !first;
    }
    return lost;
}

Truth truthWith(const Device& d, const Run& run, const Trace* reference, const IoControls& clean);

}  // namespace

Truth truthOf(const Device& d, const Run& run, const Trace* reference) {
    return truthWith(d, run, reference, ioControlsOf(reference));
}

std::vector<Truth> truthsOf(const std::vector<Device>& devices, const Run& run, const Trace* reference) {
    const IoControls clean = ioControlsOf(reference);
    std::vector<Truth> truths;
    for (const Device& d : devices) truths.push_back(truthWith(d, run, reference, clean));
    return truths;
}

namespace {

Truth truthWith(const Device& d, const Run& run, const Trace* reference, const IoControls& clean) {
    Truth t;
    // By its state entry.
    const json entry = !d.key.empty() && run.state.contains(d.key) ? run.state[d.key] : json();
    const auto third = [&d, &t](const json& revision) {
        if (!revision.is_string() || isNew(revision) || trimmed(revision.get<std::string>()) == trimmed(d.revision)) return false;
        t.revision = revision.get<std::string>();
        return true;
    };
    if (entry.is_object() && entry.contains("slots") && entry["slots"].is_array()) {
        const json& slots = entry["slots"];
        const auto slot = [&slots](const json& n) -> json {
            if (!n.is_number_integer() || n.get<long long>() < 1 || n.get<std::size_t>() > slots.size()) return json();
            return slots[n.get<std::size_t>() - 1];
        };
        const json next = slot(entry.value("nextSlot", json())), active = slot(entry.value("activeSlot", json()));
        // A slot that runs from the next reset; else the slot that runs: a
        // drive's WRITE BUFFER 0Fh commits its image to run at once where the
        // drive can (else to run from the next reset, which names it next).
        if (isNew(next)) t.holds = Holds::Waits;
        else if (isNew(active)) t.holds = d.activatesAtOnce ? Holds::Runs : Holds::Waits;
        else if (third(active)) t.holds = Holds::Third;
    } else if (entry.is_object()) {
        // A revision that changed to the package's runs it; a pending image
        // waits; a device already on the package's revision whose entry has
        // nothing pending runs what its flash wrote.
        const json revision = entry.value("revision", json()), pending = entry.value("pendingRevision", json());
        const bool wasNew = trimmed(d.revision) == kNewRevision;
        if (isNew(revision) && !wasNew) t.holds = Holds::Runs;
        // A SATA drive's own saved download runs from its next power
        // cycle; what its controller holds queued for it, from the reboot.
        else if (isNew(pending))
            t.holds = d.kind == Class::SataDrive && !entry.value("pendingOnController", false) ? Holds::WaitsPowerCycle
                                                                                                : Holds::Waits;
        else if (isNew(revision)) t.holds = Holds::Runs;
        else if (third(revision)) t.holds = Holds::Third;
    }

    // By its downloads: "may hold" when its last download got no answer and
    // no read of its state came back after it.
    const std::vector<Request>& rs = run.trace.requests;
    std::vector<bool> guessed;
    const std::vector<const Request*> lost = lostDownloads(rs, reference, clean, d, guessed);
    // The download a request is, as the device would have taken it.
    const auto download = [&rs, &lost](std::size_t i) -> const Request& { return lost[i] ? *lost[i] : rs[i]; };
    std::optional<std::size_t> last, first;
    bool handed = false;  // a drive's image handed to its controller before a 37h
    for (std::size_t i = 0; i < rs.size(); ++i) {
        if (!isDownload(rs[i], d) && !lost[i]) continue;
        if (download(i).bmicOpcode == 0x37 && !handed) continue;
        if (download(i).bmicOpcode == 0x36) handed = true;
        if (!first) first = i;
        last = i;
        if (rs[i].failed()) t.roadFailed = true;
        if (!guessed[i]) t.downloadShown = true;
    }
    t.downloaded = first.has_value();
    if (!first) return t;
    t.firstDownload = static_cast<long long>(*first);
    bool readBack = false;
    for (std::size_t i = *first + 1; i < rs.size(); ++i) {
        const Request& r = rs[i];
        if (stateReadLength(r, d) == 0) continue;
        if (readsState(r, d)) {
            if (i > *last) readBack = true;
        } else {
            t.roadFailed = true;  // a read of its state after its first download failed or came back cut
        }
    }
    // How far each mode's image reaches, by the clean run's pieces (else this
    // run's).
    std::map<int, long long> reach;
    for (const Request& r : (reference ? reference->requests : rs)) {
        if (!isDownload(r, d)) continue;
        const Piece p = pieceOf(r);
        if (p.mode >= 0) reach[p.mode] = std::max(reach[p.mode], p.end);
    }
    const auto unanswered = [&rs, &lost](std::size_t i) { return rs[i].unanswered || lost[i]; };
    const auto downloadAt = [&](std::size_t i) { return isDownload(rs[i], d) || lost[i]; };
    // The step that decides what the device may hold: its last download, or,
    // where that one got no answer and cannot complete an image (a drive's
    // next image handed to its controller, a first piece), the completing
    // step before it, when every download since got no answer either: none
    // of them can be known to have undone it.
    std::size_t decisive = *last;
    if (unanswered(*last) && !completes(download(*last), d, reach))
        for (std::size_t i = *last; i-- > *first;) {
            if (!downloadAt(i)) continue;
            if (!unanswered(i)) break;
            if (completes(download(i), d, reach)) {
                decisive = i;
                break;
            }
        }
    // A lost step that repeats one the device answered before (the
    // controller's second send of its image) leaves it what the first left it.
    const auto step = [](const Request& r) { return commandKey(r) + " " + std::to_string(pieceOf(r).mode); };
    bool repeated = false;
    for (std::size_t i = *first; i < decisive; ++i)
        repeated = repeated || (isDownload(rs[i], d) && !rs[i].failed() && completes(rs[i], d, reach) &&
                                step(rs[i]) == step(download(decisive)));
    // A drive's piece that saves its image for the next reset (WRITE BUFFER
    // or DOWNLOAD MICROCODE 0Dh, 0Eh) leaves nothing a read of the revision
    // it runs could show.
    const int mode = pieceOf(download(decisive)).mode;
    const bool saved = (d.kind == Class::SasDrive || d.kind == Class::SataDrive) && (mode == 0x0D || mode == 0x0E);
    if (unanswered(decisive) && (!readBack || saved) && completes(download(decisive), d, reach) && !repeated)
        t.holds = Holds::MayHold;
    return t;
}

}  // namespace

}  // namespace sweep
