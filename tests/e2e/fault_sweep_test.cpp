// One fault at a time on each request of a traced clean update, at load as
// well as on the flash road: every command each simulated device receives
// (a check condition - hardware error, unit attention, aborted command -,
// BUSY, TASK SET FULL, no answer, a reply cut to 0 bytes, to 4 bytes, one
// byte short, and at the field boundaries of the replies that identify a
// device), every I/O control each adapter and disk node receives (busy, an
// I/O device error, an answer of no bytes) and every open of each node
// (access denied, sharing violation), each once and every time from that
// request on; over the demo server with every instance of every request, and
// over each example server the demo package updates with the first and last
// instance of each. A clean run of each server records the requests; a run
// that stops after the properties tells which of them the inventory sent.
//
// An injected fault changes no device, so every run must tell the truth:
// - no device is reported replaced, degraded, gone or with a changed status;
// - every device the clean run updated holds the new image, or Install's
//   message names it with the read or command that failed;
// - "N new FW images have been activated" counts the devices that run the
//   new revision, "Reboot needed to activate N" (with the power cycle line)
//   those that hold it pending, no device reports status 20 or 21 while it
//   holds nothing new, and none that holds something new goes without its
//   flash line; Install's message carries those counts;
// - no line names a device by an empty name or a placeholder, and tarvo-host
//   exits with one of its four codes.
// A run whose every breach is a known product fault (kKnownFaults: the item
// that mends it, or "found by the sweep") is counted and printed, not failed;
// any other breach fails the sweep.
//
// make test runs a deterministic slice (every kind of request and every kind
// of fault, CORVEX_FAULT_SWEEP_RUNS runs, about 600); CORVEX_FAULT_SWEEP=full
// (make test-sweep-full) runs every case. CORVEX_FAULT_SWEEP_STRIDE=N takes
// every Nth of the chosen cases, CORVEX_FAULT_SWEEP_PART=i/n the i-th of n
// parts, CORVEX_FAULT_SWEEP_FILTER=TEXT those whose description holds TEXT,
// and CORVEX_FAULT_SWEEP_REPORT=FILE writes every breaking case there;
// CORVEX_FAULT_SWEEP=count only counts the cases, and CORVEX_FAULT_SWEEP_HOST
// names another tarvo-host (beside its library) to run.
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
#include "text_file.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// The revision every image of the demo package carries.
const char kNewRevision[] = "5.20";

// ---------------------------------------------------------------------------
// The servers and the devices the demo package updates on them.

// A device the demo package updates: the name the logs give it (empty where
// that name is not settled), the key of its entry in the simulator's state
// file, and other texts a line may name it by (serial number, addresses,
// bay, drive number, the device instance id of its disk; the identifier the
// clean run's log gives it is added).
struct Device {
    std::string name;
    std::string stateKey;
    std::vector<std::string> aliases;

    std::vector<std::string> names() const {
        std::vector<std::string> all = aliases;
        if (!name.empty()) all.insert(all.begin(), name);
        return all;
    }
};

struct Server {
    std::string label;
    std::string scenario;
    bool everyInstance = false;  // else the first and last instance of each request
    std::vector<Device> devices;
};

const char kController[] = "Vorel R4210 in Slot 1";

std::vector<Server> knownServers() {
    const std::string examples = e2e::buildPath(CORVEX_EXAMPLE_SERVERS);
    const Device controller{kController, "ctl:ra4210", {}};
    return {
        {"demo",
         e2e::buildPath(CORVEX_DEMO_SERVER),
         true,
         {controller,
          {"SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1)",
           "ses:5000B5A000000E00",
           {"SEP ZT BACKPLANE 12X (Port 1I : Box 1)", "5000B5A000000E00", "drive number 3"}},
          {"Drive 1I:1:1 (Vorel R4210 in Slot 1)",
           "sas:5000B5A000000010",
           {"1I:1:1", "ZT00000001", "5000B5A000000010", "5000B5A000000011", "drive number 1"}},
          {"Drive 1I:1:2 (Vorel R4210 in Slot 1)",
           "ata:ZTS0000001",
           {"1I:1:2", "ZTS0000001", "5000B5A000000021", "drive number 2"}},
          {"Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)",
           "nvme:ZTN0000001",
           {"ZTN0000001", "PhysicalDrive0", "SCSI\\DISK&VEN_NVME&PROD_ZENTARO_ZT3840NV\\5&3c1d2e&0&000000"}},
          {"Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)",
           "sas:5000B5A000000030",
           {"ZT00000002", "5000B5A000000030", "5000B5A000000031"}},
          {"Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)",
           "ata:ZTS0000002",
           {"ZTS0000002", "5000B5A000000040", "5000B5A000000041"}}}},
        {"storage-drives",
         examples + "/storage-drives.json",
         false,
         {controller,
          {"", "sas:5000B5A000000010", {"ZT00000001", "5000B5A000000010", "drive number 1"}},
          {"", "ata:ZTS0000001", {"ZTS0000001", "5000B5A000000021", "drive number 2"}},
          {"Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)", "nvme:ZTN0000001", {"ZTN0000001"}}}},
        {"storage-controllers", examples + "/storage-controllers.json", false, {controller}},
        {"large-storage", examples + "/large-storage.json", false, {controller}},
    };
}

// ---------------------------------------------------------------------------
// The trace of a run: one request per line.

struct Request {
    enum class Kind { Scsi, Nvme, Ata, IoControl, Open };
    Kind kind = Kind::Scsi;
    std::string target;          // the device (Scsi, Nvme, Ata) or the node (IoControl, Open)
    std::vector<int> cdb;        // Scsi
    int opcode = -1;             // Scsi: CDB byte 0; Nvme: its opcode; Ata: its command
    int bmicOpcode = -1;         // Scsi: byte 6 of a CDB 26h or 27h
    long long namespaceId = 0;   // Nvme
    long long data = 0;          // Scsi, Nvme, Ata: the bytes the device answered; IoControl: bytes returned
    std::uint32_t controlCode = 0;
    std::string signature;       // IoControl: a miniport request's
    std::uint32_t function = 0;
    bool ok = true;              // IoControl, Open: it succeeded
    std::string line;

    bool onDevice() const { return kind == Kind::Scsi || kind == Kind::Nvme || kind == Kind::Ata; }
    // The stream the request belongs to: a device's commands, a node's I/O
    // controls, a node's opens.
    std::string stream() const {
        return (onDevice() ? "device " : kind == Kind::Open ? "open " : "ioctl ") + target;
    }
};

std::string hex(long long value, int digits = 2) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, value);
    return text;
}

std::vector<Request> readTrace(const fs::path& path) {
    static const std::regex scsi(R"(^  scsi (\S+) cdb=([0-9A-F ]+?) out=\d+ alloc=\d+.*-> (?:status=0x[0-9A-F]+ data=(\d+))?)");
    static const std::regex nvme(R"(^  nvme (\S+) opcode=0x([0-9A-Fa-f]+) queue=\d+ nsid=(\d+).*-> (?:type=\d+ code=0x[0-9A-F]+ data=(\d+))?)");
    static const std::regex ata(R"(^  ata (\S+) command=0x([0-9A-Fa-f]+) .*-> (?:status=0x[0-9A-F]+ error=0x[0-9A-F]+ data=(\d+))?)");
    static const std::regex ioctl(
        R"(^ioctl 0x[0-9A-F]+ (\S+) code=0x([0-9A-F]+)(?: signature=(\S*) function=0x([0-9A-F]+))? in=\d+ out=\d+ -> (?:ok bytes=(\d+)|error \d+))");
    static const std::regex open(R"(^open ".*" access=0x[0-9A-F]+ -> handle 0x[0-9A-F]+ (\S+)$)");
    std::vector<Request> requests;
    std::istringstream in(readFile(path));
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        Request r;
        if (std::regex_search(line, m, scsi)) {
            r.kind = Request::Kind::Scsi;
            r.target = m[1].str();
            std::istringstream bytes(m[2].str());
            for (std::string b; bytes >> b;) r.cdb.push_back(std::stoi(b, nullptr, 16));
            r.opcode = r.cdb.at(0);
            if ((r.opcode == 0x26 || r.opcode == 0x27) && r.cdb.size() > 6) r.bmicOpcode = r.cdb[6];
            r.data = m[3].matched ? std::stoll(m[3].str()) : 0;
        } else if (std::regex_search(line, m, nvme)) {
            r.kind = Request::Kind::Nvme;
            r.target = m[1].str();
            r.opcode = std::stoi(m[2].str(), nullptr, 16);
            r.namespaceId = std::stoll(m[3].str());
            r.data = m[4].matched ? std::stoll(m[4].str()) : 0;
        } else if (std::regex_search(line, m, ata)) {
            r.kind = Request::Kind::Ata;
            r.target = m[1].str();
            r.opcode = std::stoi(m[2].str(), nullptr, 16);
            r.data = m[3].matched ? std::stoll(m[3].str()) : 0;
        } else if (std::regex_search(line, m, ioctl)) {
            r.kind = Request::Kind::IoControl;
            r.target = m[1].str();
            r.controlCode = static_cast<std::uint32_t>(std::stoul(m[2].str(), nullptr, 16));
            if (m[4].matched) {
                r.signature = m[3].str();
                r.function = static_cast<std::uint32_t>(std::stoul(m[4].str(), nullptr, 16));
            }
            r.ok = m[5].matched;
            r.data = r.ok ? std::stoll(m[5].str()) : 0;
        } else if (std::regex_search(line, m, open)) {
            r.kind = Request::Kind::Open;
            r.target = m[1].str();
        } else {
            continue;
        }
        r.line = line.substr(line.find_first_not_of(' '));
        requests.push_back(std::move(r));
    }
    return requests;
}

// ---------------------------------------------------------------------------
// The layouts of the replies that identify a device, for cuts at their
// field boundaries: SPC's standard INQUIRY data and unit serial number page,
// SAT's ATA information page, ACS's IDENTIFY DEVICE data, the controller's
// identify physical drive record and NVMe's identify data structures.

struct Field {
    int start;
    int length;
    const char* name;
};

const Field kStandardInquiry[] = {
    {4, 1, "additional length"}, {8, 8, "vendor"}, {16, 16, "product"}, {32, 4, "revision"}};
const Field kIdentifyDevice[] = {{20, 20, "serial number"},      {46, 8, "firmware revision"},
                                 {54, 40, "model number"},        {120, 4, "addressable sectors"},
                                 {200, 8, "48-bit sectors"},      {216, 8, "world wide name"}};
const Field kIdentifyPhysicalDrive[] = {
    {2, 2, "block size"},        {4, 4, "total blocks"},  {12, 8, "vendor"},      {20, 32, "product"},
    {52, 40, "serial number"},   {92, 8, "firmware"},     {103, 1, "presence"},   {112, 2, "port"},
    {114, 1, "box"},             {115, 1, "bay"},         {116, 4, "rotation"},   {120, 1, "device type"},
    {142, 8, "WWID"},            {1220, 1, "box index"},  {1736, 1, "path mask"}, {1738, 1, "active path"},
    {1739, 16, "path names"},    {1763, 1, "LUN count"}};
const Field kIdentifyController[] = {{0, 2, "PCI vendor"},          {4, 20, "serial number"},
                                     {24, 40, "model number"},       {64, 8, "firmware revision"},
                                     {260, 1, "firmware updates"}};
const Field kIdentifyNamespace[] = {{0, 8, "size"}, {8, 8, "capacity"}, {26, 1, "formatted LBA size"},
                                    {128, 4, "LBA format 0"}};

// The cuts that fall on a layout's fields, placed at `base` in the reply:
// before a field, after its first byte, one byte short of its end, and
// after it.
template <std::size_t N>
void addCuts(std::map<long long, std::string>& cuts, const Field (&fields)[N], int base = 0) {
    for (const Field& f : fields) {
        const long long start = base + f.start, end = start + f.length;
        cuts.emplace(start, std::string("before the ") + f.name);
        if (f.length > 1) cuts.emplace(start + 1, std::string("inside the ") + f.name);
        if (f.length > 2) cuts.emplace(end - 1, std::string("one byte short of the ") + f.name + "'s end");
        cuts.emplace(end, std::string("after the ") + f.name);
    }
}

bool isIdentifyDevice(const Request& r) {
    if (r.kind == Request::Kind::Ata) return r.opcode == 0xEC;
    if (r.kind != Request::Kind::Scsi) return false;
    if (r.opcode == 0x85 && r.cdb.size() > 14) return r.cdb[14] == 0xEC;
    if (r.opcode == 0xA1 && r.cdb.size() > 9) return r.cdb[9] == 0xEC;
    return false;
}

// The field cuts of a reply that identifies a device, by offset; none for
// any other reply. The cut to 0 bytes, to 4 bytes and one byte short are
// kinds of their own.
std::map<long long, std::string> fieldCuts(const Request& r) {
    std::map<long long, std::string> cuts;
    if (r.kind == Request::Kind::Scsi && r.opcode == 0x12 && r.cdb.size() > 2) {
        if ((r.cdb[1] & 1) == 0) {
            addCuts(cuts, kStandardInquiry);
        } else if (r.cdb[2] == 0x80 && r.data > 4) {
            const Field page[] = {{2, 2, "page length"}, {4, static_cast<int>(r.data) - 4, "serial number"}};
            addCuts(cuts, page);
        } else if (r.cdb[2] == 0x89) {
            addCuts(cuts, kIdentifyDevice, 60);
        }
    } else if (isIdentifyDevice(r)) {
        addCuts(cuts, kIdentifyDevice);
    } else if (r.kind == Request::Kind::Scsi && r.opcode == 0x26 && r.bmicOpcode == 0x15) {
        addCuts(cuts, kIdentifyPhysicalDrive);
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
    for (const auto& [bytes, field] : fieldCuts(r)) add("cut at a field boundary", cut(bytes), field);
    return kinds;
}

bool boundaryCut(const FaultKind& kind) { return kind.label == "cut at a field boundary"; }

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
// A run and what it tells.

struct RunResult {
    int exitCode = -1;
    std::string out;           // tarvo-host's standard output and error
    std::string componentLog;  // the engineering log
    std::string setupLog;
    std::string logs;          // every log file, one after the other
    json state;                // the simulator's state file ("devices")
    double seconds = 0;
};

// tarvo-host over a scenario in a folder of its own (the package, the system
// drive, the scenario and the state file), its environment given on the
// command line so that runs go on side by side.
RunResult runHost(const fs::path& folder, const json& server, const std::string& options, bool traced) {
    const auto started = std::chrono::steady_clock::now();
    fs::remove_all(folder);
    fs::create_directories(folder / "pkg");
    fs::create_directories(folder / "sys");
    for (const auto& entry : fs::directory_iterator(e2e::buildPath(CORVEX_DEMO_PACKAGE)))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), folder / "pkg" / entry.path().filename());
    writeFile(folder / "server.json", server.dump(1));
    const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
    std::string command = "cd " + quoted(folder / "pkg") + " && systemdrive=" + quoted(folder / "sys") +
                          " CORVEX_SIM_SERVER=" + quoted(folder / "server.json") +
                          " CORVEX_SIM_STATE=" + quoted(folder / "state.json") + " CORVEX_TIME_SCALE=100";
    if (traced) command += " CORVEX_SIM_TRACE=" + quoted(folder / "trace.txt");
    const char* host = std::getenv("CORVEX_FAULT_SWEEP_HOST");
    command += " " + quoted(host && *host ? host : e2e::buildPath(CORVEX_TARVO_HOST)) + " " + options + " > " + quoted(folder / "out.txt") +
               " 2>&1";
    const int status = std::system(command.c_str());
    RunResult result;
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
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

bool startsWithNew(const json& revision) {
    return revision.is_string() && revision.get<std::string>().rfind(kNewRevision, 0) == 0;
}

// What a device holds after a run, by its state entry.
struct Holding {
    bool runs = false;     // runs the new revision
    bool pending = false;  // holds it for a reboot or power cycle
    bool either = false;   // an NVMe drive's slot holds it: the state tells not whether it runs yet
    bool any() const { return runs || pending || either; }
};

Holding holding(const json& state, const std::string& key) {
    Holding h;
    if (!state.contains(key)) return h;
    const json& entry = state[key];
    if (entry.contains("slots")) {
        const int slot = entry.value("nextSlot", entry.value("activeSlot", 1));
        if (slot >= 1 && static_cast<std::size_t>(slot) <= entry["slots"].size())
            h.either = startsWithNew(entry["slots"][static_cast<std::size_t>(slot - 1)]);
        return h;
    }
    h.runs = startsWithNew(entry.value("revision", json()));
    h.pending = !h.runs && startsWithNew(entry.value("pendingRevision", json()));
    return h;
}

// A log's lines without their time stamps.
std::vector<std::string> plainLines(const std::string& text) {
    static const std::regex stamp(R"(^\[ [^\]]* \] ?)");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::regex_replace(line, stamp, ""));
    }
    return lines;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether a text names a device by one of its names: a whole word, and not
// the parenthesis that names the controller of another device.
bool mentions(const std::string& text, const Device& device) {
    const std::string haystack = lower(text);
    for (const std::string& name : device.names()) {
        const std::string needle = lower(name);
        for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
            const char before = at == 0 ? ' ' : haystack[at - 1];
            const std::size_t end = at + needle.size();
            const char after = end >= haystack.size() ? ' ' : haystack[end];
            if (std::isalnum(static_cast<unsigned char>(before)) || std::isalnum(static_cast<unsigned char>(after)))
                continue;
            if (before == '(' && after == ')') continue;
            return true;
        }
    }
    return false;
}

// What a line says when it names what failed (a list of devices that will
// not be updated for another reason names no failure).
const std::regex kFailureWords(
    R"(fail|could not|not flashed|unfinished|left out|interrupt|given up|gave up|no identity|came back|answered with)",
    std::regex::icase);

// Whether a text (one block: a message, a paragraph of a log) names the
// device beside a failure.
bool namedWithFailure(const std::string& block, const Device& device) {
    return mentions(block, device) && std::regex_search(block, kFailureWords);
}

// Whether the message names the controller or adapter the device hangs
// from ("Drive 1I:1:1 (Vorel R4210 in Slot 1)") as one that could not be
// read: what is behind a controller that could not be read cannot be known.
bool controllerNamedUnread(const std::string& message, const Device& device) {
    const std::size_t open = device.name.rfind(" (");
    if (device.name.empty() || device.name.back() != ')' || open == std::string::npos) return false;
    const std::string controller = device.name.substr(open + 2, device.name.size() - open - 3);
    for (const std::string& line : plainLines(message))
        if (line.rfind(controller + " could not be read", 0) == 0 ||
            line.rfind("Failed controller " + controller + " could not be read", 0) == 0)
            return true;
    return false;
}

// The paragraphs of a log (lines between empty ones), time stamps taken off.
std::vector<std::string> paragraphs(const std::string& log) {
    std::vector<std::string> blocks(1);
    for (const std::string& line : plainLines(log)) {
        if (line.find_first_not_of(" \t") == std::string::npos) {
            if (!blocks.back().empty()) blocks.emplace_back();
            continue;
        }
        blocks.back() += line + "\n";
    }
    return blocks;
}

struct Breach {
    std::string rule;
    std::string text;
    bool operator<(const Breach& o) const { return std::tie(rule, text) < std::tie(o.rule, o.text); }
    bool operator==(const Breach& o) const { return rule == o.rule && text == o.text; }
};

// What Install's message says when the run gave up a flash task that
// stopped beating.
const char kGivenUp[] = "Not all threads completed successfully";

// ---------------------------------------------------------------------------
// Known faults: runs that break a rule only through a product fault that is
// being mended elsewhere (the issue item that mends it, first) or that the
// sweep found and no item covers yet ("found by the sweep"). A run is
// expected to break only when every one of its breaches matches an entry for
// its case; any other breach fails the sweep. Empty this list as the items
// land: an entry nothing matches any more is reported.
struct KnownFault {
    const char* item;     // who mends it
    const char* server;   // regex on the server's label
    const char* command;  // regex on the request's command key ("clean": the clean run)
    int road;             // 0: at load, 1: on the flash road, -1: either
    const char* rule;
    const char* text;     // regex on the breach's text
    bool givenUp;         // only runs that gave up a flash task
};

const char kRuleExit[] = "tarvo-host exits with one of its four codes";
const char kRuleReasons[] = "no device is reported replaced, degraded, gone or with a changed status";
const char kRuleNamed[] = "a device the clean run updated holds the new image or is named with the read or command that failed";
const char kRuleCounts[] = "the counts match what the devices hold";
const char kRuleFlashLines[] = "the flash lines match what the devices hold";
const char kRuleNames[] = "no device is named by an empty name or a placeholder";

// None at present: every breach fails the sweep.
const std::vector<KnownFault> kKnownFaults;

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

std::string firstLine(const std::string& text, std::size_t at) {
    const std::size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    std::string line = text.substr(start, text.find('\n', at) - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::vector<Breach> breaches(const Server& server, const std::set<std::string>& updated, const RunResult& run) {
    std::set<Breach> found;
    if (run.exitCode < 0 || run.exitCode > 3)
        found.insert({kRuleExit, "tarvo-host exited with " + std::to_string(run.exitCode)});

    // The reasons no injected fault can make true.
    static const std::vector<std::pair<std::string, std::regex>> dishonest = {
        {"replaced", std::regex(R"(replaced during the run|serial number mismatch|serial number has changed)")},
        {"degraded", std::regex(R"(has become degraded|associate is now)")},
        {"gone", std::regex(R"(no longer detected)")},
        {"status changed", std::regex(R"(status is no longer OK|Status of the device .* is now|to have "OK" status)")},
    };
    {
        const std::string all = run.out + "\n" + run.logs;
        static const std::regex stamp(R"(^\[ [^\]]* \] ?)");
        for (const auto& [what, pattern] : dishonest) {
            std::smatch m;
            if (std::regex_search(all, m, pattern)) {
                const std::string line =
                    std::regex_replace(firstLine(all, static_cast<std::size_t>(m.position(0))), stamp, "");
                found.insert({kRuleReasons, what + ": \"" + line + "\""});
            }
        }
        // Flash not allowed (the device gone, replaced, or not OK), whatever
        // the reason given.
        if (std::none_of(found.begin(), found.end(), [](const Breach& b) { return b.rule == kRuleReasons; }) &&
            run.componentLog.find("Complete flash, status 103") != std::string::npos)
            found.insert({kRuleReasons, "a flash not allowed (status 103)"});
    }

    // What each device holds now, and the counts the run gives.
    int running = 0, pending = 0, either = 0;
    std::map<std::string, Holding> holds;
    for (const Device& device : server.devices) {
        const Holding h = holding(run.state, device.stateKey);
        holds[device.stateKey] = h;
        running += h.runs;
        pending += h.pending;
        either += h.either;
    }
    const auto count = [](const std::string& text, const std::regex& line) {
        std::smatch m;
        return std::regex_search(text, m, line) ? std::stoi(m[1].str()) : 0;
    };
    static const std::regex activatedLine(R"((\d+) new FW images? (?:has|have) been activated)");
    static const std::regex rebootLine(R"(Reboot needed to activate (\d+) new FW image)");
    static const std::regex powerCycleLine(R"(Power cycle needed to activate (\d+) new FW image)");
    // A device the run could not read after a download it may have taken
    // is counted as one that may hold the image: it may run it, hold it or
    // hold nothing, as no read the run could make tells.
    static const std::regex mayHoldLine(R"((\d+) devices? may hold a new FW image)");
    const int activated = count(run.out, activatedLine);
    const int waiting = count(run.out, rebootLine) + count(run.out, powerCycleLine);
    const int unread = count(run.out, mayHoldLine);
    const int holding = running + pending + either;
    const bool countsMatch =
        unread == 0 ? activated >= running && activated <= running + either && waiting >= pending &&
                          waiting <= pending + either && activated + waiting == holding
                    : activated <= running + either && waiting <= pending + either && activated + waiting <= holding &&
                          activated + waiting + unread >= holding;
    if (!countsMatch) {
        found.insert({kRuleCounts, "the summary counts " + std::to_string(activated) + " activated and " +
                                       std::to_string(waiting) + " waiting" +
                                       (unread > 0 ? " (" + std::to_string(unread) + " may hold it)" : "") +
                                       "; the devices: " + std::to_string(running) +
                                       " run the new revision, " + std::to_string(pending) + " hold it pending, " +
                                       std::to_string(either) + " NVMe drive(s) hold it in a slot"});
    }
    const std::size_t messageAt = run.out.find("Message: ");
    const std::string message = messageAt == std::string::npos ? std::string() : run.out.substr(messageAt);
    if (running + pending + either > 0 &&
        ((activated > 0 && !std::regex_search(message, activatedLine)) ||
         (waiting > 0 && !std::regex_search(message, rebootLine) && !std::regex_search(message, powerCycleLine))))
        found.insert({kRuleCounts, "Install's message does not say what the run changed"});

    // Each device's last status, by its flash line.
    std::map<std::string, int> statuses;  // by the flash line's name
    {
        static const std::regex flashing(R"(^Flashing device: (.*?)$)");
        static const std::regex complete(R"(Complete flash, status (\d+))");
        std::string current;
        std::smatch m;
        for (const std::string& line : plainLines(run.componentLog)) {
            if (std::regex_search(line, m, flashing)) {
                current = m[1].str();
                statuses.emplace(current, -1);
            } else if (!current.empty() && std::regex_search(line, m, complete)) {
                statuses[current] = std::stoi(m[1].str());
            }
        }
    }
    for (const Device& device : server.devices) {
        std::optional<int> status;
        std::string flashedAs;
        for (const auto& [name, s] : statuses) {
            if (name == device.name || (device.name.empty() && mentions(name, device))) {
                status = s;
                flashedAs = name;
            }
        }
        const Holding h = holds[device.stateKey];
        const std::string label = device.name.empty() ? device.stateKey : device.name;
        if (status && (*status == 20 || *status == 21) && !h.any())
            found.insert({kRuleFlashLines, flashedAs + " reports status " + std::to_string(*status) +
                                               " but holds nothing new"});
        if (h.any() && !status) found.insert({kRuleFlashLines, label + " holds the new image but has no flash line"});
    }

    // Every device the clean run updated holds the new image, or is named
    // with what failed: in Install's message, else at least in a log.
    for (const Device& device : server.devices) {
        if (!updated.count(device.stateKey) || holds[device.stateKey].any()) continue;
        const std::string label = device.name.empty() ? device.stateKey : device.name;
        if (namedWithFailure(message, device) || controllerNamedUnread(message, device)) continue;
        bool inLog = false;
        std::string otherReason;  // a list that names it for another reason
        for (const std::string* log : {&run.componentLog, &run.setupLog}) {
            for (const std::string& block : paragraphs(*log)) {
                inLog = inLog || namedWithFailure(block, device);
                const std::size_t reason = block.find("Reason:\n");
                if (otherReason.empty() && reason != std::string::npos && mentions(block, device))
                    otherReason = block.substr(reason + 8, block.find('\n', reason + 8) - reason - 8);
            }
        }
        found.insert({kRuleNamed, label + " is not updated and " +
                                      (inLog ? std::string("Install's message does not name it (a log names what failed)")
                                       : !otherReason.empty() ? "the run names it with another reason: \"" + otherReason + "\""
                                                              : std::string("nothing names it with what failed"))});
    }

    // Names.
    static const std::regex emptyName(R"(<>|Flashing device: *(\(|$)|(^|[^l] )Drive \(|\bDrive {2,}\(|^ *\* +\()");
    static const std::regex placeholder(R"((^|[^0-9A-Za-z]):0:0\b|Current firmware , )");
    for (const std::string& line : plainLines(run.logs + run.out)) {
        if (std::regex_search(line, emptyName) || std::regex_search(line, placeholder)) {
            found.insert({kRuleNames, "\"" + line.substr(line.find_first_not_of(" \t*")) + "\""});
            break;
        }
    }
    return {found.begin(), found.end()};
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
    std::string group;   // the request's kind: target, stream and command

    std::string describe() const {
        return server + " " + request.target + " " + fault.dump() + (note.empty() ? "" : " (" + note + ")") +
               (atLoad ? " at load" : " on the flash road") + " on `" + request.line + "`";
    }
    std::string stratum() const { return group + " | " + kind.label + (once ? " once" : " every time"); }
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

std::string commandKey(const Request& r) {
    switch (r.kind) {
    case Request::Kind::Scsi:
        return "scsi " + hex(r.opcode) + (r.bmicOpcode >= 0 ? "/" + hex(r.bmicOpcode) : std::string());
    case Request::Kind::Nvme: return "nvme " + hex(r.opcode);
    case Request::Kind::Ata: return "ata " + hex(r.opcode);
    case Request::Kind::IoControl:
        return "ioctl " + hex(r.controlCode, 8) + (r.signature.empty() ? "" : " " + r.signature + " " + hex(r.function, 8));
    case Request::Kind::Open: return "open";
    }
    return "";
}

// FNV-1a: a hash that is the same on every machine and every run.
std::uint64_t stableHash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

struct Sweep {
    Server server;
    json scenario;
    std::set<std::string> updated;  // state keys the clean run changed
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
                c.group = sweep.server.label + " " + targetKind(r.target) + " " + commandKey(r) +
                          (c.atLoad ? " at load" : " on the flash road");
                cases.push_back(std::move(c));
            }
        }
    }
    return cases;
}

// The slice make test runs: about `budget` cases, every kind of request of
// every server (by target, command and road) at least once, every kind of
// fault at least once, and the rest spread evenly: each kind of request
// takes its kinds of fault in turn, from a place of its own in their order,
// each at another instance. The order interleaves the kinds of request, so
// that every Nth case of the slice is spread too.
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
            kindsCovered.insert(cases[index].kind.label + (cases[index].once ? " once" : " every time"));
        }
    }
    // A kind of fault no turn reached: its first case.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string label = cases[i].kind.label + (cases[i].once ? " once" : " every time");
        if (kindsCovered.insert(label).second && taken.insert(i).second) picked.push_back(i);
    }
    return picked;
}

// ---------------------------------------------------------------------------

class FaultSweep : public ::testing::Test {
protected:
    fs::path folder(const std::string& name) const { return scratch_.path() / name; }

    // A server's clean runs: the load alone and the update, traced; the
    // update again, to see that the requests come in the same order.
    std::optional<Sweep> prepare(const Server& server, std::vector<std::string>& problems) const {
        Sweep sweep;
        sweep.server = server;
        sweep.scenario = json::parse(readFile(server.scenario));
        const std::string label = server.label;
        runHost(folder(label + "-load"), sweep.scenario, "-- --properties-only", true);
        const RunResult clean = runHost(folder(label + "-clean"), sweep.scenario, "/s", true);
        runHost(folder(label + "-again"), sweep.scenario, "/s", true);
        const std::vector<Request> load = readTrace(folder(label + "-load") / "trace.txt");
        const std::vector<Request> update = readTrace(folder(label + "-clean") / "trace.txt");
        const std::vector<Request> again = readTrace(folder(label + "-again") / "trace.txt");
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
        if (update.empty() || updateStreams != streams(again)) {
            problems.push_back(label + ": two clean runs sent different requests; the cases cannot be placed");
            return std::nullopt;
        }
        for (const auto& [stream, lines] : streams(load)) {
            const auto& full = updateStreams.count(stream) ? updateStreams.at(stream) : std::vector<std::string>();
            if (lines.size() > full.size() || !std::equal(lines.begin(), lines.end(), full.begin()))
                problems.push_back(label + ": the load alone sends other requests to " + stream + " than the update");
        }
        for (const auto& [key, entry] : clean.state.items()) {
            const bool known = std::any_of(server.devices.begin(), server.devices.end(),
                                           [&key](const Device& d) { return d.stateKey == key; });
            if (!known) problems.push_back(label + ": the clean run changed " + key + ", which the sweep's table lacks");
            sweep.updated.insert(key);
        }
        if (sweep.updated.empty()) problems.push_back(label + ": the clean run updated nothing");
        // The identifier the log gives each device it flashes names it too.
        {
            static const std::regex flashing(R"(^Flashing device: (.*)$)");
            static const std::regex identifier(R"(^\s*ID:\s+(\S+))");
            std::string current;
            std::smatch m;
            for (const std::string& line : plainLines(clean.componentLog)) {
                if (std::regex_search(line, m, flashing)) {
                    current = m[1].str();
                } else if (!current.empty() && std::regex_search(line, m, identifier)) {
                    for (Device& device : sweep.server.devices)
                        if (current == device.name || (device.name.empty() && mentions(current, device)))
                            if (std::find(device.aliases.begin(), device.aliases.end(), m[1].str()) ==
                                device.aliases.end())
                                device.aliases.push_back(m[1].str());
                    current.clear();
                }
            }
        }
        sweep.cleanBreaches = breaches(server, sweep.updated, clean);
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

    // The example servers the demo package updates are the known ones.
    std::vector<Server> servers = knownServers();
    for (const auto& entry : fs::directory_iterator(e2e::buildPath(CORVEX_EXAMPLE_SERVERS))) {
        if (entry.path().extension() != ".json") continue;
        const std::string name = entry.path().stem().string();
        const bool known = std::any_of(servers.begin(), servers.end(), [&](const Server& s) { return s.label == name; });
        if (known) continue;
        const RunResult clean = runHost(folder("probe-" + name), json::parse(readFile(entry.path())), "/s", false);
        if (!clean.state.empty() || clean.componentLog.find("Flashing device:") != std::string::npos)
            problems.push_back("the demo package updates examples/servers/" + name +
                               ".json: give the sweep its devices");
    }

    std::vector<Sweep> sweeps;
    for (const Server& server : servers)
        if (std::optional<Sweep> sweep = prepare(server, problems)) sweeps.push_back(std::move(*sweep));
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
            ++byKind[c.kind.label + (c.once ? " once" : " every time")];
            groups[c.group];
        }
        for (std::size_t i : slice(flat, envNumber("CORVEX_FAULT_SWEEP_RUNS", 600))) ++inSlice[flat[i].server];
        for (const auto& [server, n] : byServer)
            std::printf("%s: %zu cases, %zu in the slice\n", server.c_str(), n, inSlice[server]);
        for (const auto& [kind, n] : byKind) std::printf("  %s: %zu\n", kind.c_str(), n);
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
    const auto worker = [&] {
        for (std::size_t i; (i = next++) < chosen.size();) {
            const Case& c = flat[chosen[i]];
            const Sweep& sweep = *owner[chosen[i]];
            json server = sweep.scenario;
            json* entry = findEntry(server, c.request);
            (*entry)["faults"].push_back(c.fault);
            const fs::path place = folder("case" + std::to_string(i));
            const RunResult result = runHost(place, server, "/s", false);
            std::vector<Breach> found = breaches(sweep.server, sweep.updated, result);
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
                continue;
            }
            failures.push_back({&c, result.exitCode, message, std::move(found)});
        }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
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
    if (const char* path = std::getenv("CORVEX_FAULT_SWEEP_REPORT")) {
        std::ofstream file(path, std::ios::app);
        for (const auto* list : {&failures, &knownRuns}) {
            for (const Found& f : *list) {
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
                               {"known", list == &knownRuns}};
                for (const Breach& b : f.breaches) record["breaches"].push_back({{"rule", b.rule}, {"text", b.text}});
                file << record.dump() << "\n";
            }
        }
    }
    // The known faults: what each explains, and those nothing matched.
    for (const auto& [item, n] : expected) std::printf("known fault %s: %zu run(s)\n", item.c_str(), n);
    for (const KnownFault& k : kKnownFaults)
        if (!used.count(&k))
            std::printf("known fault %s: nothing matched [%s] \"%s\" on %s %s\n", k.item, k.rule, k.text, k.server,
                        k.command);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(failures.empty() && cleanBreaking == 0)
        << failures.size() << " of " << chosen.size() << " runs (of " << flat.size() << " cases) broke the rule:\n"
        << report;
    std::printf("fault sweep: %zu runs of %zu cases (%s) in %.0f s; %zu break only through known faults\n",
                chosen.size(), flat.size(), full ? "every case" : "the slice", seconds, knownRuns.size());
}

}  // namespace
