// One device fault at a time, on each command of the flash road of each
// device of the demo server: a check condition (hardware error), BUSY, a
// reply cut to four bytes and a command that never answers, each once and
// every time from that command on. A first run of the update records the
// commands each simulated device receives; a run that stops after the
// properties tells which of them the inventory sent. Every run must then
// tell the truth about what each device holds afterwards:
// - "N new FW images have been activated" counts the devices whose running
//   firmware changed, "Reboot needed to activate N new FW images" with
//   "Power cycle needed to activate N ..." those that hold an image waiting
//   for a reboot or power cycle;
// - no device reports status 20 or 21 while it holds nothing new, and no
//   device that holds something new goes without a flash line;
// - Install's message carries those counts whenever a device changed;
// - no log names a device by an empty name, and tarvo-host exits with one
//   of its four codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_path.h"
#include "scratch_dir.h"
#include "text_file.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// The demo server's flashable devices: the name the logs give each, the key
// of its entry in the simulator's state file and the revision it runs
// before any update.
struct DemoDevice {
    const char* name;
    const char* stateKey;
    const char* initialRevision;
};
const DemoDevice kDevices[] = {
    {"Vorel R4210 in Slot 1", "ctl:ra4210", "1.00"},
    {"SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1)", "ses:5000B5A000000E00", "5.00"},
    {"Drive 1I:1:1 (Vorel R4210 in Slot 1)", "sas:5000B5A000000010", "5.00"},
    {"Drive 1I:1:2 (Vorel R4210 in Slot 1)", "ata:ZTS0000001", "5.00"},
    {"Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)", "nvme:ZTN0000001", "5.00"},
    {"Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)", "sas:5000B5A000000030", "5.00"},
    {"Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)", "ata:ZTS0000002", "5.00"},
};

// One command a simulated device received, as the trace shows it.
struct Command {
    std::string device;
    bool nvme = false;  // an NVMe exchange (its opcode is the NVMe command's)
    int opcode = 0;
    int bmicOpcode = -1;  // byte 6 of a CDB 26h or 27h
    std::string line;
};

std::vector<Command> readTrace(const fs::path& path) {
    static const std::regex scsi(R"(^  scsi (\S+) cdb=([0-9A-F ]+?) out=)");
    static const std::regex nvme(R"(^  nvme (\S+) opcode=0x([0-9A-Fa-f]+))");
    std::vector<Command> commands;
    std::istringstream in(readFile(path));
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        Command c;
        if (std::regex_search(line, m, scsi)) {
            std::istringstream bytes(m[2].str());
            std::vector<int> cdb;
            for (std::string b; bytes >> b;) cdb.push_back(std::stoi(b, nullptr, 16));
            c.device = m[1].str();
            c.opcode = cdb.at(0);
            if ((c.opcode == 0x26 || c.opcode == 0x27) && cdb.size() > 6) c.bmicOpcode = cdb[6];
        } else if (std::regex_search(line, m, nvme)) {
            c.device = m[1].str();
            c.nvme = true;
            c.opcode = std::stoi(m[2].str(), nullptr, 16);
        } else {
            continue;
        }
        c.line = line.substr(2);
        commands.push_back(std::move(c));
    }
    return commands;
}

// A device of the scenario by its name; null for none (a logical unit of a
// controller has no entry of its own).
template <typename Json>
Json* findDevice(Json& server, const std::string& name) {
    for (auto& adapter : server["adapters"])
        for (auto& device : adapter["devices"])
            if (device.value("name", "") == name) return &device;
    return nullptr;
}

std::string hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

struct Case {
    std::string device;
    json fault;
    std::string command;  // the traced command it hits first

    std::string describe() const { return device + " " + fault.dump() + " on `" + command + "`"; }
};

struct RunResult {
    int exitCode = -1;
    std::string out;       // tarvo-host's standard output and error
    std::string logs;      // every log file, one after the other
    std::string componentLog;
    json state;            // the simulator's state file ("devices")
};

class FaultSweep : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = json::parse(readFile(e2e::buildPath(CORVEX_DEMO_SERVER)));
        if (const char* stride = std::getenv("CORVEX_FAULT_SWEEP_STRIDE")) stride_ = std::max(1, std::atoi(stride));
    }

    // tarvo-host over the server in a folder of its own (the package, the
    // system drive, the scenario and the state file), with its environment
    // given on the command line so that runs go on side by side.
    RunResult run(const std::string& name, const json& server, const std::string& options,
                  bool traced = false) const {
        const fs::path folder = scratch_.path() / name;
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
        command += " " + quoted(e2e::buildPath(CORVEX_TARVO_HOST)) + " " + options + " > " +
                   quoted(folder / "out.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        RunResult result;
        result.exitCode = (status & 0x7f) == 0 ? (status >> 8) & 0xff : -1;
        result.out = readFile(folder / "out.txt");
        const fs::path logFolder = folder / "sys" / "tvksystem" / "log";
        static const std::regex componentLogName(R"(QV100520_\d{4}(_\d\d){5}\.log)");
        if (fs::exists(logFolder)) {
            for (const auto& entry : fs::directory_iterator(logFolder)) {
                const std::string text = readFile(entry.path());
                result.logs += text;
                if (std::regex_match(entry.path().filename().string(), componentLogName)) result.componentLog = text;
            }
        }
        const std::string state = readFile(folder / "state.json");
        result.state = state.empty() ? json::object() : json::parse(state).value("devices", json::object());
        return result;
    }

    // Each command of each device's flash road, first and last of a kind,
    // with each fault.
    std::vector<Case> cases() const {
        run("load", server_, "-- --properties-only", true);
        const RunResult update = run("update", server_, "/s", true);
        EXPECT_EQ(update.exitCode, 2) << update.out;
        std::map<std::string, int> loaded;
        for (const Command& c : readTrace(scratch_.path() / "load" / "trace.txt")) ++loaded[c.device];

        using Key = std::tuple<std::string, bool, int, int>;
        std::map<std::string, int> seen;
        std::map<Key, int> matching;  // commands a fault's "after" counts
        std::map<Key, std::pair<int, std::string>> first;
        std::map<Key, std::pair<int, std::string>> last;
        std::vector<Key> order;
        for (const Command& c : readTrace(scratch_.path() / "update" / "trace.txt")) {
            const Key key{c.device, c.nvme, c.opcode, c.bmicOpcode};
            const int after = matching[key]++;
            if (seen[c.device]++ < loaded[c.device]) continue;
            if (!findDevice(server_, c.device)) continue;
            if (!first.count(key)) {
                first[key] = {after, c.line};
                order.push_back(key);
            }
            last[key] = {after, c.line};
        }
        const json hardwareError = {{"reply", "checkCondition"}, {"sense", {{"key", 4}, {"asc", "0x44"}, {"ascq", 0}}}};
        const std::vector<json> kinds = {hardwareError, {{"reply", "busy"}}, {{"reply", "shortReply"}, {"bytes", 4}},
                                         {{"reply", "timeOut"}}};
        std::vector<Case> all;
        for (const Key& key : order) {
            const auto& [device, nvme, opcode, bmicOpcode] = key;
            std::vector<std::pair<int, std::string>> hits = {first.at(key)};
            if (last.at(key).first != first.at(key).first) hits.push_back(last.at(key));
            for (const auto& [after, line] : hits) {
                for (const json& kind : kinds) {
                    // The NVMe exchanges take only a cut reply.
                    if (nvme && kind["reply"] != "shortReply") continue;
                    for (const bool once : {true, false}) {
                        json fault = kind;
                        fault["opcode"] = hex(opcode);
                        if (bmicOpcode >= 0) fault["bmicOpcode"] = hex(bmicOpcode);
                        if (after > 0) fault["after"] = after;
                        if (once) fault["count"] = 1;
                        all.push_back({device, fault, line});
                    }
                }
            }
        }
        return all;
    }

    static std::vector<std::string> breaches(const RunResult& run) {
        std::vector<std::string> found;
        if (run.exitCode < 0 || run.exitCode > 3) found.push_back("tarvo-host exited with " + std::to_string(run.exitCode));
        // What each device holds now.
        std::set<std::string> running, pending, changed;
        int either = 0;  // an NVMe drive's new slot: the state tells not whether it runs yet
        for (const DemoDevice& device : kDevices) {
            if (!run.state.contains(device.stateKey)) continue;
            const json& entry = run.state[device.stateKey];
            if (entry.contains("slots")) {
                const int slot = entry.value("nextSlot", entry.value("activeSlot", 1));
                const std::string revision = entry["slots"].at(static_cast<std::size_t>(slot - 1));
                if (!revision.empty() && revision != device.initialRevision) {
                    changed.insert(device.name);
                    ++either;
                }
                continue;
            }
            if (entry.contains("pendingRevision")) pending.insert(device.name);
            if (entry.value("revision", std::string(device.initialRevision)) != device.initialRevision)
                running.insert(device.name);
            if (entry.contains("pendingRevision") || running.count(device.name)) changed.insert(device.name);
        }
        const auto count = [](const std::string& text, const std::regex& line) {
            std::smatch m;
            return std::regex_search(text, m, line) ? std::stoi(m[1].str()) : 0;
        };
        static const std::regex activatedLine(R"((\d+) new FW images? (?:has|have) been activated)");
        static const std::regex rebootLine(R"(Reboot needed to activate (\d+) new FW image)");
        static const std::regex powerCycleLine(R"(Power cycle needed to activate (\d+) new FW image)");
        const int activated = count(run.out, activatedLine);
        const int reboot = count(run.out, rebootLine) + count(run.out, powerCycleLine);
        const int nowRunning = static_cast<int>(running.size());
        const int nowPending = static_cast<int>(pending.size());
        if (activated < nowRunning || activated > nowRunning + either || reboot < nowPending ||
            reboot > nowPending + either || activated + reboot != nowRunning + nowPending + either) {
            found.push_back("the summary counts " + std::to_string(activated) + " activated and " +
                            std::to_string(reboot) + " waiting for a reboot; the devices: " +
                            std::to_string(nowRunning) + " run a new image, " + std::to_string(nowPending) +
                            " hold one pending, " + std::to_string(either) + " NVMe drive(s) hold one");
        }
        // Each device's last status, by its flash line.
        std::map<std::string, int> statuses;
        {
            static const std::regex flashing(R"(Flashing device: (.*?)\r?$)");
            static const std::regex complete(R"(Complete flash, status (\d+))");
            std::istringstream in(run.componentLog);
            std::string current;
            std::smatch m;
            for (std::string line; std::getline(in, line);) {
                if (std::regex_search(line, m, flashing)) {
                    current = m[1].str();
                    statuses.emplace(current, -1);
                } else if (!current.empty() && std::regex_search(line, m, complete)) {
                    statuses[current] = std::stoi(m[1].str());
                }
            }
        }
        for (const DemoDevice& device : kDevices) {
            const auto status = statuses.find(device.name);
            const bool reportedFlashed = status != statuses.end() && (status->second == 20 || status->second == 21);
            if (reportedFlashed && !changed.count(device.name))
                found.push_back(device.name + std::string(" reports status ") + std::to_string(status->second) +
                                " but holds nothing new");
            if (changed.count(device.name) && status == statuses.end())
                found.push_back(device.name + std::string(" holds a new image but was never reported attempted"));
        }
        // Install's message carries the counts of what the run changed.
        const std::size_t message = run.out.find("Message: ");
        if (!changed.empty()) {
            const std::string text = message == std::string::npos ? std::string() : run.out.substr(message);
            if ((activated > 0 && !std::regex_search(text, activatedLine)) ||
                (reboot > 0 && !std::regex_search(text, rebootLine) && !std::regex_search(text, powerCycleLine)))
                found.push_back("Install's message does not say what the run changed");
        }
        static const std::regex emptyName(R"(<>|Flashing device: *(\(|\r?\n)|(^|[^l] )Drive \(|\* +\()");
        if (std::regex_search(run.logs + run.out, emptyName)) found.push_back("a device is named by an empty name");
        return found;
    }

    json server_;
    int stride_ = 1;
    testsupport::ScratchDir scratch_;
};

TEST_F(FaultSweep, EveryRunTellsWhatEachDeviceHolds) {
    const std::vector<Case> all = cases();
    ASSERT_FALSE(all.empty());
    std::vector<const Case*> chosen;
    for (std::size_t i = 0; i < all.size(); i += static_cast<std::size_t>(stride_)) chosen.push_back(&all[i]);

    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::vector<std::string> failures;
    const auto worker = [&] {
        for (std::size_t i; (i = next++) < chosen.size();) {
            const Case& c = *chosen[i];
            json server = server_;
            (*findDevice(server, c.device))["faults"].push_back(c.fault);
            const RunResult result = run("case" + std::to_string(i), server, "/s");
            const std::vector<std::string> found = breaches(result);
            fs::remove_all(scratch_.path() / ("case" + std::to_string(i)));
            if (found.empty()) continue;
            std::string text = c.describe() + ": exit " + std::to_string(result.exitCode);
            for (const std::string& breach : found) text += "\n    " + breach;
            const std::lock_guard<std::mutex> guard(lock);
            failures.push_back(text);
        }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();

    std::sort(failures.begin(), failures.end());
    std::string report;
    for (const std::string& failure : failures) report += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << chosen.size() << " runs (of " << all.size()
                                  << " cases) broke the rule:\n"
                                  << report;
    std::printf("fault sweep: %zu runs of %zu cases\n", chosen.size(), all.size());
}

}  // namespace
