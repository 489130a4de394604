// One fault at a time on each request of a traced clean update, at load as
// well as on the flash road: every command each simulated device receives
// (a check condition - hardware error, unit attention, aborted command, not
// ready (becoming ready, operation in progress), medium error, invalid
// field, invalid operation code, write protected -, BUSY, TASK SET FULL, no
// answer, a reply cut to 0 bytes, to 4 bytes, one byte short, and on the
// fields of the replies that identify or list devices: at every byte of a
// field a decision is read from, at the boundaries of the others), every I/O
// control each adapter and disk node receives (busy, an I/O device error, an
// answer of no bytes) and every open of each node (access denied, sharing
// violation), each once and every time from that request on; over the demo
// server with every instance of every request, and over each example server
// the demo package updates with the first and last instance of each. Each
// server also runs in version variants: its devices on the package's
// version, on a newer one and mixed. A clean run of each server and variant
// records the requests; a run that stops after the properties tells which of
// them the inventory sent.
//
// The judge (sweep_judge.h) holds every run against the simulator's state
// before and after it and against the clean run of its server and variant.
// A run whose every breach is a known product fault (kKnownFaults: the item
// that mends it) is counted and printed, not failed; any other breach fails
// the sweep.
//
// make test runs a deterministic slice (every kind of request and every kind
// of fault of every server and variant, CORVEX_FAULT_SWEEP_RUNS runs, about
// 700); CORVEX_FAULT_SWEEP=full (make test-sweep-full) runs every case.
// CORVEX_FAULT_SWEEP_STRIDE=N takes every Nth of the chosen cases,
// CORVEX_FAULT_SWEEP_PART=i/n the i-th of n parts,
// CORVEX_FAULT_SWEEP_FILTER=TEXT those whose description holds TEXT,
// CORVEX_FAULT_SWEEP_SERVERS=REGEX the servers (with their variant, as
// "demo@5.30") whose label matches, CORVEX_FAULT_SWEEP_THREADS=N runs N at a
// time (default 4), CORVEX_FAULT_SWEEP_TIME_SCALE=N sets CORVEX_TIME_SCALE
// for the runs (default 1000), and CORVEX_FAULT_SWEEP_REPORT=FILE writes every breaking
// case there; CORVEX_FAULT_SWEEP=count only counts the cases, and
// CORVEX_FAULT_SWEEP_HOST names another tarvo-host (beside its library) to
// run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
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
// The servers: the demo server and the example servers the demo package
// updates (the sweep finds those), each in its version variants.

struct Server {
    std::string label;
    std::string scenario;
    bool everyInstance = false;  // else the first and last instance of each request
};

std::vector<Server> baseServers() {
    const std::string examples = e2e::buildPath(CORVEX_EXAMPLE_SERVERS);
    std::vector<Server> servers = {{"demo", e2e::buildPath(CORVEX_DEMO_SERVER), true}};
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(examples))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) servers.push_back({file.stem().string(), file.string(), false});
    return servers;
}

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
// Version variants: the same server with the revisions of its devices
// rewritten, so that a misread version can no longer lead to the right
// flash by chance.

// Every revision the scenario gives a device: a drive's or enclosure's
// "revision", a controller's listed drive's and an NVMe drive's
// "firmwareRevision", a RAID controller's "firmwareVersion" (given where the
// scenario leaves it to its default) and an enclosure box's "revision";
// `pick` gives the n-th its new value. Numbers (a PCI revision) stay.
void rewriteRevisions(json& node, const std::function<std::string(std::size_t)>& pick, std::size_t& n) {
    if (node.is_array()) {
        for (json& item : node) rewriteRevisions(item, pick, n);
        return;
    }
    if (!node.is_object()) return;
    if (node.value("kind", "") == "raidController" && !node.contains("firmwareVersion")) node["firmwareVersion"] = "1.00";
    for (const char* member : {"revision", "firmwareRevision", "firmwareVersion"})
        if (node.contains(member) && node[member].is_string()) node[member] = pick(n++);
    for (auto& [key, value] : node.items())
        if (value.is_structured()) rewriteRevisions(value, pick, n);
}

struct Variant {
    const char* label;  // appended to the server's label
    std::function<std::string(std::size_t)> pick;
};

const std::vector<Variant>& variants() {
    static const std::vector<Variant> all = {
        {"", nullptr},
        {"@5.20", [](std::size_t) { return std::string(sweep::kNewRevision); }},
        {"@5.30", [](std::size_t) { return std::string("5.30"); }},
        // Newer, the package's and older, in turn.
        {"@mixed", [](std::size_t n) { return std::string(n % 3 == 0 ? "5.30" : n % 3 == 1 ? "5.20" : "5.00"); }},
    };
    return all;
}

json variantOf(const json& scenario, const Variant& v) {
    json out = scenario;
    if (!v.pick) return out;
    std::size_t n = 0;
    rewriteRevisions(out, v.pick, n);
    return out;
}

// ---------------------------------------------------------------------------
// A run.

// The time scale of the runs (CORVEX_FAULT_SWEEP_TIME_SCALE, default 1000):
// the judge holds a run to its product time, which the scale leaves as it
// is, and a run that retries for an hour of product time then takes
// seconds, not a minute.
std::string timeScale() {
    const char* text = std::getenv("CORVEX_FAULT_SWEEP_TIME_SCALE");
    return text && *text ? text : "1000";
}

// tarvo-host over a scenario in a folder of its own (the package, the system
// drive, the scenario, the state file and the trace, with the product's
// clock), its environment given on the command line so that runs go on side
// by side.
sweep::Run runHost(const fs::path& folder, const json& server, const std::string& options) {
    fs::remove_all(folder);
    fs::create_directories(folder / "pkg");
    fs::create_directories(folder / "sys");
    for (const auto& entry : fs::directory_iterator(e2e::buildPath(CORVEX_DEMO_PACKAGE)))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), folder / "pkg" / entry.path().filename());
    writeFile(folder / "server.json", server.dump(1));
    const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
    std::string command = "cd " + quoted(folder / "pkg") + " && systemdrive=" + quoted(folder / "sys") +
                          " CORVEX_SIM_SERVER=" + quoted(folder / "server.json") +
                          " CORVEX_SIM_STATE=" + quoted(folder / "state.json") + " CORVEX_TIME_SCALE=" + timeScale() +
                          " CORVEX_SIM_TRACE=" + quoted(folder / "trace.txt") + " CORVEX_SIM_TRACE_CLOCK=1";
    const char* host = std::getenv("CORVEX_FAULT_SWEEP_HOST");
    command += " " + quoted(host && *host ? host : e2e::buildPath(CORVEX_TARVO_HOST)) + " " + options + " > " +
               quoted(folder / "out.txt") + " 2>&1";
    const int status = std::system(command.c_str());
    sweep::Run result;
    result.exitCode = (status & 0x7f) == 0 ? (status >> 8) & 0xff : -1;
    result.out = readFile(folder / "out.txt");
    const fs::path logFolder = folder / "sys" / "tvksystem" / "log";
    static const std::regex componentLogName(R"(QV100520_\d{4}(_\d\d){5}\.log)");
    if (fs::exists(logFolder)) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(logFolder)) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const std::string text = readFile(file);
            result.logs += text;
            if (std::regex_match(file.filename().string(), componentLogName)) result.componentLog = text;
            if (file.filename() == "tvksetup.log") result.setupLog = text;
        }
    }
    const std::string state = readFile(folder / "state.json");
    result.state = state.empty() ? json::object() : json::parse(state).value("devices", json::object());
    result.trace = sweep::parseTrace(readFile(folder / "trace.txt"));
    return result;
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
    const char* server;   // regex on the server's label (with its variant)
    const char* command;  // regex on the request's command key ("clean": the clean run)
    int road;             // 0: at load, 1: on the flash road, -1: either
    const char* rule;
    const char* text;     // regex on the breach's text
    bool givenUp;         // only runs that gave up a flash task
};

// None: every fault the sweep has found is mended.
const std::vector<KnownFault> kKnownFaults = {};

// The known fault a breach of a run matches, if any: `command` is the
// request's command key ("clean" for a clean run), `road` 0 at load, 1 on
// the flash road, -1 for a clean run.
const KnownFault* knownFault(const std::string& server, const std::string& command, int road, bool givenUp,
                             const Breach& b) {
    for (const KnownFault& k : kKnownFaults) {
        if (b.rule != k.rule || (k.road >= 0 && road != k.road) || (k.givenUp && !givenUp)) continue;
        if (!std::regex_search(server, std::regex(k.server)) || !std::regex_search(command, std::regex(k.command)) ||
            !std::regex_search(b.text, std::regex(k.text)))
            continue;
        return &k;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The cases.

struct Case {
    std::string server;
    Request request;     // the traced request it hits first
    bool atLoad = false;
    FaultKind kind;
    std::string note;    // a field cut's place
    bool once = true;
    json fault;          // the scenario's fault entry
    std::string group;   // the request's kind: server (without its variant), target, command and road
    std::string variant; // the server's version variant ("" for the server as it stands)

    std::string describe() const {
        return server + " " + request.target + " " + fault.dump() + (note.empty() ? "" : " (" + note + ")") +
               (atLoad ? " at load" : " on the flash road") + " on `" + request.line + "`";
    }
    std::string kindLabel() const { return kind.label + (once ? " once" : " every time"); }
    std::string stratum() const { return group + " | " + kindLabel() + " | " + variant; }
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
    Server server;  // its label with the variant's
    json scenario;
    sweep::Clean clean;
    std::vector<Breach> cleanBreaches;
    std::vector<Case> cases;
};

// The cases of a server, from its clean runs' traces.
std::vector<Case> casesOf(const Sweep& sweep, const std::vector<Request>& load, const std::vector<Request>& update) {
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
            if (sweep.server.everyInstance) {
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
            if (firstLast[key].second != firstLast[key].first) chosen.push_back(firstLast[key].second);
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
    for (std::size_t i : chosen) {
        const Request& r = update[i];
        if (!findEntry(scenario, r)) continue;
        for (const auto& [kind, note] : kindsFor(r)) {
            // The field cuts of an example server: the first instance only.
            if (boundaryCut(kind) && !sweep.server.everyInstance && !firstOfItsKind[i]) continue;
            const json base = faultFor(r, kind);
            const std::string reply = base.value("reply", "");
            const bool nvmeTakesIt = reply == "shortReply" || reply == "timeOut" || reply == "checkCondition";
            const std::size_t after = strictBefore[i] + (nvmeTakesIt ? nvmeBefore[i] : 0);
            for (const bool once : {true, false}) {
                if (!once && boundaryCut(kind)) continue;
                Case c;
                c.server = sweep.server.label;
                c.request = r;
                c.atLoad = atLoad[i];
                c.kind = kind;
                c.note = note;
                c.once = once;
                c.fault = base;
                if (after > 0) c.fault["after"] = after;
                if (once) c.fault["count"] = 1;
                const std::size_t at = sweep.server.label.find('@');
                c.variant = at == std::string::npos ? "" : sweep.server.label.substr(at);
                c.group = sweep.server.label.substr(0, at) + " " + targetKind(r.target) + " " + commandKey(r) +
                          (c.atLoad ? " at load" : " on the flash road");
                cases.push_back(std::move(c));
            }
        }
    }
    return cases;
}

// What the slice covers at least once: each kind of fault in each variant,
// and a cut on each field (on a version field, in each variant).
std::string coverage(const Case& c) {
    if (!boundaryCut(c.kind)) return c.kindLabel() + " | " + c.variant;
    static const std::regex field(R"(^(?:the (.*) cut after .*|(?:before|after|inside) the (.*)|one byte short of the (.*)'s end|(?:before )?(list entry \d+|list \w+).*)$)");
    std::smatch m;
    std::string name = c.note;
    if (std::regex_match(c.note, m, field))
        for (std::size_t i = 1; i < m.size(); ++i)
            if (m[i].matched) name = m[i].str() + (i == 1 ? " (inside)" : "");
    const bool version = name.find("revision") != std::string::npos || name == "firmware";
    return c.kindLabel() + " | " + name + (version ? " | " + c.variant : "");
}

// The slice make test runs: about `budget` cases, every kind of request of
// every server (by target, command and road) at least once, every kind of
// fault in every version variant and a cut on every field at least once
// (see coverage), and the rest spread
// evenly: each kind of request takes its kinds of fault and variants in
// turn, from a place of its own in their order, each at another instance.
// The order interleaves the kinds of request, so that every Nth case of the
// slice is spread too.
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
            kindsCovered.insert(coverage(cases[index]));
        }
    }
    // What no turn reached: its first case.
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (kindsCovered.insert(coverage(cases[i])).second && taken.insert(i).second) picked.push_back(i);
    return picked;
}

// ---------------------------------------------------------------------------

// The devices a clean run changed, from its state file: the serial number
// and the trace name of the scenario's entry that makes each state key
// (a SAS drive's or enclosure's logical unit name, a SATA drive's serial
// number, an NVMe drive's serial number, a RAID controller's serial number
// or name), the name kept as a target only where a download went to it.
void findEntries(const json& node, std::vector<const json*>& entries) {
    if (node.is_array()) {
        for (const json& item : node) findEntries(item, entries);
        return;
    }
    if (!node.is_object()) return;
    if (node.contains("kind") && node.contains("name") && node["name"].is_string()) entries.push_back(&node);
    for (const auto& [key, value] : node.items())
        if (value.is_structured()) findEntries(value, entries);
}

// The disks of a scenario with their numbers: a disk without a number takes
// the lowest no disk has.
std::vector<std::pair<const json*, long long>> numberedDisks(const json& scenario) {
    std::vector<const json*> listed;
    if (scenario.contains("adapters") && scenario["adapters"].is_array())
        for (const json& adapter : scenario["adapters"])
            if (adapter.is_object() && adapter.contains("disks") && adapter["disks"].is_array())
                for (const json& disk : adapter["disks"])
                    if (disk.is_object()) listed.push_back(&disk);
    std::set<long long> numbers;
    for (const json* disk : listed)
        if (disk->contains("number") && (*disk)["number"].is_number()) numbers.insert((*disk)["number"].get<long long>());
    std::vector<std::pair<const json*, long long>> disks;
    for (const json* disk : listed) {
        long long number = 0;
        if (disk->contains("number") && (*disk)["number"].is_number()) number = (*disk)["number"].get<long long>();
        else for (number = 0; numbers.count(number); ++number) {}
        if (!disk->contains("number")) numbers.insert(number);
        disks.push_back({disk, number});
    }
    return disks;
}

std::vector<sweep::Device> changedDevices(const json& scenario, const sweep::Run& clean) {
    std::vector<const json*> entries;
    findEntries(scenario, entries);
    std::set<std::string> downloadedTo;
    for (const Request& r : clean.trace.requests) {
        const bool download = (r.kind == Request::Kind::Scsi && r.opcode == 0x3B) ||
                              (r.kind == Request::Kind::Scsi && r.opcode == 0x27 && (r.bmicOpcode == 0xD2 || r.bmicOpcode == 0xF7)) ||
                              (r.kind == Request::Kind::Nvme && r.opcode == 0x11) || sweep::ataCommand(r) == 0x92;
        if (download) downloadedTo.insert(r.target);
    }
    std::vector<sweep::Device> devices;
    for (const auto& [key, value] : clean.state.items()) {
        sweep::Device d;
        d.stateKey = key;
        const std::string kind = key.substr(0, key.find(':')), id = key.substr(key.find(':') + 1);
        for (const json* e : entries) {
            const std::string entryKind = e->value("kind", "");
            const auto text = [e](const char* member) {
                return e->contains(member) && (*e)[member].is_string() ? (*e)[member].get<std::string>() : std::string();
            };
            const bool match = ((kind == "sas" || kind == "ses") && text("logicalUnitName") == id) ||
                               (kind == "ata" && entryKind == "sataDrive" && text("serial") == id) ||
                               (kind == "nvme" && text("serialNumber") == id) ||
                               (kind == "ctl" && entryKind == "raidController" && (text("serialNumber") == id || text("name") == id));
            if (!match) continue;
            d.serial = kind == "ctl" || kind == "nvme" ? text("serialNumber") : text("serial");
            const std::string name = text("name");
            if (downloadedTo.count(name)) d.targets.push_back(name);
            for (const char* member : {"sasAddress", "logicalUnitName"})
                if (!text(member).empty()) d.aliases.push_back(text(member));
            // Its number behind its controller: from the controller's list
            // of its drives, and from its LUN address (a drive's number plus
            // 256 in bytes 6 and 7), which names an enclosure processor too.
            if (const std::string lun = text("lunAddress"); lun.size() == 16) {
                const unsigned value = static_cast<unsigned>(std::stoul(lun.substr(12, 2), nullptr, 16)) |
                                       (static_cast<unsigned>(std::stoul(lun.substr(14, 2), nullptr, 16)) & 0x3F) << 8;
                if (value >= 256)
                    d.aliases.push_back((entryKind == "enclosure" ? "Enclosure processor, drive number " : "Drive number ") +
                                        std::to_string(value - 256));
            }
            for (const json* other : entries) {
                if (other->value("kind", "") == "raidController" && other->contains("physicalDrives"))
                    for (const json& drive : (*other)["physicalDrives"])
                        if (drive.value("serialNumber", "") == d.serial && drive.contains("number"))
                            d.aliases.push_back("Drive number " + drive["number"].dump());
            }
            for (const auto& [disk, number] : numberedDisks(scenario)) {
                if (disk->value("device", "") != name) continue;
                d.aliases.push_back(disk->value("instanceId", ""));
                d.aliases.push_back("\\\\.\\PhysicalDrive" + std::to_string(number));
            }
        }
        devices.push_back(std::move(d));
    }
    return devices;
}

// What the system knows each disk of the scenario by: its instance id and
// its \\.\PhysicalDriveN.
std::set<std::string> diskIdentities(const json& scenario) {
    std::set<std::string> identities;
    for (const auto& [disk, number] : numberedDisks(scenario)) {
        if (!disk->value("instanceId", "").empty()) identities.insert(disk->value("instanceId", ""));
        identities.insert("\\\\.\\PhysicalDrive" + std::to_string(number));
    }
    return identities;
}

class FaultSweep : public ::testing::Test {
protected:
    fs::path folder(const std::string& name) const { return scratch_.path() / name; }

    // A server's clean runs in one variant: the update, the load alone, and
    // the update again, to see that the requests come in the same order;
    // only the update for a server (not a variant) the package does not
    // update.
    std::optional<Sweep> prepare(const Server& base, const Variant& variant, std::vector<std::string>& problems) const {
        Sweep sweep;
        sweep.server = base;
        sweep.server.label = base.label + variant.label;
        sweep.scenario = variantOf(json::parse(readFile(base.scenario)), variant);
        const std::string label = sweep.server.label;
        const sweep::Run clean = runHost(folder(label + "-clean"), sweep.scenario, "/s");
        if (!variant.pick && clean.state.empty()) {
            // A server the package does not update: no cases.
            fs::remove_all(folder(label + "-clean"));
            return sweep;
        }
        const sweep::Run loadRun = runHost(folder(label + "-load"), sweep.scenario, "-- --properties-only");
        const sweep::Run againRun = runHost(folder(label + "-again"), sweep.scenario, "/s");
        for (const char* part : {"-load", "-clean", "-again"}) fs::remove_all(folder(label + part));
        const std::vector<Request>& load = loadRun.trace.requests;
        const std::vector<Request>& update = clean.trace.requests;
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
        if (updateStreams != streams(againRun.trace.requests)) {
            problems.push_back(label + ": two clean runs sent different requests; the cases cannot be placed");
            return std::nullopt;
        }
        for (const auto& [stream, lines] : streams(load)) {
            const auto& full = updateStreams.count(stream) ? updateStreams.at(stream) : std::vector<std::string>();
            if (lines.size() > full.size() || !std::equal(lines.begin(), lines.end(), full.begin()))
                problems.push_back(label + ": the load alone sends other requests to " + stream + " than the update");
        }
        sweep.clean = sweep::learnClean(changedDevices(sweep.scenario, clean), clean);
        sweep.clean.diskIdentities = diskIdentities(sweep.scenario);
        std::set<std::string> names;
        for (const sweep::Device& d : sweep.clean.devices) {
            if (d.name.empty()) problems.push_back(label + ": no flash line of the clean run names " + d.stateKey);
            else if (!names.insert(d.name).second) problems.push_back(label + ": two devices go by " + d.name);
        }
        // Each run's requests may take one command's whole retry budget (a
        // device that answers TASK SET FULL throughout: 12,000 answers 50 ms
        // apart, ten minutes) and a minute for what the run does after it,
        // beyond the clean run's product time: never a budget again.
        sweep.clean.productLimitSeconds = std::max(0.0, clean.trace.productSeconds) + 660;
        sweep.cleanBreaches = sweep::judge(sweep.clean, clean);
        sweep.cases = casesOf(sweep, load, update);
        return sweep;
    }

    testsupport::ScratchDir scratch_;
};

std::size_t envNumber(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<std::size_t>(std::max(1L, std::atol(text))) : fallback;
}

TEST_F(FaultSweep, EveryRunTellsWhatEachDeviceHolds) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> problems;
    const unsigned threads = static_cast<unsigned>(envNumber("CORVEX_FAULT_SWEEP_THREADS", 4));

    // Every server as it stands, side by side, then the version variants of
    // those the demo package updates (a variant updates no more than its
    // server, whose devices run older revisions).
    const char* only = std::getenv("CORVEX_FAULT_SWEEP_SERVERS");
    const auto prepareAll = [&](const std::vector<std::pair<Server, const Variant*>>& wanted) {
        std::vector<std::optional<Sweep>> prepared(wanted.size());
        std::atomic<std::size_t> next{0};
        std::mutex lock;
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (std::size_t i; (i = next++) < wanted.size();) {
                    std::vector<std::string> found;
                    std::optional<Sweep> sweep = prepare(wanted[i].first, *wanted[i].second, found);
                    const std::lock_guard<std::mutex> guard(lock);
                    prepared[i] = std::move(sweep);
                    problems.insert(problems.end(), found.begin(), found.end());
                }
            });
        for (std::thread& t : pool) t.join();
        return prepared;
    };
    std::vector<std::pair<Server, const Variant*>> bases, others;
    for (const Server& server : baseServers()) bases.push_back({server, &variants().front()});
    std::vector<Sweep> sweeps;
    for (std::optional<Sweep>& s : prepareAll(bases)) {
        if (!s || s->clean.updated.empty()) continue;
        for (std::size_t v = 1; v < variants().size(); ++v) others.push_back({s->server, &variants()[v]});
        sweeps.push_back(std::move(*s));
    }
    for (std::optional<Sweep>& s : prepareAll(others))
        if (s) sweeps.push_back(std::move(*s));
    if (only) std::erase_if(sweeps, [only](const Sweep& s) { return !std::regex_search(s.server.label, std::regex(only)); });
    if (sweeps.empty()) problems.push_back("the demo package updates no server");
    ASSERT_TRUE(problems.empty()) << [&] {
        std::string text;
        for (const std::string& p : problems) text += p + "\n";
        return text;
    }();

    std::vector<const Sweep*> owner;
    std::vector<Case> flat;
    for (const Sweep& sweep : sweeps)
        for (const Case& c : sweep.cases) flat.push_back(c);
    for (const Sweep& sweep : sweeps)
        for (std::size_t i = 0; i < sweep.cases.size(); ++i) owner.push_back(&sweep);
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
        if (const char* p = std::getenv("CORVEX_FAULT_SWEEP_PART"))
            if (std::sscanf(p, "%zu/%zu", &part, &parts) != 2 || parts == 0 || part >= parts) part = 0, parts = 1;
        for (std::size_t i = 0; i < chosen.size(); ++i)
            if (i % stride == 0 && (i / stride) % parts == part) kept.push_back(chosen[i]);
        chosen = kept;
    }

    if (mode && std::string(mode) == "count") {
        // The cases by server and by kind of fault, and the slice: no run.
        std::map<std::string, std::size_t> byServer, byKind, inSlice, groups;
        for (const Case& c : flat) {
            ++byServer[c.server];
            ++byKind[c.kindLabel()];
            groups[c.group];
        }
        std::map<std::string, std::size_t> kindsInSlice;
        for (std::size_t i : slice(flat, envNumber("CORVEX_FAULT_SWEEP_RUNS", 600))) {
            ++inSlice[flat[i].server];
            ++kindsInSlice[flat[i].kindLabel()];
        }
        for (const auto& [server, n] : byServer)
            std::printf("%s: %zu cases, %zu in the slice\n", server.c_str(), n, inSlice[server]);
        for (const auto& [kind, n] : byKind) std::printf("  %s: %zu, %zu in the slice\n", kind.c_str(), n, kindsInSlice[kind]);
        std::printf("%zu kinds of request; %zu cases; %zu chosen\n", groups.size(), flat.size(), chosen.size());
        return;
    }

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
    // Every breaking case goes to the report as it is found, so that a long
    // sweep stopped early keeps what it found.
    const char* reportPath = std::getenv("CORVEX_FAULT_SWEEP_REPORT");
    const auto writeReport = [reportPath](const Found& f, bool known) {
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
                       {"known", known}};
        for (const Breach& b : f.breaches) record["breaches"].push_back({{"rule", b.rule}, {"text", b.text}});
        std::ofstream(reportPath, std::ios::app) << record.dump() << "\n";
    };
    const auto worker = [&] {
        for (std::size_t i; (i = next++) < chosen.size();) {
            const Case& c = flat[chosen[i]];
            const Sweep& sweep = *owner[chosen[i]];
            json server = sweep.scenario;
            json* entry = findEntry(server, c.request);
            (*entry)["faults"].push_back(c.fault);
            const fs::path place = folder("case" + std::to_string(i));
            const sweep::Run result = runHost(place, server, "/s");
            std::vector<Breach> found = sweep::judge(sweep.clean, result);
            // What the clean run breaks too is reported once, for the clean run.
            std::erase_if(found, [&sweep](const Breach& b) {
                return std::find(sweep.cleanBreaches.begin(), sweep.cleanBreaches.end(), b) != sweep.cleanBreaches.end();
            });
            fs::remove_all(place);
            if (found.empty()) continue;
            const std::size_t at = result.out.find("Message: ");
            const std::string message = at == std::string::npos ? std::string() : result.out.substr(at + 9);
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
                knownRuns.push_back({&c, result.exitCode, message, std::move(found)});
                writeReport(knownRuns.back(), true);
                continue;
            }
            failures.push_back({&c, result.exitCode, message, std::move(found)});
            writeReport(failures.back(), false);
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
            if (const KnownFault* k = knownFault(sweep.server.label, "clean", -1, false, b)) {
                used.insert(k);
                ++expected[std::string(k->item) + " (a clean run)"];
            } else {
                unknown.push_back(b);
            }
        }
        if (unknown.empty()) continue;
        ++cleanBreaking;
        report += "the clean run of " + sweep.server.label + " breaks the rule:\n";
        for (const Breach& b : unknown) report += "    [" + b.rule + "] " + b.text + "\n";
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
                if (b.rule == rule) report += "    " + b.text + "\n";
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
        << failures.size() << " of " << chosen.size() << " runs (of " << flat.size() << " cases) broke the rule:\n"
        << report;
    std::printf("fault sweep: %zu runs of %zu cases (%s) in %.0f s; %zu break only through known faults\n",
                chosen.size(), flat.size(), full ? "every case" : "the slice", seconds, knownRuns.size());
}

}  // namespace
