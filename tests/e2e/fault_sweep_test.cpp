// One fault at a time on each request of a traced clean update, at load as
// well as on the flash road: every command each simulated device receives (a
// check condition - hardware error, unit attention, aborted command, not ready
// (becoming ready, operation in progress), medium error, invalid field,
// invalid operation code, write protected -, BUSY, TASK SET FULL, no answer,
// the operator's interrupt (SIGINT, SIGTERM) as it goes through, a hold until
// its flash task is given up (on the flash road), a reply cut to 0 bytes, to 4
// bytes, one byte short, and on the fields of the replies that identify or
// list devices: at every byte of a field a decision is read from, at the
// boundaries of the others), every I/O control each adapter and disk node
// receives (busy, an I/O device error, an answer of no bytes) and every open
// of each node (access denied, sharing violation), each once and every time
// from that request on (an interrupt and a hold once); and two faults where
// the first spends a request's whole retry budget (a controller's NOT READY,
// an I/O control's busy) and the next request of another kind gets one
// transient answer; and the devices' own faults (a drive put in its bay in
// place of another, a drive whose activations fail, an NVMe drive whose only
// slot is read-only), in the demo server with /s. Over the demo server and
// each example server the demo package flashes a device of, in version
// variants (the server as it stands, its devices on the package's version, on
// a newer one, mixed, and on revisions of five to eight characters - 05.20,
// 5.100, 10.00 ... - and their four-character cousins) and modes (/s, no /s,
// /s /e): the demo server as it stands and its single-revision and mixed
// variants with /s at every instance of every request, the other /s sweeps at
// the first and last, the other modes at the first. A clean run of each sweep
// records the requests; a run that stops after the properties tells which of
// them the inventory sent.
//
// Each run is kept in the judge's form (sweep::loadRun: scenario.json,
// state-after.json, trace.txt, stdout.txt, exit, args, log/) and judged by
// sweep::judge against its scenario and its sweep's clean run, which is
// judged on its own (sweep::judgeClean); a run past its time limit is killed
// and is a breach. Every sweep the enumeration lists must be there with
// cases, every server changes a device in its clean run as it stands, every
// device a sweep is to flash is reached by a case, and the list of servers
// is pinned (kUpdatedServers). A run whose every breach is a known product
// fault (kKnownFaults: the item that mends it) is counted and printed, not
// failed; any other breach fails the sweep.
//
// make test runs a deterministic slice (every kind of request and every kind
// of fault in every variant and every mode, CORVEX_FAULT_SWEEP_RUNS runs,
// about 700); CORVEX_FAULT_SWEEP=full (make test-sweep-full) runs every case.
// CORVEX_FAULT_SWEEP_STRIDE=N takes every Nth of the chosen cases,
// CORVEX_FAULT_SWEEP_PART=i/n the i-th of n parts,
// CORVEX_FAULT_SWEEP_FILTER=TEXT those whose description holds TEXT,
// CORVEX_FAULT_SWEEP_SERVERS=REGEX the sweeps whose label (server, variant
// and options, as "demo@5.30 /s") matches, CORVEX_FAULT_SWEEP_THREADS=N runs
// N at a time (default 4), CORVEX_FAULT_SWEEP_TIME_SCALE=N sets
// CORVEX_TIME_SCALE for the runs (default 1000),
// CORVEX_FAULT_SWEEP_RUN_LIMIT=S kills a run after S seconds (default 120; 4 s
// more for each other copy of the device its fault answers),
// CORVEX_FAULT_SWEEP_REPORT=FILE writes every breaking case there and
// CORVEX_FAULT_SWEEP_KEEP=DIR keeps its run folder there (with its sweep's
// clean run, for corvex-sweep-judge --clean); CORVEX_FAULT_SWEEP=count only
// counts the cases, and CORVEX_FAULT_SWEEP_HOST names another tarvo-host
// (beside its library) to run. A value a control does not take, and a
// choice that leaves no case, fail the sweep before any run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "build_path.h"
#include "scratch_dir.h"
#include "sweep_judge.h"
#include "text_file.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using sweep::commandKey;
using sweep::hex;
using sweep::Request;
using testsupport::readFile;
using testsupport::writeFile;

// ---------------------------------------------------------------------------
// The layouts of the replies that identify a device or list devices, for
// cuts on their fields: SPC's standard INQUIRY data and unit serial number
// page, SAT's ATA information page, ACS's IDENTIFY DEVICE data, the
// controller's identify controller and identify physical drive records, its
// lists of physical and logical LUNs, and NVMe's identify data structures.
// A field a decision is read from (a version, a serial number, a count, a
// list entry) is cut at every byte; the others before, inside, one byte
// short of their end and after.

struct Field {
    int start;
    int length;
    const char* name;
    bool decides = false;
};

const Field kStandardInquiry[] = {
    {4, 1, "additional length"}, {8, 8, "vendor", true}, {16, 16, "product", true}, {32, 4, "revision", true}};
const Field kIdentifyDevice[] = {{20, 20, "serial number", true}, {46, 8, "firmware revision", true},
                                 {54, 40, "model number", true},  {120, 4, "addressable sectors"},
                                 {200, 8, "48-bit sectors"},      {216, 8, "world wide name"}};
const Field kIdentifyPhysicalDrive[] = {
    {2, 2, "block size"},        {4, 4, "total blocks"},  {12, 8, "vendor"},      {20, 32, "product"},
    {52, 40, "serial number", true}, {92, 8, "firmware", true}, {103, 1, "presence"}, {112, 2, "port"},
    {114, 1, "box"},             {115, 1, "bay"},         {116, 4, "rotation"},   {120, 1, "device type"},
    {142, 8, "WWID"},            {1220, 1, "box index"},  {1736, 1, "path mask"}, {1738, 1, "active path"},
    {1739, 16, "path names"},    {1763, 1, "LUN count"}};
// BMIC IDENTIFY CONTROLLER: the logical drives configured, the running and
// the pending firmware revision.
const Field kBmicIdentifyController[] = {{0, 1, "logical drive count", true},
                                         {5, 4, "running firmware revision", true},
                                         {9, 4, "pending firmware revision", true}};
const Field kIdentifyController[] = {{0, 2, "PCI vendor"},          {4, 20, "serial number", true},
                                     {24, 40, "model number", true}, {64, 8, "firmware revision", true},
                                     {260, 1, "firmware updates"},   {516, 4, "namespace count", true}};
const Field kIdentifyNamespace[] = {{0, 8, "size"}, {8, 8, "capacity"}, {26, 1, "formatted LBA size"},
                                    {128, 4, "LBA format 0"}};

// The cuts that fall on a layout's fields, placed at `base` in the reply.
template <std::size_t N>
void addCuts(std::map<long long, std::string>& cuts, const Field (&fields)[N], int base = 0) {
    for (const Field& f : fields) {
        const long long start = base + f.start, end = start + f.length;
        if (f.decides) {
            for (long long at = start; at <= end; ++at)
                cuts.emplace(at, at == start ? std::string("before the ") + f.name
                                 : at == end ? std::string("after the ") + f.name
                                             : "the " + std::string(f.name) + " cut after " +
                                                   std::to_string(at - start) + " of its " + std::to_string(f.length) + " bytes");
            continue;
        }
        cuts.emplace(start, std::string("before the ") + f.name);
        if (f.length > 1) cuts.emplace(start + 1, std::string("inside the ") + f.name);
        if (f.length > 2) cuts.emplace(end - 1, std::string("one byte short of the ") + f.name + "'s end");
        cuts.emplace(end, std::string("after the ") + f.name);
    }
}

// A CISS LUN report (C2h, C3h): the list length and the header at every
// byte, the first entry at every byte, and every later entry at its start,
// inside its LUN address and after it.
void addLunListCuts(std::map<long long, std::string>& cuts, const Request& r) {
    const int entry = r.cdb.size() > 1 && r.cdb[1] != 0 ? 24 : 8;
    const Field header[] = {{0, 4, "list length", true}, {4, 4, "list header", true}};
    addCuts(cuts, header);
    for (long long at = 8, n = 0; at < r.data; at += entry, ++n) {
        const std::string name = "list entry " + std::to_string(n);
        if (n == 0) {
            for (long long b = 1; b < entry; ++b)
                cuts.emplace(at + b, name + " cut after " + std::to_string(b) + " of its " + std::to_string(entry) + " bytes");
        } else {
            cuts.emplace(at + 1, name + " cut after 1 byte");
            cuts.emplace(at + 7, name + " cut inside its LUN address");
            if (entry > 8) cuts.emplace(at + 17, name + " cut after its device type");
        }
        cuts.emplace(at, "before " + name);
    }
}

// The field cuts of a reply that identifies a device, by offset; none for
// any other reply. The cut to 0 bytes, to 4 bytes and one byte short are
// kinds of their own.
std::map<long long, std::string> fieldCuts(const Request& r) {
    std::map<long long, std::string> cuts;
    const bool scsi = r.kind == Request::Kind::Scsi;
    if (scsi && r.opcode == 0x12 && r.cdb.size() > 2) {
        if ((r.cdb[1] & 1) == 0) {
            addCuts(cuts, kStandardInquiry);
        } else if (r.cdb[2] == 0x80 && r.data > 4) {
            const Field page[] = {{2, 2, "page length"}, {4, static_cast<int>(r.data) - 4, "serial number", true}};
            addCuts(cuts, page);
        } else if (r.cdb[2] == 0x89) {
            addCuts(cuts, kIdentifyDevice, 60);
        }
    } else if (sweep::ataCommand(r) == 0xEC) {
        addCuts(cuts, kIdentifyDevice);
    } else if (scsi && r.opcode == 0x26 && r.bmicOpcode == 0x15) {
        addCuts(cuts, kIdentifyPhysicalDrive);
    } else if (scsi && r.opcode == 0x26 && r.bmicOpcode == 0x11) {
        addCuts(cuts, kBmicIdentifyController);
    } else if (scsi && (r.opcode == 0xC2 || r.opcode == 0xC3)) {
        addLunListCuts(cuts, r);
    } else if (r.kind == Request::Kind::Nvme && r.opcode == 0x06) {
        if (r.namespaceId == 0) addCuts(cuts, kIdentifyController);
        else addCuts(cuts, kIdentifyNamespace);
    }
    std::erase_if(cuts, [&r](const auto& cut) {
        return cut.first <= 0 || cut.first == 4 || cut.first >= r.data - 1;
    });
    return cuts;
}

// ---------------------------------------------------------------------------
// The faults.

// One kind of fault: its label (the slice covers each), and the members of
// the scenario's fault entry that make it.
struct FaultKind {
    std::string label;
    json members;
};

json checkCondition(int key, int asc, int ascq) {
    return {{"reply", "checkCondition"}, {"sense", {{"key", key}, {"asc", hex(asc)}, {"ascq", ascq}}}};
}

// The kinds a request takes, with the cut each one names. A cut that leaves
// the reply whole, or that another kind already makes, is left out.
std::vector<std::pair<FaultKind, std::string>> kindsFor(const Request& r) {
    std::vector<std::pair<FaultKind, std::string>> kinds;
    const auto add = [&kinds](std::string label, json members, std::string note = "") {
        kinds.push_back({FaultKind{std::move(label), std::move(members)}, std::move(note)});
    };
    const auto cut = [](long long bytes) { return json{{"reply", "shortReply"}, {"bytes", bytes}}; };
    switch (r.kind) {
    case Request::Kind::Scsi:
        add("hardware error", checkCondition(4, 0x44, 0));
        add("unit attention", checkCondition(6, 0x29, 0));
        add("aborted command", checkCondition(0x0B, 0, 0));
        add("busy", {{"reply", "busy"}});
        add("task set full", {{"reply", "taskSetFull"}});
        add("time-out", {{"reply", "timeOut"}});
        add("not ready, becoming ready", checkCondition(2, 0x04, 0x01));
        add("not ready, operation in progress", checkCondition(2, 0x04, 0x07));
        add("medium error", checkCondition(3, 0x11, 0x00));
        add("invalid field in CDB", checkCondition(5, 0x24, 0x00));
        add("invalid operation code", checkCondition(5, 0x20, 0x00));
        add("write protected", checkCondition(7, 0x27, 0x00));
        // The operator's Ctrl+C, or the session's end, as the command goes
        // through; a device that hangs on it until its flash task is given
        // up.
        add("interrupt", {{"reply", "interrupt"}});
        add("session end", {{"reply", "interrupt"}, {"signal", "SIGTERM"}});
        add("hold", {{"reply", "hold"}, {"seconds", 3600}});
        break;
    case Request::Kind::Nvme:
        add("hardware error", checkCondition(4, 0x44, 0));
        add("time-out", {{"reply", "timeOut"}});
        break;
    case Request::Kind::Ata:
        add("hardware error", checkCondition(4, 0x44, 0));
        add("time-out", {{"reply", "timeOut"}});
        break;
    case Request::Kind::IoControl:
        add("I/O control busy", {{"error", 170}});
        add("I/O control device error", {{"error", 1117}});
        if (r.ok && r.data > 0) add("I/O control answered with no bytes", cut(0));
        return kinds;
    case Request::Kind::Open:
        add("open refused: access denied", {{"error", 5}});
        add("open refused: sharing violation", {{"error", 32}});
        return kinds;
    }
    if (r.data > 4) add("cut to 4 bytes", cut(4));
    if (r.data > 0) add("cut to 0 bytes", cut(0));
    if (r.data > 1 && r.data - 1 != 4) add("cut one byte short", cut(r.data - 1));
    for (const auto& [bytes, field] : fieldCuts(r)) add("cut on a field", cut(bytes), field);
    return kinds;
}

bool boundaryCut(const FaultKind& kind) { return kind.label == "cut on a field"; }

// A fault that happens once whatever its count: the run is interrupted, or
// the task that sent the held command is given up.
bool onceOnly(const FaultKind& kind) { return kind.label == "interrupt" || kind.label == "session end" || kind.label == "hold"; }


// The fault entry that hits the request, without its "after".
json faultFor(const Request& r, const FaultKind& kind) {
    json fault = kind.members;
    switch (r.kind) {
    case Request::Kind::Scsi:
        fault["opcode"] = hex(r.opcode);
        if (r.bmicOpcode >= 0) fault["bmicOpcode"] = hex(r.bmicOpcode);
        break;
    case Request::Kind::Nvme: fault["opcode"] = hex(r.opcode); break;
    case Request::Kind::Ata: fault["ataCommand"] = hex(r.opcode); break;
    case Request::Kind::IoControl:
        fault["on"] = "ioctl";
        fault["controlCode"] = hex(r.controlCode, 1);
        if (!r.signature.empty()) {
            fault["signature"] = r.signature;
            fault["function"] = hex(r.function, 1);
        }
        break;
    case Request::Kind::Open: fault["on"] = "open"; break;
    }
    return fault;
}

// ---------------------------------------------------------------------------
// The scenario's entries the faults go in.

bool namesCopy(const std::string& entryName, const std::string& target) {
    if (entryName == target) return true;
    if (target.size() <= entryName.size() + 1 || target.compare(0, entryName.size(), entryName) != 0 ||
        target[entryName.size()] != '.')
        return false;
    return target.find_first_not_of("0123456789", entryName.size() + 1) == std::string::npos;
}

json* findInTopology(json& entry, const std::string& target) {
    if (!entry.is_object()) return nullptr;
    if (entry.contains("kind") && entry.contains("name") && entry["name"].is_string() &&
        namesCopy(entry["name"].get<std::string>(), target))
        return &entry;
    if (entry.contains("phys"))
        for (json& phy : entry["phys"])
            if (phy.contains("attached"))
                if (json* found = findInTopology(phy["attached"], target)) return found;
    return nullptr;
}

// The entry of a device (a device of an adapter's list or of its SAS
// topology: a copied entry stands for each of its copies) or of a node (an
// adapter or a disk); null when the scenario has none (a logical drive).
json* findEntry(json& server, const Request& r) {
    if (!server.contains("adapters")) return nullptr;
    for (json& adapter : server["adapters"]) {
        if (!r.onDevice()) {
            if (adapter.value("name", "") == r.target) return &adapter;
            if (adapter.contains("disks"))
                for (json& disk : adapter["disks"])
                    if (disk.value("name", "") == r.target) return &disk;
            continue;
        }
        if (adapter.contains("devices"))
            for (json& device : adapter["devices"])
                if (device.value("name", "") == r.target) return &device;
        if (adapter.contains("sasTopology"))
            if (json* found = findInTopology(adapter["sasTopology"], r.target)) return found;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// Version variants: the same server with the revisions of its devices
// rewritten, so that a misread version can no longer lead to the right
// flash by chance. A device's revision stands in the scenario up to four
// times - its own entry, its controller's list of its drives or enclosure
// boxes, the disk its system sees - and each place gets the same one; a
// PCI revision (a number) stays.

// A revision field of the scenario and the room it has.
struct RevisionField {
    json* value;
    std::size_t width;    // the characters the device reports of it
    std::string device;   // the device it belongs to (its serial number, or its entry's name)
};

// The identity a device's revision fields share: its serial number, an
// enclosure processor behind a controller by its number there, else its name.
std::string identityOf(const json& node, const std::string& adapter) {
    const std::string kind = node.value("kind", "");
    if (kind == "raidController") return adapter + "/" + node.value("name", "");
    if (kind == "enclosure" && node.contains("lunAddress")) {
        // Its number behind the controller: as the enclosure box names it.
        const std::string lun = node.value("lunAddress", "");
        if (lun.size() == 16) {
            const unsigned v = static_cast<unsigned>(std::stoul(lun.substr(12, 2), nullptr, 16)) |
                               (static_cast<unsigned>(std::stoul(lun.substr(14, 2), nullptr, 16)) & 0x3F) << 8;
            return adapter + "/sep[" + std::to_string(v - 256) + "]";
        }
    }
    return node.value("serial", node.value("serialNumber", adapter + "/" + node.value("name", "")));
}

// Every revision the scenario gives a device (a "revision",
// "firmwareRevision" or "firmwareVersion" text; a RAID controller's
// "firmwareVersion" given where the scenario leaves it to its default), with
// the device it belongs to. `names` maps the adapter's device names to their
// identities, for its disks.
void revisionFields(json& node, std::vector<RevisionField>& fields, const std::string& adapter,
                    const std::map<std::string, std::string>& names) {
    if (node.is_array()) {
        for (json& item : node) revisionFields(item, fields, adapter, names);
        return;
    }
    if (!node.is_object()) return;
    const std::string kind = node.value("kind", "");
    // Its own fields: the width its device reports, four characters unless
    // it is a SATA or NVMe drive's.
    std::size_t width = kind == "sataDrive" || kind == "nvmeDrive" ? 8 : 4;
    std::string identity = kind.empty() ? "" : identityOf(node, adapter);
    if (kind.empty() && node.contains("device") && node["device"].is_string() && names.count(node["device"].get<std::string>())) {
        // A disk: its device's, as wide as its device's own field.
        identity = names.at(node["device"].get<std::string>());
        width = 8;
    }
    if (kind == "raidController" && !node.contains("firmwareVersion")) node["firmwareVersion"] = "1.00";
    for (const char* member : {"revision", "firmwareRevision", "firmwareVersion"})
        if (node.contains(member) && node[member].is_string())
            fields.push_back({&node[member], width, identity.empty() ? adapter + "/" + std::to_string(fields.size()) : identity});
    // The controller's view of its drives (by serial number) and of its
    // enclosure processors (by their numbers).
    if (kind == "raidController") {
        if (node.contains("physicalDrives") && node["physicalDrives"].is_array())
            for (json& drive : node["physicalDrives"])
                if (drive.is_object() && drive.contains("firmwareRevision") && drive["firmwareRevision"].is_string())
                    fields.push_back({&drive["firmwareRevision"], 8, drive.value("serialNumber", adapter + "/drive" + drive.value("number", json()).dump())});
        if (node.contains("enclosureBoxes") && node["enclosureBoxes"].is_array())
            for (json& box : node["enclosureBoxes"])
                if (box.is_object() && box.contains("revision") && box["revision"].is_string())
                    fields.push_back({&box["revision"], 4, adapter + "/sep" + (box.contains("seps") ? box["seps"].dump() : "")});
    }
    for (auto& [key, value] : node.items()) {
        if (!value.is_structured() || (kind == "raidController" && (key == "physicalDrives" || key == "enclosureBoxes"))) continue;
        if (key == "adapters" && value.is_array()) {
            for (json& a : value) {
                const std::string name = a.value("name", "");
                std::map<std::string, std::string> own;
                if (a.contains("devices") && a["devices"].is_array())
                    for (const json& d : a["devices"])
                        if (d.is_object() && d.contains("name")) own[d.value("name", "")] = identityOf(d, name);
                revisionFields(a, fields, name, own);
            }
            continue;
        }
        revisionFields(value, fields, adapter, names);
    }
}

struct Variant {
    const char* label;  // appended to the server's label
    // The revision of the n-th device whose narrowest field holds `width`
    // characters (counted apart for fields of four and of eight); null: the
    // server as it stands.
    std::function<std::string(std::size_t n, std::size_t width)> pick;
    std::vector<const char*> modes;  // tarvo-host's options, each a sweep of its own
};

// Revisions of five to eight characters and their four-character cousins,
// by the installer's version rules: 05.20 and 05.20.00 equal 5.20; 5.100 (100
// against 20), 10.00 and 6.00.01 are newer; 5.10.99 and 5.19.999 older (in a
// radix of 100 and of 1000); 05.2 is older (2 against 20), 0520 newer (520),
// 5.19 older.
const char* const kLongRevisions[] = {"05.20", "5.100", "6.00.01", "10.00", "5.10.99", "05.20.00", "5.19.999"};
const char* const kShortRevisions[] = {"05.2", "0520", "5.19", "5.20"};

std::string longForm(std::size_t n, std::size_t width, std::size_t offset) {
    return width >= 8 ? kLongRevisions[(n + offset) % std::size(kLongRevisions)]
                      : kShortRevisions[(n + offset / 2) % std::size(kShortRevisions)];
}

const std::vector<Variant>& variants() {
    static const std::vector<Variant> all = {
        {"", nullptr, {"/s", ""}},
        {"@5.20", [](std::size_t, std::size_t) { return std::string(sweep::kNewRevision); }, {"/s", "/s /e"}},
        {"@5.30", [](std::size_t, std::size_t) { return std::string("5.30"); }, {"/s", ""}},
        // Newer, the package's and older, in turn.
        {"@mixed", [](std::size_t n, std::size_t) { return std::string(n % 3 == 0 ? "5.30" : n % 3 == 1 ? "5.20" : "5.00"); },
         {"/s", "", "/s /e"}},
        // The long forms in turn, and again from another place in their order.
        {"@long", [](std::size_t n, std::size_t width) { return longForm(n, width, 0); }, {"/s", "", "/s /e"}},
        {"@long-b", [](std::size_t n, std::size_t width) { return longForm(n, width, 4); }, {"/s"}},
    };
    return all;
}

json variantOf(const json& scenario, const Variant& v) {
    json out = scenario;
    if (!v.pick) return out;
    std::vector<RevisionField> fields;
    revisionFields(out, fields, "", {});
    // Each device's revision fits its narrowest field; its n counts the
    // devices of that width before it, in the order their first field comes.
    std::map<std::string, std::size_t> width;
    for (const RevisionField& f : fields)
        width[f.device] = width.count(f.device) ? std::min(width[f.device], f.width) : f.width;
    std::map<std::string, std::size_t> number;
    std::map<std::size_t, std::size_t> ofWidth;
    for (const RevisionField& f : fields)
        if (!number.count(f.device)) number.emplace(f.device, ofWidth[width[f.device]]++);
    for (RevisionField& f : fields) *f.value = v.pick(number[f.device], width[f.device]);
    return out;
}

// A sweep's label: the server, its variant and its options ("demo@5.20 /s /e").
std::string sweepLabel(const std::string& server, const Variant& v, const std::string& mode) {
    return server + v.label + (mode.empty() ? " (no /s)" : " " + mode);
}

// ---------------------------------------------------------------------------
// A run, kept as the judge reads it (sweep::loadRun).

// The time scale of the runs (CORVEX_FAULT_SWEEP_TIME_SCALE, default 1000):
// the judge holds a run to its product time, which the scale leaves as it
// is, and a run that retries for an hour of product time then takes
// seconds, not a minute.
std::string timeScale() {
    const char* text = std::getenv("CORVEX_FAULT_SWEEP_TIME_SCALE");
    return text && *text ? text : "1000";
}

// The wall time a run may take (CORVEX_FAULT_SWEEP_RUN_LIMIT seconds,
// default 120), and 4 s more for each other copy of the device its fault
// answers (a fault on a template of the topology answers for every copy, and
// each may spend a whole retry budget): a run past it is killed, and is a
// breach of its own.
long runLimitSeconds(std::size_t copies = 1) {
    const char* text = std::getenv("CORVEX_FAULT_SWEEP_RUN_LIMIT");
    const long base = text && *text ? std::max(1L, std::atol(text)) : 120;
    return base + 4 * static_cast<long>(copies > 1 ? copies - 1 : 0);
}

// The copies of a device the clean run reached: "bay.0" stands for every
// "bay.N".
std::size_t copiesOf(const std::string& target, const sweep::Trace& clean) {
    const std::size_t dot = target.rfind('.');
    if (dot == std::string::npos || target.find_first_not_of("0123456789", dot + 1) != std::string::npos) return 1;
    const std::string stem = target.substr(0, dot + 1);
    std::set<std::string> copies;
    for (const sweep::Request& r : clean.requests)
        if (r.target.compare(0, stem.size(), stem) == 0 &&
            r.target.find_first_not_of("0123456789", stem.size()) == std::string::npos)
            copies.insert(r.target);
    return std::max<std::size_t>(1, copies.size());
}

const char kRuleRunLimit[] = "run-limit";

// A run whose files are not one run (sweep::loadRun's reason).
const char kRuleUnreadable[] = "unreadable";

struct Ran {
    sweep::Run run;
    bool timedOut = false;
    std::string unreadable;  // why its folder does not read as one run; empty: it does
};

// tarvo-host over a scenario in a folder of its own, which it leaves in the
// judge's form (scenario.json, state-after.json, trace.txt, stdout.txt,
// exit, args, log/, record.json) beside the package copy and the system
// drive, its environment given on the command line so that runs go on side
// by side. A run that calls Install keeps its record; one that stops after
// the properties (`installs` false) has none to keep.
Ran runHost(const fs::path& folder, const json& server, const std::string& options, std::size_t copies = 1,
            bool installs = true) {
    fs::remove_all(folder);
    fs::create_directories(folder / "pkg");
    fs::create_directories(folder / "sys");
    for (const auto& entry : fs::directory_iterator(e2e::buildPath(CORVEX_DEMO_PACKAGE)))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), folder / "pkg" / entry.path().filename());
    writeFile(folder / "scenario.json", server.dump(1));
    {
        std::istringstream words(options);
        std::string args;
        for (std::string word; words >> word;) args += word + "\n";
        writeFile(folder / "args", args);
    }
    const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
    std::string command = "cd " + quoted(folder / "pkg") + " && systemdrive=" + quoted(folder / "sys") +
                          " CORVEX_SIM_SERVER=" + quoted(folder / "scenario.json") +
                          " CORVEX_SIM_STATE=" + quoted(folder / "state-after.json") + " CORVEX_TIME_SCALE=" + timeScale() +
                          " CORVEX_SIM_TRACE=" + quoted(folder / "trace.txt") + " CORVEX_SIM_TRACE_CLOCK=1";
    const char* host = std::getenv("CORVEX_FAULT_SWEEP_HOST");
    command += " timeout -k 10 " + std::to_string(runLimitSeconds(copies)) + " " +
               quoted(host && *host ? host : e2e::buildPath(CORVEX_TARVO_HOST)) + " " + options + " > " +
               quoted(folder / "stdout.txt") + " 2>&1";
    const int status = std::system(command.c_str());
    Ran ran;
    const int code = (status & 0x7f) == 0 ? (status >> 8) & 0xff : -1;
    ran.timedOut = code == 124 || code == 137;
    writeFile(folder / "exit", std::to_string(code) + "\n");
    if (!fs::exists(folder / "trace.txt")) writeFile(folder / "trace.txt", "");
    const fs::path logs = folder / "sys" / "tvksystem" / "log";
    if (fs::exists(logs)) fs::rename(logs, folder / "log");
    // The run record is kept beside the logs, as record-run.sh keeps it.
    if (fs::exists(folder / "log"))
        for (const auto& entry : fs::directory_iterator(folder / "log"))
            if (entry.path().extension() == ".json") fs::rename(entry.path(), folder / "record.json");
    if (!sweep::loadRun(folder, ran.run, ran.unreadable, installs && sweep::kRecordRequired) && ran.unreadable.empty())
        ran.unreadable = "it cannot be read";
    return ran;
}

using sweep::Breach;

// What Install's message says when the run gave up a flash task that
// stopped beating.
const char kGivenUp[] = "Not all threads completed successfully";

// ---------------------------------------------------------------------------
// Known faults: runs that break a rule only through a product fault that is
// being mended elsewhere (the issue item that mends it, first). A run is
// expected to break only when every one of its breaches matches an entry for
// its case; any other breach fails the sweep. Empty this list as the items
// land: an entry nothing matches any more fails a sweep that was not
// narrowed to some of its cases.
struct KnownFault {
    const char* item;     // who mends it
    const char* server;   // regex on the sweep's label (server, variant and options)
    const char* command;  // regex on the request's command key ("clean": the clean run)
    int road;             // 0: at load, 1: on the flash road, -1: either
    const char* rule;
    const char* text;     // regex on the breach's device and text
    bool givenUp;         // only runs that gave up a flash task
};

const std::vector<KnownFault> kKnownFaults = {
};

// The known fault a breach of a run matches, if any: `command` is the
// request's command key ("clean" for a clean run), `road` 0 at load, 1 on
// the flash road, -1 for a clean run.
const KnownFault* knownFault(const std::string& server, const std::string& command, int road, bool givenUp,
                             const Breach& b) {
    for (const KnownFault& k : kKnownFaults) {
        if (b.rule != k.rule || (k.road >= 0 && road != k.road) || (k.givenUp && !givenUp)) continue;
        if (!std::regex_search(server, std::regex(k.server)) || !std::regex_search(command, std::regex(k.command)) ||
            !std::regex_search(b.device + ": " + b.text, std::regex(k.text)))
            continue;
        return &k;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The cases.

struct Case {
    std::string server;  // the sweep's label
    Request request;     // the traced request it hits first
    bool atLoad = false;
    FaultKind kind;
    std::string note;    // a field cut's place
    bool once = true;
    json fault;          // the scenario's fault entry
    // Instead of a fault: members the device's entry gets (a drive put in
    // its bay in place of another, activations that fail, a read-only only
    // slot), its own fault; `request` is then its first download.
    std::optional<json> members;
    // Two faults: the first spends the request's retry budget, the second
    // is one transient answer to a later request of another kind.
    std::optional<json> second;
    Request secondRequest;  // the request the second hits
    std::string group;   // the request's kind: server (without its variant), target, command and road
    std::string variant; // the server's version variant ("" for the server as it stands)
    std::string mode;    // tarvo-host's options

    std::string describe() const {
        if (members) return server + " " + request.target + " " + members->dump() + " (its own)";
        return server + " " + request.target + " " + fault.dump() + (second ? " then " + second->dump() : "") +
               (note.empty() ? "" : " (" + note + ")") + (atLoad ? " at load" : " on the flash road") + " on `" +
               request.line + "`";
    }
    std::string kindLabel() const { return kind.label + (second ? "" : once ? " once" : " every time"); }
    std::string stratum() const { return group + " | " + kindLabel() + " | " + variant + " | " + mode; }
};

// A target's kind in the group names: a copy of a topology entry ("bay.17")
// by its entry's name.
std::string targetKind(const std::string& target) {
    const std::size_t dot = target.rfind('.');
    if (dot != std::string::npos && dot + 1 < target.size() &&
        target.find_first_not_of("0123456789", dot + 1) == std::string::npos)
        return target.substr(0, dot);
    return target;
}

// FNV-1a: a hash that is the same on every machine and every run.
std::uint64_t stableHash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

struct Sweep {
    std::string label;      // server, variant and options
    std::string server;     // the server's own label
    const Variant* variant = nullptr;
    std::string mode;
    bool everyInstance = false;  // else the first and last instance of each request
    bool firstOnly = false;      // only the first instance of each request
    json scenario;
    fs::path cleanFolder;   // the clean run, kept for the judge
    sweep::Clean clean;
    std::vector<Breach> cleanBreaches;
    std::vector<Case> cases;
    std::set<std::string> unplaced;  // targets of requests the scenario has no entry for
};

// The retry budgets two-fault cases spend: a controller's NOT READY (its
// first answer and 60 more), an I/O control's busy (its first and 9 more).
constexpr int kNotReadyBudget = 61;
constexpr int kBusyBudget = 10;
// The kinds of request after the first fault's that take the second, each in
// a case of its own.
constexpr std::size_t kFollowers = 8;

// The cases of a server, from its clean runs' traces.
std::vector<Case> casesOf(Sweep& sweep, const std::vector<Request>& load, const std::vector<Request>& update) {
    std::map<std::string, std::size_t> loaded;
    for (const Request& r : load) ++loaded[r.stream()];

    // The instances to fault: all, or per kind of request and road the
    // first and the last.
    std::vector<std::size_t> chosen;
    {
        std::map<std::string, std::size_t> seen;
        std::map<std::string, std::pair<std::size_t, std::size_t>> firstLast;
        std::vector<std::string> order;
        for (std::size_t i = 0; i < update.size(); ++i) {
            const Request& r = update[i];
            const bool atLoad = seen[r.stream()]++ < loaded[r.stream()];
            if (sweep.everyInstance) {
                chosen.push_back(i);
                continue;
            }
            const std::string key = targetKind(r.target) + " " + commandKey(r) + (atLoad ? " load" : " flash");
            if (!firstLast.count(key)) {
                firstLast[key] = {i, i};
                order.push_back(key);
            }
            firstLast[key].second = i;
        }
        for (const std::string& key : order) {
            chosen.push_back(firstLast[key].first);
            if (firstLast[key].second != firstLast[key].first && !sweep.firstOnly) chosen.push_back(firstLast[key].second);
        }
        std::sort(chosen.begin(), chosen.end());
    }
    std::vector<bool> firstOfItsKind(update.size(), false);
    {
        std::set<std::string> keys;
        for (std::size_t i = 0; i < update.size(); ++i)
            firstOfItsKind[i] = keys.insert(targetKind(update[i].target) + " " + commandKey(update[i])).second;
    }

    // The requests of its stream before each one that a fault on it lets
    // through, as the simulator counts them: a device's fault names a CDB
    // operation code (and BMIC opcode), and also takes the NVMe commands of
    // that opcode when it is a cut, a time-out or a check condition; an NVMe
    // command's fault names its opcode; the ATA pass-through's names its
    // command; a node's fault names the control code (and the miniport
    // request's signature and function), or takes every open.
    std::map<std::string, std::size_t> seen, counted;
    std::vector<bool> atLoad(update.size());
    std::vector<std::size_t> strictBefore(update.size()), nvmeBefore(update.size());
    for (std::size_t i = 0; i < update.size(); ++i) {
        const Request& r = update[i];
        atLoad[i] = seen[r.stream()]++ < loaded[r.stream()];
        const std::string t = r.target + "|", op = t + hex(r.opcode);
        switch (r.kind) {
        case Request::Kind::Scsi:
            strictBefore[i] = r.bmicOpcode >= 0 ? counted["S" + op + "|" + hex(r.bmicOpcode)] : counted["S" + op];
            nvmeBefore[i] = r.bmicOpcode >= 0 ? 0 : counted["N" + op];
            if (r.bmicOpcode >= 0) ++counted["S" + op + "|" + hex(r.bmicOpcode)];
            ++counted["S" + op];
            break;
        case Request::Kind::Nvme:
            strictBefore[i] = counted["S" + op] + counted["N" + op];
            ++counted["N" + op];
            break;
        case Request::Kind::Ata: strictBefore[i] = counted["A" + op]++; break;
        case Request::Kind::IoControl:
            strictBefore[i] = counted["I" + t + commandKey(r)]++;
            break;
        case Request::Kind::Open: strictBefore[i] = counted["O" + t]++; break;
        }
    }
    std::vector<Case> cases;
    json scenario = sweep.scenario;
    const std::size_t at = sweep.server.find('@');
    const std::string serverName = sweep.server.substr(0, at);
    const auto make = [&](std::size_t i, const FaultKind& kind, const std::string& note, const json& fault, bool once) {
        const Request& r = update[i];
        Case c;
        c.server = sweep.label;
        c.request = r;
        c.atLoad = atLoad[i];
        c.kind = kind;
        c.note = note;
        c.once = once;
        c.fault = fault;
        c.variant = sweep.variant->label;
        c.mode = sweep.mode;
        c.group = serverName + " " + targetKind(r.target) + " " + commandKey(r) + (c.atLoad ? " at load" : " on the flash road");
        return c;
    };
    for (std::size_t i : chosen) {
        const Request& r = update[i];
        if (!findEntry(scenario, r)) {
            sweep.unplaced.insert(r.target);
            continue;
        }
        for (const auto& [kind, note] : kindsFor(r)) {
            // The field cuts of an example server: the first instance only.
            if (boundaryCut(kind) && !sweep.everyInstance && !firstOfItsKind[i]) continue;
            // A held command stops a flash task; the load has none to give up.
            if (kind.label == "hold" && atLoad[i]) continue;
            const json base = faultFor(r, kind);
            const std::string reply = base.value("reply", "");
            const bool nvmeTakesIt = reply == "shortReply" || reply == "timeOut" || reply == "checkCondition";
            const std::size_t after = strictBefore[i] + (nvmeTakesIt ? nvmeBefore[i] : 0);
            for (const bool once : {true, false}) {
                if (!once && (boundaryCut(kind) || onceOnly(kind))) continue;
                json fault = base;
                if (after > 0) fault["after"] = after;
                if (once) fault["count"] = 1;
                cases.push_back(make(i, kind, note, fault, once));
            }
        }
    }
    // Two faults, in the server as it stands with /s, on the first instance
    // of each kind of request that has a retry budget (a controller's
    // commands, an I/O control): the first answers its whole budget so (NOT
    // READY; busy), and the first request of each of the next kinds to the
    // same device or node on the same road (up to kFollowers of them) gets
    // one transient answer (a unit attention; busy), which a device that
    // answers again must get past.
    if (!sweep.variant->pick && sweep.mode == "/s") {
        std::set<std::string> done;
        for (std::size_t i = 0; i < update.size(); ++i) {
            const Request& r = update[i];
            const bool controller = r.kind == Request::Kind::Scsi && r.bmicOpcode >= 0;
            if (!(controller || r.kind == Request::Kind::IoControl) || !findEntry(scenario, r)) continue;
            if (!done.insert(targetKind(r.target) + " " + commandKey(r) + (atLoad[i] ? " load" : " flash")).second) continue;
            std::set<std::string> followers;
            for (std::size_t j = i + 1; j < update.size() && followers.size() < kFollowers; ++j) {
                const Request& next = update[j];
                if (next.target != r.target || next.kind != r.kind || (next.bmicOpcode >= 0) != controller ||
                    atLoad[j] != atLoad[i] || commandKey(next) == commandKey(r) || !followers.insert(commandKey(next)).second)
                    continue;
                FaultKind kind{controller ? "not ready for a whole budget, then one unit attention"
                                          : "busy for a whole budget, then busy once",
                               json::object()};
                json first = faultFor(r, {"", controller ? checkCondition(2, 0x04, 0x01) : json{{"error", 170}}});
                json second = faultFor(next, {"", controller ? checkCondition(6, 0x29, 0x00) : json{{"error", 170}}});
                first["count"] = controller ? kNotReadyBudget : kBusyBudget;
                if (strictBefore[i] > 0) first["after"] = strictBefore[i];
                if (strictBefore[j] > 0) second["after"] = strictBefore[j];
                second["count"] = 1;
                Case c = make(i, kind, "", first, true);
                c.second = second;
                c.secondRequest = next;
                cases.push_back(std::move(c));
            }
        }
    }
    // The devices' own faults, in the server as it stands with /s, on each
    // device the sweep flashes that can have them: a drive put in its bay in
    // place of another after the inventory read its serial number, a drive
    // whose activations fail, an NVMe drive whose only slot is read-only.
    if (!sweep.variant->pick && sweep.mode == "/s") {
        for (const sweep::Device& d : sweep::serverDevices(scenario)) {
            if (!sweep::wanted(d, sweep::modeOf({sweep.mode})) || d.key.empty() || d.copy) continue;
            const auto first = std::find_if(update.begin(), update.end(), [&d](const Request& r) { return sweep::isDownload(r, d); });
            if (first == update.end() || !first->onDevice() || first->target != d.target) continue;
            std::vector<std::pair<std::string, json>> own;
            const bool drive = d.kind == sweep::Class::SasDrive || d.kind == sweep::Class::SataDrive || d.kind == sweep::Class::NvmeDrive;
            if (drive) {
                // As many replies with its serial number as the load's inventory read.
                sweep::Trace loaded;
                loaded.requests = load;
                own.push_back({"drive swapped before its flash",
                               {{"serialAfter", {{"reads", sweep::serialReplies(loaded, d)}, {"serialNumber", "ZTSWAP000001"}}}}});
            }
            if (d.kind == sweep::Class::SasDrive || d.kind == sweep::Class::SataDrive)
                own.push_back({"activation fails", {{"activationFails", true}}});
            if (d.kind == sweep::Class::NvmeDrive) own.push_back({"read-only only slot", {{"firmwareSlots", 1}, {"slot1ReadOnly", true}}});
            for (auto& [label, members] : own) {
                Case c = make(static_cast<std::size_t>(first - update.begin()), FaultKind{label, json::object()}, "", json(), true);
                c.members = members;
                c.group = serverName + " " + d.target + " its own";
                cases.push_back(std::move(c));
            }
        }
    }
    return cases;
}

// What the slice covers at least once: each kind of fault in each variant
// and in each mode, and a cut on each field (on a version field, in each
// variant).
std::vector<std::string> coverage(const Case& c) {
    if (!boundaryCut(c.kind)) return {c.kindLabel() + " | " + c.variant, c.kindLabel() + " | mode " + c.mode};
    static const std::regex field(R"(^(?:the (.*) cut after .*|(?:before|after|inside) the (.*)|one byte short of the (.*)'s end|(?:before )?(list entry \d+|list \w+).*)$)");
    std::smatch m;
    std::string name = c.note;
    if (std::regex_match(c.note, m, field))
        for (std::size_t i = 1; i < m.size(); ++i)
            if (m[i].matched) name = m[i].str() + (i == 1 ? " (inside)" : "");
    const bool version = name.find("revision") != std::string::npos || name == "firmware";
    return {c.kindLabel() + " | " + name + (version ? " | " + c.variant : "")};
}

// The slice make test runs: about `budget` cases, every kind of request of
// every server (by target, command and road) at least once, every kind of
// fault in every version variant and every mode and a cut on every field at
// least once (see coverage), and the rest spread evenly: each kind of
// request takes its kinds of fault, variants and modes in turn, from a place
// of its own in their order, each at another instance. The order
// interleaves the kinds of request, so that every Nth case of the slice is
// spread too.
std::vector<std::size_t> slice(const std::vector<Case>& cases, std::size_t budget) {
    std::map<std::string, std::map<std::string, std::vector<std::size_t>>> groups;  // group, stratum, cases
    for (std::size_t i = 0; i < cases.size(); ++i) groups[cases[i].group][cases[i].stratum()].push_back(i);
    struct Turn {
        std::vector<const std::vector<std::size_t>*> strata;
        std::size_t start = 0;
        std::uint64_t hash = 0;
    };
    std::vector<Turn> turns;
    for (const auto& [group, strata] : groups) {
        Turn t;
        t.hash = stableHash(group);
        for (const auto& [stratum, members] : strata) t.strata.push_back(&members);
        t.start = t.hash % t.strata.size();
        turns.push_back(t);
    }
    std::sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) { return a.hash < b.hash; });

    std::vector<std::size_t> picked;
    std::set<std::size_t> taken;
    std::set<std::string> kindsCovered;
    std::size_t rounds = 0;
    for (const Turn& t : turns) rounds = std::max(rounds, 3 * t.strata.size());
    // Round r gives each kind of request its next kind of fault, at an
    // instance of its own; round 0 reaches every kind of request.
    for (std::size_t round = 0; round < rounds && (round == 0 || picked.size() < budget); ++round) {
        for (const Turn& t : turns) {
            if (round > 0 && picked.size() >= budget) break;
            if (round >= 3 * t.strata.size()) continue;
            const std::vector<std::size_t>& members = *t.strata[(t.start + round) % t.strata.size()];
            const std::size_t lap = round / t.strata.size();
            const std::size_t index = members[(t.hash / 7 + lap * 7919) % members.size()];
            if (!taken.insert(index).second) continue;
            picked.push_back(index);
            for (const std::string& k : coverage(cases[index])) kindsCovered.insert(k);
        }
    }
    // What no turn reached: its first case.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        bool fresh = false;
        for (const std::string& k : coverage(cases[i])) fresh = kindsCovered.insert(k).second || fresh;
        if (fresh && taken.insert(i).second) picked.push_back(i);
    }
    return picked;
}

// ---------------------------------------------------------------------------

// The servers: the demo server and every example server the demo package
// flashes a device of without /f (by the judge's reading of the scenario: an
// image for the device, and the device the maker's).
struct Server {
    std::string label;
    std::string scenario;
    bool demo = false;
};

std::vector<Server> servers(std::vector<std::string>& notUpdated) {
    const std::string examples = e2e::buildPath(CORVEX_EXAMPLE_SERVERS);
    std::vector<Server> all = {{"demo", e2e::buildPath(CORVEX_DEMO_SERVER), true}};
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(examples))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) all.push_back({file.stem().string(), file.string(), false});
    std::vector<Server> updated;
    for (const Server& s : all) {
        const std::vector<sweep::Device> devices = sweep::serverDevices(json::parse(readFile(s.scenario)));
        if (std::any_of(devices.begin(), devices.end(), [](const sweep::Device& d) { return d.updated && d.maker; }))
            updated.push_back(s);
        else notUpdated.push_back(s.label);
    }
    return updated;
}

// The servers the package updates, as the sweep knows them: a server that
// drops out of this list, or joins it, fails the sweep until the list says so.
const std::set<std::string> kUpdatedServers = {"demo", "large-storage", "storage-controllers", "storage-drives"};

class FaultSweep : public ::testing::Test {
protected:
    fs::path folder(const std::string& name) const {
        std::string safe = name;
        for (char& c : safe)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') c = '_';
        return scratch_.path() / safe;
    }

    // A sweep's clean runs: the update (kept for the judge), the load alone,
    // and the update again, to see that the requests come in the same order.
    std::optional<Sweep> prepare(const Server& base, const Variant& variant, const std::string& mode,
                                 std::vector<std::string>& problems) const {
        Sweep sweep;
        sweep.server = base.label + variant.label;
        sweep.variant = &variant;
        sweep.mode = mode;
        sweep.label = sweepLabel(base.label, variant, mode);
        // The demo server as it stands and its variants of one revision or
        // mixed ones with /s: every instance of every request; the other
        // sweeps with /s the first and last; the other options, whose load
        // is the same, the first.
        sweep.everyInstance = base.demo && mode == "/s" && std::string(variant.label).rfind("@long", 0) != 0;
        sweep.firstOnly = mode != "/s";
        sweep.scenario = variantOf(json::parse(readFile(base.scenario)), variant);
        const std::string label = sweep.label;
        sweep.cleanFolder = folder(label + "-clean");
        const Ran clean = runHost(sweep.cleanFolder, sweep.scenario, mode);
        const Ran loadRun = runHost(folder(label + "-load"), sweep.scenario, mode + " -- --properties-only", 1, false);
        // The update again, except where only every Nth case runs (the
        // sanitizer tree, whose runs are slow: the plain tree checks it).
        const char* stride = std::getenv("CORVEX_FAULT_SWEEP_STRIDE");
        const bool again = !stride || std::atol(stride) <= 1;
        const Ran againRun = again ? runHost(folder(label + "-again"), sweep.scenario, mode) : clean;
        for (const char* part : {"-load", "-again"}) fs::remove_all(folder(label + part));
        if (clean.timedOut) problems.push_back(label + ": the clean run passed its time limit");
        for (const Ran* r : {&clean, &loadRun, &againRun})
            if (!r->unreadable.empty()) problems.push_back(label + ": a clean run does not read as one run: " + r->unreadable);
        const std::vector<Request>& load = loadRun.run.trace.requests;
        const std::vector<Request>& update = clean.run.trace.requests;
        // Each stream the same from run to run (the streams of different
        // devices may interleave otherwise).
        const auto streams = [](const std::vector<Request>& requests) {
            std::map<std::string, std::vector<std::string>> byStream;
            for (const Request& r : requests) {
                static const std::regex handle(R"(0x[0-9A-F]{8} )");
                byStream[r.stream()].push_back(std::regex_replace(r.line, handle, ""));
            }
            return byStream;
        };
        const auto updateStreams = streams(update);
        if (updateStreams != streams(againRun.run.trace.requests)) {
            problems.push_back(label + ": two clean runs sent different requests; the cases cannot be placed");
            return std::nullopt;
        }
        for (const auto& [stream, lines] : streams(load)) {
            const auto& full = updateStreams.count(stream) ? updateStreams.at(stream) : std::vector<std::string>();
            if (lines.size() > full.size() || !std::equal(lines.begin(), lines.end(), full.begin()))
                problems.push_back(label + ": the load alone sends other requests to " + stream + " than the update");
        }
        sweep.clean = sweep::learnClean(clean.run);
        // The clean run is judged on its own, with limits that do not come
        // from it (sweep::judgeClean): the version rules of its options, each
        // device's line, the counts, the answer, its standing faults fire,
        // its names are the devices' own, its product time is bounded.
        sweep.cleanBreaches = sweep::judgeClean(clean.run);
        sweep.cases = casesOf(sweep, load, update);
        return sweep;
    }

    testsupport::ScratchDir scratch_;
};

// A number of at most nine decimal digits, or nothing where the text is
// anything else.
std::optional<std::size_t> digits(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoul(text);
}

// A whole number above 0, or nothing.
std::optional<std::size_t> wholeNumber(const std::string& text) {
    const std::optional<std::size_t> n = digits(text);
    return n && *n > 0 ? n : std::nullopt;
}

// CORVEX_FAULT_SWEEP_PART as i/n (i < n), or nothing where it is anything else.
std::optional<std::pair<std::size_t, std::size_t>> partOf(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::optional<std::size_t> i = digits(text.substr(0, slash));
    const std::optional<std::size_t> n = wholeNumber(text.substr(slash + 1));
    if (!i || !n || *i >= *n) return std::nullopt;
    return std::pair{*i, *n};
}

// The sweep's controls as the environment sets them: each one that is set
// and does not read as its kind of value, named with what it takes. A
// control misread would run some other set of cases than the one asked for
// (a mistyped part all of them, a mistyped mode the slice), or every run at
// the real pace, and the sweep could still pass.
std::vector<std::string> controlProblems() {
    std::vector<std::string> problems;
    const auto set = [](const char* name) -> std::optional<std::string> {
        const char* text = std::getenv(name);
        if (!text) return std::nullopt;
        return std::string(text);
    };
    if (const auto mode = set("CORVEX_FAULT_SWEEP"); mode && !mode->empty() && *mode != "full" && *mode != "count")
        problems.push_back("CORVEX_FAULT_SWEEP=" + *mode + ": it takes full or count");
    for (const char* name : {"CORVEX_FAULT_SWEEP_THREADS", "CORVEX_FAULT_SWEEP_RUNS", "CORVEX_FAULT_SWEEP_STRIDE",
                             "CORVEX_FAULT_SWEEP_RUN_LIMIT"})
        if (const auto text = set(name); text && !wholeNumber(*text))
            problems.push_back(std::string(name) + "=" + *text + ": it takes a whole number above 0");
    if (const auto text = set("CORVEX_FAULT_SWEEP_TIME_SCALE")) {
        char* end = nullptr;
        const double scale = std::strtod(text->c_str(), &end);
        if (text->empty() || *end != '\0' || !(scale > 0.0) || scale > 1e9)
            problems.push_back("CORVEX_FAULT_SWEEP_TIME_SCALE=" + *text + ": it takes a number above 0, at most 1e9");
    }
    if (const auto text = set("CORVEX_FAULT_SWEEP_PART"); text && !partOf(*text))
        problems.push_back("CORVEX_FAULT_SWEEP_PART=" + *text + ": it takes i/n, the i-th of n parts counted from 0 (i < n)");
    if (const auto text = set("CORVEX_FAULT_SWEEP_SERVERS")) {
        try {
            std::regex check(*text);
        } catch (const std::regex_error& e) {
            problems.push_back("CORVEX_FAULT_SWEEP_SERVERS=" + *text + ": not a regular expression (" + e.what() + ")");
        }
    }
    return problems;
}

// A numeric control, read once controlProblems() found it sound.
std::size_t envNumber(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    return text ? wholeNumber(text).value_or(fallback) : fallback;
}

// A two-fault case whose second fault never fired because the run sent
// its request no more (the device's failure under the first ended its
// reads): unreachable, by that reason.
bool secondUnreachable(const Case& c, const sweep::Run& run) {
    if (!c.second) return false;
    const std::string key = commandKey(c.secondRequest);
    std::size_t sent = 0;
    for (const Request& r : run.trace.requests)
        if (r.target == c.secondRequest.target && commandKey(r) == key) ++sent;
    return sent <= c.second->value("after", std::size_t{0});
}

// Each control of the sweep, set to a value it takes and to one it does
// not: the one it does not is refused by name before any run, the other
// passes. The environment is as it was after each row.
TEST(FaultSweepControls, AValueThatDoesNotReadIsRefusedByName) {
    struct Row {
        const char* name;
        const char* value;
        bool refused;
    };
    const Row rows[] = {
        {"CORVEX_FAULT_SWEEP", "full", false},       {"CORVEX_FAULT_SWEEP", "count", false},
        {"CORVEX_FAULT_SWEEP", "", false},           {"CORVEX_FAULT_SWEEP", "ful", true},
        {"CORVEX_FAULT_SWEEP", "FULL", true},        {"CORVEX_FAULT_SWEEP_PART", "0/2", false},
        {"CORVEX_FAULT_SWEEP_PART", "1/2", false},   {"CORVEX_FAULT_SWEEP_PART", "2/2", true},
        {"CORVEX_FAULT_SWEEP_PART", "1-2", true},    {"CORVEX_FAULT_SWEEP_PART", "1/0", true},
        {"CORVEX_FAULT_SWEEP_PART", "/2", true},     {"CORVEX_FAULT_SWEEP_PART", "1/2x", true},
        {"CORVEX_FAULT_SWEEP_PART", "-1/2", true},   {"CORVEX_FAULT_SWEEP_PART", "", true},
        {"CORVEX_FAULT_SWEEP_THREADS", "6", false},  {"CORVEX_FAULT_SWEEP_THREADS", "0", true},
        {"CORVEX_FAULT_SWEEP_THREADS", "six", true}, {"CORVEX_FAULT_SWEEP_RUNS", "4x", true},
        {"CORVEX_FAULT_SWEEP_STRIDE", "12", false},  {"CORVEX_FAULT_SWEEP_STRIDE", "-3", true},
        {"CORVEX_FAULT_SWEEP_RUN_LIMIT", "", true},  {"CORVEX_FAULT_SWEEP_RUN_LIMIT", "99999999999", true},
        {"CORVEX_FAULT_SWEEP_TIME_SCALE", "2.5", false}, {"CORVEX_FAULT_SWEEP_TIME_SCALE", "1000x", true},
        {"CORVEX_FAULT_SWEEP_TIME_SCALE", "0", true},    {"CORVEX_FAULT_SWEEP_SERVERS", "demo@(5.30|long)", false},
        {"CORVEX_FAULT_SWEEP_SERVERS", "demo@(5.30", true},
    };
    for (const Row& row : rows) {
        const char* before = std::getenv(row.name);
        const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
        ::setenv(row.name, row.value, 1);
        std::vector<std::string> found = controlProblems();
        std::erase_if(found, [&](const std::string& p) { return p.rfind(std::string(row.name) + "=", 0) != 0; });
        if (kept)
            ::setenv(row.name, kept->c_str(), 1);
        else
            ::unsetenv(row.name);
        EXPECT_EQ(!found.empty(), row.refused) << row.name << "=" << row.value;
    }
}

// A variant gives each device one revision, in every place the scenario
// holds it (its own entry, its controller's list of its drives or enclosure
// boxes), one that fits its narrowest field; the long variant reaches the
// five- to eight-character forms on the drives whose field holds them.
TEST(FaultSweepVariants, EachDeviceGetsOneRevisionEverywhere) {
    const json demo = json::parse(readFile(e2e::buildPath(CORVEX_DEMO_SERVER)));
    std::set<std::string> longForms;
    for (const Variant& v : variants()) {
        if (!v.pick) continue;
        const json server = variantOf(demo, v);
        const json& ctl = server["adapters"][0]["devices"][0];
        const json& list = server["adapters"][0]["devices"];
        EXPECT_EQ(ctl["physicalDrives"][0]["firmwareRevision"], list[1]["revision"]) << v.label;
        EXPECT_EQ(ctl["physicalDrives"][1]["firmwareRevision"], list[2]["revision"]) << v.label;
        EXPECT_EQ(ctl["enclosureBoxes"][0]["revision"], list[3]["revision"]) << v.label;
        for (const sweep::Device& d : sweep::serverDevices(server)) {
            const std::size_t width = d.kind == sweep::Class::SataDrive || d.kind == sweep::Class::NvmeDrive ? 8 : 4;
            EXPECT_LE(d.revision.size(), width) << v.label << " " << d.key << " " << d.revision;
            if (std::string(v.label).rfind("@long", 0) == 0 && d.updated) longForms.insert(d.revision);
        }
    }
    for (const char* form : {"05.20", "5.100", "10.00", "5.10.99", "05.20.00", "05.2", "0520"})
        EXPECT_TRUE(longForms.count(form)) << form;
}

TEST_F(FaultSweep, EveryRunTellsWhatEachDeviceHolds) {
    const auto started = std::chrono::steady_clock::now();
    // The runs' interrupts are the operator's: a sweep started where they
    // are ignored (in the background of a shell, under nohup) hands its
    // runs their default handling, or no interrupt case would interrupt.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, SIG_DFL);
    std::vector<std::string> problems = controlProblems();
    ASSERT_TRUE(problems.empty()) << problems.front();
    const unsigned threads = static_cast<unsigned>(envNumber("CORVEX_FAULT_SWEEP_THREADS", 4));

    // The servers the package updates, each in every variant and mode.
    std::vector<std::string> notUpdated;
    const std::vector<Server> bases = servers(notUpdated);
    {
        std::set<std::string> found;
        for (const Server& s : bases) found.insert(s.label);
        if (found != kUpdatedServers) {
            std::string text;
            for (const std::string& s : found) text += " " + s;
            problems.push_back("the servers the package updates are" + text + ", which kUpdatedServers does not list");
        }
    }
    const char* only = std::getenv("CORVEX_FAULT_SWEEP_SERVERS");
    std::vector<std::tuple<Server, const Variant*, std::string>> wanted;
    for (const Server& server : bases)
        for (const Variant& v : variants())
            for (const char* mode : v.modes)
                if (!only || std::regex_search(sweepLabel(server.label, v, mode), std::regex(only)))
                    wanted.push_back({server, &v, mode});
    std::vector<std::optional<Sweep>> prepared(wanted.size());
    {
        std::atomic<std::size_t> next{0};
        std::mutex lock;
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (std::size_t i; (i = next++) < wanted.size();) {
                    std::vector<std::string> found;
                    std::optional<Sweep> sweep = prepare(std::get<0>(wanted[i]), *std::get<1>(wanted[i]), std::get<2>(wanted[i]), found);
                    const std::lock_guard<std::mutex> guard(lock);
                    prepared[i] = std::move(sweep);
                    problems.insert(problems.end(), found.begin(), found.end());
                }
            });
        for (std::thread& t : pool) t.join();
    }
    // Every sweep of the enumeration is there with cases; each server
    // changes at least one device in its clean run as it stands; every
    // device the scenario has an image for and a sweep wants has cases of
    // its own; no request of a device the judge knows falls outside the
    // scenario's entries.
    std::vector<Sweep> sweeps;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        const std::string label = sweepLabel(std::get<0>(wanted[i]).label, *std::get<1>(wanted[i]), std::get<2>(wanted[i]));
        if (!prepared[i]) continue;  // its problem is listed
        Sweep& s = *prepared[i];
        if (s.cases.empty()) problems.push_back(label + ": no cases");
        if (!std::get<1>(wanted[i])->pick && s.mode == "/s" && s.clean.changed.empty())
            problems.push_back(label + ": its clean run changes no device");
        const std::vector<sweep::Device> devices = sweep::serverDevices(s.scenario);
        std::set<std::string> targets;
        for (const Case& c : s.cases) targets.insert(c.request.target);
        for (const sweep::Device& d : devices) {
            if (!sweep::wanted(d, sweep::modeOf({s.mode})) || d.key.empty()) continue;
            if (!targets.count(d.target) && !targets.count(d.controller))
                problems.push_back(label + ": no case reaches " + d.key + ", which the run is to flash");
            if (s.unplaced.count(d.target)) problems.push_back(label + ": the scenario has no entry for " + d.target);
        }
        sweeps.push_back(std::move(s));
    }
    if (sweeps.empty())
        problems.push_back(only ? std::string("CORVEX_FAULT_SWEEP_SERVERS=") + only + " matches no sweep"
                                : std::string("the demo package updates no server"));
    ASSERT_TRUE(problems.empty()) << [&] {
        std::string text;
        for (const std::string& p : problems) text += p + "\n";
        return text;
    }();

    std::vector<const Sweep*> owner;
    std::vector<Case> flat;
    for (const Sweep& sweep : sweeps)
        for (const Case& c : sweep.cases) {
            flat.push_back(c);
            owner.push_back(&sweep);
        }
    ASSERT_FALSE(flat.empty());

    const char* mode = std::getenv("CORVEX_FAULT_SWEEP");
    const bool full = mode && std::string(mode) == "full";
    std::vector<std::size_t> chosen;
    if (full) {
        for (std::size_t i = 0; i < flat.size(); ++i) chosen.push_back(i);
    } else {
        chosen = slice(flat, envNumber("CORVEX_FAULT_SWEEP_RUNS", 600));
    }
    if (const char* filter = std::getenv("CORVEX_FAULT_SWEEP_FILTER")) {
        std::erase_if(chosen, [&](std::size_t i) { return flat[i].describe().find(filter) == std::string::npos; });
    }
    {
        std::vector<std::size_t> kept;
        const std::size_t stride = envNumber("CORVEX_FAULT_SWEEP_STRIDE", 1);
        std::size_t part = 0, parts = 1;
        if (const char* p = std::getenv("CORVEX_FAULT_SWEEP_PART")) std::tie(part, parts) = *partOf(p);
        for (std::size_t i = 0; i < chosen.size(); ++i)
            if (i % stride == 0 && (i / stride) % parts == part) kept.push_back(chosen[i]);
        chosen = kept;
    }

    if (mode && std::string(mode) == "count") {
        // The cases by sweep and by kind of fault, and the slice: no run.
        std::map<std::string, std::size_t> bySweep, byKind, inSlice, groups, kindsInSlice;
        for (const Case& c : flat) {
            ++bySweep[c.server];
            ++byKind[c.kindLabel()];
            groups[c.group];
        }
        for (std::size_t i : slice(flat, envNumber("CORVEX_FAULT_SWEEP_RUNS", 600))) {
            ++inSlice[flat[i].server];
            ++kindsInSlice[flat[i].kindLabel()];
        }
        for (const auto& [sweep, n] : bySweep) std::printf("%s: %zu cases, %zu in the slice\n", sweep.c_str(), n, inSlice[sweep]);
        for (const auto& [kind, n] : byKind) std::printf("  %s: %zu, %zu in the slice\n", kind.c_str(), n, kindsInSlice[kind]);
        for (const std::string& s : notUpdated) std::printf("not swept (the package flashes none of its devices without /f): %s\n", s.c_str());
        std::printf("%zu sweeps; %zu kinds of request; %zu cases; %zu chosen\n", sweeps.size(), groups.size(), flat.size(),
                    chosen.size());
        return;
    }
    // A choice that leaves no case would pass having judged nothing.
    ASSERT_FALSE(chosen.empty()) << "no case is left to run of the " << flat.size()
                                 << " (CORVEX_FAULT_SWEEP_FILTER, _STRIDE and _PART choose none)";

    std::atomic<std::size_t> next{0};
    std::mutex lock;
    struct Found {
        const Case* c;
        int exitCode;
        std::string message;  // Install's
        std::vector<Breach> breaches;
    };
    std::vector<Found> failures;
    std::vector<Found> knownRuns;                 // runs whose every breach is a known fault
    std::map<std::string, std::size_t> expected;  // runs by the item that explains them
    std::set<const KnownFault*> used;
    std::size_t unreachable = 0;
    // Every breaking case goes to the report as it is found, so that a long
    // sweep stopped early keeps what it found; CORVEX_FAULT_SWEEP_KEEP=DIR
    // keeps its run folder there too, beside its sweep's clean run, for
    // corvex-sweep-judge --clean DIR/<sweep>-clean DIR/case<N>.
    const char* reportPath = std::getenv("CORVEX_FAULT_SWEEP_REPORT");
    const char* keep = std::getenv("CORVEX_FAULT_SWEEP_KEEP");
    const auto writeReport = [reportPath](const Found& f, bool known, const std::string& kept) {
        if (!reportPath) return;
        json record = {{"server", f.c->server},
                       {"target", f.c->request.target},
                       {"fault", f.c->fault},
                       {"kind", f.c->kind.label},
                       {"note", f.c->note},
                       {"once", f.c->once},
                       {"atLoad", f.c->atLoad},
                       {"command", commandKey(f.c->request)},
                       {"line", f.c->request.line},
                       {"exit", f.exitCode},
                       {"message", f.message},
                       {"givenUp", f.message.find(kGivenUp) != std::string::npos},
                       {"known", known},
                       {"kept", kept}};
        if (f.c->second) record["second"] = *f.c->second;
        for (const Breach& b : f.breaches) record["breaches"].push_back({{"rule", b.rule}, {"device", b.device}, {"text", b.text}});
        std::ofstream(reportPath, std::ios::app) << record.dump() << "\n";
    };
    const auto worker = [&] {
        for (std::size_t i; (i = next++) < chosen.size();) {
            const Case& c = flat[chosen[i]];
            const Sweep& sweep = *owner[chosen[i]];
            json server = sweep.scenario;
            json* entry = findEntry(server, c.request);
            if (c.members) {
                entry->update(*c.members);
            } else {
                (*entry)["faults"].push_back(c.fault);
                if (c.second) (*entry)["faults"].push_back(*c.second);
            }
            const fs::path place = folder("case" + std::to_string(i));
            const std::size_t copies = copiesOf(c.request.target, sweep.clean.trace);
            const Ran result = runHost(place, server, sweep.mode, copies);
            std::vector<Breach> found = result.unreadable.empty()
                                            ? sweep::judge(result.run, &sweep.clean)
                                            : std::vector<Breach>{{kRuleUnreadable, "-", result.unreadable}};
            if (result.timedOut)
                found.push_back({kRuleRunLimit, "-", "the run passed its time limit of " + std::to_string(runLimitSeconds(copies)) +
                                                         " s and was killed"});
            // What the clean run breaks too is reported once, for the clean run.
            std::erase_if(found, [&sweep](const Breach& b) {
                return std::find(sweep.cleanBreaches.begin(), sweep.cleanBreaches.end(), b) != sweep.cleanBreaches.end();
            });
            // A second fault the run could not reach.
            if (c.second && secondUnreachable(c, result.run)) {
                const std::size_t before = found.size();
                std::erase_if(found, [](const Breach& b) { return b.rule == sweep::kRuleFired; });
                if (found.size() != before) {
                    const std::lock_guard<std::mutex> guard(lock);
                    ++unreachable;
                }
            }
            std::string kept;
            if (!found.empty() && keep) {
                kept = (fs::path(keep) / ("case" + std::to_string(i))).string();
                std::error_code ec;
                fs::remove_all(kept, ec);
                fs::create_directories(kept, ec);
                for (const char* part : {"scenario.json", "state-after.json", "trace.txt", "stdout.txt", "exit", "args", "log",
                                         "record.json"})
                    if (fs::exists(place / part)) fs::copy(place / part, fs::path(kept) / part, fs::copy_options::recursive, ec);
                const fs::path cleanKept = fs::path(keep) / sweep.cleanFolder.filename();
                if (!fs::exists(cleanKept)) fs::copy(sweep.cleanFolder, cleanKept, fs::copy_options::recursive, ec);
                std::ofstream(fs::path(kept) / "case.txt") << c.describe() << "\nclean run: " << cleanKept.string() << "\n";
            }
            fs::remove_all(place);
            if (found.empty()) continue;
            const std::string message = sweep::installMessage(result.run.out);
            const bool givenUp = message.find(kGivenUp) != std::string::npos;
            std::set<const KnownFault*> known;
            for (const Breach& b : found)
                known.insert(knownFault(c.server, commandKey(c.request), c.atLoad ? 0 : 1, givenUp, b));
            const std::lock_guard<std::mutex> guard(lock);
            if (!known.count(nullptr)) {
                std::set<std::string> items;
                for (const KnownFault* k : known) {
                    used.insert(k);
                    items.insert(k->item);
                }
                for (const std::string& item : items) ++expected[item];
                knownRuns.push_back({&c, result.run.exitCode, message, std::move(found)});
                writeReport(knownRuns.back(), true, kept);
                continue;
            }
            failures.push_back({&c, result.run.exitCode, message, std::move(found)});
            writeReport(failures.back(), false, kept);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    std::sort(failures.begin(), failures.end(),
              [](const Found& a, const Found& b) { return a.c->describe() < b.c->describe(); });

    // The clean runs' own breaches, then the cases' by rule.
    std::string report;
    std::size_t cleanBreaking = 0;
    for (const Sweep& sweep : sweeps) {
        std::vector<Breach> unknown;
        for (const Breach& b : sweep.cleanBreaches) {
            if (const KnownFault* k = knownFault(sweep.label, "clean", -1, false, b)) {
                used.insert(k);
                ++expected[std::string(k->item) + " (a clean run)"];
            } else {
                unknown.push_back(b);
            }
        }
        if (unknown.empty()) continue;
        ++cleanBreaking;
        report += "the clean run of " + sweep.label + " breaks the rules:\n";
        for (const Breach& b : unknown) report += "    " + b.line() + "\n";
    }
    std::map<std::string, std::vector<const Found*>> byRule;
    for (const Found& f : failures)
        for (const std::string& rule : [&f] {
                 std::set<std::string> rules;
                 for (const Breach& b : f.breaches) rules.insert(b.rule);
                 return rules;
             }())
            byRule[rule].push_back(&f);
    for (const auto& [rule, found] : byRule) {
        report += std::to_string(found.size()) + " run(s) break \"" + rule + "\", for instance:\n";
        for (std::size_t i = 0; i < found.size() && i < 8; ++i) {
            report += "  " + found[i]->c->describe() + ": exit " + std::to_string(found[i]->exitCode) +
                      (found[i]->message.find(kGivenUp) != std::string::npos ? " (a flash task was given up)" : "") +
                      "\n";
            for (const Breach& b : found[i]->breaches)
                if (b.rule == rule) report += "    " + b.line() + "\n";
        }
    }
    // The known faults: what each explains, and those nothing matched. A
    // sweep that chose its cases by no filter, stride or part reaches every
    // kind of case an entry is for: an entry nothing matched there is stale
    // and fails the sweep, so that none stays once its fault is mended.
    for (const auto& [item, n] : expected) std::printf("known fault %s: %zu run(s)\n", item.c_str(), n);
    const bool narrowed = std::getenv("CORVEX_FAULT_SWEEP_FILTER") || only || envNumber("CORVEX_FAULT_SWEEP_STRIDE", 1) > 1 ||
                          std::getenv("CORVEX_FAULT_SWEEP_PART");
    std::string stale;
    for (const KnownFault& k : kKnownFaults) {
        if (used.count(&k)) continue;
        const std::string text = std::string("known fault ") + k.item + ": nothing matched [" + k.rule + "] \"" + k.text +
                                 "\" on " + k.server + " " + k.command + "\n";
        std::printf("%s", text.c_str());
        stale += text;
    }
    EXPECT_TRUE(narrowed || stale.empty()) << "entries of kKnownFaults that nothing matched (their faults are mended: "
                                              "take them out):\n"
                                           << stale;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(failures.empty() && cleanBreaking == 0)
        << failures.size() << " of " << chosen.size() << " runs (of " << flat.size() << " cases) broke the rules:\n"
        << report;
    std::printf("fault sweep: %zu runs of %zu cases (%s) over %zu sweeps in %.0f s; %zu break only through known faults; "
                "%zu second faults unreachable (the run sent their request no more)\n",
                chosen.size(), flat.size(), full ? "every case" : "the slice", sweeps.size(), seconds, knownRuns.size(),
                unreachable);
}

}  // namespace
