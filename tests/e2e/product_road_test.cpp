// tarvo-host with the demo package against the demo server
// (samples/demo-server.json): the hardware report of the component log, the
// discovery document, the installer's filters over the discovered devices,
// and one run per outcome of the exit-status table with the fault the
// scenario injects, checked down to the state the simulated devices keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif
#if defined(__linux__)
#include <map>

#include "open_watch.h"
#endif

#include "build_path.h"
#include "demo_package.h"
#include "sim/storage/microcode_download.h"
#include "host_message_cut.h"
#include "platform/environment.h"
#include "program_run.h"
#include "scratch_dir.h"
#include "text_file.h"

namespace fs = std::filesystem;

namespace {

using e2e::buildPath;

using testsupport::readFile;
using testsupport::writeFile;
#if defined(__linux__)
using testsupport::OpenWatch;
#endif

// An image as the S-record text an enclosure processor also takes (the
// simulator's encoding: S0, S3 records of 32 bytes from address 0, S7).
std::string sRecordsOf(const std::string& image) {
    return sim::storage::toSRecords(std::vector<std::uint8_t>(image.begin(), image.end()));
}

// Built anew in one pass: replacing in place moves the rest of a log of a
// hundred drives once for every line.
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done).append(to);
        done = at + from.size();
    }
    return out.append(text, done);
}

// The length of the time stamp "[ Mon dd hh:mm:ss ] " (the day one or two
// digits, padded with blanks) that starts text at `at`, or 0.
std::size_t stampAt(const std::string& text, std::size_t at) {
    const auto is = [&](std::size_t i, auto test) { return i < text.size() && test(static_cast<unsigned char>(text[i])); };
    const auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
    if (text.compare(at, 2, "[ ") != 0 || !is(at + 2, ::isupper) || !is(at + 3, ::islower) || !is(at + 4, ::islower))
        return 0;
    std::size_t i = at + 5;
    if (!is(i, [](unsigned char c) { return c == ' '; })) return 0;
    while (is(i, [](unsigned char c) { return c == ' '; })) ++i;
    const std::size_t day = i;
    while (is(i, digit) && i - day < 2) ++i;
    if (i == day) return 0;
    for (const char* rest = " dd:dd:dd ] "; *rest; ++rest, ++i)
        if (*rest == 'd' ? !is(i, digit) : !is(i, [&](unsigned char c) { return c == *rest; })) return 0;
    return i - at;
}

// The log's lines without their time stamps and carriage returns.
std::string unstamped(const std::string& log) {
    const std::string text = replaceAll(log, "\r\n", "\n");
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t next = text.find('['); next != std::string::npos; next = text.find('[', at)) {
        out.append(text, at, next - at);
        const std::size_t stamp = stampAt(text, next);
        if (stamp == 0) out += '[';
        at = next + std::max<std::size_t>(stamp, 1);
    }
    out.append(text, at);
    return out;
}

// The setup log's list of the demo server's devices once all seven run the
// package's version.
const char kSevenUpToDate[] =
    "The following 7 device(s) will not be updated\n * Vorel R4210 in Slot 1\n"
    " * Drive 1I:1:1 (Vorel R4210 in Slot 1)\n * Drive 1I:1:2 (Vorel R4210 in Slot 1)\n"
    " * SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1)\n"
    " * Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)\n"
    " * Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)\n"
    " * Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)\nReason:\n"
    "Device(s) are up-to-date and can only be updated with /force or /rewrite\n";

struct HostRun {
    int status = -1;
    std::string out;
};


class ProductRoad : public ::testing::Test {
public:
    void SetUp() override {
        e2e::copyDemoPackage(package());
        server_ = readFile(buildPath(CORVEX_DEMO_SERVER));
        ASSERT_FALSE(server_.empty());
#if defined(_WIN32)
        // Wine gives every new process its own SystemDrive (C:), whatever
        // its parent set: the logs land in the prefix's C:\tvksystem\log,
        // which each run empties first.
        logFolder_ = fs::path(platform::getEnv("systemdrive").value_or("C:") + "\\tvksystem\\log");
#else
        const fs::path systemDrive = scratch_.path() / "sys";
        fs::create_directories(systemDrive);
        platform::setEnv("systemdrive", systemDrive.string());
        logFolder_ = systemDrive / "tvksystem" / "log";
#endif
        platform::setEnv("CORVEX_TIME_SCALE", "100");
    }
    void TearDown() override {
        duringRun_.reset();
        platform::unsetEnv("CORVEX_SIM_SERVER");
        platform::unsetEnv("CORVEX_SIM_STATE");
        platform::unsetEnv("CORVEX_TIME_SCALE");
        platform::unsetEnv("CORVEX_DISK_QUOTA_FOLDER");
        platform::unsetEnv("CORVEX_DISK_QUOTA_BYTES");
#if defined(_WIN32)
        std::error_code ignored;
        fs::remove_all(logFolder(), ignored);
#endif
    }

    fs::path package() const { return scratch_.path() / "pkg"; }
    fs::path logFolder() const { return logFolder_; }
    fs::path stateFile() const { return scratch_.path() / "server-state.json"; }

    // The demo server with members added to its RAID controller's entry.
    void addToController(const std::string& members) {
        const std::string anchor = "\"name\": \"ra4210\",";
        ASSERT_NE(server_.find(anchor), std::string::npos);
        server_ = replaceAll(server_, anchor, anchor + " " + members + ",");
    }
    // The controller, its SEP and the drives (the NVMe drive among them)
    // already run the package's version.
    void runImageVersions() {
        addToController("\"firmwareVersion\": \"5.20\"");
        replaceInServer("\"revision\": \"5.00\"", "\"revision\": \"5.20\"");
        replaceInServer("\"firmwareRevision\": \"5.00\"", "\"firmwareRevision\": \"5.20\"");
    }
    // The package's image file (its name carries the package's version)
    // holds firmware of another revision: the revision field of its test
    // image header (offset 12, eight characters) says so.
    void mislabelImage(const std::string& file, const std::string& revision) {
        const fs::path path = package() / file;
        std::string image = readFile(path);
        ASSERT_GE(image.size(), 20u);
        image.replace(12, 8, (revision + std::string(8, ' ')).substr(0, 8));
        writeFile(path, image);
    }
    // The package's image file, changed in place.
    void changeImage(const std::string& file, const std::function<void(std::string&)>& change) {
        const fs::path path = package() / file;
        std::string image = readFile(path);
        change(image);
        writeFile(path, image);
    }
    // Every device runs the package's version but the SATA boot drive on
    // the generic adapter, which the package names: the one device to flash.
    void onlyBootDriveBehind() {
        runImageVersions();
        replaceInServer("\"revision\": \"SN01\"", "\"revision\": \"5.00\"");
        const fs::path xml = package() / "QV100520.xml";
        const std::string named = "    <sw_keys_and>\n      <sw_key name=\"ZT960SATA\">";
        std::string component = readFile(xml);
        const std::size_t at = component.find(named);
        ASSERT_NE(at, std::string::npos) << component;
        component.insert(at, "    <sw_keys_and>\n      <sw_key name=\"ZT480SATA\">\n"
                             "        <sw_key_expectedpath>firmware:sd:SATA</sw_key_expectedpath>\n"
                             "      </sw_key>\n    </sw_keys_and>\n");
        writeFile(xml, component);
    }
    // The controller is one of the maker's that discovery identifies by its
    // subsystem id alone (subsystem 0A01: id 1D5A0A01, product id 0A011D5A,
    // which the package names), and runs the array driver version
    // 100.18.2.64 under the file name the driver gate looks for.
    void gatedDriver() {
        replaceInServer("\"subsystem\": \"0010\"", "\"subsystem\": \"0A01\"");
        replaceInServer("subsys_00101d5a", "subsys_0a011d5a");
        replaceInServer("SUBSYS_00101D5A", "SUBSYS_0A011D5A");
        replaceInServer("\"driverName\": \"ZJCISSS3.sys\"", "\"driverName\": \"ZjCISSS3.sys\"");
        replaceInServer("\"driverVersion\": \"106.280.0.1024\"", "\"driverVersion\": \"100.18.2.64\"");
        const fs::path xml = package() / "QV100520.xml";
        writeFile(xml, replaceAll(readFile(xml), "00101D5A", "0A011D5A"));
    }
    // Only the host bus adapter's SAS and SATA drives run an older version
    // than the package's: every other device is up to date.
    void onlyAdapterDrivesBehind() {
        runImageVersions();
        replaceInServer("\"revision\": \"5.20\",\n          \"serial\": \"ZT00000002\"",
                        "\"revision\": \"5.00\",\n          \"serial\": \"ZT00000002\"");
        replaceInServer("\"serial\": \"ZTS0000002\",\n          \"revision\": \"5.20\"",
                        "\"serial\": \"ZTS0000002\",\n          \"revision\": \"5.00\"");
    }
    // Only the RAID controller's SAS and SATA drives run an older version
    // than the package's: every other device is up to date.
    void onlyControllerDrivesBehind() {
        runImageVersions();
        replaceInServer("\"revision\": \"5.20\",\n          \"serial\": \"ZT00000001\"",
                        "\"revision\": \"5.00\",\n          \"serial\": \"ZT00000001\"");
        replaceInServer("\"serial\": \"ZTS0000001\",\n          \"revision\": \"5.20\"",
                        "\"serial\": \"ZTS0000001\",\n          \"revision\": \"5.00\"");
    }
    // Members added to a RAID controller's drive entry, found by its serial number.
    void addToControllerDrive(const std::string& serial, const std::string& members) {
        replaceInServer("\"serialNumber\": \"" + serial + "\",", "\"serialNumber\": \"" + serial + "\", " + members + ",");
    }
    // Members added to a simulated drive's entry, found by its serial number.
    void addToDrive(const std::string& serial, const std::string& members) {
        replaceInServer("\"serial\": \"" + serial + "\",", "\"serial\": \"" + serial + "\", " + members + ",");
    }
    void replaceInServer(const std::string& from, const std::string& to) {
        ASSERT_NE(server_.find(from), std::string::npos) << from;
        server_ = replaceAll(server_, from, to);
    }
    // The simulator's trace of a clean run of the server as it stands (with
    // options); the run leaves no state behind.
    std::string tracedRun(const std::string& options = "/s") {
        const fs::path trace = scratch_.path() / "count-trace.txt";
        fs::remove(trace);
        platform::setEnv("CORVEX_SIM_TRACE", trace.string());
        run(options);
        platform::unsetEnv("CORVEX_SIM_TRACE");
        fs::remove(stateFile());
        return readFile(trace);
    }
    // The commands the trace of a clean run shows matching counted before
    // the first line matching until, or its occurrence-th (that one too when
    // it matches counted): the "after" of a device fault on counted that
    // starts right after until. The clean run has the options given.
    int commandsBefore(const std::string& counted, const std::string& until, int occurrence = 1,
                       const std::string& options = "/s") {
        const std::regex countedLine(counted);
        const std::regex untilLine(until);
        std::istringstream lines(tracedRun(options));
        int count = 0;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_search(line, countedLine)) ++count;
            if (std::regex_search(line, untilLine) && --occurrence == 0) return count;
        }
        ADD_FAILURE() << "no command of the trace matches " << until;
        return -1;
    }
    // How many I/O controls with controlCode the node named node (an
    // adapter's or a disk's trace label) receives in a clean run before the
    // first that carries a command matching command: the "after" of an
    // adapter fault that hits that one. With from, the first such I/O
    // control after the first line that matches from.
    int ioctlsBefore(const std::string& node, unsigned controlCode, const std::string& command,
                     const std::string& from = "") {
        const std::regex ioctl(R"(^ioctl \S+ (\S+) code=0x([0-9A-Fa-f]+))");
        const std::regex wanted(command);
        const std::regex start(from);
        bool started = from.empty();
        std::istringstream lines(tracedRun());
        int matching = 0;
        std::smatch m;
        for (std::string line, next; std::getline(lines, line);) {
            started = started || std::regex_search(line, start);
            if (!std::regex_search(line, m, ioctl) || m[1].str() != node ||
                std::stoul(m[2].str(), nullptr, 16) != controlCode)
                continue;
            const std::streampos at = lines.tellg();
            std::getline(lines, next);
            lines.seekg(at);
            if (started && std::regex_search(next, wanted)) return matching;
            ++matching;
        }
        ADD_FAILURE() << "no I/O control of " << node << " carries " << command;
        return -1;
    }
    // A fault in the faults of the JSON object that follows anchor (an
    // adapter's or a disk's), which holds none yet.
    void addFaultAfter(const std::string& anchor, const std::string& fault) {
        replaceInServer(anchor, anchor + R"( "faults": [ )" + fault + " ],");
    }

    // Runs tarvo-host in the package with the server as it stands now; the
    // logs of earlier runs are taken away first.
    HostRun run(const std::string& options) {
        std::error_code ignored;
        fs::remove_all(logFolder(), ignored);
        const fs::path scenario = scratch_.path() / "server.json";
        writeFile(scenario, server_);
        platform::setEnv("CORVEX_SIM_SERVER", scenario.string());
        platform::setEnv("CORVEX_SIM_STATE", stateFile().string());
        e2e::ProgramStart start;
        start.folder = package();
        start.program = buildPath(CORVEX_TARVO_HOST);
        start.arguments = options;
        start.out = scratch_.path() / "stdout.txt";
        HostRun run;
        run.status = e2e::runProgram(start);
        run.out = readFile(start.out);
#if defined(_WIN32)
        // Standard output is a text-mode stream on Windows.
        run.out = replaceAll(run.out, "\r\n", "\n");
#endif
        return run;
    }

    std::string setupLog() const { return unstamped(readFile(logFolder() / "tvksetup.log")); }
    // The run record beside the engineering log (QV100520_<time>.json);
    // null when there is none.
    nlohmann::json runRecord() const {
        if (!fs::exists(logFolder())) return nullptr;
        for (const auto& entry : fs::directory_iterator(logFolder())) {
            const std::string name = entry.path().filename().string();
            if (std::regex_match(name, std::regex(R"(QV100520_\d{4}(_\d\d){5}\.json)")))
                return nlohmann::json::parse(readFile(entry.path()));
        }
        return nullptr;
    }
    // The engineering log of the run (QV100520_<time>.log).
    std::string componentLog() const {
        if (!fs::exists(logFolder())) return {};
        for (const auto& entry : fs::directory_iterator(logFolder())) {
            const std::string name = entry.path().filename().string();
            if (std::regex_match(name, std::regex(R"(QV100520_\d{4}(_\d\d){5}\.log)")))
                return unstamped(readFile(entry.path()));
        }
        return {};
    }
    // A device's entry of the state file, blanks folded: what the simulated
    // device kept of the run.
    std::string deviceState(const std::string& key) const { return e2e::deviceStateEntry(stateFile(), key); }
    std::string controllerState() const { return deviceState("ctl:ra4210"); }
    std::string sepState() const { return deviceState("ses:5000B5A000000E00"); }

    testsupport::ScratchDir scratch_;
    std::string server_;
    fs::path logFolder_;
    // What a row keeps for the length of its run (a watch of the package);
    // let go at the end of the test.
    std::shared_ptr<void> duringRun_;
};

// The hardware report: the tree the host root built from what the storage
// library discovered, printed as it stands in the setup log.
std::string hardwareReport(const std::string& log) {
    const std::size_t first = log.find("\n\t");
    const std::size_t end = log.find("The following devices are not supported", first);
    if (first == std::string::npos || end == std::string::npos) return {};
    return log.substr(first + 1, end - first - 1);
}

TEST_F(ProductRoad, TheHostTreeOfTheDemoServerIsPrintedExactly) {
    const HostRun result = run("/d");
    ASSERT_EQ(result.status, 3) << result.out;
    const std::string golden = readFile(buildPath(CORVEX_E2E_DATA "/demo_server_tree.txt"));
    const std::string report = hardwareReport(setupLog());
    EXPECT_EQ(report, golden) << "hardware report:\n" << report;
}

// The discovery document lists the devices the package can update, each
// with its controller, product id, the image's and the running version.
TEST_F(ProductRoad, DiscoveryListsTheDiscoveredDevicesWithTheirVersions) {
    const HostRun result = run("/d");
    ASSERT_EQ(result.status, 3) << result.out;
    const std::string document = readFile(logFolder() / "QV100520_disc.xml");
    EXPECT_NE(document.find("\t<devices>\n"
                            "\t\t<device id=\"AC:840004071\">\n"
                            "\t\t\t<controller_id value=\"AC:840004071\" />\n"
                            "\t\t\t<product_id value=\"00101D5A\" />\n"
                            "\t\t\t<fw_item>\n"
                            "\t\t\t\t<type value=\"CTRL\" />\n"
                            "\t\t\t\t<firmware_id value=\"\" />\n"
                            "\t\t\t\t<takes_effect value=\"deferred\" />\n"
                            "\t\t\t\t<version value=\"5.20\" />\n"
                            "\t\t\t\t<active_version value=\"1.00\" />\n"
                            "\t\t\t\t<action value=\"upgrade\" />\n"),
              std::string::npos)
        << document;
    // Nothing was flashed.
    EXPECT_EQ(controllerState(), "");
    // Each device's firmware type is that of the software key that names it
    // (the header's is the first key's, the controller's).
    const std::vector<std::pair<const char*, const char*>> types = {
        {"AC:840004071", "CTRL"},        {"AC:840004071,PD:1.0", "SAS"},     {"AC:840004071,PD:2.0", "SATA"},
        {"AC:840004071,S:3", "SEP"},     {"NONXVPD:2231688089", "NVME"},     {"NONXVPD:2332854681", "SAS"},
        {"NONXVPD:656220325", "SATA"},
    };
    for (const auto& [id, type] : types) {
        const std::size_t device = document.find(std::string("<device id=\"") + id + "\">");
        ASSERT_NE(device, std::string::npos) << id << "\n" << document;
        const std::size_t item = document.find("<fw_item>", device);
        const std::string expected = std::string("<type value=\"") + type + "\" />";
        EXPECT_EQ(document.substr(document.find("<type value=\"", item), expected.size()), expected)
            << id << "\n" << document;
    }
    EXPECT_NE(document.find("\t<type value=\"firmware:sd:CTRL\" />\n"), std::string::npos) << document;
}

// The support filter passes the controller and SEP the component names and refuses
// the devices it does not name, with its requirement; the version filter
// refuses up-to-date devices with its sentence.
TEST_F(ProductRoad, TheInstallerFiltersPassAndRefuseTheDiscoveredDevices) {
    ASSERT_EQ(run("/d").status, 3);
    // A discovery run writes no engineering log: the setup log has it all.
    const std::string log = setupLog();
    EXPECT_NE(log.find("The following devices are not supported by this component\n"
                       " * Array A (Vorel R4210 in Slot 1)\n * Array B (Vorel R4210 in Slot 1)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Reason:\nRequires ANY of Model/Type: 00101D5A/CTRL,ZT1200SAS/SAS,ZT960SATA/SATA,"
                       "ZT3840NVME/NVME,ZT BACKPLANE 12X/SEP\n"),
              std::string::npos)
        << log;
    // The boot drive on the chipset's SATA port, a disk of the operating
    // system's, is discovered below its adapter; the package does not name
    // its model.
    EXPECT_NE(log.find(" * Drive ZTS0000003 (Generic HBA Kavel SATA AHCI controller in an unknown slot)\n"
                       "Reason:\nRequires ANY of Model/Type: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The following 7 devices are supported\n * Vorel R4210 in Slot 1\n"
                       " * Drive 1I:1:1 (Vorel R4210 in Slot 1)\n * Drive 1I:1:2 (Vorel R4210 in Slot 1)\n"
                       " * SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1)\n"
                       " * Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)\n"
                       " * Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)\n"
                       " * Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)\nReason:\n"
                       "Meet all requirements\n"),
              std::string::npos)
        << log;

    runImageVersions();
    const HostRun upToDate = run("/s");
    ASSERT_EQ(upToDate.status, 3) << upToDate.out << setupLog();
    EXPECT_NE(setupLog().find(kSevenUpToDate), std::string::npos) << setupLog();
}

// The state file carries the server over a reboot: the first run leaves
// the images of the controller, its SEP and its drives pending (the
// adapter's drives run theirs at once), the second finds every device
// running the package's version and flashes nothing.
TEST_F(ProductRoad, TheRunAfterTheRebootFindsTheFlashedDevicesUpToDate) {
    const HostRun first = run("/s");
    ASSERT_EQ(first.status, 2) << first.out;
    const HostRun second = run("/s");
    EXPECT_EQ(second.status, 3) << second.out;
    // The message begins with what the run answers, not with a blank line.
    EXPECT_NE(second.out.find("\nMessage: Update not attempted (or interrupted). All selected devices are either "
                              "up-to-date or have newer versions installed.\r\n\n"),
              std::string::npos)
        << second.out;
    EXPECT_NE(setupLog().find(kSevenUpToDate), std::string::npos) << setupLog();
    EXPECT_EQ(componentLog().find("Flashing device: "), std::string::npos) << componentLog();
    EXPECT_EQ(controllerState(), "\"ctl:ra4210\": { \"revision\": \"5.20\" }");
    EXPECT_EQ(sepState(), "\"ses:5000B5A000000E00\": { \"revision\": \"5.20\" }");
}

// The controller's activation does not take: after the reboot it runs its
// old firmware, so the next run flashes it again instead of calling it up
// to date (the SEP, which did take its image, is left alone).
// The demo server cut down to its RAID controller, which runs the package's
// version, with drives SAS drives of the package's model behind it that run
// an older one; the controller answers with its faults (JSON, a list), each
// drive every SCSI command it is sent with driveFault (JSON, none when
// empty).
std::string manyDriveServer(const std::string& demo, int drives, const nlohmann::json& controllerFaults,
                            const std::string& driveFault = std::string()) {
    nlohmann::json server = nlohmann::json::parse(demo);
    nlohmann::json adapter;
    for (const nlohmann::json& entry : server["adapters"])
        if (entry["name"] == "ciss") adapter = entry;
    nlohmann::json controller = adapter["devices"][0];
    controller.erase("logicalDrives");
    controller.erase("enclosureBoxes");
    controller["firmwareVersion"] = "5.20";
    controller["physicalDrives"] = nlohmann::json::array();
    controller["physicalLuns"] = nlohmann::json::array();
    controller["faults"] = controllerFaults;
    nlohmann::json devices = nlohmann::json::array();
    for (int number = 1; number <= drives; ++number) {
        char lun[32], serial[32], wwid[32], sas[32];
        std::snprintf(lun, sizeof lun, "000000000000%02X%02X", (number + 256) & 0xFF, ((number + 256) >> 8) | 0x40);
        std::snprintf(serial, sizeof serial, "ZT%08d", 1000 + number);
        std::snprintf(wwid, sizeof wwid, "5000B5A0%08X", 0x1000 + 2 * number);
        std::snprintf(sas, sizeof sas, "5000B5A0%08X", 0x1000 + 2 * number + 1);
        controller["physicalDrives"].push_back(
            {{"number", number}, {"interface", "sas"}, {"media", "ssd"}, {"vendor", "ZJ"}, {"product", "ZT1200SAS"},
             {"serialNumber", serial}, {"firmwareRevision", "5.00"}, {"wwid", wwid},
             {"location", {{"port", "1I"}, {"box", (number - 1) / 25 + 1}, {"bay", (number - 1) % 25 + 1}}}});
        controller["physicalLuns"].push_back({{"type", "sas"}, {"number", number}});
        devices.push_back({{"kind", "sasDrive"}, {"name", "bay" + std::to_string(number)}, {"lunAddress", lun},
                           {"vendor", "ZJ"}, {"product", "ZT1200SAS"}, {"revision", "5.00"}, {"serial", serial},
                           {"logicalUnitName", wwid}, {"sasAddress", sas}});
        if (!driveFault.empty()) devices.back()["faults"] = nlohmann::json::array({nlohmann::json::parse(driveFault)});
    }
    devices.insert(devices.begin(), controller);
    adapter["devices"] = devices;
    server["adapters"] = nlohmann::json::array({adapter});
    return server.dump(1);
}

// A hundred of them; from its busyAfter-th IDENTIFY PHYSICAL DRIVE on (BMIC
// 15h) the controller answers every one busy.
std::string hundredDriveServer(const std::string& demo, int busyAfter) {
    return manyDriveServer(demo, 100,
                           {{{"opcode", "0x26"}, {"bmicOpcode", "0x15"}, {"reply", "busy"}, {"after", busyAfter}}});
}

// What tarvo-host printed as Install's message: its lines, without their
// carriage returns and line feeds; the message text itself in whole.
std::vector<std::string> messageLines(const std::string& out, std::string* whole = nullptr) {
    const std::size_t start = out.find("\nMessage: ");
    if (start == std::string::npos) return {};
    const std::size_t begin = start + 10;
    const std::size_t end = out.find("\n\n", begin);
    const std::string text = out.substr(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
    if (whole) *whole = text;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t next = text.find("\r\n", at);
        if (next == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, next - at));
        at = next + 2;
    }
    return lines;
}

// A hundred drives whose controller turns busy once the flash began: most
// drives fail, each with a detail of its own, and their lines would fill any
// buffer. The message begins with the status's sentence and the summary's
// counts; each drive's reasons stand beside its name, never folded apart
// from it; the buffer takes whole lines and its last line says how many it
// left out and that the engineering log holds them; the summary on
// standard output carries them all and ends before the host's own lines. A
// buffer of 60 units takes the sentence.
TEST_F(ProductRoad, AHundredDrivesThatFailAlikeLeaveAMessageThatSaysWhatMattersFirst) {
    // Three identify requests per drive during the inventory, then a few
    // for the first drives' flashes.
    server_ = hundredDriveServer(server_, 3 * 100 + 10);
    const HostRun result = run("/s");
    EXPECT_EQ(result.status, 1) << result.out;
    const char kSentence[] = "A fatal error occurred. See engineering log for details.";
    // The summary's count lines, as the summary on standard output lists them.
    const std::size_t block = result.out.find("Summary Messages\n================\n");
    ASSERT_NE(block, std::string::npos) << result.out;
    std::vector<std::string> counts;
    for (std::size_t at = block + 34; at < result.out.size() && result.out[at] != '\n';) {
        const std::size_t end = result.out.find('\n', at);
        const std::string line = result.out.substr(at, end - at);
        if (line.rfind("See log at ", 0) != 0) counts.push_back(line);
        at = end + 1;
    }
    ASSERT_GE(counts.size(), 2u) << result.out;
    std::string whole;
    std::vector<std::string> lines = messageLines(result.out, &whole);
    ASSERT_GT(lines.size(), counts.size() + 1) << result.out;
    EXPECT_EQ(lines[0], kSentence) << result.out;
    for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(lines[1 + i], counts[i]) << result.out;
    // The whole message, as standard output shows it after the exit status.
    const std::size_t said = result.out.find("\nExit Status: 0\n");
    const std::size_t host = result.out.find("\nInstall: status 0\nMessage: ");
    ASSERT_NE(said, std::string::npos) << result.out;
    ASSERT_NE(host, std::string::npos) << result.out;
    std::vector<std::string> all;
    std::istringstream summary(result.out.substr(said + 16, host - said - 16));
    for (std::string line; std::getline(summary, line);) all.push_back(line);
    // The buffer: whole lines, then the count of the others.
    EXPECT_LT(whole.size(), 4096u);
    EXPECT_EQ(whole.substr(whole.size() - 2), "\r\n") << result.out;
    const std::string notice = lines.back();
    lines.pop_back();
    // The notice is the fullest of its forms that fits after the lines kept
    // (the host's buffer of 4096 units, its terminating zero included): that
    // the engineering log holds them, where that fits.
    const std::regex left(R"((\d+) more lines did not fit( here: the engineering log holds them)?)");
    std::smatch count;
    ASSERT_TRUE(std::regex_match(notice, count, left)) << notice;
    ASSERT_EQ(std::stoul(count[1]), all.size() - lines.size()) << result.out;
    const std::size_t fullest = std::string(count[1]).size() + 60;
    EXPECT_EQ(count[2].matched, whole.size() - notice.size() + fullest <= 4095) << whole;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], all[i]) << i;
    // No block is folded: the drives fail each in its own way. Each drive's
    // finding stands under its name, its detail (its own number behind the
    // controller) right below it.
    EXPECT_EQ(whole.find(" times)"), std::string::npos) << result.out;
    for (const auto& [drive, number] : std::vector<std::pair<std::string, std::string>>{
             {"1I:1:13", "13"}, {"1I:2:1", "26"}, {"1I:4:24", "99"}}) {
        EXPECT_NE(result.out.find("\nDrive " + drive + " (Vorel R4210 in Slot 1), checked again: The device could not "
                                  "be read again\n\tOPERATION_READ_PHYSICAL_DRIVE_INFO on AC:840004071,PD:" + number +
                                  ".0 failed"),
                  std::string::npos)
            << drive << "\n" << result.out;
    }
    // The engineering log holds every line the buffer left out.
    const std::string log = componentLog();
    for (std::size_t i = lines.size(); i < all.size(); ++i) EXPECT_NE(log.find(all[i]), std::string::npos) << all[i];

    // The same run again from the start, into a buffer of 60 units: the
    // sentence and its line end (58 units) and the terminating zero.
    fs::remove(stateFile());
    const HostRun small = run("/s -- --buffer 60");
    EXPECT_EQ(small.status, 1) << small.out;
    EXPECT_EQ(messageLines(small.out), (std::vector<std::string>{kSentence})) << small.out;
    EXPECT_NE(small.out.find(std::string("\nMessage: ") + kSentence + "\r\n\n"), std::string::npos) << small.out;
}

// A buffer too small for the whole message through tarvo-host: the demo's
// update at 97 units (with /s and without), the help at 1,024 and a hundred
// failed drives at 60 and 100. The buffer holds whole lines of the message
// (as the summary on standard output gives it whole), and when it leaves
// lines out, its last line counts them whenever even "N more" has room; no
// line is left out that could have stood before that notice, the help's
// lines included.
TEST_F(ProductRoad, ABufferTooSmallForTheMessageSaysWhatItLeftOut) {
    const std::string setupLogPath =
        platform::getEnv("systemdrive").value_or("C:") + "\\tvksystem\\log\\tvksetup.log";
    const std::string demo = server_;
    const struct Case {
        const char* what;
        bool hundredDrives;
        const char* options;
        std::uint32_t buffer;
        std::string holder;
        std::vector<std::string> last;  // the buffer's last lines
        std::size_t kept = 0;           // at least so many lines of the message
    } cases[] = {
        {"the demo's update, with /s", false, "/s", 97, "the engineering log",
         {"A reboot is required to complete update.", "3 new FW images have been activated", "2 more"}},
        {"the demo's update", false, "", 97, "the engineering log",
         {"A reboot is required to complete update.", "3 new FW images have been activated", "2 more"}},
        // The banner and its indented lines: as many as leave room for the
        // notice that names the setup log (its length depends on the path).
        {"the help", false, "/?", 1024, setupLogPath, {}, 9},
        {"a hundred drives in 60 units", true, "/s", 60, "the engineering log",
         {"A fatal error occurred. See engineering log for details."}},
        {"a hundred drives in 100 units", true, "/s", 100, "the engineering log",
         {"A fatal error occurred. See engineering log for details.", "96 flash attempts failed", "290 more"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_ = c.hundredDrives ? hundredDriveServer(demo, 3 * 100 + 10) : demo;
        fs::remove(stateFile());
        const HostRun result = run(std::string(c.options) + " -- --buffer " + std::to_string(c.buffer));
        // The whole message: the summary's lines after its exit status.
        const std::size_t said = result.out.find("\nExit Status: ");
        const std::size_t host = result.out.find("\nInstall: status ");
        ASSERT_NE(said, std::string::npos) << result.out;
        ASSERT_NE(host, std::string::npos) << result.out;
        const std::size_t first = result.out.find('\n', said + 1) + 1;
        std::u16string whole;
        std::istringstream summary(result.out.substr(first, host + 1 - first));
        for (std::string line; std::getline(summary, line);)
            whole += std::u16string(line.begin(), line.end()) + u"\r\n";
        std::string text;
        const std::vector<std::string> lines = messageLines(result.out, &text);
        ASSERT_GE(lines.size(), c.last.size()) << result.out;
        EXPECT_EQ(std::vector<std::string>(lines.end() - c.last.size(), lines.end()), c.last) << result.out;
        EXPECT_GT(lines.size(), c.kept) << result.out;
        const std::u16string got(text.begin(), text.end());
        testsupport::expectSoundCut(whole, c.holder, c.buffer, [&](char16_t* buffer, std::uint32_t capacity) {
            ASSERT_LT(got.size(), capacity);
            std::copy(got.begin(), got.end(), buffer);
            buffer[got.size()] = 0;
        });
    }
    server_ = demo;
}

TEST_F(ProductRoad, AControllerBackOnItsOldFirmwareAfterTheRebootIsFlashedAgain) {
    addToController("\"activationFails\": true");
    const HostRun first = run("/s");
    ASSERT_EQ(first.status, 2) << first.out;
    const HostRun second = run("/s");
    EXPECT_EQ(second.status, 2) << second.out;
    const std::string log = componentLog();
    EXPECT_NE(log.find("Flashing device: Vorel R4210 in Slot 1\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Flashing device: SEP"), std::string::npos) << log;
    EXPECT_NE(log.find("Reboot needed to activate 1 new FW image"), std::string::npos) << log;
    EXPECT_EQ(controllerState(), "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }");
    EXPECT_EQ(sepState(), "\"ses:5000B5A000000E00\": { \"revision\": \"5.20\" }");
}

// An adapter named unread at load because its own identity could not be
// read: nothing behind it is looked for, by the drive discovery or by the
// enclosure discovery - no phy of it is read and no drive behind it is sent
// a request, so none goes unnamed in the run's record.
void nothingBehindTheAdapterAsked(const std::string& trace) {
    EXPECT_EQ(trace.find(" hba code=0x0004D008 signature=CSMISAS"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("scsi hba-bay"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("ata hba-bay"), std::string::npos) << trace;
}

// One run per outcome: the scenario's fault, what tarvo-host answers (its
// exit code and the summary's status), the message, what the component log
// says of the device, and what the simulated controller kept.
struct Outcome {
    const char* name;
    std::function<void(ProductRoad&)> arrange;
    int exitCode;        // tarvo-host's exit code (README)
    int summaryStatus;   // "Exit Status:" of the summary
    // "Internal Exit Status:" of the engineering log; -1: the log folder
    // filled up, the log lost the run's end and the summary is read from
    // standard output.
    int internalStatus;
    std::string message;
    const char* logLine;
    const char* controllerState;
    const char* sepState = "";  // the backplane's enclosure processor
    // Drives' state entries (key, entry; an empty entry: the drive kept nothing).
    std::vector<std::pair<const char*, const char*>> drives = {};
    // Text the engineering log holds (a device's completion lines, say).
    const char* engineeringLog = "";
    // Checks the simulator's trace of the run (CORVEX_SIM_TRACE); none: the
    // run is not traced.
    std::function<void(const std::string& trace)> traceCheck = nullptr;
};

void PrintTo(const Outcome& outcome, std::ostream* out) { *out << outcome.name; }

class OutcomeMatrix : public ProductRoad, public ::testing::WithParamInterface<Outcome> {};

TEST_P(OutcomeMatrix, EndsWithItsStatusMessageAndDeviceState) {
    const Outcome& outcome = GetParam();
    if (outcome.arrange) outcome.arrange(*this);
    const fs::path trace = scratch_.path() / "outcome-trace.txt";
    if (outcome.traceCheck) platform::setEnv("CORVEX_SIM_TRACE", trace.string());
    const HostRun result = run("/s");
    if (outcome.traceCheck) {
        platform::unsetEnv("CORVEX_SIM_TRACE");
        outcome.traceCheck(readFile(trace));
    }
    EXPECT_EQ(result.status, outcome.exitCode) << result.out;
    const bool logKeepsTheEnd = outcome.internalStatus >= 0;
    const std::string setup = setupLog();
    const std::string summary = logKeepsTheEnd ? setup : result.out;
    EXPECT_NE(summary.find("Exit Status: " + std::to_string(outcome.summaryStatus) + "\n"), std::string::npos)
        << summary;
    const std::size_t message = result.out.find("Message: ");
    ASSERT_NE(message, std::string::npos) << result.out;
    EXPECT_NE(result.out.find(outcome.message, message), std::string::npos) << result.out;
    // The engineering log, or the setup log where the run ended before the
    // engineering log was bound.
    const std::string log = componentLog() + setup;
    if (logKeepsTheEnd) {
        EXPECT_NE(log.find("Internal Exit Status: " + std::to_string(outcome.internalStatus) + "\n"),
                  std::string::npos)
            << log;
    } else {
        EXPECT_EQ(log.find("Internal Exit Status: "), std::string::npos) << log;
    }
    EXPECT_NE(log.find(outcome.logLine), std::string::npos) << log;
    EXPECT_NE(componentLog().find(outcome.engineeringLog), std::string::npos) << componentLog();
    // No text of a reply is logged with the NUL bytes of a field it did not
    // fill.
    EXPECT_EQ(log.find("<0>"), std::string::npos) << log;
    EXPECT_EQ(controllerState(), outcome.controllerState);
    EXPECT_EQ(sepState(), outcome.sepState);
    for (const auto& [key, state] : outcome.drives) EXPECT_EQ(deviceState(key), state) << key;
}

const char kRebootMessage[] = "Deferred flashes will be performed on next system reboot";
// The same line of a run where every device that took its image runs it.
const char kAtOnceMessage[] = "NDU flashing completed successfully";
// An enclosure processor that took its whole image but never said it saved
// it: the message and the engineering log say so.
const char kSepSaveNotConfirmed[] =
    "\r\nSEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1): the save of the new FW image could not be "
    "confirmed (its download status could not be read)\r\n";
const char kSepSaveNotConfirmedLogged[] =
    "WARNING: SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1): the save of the new FW image could "
    "not be confirmed (its download status could not be read)\n";
const char kFlashFailed[] = "Flash failed";
// The SEP's image, taken after its controller's flash failed.
const char kSepPending[] = "\"ses:5000B5A000000E00\": { \"pendingRevision\": \"5.20\", \"revision\": \"5.00\" }";
// The controller's drives holding their image on the controller, for their next power-on.
const char kSasPendingOnController[] =
    R"("sas:5000B5A000000010": { "pendingOnController": true, "pendingRevision": "5.20", "revision": "5.00" })";
const char kAtaPendingOnController[] =
    R"("ata:ZTS0000001": { "pendingOnController": true, "pendingRevision": "5.20", "revision": "5.00" })";
// The backplane's processor named when its enclosure cannot be read.
const char kSepEnclosureUnreadLine[] =
    " * Enclosure processor, drive number 3: its enclosure could not be read: SENSE BUS PARAMETERS failed (Vorel "
    "R4210 in Slot 1)\n";

// The devices of the demo server as an interrupted run names those it left
// out, in the order the run would have flashed them: the controller, the
// enclosure processor and the drives.
const char kControllerLeftOut[] = "Vorel R4210 in Slot 1, ";
const char kSepAndDrivesLeftOut[] =
    "SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1), Drive 1I:1:1 (Vorel R4210 in Slot 1), "
    "Drive 1I:1:2 (Vorel R4210 in Slot 1), Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4), "
    "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2), Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)";
// A run interrupted before any device was flashed: the line after the
// status's sentence says so and names them all. The sentence does not say
// that the devices are up to date: they were left out.
const std::string kNotAttemptedAfterAnInterrupt =
    "Update not attempted (or interrupted).\r\nThe run was interrupted before any device was flashed: 7 devices "
    "were left out: " +
    std::string(kControllerLeftOut) + kSepAndDrivesLeftOut + "\r\n";
// The controller's message when its node is lost after its discovery:
// neither its list of devices nor its identity can be read again.
const char kNodeLostAfterItsIdentity[] =
    "\r\nVorel R4210 in Slot 1 could not be read (its list of its devices could not be read (REPORT PHYSICAL LUNS "
    "failed); its identity could not be "
    "read: IDENTIFY CONTROLLER failed); neither it nor any device behind it was updated\r\n";

// The controller's node fails with fault (an open or I/O control entry of the
// adapter) at load: the controller is named as not read with logLine, and in
// Install's message with what failed; nothing is sent to it, and its drives
// keep nothing.
Outcome controllerNodeFailsAtLoad(const char* name, std::string fault, const char* message, const char* logLine) {
    return Outcome{name,
                   [fault](ProductRoad& t) { t.addFaultAfter(R"("description": "Kavel Array R4210 controller",)", fault); },
                   1, 0, 130, message, logLine, "", "",
                   {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}}};
}

INSTANTIATE_TEST_SUITE_P(
    ExitStatusTable, OutcomeMatrix,
    ::testing::ValuesIn(std::vector<Outcome>{
        // The controller takes the image; it runs after the next reboot, as
        // do the SEP's and the controller's drives' (the drives behind the
        // host bus adapter and the NVMe drive run theirs at once).
        Outcome{"RebootRequired", nullptr, 2, 2, 21, kRebootMessage, "Reboot needed to activate 4 new FW images",
                "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }",
                "\"ses:5000B5A000000E00\": { \"pendingRevision\": \"5.20\", \"revision\": \"5.00\" }"},
        // The controller, its SEP and the drives already run the image's
        // version: no flash is required.
        Outcome{"NotAttempted", [](ProductRoad& t) { t.runImageVersions(); }, 3, 3, 2,
                "Update not attempted", "Device(s) are up-to-date", ""},
        // The package names no device of the server.
        Outcome{"NoSupportedDevice",
                [](ProductRoad& t) {
                    const fs::path xml = t.package() / "QV100520.xml";
                    std::string text = replaceAll(readFile(xml), "00101D5A", "00991D5A");
                    text = replaceAll(text, "ZT BACKPLANE 12X", "ZT BACKPLANE 99X");
                    text = replaceAll(replaceAll(text, "ZT1200SAS", "ZT1299SAS"), "ZT960SATA", "ZT999SATA");
                    text = replaceAll(text, "ZT3840NVME", "ZT3899NVME");
                    writeFile(xml, text);
                },
                3, 3, 3, "Update not attempted", "The following devices are not supported by this component",
                ""},
        // The controller refuses the first segment of the image.
        Outcome{"RefusedSegment",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0xD2", "reply": )"
                                      R"("checkCondition", "sense": { "key": 5, "asc": "0x26", "ascq": 0 } } ])");
                },
                1, 0, 107, kFlashFailed, "failure", "", kSepPending},
        // The controller never answers a segment.
        Outcome{"Timeout",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0xD2", "reply": "timeOut" } ])");
                },
                1, 0, 107, kFlashFailed, "failure", "", kSepPending},
        // An online activation runs on the controller: it refuses the image.
        Outcome{"BusyController", [](ProductRoad& t) { t.addToController("\"ofaStatus\": 3"); }, 1, 0, 107,
                kFlashFailed, "failure", "", kSepPending},
        // The operator interrupts the run while the controller takes its
        // image: the controller's flash completes, the SEP's and every
        // drive's are cancelled. The controller's image waits for a reboot,
        // so the run asks for one and says what it left out.
        Outcome{"Interrupted",
                [](ProductRoad& t) {
                    t.addToController(
                        R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0xD2", "reply": "interrupt", "count": 1 } ])");
                },
                2, 2, 102, "Message: A reboot is required to complete update.\r\nReboot needed to activate 1 new FW "
                "image\r\nFlashing interrupted\r\n"
                "The run was interrupted: 6 devices were left out: " + std::string(kSepAndDrivesLeftOut) + "\r\n",
                "Canceling Flash of <SEP ZT BACKPLANE 12X",
                "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }"},
        // The controller runs the array driver version that may not take a
        // flash with its subsystem id: nothing is sent to it, nor to the
        // SEP behind it.
        Outcome{"DriverGate", [](ProductRoad& t) { t.gatedDriver(); }, 1, 0, 107, kFlashFailed,
                "This component cannot be installed with the Windows ZJCISSS3.sys driver version 100.18.2.64.", ""},
        // The package holds no image for the controller.
        Outcome{"MissingImage",
                [](ProductRoad& t) { fs::remove(t.package() / "746374726c0076352e323000.fw"); }, 1, 0, 150,
                "Internal error", "Internal error", "", kSepPending},
        // The package holds no component document: the installer fails
        // before any device is looked at.
        Outcome{"InstallerFailure", [](ProductRoad& t) { fs::remove(t.package() / "QV100520.xml"); }, 1, 0, 106,
                "Could not find a QVXXXXXX.xml component XML file", "Internal Exit Status: 106", ""},
        // Only the adapter's drives are behind: each takes its image by a
        // direct download and runs it at once, confirmed by the revision read
        // back.
        Outcome{"DrivesUpdatedAtOnce", [](ProductRoad& t) { t.onlyAdapterDrivesBehind(); }, 0, 1, 20,
                "NDU flashing completed successfully", "Immediate flash confirmed successfully", "", "",
                {{"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"},
                 {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}}},
        // The adapter's SAS drive takes every download but comes back on its
        // old version each time: no mode is confirmed and the drive fails;
        // the SATA drive beside it is flashed.
        Outcome{"DriveKeepsItsOldVersion",
                [](ProductRoad& t) {
                    t.onlyAdapterDrivesBehind();
                    t.addToDrive("ZT00000002", "\"activationFails\": true");
                },
                1, 0, 107, "Direct flash failed", "Complete flash, status 107", "", "",
                {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}}},
        // The adapter's SAS drive drops off the bus as its image activates:
        // the image took, but the drive answers neither the activation nor
        // the retries, so its flash fails rather than being reported done;
        // the SATA drive beside it is flashed.
        Outcome{"DriveVanishesOnActivation",
                [](ProductRoad& t) {
                    t.onlyAdapterDrivesBehind();
                    t.addToDrive("ZT00000002", "\"vanishesOnActivation\": true");
                },
                1, 0, 130, "failed SCSI Inquiry: its firmware version could not be read after the download",
                "Complete flash, status 130", "", "",
                {{"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"},
                 {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}}},
        // The controller refuses the drives' Fenrik images: nothing is held
        // for its drives, while the controller and its SEP take theirs.
        Outcome{"FenrikImageNotWritten",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0x36", "reply": )"
                                      R"("checkCondition", "sense": { "key": 5, "asc": "0x24", "ascq": 0 } } ])");
                },
                1, 0, 130, "Command failed", "failed BMIC WriteDeferredUpdate",
                "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }", kSepPending,
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}}},
        // The adapter's SAS drive comes back on its old version, but it says
        // nothing of when new microcode activates: its saved download may
        // still run after a reboot, which the run reports as such.
        Outcome{"DriveMayActivateOnReboot",
                [](ProductRoad& t) {
                    t.onlyAdapterDrivesBehind();
                    t.addToDrive("ZT00000002", "\"activationFails\": true, \"activateMicrocode\": 0");
                },
                2, 2, 101, kRebootMessage, "flash confirmation failed, firmware may activate on reboot", "", "",
                {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}}},
        // The adapter's SAS drive lists its download modes only in its first
        // download properties page: when it is looked at again before its
        // flash it takes none, so nothing is sent to it; the SATA drive is
        // flashed.
        Outcome{"DriveLosesItsDownloadModes",
                [](ProductRoad& t) {
                    t.onlyAdapterDrivesBehind();
                    t.addToDrive("ZT00000002", R"("downloadModesGoneAfter": 1)");
                },
                1, 0, 140, "Unexpected error", "no Write Buffer modes available for online immediate flash", "", "",
                {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}}},
        // The controller's SAS drive reports another serial number from its
        // fourth identify on, the one its re-check before the flash reads:
        // another drive is in the bay, so nothing is sent for it; the SATA
        // drive's image is taken.
        Outcome{"DriveReplacedBeforeItsFlash",
                [](ProductRoad& t) {
                    t.onlyControllerDrivesBehind();
                    t.addToControllerDrive("ZT00000001", R"("serialAfter": { "reads": 3, "serialNumber": "ZT00000099" })");
                },
                1, 0, 103,
                "The device's serial number has changed\r\n\tThe drive in this bay was replaced during the run: it now "
                "reports serial number ZT00000099 where the inventory read ZT00000001.",
                "serial number mismatch: expected <ZT00000001> but was <ZT00000099>", "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", kAtaPendingOnController}}},
        // The package holds only the disk image: it serves the drives, but
        // neither the controller nor its SEP, which get no image at all.
        Outcome{"LoneDiskImage",
                [](ProductRoad& t) {
                    fs::remove(t.package() / "746374726c0076352e323000.fw");
                    fs::remove(t.package() / "747365700076352e323000.fw");
                },
                1, 0, 150, "Failed to find FW Image", "Complete flash, status 150\nInternal error\n\tFailed to find FW Image", "", "",
                {{"sas:5000B5A000000010", kSasPendingOnController},
                 {"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"}}},
        // The controller's logical drive 1 (on its SATA drive) is in interim
        // recovery (degraded) while every drive is OK: neither the controller
        // nor the SATA drive is flashed; the SEP, the SAS drive of the other
        // array and the other devices are.
        Outcome{"DegradedLogicalDrive",
                [](ProductRoad& t) {
                    t.replaceInServer("\"number\": 1,\n              \"blocks\": 512,",
                                      "\"number\": 1, \"status\": 3,\n              \"blocks\": 512,");
                },
                2, 2, 21, kRebootMessage,
                "The following 2 device(s) will not be updated\n * Vorel R4210 in Slot 1\n"
                " * Drive 1I:1:2 (Vorel R4210 in Slot 1)\nReason:\n"
                "Requires device and all attached and associated devices to have \"OK\" status\n",
                "", kSepPending,
                {{"sas:5000B5A000000010", kSasPendingOnController},
                 {"ata:ZTS0000001", ""},
                 {"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"}}},
        // The controller's image file is 4 GiB + 16 KiB (sparse): more than
        // a controller can take, so it is refused before it is read; the
        // SEP and the drives take theirs.
        Outcome{"OversizedControllerImage",
                [](ProductRoad& t) {
                    std::filesystem::resize_file(t.package() / "746374726c0076352e323000.fw",
                                                 (std::uintmax_t{4} << 30) + 16384);
                },
                1, 0, 150,
                "FW Image .\\746374726c0076352e323000.fw is too large: 4294983680 bytes, a controller takes at most "
                "1073725440",
                "Complete flash, status 150\nInternal error\n\tFW Image", "", kSepPending,
                {{"sas:5000B5A000000010", kSasPendingOnController},
                 {"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"}}},
        // The component document is 150 MiB (sparse): it is not read; the
        // installer fails before any device is looked at.
        Outcome{"OversizedComponentXml",
                [](ProductRoad& t) { std::filesystem::resize_file(t.package() / "QV100520.xml", 150u << 20); }, 1, 0,
                106, "Component XML file .\\QV100520.xml is too large: 157286400 bytes, at most 4194304 are read",
                "Internal Exit Status: 106", ""},
        // The operator interrupts the run while the adapter's SAS drive
        // takes its image, after the controller, its SEP, its drives and the
        // NVMe drive took theirs: the SAS drive's flash completes, only the
        // SATA drive is left out, and the four images waiting for a reboot
        // make the run ask for one.
        Outcome{"InterruptedAfterTheDrivesWereFlashed",
                [](ProductRoad& t) {
                    t.addToDrive("ZT00000002", R"("faults": [ { "opcode": "0x3B", "reply": "interrupt", "count": 1 } ])");
                },
                2, 2, 102, "Message: A reboot is required to complete update.\r\n2 new FW images have been activated\r\n"
                "Reboot needed to activate 4 new FW images\r\nFlashing interrupted\r\nThe run was interrupted: 1 device was left out: Drive ZTS0000002 (CSMI HBA "
                "Host Bus Adapter in Slot 2)\r\n",
                "Canceling Flash of <Drive ZTS0000002",
                "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }", kSepPending,
                {{"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"},
                 {"ata:ZTS0000002", ""},
                 {"ata:ZTS0000001", kAtaPendingOnController}}},
        // The same interrupt when only the adapter's drives are behind: the
        // SAS drive runs its new image at once, the SATA drive is left out;
        // nothing waits for a reboot.
        Outcome{"InterruptedAfterAnImmediateFlash",
                [](ProductRoad& t) {
                    t.onlyAdapterDrivesBehind();
                    t.addToDrive("ZT00000002", R"("faults": [ { "opcode": "0x3B", "reply": "interrupt", "count": 1 } ])");
                },
                0, 1, 102, "Message: Selected devices updated successfully.\r\nCorvex opted to not flash 5 devices\r\n"
                "1 new FW image has been activated\r\nFlashing interrupted\r\nThe run was interrupted: 1 device was left out: Drive ZTS0000002 (CSMI HBA "
                "Host Bus Adapter in Slot 2)\r\n",
                "Canceling Flash of <Drive ZTS0000002", "", "",
                {{"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"}, {"ata:ZTS0000002", ""}}},
        // The interrupt comes as the first task pauses the controller's
        // background activity, before any device is flashed: every device is
        // left out and the run was not attempted.
        Outcome{"InterruptedBeforeAnyFlash",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "bmicOpcode": "0x98", "reply": "interrupt", "count": 1 } ])");
                },
                3, 3, 102, "Message: " + kNotAttemptedAfterAnInterrupt + "Flashing interrupted\r\n",
                "Canceling Flash of <Vorel R4210 in Slot 1>",
                "", "", {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", ""}}},
        // The log folder lies on a small disk (150 KiB) that fills up while
        // the devices are flashed: the lines the logs cannot take are lost,
        // every flash goes on, and the message says what the run did,
        // which the log may no longer show.
        Outcome{"LogFolderFillsUp",
                [](ProductRoad& t) {
                    platform::setEnv("CORVEX_DISK_QUOTA_FOLDER", t.logFolder().string());
                    platform::setEnv("CORVEX_DISK_QUOTA_BYTES", "153600");
                },
                2, 2, -1,
                "Message: A reboot is required to complete update.\r\n3 new FW images have been activated\r\n"
                "Reboot needed to activate 4 new FW images\r\nDeferred flashes will be performed on next system "
                "reboot\r\nNot every log line could be written (Failed to write to stream: No space left on device)"
                "\r\n",
                "Flashing device: Vorel R4210 in Slot 1",
                "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }", kSepPending,
                {{"sas:5000B5A000000010", kSasPendingOnController},
                 {"ata:ZTS0000001", kAtaPendingOnController},
                 {"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"},
                 {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"},
                 {"nvme:ZTN0000001", R"("nvme:ZTN0000001": { "activeSlot": 1, "slots": [ "5.20", "" ] })"}}},
        // The component document names version 5.30 while the package still
        // holds the 5.20 images: every device, the enclosure processor among
        // them, is refused before anything is sent to it.
        Outcome{"SepImageOfAnotherVersion",
                [](ProductRoad& t) {
                    const fs::path xml = t.package() / "QV100520.xml";
                    writeFile(xml, replaceAll(readFile(xml), "<version value=\"5.20\"", "<version value=\"5.30\""));
                },
                1, 0, 150, "Internal error", "Expecting 5.30 but was 5.20", "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}}},
        // The component document writes the package's version 05.20, which
        // the version rules read as the 5.20 its images' names carry: the
        // package writes its version one way, and the refusal says so.
        Outcome{"PackageVersionWrittenAnotherWay",
                [](ProductRoad& t) {
                    const fs::path xml = t.package() / "QV100520.xml";
                    writeFile(xml, replaceAll(readFile(xml), "<version value=\"5.20\"", "<version value=\"05.20\""));
                },
                1, 0, 150, "Internal error",
                "Expecting 05.20 but was 5.20: an image's name must carry the package's version exactly as the "
                "component XML file writes it",
                "", "", {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}}},
        // The enclosure processor's image is cut to 8192 bytes: the backplane
        // takes both pieces, then says it waits for more of the image, so
        // its flash fails and it keeps nothing; the other devices flash.
        Outcome{"SepImageCutShort",
                [](ProductRoad& t) { fs::resize_file(t.package() / "747365700076352e323000.fw", 8192); }, 1, 0, 107,
                kFlashFailed,
                "ATTR_NAME_DOWNLOAD_MICROCODE_STATUS = 01h (download in progress, more microcode expected at buffer "
                "ID 0 offset 8192)",
                "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }", ""},
        // A backplane that does not offer its download microcode status page
        // is judged by the pieces it took, as before: with the image cut
        // short it cannot tell, and it keeps nothing.
        Outcome{"SepWithoutDownloadStatusPage",
                [](ProductRoad& t) {
                    fs::resize_file(t.package() / "747365700076352e323000.fw", 8192);
                    t.addToDrive("ZTE0000001", R"("faults": [ { "opcode": "0x1C", "reply": "checkCondition", )"
                                               R"("sense": { "key": 5, "asc": "0x24", "ascq": 0 } } ])");
                },
                2, 2, 21, kRebootMessage, "SEP flash confirmed successfully",
                "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }", ""},
        // A 30-byte disk image for the controller's drives: the SATA drive,
        // which takes microcode in whole 512-byte blocks only, gets no image
        // queued; the controller refuses the SAS drive's, whose firmware it
        // judges as the drive would (no drive takes 30 bytes): neither
        // drive keeps anything.
        Outcome{"DiskImageOf30BytesThroughTheController",
                [](ProductRoad& t) {
                    t.onlyControllerDrivesBehind();
                    fs::resize_file(t.package() / "746469736b0076352e323000.fw", 30);
                },
                1, 0, 130, "Device Drive 1I:1:1 (Vorel R4210 in Slot 1) of type 4 failed BMIC WriteDeferredUpdate",
                "cannot take a FW image of size 30: a SATA drive takes whole blocks of 512 bytes", "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}}},
        // The controller answers IDENTIFY CONTROLLER with no bytes: its
        // identity could not be read, so it stands in the inventory as a
        // failed controller (nothing behind it is reached), named among the
        // devices that could not be read, and nothing is sent to it; the
        // devices on the other adapters are flashed and run their images.
        Outcome{"ControllerWithAnEmptyIdentity",
                [](ProductRoad& t) {
                    t.addToController(
                        R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x11", "reply": "shortReply", "bytes": 0 } ])");
                },
                1, 0, 130, kAtOnceMessage,
                "The following 4 device(s) could not be read\n"
                " * Controller: IDENTIFY CONTROLLER came back with no bytes (Vorel R4210 in Slot 1)\n",
                "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""},
                 {"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"},
                 {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}}},
        // The controller answers every IDENTIFY PHYSICAL DRIVE with no
        // bytes: its two drives and its enclosure processor are never flash
        // candidates, and the log names each by its drive number; the
        // controller, whose logical drives lie on the drives it cannot
        // identify, is refused by the status filter; the devices on the
        // other adapters are flashed and run their images.
        Outcome{"ControllerDrivesWithoutIdentity",
                [](ProductRoad& t) {
                    t.addToController(
                        R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x15", "reply": "shortReply", "bytes": 0 } ])");
                },
                1, 0, 130, kAtOnceMessage,
                "The following 3 device(s) could not be read\n"
                " * Enclosure processor, drive number 3: IDENTIFY PHYSICAL DRIVE came back without its identity (Vorel R4210 in Slot 1)\n"
                " * Drive number 1: IDENTIFY PHYSICAL DRIVE came back without its identity (Vorel R4210 in Slot 1)\n"
                " * Drive number 2: IDENTIFY PHYSICAL DRIVE came back without its identity (Vorel R4210 in Slot 1)\nReason:\n",
                "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""},
                 {"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"},
                 {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}}},
        // The controller's discovery reads its identity (the identify's two
        // transmissions go through), but every later IDENTIFY CONTROLLER
        // comes back empty: its current firmware version could not be read,
        // so the controller is named as not read with the read, and so are
        // the drives and the enclosure processor it lists; the message
        // counts them.
        Outcome{"ControllerWhoseFirmwareVersionIsUnread",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x11", "after": 2, )"
                                      R"("reply": "shortReply", "bytes": 0 } ])");
                },
                1, 0, 130,
                "; its identity could not be read: IDENTIFY CONTROLLER came back cut short (0 bytes)); neither it nor "
                "the 3 devices behind it were updated: Drive number 1 (Vorel R4210 in Slot 1), Drive number 2 "
                "(Vorel R4210 in Slot 1), Enclosure processor, drive number 3 (Vorel R4210 in Slot 1)\r\n",
                " * Controller: its identity could not be read: IDENTIFY CONTROLLER came back cut short (0 bytes) "
                "(Vorel R4210 in Slot 1)\n",
                "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""},
                 {"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"},
                 {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}}},
        // The controller's enclosure (box 0) does not answer its first read:
        // read again, the run is as clean as without the fault.
        Outcome{"ControllerEnclosureUnreadOnce",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x65", "reply": "timeOut", )"
                                      R"("count": 1 } ])");
                },
                2, 2, 21, kRebootMessage, "Reboot needed to activate 4 new FW images", R"("ctl:ra4210": { "pendingRevision": "5.20", "revision": "1.00" })", kSepPending},
        // The enclosure cannot be read at all: its enclosure processor, found
        // through it, is named by its number beside the box, and keeps the
        // controller from its update; the drives are flashed.
        Outcome{"ControllerEnclosureUnreadNamesItsProcessor",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x65", "reply": "checkCondition", )"
                                      R"("sense": { "key": 4, "asc": "0x44", "ascq": 0 } } ])");
                },
                1, 0, 130,
                "Enclosure, box index 0 (Vorel R4210 in Slot 1) (SENSE BUS PARAMETERS failed), Enclosure "
                "processor, drive number 3 (Vorel R4210 in Slot 1) (its enclosure could not be read: SENSE BUS PARAMETERS "
                "failed) could not be read; Vorel R4210 in Slot 1 was not updated: a device behind it could "
                "not be read",
                kSepEnclosureUnreadLine,
                "", "",
                {{"sas:5000B5A000000010", kSasPendingOnController}}},
        // The controller's list of its devices (REPORT PHYSICAL LUNS) never
        // comes: the controller itself is named as not read, and so is the
        // enclosure processor its enclosure lists, found through that list
        // only; the message names it with the drives, as some of those
        // behind the controller (without the list, it cannot tell them all),
        // in that line alone: it is the message's last.
        Outcome{"ControllerDeviceListUnread",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0xC3", "reply": "timeOut" } ])");
                },
                1, 0, 130,
                "\r\nVorel R4210 in Slot 1 could not be read (its list of its devices could not be read (REPORT "
                "PHYSICAL LUNS failed)); neither it nor "
                "any device behind it was updated, among them: Drive 1I:1:1 (Vorel R4210 in Slot 1), Drive 1I:1:2 "
                "(Vorel R4210 in Slot 1), Enclosure processor, drive number 3 (Vorel R4210 in Slot 1)\r\n\n",
                " * Controller: its list of its devices could not be read (REPORT PHYSICAL LUNS failed) (Vorel R4210 in "
                "Slot 1)\n"
                " * Enclosure processor, drive number 3: the controller's list of its devices could not be read "
                "(REPORT PHYSICAL LUNS failed) (Vorel R4210 in Slot 1)\n",
                "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}}},
        // Every open of the controller's node fails from its second look at
        // its drives on (the 85th open): the controller cannot tell what is
        // behind it, so it is named as not read and nothing is sent to it.
        controllerNodeFailsAtLoad(
            "ControllerUnreadFromItsDriveDiscovery", R"({ "on": "open", "error": 32, "after": 84 })",
            "\r\nVorel R4210 in Slot 1 could not be read (its list of its devices could not be read (REPORT PHYSICAL "
            "LUNS failed); its drives could "
            "not be listed: IDENTIFY CONTROLLER failed; its identity could not be read: IDENTIFY CONTROLLER failed); neither "
            "it nor any device behind it was updated\r\n",
            " * Controller: its drives could not be listed: IDENTIFY CONTROLLER failed (Vorel R4210 in Slot 1)\n"),
        // The controller's node refuses every open from its second logical
        // drive's status on (the 101st open), or its pass-through fails from
        // the 111th request: its cage, its enclosure's processors and its
        // list of its devices cannot be read, so nothing behind it can be
        // named. The controller is named as not read and is not flashed.
        controllerNodeFailsAtLoad("ControllerUnreadFromItsCageRead", R"({ "on": "open", "error": 32, "after": 100 })",
                                  kNodeLostAfterItsIdentity,
                                  " * Controller: its list of its devices could not be read (REPORT PHYSICAL LUNS "
                                  "failed) (Vorel R4210 in Slot 1)\n"),
        controllerNodeFailsAtLoad("ControllerPassThroughFailingFromItsEnclosureRead",
                                  R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "TVKCISS", )"
                                  R"("function": "0x2", "error": 1117, "after": 110 })",
                                  kNodeLostAfterItsIdentity,
                                  " * Controller: its list of its devices could not be read (REPORT PHYSICAL LUNS "
                                  "failed) (Vorel R4210 in Slot 1)\n"),
        // Two opens of the controller's node fail as the drive cage of its
        // enclosure is read (the 116th and the one that reads it again): the
        // drives the controller lists are named by their numbers and keep
        // the controller from its update. One failed open only is read again
        // and the run is clean.
        Outcome{"ControllerCageUnreadNamesItsDrives",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel Array R4210 controller",)",
                                    R"({ "on": "open", "error": 5, "after": 115, "count": 2 })");
                },
                1, 0, 130,
                "\r\nDrive number 1 (Vorel R4210 in Slot 1), Drive number 2 (Vorel R4210 in Slot 1) could not be read "
                "(its cage could not be read: SENSE BUS PARAMETERS failed); Vorel R4210 in Slot 1 was not updated: a "
                "device behind it could not be read\r\n",
                " * Drive number 1: its cage could not be read: SENSE BUS PARAMETERS failed (Vorel R4210 in Slot 1)\n",
                "", kSepPending, {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}}},
        Outcome{"ControllerCageUnreadOnce",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel Array R4210 controller",)",
                                    R"({ "on": "open", "error": 5, "after": 115, "count": 1 })");
                },
                2, 2, 21, kRebootMessage, "Reboot needed to activate 4 new FW images",
                R"("ctl:ra4210": { "pendingRevision": "5.20", "revision": "1.00" })", kSepPending},
        // The same one open later, as the enclosure's list of its processors
        // is read: the processor is named by its number.
        Outcome{"ControllerSepListUnreadNamesItsProcessor",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel Array R4210 controller",)",
                                    R"({ "on": "open", "error": 5, "after": 116, "count": 2 })");
                },
                1, 0, 130,
                "\r\nEnclosure processor, drive number 3 (Vorel R4210 in Slot 1) (its enclosure could not be read: SENSE "
                "BUS PARAMETERS failed) could not be read; Vorel R4210 in Slot 1 was not updated: a device "
                "behind it could not be read\r\n",
                kSepEnclosureUnreadLine,
                "", "",
                {{"sas:5000B5A000000010", kSasPendingOnController}}},
        // The controller's SATA drive's identity comes back once cut right
        // after its bay (before its model): read again, the run is clean.
        Outcome{"ControllerDriveIdentityCutOnce",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x15", "after": 4, )"
                                      R"("reply": "shortReply", "bytes": 116, "count": 1 } ])");
                },
                2, 2, 21, kRebootMessage, "Reboot needed to activate 4 new FW images",
                R"("ctl:ra4210": { "pendingRevision": "5.20", "revision": "1.00" })", kSepPending},
        // Cut so twice, the record is unread: the drive is named by its
        // number with the cut, and its controller is not updated.
        Outcome{"ControllerDriveIdentityCutTwice",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x15", "after": 4, )"
                                      R"("reply": "shortReply", "bytes": 116, "count": 2 } ])");
                },
                1, 0, 130,
                "\r\nDrive number 2 (Vorel R4210 in Slot 1) (IDENTIFY PHYSICAL DRIVE came back cut short (116 of 3072 bytes)) could "
                "not be read; Vorel R4210 in Slot 1 was not updated: a device behind it could not be read\r\n",
                " * Drive number 2: IDENTIFY PHYSICAL DRIVE came back cut short (116 of 3072 bytes) (Vorel R4210 in Slot 1)\n", "",
                kSepPending, {{"ata:ZTS0000001", ""}}},
        // Cut so every time from then on: the drive read at load is named as
        // unread, the one read again before its flash could not be read again.
        Outcome{"ControllerDriveIdentityCutEveryTime",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x15", "after": 4, )"
                                      R"("reply": "shortReply", "bytes": 116 } ])");
                },
                1, 0, 130,
                "\r\nDrive number 2 (Vorel R4210 in Slot 1) (IDENTIFY PHYSICAL DRIVE came back cut short (116 of 3072 bytes)) could "
                "not be read; Vorel R4210 in Slot 1 was not updated: a device behind it could not be read\r\nDrive "
                "1I:1:1 (Vorel R4210 in Slot 1) was not flashed: The device "
                "could not be read again",
                "Device Drive 1I:1:1 (Vorel R4210 in Slot 1) could not be read again:\n", "", kSepPending,
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}}},
        // The controller's SAS drive times out on every INQUIRY, or answers
        // it cut before its fields: its SCSI standard version is unread, and
        // the run names it so, not as a drive of another standard.
        Outcome{"ControllerDriveInquiryTimesOut",
                [](ProductRoad& t) {
                    t.replaceInServer(R"("name": "bay1",)", R"("name": "bay1", "faults": [ { "opcode": "0x12", "reply": "timeOut" } ],)");
                },
                1, 0, 130,
                "\r\nDrive 1I:1:1 (Vorel R4210 in Slot 1) could not be read (SCSI Inquiry failed: no answer within 180 "
                "s), so its SCSI "
                "standard "
                "version is not known and it was not updated\r\n",
                "Reboot needed to activate 3 new FW images", R"("ctl:ra4210": { "pendingRevision": "5.20", "revision": "1.00" })", kSepPending,
                {{"sas:5000B5A000000010", ""}}},
        Outcome{"ControllerDriveInquiryCut",
                [](ProductRoad& t) {
                    t.replaceInServer(R"("name": "bay1",)", R"("name": "bay1", "faults": [ { "opcode": "0x12", "reply": "shortReply", "bytes": 4 } ],)");
                },
                1, 0, 130,
                "\r\nDrive 1I:1:1 (Vorel R4210 in Slot 1) could not be read (SCSI Inquiry failed), so its SCSI standard "
                "version is not known and it was not updated\r\n",
                "Reboot needed to activate 3 new FW images", R"("ctl:ra4210": { "pendingRevision": "5.20", "revision": "1.00" })", kSepPending,
                {{"sas:5000B5A000000010", ""}}},
        // The host bus adapter's SAS drive reports another serial number from
        // its second unit serial number page on, the one its re-check before
        // the flash asks the drive for: another drive is in its place, so
        // nothing is sent to it; the SATA drive is flashed.
        Outcome{"AdapterDriveReplacedBeforeItsFlash",
                [](ProductRoad& t) {
                    t.onlyAdapterDrivesBehind();
                    t.addToDrive("ZT00000002", R"("serialAfter": { "reads": 1, "serialNumber": "ZT00000098" })");
                },
                1, 0, 103,
                "The device's serial number has changed\r\n\tThe drive in this bay was replaced during the run: it now "
                "reports serial number ZT00000098 where the inventory read ZT00000002.",
                "serial number mismatch: expected <ZT00000002> but was <ZT00000098>", "", "",
                {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}}},
        // The SAS drive on the host bus adapter answers INQUIRY with no
        // bytes: it is no drive of the inventory, so it is not flashed, and
        // the log names it; everything else runs as usual.
        Outcome{"AdapterDriveWithAnEmptyInquiry",
                [](ProductRoad& t) {
                    t.addToDrive("ZT00000002",
                                 R"("faults": [ { "opcode": "0x12", "reply": "shortReply", "bytes": 0 } ])");
                },
                1, 0, 130, kRebootMessage,
                "The following 1 device(s) could not be read\n"
                " * SAS address 5000B5A000000031 on phy 0: INQUIRY answered with no data "
                "(CSMI HBA Host Bus Adapter in Slot 2)\nReason:\n",
                "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }", kSepPending,
                {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}}},
        // The same drive is busy throughout: named in the log the same way.
        Outcome{"AdapterDriveBusyThroughout",
                [](ProductRoad& t) { t.addToDrive("ZT00000002", R"("faults": [ { "reply": "busy" } ])"); }, 1, 0,
                130, kRebootMessage,
                "The following 1 device(s) could not be read\n"
                " * SAS address 5000B5A000000031 on phy 0: INQUIRY answered with status BUSY "
                "(CSMI HBA Host Bus Adapter in Slot 2)\nReason:\n",
                "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }", kSepPending,
                {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}}}}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// The hardware error a device answers a command with once or every time.
const char kHardwareError[] = R"("reply": "checkCondition", "sense": { "key": 4, "asc": "0x44", "ascq": 0 })";
const char kHeldUntilReboot[] = "The device holds the new FW image: it runs after the next system reboot";
const char kControllerPending[] = "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }";

// A flash that fails after its device took the image: the device ends as a
// failure, but its completion lines, the summary and the message say that
// it holds the image, which is counted with those waiting for a reboot; the
// summary's counts are those of what the devices hold.
INSTANTIATE_TEST_SUITE_P(
    HeldImages, OutcomeMatrix,
    ::testing::ValuesIn(std::vector<Outcome>{
        // The adapter's SAS drive saves its download (mode 0Eh) but refuses
        // the activation that follows: it keeps the image as deferred
        // microcode and runs it after the next reboot. The refused
        // activation is the failure its lines name.
        Outcome{"DriveRefusesTheActivationOfItsSavedImage",
                [](ProductRoad& t) {
                    t.addToDrive("ZT00000002", std::string(R"("faults": [ { )") + kHardwareError +
                                                   R"(, "opcode": "0x3B", "after": 1, "count": 1 } ])");
                },
                1, 0, 107,
                "Direct flash failed\r\n\tDevice Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) of type 11 "
                "failed to flash: SCSI Write Buffer mode 0xF failed: sense key 4h, ASC 44h, ASCQ 00h\r\nThe device "
                "holds the new FW image: it runs after the next system reboot\r\n",
                "1 flash attempt failed\n2 new FW images have been activated\nReboot needed to activate 5 new FW images\n",
                kControllerPending, kSepPending,
                {{"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "pendingRevision": "5.20", "revision": "5.00" })"},
                 {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}},
                "Complete flash, status 107\nDirect flash failed\n\tDevice Drive ZT00000002 (CSMI HBA Host Bus "
                "Adapter in Slot 2) of type 11 failed to flash: SCSI Write Buffer mode 0xF failed: sense key 4h, ASC "
                "44h, ASCQ 00h\nThe device holds the new FW image: it runs after the next system reboot\n"},
        // The controller takes the first of its two sends of the image; the
        // second fails at its segment, or at its flash command: the image of
        // the first waits for the reboot.
        Outcome{"SecondControllerSendFailsAtItsSegment",
                [](ProductRoad& t) {
                    t.addToController(std::string(R"("faults": [ { )") + kHardwareError +
                                      R"(, "opcode": "0x27", "bmicOpcode": "0xD2", "after": 1, "count": 1 } ])");
                },
                1, 0, 107,
                "Flash failed\r\n\tDevice Vorel R4210 in Slot 1 of type 10 failed to flash: "
                "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE on AC:840004071 failed: sense key 4h, ASC 44h, ASCQ "
                "00h\r\n"
                "The device holds the new FW image: it runs after the next system reboot\r\n",
                "1 flash attempt failed\n3 new FW images have been activated\nReboot needed to activate 4 new FW images\n",
                kControllerPending, kSepPending, {},
                "Complete flash, status 107\nFlash failed\n\tDevice Vorel R4210 in Slot 1 of type 10 failed to "
                "flash: OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE on AC:840004071 failed: sense key 4h, ASC "
                "44h, ASCQ 00h\nThe device holds the new FW image: it runs after the next system reboot\n"},
        Outcome{"SecondControllerSendFailsAtItsFlashCommand",
                [](ProductRoad& t) {
                    t.addToController(std::string(R"("faults": [ { )") + kHardwareError +
                                      R"(, "opcode": "0x27", "bmicOpcode": "0xF7", "after": 1, "count": 1 } ])");
                },
                1, 0, 107, kHeldUntilReboot,
                "1 flash attempt failed\n3 new FW images have been activated\nReboot needed to activate 4 new FW images\n",
                kControllerPending, kSepPending, {},
                "Complete flash, status 107\nFlash failed\n\tDevice Vorel R4210 in Slot 1 of type 10 failed to "
                "flash: OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE on AC:840004071 failed: sense key 4h, ASC "
                "44h, ASCQ 00h\nThe device holds the new FW image: it runs after the next system reboot\n"},
        // The enclosure processor's download status comes back cut short,
        // the answer that reported its image saved: read again, it says 00h
        // (a completion is reported once), so the pieces it took decide, as
        // for a processor without the page; its save is not confirmed.
        Outcome{"SepDownloadStatusCutShortOnce",
                [](ProductRoad& t) {
                    t.addToDrive("ZTE0000001",
                                 R"("faults": [ { "opcode": "0x1C", "reply": "shortReply", "bytes": 4, "count": 1 } ])");
                },
                2, 2, 21, kSepSaveNotConfirmed,
                "Summary Messages\n================\n3 new FW images have been activated\n"
                "Reboot needed to activate 4 new FW images\n\n",
                kControllerPending, kSepPending, {}, kSepSaveNotConfirmedLogged},
        // The same status never readable (a hardware error every time): the
        // download is judged by its pieces after the reads of two minutes;
        // the save is not confirmed, and the message and the engineering
        // log say so.
        Outcome{"SepDownloadStatusNeverReadable",
                [](ProductRoad& t) {
                    t.addToDrive("ZTE0000001",
                                 std::string(R"("faults": [ { )") + kHardwareError + R"(, "opcode": "0x1C" } ])");
                },
                2, 2, 21, kSepSaveNotConfirmed,
                "Summary Messages\n================\n3 new FW images have been activated\n"
                "Reboot needed to activate 4 new FW images\n\n",
                kControllerPending, kSepPending, {}, kSepSaveNotConfirmedLogged},
        // The controller queues both drives' images, then answers no
        // deferred-update status read: each drive fails as a failed command
        // while the controller holds its image for the next power-on.
        Outcome{"DeferredStatusUnreadableAfterBothDrivesQueued",
                [](ProductRoad& t) {
                    t.addToController(std::string(R"("faults": [ { )") + kHardwareError +
                                      R"(, "opcode": "0x26", "bmicOpcode": "0x27", "after": 2 } ])");
                },
                1, 0, 130,
                "Command failed\r\n\tDevice Drive 1I:1:1 (Vorel R4210 in Slot 1) of type 4 failed BMIC "
                "SenseDeferredUpdateStatus\r\nThe device holds the new FW image: it runs after the next system "
                "reboot\r\n",
                "2 flash attempts failed\n3 new FW images have been activated\nReboot needed to activate 4 new FW images\n",
                kControllerPending, kSepPending,
                {{"sas:5000B5A000000010", kSasPendingOnController},
                 {"ata:ZTS0000001", kAtaPendingOnController}},
                "Complete flash, status 130\nCommand failed\n\tDevice Drive 1I:1:2 (Vorel R4210 in Slot 1) of type 4 "
                "failed BMIC SenseDeferredUpdateStatus\nThe device holds the new FW image: it runs after the next "
                "system reboot\n"}}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// One run through tarvo-host with its options against the demo server as
// arrange leaves it: the exit code, the lines of the summary's counts (on
// standard output and in Install's message), text Install's message holds
// and text it must not hold, and what devices kept (a state entry, or ""
// for one that kept nothing).
struct DeviceRun {
    std::string name;
    std::string options;
    std::function<void(ProductRoad&)> arrange;
    int exitCode;
    std::vector<std::string> counts;
    std::vector<std::string> said;
    std::vector<std::string> unsaid = {};
    std::vector<std::pair<std::string, std::string>> states = {};
    // "Internal Exit Status:" of the engineering log; -1: not checked.
    int internalStatus = -1;
    // What the run record holds of devices, by name: members each device's
    // entry holds as given ("reason" an object whose members it holds).
    std::vector<std::pair<std::string, nlohmann::json>> recorded = {};
    // The install state the host was answered ("state 2"); empty: not checked.
    std::string installState = "";
};

// Every member of wanted stands in found as given; an object member's
// members likewise.
void expectHolds(const nlohmann::json& found, const nlohmann::json& wanted, const std::string& where) {
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        ASSERT_TRUE(found.contains(it.key())) << where << ": no " << it.key() << " in " << found.dump(1);
        if (it->is_object()) {
            expectHolds(found[it.key()], *it, where + "." + it.key());
        } else {
            EXPECT_EQ(found[it.key()], *it) << where << "." << it.key() << " in " << found.dump(1);
        }
    }
}

void PrintTo(const DeviceRun& row, std::ostream* out) { *out << row.name; }

class DeviceRuns : public ProductRoad, public ::testing::WithParamInterface<DeviceRun> {};

TEST_P(DeviceRuns, AnswerAndTellWhatEachDeviceHolds) {
    const DeviceRun& row = GetParam();
    if (row.arrange) row.arrange(*this);
    const HostRun result = run(row.options);
    EXPECT_EQ(result.status, row.exitCode) << result.out;
    std::string message;
    const std::vector<std::string> lines = messageLines(result.out, &message);
    const std::size_t block = result.out.find("Summary Messages\n================\n");
    const std::string summary =
        block == std::string::npos ? std::string() : result.out.substr(block, result.out.find("\nExit Status:", block) - block);
    for (const std::string& count : row.counts) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), count), lines.end()) << count << "\n" << message;
        EXPECT_NE(summary.find("\n" + count + "\n"), std::string::npos) << count << "\n" << summary;
    }
    for (const std::string& text : row.said) EXPECT_NE(message.find(text), std::string::npos) << text << "\n" << message;
    for (const std::string& text : row.unsaid) EXPECT_EQ(message.find(text), std::string::npos) << text << "\n" << message;
    for (const auto& [key, state] : row.states) EXPECT_EQ(deviceState(key), state) << key;
    if (row.internalStatus >= 0) {
        const std::string log = componentLog();
        EXPECT_NE(log.find("Internal Exit Status: " + std::to_string(row.internalStatus) + "\n"), std::string::npos)
            << log;
    }
    if (!row.installState.empty()) {
        EXPECT_NE(result.out.find("TVKPROP_INSTALLSTATE): returned 1, " + row.installState + ","), std::string::npos)
            << result.out;
    }
    // The run record says what the run answered, and each device's line
    // stands in the message as the record gives it.
    const nlohmann::json record = runRecord();
    ASSERT_TRUE(record.is_object());
    // tarvo-host exits 1 where Install answered 0, and 0 where it answered 1.
    const int answered = row.exitCode == 0 ? 1 : row.exitCode == 1 ? 0 : row.exitCode;
    EXPECT_EQ(record["answer"]["status"], answered);
    if (row.internalStatus >= 0) {
        EXPECT_EQ(record["answer"]["internalStatus"], row.internalStatus);
    }
    EXPECT_EQ(record["interrupted"], message.find("The run was interrupted") != std::string::npos);
    for (const nlohmann::json& device : record["devices"]) {
        if (!device["line"].is_string()) continue;
        EXPECT_NE(message.find(device["line"].get<std::string>()), std::string::npos) << device.dump(1);
    }
    for (const auto& [name, wanted] : row.recorded) {
        const auto found = std::find_if(record["devices"].begin(), record["devices"].end(),
                                        [&name = name](const nlohmann::json& device) { return device["name"] == name; });
        ASSERT_NE(found, record["devices"].end()) << name << "\n" << record.dump(1);
        expectHolds(*found, wanted, name);
    }
}

std::string deviceRunName(const ::testing::TestParamInfo<DeviceRun>& info) { return info.param.name; }

const char kFatal[] = "A fatal error occurred. See engineering log for details.\r\n";
const char kUpToDate[] = "Update not attempted (or interrupted). All selected devices are either up-to-date";

// The demo server with every device on the package's version but old
// (none when empty), and faulty's fault.
std::function<void(ProductRoad&)> atPackageVersionBut(const std::string& old, const std::string& faulty,
                                                      const std::string& fault) {
    return [old, faulty, fault](ProductRoad& t) {
        t.runImageVersions();
        if (old == "ra4210") t.replaceInServer(R"("firmwareVersion": "5.20")", R"("firmwareVersion": "1.00")");
        for (const char* serial : {"ZT00000001", "ZT00000002"}) {
            if (old != (std::string(serial) == "ZT00000001" ? "bay1" : "hba-bay1")) continue;
            t.replaceInServer("\"revision\": \"5.20\",\n          \"serial\": \"" + std::string(serial) + "\"",
                              "\"revision\": \"5.00\",\n          \"serial\": \"" + std::string(serial) + "\"");
        }
        if (old == "nvme0")
            t.replaceInServer("\"firmwareRevision\": \"5.20\",\n          \"namespaces\"",
                              "\"firmwareRevision\": \"5.00\",\n          \"namespaces\"");
        t.addFaultAfter("\"name\": \"" + faulty + "\",", fault);
    };
}

// The hardware error on every command of a device with that opcode (and
// BMIC opcode).
std::string hardwareErrorOn(const std::string& opcode, const std::string& bmicOpcode = "") {
    return R"({ "opcode": ")" + opcode + "\", " +
           (bmicOpcode.empty() ? std::string() : R"("bmicOpcode": ")" + bmicOpcode + "\", ") + kHardwareError + " }";
}

// A device the package updates that could not be read is a failure of the
// run, never "up to date": the answer, the status's sentence, the summary's
// count and the exit code say so, with and without /s, whatever else the
// run flashed. A device whose version was read and that the run's rules
// would leave alone is no failure.
std::vector<DeviceRun> unreadDevices() {
    const char kCounted[] = " not updated because a read of the inventory failed";
    // The controller's drive on 5.00 (bay1), and every IDENTIFY PHYSICAL
    // DRIVE fails: its drives and enclosure processor are not known. Under
    // /s the controller, up to date, is left alone; without /s it is held
    // back for them too, while the other devices are flashed.
    const auto drivesUnread = atPackageVersionBut("bay1", "ra4210", hardwareErrorOn("0x26", "0x15"));
    // The same identify comes back GOOD with no bytes: the drives' reason is
    // that identify, cut to the bytes that came.
    const auto drivesIdentityEmpty = atPackageVersionBut(
        "bay1", "ra4210", R"({ "opcode": "0x26", "bmicOpcode": "0x15", "reply": "shortReply", "bytes": 0 })");
    const nlohmann::json identityEmptyRecorded = {
        {"value", "not-read"},
        {"reason", {{"request", "IDENTIFY PHYSICAL DRIVE"}, {"kind", "bmic"}, {"opcode", "0x26"}, {"bmicOpcode", "0x15"},
                    {"answer", "cut"}, {"bytes", 0}}}};
    // An old controller whose identity never comes back.
    const auto controllerUnread = atPackageVersionBut("ra4210", "ra4210", hardwareErrorOn("0x26", "0x11"));
    // The adapter's old SAS drive fails every INQUIRY: named by its SAS
    // address.
    const auto adapterDriveUnread = atPackageVersionBut("hba-bay1", "hba-bay1", hardwareErrorOn("0x12"));
    // The old NVMe drive's identify comes back cut before its revision
    // every time.
    const auto nvmeUnread =
        atPackageVersionBut("nvme0", "nvme0", R"({ "opcode": "0x06", "reply": "shortReply", "bytes": 60 })");
    // The controller's SAS drive, up to date as its controller reads it,
    // fails every INQUIRY: under /s the run would leave it alone, so the run
    // is up to date and names the drive; without /s it would be flashed, and
    // the run fails.
    const auto standardUnread = atPackageVersionBut("", "bay1", R"({ "opcode": "0x12", "reply": "timeOut" })");
    const auto standardEmpty =
        atPackageVersionBut("", "bay1", R"({ "opcode": "0x12", "reply": "shortReply", "bytes": 0 })");
    const std::string drives = "Drive number 1 (Vorel R4210 in Slot 1), Drive number 2 (Vorel R4210 in Slot 1), "
                               "Enclosure processor, drive number 3 (Vorel R4210 in Slot 1) could not be read "
                               "(IDENTIFY PHYSICAL DRIVE failed: sense key 4h, ASC 44h, ASCQ 00h)";
    const std::string controller = "Vorel R4210 in Slot 1 could not be read (IDENTIFY CONTROLLER failed); neither it "
                                   "nor the 3 devices behind it were updated";
    const std::string adapterDrive = "SAS address 5000B5A000000031 on phy 0 (CSMI HBA Host Bus Adapter in Slot 2) "
                                     "(INQUIRY answered with status CHECK CONDITION, sense key 4h, ASC 44h, ASCQ "
                                     "00h) could not be read";
    const std::string nvme = "(Identify Controller came back with 60 of 4096 bytes) could not be read";
    const auto nvmeEmpty =
        atPackageVersionBut("nvme0", "nvme0", R"({ "opcode": "0x06", "reply": "shortReply", "bytes": 0 })");
    const std::string nvmeDrive = "NVMe drive \\\\.\\PhysicalDrive0 (NVME HBA Kavel NVMe SSD controller in Slot 4)";
    const nlohmann::json nvmeRecorded = {
        {"value", "not-read"}, {"class", "drive"}, {"protocol", "nvme"},
        {"reason", {{"request", "IDENTIFY CONTROLLER"}, {"kind", "nvme"}, {"opcode", "0x06"}, {"answer", "cut"}, {"bytes", 0}}}};
    const auto nvmeUnanswered = atPackageVersionBut("nvme0", "nvme0", R"({ "opcode": "0x06", "reply": "timeOut" })");
    // The adapter's SAS drive answers its INQUIRY VPD page D0h (how it takes
    // a download) GOOD with the page's 4-byte header alone, and so every
    // INQUIRY after it: its reason is that page, cut to the bytes that came,
    // not the answer another read got.
    const auto pageD0Cut = [](ProductRoad& t) {
        const int after = t.commandsBefore(R"(scsi hba-bay1 cdb=12 )", R"(scsi hba-bay1 cdb=12 01 D0 )") - 1;
        t.addFaultAfter(R"("name": "hba-bay1",)", R"({ "opcode": "0x12", "reply": "shortReply", "bytes": 4, "after": )" +
                                                      std::to_string(after) + " }");
    };
    const nlohmann::json pageD0CutRecorded = {
        {"value", "not-read"},
        {"reason", {{"request", "INQUIRY VPD page D0h"}, {"kind", "scsi"}, {"opcode", "0x12"}, {"answer", "cut"}, {"bytes", 4}}}};
    // The adapter's SATA drive answers every ATA PASS-THROUGH GOOD with no
    // bytes: its reason is its IDENTIFY DEVICE, cut to none.
    const auto sataIdentityEmpty = [](ProductRoad& t) {
        t.addFaultAfter(R"("name": "hba-bay2",)", R"({ "opcode": "0x85", "reply": "shortReply", "bytes": 0 })");
    };
    const nlohmann::json sataIdentityEmptyRecorded = {
        {"value", "not-read"},
        {"reason", {{"request", "IDENTIFY DEVICE"}, {"kind", "ata"}, {"opcode", "0xEC"}, {"answer", "cut"}, {"bytes", 0}}}};
    const nlohmann::json nvmeUnansweredRecorded = {
        {"value", "not-read"},
        {"reason", {{"request", "IDENTIFY CONTROLLER"}, {"kind", "nvme"}, {"opcode", "0x06"}, {"answer", "system-error"}, {"systemError", 121}}}};
    // The controller's reason names the answer its IDENTIFY CONTROLLER got;
    // a drive behind it, its text naming no request of its own, carries
    // that request and answer: they decided it.
    const nlohmann::json identifyAnswer = {{"request", "IDENTIFY CONTROLLER"}, {"kind", "bmic"},
                                           {"opcode", "0x26"},                 {"bmicOpcode", "0x11"},
                                           {"answer", "check-condition"},      {"senseKey", "0x4"},
                                           {"asc", "0x44"},                    {"ascq", "0x00"}};
    const nlohmann::json controllerRecorded = {
        {"value", "not-read"}, {"class", "controller"}, {"slot", "1"}, {"reason", identifyAnswer}};
    nlohmann::json behindUnreadController = {{"value", "not-read"}, {"reason", identifyAnswer}};
    behindUnreadController["reason"]["text"] = "its controller could not be read";
    const std::string controllerDrive = "Drive number 1 (Vorel R4210 in Slot 1)";
    const std::string controllerSep = "Enclosure processor, drive number 3 (Vorel R4210 in Slot 1)";
    // Each device the inventory left unread keeps the request that decided
    // it and the answer that came, as the command's status fields held
    // them, not as a sentence says them:
    // - the adapter's SSP pass-through of its drive's INQUIRY fails as an
    //   I/O control (system error 1117);
    // - the drive does not answer that INQUIRY: the adapter returns the
    //   command with its own status FAILED (1), which is all that came;
    // - a read of the controller's own gets no answer: the controller ends
    //   it with its time-out status, and its drives name that read with no
    //   answer within the pass-through's 180 s;
    // - the controller's SENSE BUS PARAMETERS of its enclosure fails with
    //   a CHECK CONDITION: the enclosure and its processor name it.
    const auto inquiryIoControlFails = [](ProductRoad& t) {
        t.runImageVersions();
        t.replaceInServer("\"revision\": \"5.20\",\n          \"serial\": \"ZT00000002\"",
                          "\"revision\": \"5.00\",\n          \"serial\": \"ZT00000002\"");
        t.addFaultAfter(R"("description": "Kavel SAS H1200 host bus adapter",)",
                        R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "CSMISAS", "function": "0x18", )"
                        R"("error": 1117 })");
    };
    const auto inquiryUnanswered = atPackageVersionBut("hba-bay1", "hba-bay1", R"({ "opcode": "0x12", "reply": "timeOut" })");
    // Its INQUIRYs get no answer from the one that asks for its serial
    // number page on.
    const auto serialPageUnanswered = [](ProductRoad& t) {
        const int after = t.commandsBefore(R"(scsi hba-bay1 cdb=12 )", R"(scsi hba-bay1 cdb=12 01 80 )") - 1;
        atPackageVersionBut("hba-bay1", "hba-bay1",
                            R"({ "opcode": "0x12", "reply": "timeOut", "after": )" + std::to_string(after) + " }")(t);
    };
    const std::string adapterDriveName = "SAS address 5000B5A000000031 on phy 0 (CSMI HBA Host Bus Adapter in Slot 2)";
    const auto inquiryRecorded = [](const nlohmann::json& answer) {
        nlohmann::json reason = {{"request", "INQUIRY"}, {"kind", "scsi"}, {"opcode", "0x12"},
                                 {"text", "INQUIRY did not complete"}};
        reason.update(answer);
        return nlohmann::json{{"value", "not-read"}, {"reason", reason}};
    };
    const auto inquiryEmpty = atPackageVersionBut(
        "hba-bay1", "hba-bay1", R"({ "opcode": "0x12", "reply": "shortReply", "bytes": 0, "after": 2 })");
    const nlohmann::json inquiryEmptyRecorded = {
        {"value", "not-read"},
        {"reason", {{"request", "INQUIRY"}, {"kind", "scsi"}, {"opcode", "0x12"}, {"answer", "cut"}, {"bytes", 0}}}};
    const auto cacheReadUnanswered =
        atPackageVersionBut("ra4210", "ra4210", R"({ "opcode": "0x26", "bmicOpcode": "0xC1", "reply": "timeOut" })");
    const nlohmann::json cacheReadRecorded = {
        {"value", "not-read"},
        {"reason", {{"request", "BMIC 26h/C1h"}, {"kind", "bmic"}, {"opcode", "0x26"}, {"bmicOpcode", "0xC1"}, {"answer", "no-answer"},
                    {"seconds", 180}, {"text", "its controller could not be read"}}}};
    // - the boot drive's IDENTIFY DEVICE comes back a byte short: the reply
    //   came cut, which is no system error, whatever the route made of it.
    const auto bootIdentifyCut =
        atPackageVersionBut("", "boot", R"({ "ataCommand": "0xEC", "reply": "shortReply", "bytes": 511 })");
    // - the drive aborts it (ERR and ABRT, no data): the drive's own
    //   answer, not a reply cut to no bytes.
    const auto bootIdentifyAborted = atPackageVersionBut(
        "", "boot", R"({ "ataCommand": "0xEC", "reply": "checkCondition", "sense": { "key": 4, "asc": "0x44", "ascq": 0 } })");
    const nlohmann::json bootIdentifyAbortedRecorded = {
        {"value", "not-read"},
        {"reason", {{"request", "IDENTIFY DEVICE"}, {"kind", "ata"}, {"opcode", "0xEC"}, {"answer", "check-condition"},
                    {"senseKey", "0xB"}}}};
    // - the ATA pass-through that carries it comes back with no bytes at
    //   all: nothing of the reply came, the IDENTIFY DEVICE is cut to none.
    const auto bootIdentifyCarrierEmpty = [](ProductRoad& t) {
        t.runImageVersions();
        t.addFaultAfter(R"("name": "bootdisk",)",
                        R"({ "on": "ioctl", "controlCode": "0x4D030", "reply": "shortReply", "bytes": 0 })");
    };
    // - its storage query for the disk's descriptor comes back with no
    //   bytes: once, the disk is read again and found; from then on, it is
    //   named unread by its disk number, the query cut to none.
    const auto bootDescriptorEmpty = [](bool once) {
        return [once](ProductRoad& t) {
            t.runImageVersions();
            t.addFaultAfter(R"("name": "bootdisk",)",
                            std::string(R"({ "on": "ioctl", "controlCode": "0x2D1400", "reply": "shortReply", )") +
                                R"("bytes": 0, "after": 1)" + (once ? R"(, "count": 1 })" : " }"));
        };
    };
    const nlohmann::json bootDescriptorEmptyRecorded = {
        {"value", "not-read"},
        {"reason", {{"request", "IOCTL_STORAGE_QUERY_PROPERTY"}, {"answer", "cut"}, {"bytes", 0}}}};
    const nlohmann::json bootIdentityEmptyRecorded = {
        {"value", "not-read"},
        {"reason", {{"request", "IDENTIFY DEVICE"}, {"kind", "ata"}, {"opcode", "0xEC"}, {"answer", "cut"}, {"bytes", 0}}}};
    // - its IDENTIFY CONTROLLER comes back a byte short of what a cage's
    //   drives are read from: the drives name the reply cut to the bytes
    //   that came.
    const auto identifyCut = atPackageVersionBut(
        "", "ra4210", R"({ "opcode": "0x26", "bmicOpcode": "0x11", "reply": "shortReply", "bytes": 1119 })");
    const auto busParametersFail = atPackageVersionBut("ra4210", "ra4210", hardwareErrorOn("0x26", "0x65"));
    const nlohmann::json busParametersAnswer = {{"request", "SENSE BUS PARAMETERS"}, {"kind", "bmic"},
                                                {"bmicOpcode", "0x65"},             {"answer", "check-condition"},
                                                {"senseKey", "0x4"},                {"asc", "0x44"},
                                                {"ascq", "0x00"}};
    // The same read comes back GOOD and cut short: of the enclosure box (its
    // first read, 4 bytes), or of the cage its drives are found in (its
    // third, no bytes). Each device it leaves unread names it, cut.
    const auto busParametersCut = [](int after, int bytes) {
        return atPackageVersionBut("ra4210", "ra4210",
                                   R"({ "opcode": "0x26", "bmicOpcode": "0x65", "reply": "shortReply", "after": )" +
                                       std::to_string(after) + R"(, "bytes": )" + std::to_string(bytes) + " }");
    };
    const auto busParametersCutRecorded = [](int bytes) {
        return nlohmann::json{{"value", "not-read"},
                              {"reason", {{"request", "SENSE BUS PARAMETERS"}, {"kind", "bmic"}, {"bmicOpcode", "0x65"},
                                          {"answer", "cut"}, {"bytes", bytes}}}};
    };
    // The controller is held back for its enclosure box, which could not be
    // read: nothing was sent to flash it, and the box's request decided it.
    nlohmann::json heldBackForTheBox = {{"value", "not-read"}, {"reason", busParametersAnswer}};
    heldBackForTheBox["reason"]["target"] = "Enclosure, box index 0 (Vorel R4210 in Slot 1)";
    heldBackForTheBox["reason"]["text"] = "a device behind it could not be read";
    // An old controller whose SENSE CONTROLLER PARAMETERS fails at load: the
    // controller names that request, as the devices behind it do, though
    // its line names the read operation.
    const auto parametersFail = atPackageVersionBut("ra4210", "ra4210", hardwareErrorOn("0x26", "0x64"));
    const nlohmann::json parametersAnswer = {{"request", "SENSE CONTROLLER PARAMETERS"}, {"kind", "bmic"},
                                             {"opcode", "0x26"}, {"bmicOpcode", "0x64"}, {"answer", "check-condition"},
                                             {"senseKey", "0x4"}, {"asc", "0x44"}, {"ascq", "0x00"}};
    const nlohmann::json parametersRecorded = {{"value", "not-read"}, {"reason", parametersAnswer}};
    // Its list of its devices (REPORT PHYSICAL LUNS) fails every time: the
    // controller, unread for it, names the list's read and its answer.
    const auto listFails = atPackageVersionBut("ra4210", "ra4210", hardwareErrorOn("0xC3"));
    const nlohmann::json listRecorded = {
        {"value", "not-read"},
        {"reason", {{"request", "REPORT PHYSICAL LUNS"}, {"kind", "scsi"}, {"opcode", "0xC3"}, {"answer", "check-condition"},
                    {"senseKey", "0x4"}, {"asc", "0x44"}, {"ascq", "0x00"},
                    {"text", "its list of its devices could not be read (REPORT PHYSICAL LUNS failed)"}}}};
    // The list comes back GOOD one byte short of its header, or of its
    // entries: the list is cut, the bytes that came its answer.
    const auto listCut = [](int bytes) {
        return atPackageVersionBut("ra4210", "ra4210",
                                   R"({ "opcode": "0xC3", "reply": "shortReply", "bytes": )" + std::to_string(bytes) + " }");
    };
    const auto listCutRecorded = [](int bytes) {
        return nlohmann::json{{"value", "not-read"},
                              {"reason", {{"request", "REPORT PHYSICAL LUNS"}, {"kind", "scsi"}, {"opcode", "0xC3"},
                                          {"answer", "cut"}, {"bytes", bytes}}}};
    };
    const std::string parametersLine = "Vorel R4210 in Slot 1 could not be read (OPERATION_READ_ARRAY_CONTROLLER_INFO";
    // The controller ends the drive's INQUIRY at its pass-through's time-out.
    const std::string standard =
        "Drive 1I:1:1 (Vorel R4210 in Slot 1) could not be read (SCSI Inquiry failed: no answer within 180 s)";
    // The adapter's own reads at load fail as I/O controls: its storage
    // property query answers busy (170) every time, its CSMI controller
    // status fails (1117) or comes back cut. The adapter and its old drive
    // name the I/O control by its code (and a miniport request's signature
    // and function) and the answer it got.
    const auto adapterReadFails = [](const std::string& fault) {
        return [fault](ProductRoad& t) {
            t.runImageVersions();
            t.replaceInServer("\"revision\": \"5.20\",\n          \"serial\": \"ZT00000002\"",
                              "\"revision\": \"5.00\",\n          \"serial\": \"ZT00000002\"");
            t.addFaultAfter(R"("description": "Kavel SAS H1200 host bus adapter",)", fault);
        };
    };
    const char kAdapter[] = "CSMI HBA Host Bus Adapter in Slot 2";
    const nlohmann::json propertyQueryBusy = {
        {"value", "not-read"}, {"class", "hba"},
        {"reason", {{"request", "IOCTL_STORAGE_QUERY_PROPERTY"}, {"kind", "ioctl"},
                    {"ioctl", "IOCTL_STORAGE_QUERY_PROPERTY"}, {"controlCode", "0x2D1400"},
                    {"answer", "system-error"}, {"systemError", 170},
                    {"text", "its storage property query failed (error 170)"}}}};
    const auto controllerStatus = [](const nlohmann::json& answer) {
        nlohmann::json reason = {{"request", "CSMIALL controller status"}, {"kind", "ioctl"},
                                 {"ioctl", "IOCTL_SCSI_MINIPORT"}, {"controlCode", "0x4D008"},
                                 {"signature", "CSMIALL"}, {"function", "0x3"},
                                 {"text", "its CSMIALL controller status request failed"}};
        reason.update(answer);
        return nlohmann::json{{"value", "not-read"}, {"class", "hba"}, {"reason", reason}};
    };
    const std::string statusFault =
        R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "CSMIALL", "function": "0x3", )";
    const std::string phyInformationFault =
        R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "CSMISAS", "function": "0x14", )";
    // The controller's CISS pass-through comes back cut short of its record
    // every time: its IDENTIFY CONTROLLER names the reply cut to the bytes
    // that came, not the error the route made of it.
    const auto cissCut = [](ProductRoad& t) {
        t.runImageVersions();
        t.replaceInServer(R"("firmwareVersion": "5.20")", R"("firmwareVersion": "1.00")");
        t.addFaultAfter(R"("description": "Kavel Array R4210 controller",)",
                        R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "TVKCISS", "function": "0x2", )"
                        R"("reply": "shortReply", "bytes": 100 })");
    };
    const nlohmann::json cissCutRecorded = {
        {"value", "not-read"}, {"class", "controller"},
        {"reason", {{"request", "IDENTIFY CONTROLLER"}, {"kind", "bmic"}, {"opcode", "0x26"}, {"bmicOpcode", "0x11"},
                    {"answer", "cut"}, {"bytes", 100}}}};
    // The same pass-through answers with no bytes from its fifth I/O control
    // on, the controller's list of its devices the first read it cuts: the
    // controller's reason is that list, cut, not the error status the
    // operations that failed after it publish.
    const auto cissEmptyFromItsList = [](ProductRoad& t) {
        t.runImageVersions();
        t.replaceInServer(R"("firmwareVersion": "5.20")", R"("firmwareVersion": "1.00")");
        t.addFaultAfter(R"("description": "Kavel Array R4210 controller",)",
                        R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "TVKCISS", "function": "0x2", )"
                        R"("reply": "shortReply", "bytes": 0, "after": 4 })");
    };
    const nlohmann::json cissEmptyRecorded = {
        {"value", "not-read"}, {"class", "controller"},
        {"reason", {{"request", "REPORT PHYSICAL LUNS"}, {"kind", "scsi"}, {"opcode", "0xC3"}, {"answer", "cut"},
                    {"bytes", 0}}}};
    // The pass-through fails with a device error from the 134th I/O control
    // on, when the controller's identity is read again after its drives were
    // found: a drive whose own reads failed then, with no answer kept, was
    // left out for its controller, whose request decided it.
    const auto cissFailsFromItsIdentity = [](ProductRoad& t) {
        t.addFaultAfter(R"("description": "Kavel Array R4210 controller",)",
                        R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "TVKCISS", "function": "0x2", )"
                        R"("error": 1117, "after": 133 })");
    };
    const nlohmann::json identityFailed = {{"request", "IDENTIFY CONTROLLER"}, {"kind", "bmic"},
                                           {"bmicOpcode", "0x11"},         {"answer", "system-error"},
                                           {"systemError", 1117}};
    const nlohmann::json cissFailsRecorded = {{"value", "not-read"}, {"reason", identityFailed}};
    // The same pass-through answers with no bytes from the 162nd I/O control
    // on, the INQUIRY of the controller's drives the first commands it cuts:
    // each drive's reason is its INQUIRY's I/O control, cut, not the error
    // status the controller's command made of it.
    const auto cissEmptyFromItsDrives = [](ProductRoad& t) {
        t.addFaultAfter(R"("description": "Kavel Array R4210 controller",)",
                        R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "TVKCISS", "function": "0x2", )"
                        R"("reply": "shortReply", "bytes": 0, "after": 161 })");
    };
    const nlohmann::json driveInquiryCut = {
        {"value", "not-read"},
        {"reason", {{"request", "INQUIRY"}, {"kind", "ioctl"}, {"ioctl", "IOCTL_SCSI_MINIPORT"}, {"answer", "cut"}, {"bytes", 0}}}};
    const auto listBusy = atPackageVersionBut("bay1", "ra4210", R"({ "opcode": "0xC3", "reply": "busy" })");
    // The controller's line names them, as devices behind it; no line names
    // them again.
    const std::string listed = "Vorel R4210 in Slot 1 could not be read (its list of its devices could not be read "
                               "(REPORT PHYSICAL LUNS failed)); neither it nor any device behind it was updated, among "
                               "them: Drive 1I:1:1 (Vorel R4210 in Slot 1), Drive 1I:1:2 (Vorel R4210 in Slot 1)";
    return {
        {"AdapterPropertyQueryBusySilent", "/s", adapterReadFails(R"({ "on": "ioctl", "controlCode": "0x2D1400", "error": 170 })"),
         1, {}, {kFatal}, {kUpToDate}, {}, 130, {{kAdapter, propertyQueryBusy}}},
        {"AdapterPropertyQueryBusy", "", adapterReadFails(R"({ "on": "ioctl", "controlCode": "0x2D1400", "error": 170 })"),
         1, {}, {kFatal}, {kUpToDate}, {}, 130, {{kAdapter, propertyQueryBusy}}},
        {"AdapterControllerStatusFailsSilent", "/s", adapterReadFails(statusFault + R"("error": 1117 })"), 1, {},
         {kFatal}, {kUpToDate}, {}, 130,
         {{kAdapter, controllerStatus({{"answer", "system-error"}, {"systemError", 1117}})}}},
        // Its phy information request (the list of what stands behind it)
        // fails, or comes back with no bytes, every time: that I/O control
        // is the adapter's reason.
        {"AdapterPhyInformationFailsSilent", "/s", adapterReadFails(phyInformationFault + R"("error": 1117 })"), 1, {},
         {kFatal}, {kUpToDate}, {}, 130,
         {{kAdapter, {{"value", "not-read"}, {"class", "hba"},
                      {"reason", {{"kind", "ioctl"}, {"answer", "system-error"}, {"systemError", 1117}}}}}}},
        {"AdapterPhyInformationEmpty", "", adapterReadFails(phyInformationFault + R"("reply": "shortReply", "bytes": 0 })"), 1,
         {}, {kFatal}, {kUpToDate}, {}, 130,
         {{kAdapter, {{"value", "not-read"}, {"class", "hba"}, {"reason", {{"kind", "ioctl"}, {"answer", "cut"}, {"bytes", 0}}}}}}},
        {"AdapterControllerStatusCut", "", adapterReadFails(statusFault + R"("reply": "shortReply", "bytes": 20 })"),
         1, {}, {kFatal}, {kUpToDate}, {}, 130, {{kAdapter, controllerStatus({{"answer", "cut"}, {"bytes", 20}})}}},
        {"ControllerCissReplyCutSilent", "/s", cissCut, 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{"Vorel R4210 in Slot 1", cissCutRecorded}}},
        {"ControllerCissReplyCut", "", cissCut, 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{"Vorel R4210 in Slot 1", cissCutRecorded}}},
        {"ControllerCissRepliesEmptyFromItsListSilent", "/s", cissEmptyFromItsList, 1, {}, {kFatal}, {kUpToDate}, {},
         130, {{"Vorel R4210 in Slot 1", cissEmptyRecorded}}},
        {"ControllerCissRepliesEmptyFromItsList", "", cissEmptyFromItsList, 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{"Vorel R4210 in Slot 1", cissEmptyRecorded}}},
        {"ControllerCissFailsFromItsIdentityReadAgainSilent", "/s", cissFailsFromItsIdentity, 1, {}, {kFatal},
         {kUpToDate}, {}, 130,
         {{"Vorel R4210 in Slot 1", cissFailsRecorded}, {"Drive 1I:1:1 (Vorel R4210 in Slot 1)", cissFailsRecorded}}},
        {"ControllerCissFailsFromItsIdentityReadAgain", "", cissFailsFromItsIdentity, 1, {}, {kFatal}, {kUpToDate}, {},
         130,
         {{"Vorel R4210 in Slot 1", cissFailsRecorded}, {"Drive 1I:1:1 (Vorel R4210 in Slot 1)", cissFailsRecorded}}},
        {"ControllerDrivesCarrierEmptySilent", "/s", cissEmptyFromItsDrives, 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{"Drive 1I:1:1 (Vorel R4210 in Slot 1)", driveInquiryCut}, {"Drive 1I:1:2 (Vorel R4210 in Slot 1)", driveInquiryCut}}},
        {"ControllerDrivesCarrierEmpty", "", cissEmptyFromItsDrives, 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{"Drive 1I:1:1 (Vorel R4210 in Slot 1)", driveInquiryCut}, {"Drive 1I:1:2 (Vorel R4210 in Slot 1)", driveInquiryCut}}},
        {"ControllerDrivesIdentityEmptySilent", "/s", drivesIdentityEmpty, 1, {std::string("3 devices were") + kCounted},
         {kFatal}, {kUpToDate}, {{"ctl:ra4210", ""}, {"sas:5000B5A000000010", ""}}, 130,
         {{"Drive number 1 (Vorel R4210 in Slot 1)", identityEmptyRecorded},
          {"Enclosure processor, drive number 3 (Vorel R4210 in Slot 1)", identityEmptyRecorded}}},
        {"ControllerDrivesIdentityEmpty", "", drivesIdentityEmpty, 1, {std::string("4 devices were") + kCounted},
         {kFatal}, {kUpToDate}, {{"ctl:ra4210", ""}, {"sas:5000B5A000000010", ""}}, 130,
         {{"Drive number 1 (Vorel R4210 in Slot 1)", identityEmptyRecorded}}},
        {"ControllerDrivesUnreadSilent", "/s", drivesUnread, 1, {std::string("3 devices were") + kCounted},
         {kFatal, drives}, {kUpToDate}, {{"ctl:ra4210", ""}, {"sas:5000B5A000000010", ""}}},
        {"ControllerDrivesUnread", "", drivesUnread, 1,
         {std::string("4 devices were") + kCounted, "3 new FW images have been activated"}, {kFatal, drives},
         {kUpToDate}, {{"ctl:ra4210", ""}, {"sas:5000B5A000000010", ""}}},
        // The controller the message names and the count counts has its
        // entry, with the read that failed.
        {"OldControllerUnreadSilent", "/s", controllerUnread, 1, {std::string("4 devices were") + kCounted},
         {kFatal, controller}, {kUpToDate}, {{"ctl:ra4210", ""}}, 130,
         {{"Vorel R4210 in Slot 1", controllerRecorded},
          {controllerDrive, behindUnreadController},
          {controllerSep, behindUnreadController}}},
        {"OldControllerUnread", "", controllerUnread, 1,
         {std::string("4 devices were") + kCounted, "3 new FW images have been activated"}, {kFatal, controller},
         {kUpToDate}, {{"ctl:ra4210", ""}}, 130,
         {{"Vorel R4210 in Slot 1", controllerRecorded}, {controllerDrive, behindUnreadController}}},
        {"AdapterDriveInquiryIoControlFailsSilent", "/s", inquiryIoControlFails, 1,
         {std::string("2 devices were") + kCounted},
         {kFatal, "(CSMI HBA Host Bus Adapter in Slot 2) could not be read (INQUIRY did not complete)"}, {kUpToDate},
         {}, 130,
         {{adapterDriveName, inquiryRecorded({{"answer", "system-error"}, {"systemError", 1117}})},
          {"SAS address 5000B5A000000041 on phy 1 (CSMI HBA Host Bus Adapter in Slot 2)",
           inquiryRecorded({{"answer", "system-error"}, {"systemError", 1117}})}}},
        // The SSP pass-through of the INQUIRY comes back cut short of its
        // record: a reply cut to the bytes that came, not an error.
        {"AdapterDriveInquiryCutSilent", "/s",
         adapterReadFails(R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "CSMISAS", "function": "0x18", )"
                          R"("reply": "shortReply", "bytes": 20 })"),
         1, {std::string("2 devices were") + kCounted}, {kFatal}, {kUpToDate}, {}, 130,
         {{adapterDriveName, inquiryRecorded({{"answer", "cut"}, {"bytes", 20}})}}},
        // The drive answers its standard INQUIRY GOOD with no bytes: it came
        // back cut to none, not a request that failed.
        {"AdapterDriveInquiryEmptySilent", "/s", inquiryEmpty, 1, {std::string("1 device was") + kCounted},
         {kFatal, "(INQUIRY came back cut short (0 bytes)) could not be read"}, {kUpToDate}, {}, 130,
         {{adapterDriveName, inquiryEmptyRecorded}}},
        {"AdapterDriveInquiryEmpty", "", inquiryEmpty, 1, {std::string("1 device was") + kCounted},
         {kFatal, "(INQUIRY came back cut short (0 bytes)) could not be read"}, {kUpToDate}, {}, 130,
         {{adapterDriveName, inquiryEmptyRecorded}}},
        {"AdapterDriveInquiryUnanswered", "", inquiryUnanswered, 1, {std::string("1 device was") + kCounted},
         {kFatal}, {kUpToDate}, {}, 130,
         {{adapterDriveName, inquiryRecorded({{"answer", "refused"}, {"commandStatus", 1}})}}},
        {"AdapterDriveSerialPageUnanswered", "", serialPageUnanswered, 1, {std::string("1 device was") + kCounted},
         {kFatal, "(its serial number could not be read: SCSI Inquiry VPD page 0x80 failed)"}, {kUpToDate}, {}, 130,
         {{adapterDriveName,
           {{"value", "not-read"},
            {"reason", {{"request", "INQUIRY VPD page 80h"}, {"kind", "scsi"}, {"opcode", "0x12"}, {"answer", "refused"},
                        {"commandStatus", 1}}}}}}},
        {"ControllerReadUnansweredSilent", "/s", cacheReadUnanswered, 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{controllerDrive, cacheReadRecorded}, {controllerSep, cacheReadRecorded}}},
        {"BootDriveIdentifyCut", "", bootIdentifyCut, 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{"Drive \\\\.\\PhysicalDrive1 (Generic HBA Kavel SATA AHCI controller in an unknown slot)",
           {{"value", "not-read"},
            {"reason", {{"request", "IDENTIFY DEVICE"}, {"kind", "ata"}, {"opcode", "0xEC"}, {"answer", "cut"},
                        {"bytes", 511}}}}}}},
        {"BootDriveIdentifyAbortedSilent", "/s", bootIdentifyAborted, 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{"Drive \\\\.\\PhysicalDrive1 (Generic HBA Kavel SATA AHCI controller in an unknown slot)",
           bootIdentifyAbortedRecorded}}},
        {"BootDriveIdentifyAborted", "", bootIdentifyAborted, 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{"Drive \\\\.\\PhysicalDrive1 (Generic HBA Kavel SATA AHCI controller in an unknown slot)",
           bootIdentifyAbortedRecorded}}},
        {"BootDriveIdentifyCarrierEmptySilent", "/s", bootIdentifyCarrierEmpty, 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{"Drive \\\\.\\PhysicalDrive1 (Generic HBA Kavel SATA AHCI controller in an unknown slot)",
           bootIdentityEmptyRecorded}}},
        {"BootDriveIdentifyCarrierEmpty", "", bootIdentifyCarrierEmpty, 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{"Drive \\\\.\\PhysicalDrive1 (Generic HBA Kavel SATA AHCI controller in an unknown slot)",
           bootIdentityEmptyRecorded}}},
        {"BootDiskDescriptorEmptyOnce", "", bootDescriptorEmpty(true), 2,
         {"3 new FW images have been activated", "Reboot needed to activate 4 new FW images"}, {}, {kFatal}, {}, 21,
         {{"Drive ZTS0000003 (Generic HBA Kavel SATA AHCI controller in an unknown slot)",
           {{"value", "not-wanted"}, {"rule", "not-supported"}}}}},
        {"BootDiskDescriptorEmptySilent", "/s", bootDescriptorEmpty(false), 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{"Drive \\\\.\\PhysicalDrive1 (Generic HBA Kavel SATA AHCI controller in an unknown slot)",
           bootDescriptorEmptyRecorded}}},
        {"BootDiskDescriptorEmpty", "", bootDescriptorEmpty(false), 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{"Drive \\\\.\\PhysicalDrive1 (Generic HBA Kavel SATA AHCI controller in an unknown slot)",
           bootDescriptorEmptyRecorded}}},
        {"ControllerIdentityCutForItsCages", "", identifyCut, 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{controllerDrive,
           {{"value", "not-read"},
            {"reason", {{"request", "IDENTIFY CONTROLLER"}, {"kind", "bmic"}, {"bmicOpcode", "0x11"}, {"answer", "cut"},
                        {"bytes", 1119}, {"text", "its cage could not be read: IDENTIFY CONTROLLER came back cut short"}}}}}}},
        {"EnclosureBusParametersFail", "", busParametersFail, 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{"Enclosure, box index 0 (Vorel R4210 in Slot 1)", {{"value", "not-read"}, {"class", "enclosure"}, {"controller", "Vorel R4210 in Slot 1"}, {"reason", busParametersAnswer}}},
          {controllerSep, {{"value", "not-read"}, {"reason", busParametersAnswer}}},
          {"Vorel R4210 in Slot 1", heldBackForTheBox}}},
        {"EnclosureBusParametersCut", "", busParametersCut(0, 4), 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{"Enclosure, box index 0 (Vorel R4210 in Slot 1)", busParametersCutRecorded(4)},
          {controllerSep, busParametersCutRecorded(4)}}},
        {"CageBusParametersCutSilent", "/s", busParametersCut(2, 0), 1, {}, {kFatal}, {kUpToDate}, {}, 130,
         {{controllerDrive, busParametersCutRecorded(0)}}},
        {"ControllerListUnreadSilent", "/s", listFails, 1, {}, {kFatal}, {kUpToDate}, {{"ctl:ra4210", ""}}, 130,
         {{"Vorel R4210 in Slot 1", listRecorded}}},
        {"ControllerListUnread", "", listFails, 1, {}, {kFatal}, {kUpToDate}, {{"ctl:ra4210", ""}}, 130,
         {{"Vorel R4210 in Slot 1", listRecorded}}},
        {"ControllerListHeaderCutSilent", "/s", listCut(3), 1, {}, {kFatal}, {kUpToDate}, {{"ctl:ra4210", ""}}, 130,
         {{"Vorel R4210 in Slot 1", listCutRecorded(3)}}},
        {"ControllerListEntriesCut", "", listCut(31), 1, {}, {kFatal}, {kUpToDate}, {{"ctl:ra4210", ""}}, 130,
         {{"Vorel R4210 in Slot 1", listCutRecorded(31)}}},
        {"OldControllerParametersFailSilent", "/s", parametersFail, 1, {std::string("4 devices were") + kCounted},
         {kFatal, parametersLine}, {kUpToDate}, {{"ctl:ra4210", ""}}, 130,
         {{"Vorel R4210 in Slot 1", parametersRecorded}, {controllerDrive, parametersRecorded}}},
        {"OldControllerParametersFail", "", parametersFail, 1,
         {std::string("4 devices were") + kCounted, "3 new FW images have been activated"}, {kFatal, parametersLine},
         {kUpToDate}, {{"ctl:ra4210", ""}}, 130,
         {{"Vorel R4210 in Slot 1", parametersRecorded}, {controllerSep, parametersRecorded}}},
        {"OldAdapterDriveUnreadSilent", "/s", adapterDriveUnread, 1, {std::string("1 device was") + kCounted},
         {kFatal, adapterDrive}, {kUpToDate}, {{"sas:5000B5A000000030", ""}}},
        {"OldAdapterDriveUnread", "", adapterDriveUnread, 1,
         {std::string("1 device was") + kCounted, "2 new FW images have been activated"}, {kFatal, adapterDrive},
         {kUpToDate}, {{"sas:5000B5A000000030", ""}}},
        {"OldNvmeDriveUnreadSilent", "/s", nvmeUnread, 1, {std::string("1 device was") + kCounted}, {kFatal, nvme},
         {kUpToDate}, {{"nvme:ZTN0000001", ""}}},
        {"OldNvmeDriveUnread", "", nvmeUnread, 1,
         {std::string("1 device was") + kCounted, "2 new FW images have been activated"}, {kFatal, nvme},
         {kUpToDate}, {{"nvme:ZTN0000001", ""}}},
        // Its identify comes back empty: the drive, known by its node's
        // name, is an NVMe drive whose NVMe Identify came back cut.
        {"OldNvmeDriveUnreadEmptySilent", "/s", nvmeEmpty, 1, {std::string("1 device was") + kCounted},
         {kFatal, nvmeDrive + " (Identify Controller came back with 0 of 4096 bytes) could not be read"}, {kUpToDate},
         {}, 130, {{nvmeDrive, nvmeRecorded}}},
        {"OldNvmeDriveUnreadEmpty", "", nvmeEmpty, 1,
         {std::string("1 device was") + kCounted, "2 new FW images have been activated"},
         {kFatal, nvmeDrive + " (Identify Controller came back with 0 of 4096 bytes) could not be read"}, {kUpToDate},
         {}, 130, {{nvmeDrive, nvmeRecorded}}},
        // Its identify gets no answer, and its SCSI translation tells no
        // identity: named by that identify and the answer it got.
        {"OldNvmeDriveIdentifyUnansweredSilent", "/s", nvmeUnanswered, 1, {std::string("1 device was") + kCounted},
         {kFatal, nvmeDrive + " (Identify Controller failed) could not be read"}, {kUpToDate}, {}, 130,
         {{nvmeDrive, nvmeUnansweredRecorded}}},
        {"OldNvmeDriveIdentifyUnanswered", "", nvmeUnanswered, 1,
         {std::string("1 device was") + kCounted, "2 new FW images have been activated"},
         {kFatal, nvmeDrive + " (Identify Controller failed) could not be read"}, {kUpToDate}, {}, 130,
         {{nvmeDrive, nvmeUnansweredRecorded}}},
        {"AdapterDrivePageD0Cut", "", pageD0Cut, 1, {std::string("1 device was") + kCounted}, {kFatal}, {kUpToDate},
         {{"sas:5000B5A000000030", ""}}, 130,
         {{"Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)", pageD0CutRecorded}}},
        {"AdapterDrivePageD0CutSilent", "/s", pageD0Cut, 1, {std::string("1 device was") + kCounted}, {kFatal},
         {kUpToDate}, {{"sas:5000B5A000000030", ""}}, 130,
         {{"Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)", pageD0CutRecorded}}},
        {"AdapterSataDriveIdentityEmpty", "", sataIdentityEmpty, 1, {std::string("1 device was") + kCounted}, {kFatal},
         {kUpToDate}, {{"ata:ZTS0000002", ""}}, 130,
         {{"Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)", sataIdentityEmptyRecorded}}},
        {"AdapterSataDriveIdentityEmptySilent", "/s", sataIdentityEmpty, 1, {std::string("1 device was") + kCounted},
         {kFatal}, {kUpToDate}, {{"ata:ZTS0000002", ""}}, 130,
         {{"Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)", sataIdentityEmptyRecorded}}},
        {"UpToDateDriveWithAnUnreadStandardSilent", "/s", standardUnread, 3, {},
         {"Update not attempted (or interrupted). All selected devices are either up-to-date or have newer versions "
          "installed.\r\n" + standard},
         {kCounted}},
        // The controller's list of its drives stays busy: its drives are
        // named once, by that read; no INQUIRY of them went out to fail.
        {"ControllerDriveListBusySilent", "/s", listBusy, 1, {}, {kFatal, listed},
         {kUpToDate, "SCSI Inquiry failed", "so they were not updated"}},
        {"ControllerDriveListBusy", "", listBusy, 1, {}, {kFatal, listed},
         {kUpToDate, "SCSI Inquiry failed", "so they were not updated"}},
        {"UpToDateDriveWithAnUnreadStandard", "", standardUnread, 1,
         {std::string("1 device was") + kCounted, "3 new FW images have been activated"}, {kFatal, standard},
         {"Corvex opted to not flash"}, {{"sas:5000B5A000000010", ""}}},
        // Its INQUIRY comes back with no bytes: the record names the reply
        // cut to the bytes that came.
        {"UpToDateDriveWithAnEmptyStandard", "", standardEmpty, 1,
         {std::string("1 device was") + kCounted, "3 new FW images have been activated"}, {kFatal},
         {"Corvex opted to not flash"}, {{"sas:5000B5A000000010", ""}}, 130,
         {{"Drive 1I:1:1 (Vorel R4210 in Slot 1)",
           {{"value", "not-read"},
            {"reason", {{"request", "INQUIRY"}, {"kind", "scsi"}, {"opcode", "0x12"}, {"answer", "cut"}, {"bytes", 0}}}}}}},
    };
}

INSTANTIATE_TEST_SUITE_P(UnreadDevices, DeviceRuns, ::testing::ValuesIn(unreadDevices()), deviceRunName);

// A controller that answers one command of the flash once NOT READY
// (becoming ready) or UNIT ATTENTION with descriptor-format sense is asked
// again, as with fixed-format sense: the update goes through, with /s and
// without.
std::vector<DeviceRun> descriptorSenseOnce() {
    std::vector<DeviceRun> rows;
    const struct {
        const char* name;
        const char* bmicOpcode;
        const char* sense;
    } faults[] = {
        {"CollectBufferNotReady", "0xD2", "7202040100000000"},
        {"FlashCommandNotReady", "0xF7", "7202040100000000"},
        {"QueuedDriveImageNotReady", "0x36", "7202040100000000"},
        {"FlashCommandUnitAttention", "0xF7", "7206290000000000"},
    };
    for (const char* options : {"/s", ""})
    for (const auto& f : faults) {
        DeviceRun row{std::string("DescriptorSense") + f.name + (*options ? "" : "WithoutSilent"), options,
                      [f](ProductRoad& t) {
                          t.addToController(std::string(R"("faults": [ { "opcode": "0x27", "bmicOpcode": ")") +
                                            f.bmicOpcode + R"(", "reply": "checkCondition", "sense": ")" + f.sense +
                                            R"(", "count": 1 } ])");
                      },
                      2,
                      {"3 new FW images have been activated", "Reboot needed to activate 4 new FW images"},
                      {},
                      {"failed", "could not be read"}};
        row.states = {{"sas:5000B5A000000010", kSasPendingOnController}};
        rows.push_back(row);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(DescriptorSense, DeviceRuns, ::testing::ValuesIn(descriptorSenseOnce()), deviceRunName);

// The flash roads read descriptor-format sense as every road does: the
// adapter's SAS drive, the enclosure processor and the NVMe drive answer
// their first WRITE BUFFER once with UNIT ATTENTION in descriptor format,
// and are asked again and flashed as in the clean run; or once with a
// HARDWARE ERROR (4/44/00), and fail with that answer named, in the message
// and in the record; so does the controller's flash command (its UNIT
// ATTENTION: DescriptorSense). With /s and without.
std::vector<DeviceRun> descriptorSenseOnTheFlashRoads() {
    const struct {
        const char* name;
        const char* simName;
        const char* device;
    } roads[] = {
        {"AdapterDrive", "hba-bay1", "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)"},
        {"EnclosureProcessor", "backplane", "SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1)"},
        {"NvmeDrive", "nvme0", "Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)"},
    };
    const auto once = [](const char* simName, const char* sense) {
        return [simName, sense](ProductRoad& t) {
            t.addFaultAfter(std::string("\"name\": \"") + simName + "\",",
                            std::string(R"({ "opcode": "0x3B", "reply": "checkCondition", "sense": ")") + sense +
                                R"(", "count": 1 })");
        };
    };
    std::vector<DeviceRun> rows;
    for (const char* options : {"/s", ""}) {
        const std::string mode = *options ? "Silent" : "";
        rows.push_back(DeviceRun{
            "DescriptorHardwareErrorController" + mode, options,
            [](ProductRoad& t) {
                t.addToController(R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0xF7", "reply": "checkCondition", )"
                                  R"("sense": "7204440000000000", "count": 1 } ])");
            },
            1, {"1 flash attempt failed"}, {"sense key 4h, ASC 44h, ASCQ 00h"}, {"ASC 00h"}, {}, -1,
            {{"Vorel R4210 in Slot 1",
              {{"flashFailed", true},
               {"reason", {{"answer", "check-condition"}, {"senseKey", "0x4"}, {"asc", "0x44"}}}}}}});
        for (const auto& road : roads) {
            rows.push_back(DeviceRun{std::string("DescriptorUnitAttention") + road.name + mode, options,
                                     once(road.simName, "7206290000000000"), 2,
                                     {"3 new FW images have been activated", "Reboot needed to activate 4 new FW images"},
                                     {},
                                     {"failed", "sense key"},
                                     {},
                                     21});
            rows.push_back(DeviceRun{std::string("DescriptorHardwareError") + road.name + mode, options,
                                     once(road.simName, "7204440000000000"), 1,
                                     {"1 flash attempt failed"},
                                     {"sense key 4h, ASC 44h, ASCQ 00h"},
                                     {"sense key 0h"},
                                     {},
                                     -1,
                                     {{road.device,
                                       {{"flashFailed", true},
                                        {"reason", {{"answer", "check-condition"}, {"senseKey", "0x4"}, {"asc", "0x44"}}}}}}});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(DescriptorSenseOnTheFlashRoads, DeviceRuns, ::testing::ValuesIn(descriptorSenseOnTheFlashRoads()),
                         deviceRunName);

// What a device answered is remembered by that device: the enclosure
// processor (drive 3 behind the controller) answers NOT READY to its
// Identify Physical Drive through its request's deadline, and four times
// more. Drives 1 and 2, behind the same controller, keep budgets of their
// own: they are asked again, read and flashed. The enclosure processor is
// named as not read, and the controller, which stands before it, is not
// updated.
std::vector<DeviceRun> neighboursKeepTheirOwnBudgets() {
    std::vector<DeviceRun> rows;
    for (const char* options : {"/s", ""}) {
        rows.push_back(DeviceRun{
            std::string("NeighboursKeepTheirOwnBudgets") + (*options ? "" : "WithoutSilent"), options,
            [](ProductRoad& t) {
                t.addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x15", "reply": "checkCondition", )"
                                  R"("sense": { "key": 2, "asc": "0x04", "ascq": 1 }, "count": 65 } ])");
            },
            1,
            {"3 new FW images have been activated", "Reboot needed to activate 2 new FW images",
             "2 devices were not updated because a read of the inventory failed"},
            {"Enclosure processor, drive number 3 (Vorel R4210 in Slot 1) (IDENTIFY PHYSICAL DRIVE failed: sense key "
             "2h, ASC 04h, ASCQ 01h) could not be read"},
            {"Drive number 1", "Drive number 2"},
            {{"sas:5000B5A000000010", kSasPendingOnController}, {"ata:ZTS0000001", kAtaPendingOnController}},
            130});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(DeviceMemory, DeviceRuns, ::testing::ValuesIn(neighboursKeepTheirOwnBudgets()),
                         deviceRunName);

// Every device on the package's version, flashed again (without /s, or
// with /s and /e or /f), and one refuses what hands it the image: it took
// nothing, however its read-back shows the package's version. Its line
// says it was not flashed and still runs its former firmware (an enclosure
// processor, whose read-back shows no version, was not flashed), it is
// counted as a failed attempt, neither activated nor waiting, and it keeps
// nothing. Every road: the adapter's SAS drive (WRITE BUFFER) and SATA drive
// (ATA DOWNLOAD MICROCODE), the NVMe drive, the controller (its flash
// command), the controller's drives (the pending mark of their images) and
// the enclosure processor.
std::vector<DeviceRun> refusedOnThePackagesVersion() {
    struct Road {
        const char* name;
        std::function<void(ProductRoad&, const std::string& options)> fault;
        std::vector<std::string> counts;
        std::vector<std::string> lines;
        std::vector<std::string> keys;
    };
    const auto deviceFault = [](const char* device, std::string fault) {
        return [device, fault](ProductRoad& t, const std::string&) {
            t.addFaultAfter("\"name\": \"" + std::string(device) + "\",", fault);
        };
    };
    const char kStillRuns[] = " was not flashed (it still runs its former firmware 5.20): ";
    const std::vector<Road> roads = {
        {"AdapterSasDrive", deviceFault("hba-bay1", std::string(R"({ "opcode": "0x3B", "count": 1, )") + kHardwareError + " }"),
         {"1 flash attempt failed", "2 new FW images have been activated", "Reboot needed to activate 4 new FW images"},
         {std::string("Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)") + kStillRuns + "Direct flash failed"},
         {"sas:5000B5A000000030"}},
        // Every DOWNLOAD MICROCODE of every mode (three tries of three).
        {"AdapterSataDrive",
         [](ProductRoad& t, const std::string& options) {
             // The first download is counted too: the ones before it go through.
             const int after =
                 t.commandsBefore(R"(scsi hba-bay2 cdb=85 )", R"(scsi hba-bay2 cdb=85 0A 06 )", 1, options) - 1;
             t.addFaultAfter(R"("name": "hba-bay2",)", R"({ "opcode": "0x85", "count": 9, "after": )" +
                                                          std::to_string(after) + ", " + kHardwareError + " }");
         },
         {"1 flash attempt failed", "2 new FW images have been activated", "Reboot needed to activate 4 new FW images"},
         {std::string("Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)") + kStillRuns + "Direct flash failed"},
         {"ata:ZTS0000002"}},
        {"NvmeDrive", deviceFault("nvme0", std::string(R"({ "opcode": "0x3B", )") + kHardwareError + " }"),
         {"1 flash attempt failed", "2 new FW images have been activated", "Reboot needed to activate 4 new FW images"},
         {std::string("Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)") + kStillRuns +
          "Direct flash failed"},
         {"nvme:ZTN0000001"}},
        {"Controller",
         deviceFault("ra4210", std::string(R"({ "opcode": "0x27", "bmicOpcode": "0xD2", "count": 1, )") + kHardwareError +
                                   " }"),
         {"1 flash attempt failed", "3 new FW images have been activated", "Reboot needed to activate 3 new FW images"},
         {std::string("Vorel R4210 in Slot 1") + kStillRuns + "Flash failed"},
         {"ctl:ra4210"}},
        {"ControllerDrives",
         deviceFault("ra4210", std::string(R"({ "opcode": "0x27", "bmicOpcode": "0x37", )") + kHardwareError + " }"),
         {"2 flash attempts failed", "3 new FW images have been activated", "Reboot needed to activate 2 new FW images"},
         {std::string("Drive 1I:1:1 (Vorel R4210 in Slot 1)") + kStillRuns + "Fenrik flash failed",
          std::string("Drive 1I:1:2 (Vorel R4210 in Slot 1)") + kStillRuns + "Fenrik flash failed"},
         {"sas:5000B5A000000010", "ata:ZTS0000001"}},
        // The SATA drive on the package's version in another form (05.20):
        // the same version, so it took nothing either.
        {"ControllerDrivesInAnotherForm",
         [](ProductRoad& t, const std::string&) {
             t.replaceInServer("\"serial\": \"ZTS0000001\",\n          \"revision\": \"5.20\"",
                               "\"serial\": \"ZTS0000001\",\n          \"revision\": \"05.20\"");
             t.addFaultAfter("\"name\": \"ra4210\",", std::string(R"({ "opcode": "0x27", "bmicOpcode": "0x37", )") +
                                                         kHardwareError + " }");
         },
         {"2 flash attempts failed", "3 new FW images have been activated", "Reboot needed to activate 2 new FW images"},
         {std::string("Drive 1I:1:1 (Vorel R4210 in Slot 1)") + kStillRuns + "Fenrik flash failed",
          "Drive 1I:1:2 (Vorel R4210 in Slot 1) was not flashed (it still runs its former firmware 05.20): Fenrik flash "
          "failed"},
         {"sas:5000B5A000000010", "ata:ZTS0000001"}},
        {"EnclosureProcessor", deviceFault("backplane", std::string(R"({ "opcode": "0x3B", )") + kHardwareError + " }"),
         {"1 flash attempt failed", "3 new FW images have been activated", "Reboot needed to activate 3 new FW images"},
         {"SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) was not flashed: Flash failed"},
         {"ses:5000B5A000000E00"}},
    };
    std::vector<DeviceRun> rows;
    for (const Road& road : roads) {
        for (const std::string options : {"", "/s /e", "/s /f"}) {
            DeviceRun row;
            row.name = std::string(road.name) + (options.empty() ? "" : options == "/s /e" ? "Rewrite" : "Forced");
            row.options = options;
            row.arrange = [fault = road.fault, options](ProductRoad& t) {
                t.runImageVersions();
                fault(t, options);
            };
            row.exitCode = 1;
            row.counts = road.counts;
            row.said = road.lines;
            row.unsaid = {"and runs the new FW image", "holds the new FW image", "may hold"};
            for (const std::string& key : road.keys) row.states.emplace_back(key, "");
            rows.push_back(row);
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(RefusedOnThePackagesVersion, DeviceRuns, ::testing::ValuesIn(refusedOnThePackagesVersion()),
                         deviceRunName);

// Every device on the package's version, flashed again, and the adapter's
// SAS drive gets no answer to its first WRITE BUFFER, which saves the image
// for the drive's next reset: that it runs the package's version, as it
// did, tells nothing of what it saved, so it may hold the image; it is
// never said to have taken nothing.
std::vector<DeviceRun> lostOnThePackagesVersion() {
    std::vector<DeviceRun> rows;
    for (const std::string options : {"", "/s /e"}) {
        DeviceRun row;
        row.name = std::string("AdapterSasDriveSaveUnanswered") + (options.empty() ? "" : "Rewrite");
        row.options = options;
        row.arrange = [options](ProductRoad& t) {
            t.runImageVersions();
            const int after = t.commandsBefore(R"(scsi hba-bay1 cdb=3B )", R"(scsi hba-bay1 cdb=3B 0E )", 1, options) - 1;
            t.addFaultAfter(R"("name": "hba-bay1",)", R"({ "reply": "timeOut", "count": 1, "opcode": "0x3B", "after": )" +
                                                          std::to_string(after) + " }");
        };
        row.exitCode = 1;
        row.counts = {"1 flash attempt failed", "1 device may hold a new FW image: its state could not be read"};
        row.said = {"Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) failed to flash and may hold the new FW image"};
        row.unsaid = {"still runs its former firmware", "took nothing"};
        rows.push_back(row);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(LostOnThePackagesVersion, DeviceRuns, ::testing::ValuesIn(lostOnThePackagesVersion()),
                         deviceRunName);

// The controller's SATA drive already on the package's version in another
// form (05.20) takes its image queued on the controller, whose status then
// cannot be read: that it runs 05.20 shows nothing new, so the line says it
// holds the image queued, as its twin on 5.00 does, never that it runs it.
std::vector<DeviceRun> queuedOnThePackagesVersion() {
    std::vector<DeviceRun> rows;
    for (const std::string options : {"", "/s /e"}) {
        DeviceRun row;
        row.name = std::string("ControllerSataDriveOn05_20") + (options.empty() ? "" : "Rewrite");
        row.options = options;
        row.arrange = [](ProductRoad& t) {
            t.runImageVersions();
            t.replaceInServer("\"serial\": \"ZTS0000001\",\n          \"revision\": \"5.20\"",
                              "\"serial\": \"ZTS0000001\",\n          \"revision\": \"05.20\"");
            t.addToController(std::string(R"("faults": [ { )") + kHardwareError +
                              R"(, "opcode": "0x26", "bmicOpcode": "0x27", "after": 2 } ])");
        };
        row.exitCode = 1;
        row.counts = {"2 flash attempts failed"};
        row.said = {"Drive 1I:1:2 (Vorel R4210 in Slot 1) failed to flash and holds the new FW image (it runs after the "
                    "next system reboot)"};
        row.unsaid = {"Drive 1I:1:2 (Vorel R4210 in Slot 1) failed to flash and runs the new FW image"};
        rows.push_back(row);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(QueuedOnThePackagesVersion, DeviceRuns, ::testing::ValuesIn(queuedOnThePackagesVersion()),
                         deviceRunName);

// The controller's node answers busy from one step of a device's image on:
// the driver handed that step, and every later request, to no controller.
// The pending mark of the second drive's image marked nothing; the enclosure
// processor's last segment never reached it, so its image is not whole.
// Neither was flashed, and neither is a device that may hold its image.
std::vector<DeviceRun> handedToNoDevice() {
    struct Road {
        const char* name;
        const char* step;  // the traced command from which the node is busy
        const char* line;
        const char* key;
    };
    const Road roads[] = {
        {"ControllerBusyFromItsSecondDrivesMark", R"(scsi ra4210 cdb=27 00 02 00 00 00 37 )",
         "Drive 1I:1:2 (Vorel R4210 in Slot 1) was not flashed: ", "ata:ZTS0000001"},
        {"ControllerBusyFromTheEnclosureProcessorsLastSegment", R"(scsi backplane cdb=3B 0E 00 00 30 )",
         "SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) was not flashed: ", "ses:5000B5A000000E00"},
    };
    std::vector<DeviceRun> rows;
    for (const Road& road : roads) {
        for (const std::string options : {"/s", ""}) {
            DeviceRun row;
            row.name = std::string(road.name) + (options.empty() ? "" : "Silent");
            row.options = options;
            row.arrange = [step = std::string(road.step)](ProductRoad& t) {
                const int after = t.ioctlsBefore("ciss", 0x4D008, step);
                t.addFaultAfter(R"("description": "Kavel Array R4210 controller",)",
                                R"({ "on": "ioctl", "controlCode": "0x4D008", "error": 170, "after": )" +
                                    std::to_string(after) + " }");
            };
            row.exitCode = 1;
            row.said = {road.line};
            row.unsaid = {"may hold"};
            row.states = {{road.key, ""}};
            rows.push_back(row);
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(HandedToNoDevice, DeviceRuns, ::testing::ValuesIn(handedToNoDevice()), deviceRunName);

// An image whose header names firmware other than the package's version
// (6.66, or the older 1.00) is refused before any device gets it, with /s
// and without: each device it is for is named as not flashed, with the image
// and both versions, counted as a failed attempt, and keeps what it ran; the
// other devices are flashed as ever. So is one whose header writes the
// package's version otherwise than the package does (05.20, " 5.20", 5.020,
// ZJ5.20, a letter beyond ASCII after it), which the devices would report as
// something else (their first four characters of it, some), and one without
// the header's mark (a letter's case changed): every image of the package
// carries it, so none is taken for a foreign format. An enclosure
// processor's image in S-record text is held to the header its records
// hold.
std::vector<DeviceRun> imagesOfAnotherVersion() {
    struct Form {
        const char* name;
        std::string revision;  // written into the header's revision field; empty: the mark changed
        std::string fault;
        bool sRecords = false;  // the image as S-record text
    };
    const auto otherForm = [](const std::string& revision) {
        return "carries firmware " + revision + ", not the package's version 5.20 as the package writes it";
    };
    const std::string noMark = "does not begin with the mark CVXFWIMG of a firmware image's header";
    struct Image {
        const char* name;
        const char* file;
        std::vector<std::string> counts;
        std::vector<std::string> devices;
        std::vector<std::string> keys;
        std::vector<Form> forms;
    };
    const std::vector<Image> images = {
        {"EnclosureProcessorImage", "747365700076352e323000.fw",
         {"1 flash attempt failed", "3 new FW images have been activated", "Reboot needed to activate 3 new FW images"},
         {"SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1)"},
         {"ses:5000B5A000000E00"},
         {{"Of05_20", "05.20", otherForm("05.20")},
          {"WithAChangedMark", "", noMark},
          {"InSRecordsOf05_20", "05.20", otherForm("05.20"), true},
          {"InSRecordsWithAChangedMark", "", noMark, true}}},
        {"ControllerImage", "746374726c0076352e323000.fw",
         {"1 flash attempt failed", "3 new FW images have been activated", "Reboot needed to activate 3 new FW images"},
         {"Vorel R4210 in Slot 1"},
         {"ctl:ra4210"},
         {{"Of05_20", "05.20", otherForm("05.20")},
          {"OfBlank5_20", " 5.20", otherForm(" 5.20")},
          {"Of5_020", "5.020", otherForm("5.020")},
          {"OfZJ5_20", "ZJ5.20", otherForm("ZJ5.20")},
          {"WithAChangedMark", "", noMark}}},
        {"DiskImage", "746469736b0076352e323000.fw", {"5 flash attempts failed", "Reboot needed to activate 2 new FW images"},
         {"Drive 1I:1:1 (Vorel R4210 in Slot 1)", "Drive 1I:1:2 (Vorel R4210 in Slot 1)",
          "Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)",
          "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)", "Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)"},
         {"sas:5000B5A000000010", "ata:ZTS0000001", "nvme:ZTN0000001", "sas:5000B5A000000030", "ata:ZTS0000002"},
         {{"OfZJ5_20", "ZJ5.20", otherForm("ZJ5.20")},
          {"Of05_20", "05.20", otherForm("05.20")},
          {"Of5_20WithALetterBeyondAscii", "5.20\xC3\xA9", otherForm("5.20\xC3\xA9")},
          {"OfBlanks", "        ", "carries a blank firmware revision, not the package's version 5.20"},
          {"WithAChangedMark", "", noMark}}},
    };
    std::vector<DeviceRun> rows;
    for (const Image& image : images) {
        for (const std::string revision : {"6.66", "1.00"}) {
            for (const std::string options : {"/s", ""}) {
                DeviceRun row;
                row.name = std::string(image.name) + (revision == "6.66" ? "OfAThirdVersion" : "OfAnOlderVersion") +
                           (options.empty() ? "" : "Silent");
                row.options = options;
                row.arrange = [file = std::string(image.file), revision](ProductRoad& t) {
                    t.mislabelImage(file, revision);
                };
                row.exitCode = 1;
                row.counts = image.counts;
                for (const std::string& device : image.devices)
                    row.said.push_back(device + " was not flashed: Internal error; FW Image .\\" + image.file +
                                       " carries firmware " + revision + ", not the package's version 5.20\r\n");
                row.unsaid = {"runs firmware " + revision, "holds firmware " + revision};
                for (const std::string& key : image.keys) row.states.emplace_back(key, "");
                rows.push_back(row);
            }
        }
        for (const Form& form : image.forms) {
            DeviceRun row;
            row.name = std::string(image.name) + form.name;
            row.options = "/s";
            row.arrange = [file = std::string(image.file), form](ProductRoad& t) {
                if (form.revision.empty()) {
                    t.changeImage(file, [](std::string& image) { image[7] = 'g'; });
                } else {
                    t.mislabelImage(file, form.revision);
                }
                if (form.sRecords) t.changeImage(file, [](std::string& image) { image = sRecordsOf(image); });
            };
            row.exitCode = 1;
            row.counts = image.counts;
            for (const std::string& device : image.devices)
                row.said.push_back(device + " was not flashed: Internal error; FW Image .\\" + image.file + " " +
                                   form.fault + "\r\n");
            row.unsaid = {"runs firmware", "holds firmware"};
            for (const std::string& key : image.keys) row.states.emplace_back(key, "");
            rows.push_back(row);
        }
    }
    // The enclosure processor's image of the package's version in S-record
    // text: its header is read from its records, and it is flashed as the
    // binary image is.
    DeviceRun row;
    row.name = "EnclosureProcessorImageInSRecords";
    row.options = "/s";
    row.arrange = [](ProductRoad& t) {
        t.changeImage("747365700076352e323000.fw", [](std::string& image) { image = sRecordsOf(image); });
    };
    row.exitCode = 2;
    row.counts = {"3 new FW images have been activated", "Reboot needed to activate 4 new FW images"};
    row.unsaid = {"was not flashed", "failed"};
    row.states = {{"ses:5000B5A000000E00", kSepPending}};
    rows.push_back(row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(ImagesOfAnotherVersion, DeviceRuns, ::testing::ValuesIn(imagesOfAnotherVersion()),
                         deviceRunName);

// A check condition that says the hardware failed (sense key 4, ASC 44h).
#define CORVEX_HARDWARE_ERROR R"("reply": "checkCondition", "sense": { "key": 4, "asc": "0x44", "ascq": 0 })"
// What each drive keeps when the whole demo server is flashed.
const std::pair<const char*, const char*> kHeldByTheController[] = {
    {"sas:5000B5A000000010", kSasPendingOnController},
    {"ata:ZTS0000001", kAtaPendingOnController}};
const std::pair<const char*, const char*> kAdapterSasRuns = {"sas:5000B5A000000030",
                                                             R"("sas:5000B5A000000030": { "revision": "5.20" })"};
const std::pair<const char*, const char*> kAdapterSataRuns = {"ata:ZTS0000002",
                                                              R"("ata:ZTS0000002": { "revision": "5.20" })"};
const std::pair<const char*, const char*> kNvmeRuns = {"nvme:ZTN0000001",
                                                       R"("nvme:ZTN0000001": { "activeSlot": 1, "slots": [ "5.20", "" ] })"};

// A request that hangs ends at its own time-out, as a port driver ends it:
// the device fails with "no answer within N s" and the run goes on. A
// device's hung request never leaves out a device it does not stand
// behind: every other device of the demo server takes its image. The
// devices hold every command with the fault's opcode (and BMIC opcode) for
// an hour; the run's requests take no more product time than each held
// request's time-out and half a minute.
struct HungRequest {
    std::string name;
    const char* device;    // the simulator's name of the device that holds
    const char* fault;     // members of its fault
    int timeoutSeconds;    // of the held request
    int exitCode;
    std::vector<std::string> said;
    std::vector<std::pair<const char*, const char*>> states;
    // The device that held, by the name the run record gives it, and the
    // value the record gives it: its reason is no answer within the held
    // request's time-out.
    const char* recordedName;
    const char* recordedValue;
    const char* options = "/s";
};

void PrintTo(const HungRequest& row, std::ostream* out) { *out << row.name; }

class HungRequests : public ProductRoad, public ::testing::WithParamInterface<HungRequest> {};

// The product milliseconds between the first and the last clock line of a
// trace (CORVEX_SIM_TRACE_CLOCK), and the requests the trace shows held.
std::pair<std::uint64_t, int> productTimeAndHolds(const std::string& trace) {
    std::uint64_t first = 0, last = 0;
    bool seen = false;
    int holds = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(fault hold)") != std::string::npos) ++holds;
        if (line.rfind("clock ", 0) != 0) continue;
        last = std::stoull(line.substr(6));
        if (!seen) first = last;
        seen = true;
    }
    return {last - first, holds};
}

TEST_P(HungRequests, EndAtTheirTimeOutAndCostTheirDeviceOnly) {
    const HungRequest& row = GetParam();
    platform::setEnv("CORVEX_SIM_TRACE_CLOCK", "1");
    addFaultAfter(std::string("\"name\": \"") + row.device + "\",",
                  std::string(R"({ "reply": "hold", "seconds": 3600, )") + row.fault + " }");
    const fs::path trace = scratch_.path() / "hung-trace.txt";
    platform::setEnv("CORVEX_SIM_TRACE", trace.string());
    const HostRun result = run(row.options);
    platform::unsetEnv("CORVEX_SIM_TRACE");
    platform::unsetEnv("CORVEX_SIM_TRACE_CLOCK");
    const auto [productMs, holds] = productTimeAndHolds(readFile(trace));
    EXPECT_EQ(result.status, row.exitCode) << result.out;
    ASSERT_GE(holds, 1);
    // Each held request costs its time-out, not the hour it is held; half a
    // minute covers the work around them (a clean run takes seconds).
    EXPECT_LE(productMs, 30000u + 1000u * row.timeoutSeconds * holds) << holds << " held";
    RecordProperty("product_ms", std::to_string(productMs));
    RecordProperty("holds", std::to_string(holds));
    std::string message;
    messageLines(result.out, &message);
    for (const std::string& text : row.said) EXPECT_NE(message.find(text), std::string::npos) << text << "\n" << message;
    EXPECT_EQ(message.find("left out"), std::string::npos) << message;
    EXPECT_EQ(message.find("Not all threads completed successfully"), std::string::npos) << message;
    for (const auto& [key, state] : row.states) EXPECT_EQ(deviceState(key), state) << key;
    const nlohmann::json record = runRecord();
    ASSERT_TRUE(record.is_object());
    const auto held = std::find_if(record["devices"].begin(), record["devices"].end(),
                                   [&row](const nlohmann::json& device) { return device["name"] == row.recordedName; });
    ASSERT_NE(held, record["devices"].end()) << row.recordedName << "\n" << record.dump(1);
    expectHolds(*held,
                {{"value", row.recordedValue},
                 {"reason", {{"answer", "no-answer"}, {"seconds", row.timeoutSeconds}}}},
                row.recordedName);
}

// Each row with /s and without.
std::vector<HungRequest> withAndWithoutSilent(const std::vector<HungRequest>& rows) {
    std::vector<HungRequest> both = rows;
    for (HungRequest row : rows) {
        row.name += "WithoutSilent";
        row.options = "";
        both.push_back(row);
    }
    return both;
}

INSTANTIATE_TEST_SUITE_P(
    HeldForAnHour, HungRequests,
    ::testing::ValuesIn(withAndWithoutSilent({
        // The adapter's SAS drive holds every INQUIRY at load: each of its
        // tries ends at the request's 60 s, and the drive is named with
        // that answer; every other device is flashed.
        HungRequest{"InquiryAtLoad",
                    "hba-bay1",
                    R"("opcode": "0x12")",
                    60,
                    1,
                    {"SAS address 5000B5A000000031 on phy 0 (CSMI HBA Host Bus Adapter in Slot 2) (INQUIRY got no "
                     "answer within 60 s) could not be read"},
                    {{"ctl:ra4210", kControllerPending},
                     {"ses:5000B5A000000E00", kSepPending},
                     kHeldByTheController[0],
                     kHeldByTheController[1],
                     kNvmeRuns,
                     kAdapterSataRuns},
                    "SAS address 5000B5A000000031 on phy 0 (CSMI HBA Host Bus Adapter in Slot 2)",
                    "not-read"},
        // The controller holds the flash command that hands it its image:
        // the controller fails at the CISS request's 180 s; the devices
        // behind it and those of the other adapters are flashed.
        HungRequest{"ControllerFlashCommand",
                    "ra4210",
                    R"("opcode": "0x27", "bmicOpcode": "0xF7", "count": 1)",
                    180,
                    1,
                    {"OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE on AC:840004071 failed: no answer within 180 s"},
                    {{"ses:5000B5A000000E00", kSepPending},
                     kHeldByTheController[0],
                     kHeldByTheController[1],
                     kNvmeRuns,
                     kAdapterSasRuns,
                     kAdapterSataRuns},
                    "Vorel R4210 in Slot 1",
                    "keeps-former"},
        // The adapter's SAS drive holds the first segment of its download:
        // it fails at the pass-through's 60 s, and may hold the image.
        HungRequest{"DriveDownload",
                    "hba-bay1",
                    R"("opcode": "0x3B", "count": 1)",
                    60,
                    1,
                    {"SCSI Write Buffer mode 0xE failed: no answer within 60 s"},
                    {{"ctl:ra4210", kControllerPending},
                     {"ses:5000B5A000000E00", kSepPending},
                     kHeldByTheController[0],
                     kHeldByTheController[1],
                     kNvmeRuns,
                     kAdapterSataRuns},
                    "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)",
                    "may-hold"},
        // ... or the activation after its download: it holds the image it
        // saved, and every other device is flashed.
        HungRequest{"DriveActivation",
                    "hba-bay1",
                    R"("opcode": "0x3B", "after": 1, "count": 1)",
                    60,
                    1,
                    {"SCSI Write Buffer mode 0xF failed: no answer within 60 s",
                     "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) failed to flash and holds the new FW image"},
                    {{"ctl:ra4210", kControllerPending},
                     {"ses:5000B5A000000E00", kSepPending},
                     kHeldByTheController[0],
                     kHeldByTheController[1],
                     kNvmeRuns,
                     kAdapterSataRuns},
                    "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)",
                    "waits-reboot"}})),
    [](const ::testing::TestParamInfo<HungRequest>& info) { return info.param.name; });

// The inventory has an end: a controller with a dozen drives that each
// keep answering every SCSI command one way (each alone would be waited on
// one whole budget, together a quarter of an hour to two hours) is read
// within the load's bound on such waits, in minutes, and every drive is
// named as not read, with its answer.
struct KeptAnswer {
    const char* name;
    const char* fault;
    const char* answer;
};

void PrintTo(const KeptAnswer& row, std::ostream* out) { *out << row.name; }

class LoadsOfDrivesThatKeepAnswering : public ProductRoad, public ::testing::WithParamInterface<KeptAnswer> {};

TEST_P(LoadsOfDrivesThatKeepAnswering, EndInMinutesAndNameEachDriveWithItsAnswer) {
    constexpr int kDrives = 12;
    const KeptAnswer& row = GetParam();
    server_ = manyDriveServer(server_, kDrives, nlohmann::json::array(), row.fault);
    platform::setEnv("CORVEX_SIM_TRACE_CLOCK", "1");
    const fs::path trace = scratch_.path() / "load-trace.txt";
    platform::setEnv("CORVEX_SIM_TRACE", trace.string());
    const HostRun result = run("/s -- --properties-only");
    platform::unsetEnv("CORVEX_SIM_TRACE");
    platform::unsetEnv("CORVEX_SIM_TRACE_CLOCK");
    EXPECT_EQ(result.status, 3) << result.out;
    EXPECT_LT(productTimeAndHolds(readFile(trace)).first, 10u * 60 * 1000);
    const std::string log = setupLog();
    for (int drive = 1; drive <= kDrives; ++drive) {
        const std::string line = "Drive 1I:1:" + std::to_string(drive) + " (Vorel R4210 in Slot 1) could not be read "
                                 "(SCSI Inquiry failed: " + row.answer + ")";
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    KeptAnswers, LoadsOfDrivesThatKeepAnswering,
    ::testing::Values(KeptAnswer{"Busy", R"({ "reply": "busy" })", "BUSY"},
                      KeptAnswer{"BecomingReady",
                                 R"({ "reply": "checkCondition", "sense": { "key": 2, "asc": "0x04", "ascq": 1 } })",
                                 "sense key 2h, ASC 04h, ASCQ 01h"},
                      KeptAnswer{"TaskSetFull", R"({ "reply": "taskSetFull" })", "TASK SET FULL"}),
    [](const ::testing::TestParamInfo<KeptAnswer>& info) { return std::string(info.param.name); });

// A device whose firmware reports another revision than its image names
// (the simulator's "takesRevision") takes the package's image whole, with
// /s and without. Where its running or pending revision is read after the
// flash (the controller's pending firmware, the firmware slot an NVMe drive
// runs, or runs from its next reset, what the adapter's SAS and SATA drives run after
// their download), a third revision (6.66, or the older 4.00) fails its
// flash (107): it is named in Install's message with the revision it runs
// or holds, counted neither activated nor waiting, and every other device
// is flashed and counted as in the clean run. So does a revision the
// version rules cannot place (ZJ5., 5.), said so, never taken for the
// former one. So does the former revision
// held for the next start (the device would start on what it ran); a drive
// that runs it took nothing as far as any read tells. The same drives
// reporting the package's version in another form (05.20) run it: the clean
// run. An enclosure processor and the drives the controller queues an image for
// hold theirs for the next start, where no read tells its revision (a
// SEP's saved image, and the controller's status of a queued one, which
// keeps the version the request names): they are counted as holding the
// image, as they do, and the revision they took waits in their state.
std::vector<DeviceRun> revisionsTakenAfterTheFlash() {
    struct Device {
        const char* simName;  // its name in the demo server
        const char* name;     // its name in the run
        const char* key;      // its state entry's key
        const char* clean;    // its state entry after the clean run
    };
    const std::vector<Device> devices = {
        {"ra4210", "Vorel R4210 in Slot 1", "ctl:ra4210", kControllerPending},
        {"backplane", "SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1)", "ses:5000B5A000000E00",
         kSepPending},
        {"bay1", "Drive 1I:1:1 (Vorel R4210 in Slot 1)", "sas:5000B5A000000010", kSasPendingOnController},
        {"bay2", "Drive 1I:1:2 (Vorel R4210 in Slot 1)", "ata:ZTS0000001", kAtaPendingOnController},
        {"nvme0", "Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)", "nvme:ZTN0000001",
         kNvmeRuns.second},
        {"hba-bay1", "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)", "sas:5000B5A000000030",
         kAdapterSasRuns.second},
        {"hba-bay2", "Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)", "ata:ZTS0000002",
         kAdapterSataRuns.second},
    };
    const std::vector<std::string> cleanCounts = {"3 new FW images have been activated",
                                                  "Reboot needed to activate 4 new FW images"};
    struct Road {
        const char* name;
        const char* device;
        std::vector<std::string> revisions;
        // Failed: the counts, whether the device holds the revision for its
        // next start or runs it, its former revision and its failure.
        bool failed;
        std::vector<std::string> counts = {};
        bool holds = false;
        const char* former = "5.00";
        const char* failure = "";
    };
    const std::vector<std::string> failedWaiting = {"1 flash attempt failed", "3 new FW images have been activated",
                                                    "Reboot needed to activate 3 new FW images"};
    // The NVMe drive, which runs the package's image at once in the clean
    // run, failed: one image fewer is counted activated.
    const std::vector<std::string> nvmeFailed = {"1 flash attempt failed", "2 new FW images have been activated",
                                                 "Reboot needed to activate 4 new FW images"};
    const std::vector<std::string> failedActivated = {"1 flash attempt failed", "2 new FW images have been activated",
                                                      "Reboot needed to activate 4 new FW images"};
    const std::vector<Road> roads = {
        // Its reason is the read that found the revision ({} stands for it),
        // never the status of the flash that reported success.
        {"Controller", "ra4210", {"6.66", "4.00", "1.00"}, true, failedWaiting, true, "1.00",
         "Flash failed; its pending firmware reads {} after its flash"},
        // The NVMe drive's commit runs the image at once: it runs what it took.
        {"NvmeDrive", "nvme0", {"6.66", "4.00"}, true, nvmeFailed, false, "5.00",
         "Flash failed; its firmware slot log shows firmware {} in the slot it runs"},
        {"NvmeDrive", "nvme0", {"5.00"}, true, nvmeFailed, false, "5.00",
         "Direct flash failed; Device Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4) of type 11 "
         "failed to flash: it runs its former firmware 5.00 after its commit"},
        {"AdapterSasDrive", "hba-bay1", {"6.66", "4.00", "5.00"}, true, failedActivated, false, "5.00",
         "Direct flash failed; Device Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) of type 11 failed to "
         "flash"},
        {"AdapterSataDrive", "hba-bay2", {"6.66", "4.00", "5.00"}, true, failedActivated, false, "5.00",
         "Direct flash failed; Device Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2) of type 11 failed to "
         "flash"},
        // A revision the version rules cannot place (cut after a separator,
        // as the first four characters of ZJ5.20 are), which they would read
        // as the former 5.00: a third revision, said so.
        {"AdapterSasDrive", "hba-bay1", {"ZJ5."}, true, failedActivated, false, "5.00",
         "Direct flash failed; Device Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) of type 11 failed to "
         "flash"},
        {"AdapterSataDrive", "hba-bay2", {"5."}, true, failedActivated, false, "5.00",
         "Direct flash failed; Device Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2) of type 11 failed to "
         "flash"},
        // The package's version in another form.
        {"NvmeDrive", "nvme0", {"05.20"}, false},
        {"AdapterSataDrive", "hba-bay2", {"05.20"}, false},
        {"ControllerSataDrive", "bay2", {"05.20"}, false},
        // Held for the next start where no read tells it.
        {"EnclosureProcessor", "backplane", {"6.66"}, false},
        {"ControllerSasDrive", "bay1", {"6.66"}, false},
        {"ControllerSataDrive", "bay2", {"6.66"}, false},
    };
    // The line of Install's message that names the failed device: one that
    // holds its former revision for its next start starts on what it ran;
    // one that runs it took nothing as far as any read tells.
    const auto failedLine = [](const Road& road, const std::string& name, const std::string& revision) {
        const bool former = revision == road.former;
        const std::string failure = replaceAll(road.failure, "{}", revision);
        if (!road.holds && former) return name + " was not flashed: " + failure + "\r\n";
        const std::string unplaced = revision.back() == '.' ? " (a revision the version rules cannot place)" : "";
        return name + " failed to flash and " + (road.holds ? "holds" : "runs") + " firmware " + revision + unplaced +
               (road.holds ? " for its next start" : "") +
               (former ? std::string(", its former firmware, not the package's 5.20")
                       : ", neither its former firmware " + std::string(road.former) + " nor the package's 5.20") +
               ": " + failure + "\r\n";
    };
    std::vector<DeviceRun> rows;
    for (const Road& road : roads) {
        for (const std::string& revision : road.revisions) {
            for (const std::string options : {"/s", ""}) {
                DeviceRun row;
                row.name = std::string(road.name) + "Takes" + replaceAll(revision, ".", "_") +
                           (options.empty() ? "" : "Silent");
                row.options = options;
                row.arrange = [device = std::string(road.device), revision](ProductRoad& t) {
                    t.replaceInServer("\"name\": \"" + device + "\",",
                                      "\"name\": \"" + device + "\", \"takesRevision\": \"" + revision + "\",");
                };
                row.exitCode = road.failed ? 1 : 2;
                row.internalStatus = road.failed ? 107 : 21;
                row.counts = road.failed ? road.counts : cleanCounts;
                for (const Device& device : devices) {
                    const bool faulty = device.simName == std::string(road.device);
                    const std::string kept = faulty ? replaceAll(device.clean, "\"5.20\"", "\"" + revision + "\"")
                                                    : std::string(device.clean);
                    row.states.emplace_back(device.key, kept);
                    if (faulty && road.failed) row.said.push_back(failedLine(road, device.name, revision));
                    else row.unsaid.push_back(device.name);
                }
                if (road.failed) {
                    row.unsaid.push_back("the new FW image");
                } else {
                    row.said.push_back("A reboot is required to complete update.\r\n");
                    row.unsaid.push_back(revision);
                }
                rows.push_back(row);
            }
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(RevisionsTakenAfterTheFlash, DeviceRuns, ::testing::ValuesIn(revisionsTakenAfterTheFlash()),
                         deviceRunName);

// What each device holds is decided once, and every text, count, answer and
// the install state read it; the run record keeps it. One row per case where
// two writers used to decide apart:
// 1. a device the package may update that could not be read is never "same
//    version" to the install state, which Install's answer agrees with;
// 2. a version read and blank is one rule on every class: under /s the
//    device is left alone and named, and the run never says the devices are
//    up to date; without /s, or with /f, it is flashed as any other;
// 3. a drive found replaced after its controller queued its image: the
//    image stays queued for the bay, as its line says, under no heading of
//    queued flashes cancelled, counted as the attempt that failed;
// 4. a drive found replaced right after its flash: its own line by its
//    name, and counts that agree with the answer;
// 5. an interrupt at load: the run says it was interrupted and never that
//    the devices are up to date;
// 6. a flash task given up inside its controller's flash: the controller's
//    flash is an attempt that failed, the adapters no pause reached are not
//    said to stay paused, and the drives its neighbours were checking are
//    not said to be unreached;
// 7. a controller's drive whose INQUIRY fails: the drive is a read that
//    failed, said as one, on the flash road too; its controller is updated.
// And a drive ranked newer by the drive rules (letters rank above digits)
// has its line saying so; a piece of a drive's image the controller
// refuses names the controller's answer.
// A fault on the adapter's SAS drive from the read of its serial number
// (INQUIRY VPD page 80h) that checks it again before its flash on: the
// INQUIRY commands a clean run sends it before that read are let through.
std::string recheckFault(ProductRoad& t, const std::string& reply) {
    std::istringstream lines(t.tracedRun("/s"));
    int inquiries = 0, beforeRecheck = -1;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("scsi hba-bay1 cdb=3B ") != std::string::npos) break;
        if (line.find("scsi hba-bay1 cdb=12 01 80 ") != std::string::npos) beforeRecheck = inquiries;
        if (line.find("scsi hba-bay1 cdb=12 ") != std::string::npos) ++inquiries;
    }
    EXPECT_GE(beforeRecheck, 0) << "no serial number read before the drive's flash";
    return R"({ "opcode": "0x12", "after": )" + std::to_string(beforeRecheck) + ", " + reply + " }";
}

// The adapter's CSMI SSP pass-through that carries the read of its SAS
// drive's serial number checking it again before its flash, and the one
// after it, come back with no bytes.
std::string recheckCarrierCut(ProductRoad& t) {
    std::istringstream lines(t.tracedRun("/s"));
    const std::string carrier = "hba code=0x0004D008 signature=CSMISAS function=0x00000018 ";
    int carriers = 0, beforeRecheck = -1;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("scsi hba-bay1 cdb=3B ") != std::string::npos) break;
        // The carrier stands on the line before the command it carries.
        if (line.find("scsi hba-bay1 cdb=12 01 80 ") != std::string::npos) beforeRecheck = carriers - 1;
        if (line.rfind("ioctl ", 0) == 0 && line.find(carrier) != std::string::npos) ++carriers;
    }
    EXPECT_GE(beforeRecheck, 0) << "no serial number read before the drive's flash";
    return R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "CSMISAS", "function": "0x18", )"
           R"("reply": "shortReply", "bytes": 0, "count": 2, "after": )" + std::to_string(beforeRecheck) + " }";
}

std::vector<DeviceRun> decidedOnce() {
    const char kCounted[] = " not updated because a read of the inventory failed";
    const std::string unreadDrive = "Drive number 1 (Vorel R4210 in Slot 1)";
    const nlohmann::json identifyFailed = {
        {"value", "not-read"},
        {"reason", {{"request", "IDENTIFY PHYSICAL DRIVE"}, {"kind", "bmic"}, {"bmicOpcode", "0x15"},
                    {"answer", "check-condition"}, {"senseKey", "0x4"}, {"asc", "0x44"}, {"ascq", "0x00"}}}};
    const auto drivesUnread = atPackageVersionBut("bay1", "ra4210", hardwareErrorOn("0x26", "0x15"));
    const char kNotAttemptedAlone[] = "Update not attempted (or interrupted).\r\n";
    const char kUpToDateClaim[] = "All selected devices are either up-to-date";
    const auto blank = [](const char* device, const char* member, const char* text) {
        return [=](ProductRoad& t) {
            nlohmann::json server = nlohmann::json::parse(t.server_);
            for (nlohmann::json& adapter : server["adapters"])
                for (nlohmann::json& entry : adapter["devices"])
                    if (entry.value("name", "") == device) entry[member] = text;
            t.server_ = server.dump(1);
        };
    };
    const auto blankEverywhere = [](ProductRoad& t) {
        t.runImageVersions();
        nlohmann::json server = nlohmann::json::parse(t.server_);
        for (nlohmann::json& adapter : server["adapters"])
            for (nlohmann::json& entry : adapter["devices"])
                if (entry.value("name", "") == "hba-bay1") entry["revision"] = "    ";
        t.server_ = server.dump(1);
    };
    // The controller's SATA drive, blank in its own identify and in the
    // controller's record of it.
    const auto controllerDriveBlank = [](ProductRoad& t) {
        nlohmann::json server = nlohmann::json::parse(t.server_);
        for (nlohmann::json& adapter : server["adapters"])
            for (nlohmann::json& entry : adapter["devices"]) {
                if (entry.value("name", "") == "bay2") entry["revision"] = "        ";
                if (!entry.contains("physicalDrives")) continue;
                for (nlohmann::json& drive : entry["physicalDrives"])
                    if (drive.value("serialNumber", "") == "ZTS0000001") drive["firmwareRevision"] = "        ";
            }
        t.server_ = server.dump(1);
    };
    const std::string bay2 = "Drive 1I:1:2 (Vorel R4210 in Slot 1)";
    const auto interruptAtLoad = [](ProductRoad& t) {
        t.addToController(R"("faults": [ { "opcode": "0x26", "reply": "interrupt", "count": 1 } ])");
    };
    const std::string nothingLeftOut = std::string(kNotAttemptedAlone) +
                                       "The run was interrupted before any device was flashed: no device was to be "
                                       "flashed, so none was left out\r\n";
    const std::string hbaSas = "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)";
    const std::string hbaSata = "Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)";
    const std::string isBlank = ": its current firmware version was read and is blank, so it was not updated";
    const auto newer = [&](const char* rowName, const char* device, const std::string& name, const char* revision) {
        return DeviceRun{rowName,
                         "/s",
                         blank(device, "revision", revision),
                         2,
                         {"Corvex opted to not flash 1 device"},
                         {name + " is left alone: the drive version rules (letters rank above digits) rank its "
                                 "firmware " + revision + " newer than the package's 5.20; /g or /f updates it\r\n"},
                         {},
                         {},
                         -1,
                         {{name, {{"value", "not-wanted"}, {"rule", "newer"}, {"versionRule", "drive"},
                                  {"revisionBefore", revision}}}}};
    };
    std::vector<DeviceRun> rows = {
        // 1.
        {"UnreadDriveMakesTheInstallStateOlderSilent", "/s", drivesUnread, 1,
         {std::string("3 devices were") + kCounted}, {kFatal}, {kUpToDateClaim}, {}, 130,
         {{unreadDrive, identifyFailed},
          {"Vorel R4210 in Slot 1", {{"value", "not-wanted"}, {"rule", "up-to-date"}, {"versionRule", "simple"}}}},
         "state 2"},
        {"UnreadDriveMakesTheInstallStateOlder", "", drivesUnread, 1,
         {std::string("4 devices were") + kCounted, "3 new FW images have been activated"}, {kFatal}, {kUpToDateClaim},
         {}, 130, {{unreadDrive, identifyFailed}, {"Vorel R4210 in Slot 1", {{"value", "not-read"}}}}, "state 2"},
        // 2.
        {"BlankRevisionLeftAloneUnderSilentIsNeverUpToDate", "/s", blankEverywhere, 3, {},
         {kNotAttemptedAlone, hbaSas + isBlank}, {kUpToDateClaim}, {{"sas:5000B5A000000030", ""}}, 3,
         {{hbaSas, {{"value", "not-wanted"}, {"rule", "blank-revision"}, {"revisionBefore", ""}}}}},
        {"BlankRevisionFlashedWithoutSilent", "", blank("hba-bay1", "revision", ""), 2,
         {"3 new FW images have been activated", "Reboot needed to activate 4 new FW images"}, {},
         {"Corvex opted to not flash", "blank"}, {kAdapterSasRuns}, 21,
         {{hbaSas, {{"value", "runs-new"}, {"revisionAfter", "5.20"}}}}},
        {"BlankRevisionFlashedWithForce", "/s /f", blank("hba-bay1", "revision", ""), 2,
         {"3 new FW images have been activated", "Reboot needed to activate 4 new FW images"}, {},
         {"Corvex opted to not flash", "blank"}, {kAdapterSasRuns}, 21, {{hbaSas, {{"value", "runs-new"}}}}},
        {"BlankControllerDriveIsReadAndLeftAloneSilent", "/s", controllerDriveBlank, 2,
         {"Corvex opted to not flash 1 device", "Reboot needed to activate 3 new FW images"}, {bay2 + isBlank},
         {"could not be read"}, {{"ata:ZTS0000001", ""}}, 21,
         {{bay2, {{"value", "not-wanted"}, {"rule", "blank-revision"}}}}},
        {"BlankControllerDriveIsReadAndFlashed", "", controllerDriveBlank, 2,
         {"3 new FW images have been activated", "Reboot needed to activate 4 new FW images"}, {},
         {"could not be read", "blank"},
         {{"ata:ZTS0000001", R"("ata:ZTS0000001": { "pendingOnController": true, "pendingRevision": "5.20", "revision": "" })"}},
         21,
         {{bay2, {{"value", "waits-reboot"}, {"pendingRevision", "5.20"}}}}},
        // 3.
        {"DriveSwappedAfterItsControllerQueuedItsImage", "/s",
         [](ProductRoad& t) {
             t.addToControllerDrive("ZT00000001", R"("serialAfter": { "reads": 29, "serialNumber": "ZTX9999901" })");
         },
         1, {"1 flash attempt failed", "3 new FW images have been activated", "Reboot needed to activate 4 new FW images"},
         {kFatal, "Drive 1I:1:1 (Vorel R4210 in Slot 1) failed to flash: the new FW image stays queued on the "
                  "controller for its bay, and the controller gives it to the drive in the bay at the next system "
                  "reboot: The device's serial number has changed; The drive in this bay was replaced during the "
                  "run: it now reports serial number ZTX9999901 where the inventory read ZT00000001."},
         {"Cancelled queued flashes"}, {{"sas:5000B5A000000010", kSasPendingOnController}}, 103,
         {{"Drive 1I:1:1 (Vorel R4210 in Slot 1)",
           {{"value", "waits-reboot"}, {"flashFailed", true}, {"status", 103}, {"reason", {{"answer", "mismatch"}}}}}}},
        // 4.
        {"DriveSwappedRightAfterItsFlash", "/s",
         [](ProductRoad& t) {
             t.addToDrive("ZT00000002", R"("serialAfter": { "reads": 2, "serialNumber": "ZTX9999999" })");
         },
         1, {"1 flash attempt failed", "3 new FW images have been activated", "Reboot needed to activate 4 new FW images"},
         {kFatal, hbaSas + " failed to flash and runs the new FW image: The device's serial number has changed; The "
                           "drive in this bay was replaced during the run: it now reports serial number ZTX9999999 "
                           "where the inventory read ZT00000002.; Its flash had reported: NDU flashing completed "
                           "successfully\r\n"},
         {"Cancelled queued flashes"}, {kAdapterSasRuns}, 103,
         {{hbaSas, {{"value", "runs-new"}, {"flashFailed", true}, {"status", 103}}}}},
        {"NvmeDriveSwappedRightAfterItsFlash", "/s",
         [](ProductRoad& t) {
             t.replaceInServer(R"("name": "nvme0",)",
                               R"("name": "nvme0", "serialAfter": { "reads": 2, "serialNumber": "ZTX9999998" },)");
         },
         1, {"1 flash attempt failed", "3 new FW images have been activated", "Reboot needed to activate 4 new FW images"},
         {kFatal, "Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4) failed to flash and runs the new FW "
                  "image: The device's serial number has changed"},
         {"Cancelled queued flashes"}, {kNvmeRuns}, 103,
         {{"Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)",
           {{"value", "runs-new"}, {"flashFailed", true}}}}},
        // 5.
        {"InterruptedLoadSaysItWasInterrupted", "/s",
         [](ProductRoad& t) {
             t.addToController(R"("faults": [ { "opcode": "0x26", "reply": "interrupt", "count": 1 } ])");
         },
         3, {}, {std::string(kNotAttemptedAlone) + "The run was interrupted before any device was flashed: 7 devices "
                                                   "were left out: Vorel R4210 in Slot 1, "},
         {kUpToDateClaim, "flash attempt"}, {{"ctl:ra4210", ""}}, 102,
         {{"Vorel R4210 in Slot 1", {{"value", "left-out"}, {"by", "interrupt"}}},
          {hbaSata, {{"value", "left-out"}, {"by", "interrupt"}, {"reason", {{"kind", "none"}}}}}}},
        // The same interrupt where the filters leave nothing to flash (every
        // device up to date, or the controller newer): no flash task meets
        // it, and the run still says it was interrupted, never up to date.
        {"InterruptedLoadWithEveryDeviceUpToDate", "/s",
         [interruptAtLoad](ProductRoad& t) {
             t.runImageVersions();
             interruptAtLoad(t);
         },
         3, {}, {nothingLeftOut}, {kUpToDateClaim, "flash attempt"}, {}, 102,
         {{"Vorel R4210 in Slot 1", {{"value", "not-wanted"}, {"rule", "up-to-date"}}}}},
        {"InterruptedLoadWithTheControllerNewer", "/s",
         [interruptAtLoad](ProductRoad& t) {
             t.runImageVersions();
             t.replaceInServer(R"("firmwareVersion": "5.20")", R"("firmwareVersion": "5.30")");
             interruptAtLoad(t);
         },
         3, {}, {nothingLeftOut}, {kUpToDateClaim, "flash attempt"}, {}, 102,
         {{"Vorel R4210 in Slot 1", {{"value", "not-wanted"}, {"rule", "newer"}}}}},
        // Without /s the devices at the package's version are flashed: the
        // interrupt leaves them out.
        {"InterruptedLoadWithEveryDeviceUpToDateNotSilent", "",
         [interruptAtLoad](ProductRoad& t) {
             t.runImageVersions();
             interruptAtLoad(t);
         },
         3, {}, {std::string(kNotAttemptedAlone) + "The run was interrupted before any device was flashed: 7 devices "
                                                   "were left out: Vorel R4210 in Slot 1, "},
         {kUpToDateClaim, "flash attempt"}, {}, 102,
         {{"Vorel R4210 in Slot 1", {{"value", "left-out"}, {"by", "interrupt"}}}}},
        // A drive that takes its image and comes back on its former version:
        // its reason is the read-back and what it found, never "nothing was
        // sent"; its line stays the flash's.
        {"ActivationFailsTheReadBackIsTheReason", "/s",
         [](ProductRoad& t) { t.addToDrive("ZT00000002", "\"activationFails\": true"); },
         1, {"1 flash attempt failed", "2 new FW images have been activated", "Reboot needed to activate 4 new FW images"},
         {kFatal, hbaSas + " was not flashed: Direct flash failed; Device " + hbaSas + " of type 11 failed to flash"},
         {}, {{"sas:5000B5A000000030", ""}}, 107,
         {{hbaSas, {{"value", "keeps-former"}, {"revisionAfter", "5.00"},
                    {"reason", {{"kind", "read-back"}, {"answer", "mismatch"}}}}}}},
        // The controller refuses its flash command: the reason names the
        // command, its controller opcode and the sense it answered.
        {"ControllerFlashRefusedNamesItsCommandAndSense", "/s",
         [](ProductRoad& t) {
             t.addToController(R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0xF7", "reply": "checkCondition", )"
                               R"("sense": { "key": 3, "asc": "0x11", "ascq": 0 }, "count": 1 } ])");
         },
         1, {"1 flash attempt failed"}, {kFatal}, {}, {}, -1,
         {{"Vorel R4210 in Slot 1",
           {{"value", "keeps-former"},
            {"reason", {{"request", "FLASH CONTROLLER FIRMWARE"}, {"kind", "bmic"}, {"opcode", "0x27"},
                        {"bmicOpcode", "0xF7"}, {"answer", "check-condition"}, {"senseKey", "0x3"},
                        {"asc", "0x11"}, {"ascq", "0x00"}}}}}}},
        // The operator interrupts the run in the reads after its only flash
        // (the controller's, read again): the device in flight finishes and
        // keeps its value, none is left out, and the message and the record
        // say the run was interrupted.
        {"AnInterruptInTheReadsAfterTheLastFlashIsToldAndRecorded", "/s",
         [](ProductRoad& t) {
             t.runImageVersions();
             t.replaceInServer(R"("firmwareVersion": "5.20")", R"("firmwareVersion": "1.00")");
             const int after = t.commandsBefore(R"(scsi ra4210 cdb=26 00 00 00 00 00 11 )",
                                                R"(scsi ra4210 cdb=27 00 00 00 00 00 F7 )");
             t.addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x11", "reply": "interrupt", )"
                               R"("count": 1, "after": )" + std::to_string(after) + " } ]");
         },
         2, {"Reboot needed to activate 1 new FW image"},
         {"A reboot is required to complete update.", "The run was interrupted: no device was left out\r\n"},
         {"left out:", "Flashing interrupted"}, {{"ctl:ra4210", kControllerPending}}, -1,
         {{"Vorel R4210 in Slot 1", {{"value", "waits-reboot"}}}}},
        // The enclosure processor takes every piece of its image, then
        // answers BUSY to every read of its download status: it waits for
        // the reboot as far as the run knows, and the line that says its
        // save is not confirmed is its record's line.
        {"EnclosureProcessorWhoseSaveIsNotConfirmedHasItsLineInTheRecord", "/s",
         [](ProductRoad& t) {
             platform::setEnv("CORVEX_TIME_SCALE", "1000");
             t.addToDrive("ZTE0000001", R"("faults": [ { "opcode": "0x1C", "reply": "busy" } ])");
         },
         2, {"Reboot needed to activate 4 new FW images"}, {kSepSaveNotConfirmed}, {}, {{"ses:5000B5A000000E00", kSepPending}},
         21,
         {{"SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1)",
           {{"value", "waits-reboot"},
            {"line", "SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1): the save of the new FW image "
                     "could not be confirmed (its download status could not be read)"}}}}},
        // The controller does not answer (its pass-through times out), or
        // refuses with a hardware error, the deferred-update status read
        // after it queued each drive's image: each drive's reason is that
        // read with the answer it got, its seconds or its sense.
        {"DeferredStatusUnansweredIsNoAnswerWithinItsSeconds", "/s",
         [](ProductRoad& t) {
             t.addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x27", "reply": "timeOut", )"
                               R"("after": 2 } ])");
         },
         1, {"2 flash attempts failed"}, {"failed BMIC SenseDeferredUpdateStatus"}, {}, {}, 130,
         {{"Drive 1I:1:1 (Vorel R4210 in Slot 1)",
           {{"reason", {{"request", "SENSE DEFERRED UPDATE STATUS"}, {"kind", "bmic"}, {"opcode", "0x26"},
                        {"bmicOpcode", "0x27"}, {"answer", "no-answer"}, {"seconds", 180}}}}},
          {"Drive 1I:1:2 (Vorel R4210 in Slot 1)",
           {{"reason", {{"request", "SENSE DEFERRED UPDATE STATUS"}, {"answer", "no-answer"}, {"seconds", 180}}}}}}},
        {"DeferredStatusRefusedNamesItsSense", "/s",
         [](ProductRoad& t) {
             t.addToController(std::string(R"("faults": [ { )") + kHardwareError +
                               R"(, "opcode": "0x26", "bmicOpcode": "0x27", "after": 2 } ])");
         },
         1, {"2 flash attempts failed"}, {"failed BMIC SenseDeferredUpdateStatus"}, {}, {}, 130,
         {{"Drive 1I:1:1 (Vorel R4210 in Slot 1)",
           {{"reason", {{"request", "SENSE DEFERRED UPDATE STATUS"}, {"kind", "bmic"}, {"bmicOpcode", "0x27"},
                        {"answer", "check-condition"}, {"senseKey", "0x4"}, {"asc", "0x44"}, {"ascq", "0x00"}}}}}}},
        // The adapter's SAS drive answers TASK SET FULL, or a hardware
        // error, to the read of its serial number that checks it again
        // before its flash: its reason is that read and its answer.
        {"RecheckedSerialNumberTaskSetFullNamesItsAnswer", "/s",
         [](ProductRoad& t) { t.addFaultAfter(R"("name": "hba-bay1",)", recheckFault(t, R"("reply": "taskSetFull")")); },
         1, {"1 flash attempt failed"}, {hbaSas + " was not flashed: Command failed"}, {}, {}, 130,
         {{hbaSas,
           {{"value", "keeps-former"},
            {"reason", {{"request", "INQUIRY VPD page 80h"}, {"kind", "scsi"}, {"opcode", "0x12"},
                        {"answer", "task-set-full"}}}}}}},
        {"RecheckedSerialNumberRefusedNamesItsSense", "/s",
         [](ProductRoad& t) { t.addFaultAfter(R"("name": "hba-bay1",)", recheckFault(t, kHardwareError)); },
         1, {"1 flash attempt failed"}, {hbaSas + " was not flashed: Command failed"}, {}, {}, 130,
         {{hbaSas,
           {{"value", "keeps-former"},
            {"reason", {{"request", "INQUIRY VPD page 80h"}, {"kind", "scsi"}, {"opcode", "0x12"},
                        {"answer", "check-condition"}, {"senseKey", "0x4"}, {"asc", "0x44"}}}}}}},
        // The I/O control that carries that read comes back with no bytes:
        // the reason is that I/O control, cut, under the read's name.
        {"RecheckedSerialNumberWhoseCarrierCameBackEmptyNamesTheCut", "/s",
         [](ProductRoad& t) {
             t.addFaultAfter(R"("description": "Kavel SAS H1200 host bus adapter",)", recheckCarrierCut(t));
         },
         1, {"1 flash attempt failed"}, {hbaSas + " was not flashed: Command failed"}, {}, {}, 130,
         {{hbaSas,
           {{"value", "keeps-former"},
            {"reason", {{"request", "INQUIRY VPD page 80h"}, {"kind", "ioctl"}, {"ioctl", "IOCTL_SCSI_MINIPORT"},
                        {"answer", "cut"}, {"bytes", 0}}}}}}},
        // The controller refuses a piece of its image (a collect-buffer
        // command, 27h/D2h) or stays busy through it: the reason names that
        // piece and its answer, never the flash command that was not sent.
        {"ControllerRefusingAPieceOfItsImageNamesThePiece", "/s",
         [](ProductRoad& t) {
             t.addToController(R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0xD2", "reply": "checkCondition", )"
                               R"("sense": { "key": 5, "asc": "0x20", "ascq": 0 } } ])");
         },
         1, {"1 flash attempt failed"}, {kFatal}, {}, {}, -1,
         {{"Vorel R4210 in Slot 1",
           {{"value", "keeps-former"},
            {"reason", {{"request", "COLLECT BUFFER"}, {"kind", "bmic"}, {"opcode", "0x27"}, {"bmicOpcode", "0xD2"},
                        {"answer", "check-condition"}, {"senseKey", "0x5"}, {"asc", "0x20"}, {"ascq", "0x00"}}}}}}},
        {"ControllerBusyThroughAPieceOfItsImageNamesThePiece", "/s",
         [](ProductRoad& t) {
             platform::setEnv("CORVEX_TIME_SCALE", "1000");
             t.addToController(R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0xD2", "reply": "busy" } ])");
         },
         1, {"1 flash attempt failed"}, {kFatal}, {}, {}, -1,
         {{"Vorel R4210 in Slot 1",
           {{"value", "keeps-former"},
            {"reason", {{"request", "COLLECT BUFFER"}, {"kind", "bmic"}, {"opcode", "0x27"}, {"bmicOpcode", "0xD2"},
                        {"answer", "busy"}}}}}}},
        // The enclosure processor does not answer a piece of its download
        // (the controller ends the pass-through at its time-out): the reason
        // is no answer within the pass-through's 180 seconds.
        {"EnclosureProcessorUnansweredPieceIsNoAnswerWithinItsSeconds", "/s",
         [](ProductRoad& t) {
             t.addFaultAfter(R"("name": "backplane",)", R"({ "opcode": "0x3B", "reply": "timeOut" })");
         },
         1, {"1 flash attempt failed"},
         {"SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) was not flashed: Flash failed"}, {}, {},
         -1,
         {{"SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1)",
           {{"value", "keeps-former"},
            {"reason", {{"kind", "scsi"}, {"opcode", "0x3B"}, {"answer", "no-answer"}, {"seconds", 180}}}}}}},
        // 6. The controller holds the command that hands it its image for an
        // hour: the request ends at its time-out, the controller's flash is
        // an attempt that failed for want of an answer, and no adapter's
        // background activity is paused; the devices behind it and on the
        // other adapters take their images.
        {"HeldControllerFlashIsAFailedAttemptAndPausesNoAdapter", "/s",
         [](ProductRoad& t) {
             platform::setEnv("CORVEX_TIME_SCALE", "1000");
             t.addToController(R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0xF7", "reply": "hold", )"
                               R"("seconds": 3600, "count": 1 } ])");
         },
         1, {"1 flash attempt failed", "3 new FW images have been activated", "Reboot needed to activate 3 new FW images"},
         {kFatal, "Vorel R4210 in Slot 1 was not flashed: Flash failed; Device Vorel R4210 in Slot 1 of type 10 failed "
                  "to flash: OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE on AC:840004071 failed: no answer within "
                  "180 s"},
         {"The background activity of NVME HBA", "The background activity of CSMI HBA", "Not all threads completed",
          "left out", "was not flashed: the run gave up"},
         {{"sas:5000B5A000000010", kSasPendingOnController}, kAdapterSasRuns}, 107,
         {{"Vorel R4210 in Slot 1",
           {{"value", "keeps-former"},
            {"flashFailed", true},
            {"reason", {{"kind", "bmic"}, {"answer", "no-answer"}, {"seconds", 180}}}}},
          {"Drive 1I:1:1 (Vorel R4210 in Slot 1)", {{"value", "waits-reboot"}}},
          {hbaSas, {{"value", "runs-new"}}}}},
        // 7.
        {"ControllerDriveRefusingEveryInquiryIsNotReadAndItsControllerUpdated", "/s",
         [](ProductRoad& t) { t.addFaultAfter(R"("name": "bay1",)", hardwareErrorOn("0x12")); }, 1,
         {std::string("1 device was") + kCounted, "3 new FW images have been activated",
          "Reboot needed to activate 3 new FW images"},
         {kFatal, "Drive 1I:1:1 (Vorel R4210 in Slot 1) could not be read (SCSI Inquiry failed: sense key 4h, ASC 44h, "
                  "ASCQ 00h)"},
         {"flash attempt"},
         {{"sas:5000B5A000000010", ""}, {"ctl:ra4210", kControllerPending}}, 130,
         {{"Drive 1I:1:1 (Vorel R4210 in Slot 1)",
           {{"value", "not-read"},
            {"reason",
             {{"request", "INQUIRY"}, {"kind", "scsi"}, {"opcode", "0x12"}, {"answer", "check-condition"},
              {"senseKey", "0x4"}, {"asc", "0x44"}}}}},
          {"Vorel R4210 in Slot 1", {{"value", "waits-reboot"}}}}},
        {"ControllerDriveWhoseInquiryFailsOnTheFlashRoadIsAReadThatFailed", "/s",
         [](ProductRoad& t) {
             t.addFaultAfter(R"("name": "bay1",)", R"({ "opcode": "0x12", "after": 1, )" + std::string(kHardwareError) + " }");
         },
         1, {"1 flash attempt failed", std::string("1 device was") + kCounted, "3 new FW images have been activated"},
         {kFatal, "Drive 1I:1:1 (Vorel R4210 in Slot 1) could not be read (SCSI Inquiry VPD page 0xD0, SCSI Inquiry "
                  "failed), so it was not updated\r\n"},
         {"Empty value for attribute", "Fenrik flash failed"}, {{"sas:5000B5A000000010", ""}}, 130,
         {{"Drive 1I:1:1 (Vorel R4210 in Slot 1)",
           {{"value", "not-read"}, {"status", 130}, {"flashFailed", true},
            // Of its two INQUIRYs that failed, the standard one, which every
            // drive answers, names the reason.
            {"reason", {{"request", "INQUIRY"}, {"kind", "scsi"}, {"opcode", "0x12"}, {"answer", "check-condition"}}}}}}},
        // The drive rules rank letters above digits.
        newer("RankedNewerForALetterAfterItsDigits", "hba-bay2", hbaSata, "5.00a"),
        newer("RankedNewerForALetterBeforeItsDigits", "hba-bay2", hbaSata, "V5.20"),
        newer("RankedNewerForALetterInPlaceOfADigit", "hba-bay1", hbaSas, "5.2A"),
        // The controller refuses the first piece of a drive's image.
        {"ARefusedPieceOfADrivesImageNamesTheControllersAnswer", "/s",
         [](ProductRoad& t) {
             t.addToController(R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0x36", "reply": "checkCondition", )"
                               R"("sense": { "key": 5, "asc": "0x24", "ascq": 0 }, "count": 1 } ])");
         },
         1, {"1 flash attempt failed"},
         {"Drive 1I:1:1 (Vorel R4210 in Slot 1) was not flashed: Command failed; Device Drive 1I:1:1 (Vorel R4210 in "
          "Slot 1) of type 4 failed BMIC WriteDeferredUpdate: Write Deferred Update (disk 1, chunk 1 of 1, size "
          "0x4200) failed: sense key 5h, ASC 24h, ASCQ 00h\r\n"},
         {}, {{"sas:5000B5A000000010", ""}}, 130,
         {{"Drive 1I:1:1 (Vorel R4210 in Slot 1)",
           {{"value", "keeps-former"},
            {"flashFailed", true},
            {"reason", {{"request", "WRITE DEFERRED UPDATE"}, {"kind", "bmic"}, {"bmicOpcode", "0x36"},
                        {"answer", "check-condition"}, {"senseKey", "0x5"}, {"asc", "0x24"}}}}}}},
    };
    // The controller's pass-through answers with no bytes from the 616th I/O
    // control on, the first piece of its first drive's image the first it
    // cuts: the drive's reason is that piece's I/O control, cut, not the
    // error status the controller's command made of it.
    const auto imageCarrierEmpty = [](ProductRoad& t) {
        t.addFaultAfter(R"("description": "Kavel Array R4210 controller",)",
                        R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "TVKCISS", "function": "0x2", )"
                        R"("reply": "shortReply", "bytes": 0, "after": 615 })");
    };
    // The pass-through fails with a device error from the 658th I/O control
    // on, as the SATA drive's image is built: the reads the drive refuses
    // whenever asked (its SMART and extended logs, which the image is then
    // built without) fail beside those the error lost. The drive's reason is
    // the first read the error lost.
    const auto sataReadsLost = [](ProductRoad& t) {
        t.addFaultAfter(R"("description": "Kavel Array R4210 controller",)",
                        R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "TVKCISS", "function": "0x2", )"
                        R"("error": 1117, "after": 657 })");
    };
    for (const char* options : {"/s", ""})
        rows.push_back({std::string("ADriveWhoseImageCouldNotBeBuiltNamesTheReadTheErrorLost") + (*options ? "Silent" : ""),
                        options, sataReadsLost, 1, {}, {kFatal}, {}, {}, 130,
                        {{"Drive 1I:1:2 (Vorel R4210 in Slot 1)",
                          {{"value", "not-read"},
                           {"flashFailed", true},
                           {"reason", {{"request", "IDENTIFY DEVICE"}, {"kind", "ata"}, {"opcode", "0xEC"},
                                       {"answer", "system-error"}, {"systemError", 1117}}}}}}});
    // The NVMe disk's pass-through answers with no bytes from the one that
    // carries its WRITE BUFFER on: the drive's reason is that I/O control,
    // cut, not the invalid-data error the host made of it.
    const auto nvmeDownloadCarrierEmpty = [](ProductRoad& t) {
        const int after = t.ioctlsBefore("nvdisk0", 0x4D014, R"(scsi nvme0 cdb=3B )");
        t.addFaultAfter(R"("device": "nvme0",)",
                        R"({ "on": "ioctl", "controlCode": "0x4D014", "reply": "shortReply", "bytes": 0, "after": )" +
                            std::to_string(after) + " }");
    };
    // The NVMe drive fails its IDENTIFY CONTROLLER from its flash's check
    // on, with an NVMe status (internal error, 06h): its reason is that
    // status, not a SCSI status of the same number.
    const auto nvmeIdentifyStatus = [](ProductRoad& t) {
        t.addFaultAfter(R"("name": "nvme0",)", R"({ "opcode": "0x06", "reply": "checkCondition", )"
                                               R"("sense": { "key": 4, "asc": "0x44", "ascq": 0 }, "after": 2 })");
    };
    for (const char* options : {"/s", ""})
        rows.push_back({std::string("ANvmeIdentifyThatFailsWithAStatusNamesThatStatus") + (*options ? "Silent" : ""),
                        options, nvmeIdentifyStatus, 1, {}, {kFatal}, {}, {}, 130,
                        {{"Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)",
                          {{"value", "keeps-former"},
                           {"flashFailed", true},
                           {"reason", {{"request", "IDENTIFY CONTROLLER"}, {"kind", "nvme"}, {"answer", "nvme-status"},
                                       {"nvmeStatus", "0x06"}}}}}}});
    // The NVMe driver's miniport I/O control comes back with no bytes from
    // its fourth on, as the drive's flash checks it: its IDENTIFY CONTROLLER
    // names that cut I/O control, not the invalid-data error the host made
    // of it.
    const auto nvmeMiniportEmpty = [](ProductRoad& t) {
        t.addFaultAfter(R"("description": "Kavel NVMe SSD controller",)",
                        R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "NvmeMini", "function": "0xE0002000", )"
                        R"("reply": "shortReply", "bytes": 0, "after": 3 })");
    };
    for (const char* options : {"/s", ""})
        rows.push_back({std::string("ANvmeIdentifyWhoseCarrierCameBackEmptyNamesTheCut") + (*options ? "Silent" : ""),
                        options, nvmeMiniportEmpty, 1, {}, {kFatal}, {}, {}, 130,
                        {{"Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)",
                          {{"value", "keeps-former"},
                           {"flashFailed", true},
                           {"reason", {{"request", "IDENTIFY CONTROLLER"}, {"kind", "ioctl"}, {"ioctl", "IOCTL_SCSI_MINIPORT"},
                                       {"answer", "cut"}, {"bytes", 0}}}}}}});
    for (const char* options : {"/s", ""})
        rows.push_back({std::string("ANvmeDownloadWhoseCarrierCameBackEmptyNamesTheCut") + (*options ? "Silent" : ""),
                        options, nvmeDownloadCarrierEmpty, 1, {}, {kFatal}, {}, {}, 107,
                        {{"Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)",
                          {{"value", "keeps-former"},
                           {"flashFailed", true},
                           {"reason", {{"request", "WRITE BUFFER"}, {"kind", "ioctl"},
                                       {"ioctl", "IOCTL_SCSI_PASS_THROUGH_DIRECT"}, {"answer", "cut"}, {"bytes", 0}}}}}}});
    for (const char* options : {"/s", ""})
        rows.push_back({std::string("ADrivesImageWhoseCarrierCameBackEmptyNamesTheCut") + (*options ? "Silent" : ""), options,
                        imageCarrierEmpty, 1, {}, {kFatal}, {}, {}, 130,
                        {{"Drive 1I:1:1 (Vorel R4210 in Slot 1)",
                          {{"value", "keeps-former"},
                           {"flashFailed", true},
                           {"reason", {{"request", "WRITE DEFERRED UPDATE"}, {"kind", "ioctl"}, {"ioctl", "IOCTL_SCSI_MINIPORT"},
                                       {"answer", "cut"}, {"bytes", 0}}}}}}});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(DecidedOnce, DeviceRuns, ::testing::ValuesIn(decidedOnce()), deviceRunName);

// The adapters' and the NVMe disk's entries in the demo server.
const char kCissAdapter[] = R"("description": "Kavel Array R4210 controller",)";
const char kCsmiAdapter[] = R"("description": "Kavel SAS H1200 host bus adapter",)";
const char kNvmeDisk[] = R"("device": "nvme0",)";

// How many requests the trace shows answered with an injected fault over
// and over: ten identical answers in a row are a request sent again and
// again, a retry rule waiting on it (a device's answers to one controller
// command, with the opens and I/O controls that carry them between; or
// one I/O control on one open node). A request read again after it failed
// adds one or two.
int requestsWaitedOn(const std::string& trace) {
    int waited = 0;
    int deviceRun = 0, controlRun = 0;
    std::string device, control;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const bool answer = line.rfind("  ", 0) == 0;
        if (!answer && line.rfind("ioctl ", 0) != 0) continue;
        const bool faulted = line.find(answer ? "(fault " : "(injected") != std::string::npos;
        std::string& previous = answer ? device : control;
        int& run = answer ? deviceRun : controlRun;
        run = faulted && line == previous ? run + 1 : 1;
        if (faulted && run == 10) ++waited;
        previous = line;
    }
    return waited;
}

// A device that stays not ready (or in another condition the controller
// commands' retry rule waits on) through one command's whole budget is not
// waited on again, nor is a driver that stays busy through one I/O
// control's: every later request is sent once, the run ends in minutes and
// names what could not be read. The trace shows one request sent again and
// again, not one for every request.
Outcome waitedOnOnce(Outcome outcome) {
    outcome.traceCheck = [](const std::string& trace) { EXPECT_EQ(requestsWaitedOn(trace), 1); };
    return outcome;
}
// The controller answers every read (26h) of one BMIC opcode with a check
// condition of sense, once after commands of it went through.
std::string controllerAnswers(const std::string& bmicOpcode, const std::string& sense, int after = 0) {
    return R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x)" + bmicOpcode +
           R"(", "reply": "checkCondition", "sense": )" + sense +
           (after > 0 ? R"(, "after": )" + std::to_string(after) : std::string()) + " } ]";
}
// The controller's drives kept nothing; the adapter's run the new image.
const std::vector<std::pair<const char*, const char*>> kControllerDrivesKeptNothing = {
    {"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}, kAdapterSasRuns, kAdapterSataRuns};
// The controller's drives named as unread, with the read of its logical
// drives that failed.
std::string unreadDrivesLine(const std::string& read) {
    return " * Drive number 1: the controller's logical drive configuration could not be read (" + read +
           " failed) (Vorel R4210 in Slot 1)\n";
}
std::string unreadDrivesMessage(const std::string& read) {
    return "\r\nDrive number 1 (Vorel R4210 in Slot 1), Drive number 2 (Vorel R4210 in Slot 1) could not be read "
           "(the controller's logical drive configuration could not be read (" + read + " failed)); Vorel R4210 in "
           "Slot 1 was not updated: a device behind it could not be read\r\n";
}
const std::string kStatusUnreadLine = unreadDrivesLine("SENSE LOGICAL DRIVE STATUS");
const std::string kStatusUnreadMessage = unreadDrivesMessage("SENSE LOGICAL DRIVE STATUS");
const std::string kConfigurationUnreadLine = unreadDrivesLine("SENSE LOGICAL DRIVE CONFIGURATION");
const std::string kConfigurationUnreadMessage = unreadDrivesMessage("SENSE LOGICAL DRIVE CONFIGURATION");

// A controller that answers every read (26h) of one BMIC opcode at load
// with sense: the run flashes what the demo server's does but what the
// controller cannot tell, which it leaves out, and fails for it.
Outcome controllerThroughoutAtLoad(const char* name, const char* bmicOpcode, const char* sense, const char* message,
                                   const char* logLine, const char* sepState,
                                   std::vector<std::pair<const char*, const char*>> drives) {
    return waitedOnOnce(Outcome{name,
                                [bmicOpcode, sense](ProductRoad& t) {
                                    t.addToController(controllerAnswers(bmicOpcode, sense));
                                },
                                1, 0, 130, message, logLine, "", sepState, std::move(drives)});
}

INSTANTIATE_TEST_SUITE_P(
    RetryBudgets, OutcomeMatrix,
    ::testing::ValuesIn(std::vector<Outcome>{
        // NOT READY, becoming ready (2/04/01), to every Identify Logical
        // Drive (26h/12h); the controller's drives cannot be told, so the
        // controller is not updated.
        controllerThroughoutAtLoad("ControllerBecomingReadyThroughoutAtLoad", "12",
                                   R"({ "key": 2, "asc": "0x04", "ascq": 1 })", kStatusUnreadMessage.c_str(),
                                   kStatusUnreadLine.c_str(), kSepPending, kControllerDrivesKeptNothing),
        // NOT READY, another kind (2/04/07), to every read of the
        // controller's configuration (26h/50h).
        controllerThroughoutAtLoad("ControllerNotReadyThroughoutAtLoad", "50",
                                   R"({ "key": 2, "asc": "0x04", "ascq": 7 })", kConfigurationUnreadMessage.c_str(),
                                   kConfigurationUnreadLine.c_str(), kSepPending, kControllerDrivesKeptNothing),
        // ILLEGAL REQUEST, not ready (5/04/00), to every read of the
        // enclosure's bus parameters (26h/65h): its processor is named.
        controllerThroughoutAtLoad("ControllerEnclosureNotReadyThroughout", "65",
                                   R"({ "key": 5, "asc": "0x04", "ascq": 0 })",
                                   "Enclosure, box index 0 (Vorel R4210 in Slot 1) (SENSE BUS PARAMETERS failed), "
                                   "Enclosure processor, drive number 3 (Vorel R4210 in Slot 1) (its enclosure "
                                   "could not be read: SENSE BUS PARAMETERS failed) could not be read; Vorel "
                                   "R4210 in Slot 1 was not updated: a device behind it could not be read",
                                   kSepEnclosureUnreadLine, "",
                                   {{"sas:5000B5A000000010", kSasPendingOnController},
                                    {"ata:ZTS0000001", kAtaPendingOnController}}),
        // UNIT ATTENTION to every Identify Physical Drive (26h/15h): the
        // drives and the enclosure processor the controller lists are named.
        // A unit attention is the state of the controller, which took the
        // command: it is remembered by the controller, and every later
        // request through it is sent once.
        controllerThroughoutAtLoad("ControllerUnitAttentionOnEveryDriveIdentify", "15",
                                   R"({ "key": 6, "asc": "0x29", "ascq": 0 })",
                                   "\r\nDrive number 1 (Vorel R4210 in Slot 1), Drive number 2 (Vorel R4210 in Slot 1), "
                                   "Enclosure processor, drive number 3 (Vorel R4210 in Slot 1) could not be read (IDENTIFY "
                                   "PHYSICAL DRIVE failed: sense key 6h, ASC 29h, ASCQ 00h); Vorel R4210 in Slot 1 was not "
                                   "updated: a device behind it could not be read\r\n",
                                   " * Drive number 1: IDENTIFY PHYSICAL DRIVE failed: sense key 6h, ASC 29h, ASCQ 00h (Vorel "
                                   "R4210 in Slot 1)\n",
                                   "", kControllerDrivesKeptNothing),
        // On the flash road: NOT READY to every read of the controller's
        // version (26h/72h) after the one at load. The controller cannot be
        // read again, so neither it nor the devices behind it are flashed.
        waitedOnOnce(Outcome{"ControllerBecomingReadyThroughoutOnTheFlashRoad",
                             [](ProductRoad& t) {
                                 t.addToController(
                                     controllerAnswers("72", R"({ "key": 2, "asc": "0x04", "ascq": 1 })", 1));
                             },
                             1, 0, 130,
                             "Vorel R4210 in Slot 1 was not flashed: The controller could not be read again; "
                             "OPERATION_READ_ARRAY_CONTROLLER_INFO on AC:840004071 failed: sense key 2h, ASC 04h, "
                             "ASCQ 01h\r\n",
                             "Complete flash, status 130", "", "",
                             kControllerDrivesKeptNothing}),
        // The controller's driver answers busy to every pass-through from
        // the first Identify Physical Drive (26h/15h) on: the controller's
        // identity, read again, does not come back, so neither it nor the
        // devices behind it are flashed; the adapter's drives are.
        waitedOnOnce(Outcome{"ControllerDriverBusyThroughout",
                             [](ProductRoad& t) {
                                 const int after =
                                     t.ioctlsBefore("ciss", 0x4D008, R"(scsi ra4210 cdb=26 .. .. .. .. .. 15 )");
                                 t.addFaultAfter(kCissAdapter,
                                                 R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": )"
                                                 R"("TVKCISS", "function": "0x2", "error": 170, "after": )" +
                                                     std::to_string(after) + " }");
                             },
                             1, 0, 130,
                             "\r\nVorel R4210 in Slot 1 could not be read (its identity could not be read: IDENTIFY "
                             "CONTROLLER failed); neither it nor the 3 devices behind it were updated: Drive number 1 "
                             "(Vorel R4210 in Slot 1), Drive number 2 (Vorel R4210 in Slot 1), SEP ZT BACKPLANE 12X "
                             "(Port 1I : Box 1) (Vorel R4210 in Slot 1)\r\n",
                             " * Controller: its identity could not be read: IDENTIFY CONTROLLER failed (Vorel "
                             "R4210 in Slot 1)\n",
                             "", "",
                             kControllerDrivesKeptNothing})}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// The serial number read by a drive's re-check before its flash fails once,
// or comes back without one: that is no other drive. The read is sent again
// and the run goes on as without the fault.
Outcome serialReadFailsOnce(const char* name, std::function<void(ProductRoad&)> arrange) {
    return Outcome{name, std::move(arrange), 2, 2, 21, kRebootMessage, "Reboot needed to activate 4 new FW images",
                   kControllerPending, kSepPending,
                   {kHeldByTheController[0], kHeldByTheController[1], kAdapterSasRuns, kAdapterSataRuns, kNvmeRuns}};
}

// The controller's SAS drive reports another serial number from a later
// identify on: the drive in its bay changed after the inventory. Found before
// the flash (another task's refresh may have read it first), so no image is
// queued for it; the other drives are flashed.
Outcome controllerDriveReplaced(const char* name, int reads) {
    return Outcome{name,
                   [reads](ProductRoad& t) {
                       t.addToControllerDrive("ZT00000001", R"("serialAfter": { "reads": )" + std::to_string(reads) +
                                                                R"(, "serialNumber": "ZTX9999999" })");
                   },
                   1, 0, 103,
                   "The drive in this bay was replaced during the run: it now reports serial number ZTX9999999 where "
                   "the inventory read ZT00000001.",
                   "serial number mismatch: expected <ZT00000001> but was <ZTX9999999>", kControllerPending, kSepPending,
                   {{"sas:5000B5A000000010", ""}, kHeldByTheController[1], kAdapterSasRuns, kAdapterSataRuns}};
}

INSTANTIATE_TEST_SUITE_P(
    DriveChecks, OutcomeMatrix,
    ::testing::ValuesIn(std::vector<Outcome>{
        serialReadFailsOnce("AdapterSasDriveSerialReadFailsOnce",
                            [](ProductRoad& t) {
                                t.addToDrive("ZT00000002", R"("faults": [ { )" CORVEX_HARDWARE_ERROR
                                                           R"(, "opcode": "0x12", "after": 10, "count": 1 } ])");
                            }),
        serialReadFailsOnce("AdapterSataDriveSerialReadFailsOnce",
                            [](ProductRoad& t) {
                                t.addToDrive("ZTS0000002", R"("faults": [ { )" CORVEX_HARDWARE_ERROR
                                                           R"(, "opcode": "0x12", "after": 8, "count": 1 } ])");
                            }),
        serialReadFailsOnce("NvmeSerialReadCutShortOnce",
                            [](ProductRoad& t) {
                                t.replaceInServer("\"serialNumber\": \"ZTN0000001\",",
                                                  R"("serialNumber": "ZTN0000001", "faults": [ { "reply": "shortReply", )"
                                                  R"("bytes": 4, "opcode": "0x06", "after": 2, "count": 1 } ],)");
                            }),
        // The adapter's SAS drive fails every unit serial number page from its
        // re-check on: its serial number cannot be read, so nothing is sent to
        // it and it fails as a failed command naming the read.
        Outcome{"AdapterDriveSerialNumberUnread",
                [](ProductRoad& t) {
                    t.addToDrive("ZT00000002",
                                 R"("faults": [ { )" CORVEX_HARDWARE_ERROR R"(, "opcode": "0x12", "after": 10 } ])");
                },
                1, 0, 130, "failed SCSI Inquiry VPD page 0x80: its serial number could not be read",
                "serial number could not be read: SCSI Inquiry VPD page 0x80 failed", kControllerPending, kSepPending,
                {{"sas:5000B5A000000030", ""}, kAdapterSataRuns, kHeldByTheController[0]}},
        // The adapter's SAS drive reports another serial number once it has
        // taken its image: the drive in its bay changed during its flash. It
        // ends with 103; its completion says what the re-check found, what
        // the flash reported and what the drive took, under no heading of
        // queued flashes cancelled (none were).
        Outcome{"AdapterDriveReplacedDuringItsFlash",
                [](ProductRoad& t) {
                    t.addToDrive("ZT00000002", R"("serialAfter": { "reads": 2, "serialNumber": "ZTX9999999" })");
                },
                1, 0, 103,
                "The drive in this bay was replaced during the run: it now reports serial number ZTX9999999 where the "
                "inventory read ZT00000002.",
                "Complete flash, status 103\nThe device's serial number has changed\n\tThe drive in this bay was "
                "replaced during the run: it now reports serial number ZTX9999999 where the inventory read ZT00000002."
                "\nIts flash had reported: NDU flashing completed successfully\nThe device runs the new FW image\n",
                kControllerPending, kSepPending, {kAdapterSasRuns, kAdapterSataRuns}},
        controllerDriveReplaced("ControllerDriveReplacedFromItsThirdIdentify", 2),
        controllerDriveReplaced("ControllerDriveReplacedFromItsFourthIdentify", 3),
        controllerDriveReplaced("ControllerDriveReplacedFromItsFifthIdentify", 4),
        // Only the controller's drives are behind: the SAS drive reports
        // another serial number from the re-check after its flash on. Its
        // image is held by the controller for the bay, as the line says.
        Outcome{"ControllerDriveReplacedDuringItsFlash",
                [](ProductRoad& t) {
                    t.onlyControllerDrivesBehind();
                    t.addToControllerDrive("ZT00000001",
                                           R"("serialAfter": { "reads": 8, "serialNumber": "ZTX9999999" })");
                },
                1, 0, 103, "The drive in this bay was replaced during the run",
                "where the inventory read ZT00000001.\nIts flash had reported: Deferred flashes will be performed on "
                "next system reboot\n",
                "", "", {kHeldByTheController[0], kHeldByTheController[1]}},
        // The adapter's SATA drive fails every ATA command from its re-check
        // on: the log directories that tell its download modes cannot be read,
        // so it has none. A failed command, named, not an unexpected error;
        // nothing is sent to it.
        Outcome{"AdapterDriveDownloadModesUnread",
                [](ProductRoad& t) {
                    t.addToDrive("ZTS0000002",
                                 R"("faults": [ { )" CORVEX_HARDWARE_ERROR R"(, "opcode": "0x85", "after": 7 } ])");
                },
                1, 0, 130,
                "failed ATA ReadLogExt 0x0/0x0, ATA SMARTReadLog 0x0/0x0: its Write Buffer modes for online immediate "
                "flash could not be read",
                "Complete flash, status 130\nCommand failed\n", kControllerPending, kSepPending,
                {{"ata:ZTS0000002", ""}, kAdapterSasRuns, kNvmeRuns}}}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// A controller command that fails with a hardware error (sense key 4, ASC
// 44h) after `after` commands of its opcode went through, `count` times (0:
// every time).
std::string hardwareFault(const char* bmicOpcode, int after, int count) {
    std::string fault = std::string(R"({ "opcode": "0x26", "bmicOpcode": ")") + bmicOpcode + R"(", "after": )" +
                        std::to_string(after) + R"(, "reply": "checkCondition", )" +
                        R"("sense": { "key": 4, "asc": "0x44", "ascq": 0 })";
    if (count > 0) fault += R"(, "count": )" + std::to_string(count);
    return fault + " }";
}

// A short reply of `bytes` bytes to the opcode, after `after` went through,
// `count` times (0: every time); with a BMIC opcode, to that controller
// command.
std::string cutReply(const char* opcode, int bytes, int after, int count, const char* bmicOpcode = nullptr) {
    std::string fault = std::string(R"({ "reply": "shortReply", "bytes": )") + std::to_string(bytes) +
                        R"(, "opcode": ")" + opcode + "\"";
    if (bmicOpcode != nullptr) fault += std::string(R"(, "bmicOpcode": ")") + bmicOpcode + "\"";
    fault += R"(, "after": )" + std::to_string(after);
    if (count > 0) fault += R"(, "count": )" + std::to_string(count);
    return fault + " }";
}


INSTANTIATE_TEST_SUITE_P(
    ControllerReads, OutcomeMatrix,
    ::testing::ValuesIn(std::vector<Outcome>{
        // IDENTIFY CONTROLLER fails, and again when it is sent once more, as
        // the controller is read again before its flash (the inventory sent
        // it 13 times): the reading is tried again, and the controller, its
        // SEP and its drives are flashed.
        Outcome{"ControllerReadAgainAfterAFailedIdentify",
                [](ProductRoad& t) { t.addToController("\"faults\": [ " + hardwareFault("0x11", 13, 2) + " ]"); }, 2,
                2, 21, kRebootMessage, "Vorel R4210 in Slot 1 could not be read again, reading it again (2 of 3):\n",
                kControllerPending, kSepPending,
                {{"sas:5000B5A000000010", kSasPendingOnController},
                 {"ata:ZTS0000001", kAtaPendingOnController}}},
        // It fails every time from then on: the controller fails as a failed
        // command; its SEP and drives, named as the inventory named them,
        // are not flashed because their controller could not be read; the
        // devices on the other adapters are.
        Outcome{"ControllerNeverReadAgain",
                [](ProductRoad& t) { t.addToController("\"faults\": [ " + hardwareFault("0x11", 13, 0) + " ]"); }, 1,
                0, 130, "The controller could not be read again",
                "Device SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) is not flashed: its controller "
                "Vorel R4210 in Slot 1 could not be read again:\n",
                "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""},
                 {"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"},
                 {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}}},
        // The controller answers IDENTIFY CONTROLLER with no bytes at load:
        // the log names it and the drives and enclosure processor it lists as
        // devices that could not be read, and Install's message says it was
        // not updated, nor were they; the other adapters' devices are.
        Outcome{"ControllerWithoutIdentityIsNamedWithItsDevices",
                [](ProductRoad& t) {
                    t.addToController(
                        R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x11", "reply": "shortReply", "bytes": 0 } ])");
                },
                1, 0, 130,
                "Message: A fatal error occurred. See engineering log for details.\r\n3 new FW images have been "
                "activated\r\n4 devices were not updated because a read of the inventory failed\r\nNDU flashing "
                "completed successfully\r\nVorel R4210 in Slot 1 could not be read (IDENTIFY CONTROLLER came back with no bytes); neither it nor the 3 "
                "devices behind it were updated: Drive number 1 (Vorel R4210 in Slot 1), Drive number 2 (Vorel "
                "R4210 in Slot 1), Enclosure processor, drive number 3 (Vorel R4210 in Slot 1)\r\n",
                " * Controller: IDENTIFY CONTROLLER came back with no bytes (Vorel R4210 in Slot 1)\n"
                " * Drive number 1: its controller could not be read (Vorel R4210 in Slot 1)\n"
                " * Drive number 2: its controller could not be read (Vorel R4210 in Slot 1)\n"
                " * Enclosure processor, drive number 3: its controller could not be read (Vorel "
                "R4210 in Slot 1)\nReason:\n",
                "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""},
                 {"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"}}},
        // The controller fails a read of its own after its identity at load
        // (its subsystem information, every time): that is no status; the
        // log names it among the devices that could not be read with the
        // read that failed, and the devices it lists, which are not looked
        // for then; Install's message says none of them was updated.
        Outcome{"ControllerReadFailingAtLoadIsNamedAsUnread",
                [](ProductRoad& t) { t.addToController("\"faults\": [ " + hardwareFault("0x66", 0, 0) + " ]"); },
                1, 0, 130,
                "NDU flashing completed successfully\r\nVorel R4210 in Slot 1 could not be "
                "read (OPERATION_READ_ARRAY_CONTROLLER_INFO on AC:840004071 failed: sense key 4h, ASC 44h, ASCQ 00h); "
                "neither it nor the 3 devices behind it were updated: Drive number 1 (Vorel R4210 in Slot 1), "
                "Drive number 2 (Vorel R4210 in Slot 1), Enclosure processor, drive number 3 (Vorel R4210 in "
                "Slot 1)\r\n",
                "The following 4 device(s) could not be read\n * Controller: OPERATION_READ_ARRAY_CONTROLLER_INFO on "
                "AC:840004071 failed: sense key 4h, ASC 44h, ASCQ 00h (Vorel R4210 in Slot 1)\n"
                " * Drive number 1: its controller could not be read (Vorel R4210 in Slot 1)\n",
                "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""},
                 {"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"}}},
        // IDENTIFY CONTROLLER fails at load as the controller's enclosures
        // are read (after the six the inventory sent before), or comes back
        // cut to 4 bytes, and again when it is sent once more: no enclosure
        // is known, so the drives
        // and the enclosure processor the controller lists are not reached.
        // Each is named among the devices that could not be read, by its
        // number, with the read; the controller is not updated because of
        // them, and Install's message says both; the other adapters'
        // devices are updated.
        Outcome{"ControllerIdentifyFailingAsItsEnclosuresAreReadNamesTheirDevices",
                [](ProductRoad& t) { t.addToController("\"faults\": [ " + hardwareFault("0x11", 6, 2) + " ]"); },
                1, 0, 130,
                "NDU flashing completed successfully\r\nDrive number 1 (Vorel R4210 in Slot 1), "
                "Drive number 2 (Vorel R4210 in Slot 1), Enclosure processor, drive number 3 (Vorel R4210 in Slot 1) "
                "could not be read (its enclosure could not be read: IDENTIFY CONTROLLER failed); Vorel R4210 in Slot 1 "
                "was not updated: a device behind it could not be read\r\n",
                "The following 3 device(s) could not be read\n * Drive number 1: its enclosure could not be read: "
                "IDENTIFY CONTROLLER failed (Vorel R4210 in Slot 1)\n * Drive number 2: its enclosure could not be "
                "read: IDENTIFY CONTROLLER failed (Vorel R4210 in Slot 1)\n * Enclosure processor, drive number 3: its "
                "enclosure could not be read: IDENTIFY CONTROLLER failed (Vorel R4210 in Slot 1)\nReason:\n",
                "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}, kAdapterSasRuns, kAdapterSataRuns, kNvmeRuns}},
        Outcome{"ControllerIdentifyCutAsItsEnclosuresAreReadNamesTheirDevices",
                [](ProductRoad& t) { t.addToController("\"faults\": [ " + cutReply("0x26", 4, 6, 2, "0x11") + " ]"); },
                1, 0, 130,
                "Enclosure processor, drive number 3 (Vorel R4210 in Slot 1) could not be read (its enclosure could not "
                "be read: IDENTIFY CONTROLLER came back cut short); Vorel R4210 in Slot 1 was not updated: a device "
                "behind it could not be read\r\n",
                " * Drive number 2: its enclosure could not be read: IDENTIFY CONTROLLER came back cut short (Vorel "
                "R4210 in Slot 1)\n",
                "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}, kAdapterSasRuns, kAdapterSataRuns}},
        // The same read failing as the drives of the controller's cage are
        // read (after nine), and again when it is read again: the enclosure
        // processor is read and updated; the cage's drives are named, and
        // keep the controller from its update.
        Outcome{"ControllerIdentifyFailingAsItsCageIsReadNamesItsDrives",
                [](ProductRoad& t) { t.addToController("\"faults\": [ " + hardwareFault("0x11", 9, 2) + " ]"); },
                1, 0, 130,
                "Drive number 1 (Vorel R4210 in Slot 1), Drive number 2 (Vorel R4210 in Slot 1) could not be read (its "
                "cage could not be read: IDENTIFY CONTROLLER failed); Vorel R4210 in Slot 1 was not updated: a device "
                "behind it could not be read\r\n",
                " * Drive number 1: its cage could not be read: IDENTIFY CONTROLLER failed (Vorel R4210 in Slot 1)\n",
                "", kSepPending,
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}, kAdapterSasRuns, kAdapterSataRuns}},
        // The same read failing once only is read again: the run is as
        // clean as without the fault.
        Outcome{"ControllerIdentifyFailingOnceAsItsCageIsRead",
                [](ProductRoad& t) { t.addToController("\"faults\": [ " + hardwareFault("0x11", 9, 1) + " ]"); },
                2, 2, 21, kRebootMessage, "Reboot needed to activate 4 new FW images",
                "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }", kSepPending},
        // A logical drive's status fails as the drives of the controller's
        // cage are read, and again when it is sent once more: without the
        // logical drives' maps the drives are not walked. Each is named by
        // its number with what could not be read, and keeps the controller
        // from its update.
        Outcome{"LogicalDriveStatusFailingAsTheCageIsReadNamesItsDrives",
                [](ProductRoad& t) { t.addToController("\"faults\": [ " + hardwareFault("0x12", 69, 2) + " ]"); },
                1, 0, 130,
                "Drive number 1 (Vorel R4210 in Slot 1), Drive number 2 (Vorel R4210 in Slot 1) could not be read (the "
                "controller's logical drive configuration could not be read (SENSE LOGICAL DRIVE STATUS failed)); "
                "Vorel R4210 in Slot 1 was not updated: a device behind it could not be read\r\n",
                " * Drive number 1: the controller's logical drive configuration could not be read (SENSE LOGICAL DRIVE "
                "STATUS failed) (Vorel R4210 in Slot 1)\n",
                "", kSepPending,
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}, kAdapterSasRuns, kAdapterSataRuns}},
        // The host bus adapter fails every SSP pass-through at load: its two
        // drives answer no INQUIRY. The adapter is not updated itself, yet
        // Install's message names both drives as devices that could not be
        // read, by the SAS address the inventory knows.
        Outcome{"AdapterDrivesUnreadAtLoadAreNamedInTheMessage",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel SAS H1200 host bus adapter",)",
                                    R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "CSMISAS", )"
                                    R"("function": "0x18", "error": 1117, "after": 1 })");
                },
                1, 0, 130,
                "SAS address 5000B5A000000031 on phy 0 (CSMI HBA Host Bus Adapter in Slot 2), SAS address "
                "5000B5A000000041 on phy 1 (CSMI HBA Host Bus Adapter in Slot 2) could not be read (INQUIRY did not "
                "complete), so they were not updated\r\n",
                " * SAS address 5000B5A000000031 on phy 0: INQUIRY did not complete (CSMI HBA Host Bus Adapter in Slot "
                "2)\n",
                kControllerPending, kSepPending, {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", ""}}},
        // The host bus adapter's phys cannot be read at load: nothing behind
        // it is known, so the adapter is named as one that could not be
        // read. Failing once, the list is read again and both drives are
        // updated.
        Outcome{"AdapterPhysUnreadAtLoadNamesTheAdapter",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel SAS H1200 host bus adapter",)",
                                    R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "CSMISAS", )"
                                    R"("function": "0x14", "error": 1117 })");
                },
                1, 0, 130, "CSMI HBA Host Bus Adapter in Slot 2 could not be read (the list of the devices behind it could not "
                "be read (its CSMISAS phy information request failed)); neither it nor any device behind it was "
                "updated\r\n",
                " * Controller: the list of the devices behind it could not be read (its CSMISAS phy information "
                "request failed) (CSMI HBA Host Bus Adapter in Slot 2)\n",
                kControllerPending, kSepPending, {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", ""}}},
        // Its node refuses every open from the one its phys are read with.
        Outcome{"AdapterNodeRefusingItsOpenAtLoadNamesTheOpen",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel SAS H1200 host bus adapter",)",
                                    R"({ "on": "open", "error": 32, "after": 4 })");
                },
                1, 0, 130, "CSMI HBA Host Bus Adapter in Slot 2 could not be read (the list of the devices behind it could not "
                "be read (its node could not be opened (error 32))); neither it nor any device behind it was "
                "updated\r\n",
                " * Controller: the list of the devices behind it could not be read (its node could not be opened "
                "(error 32)) (CSMI HBA Host Bus Adapter in Slot 2)\n",
                kControllerPending, kSepPending, {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", ""}}},
        Outcome{"AdapterPhysFailingOnceAtLoadAreReadAgain",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel SAS H1200 host bus adapter",)",
                                    R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "CSMISAS", )"
                                    R"("function": "0x14", "error": 1117, "count": 1 })");
                },
                2, 2, 21, "3 new FW images have been activated\r\n", "Flashing device: Drive ZT00000002", kControllerPending,
                kSepPending, {kAdapterSasRuns, kAdapterSataRuns}},
        // The host bus adapter's own reads at load (the open of its node, the
        // query for its miniport property, the driver's controller status):
        // failing every time, nothing behind it is known, so the adapter is
        // named as one that could not be read, with what failed - never left
        // out as a plain adapter with its drives silently not updated.
        // Failing once, they are read again and both drives are updated.
        Outcome{"AdapterNodeThatCannotBeOpenedAtLoadNamesTheAdapter",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel SAS H1200 host bus adapter",)",
                                    R"({ "on": "open", "error": 32 })");
                },
                1, 0, 130, "CSMI HBA Host Bus Adapter in Slot 2 could not be read (its node could not be opened (error 32)); "
                "neither it nor any device behind it was updated\r\n",
                " * Controller: its node could not be opened (error 32) (CSMI HBA Host Bus Adapter in Slot 2)\n",
                kControllerPending, kSepPending, {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", ""}}},
        Outcome{"AdapterControllerStatusCutAtLoadNamesTheAdapter",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel SAS H1200 host bus adapter",)",
                                    R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "CSMIALL", )"
                                    R"("function": "0x3", "reply": "shortReply", "bytes": 0 })");
                },
                1, 0, 130, "CSMI HBA Host Bus Adapter in Slot 2 could not be read (its CSMIALL controller status request "
                "failed); neither it nor any device behind it was updated\r\n",
                " * Controller: its CSMIALL controller status request failed (CSMI HBA Host Bus Adapter in Slot 2)\n",
                kControllerPending, kSepPending, {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", ""}},
                "", nothingBehindTheAdapterAsked},
        Outcome{"AdapterControllerStatusFailingAtLoadNamesTheAdapter",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel SAS H1200 host bus adapter",)",
                                    R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "CSMIALL", )"
                                    R"("function": "0x3", "error": 1117 })");
                },
                1, 0, 130, "CSMI HBA Host Bus Adapter in Slot 2 could not be read (its CSMIALL controller status request "
                "failed); neither it nor any device behind it was updated\r\n",
                " * Controller: its CSMIALL controller status request failed (CSMI HBA Host Bus Adapter in Slot 2)\n",
                kControllerPending, kSepPending, {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", ""}},
                "", nothingBehindTheAdapterAsked},
        Outcome{"AdapterPropertyQueryFailingAtLoadNamesTheAdapter",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel SAS H1200 host bus adapter",)",
                                    R"({ "on": "ioctl", "controlCode": "0x2D1400", "error": 1117, "after": 1 })");
                },
                1, 0, 130, "CSMI HBA Host Bus Adapter in Slot 2 could not be read (its storage property query failed "
                "(error 1117)); neither it nor any device behind it was updated\r\n",
                " * Controller: its storage property query failed (error 1117) (CSMI HBA Host Bus Adapter in Slot 2)\n",
                kControllerPending, kSepPending, {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", ""}},
                "", nothingBehindTheAdapterAsked},
        Outcome{"AdapterPropertyQueryFailingOnceAtLoadIsReadAgain",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel SAS H1200 host bus adapter",)",
                                    R"({ "on": "ioctl", "controlCode": "0x2D1400", "error": 170, "after": 1, "count": 1 })");
                },
                2, 2, 21, "3 new FW images have been activated\r\n", "Flashing device: Drive ZT00000002", kControllerPending,
                kSepPending, {kAdapterSasRuns, kAdapterSataRuns}},
        // The SAS drive's list of VPD pages fails at load: without its pages
        // the drive would go by no name, no serial number and no revision.
        // Read again and failing again, it is named by its SAS address and
        // phy with the page that failed; failing once, it is updated.
        Outcome{"AdapterDriveWhosePageListFailsIsNamedBySasAddress",
                [](ProductRoad& t) { t.addToDrive("ZT00000002", R"("faults": [ { "opcode": "0x12", "after": 3, "count": 2, )"
                                                    R"("reply": "checkCondition", "sense": { "key": 4, "asc": "0x44", "ascq": 0 } } ])"); },
                1, 0, 130,
                "SAS address 5000B5A000000031 on phy 0 (CSMI HBA Host Bus Adapter in Slot 2) (INQUIRY VPD page 0x00 "
                "failed) could not be read, so it was not updated\r\n",
                " * SAS address 5000B5A000000031 on phy 0: INQUIRY VPD page 0x00 failed (CSMI HBA Host Bus Adapter in "
                "Slot 2)\n",
                kControllerPending, kSepPending, {{"sas:5000B5A000000030", ""}, kAdapterSataRuns}},
        Outcome{"AdapterDriveWhosePageListFailsOnceIsReadAgain",
                [](ProductRoad& t) { t.addToDrive("ZT00000002", R"("faults": [ { "opcode": "0x12", "after": 3, "count": 1, )"
                                                    R"("reply": "checkCondition", "sense": { "key": 4, "asc": "0x44", "ascq": 0 } } ])"); },
                2, 2, 21, "3 new FW images have been activated\r\n",
                "Location: Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)\nCurrent firmware 5.00, flashing to "
                "5.20\n",
                kControllerPending, kSepPending, {kAdapterSasRuns, kAdapterSataRuns}},
        // The SAS drive's standard INQUIRY comes back cut before its revision
        // whenever the update reads it: that is no SCSI standard the drive
        // lacks; Install's message names it as not read.
        Outcome{"AdapterDriveStandardInquiryCutIsNamedAsUnread",
                [](ProductRoad& t) {
                    t.addToDrive("ZT00000002",
                                 R"("faults": [ { "opcode": "0x12", "after": 7, "reply": "shortReply", "bytes": 4 } ])");
                },
                1, 0, 130,
                "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) could not be read (SCSI Inquiry failed), so "
                "its SCSI standard version is not known and it was not updated\r\n",
                "", kControllerPending, kSepPending, {{"sas:5000B5A000000030", ""}, kAdapterSataRuns}},
        // The SATA drive's IDENTIFY DEVICE comes back cut inside its firmware
        // revision once at load: read again, the drive's revision is known
        // and it is updated (never "Current firmware , ").
        Outcome{"AdapterSataIdentifyCutOnceAtLoadIsReadAgain",
                [](ProductRoad& t) {
                    t.addToDrive("ZTS0000002", R"("faults": [ { "opcode": "0x85", "after": 1, "count": 1, )"
                                               R"("reply": "shortReply", "bytes": 47 } ])");
                },
                2, 2, 21, "3 new FW images have been activated\r\n",
                "Location: Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)\nCurrent firmware 5.00, flashing to "
                "5.20\n",
                kControllerPending, kSepPending, {kAdapterSasRuns, kAdapterSataRuns}},
        // Every SSP pass-through of the host bus adapter fails once its two
        // drives were found: their standard version and their ways of taking
        // firmware could not be read. That is no standard the SAS drive lacks
        // and no mode the SATA drive lacks: Install's message names both as
        // not read, with the commands that failed.
        Outcome{"AdapterDrivesWhoseReadsFailAfterDiscoveryAreNamedAsUnread",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel SAS H1200 host bus adapter",)",
                                    R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "CSMISAS", )"
                                    R"("function": "0x18", "error": 1117, "after": 16 })");
                },
                1, 0, 130,
                "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) could not be read (SCSI Inquiry failed: "
                "low-level status 1117), so its SCSI standard version is not known and it was not updated\r\nDrive "
                "ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2) could not be read (ATA Identify Device failed: "
                "low-level status 1117, ",
                "so its way of taking firmware is not known and it was not updated\n", kControllerPending,
                kSepPending, {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", ""}}},
        // The driver's controller status comes back with no bytes at load:
        // that is no status of the controller; it is named with the drives
        // and enclosure processor it lists as devices that could not be read.
        Outcome{"ControllerStatusCutAtLoadIsNamedAsUnread",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel Array R4210 controller",)",
                                    R"({ "on": "ioctl", "controlCode": "0x4D008", "signature": "TVKCSMI", )"
                                    R"("function": "0x3", "reply": "shortReply", "bytes": 0 })");
                },
                1, 0, 130,
                "Vorel R4210 in Slot 1 could not be read (its TVKCSMI controller status request failed); neither it nor the 3 "
                "devices behind it were updated: Drive number 1 (Vorel R4210 in Slot 1), Drive number 2 (Vorel "
                "R4210 in Slot 1), Enclosure processor, drive number 3 (Vorel R4210 in Slot 1)\r\n",
                " * Controller: its TVKCSMI controller status request failed (Vorel R4210 in Slot 1)\n",
                "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""},
                 {"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"}}},
        // The query for the driver's interface fails at load, and again when
        // it is sent once more, so the driver is never asked for the
        // controller's status: the same.
        Outcome{"ControllerInterfaceQueryFailingAtLoadIsNamedAsUnread",
                [](ProductRoad& t) {
                    t.addFaultAfter(R"("description": "Kavel Array R4210 controller",)",
                                    R"({ "on": "ioctl", "controlCode": "0x2D1400", "error": 170, "count": 2 })");
                },
                1, 0, 130,
                "Vorel R4210 in Slot 1 could not be read (its storage property query failed (error 170)); neither it nor the 3 "
                "devices behind it were updated: Drive number 1 (Vorel R4210 in Slot 1), Drive number 2 (Vorel "
                "R4210 in Slot 1), Enclosure processor, drive number 3 (Vorel R4210 in Slot 1)\r\n",
                " * Controller: its storage property query failed (error 170) (Vorel R4210 in Slot 1)\n",
                "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""},
                 {"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"}}},
        // Logical drive 0 (on the controller's SAS drive) has failed: the
        // status filter sees it, as it sees logical drive 1, and neither the
        // controller nor the SAS drive is flashed; the SEP, the SATA drive of
        // the other array and the other devices are.
        Outcome{"FailedLogicalDriveZero",
                [](ProductRoad& t) {
                    t.replaceInServer("\"number\": 0,\n              \"blocks\": 2048,",
                                      "\"number\": 0, \"status\": 3,\n              \"blocks\": 2048,");
                },
                2, 2, 21, kRebootMessage,
                "The following 2 device(s) will not be updated\n * Vorel R4210 in Slot 1\n"
                " * Drive 1I:1:1 (Vorel R4210 in Slot 1)\nReason:\n"
                "Requires device and all attached and associated devices to have \"OK\" status\n",
                "", kSepPending,
                {{"sas:5000B5A000000010", ""},
                 {"ata:ZTS0000001", kAtaPendingOnController},
                 {"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"}}}}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });


// Everything flashed as without a fault.
Outcome everythingFlashed(const char* name, std::function<void(ProductRoad&)> arrange, const char* logLine = "") {
    return Outcome{name,
                   std::move(arrange),
                   2,
                   2,
                   21,
                   kRebootMessage,
                   "Reboot needed to activate 4 new FW images",
                   kControllerPending,
                   kSepPending,
                   {kHeldByTheController[0], kHeldByTheController[1], kAdapterSasRuns, kAdapterSataRuns, kNvmeRuns},
                   logLine};
}

// A read that fails, or comes back cut inside the fields it reads, read
// nothing: it is read again, and what cannot be read is named as unread,
// never taken for another device, a degraded array or a device gone.
INSTANTIATE_TEST_SUITE_P(
    Reads, OutcomeMatrix,
    ::testing::ValuesIn(std::vector<Outcome>{
        // The adapter's SAS drive's unit serial number page comes back with
        // 8 bytes, cut inside its serial number, at the re-check before its
        // flash (the SATA drive's the same), at the check after it, and at
        // load: a serial number cut short is none, so the page is read
        // again, and the drive is flashed.
        everythingFlashed("AdapterDriveSerialPageCutOnce",
                          [](ProductRoad& t) { t.addToDrive("ZT00000002", R"("faults": [ )" + cutReply("0x12", 8, 10, 1) + " ]"); }),
        everythingFlashed("AdapterSataDriveSerialPageCutOnce",
                          [](ProductRoad& t) { t.addToDrive("ZTS0000002", R"("faults": [ )" + cutReply("0x12", 8, 8, 1) + " ]"); }),
        everythingFlashed("AdapterDriveSerialPageCutAfterItsFlash",
                          [](ProductRoad& t) { t.addToDrive("ZT00000002", R"("faults": [ )" + cutReply("0x12", 8, 15, 1) + " ]"); }),
        everythingFlashed("AdapterDriveSerialPageCutAtLoad",
                          [](ProductRoad& t) { t.addToDrive("ZT00000002", R"("faults": [ )" + cutReply("0x12", 8, 5, 1) + " ]"); }),
        // Cut every time from the re-check on: the serial number could not
        // be read, so the drive fails as a failed command naming the read.
        Outcome{"AdapterDriveSerialPageAlwaysCut",
                [](ProductRoad& t) { t.addToDrive("ZT00000002", R"("faults": [ )" + cutReply("0x12", 8, 10, 0) + " ]"); },
                1, 0, 130, "failed SCSI Inquiry VPD page 0x80: its serial number could not be read",
                "serial number could not be read: SCSI Inquiry VPD page 0x80 failed", kControllerPending, kSepPending,
                {{"sas:5000B5A000000030", ""}, kAdapterSataRuns, kHeldByTheController[0]}},
        // Cut every time from load on: the inventory names the drive among
        // the devices that could not be read, with the read, and flashes
        // nothing to it; everything else is flashed.
        Outcome{"AdapterDriveSerialPageAlwaysCutFromLoad",
                [](ProductRoad& t) { t.addToDrive("ZT00000002", R"("faults": [ )" + cutReply("0x12", 8, 5, 0) + " ]"); },
                1, 0, 130, kRebootMessage,
                "The following 1 device(s) could not be read\n * SAS address 5000B5A000000031 on phy 0: its serial number "
                "could not be read: SCSI Inquiry VPD page 0x80 came back cut short (8 bytes) (CSMI HBA Host Bus Adapter "
                "in Slot 2)\nReason:\n",
                kControllerPending, kSepPending, {{"sas:5000B5A000000030", ""}, kAdapterSataRuns, kHeldByTheController[0]}},
        // The controller's IDENTIFY PHYSICAL DRIVE comes back with 4 bytes,
        // or fails, once as a drive is read again on the flash road: that is
        // no status of the drive or its array; the identify is sent again and
        // everything is flashed. Cut again when it is sent once more, the
        // drive is read again (the re-check's second reading).
        everythingFlashed("ControllerDriveIdentifyCutOnceOnTheFlashRoad", [](ProductRoad& t) {
            t.addToController("\"faults\": [ " + cutReply("0x26", 4, 55, 1, "0x15") + " ]");
        }),
        everythingFlashed("ControllerDriveIdentifyFailsOnceOnTheFlashRoad",
                          [](ProductRoad& t) { t.addToController("\"faults\": [ " + hardwareFault("0x15", 55, 1) + " ]"); }),
        everythingFlashed(
            "ControllerDriveReadAgainAfterACutIdentify",
            [](ProductRoad& t) { t.addToController("\"faults\": [ " + cutReply("0x26", 4, 57, 2, "0x15") + " ]"); },
            "Drive 1I:1:1 (Vorel R4210 in Slot 1) could not be read again, reading it again (2 of 3):\n"),
        // Cut every time from then on: the controller's drives could not be
        // read again, and fail as failed commands saying so.
        Outcome{"ControllerDriveIdentifyNeverReadAgain",
                [](ProductRoad& t) { t.addToController("\"faults\": [ " + cutReply("0x26", 4, 55, 0, "0x15") + " ]"); },
                1, 0, 130, "The device could not be read again",
                "Device Drive 1I:1:1 (Vorel R4210 in Slot 1) could not be read again:\n", kControllerPending,
                kSepPending, {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}, kAdapterSasRuns, kAdapterSataRuns}},
        // The same read cut (4 bytes, 56: inside its serial number) or
        // failing at load, and again when it is sent once more: the drive is
        // named among the devices that could not be read by the number the
        // controller knows it by; the controller is not updated because of
        // it, and Install's message says both, with the read; the SEP and the
        // other drives are flashed.
        Outcome{"ControllerDriveIdentifyCutAtLoad",
                [](ProductRoad& t) { t.addToController("\"faults\": [ " + cutReply("0x26", 4, 3, 2, "0x15") + " ]"); },
                1, 0, 130,
                "Deferred flashes will be performed on next system reboot\r\nDrive number 1 (Vorel R4210 in Slot 1) "
                "(IDENTIFY PHYSICAL DRIVE came back without its identity) could not be read; Vorel R4210 in Slot 1 was not updated: a device behind it could "
                "not be read\r\n",
                " * Drive number 1: IDENTIFY PHYSICAL DRIVE came back without its identity (Vorel R4210 in Slot 1)\n", "", kSepPending,
                {{"sas:5000B5A000000010", ""}, kHeldByTheController[1], kAdapterSasRuns, kAdapterSataRuns}},
        Outcome{"ControllerDriveIdentifyCutInsideItsSerialAtLoad",
                [](ProductRoad& t) { t.addToController("\"faults\": [ " + cutReply("0x26", 56, 3, 2, "0x15") + " ]"); },
                1, 0, 130, "Drive number 1 (Vorel R4210 in Slot 1) (IDENTIFY PHYSICAL DRIVE came back without its identity) could not be read; Vorel R4210 in Slot 1 "
                "was not updated",
                "The following 1 device(s) will not be updated\n * Vorel R4210 in Slot 1\nReason:\nThe device, or a "
                "device behind it, could not be read, so its status is not known\n",
                "", kSepPending, {{"sas:5000B5A000000010", ""}, kHeldByTheController[1]}},
        Outcome{"ControllerDriveIdentifyFailsAtLoad",
                [](ProductRoad& t) { t.addToController("\"faults\": [ " + hardwareFault("0x15", 3, 2) + " ]"); }, 1, 0,
                130, "Drive number 1 (Vorel R4210 in Slot 1) (IDENTIFY PHYSICAL DRIVE failed: sense key 4h, ASC 44h, ASCQ 00h) could "
                "not be read; Vorel R4210 in Slot 1 was not updated",
                " * Drive number 1: IDENTIFY PHYSICAL DRIVE failed: sense key 4h, ASC 44h, ASCQ 00h (Vorel R4210 in Slot 1)\n", "",
                kSepPending,
                {{"sas:5000B5A000000010", ""}, kHeldByTheController[1]}},
        // The controller's SAS drive answers the standard INQUIRY that opens
        // its flash with 5 bytes once: the firmware it runs is not taken from
        // the fields the reply never held, and the drive is flashed as in a
        // clean run.
        Outcome{"ControllerDriveInquiryCutOnTheFlashRoad",
                [](ProductRoad& t) {
                    const int after = t.commandsBefore(R"(scsi bay1 cdb=12 )", R"(scsi backplane cdb=3B 0E )");
                    t.addToDrive("ZT00000001", R"("faults": [ { "reply": "shortReply", "bytes": 5, "opcode": "0x12", )"
                                               R"("count": 1, "after": )" + std::to_string(after) + " } ]");
                },
                2, 2, 21, kRebootMessage,
                "Location: Drive 1I:1:1 (Vorel R4210 in Slot 1)\nCurrent firmware 5.00, flashing to 5.20\n",
                kControllerPending, kSepPending, {kHeldByTheController[0], kHeldByTheController[1]}},
        // The controller's enclosure box (SENSE BUS PARAMETERS) or its list
        // of devices (REPORT PHYSICAL LUNS) fails every time from the
        // re-check on: its enclosure processor is not gone, it could not be
        // read again, and neither could the controller.
        Outcome{"SepNeverReadAgain",
                [](ProductRoad& t) { t.addToController("\"faults\": [ " + hardwareFault("0x65", 6, 0) + " ]"); }, 1, 0,
                130, "Not flashed: its controller could not be read again",
                "Device SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) is not flashed: its controller "
                "Vorel R4210 in Slot 1 could not be read again:\n",
                "", "", {kHeldByTheController[0], kHeldByTheController[1], kAdapterSasRuns}},
        // The same box read coming back with no bytes every time from the
        // re-check on: a cut read is a failed read, not a box gone.
        Outcome{"SepBoxCutNeverReadAgain",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x65", "after": 6, )"
                                      R"("reply": "shortReply", "bytes": 0 } ])");
                },
                1, 0, 130, "Not flashed: its controller could not be read again",
                "Device SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) is not flashed: its controller "
                "Vorel R4210 in Slot 1 could not be read again:\n",
                "", "", {kHeldByTheController[0], kHeldByTheController[1], kAdapterSasRuns}},
        // A controller read that fails on the flash road (aborted command on
        // every 72h read): the devices flashed after it keep the firmware
        // the inventory read in their flash lines.
        Outcome{"ControllerReadFailsOnTheFlashRoad",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x72", "after": 1, )"
                                      R"("reply": "checkCondition", "sense": { "key": 11, "asc": "0x00", "ascq": 0 } } ])");
                },
                1, 0, 130, "Not flashed: its controller could not be read again",
                "Current firmware 5.00    , flashing to 5.20\n", "", "", {}},
        Outcome{"SepListNeverReadAgain",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0xC3", "after": 20, )" CORVEX_HARDWARE_ERROR " } ]");
                },
                1, 0, 130, "The controller could not be read again",
                "OPERATION_DISCOVER_SEPS on AC:840004071,SE:KVE1000#0#0 failed", "", kSepPending,
                {kHeldByTheController[0], kHeldByTheController[1], kAdapterSasRuns}},
        // The same list coming back cut every time: the entries it announces
        // did not come, so the list is not read (nothing in it is gone).
        Outcome{"SepListCutNeverReadAgain",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0xC3", "after": 20, )"
                                      R"("reply": "shortReply", "bytes": 4 } ])");
                },
                1, 0, 130, "The controller could not be read again",
                "OPERATION_DISCOVER_SEPS on AC:840004071,SE:KVE1000#0#0 failed", "", kSepPending,
                {kHeldByTheController[0], kHeldByTheController[1], kAdapterSasRuns}},
        // The controller's identify data coming back empty every time from
        // the flash road on: its box count was not read, so its enclosures
        // (and their processor) stand as they were and the read fails. The
        // controller cannot be read again, as when the identify fails every
        // time, and nothing behind it is flashed: its enclosure processor
        // neither.
        Outcome{"EnclosureCountCutNeverReadAgain",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x11", "after": 13, )"
                                      R"("reply": "shortReply", "bytes": 0 } ])");
                },
                1, 0, 130, "The controller could not be read again",
                "Device SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) is not flashed: its controller "
                "Vorel R4210 in Slot 1 could not be read again:\n",
                "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}, kAdapterSasRuns}},
        // The example server with the demo package: only the controller is
        // flashed (its drives run newer firmware, its enclosure processor is
        // another model), and the answer counts that one image.
        Outcome{"TheStorageDrivesExampleServer",
                [](ProductRoad& t) { t.server_ = readFile(buildPath(CORVEX_SAMPLE_SERVER)); }, 2, 2, 21, kRebootMessage,
                "Summary Messages\n================\nCorvex opted to not flash 2 devices\n"
                "Reboot needed to activate 1 new FW image\n",
                kControllerPending, "", {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}}},
        // The example server with a RAID controller behind each kind of
        // adapter: the controller's drives go by the bays it reports for them.
        Outcome{"TheStorageControllersExampleServer",
                [](ProductRoad& t) { t.server_ = readFile(buildPath(CORVEX_CONTROLLERS_SERVER)); }, 2, 2, 21,
                kRebootMessage, "Drive 1I:1:1 (Vorel R4210 in Slot 1)", kControllerPending, "", {},
                "Drive 2I:2:1 (Vorel R4210 in Slot 1)"},
        // The controller already holds the package's image pending from a
        // run before the reboot: the log says so, and that the image is sent
        // again and takes its place.
        Outcome{"ControllerAlreadyHoldsTheImagePending",
                [](ProductRoad& t) { t.addToController("\"pendingFirmwareVersion\": \"5.20\""); }, 2, 2, 21,
                kRebootMessage,
                "Current firmware 1.00, flashing to 5.20\nUsing firmware image .\\746374726c0076352e323000.fw\n"
                "Firmware Image Size 16384\nVorel R4210 in Slot 1 already holds firmware 5.20 pending, to run after the "
                "next reboot: the image is sent again and takes its place\nsuccess\n",
                kControllerPending, kSepPending}}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// One read at load that fails, comes back busy or cut short: it is read
// again, and the run is as clean as without the fault.
Outcome readAgainAtLoad(const char* name, std::string fault) {
    return everythingFlashed(name, [fault](ProductRoad& t) { t.addToController("\"faults\": [ " + fault + " ]"); });
}

// A drive named as not read with its standard INQUIRY, which keeps nothing;
// everything else is flashed as without the fault.
Outcome driveInquiryUnread(const char* name, const char* drive, const char* message, const char* stateKey) {
    return Outcome{name,
                   [drive](ProductRoad& t) {
                       t.replaceInServer("\"name\": \"" + std::string(drive) + "\",",
                                         "\"name\": \"" + std::string(drive) +
                                             R"(", "faults": [ { "opcode": "0x12", "reply": "checkCondition", )"
                                             R"("sense": { "key": 5, "asc": "0x24", "ascq": 0 } } ],)");
                   },
                   1, 0, 130, message, "", kControllerPending, kSepPending,
                   {{stateKey, ""}, kAdapterSasRuns, kAdapterSataRuns, kNvmeRuns}};
}

INSTANTIATE_TEST_SUITE_P(
    LoadReads, OutcomeMatrix,
    ::testing::ValuesIn(std::vector<Outcome>{
        // The controller's first IDENTIFY CONTROLLER (the one its discovery
        // sends) fails, is busy or comes back cut once; the one that learns
        // the length of its reply fails once; the one that reads its
        // identity and versions fails once; the one its enclosures are read
        // with fails or comes back cut once.
        readAgainAtLoad("ControllerIdentifyFailingOnceAtLoad", hardwareFault("0x11", 0, 1)),
        readAgainAtLoad("ControllerIdentifyBusyOnceAtLoad",
                        R"({ "opcode": "0x26", "bmicOpcode": "0x11", "reply": "busy", "count": 1 })"),
        readAgainAtLoad("ControllerIdentifyCutOnceAtLoad", cutReply("0x26", 100, 0, 1, "0x11")),
        readAgainAtLoad("ControllerIdentifyProbeFailingOnceAtLoad", hardwareFault("0x11", 2, 1)),
        readAgainAtLoad("ControllerIdentityFailingOnceAtLoad", hardwareFault("0x11", 3, 1)),
        readAgainAtLoad("ControllerIdentifyFailingOnceAsItsEnclosuresAreRead", hardwareFault("0x11", 6, 1)),
        readAgainAtLoad("ControllerIdentifyCutOnceAsItsEnclosuresAreRead", cutReply("0x26", 4, 6, 1, "0x11")),
        // The controller's own reads after its identity, each failing once.
        readAgainAtLoad("ControllerParametersFailingOnceAtLoad", hardwareFault("0x64", 0, 1)),
        readAgainAtLoad("ControllerSubsystemInformationFailingOnceAtLoad", hardwareFault("0x66", 0, 1)),
        readAgainAtLoad("ControllerSurfaceStatusFailingOnceAtLoad", hardwareFault("0x70", 0, 1)),
        readAgainAtLoad("ControllerMnpStatusFailingOnceAtLoad", hardwareFault("0x72", 0, 1)),
        // IDENTIFY PHYSICAL DRIVE of the enclosure processor (the first one
        // sent), and of the SAS drive, failing or cut once.
        readAgainAtLoad("SepIdentifyFailingOnceAtLoad", hardwareFault("0x15", 0, 1)),
        // A logical drive's status failing once as the cage's drives are
        // walked (the maps of the logical drives tell which drives those are).
        readAgainAtLoad("LogicalDriveStatusFailingOnceAsTheCageIsRead", hardwareFault("0x12", 69, 1)),
        readAgainAtLoad("ControllerDriveIdentifyFailingOnceAtLoad", hardwareFault("0x15", 3, 1)),
        readAgainAtLoad("ControllerDriveIdentifyCutOnceAtLoad", cutReply("0x26", 4, 3, 1, "0x15")),
        // The adapter's SAS drive fails the INQUIRY of the adapter's second
        // walk of its phys once.
        everythingFlashed("AdapterWalkInquiryFailingOnceAtLoad",
                          [](ProductRoad& t) {
                              t.addToDrive("ZT00000002", R"("faults": [ { )" CORVEX_HARDWARE_ERROR
                                                         R"(, "opcode": "0x12", "after": 1, "count": 1 } ])");
                          }),
        // The adapter's SATA drive refuses its list of VPD pages once: a
        // refusal is asked again before it stands (never a drive without
        // pages, name or serial number).
        everythingFlashed("AdapterDrivePageListRefusedOnceAtLoad",
                          [](ProductRoad& t) {
                              t.addToDrive("ZTS0000002", R"("faults": [ { "opcode": "0x12", "after": 3, "count": 1, )"
                                                         R"("reply": "checkCondition", )"
                                                         R"("sense": { "key": 5, "asc": "0x20", "ascq": 0 } } ])");
                          }),
        // Refused every time, the drive gives nothing to know it by: it is
        // named as unread by its place in the adapter's list, with the read,
        // never published without a name.
        Outcome{"AdapterDrivePageListRefusedEveryTimeAtLoadIsNamedUnread",
                [](ProductRoad& t) {
                    t.addToDrive("ZT00000002", R"("faults": [ { "opcode": "0x12", "after": 3, )"
                                               R"("reply": "checkCondition", )"
                                               R"("sense": { "key": 5, "asc": "0x24", "ascq": 0 } } ])");
                },
                1, 0, 130,
                "SAS address 5000B5A000000031 on phy 0 (CSMI HBA Host Bus Adapter in Slot 2) (its identity could not "
                "be read: INQUIRY VPD page 0x00 failed) could not be read, so it was not updated\r\n",
                "", kControllerPending, kSepPending,
                {kHeldByTheController[0], kHeldByTheController[1], {"sas:5000B5A000000030", ""}, kAdapterSataRuns,
                 kNvmeRuns}},
        // A drive that refuses every standard INQUIRY (which every SCSI
        // device answers) is not read: named with the read, SAS or SATA,
        // never as a drive of another standard or a flash that failed.
        driveInquiryUnread("ControllerSasDriveRefusingEveryInquiryIsNamedUnread", "bay1",
                           "\r\nDrive 1I:1:1 (Vorel R4210 in Slot 1) could not be read (SCSI Inquiry failed: sense "
                           "key 5h, ASC 24h, ASCQ 00h), so its SCSI standard version is not known and it was not "
                           "updated\r\n",
                           "sas:5000B5A000000010"),
        // The controller's SAS drive answers TASK SET FULL to every INQUIRY
        // from its flash on: its SPC version cannot be read again for its
        // image. A read that failed, said as one: the drive could not be
        // read, counted so (and its flash begun as the attempt that failed),
        // never a flash of an empty attribute.
        Outcome{"ControllerDriveWhoseInquiryFailsOnTheFlashRoadIsNamedWithTheRead",
                [](ProductRoad& t) {
                    t.replaceInServer(R"("name": "bay1",)",
                                      R"("name": "bay1", "faults": [ { "opcode": "0x12", "reply": "taskSetFull", )"
                                      R"("after": 4 } ],)");
                },
                1, 0, 130,
                "\r\n1 device was not updated because a read of the inventory failed\r\n"
                "Command failed\r\n\tDevice Drive 1I:1:1 (Vorel R4210 in Slot 1) of type 4 could not be read: SCSI "
                "Inquiry VPD page 0xD0, SCSI Inquiry failed; what its image is built from is not known\r\n"
                "Drive 1I:1:1 (Vorel R4210 in Slot 1) could not be read (SCSI Inquiry VPD page 0xD0, SCSI Inquiry "
                "failed), so it was not updated\r\n",
                "", kControllerPending, kSepPending,
                {{"sas:5000B5A000000010", ""}, kHeldByTheController[1], kAdapterSasRuns, kAdapterSataRuns, kNvmeRuns}},
        // The same drive refuses every INQUIRY from its flash on as one
        // whose field it does not offer (ILLEGAL REQUEST, 5/24/00): its
        // Extended INQUIRY Data page is read as not offered, and its line
        // names the reads it refused.
        Outcome{"ControllerDriveRefusingItsInquiryPagesOnTheFlashRoadIsNamedWithTheReads",
                [](ProductRoad& t) {
                    t.replaceInServer(R"("name": "bay1",)",
                                      R"("name": "bay1", "faults": [ { "opcode": "0x12", "reply": "checkCondition", )"
                                      R"("sense": { "key": 5, "asc": "0x24", "ascq": 0 }, "after": 8 } ],)");
                },
                1, 0, 107,
                "Drive 1I:1:1 (Vorel R4210 in Slot 1) was not flashed: Fenrik flash failed; Error when building Fenrik "
                "object; Received an empty string; Empty value for attribute: "
                "::hal::STORAGE_API::PhysicalDriveAttrActivateUcode (SCSI Inquiry VPD page 0x86 refused as not offered)",
                "", kControllerPending, kSepPending,
                {{"sas:5000B5A000000010", ""}, kHeldByTheController[1], kAdapterSasRuns, kAdapterSataRuns, kNvmeRuns}},
        // The controller's SATA drive answers every INQUIRY from the one
        // its image is built with (its unit serial number page) with 4
        // bytes: no serial number is taken from the bytes that did not
        // come; the page is asked for once more, then the drive's line names
        // the read that failed: not read, never a flash attempted.
        Outcome{"ControllerDriveWhoseSerialPageComesCutOnTheFlashRoadIsNamedWithTheRead",
                [](ProductRoad& t) {
                    t.replaceInServer(R"("name": "bay2",)",
                                      R"("name": "bay2", "faults": [ { "opcode": "0x12", "reply": "shortReply", )"
                                      R"("bytes": 4, "after": 2 } ],)");
                },
                1, 0, 130,
                "\r\n1 device was not updated because a read of the inventory failed\r\n"
                "Command failed\r\n\tDevice Drive 1I:1:2 (Vorel R4210 in Slot 1) of type 4 could not be read: SCSI "
                "Inquiry VPD page 0x80 came back cut short (4 bytes); what its image is built from is not known\r\n"
                "Drive 1I:1:2 (Vorel R4210 in Slot 1) could not be read (SCSI Inquiry VPD page 0x80 came back cut "
                "short (4 bytes)), so it was not updated\r\n",
                "", kControllerPending, kSepPending,
                {kHeldByTheController[0], {"ata:ZTS0000001", ""}, kAdapterSasRuns, kAdapterSataRuns, kNvmeRuns}},
        // Cut once, the page is read again and the drive takes its image.
        everythingFlashed("ControllerDriveSerialPageCutOnceOnTheFlashRoadIsReadAgain",
                          [](ProductRoad& t) {
                              t.replaceInServer(R"("name": "bay2",)",
                                                R"("name": "bay2", "faults": [ { "opcode": "0x12", )"
                                                R"("reply": "shortReply", "bytes": 4, "after": 2, "count": 1 } ],)");
                          }),
        driveInquiryUnread("ControllerSataDriveRefusingEveryInquiryIsNamedUnread", "bay2",
                           "\r\nDrive 1I:1:2 (Vorel R4210 in Slot 1) could not be read (SCSI Inquiry failed: sense "
                           "key 5h, ASC 24h, ASCQ 00h), so its SCSI standard version is not known and it was not "
                           "updated\r\n",
                           "ata:ZTS0000001")}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// The versions a flash is decided on, each cut by the reply's end inside
// its field: a revision cut once is read again and the device is judged on
// the whole one (never downgraded, never flashed again); cut every time, the
// device is named as not read and keeps nothing. No log holds the bytes the
// reply did not bring.
INSTANTIATE_TEST_SUITE_P(
    VersionCuts, OutcomeMatrix,
    ::testing::ValuesIn(std::vector<Outcome>{
        // The adapter's SAS drive runs 5.30; its standard INQUIRY comes back
        // with 35 bytes (the revision's last byte missing) once.
        Outcome{"AdapterDriveOnANewerVersionKeepsItWhenItsRevisionComesCutOnce",
                [](ProductRoad& t) {
                    t.replaceInServer("\"revision\": \"5.00\",\n          \"serial\": \"ZT00000002\"",
                                      "\"revision\": \"5.30\",\n          \"serial\": \"ZT00000002\"");
                    t.addToDrive("ZT00000002", R"("faults": [ )" + cutReply("0x12", 35, 7, 1) + " ]");
                },
                2, 2, 21, kRebootMessage, "Reboot needed to activate 4 new FW images", kControllerPending,
                kSepPending, {{"sas:5000B5A000000030", ""}, kAdapterSataRuns, kNvmeRuns}},
        // The same drive on 5.00 with its revision cut every time from then
        // on (after two of its four bytes).
        Outcome{"AdapterDriveWhoseRevisionComesCutEveryTimeIsNamedUnread",
                [](ProductRoad& t) {
                    t.addToDrive("ZT00000002", R"("faults": [ )" + cutReply("0x12", 34, 7, 0) + " ]");
                },
                1, 0, 130,
                "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) could not be read (SCSI Inquiry failed), so "
                "its SCSI standard version is not known and it was not updated\r\n",
                "", kControllerPending, kSepPending, {{"sas:5000B5A000000030", ""}, kAdapterSataRuns, kNvmeRuns}},
        // The controller runs 5.30; the IDENTIFY CONTROLLER that reads its
        // versions last at load comes back with 7 bytes (its running
        // revision cut after "5.") once, or twice.
        Outcome{"ControllerOnANewerVersionKeepsItWhenItsRevisionComesCutOnce",
                [](ProductRoad& t) {
                    t.addToController(R"("firmwareVersion": "5.30", "faults": [ )" + cutReply("0x26", 7, 11, 1, "0x11") +
                                      " ]");
                },
                2, 2, 21, kRebootMessage, "Reboot needed to activate 3 new FW images", "", kSepPending,
                {kHeldByTheController[0], kHeldByTheController[1], kAdapterSasRuns, kAdapterSataRuns, kNvmeRuns}},
        Outcome{"ControllerWhoseRevisionComesCutTwiceIsNamedUnread",
                [](ProductRoad& t) {
                    t.addToController(R"("firmwareVersion": "5.30", "faults": [ )" + cutReply("0x26", 7, 11, 2, "0x11") +
                                      " ]");
                },
                1, 0, 130,
                "\r\nVorel R4210 in Slot 1 could not be read (its identity could not be read: IDENTIFY CONTROLLER came "
                "back cut short (7 bytes)); neither it nor the 3 devices behind it were updated: Drive 1I:1:1 "
                "(Vorel R4210 in Slot 1), Drive 1I:1:2 (Vorel R4210 in Slot 1), SEP ZT BACKPLANE 12X (Port 1I : "
                "Box 1) (Vorel R4210 in Slot 1)\r\n",
                " * Controller: its identity could not be read: IDENTIFY CONTROLLER came back cut short (7 bytes) "
                "(Vorel R4210 in Slot 1)\n",
                "", "", {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}, kAdapterSasRuns, kAdapterSataRuns}},
        // Every device already runs 5.20; the first standard INQUIRY of the
        // controller's SAS drive comes back with 34 bytes once.
        Outcome{"ControllerDriveOnThePackagesVersionIsNotFlashedAgainWhenItsRevisionComesCutOnce",
                [](ProductRoad& t) {
                    t.runImageVersions();
                    t.replaceInServer(R"("name": "bay1",)",
                                      R"("name": "bay1", "faults": [ )" + cutReply("0x12", 34, 0, 1) + " ],");
                },
                3, 3, 2, "Update not attempted", "Device(s) are up-to-date", ""},
        // The NVMe drive runs 5.30; its first standard INQUIRY comes back with
        // 33 bytes once.
        Outcome{"NvmeDriveOnANewerVersionKeepsItWhenItsRevisionComesCutOnce",
                [](ProductRoad& t) {
                    t.replaceInServer("\"firmwareRevision\": \"5.00\",\n          \"namespaces\"",
                                      "\"firmwareRevision\": \"5.30\",\n          \"namespaces\"");
                    t.replaceInServer("\"serialNumber\": \"ZTN0000001\",",
                                      "\"serialNumber\": \"ZTN0000001\", \"faults\": [ " + cutReply("0x12", 33, 0, 1) +
                                          " ],");
                },
                2, 2, 21, kRebootMessage, "Reboot needed to activate 4 new FW images", kControllerPending,
                kSepPending, {{"nvme:ZTN0000001", ""}, kAdapterSasRuns, kAdapterSataRuns}}}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// A controller whose identity could not be read is said to be unread, not
// unsupported: the support filter's list does not name it, and the package's
// requirement is not given as its reason.
TEST_F(ProductRoad, AControllerWithoutIdentityIsNotListedAsUnsupported) {
    addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x11", "reply": "shortReply", "bytes": 0 } ])");
    ASSERT_EQ(run("/d").status, 3);
    const std::string log = setupLog();
    const std::size_t unsupported = log.find("The following devices are not supported by this component\n");
    ASSERT_NE(unsupported, std::string::npos) << log;
    const std::string block = log.substr(unsupported, log.find("Reason:\n", unsupported) - unsupported);
    EXPECT_EQ(block.find("Vorel R4210"), std::string::npos) << block;
    EXPECT_NE(log.find(" * Controller: IDENTIFY CONTROLLER came back with no bytes (Vorel R4210 in Slot 1)\n"),
              std::string::npos)
        << log;
}

// Each command the controller's reading sends, failing once or every time
// from the reading before its flash on (the inventory sent `after` of them):
// a reading that failed once is made again and everything is flashed; one
// that keeps failing leaves the controller, and whatever it could not read,
// unflashed as failed commands (a SEP it still reads is flashed). Whatever
// fails, every device keeps the name the inventory gave it.
TEST_F(ProductRoad, ReadingTheControllerAgainNamesEveryDeviceWhateverCommandFails) {
    struct Case {
        const char* bmicOpcode;
        int after;
        int count;  // 0: every time
        int internalStatus;
        bool sepFlashed;
    };
    const Case cases[] = {
        {"0x11", 13, 1, 21, true},  {"0x64", 2, 1, 21, true},    {"0x65", 6, 1, 21, true},
        {"0x66", 2, 1, 21, true},   {"0x72", 1, 1, 21, true},    {"0x11", 13, 0, 130, false},
        {"0x12", 75, 0, 130, true}, {"0x15", 11, 0, 130, false}, {"0x50", 15, 0, 130, true},
        {"0x70", 3, 0, 130, false}, {"0xC1", 4, 0, 130, false},
    };
    const std::string plain = server_;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bmicOpcode) + (c.count ? " once" : " every time"));
        server_ = plain;
        addToController("\"faults\": [ " + hardwareFault(c.bmicOpcode, c.after, c.count) + " ]");
        std::filesystem::remove(stateFile());
        const HostRun result = run("/s");
        const std::string log = componentLog() + setupLog() + result.out;
        EXPECT_NE(log.find("Internal Exit Status: " + std::to_string(c.internalStatus) + "\n"), std::string::npos);
        for (const char* name : {"Vorel R4210 in Slot 1\n", "SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1)\n",
                                 "Drive 1I:1:1 (Vorel R4210 in Slot 1)\n", "Drive 1I:1:2 (Vorel R4210 in Slot 1)\n"})
            EXPECT_NE(log.find(std::string("Flashing device: ") + name), std::string::npos) << name;
        for (const char* unnamed : {"<>", "Drive :", "Failed to initialize the ZeriVAR library"})
            EXPECT_EQ(log.find(unnamed), std::string::npos) << unnamed;
        const bool flashed = c.internalStatus == 21;
        EXPECT_EQ(controllerState(), flashed ? kControllerPending : "");
        EXPECT_EQ(sepState(), c.sepFlashed ? kSepPending : "");
        EXPECT_EQ(deviceState("sas:5000B5A000000010").empty(), !flashed);
        EXPECT_EQ(deviceState("sas:5000B5A000000030"), R"("sas:5000B5A000000030": { "revision": "5.20" })");
    }
}

// What Install's message says of the run: after the status's sentence, the
// run's summary lines (what runs the new firmware, what waits for a reboot,
// what failed or was cancelled), the devices left out because the task pool
// gave up their flash task, and nothing the run did not do.
// The RAID controller hangs: from its sixth Pause Background Activity on it
// holds each for two minutes, and then answers nothing.
const char kStalledPause[] =
    R"("faults": [ { "reply": "hold", "seconds": 120, "opcode": "0x27", "bmicOpcode": "0x98", "after": 5 } ])";

INSTANTIATE_TEST_SUITE_P(
    Answer, OutcomeMatrix,
    ::testing::ValuesIn(std::vector<Outcome>{
        // Every device takes its image: the answer counts what runs the new
        // firmware and what waits for the reboot it asks for.
        Outcome{"EveryDeviceFlashedIsCounted", nullptr, 2, 2, 21,
                "A reboot is required to complete update.\r\n3 new FW images have been activated\r\n"
                "Reboot needed to activate 4 new FW images\r\n",
                "Reboot needed to activate 4 new FW images", kControllerPending, kSepPending,
                {{"sas:5000B5A000000010", kSasPendingOnController},
                 {"nvme:ZTN0000001", R"("nvme:ZTN0000001": { "activeSlot": 1, "slots": [ "5.20", "" ] })"},
                 {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}}},
        // The adapter's SAS drive keeps its old version and fails; the six
        // other devices take their images. The fatal answer says so.
        // Both of the controller's drives fail to queue their image: the
        // message names each, with the command that failed, not only the
        // failure the task kept.
        Outcome{"EveryDeviceThatFailedIsNamed",
                [](ProductRoad& t) {
                    t.addToController(R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0x36", "reply": "timeOut" } ])");
                },
                1, 0, 130,
                "\r\nDrive 1I:1:1 (Vorel R4210 in Slot 1) was not flashed: Command failed; Device Drive 1I:1:1 (Vorel "
                "R4210 in Slot 1) of type 4 failed BMIC WriteDeferredUpdate: Write Deferred Update (disk 1, chunk 1 of "
                "1, size 0x4200) failed: no answer within 180 s\r\nDrive 1I:1:2 (Vorel R4210 in Slot 1) was not flashed: "
                "Command failed; Device Drive 1I:1:2 (Vorel R4210 in Slot 1) of type 4 failed BMIC WriteDeferredUpdate: "
                "Write Deferred Update (disk 2, chunk 1 of 1, size 0x4200) failed: no answer within 180 s\r\n",
                "Complete flash, status 130", kControllerPending, kSepPending,
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}, kAdapterSasRuns}},
        Outcome{"AFailedDeviceAmongFlashedOnes",
                [](ProductRoad& t) { t.addToDrive("ZT00000002", "\"activationFails\": true"); }, 1, 0, 107,
                "Message: A fatal error occurred. See engineering log for details.\r\n"
                "1 flash attempt failed\r\n2 new FW images have been activated\r\n"
                "Reboot needed to activate 4 new FW images\r\n"
                "Direct flash failed\r\n\tDevice Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) of type 11 "
                "failed to flash\r\nDrive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) was not flashed: Direct "
                "flash failed; Device Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) of type 11 failed to "
                "flash\r\n\n",
                "Complete flash, status 107", kControllerPending, kSepPending,
                {{"sas:5000B5A000000030", ""},
                 {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"},
                 {"ata:ZTS0000001", kAtaPendingOnController},
                 {"nvme:ZTN0000001", R"("nvme:ZTN0000001": { "activeSlot": 1, "slots": [ "5.20", "" ] })"}}},
        // The controller's stall holds the task of its drives: the pool
        // gives it up. The NVMe drive's task, which waits meanwhile for what
        // the stalled one holds, waits on a device that answers within its
        // time-out, not on a stuck one: it goes on once the stalled request
        // ends. The controller and its enclosure processor took their images
        // and the drives of the adapters run theirs; only the two drives
        // behind the stalled controller were never reached, and the answer
        // says so.
        Outcome{"StalledWorkersLeaveTheirDrivesOut", [](ProductRoad& t) { t.addToController(kStalledPause); }, 1, 0,
                106,
                "Message: A fatal error occurred. See engineering log for details.\r\n3 new FW images have been "
                "activated\r\nReboot needed to activate 2 new FW images\r\nNot all threads completed successfully. "
                "Any active/pending flashes could have timed-out and can not be confirmed successful. See log for "
                "details\r\n2 devices were left out: the run gave up their flash task before it reached them\r\n",
                "The following 2 device(s) were left out\n * Drive 1I:1:1 (Vorel R4210 in Slot 1)\n"
                " * Drive 1I:1:2 (Vorel R4210 in Slot 1)\nReason:\n"
                "The run gave up their flash task before it reached them\n",
                kControllerPending, kSepPending,
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""},
                 {"nvme:ZTN0000001", R"("nvme:ZTN0000001": { "activeSlot": 1, "slots": [ "5.20", "" ] })"},
                 {"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"},
                 {"ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"}}},
        // The operator interrupts the run while the controller takes its
        // image: the answer counts the controller's image and names the six
        // devices it left out, none of them counted as an attempt.
        Outcome{"AnInterruptedRunCountsWhatItDid",
                [](ProductRoad& t) {
                    t.addToController(
                        R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0xD2", "reply": "interrupt", "count": 1 } ])");
                },
                2, 2, 102,
                "A reboot is required to complete update.\r\nReboot needed to activate 1 new FW image\r\n"
                "Flashing interrupted\r\nThe run was interrupted: 6 devices were left out: " +
                    std::string(kSepAndDrivesLeftOut) + "\r\n",
                "Canceling Flash of <SEP ZT BACKPLANE 12X", kControllerPending},
        // A message that carries the summary lines for a log that lost lines
        // does not carry them twice.
        Outcome{"ALogThatLostLinesGetsTheSummaryOnce",
                [](ProductRoad& t) {
                    platform::setEnv("CORVEX_DISK_QUOTA_FOLDER", t.logFolder().string());
                    platform::setEnv("CORVEX_DISK_QUOTA_BYTES", "153600");
                },
                2, 2, -1,
                "Message: A reboot is required to complete update.\r\n3 new FW images have been activated\r\n"
                "Reboot needed to activate 4 new FW images\r\nDeferred flashes will be performed on next system "
                "reboot\r\nNot every log line could be written (Failed to write to stream: No space left on device)"
                "\r\nThe run record ",
                "Flashing device: Vorel R4210 in Slot 1", kControllerPending, kSepPending}}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// A flash that fails after a download its device may have taken: the
// device is read again, and its completion lines, the summary and Install's
// message say whether it runs the new image, holds it, or could not be read,
// and the counts follow what it holds. A deferred download that activates at
// once is counted as activated; a task given up after its device took the
// image counts that image; a drive replaced after its image was queued is
// said to leave the image queued for its bay; each device's lines stand
// together in the setup log.
const char kMayHoldAfterDownload[] =
    "The device may hold the new FW image: its state could not be read after the download";
// An I/O control of node that comes back with no bytes, once, although the
// command it carried was carried out: the "after" of it found by a clean run.
void answerLostOnce(ProductRoad& t, const std::string& anchor, const std::string& node, unsigned controlCode,
                    const char* controlCodeText, const std::string& command) {
    const int after = t.ioctlsBefore(node, controlCode, command);
    t.addFaultAfter(anchor, std::string(R"({ "on": "ioctl", "controlCode": ")") + controlCodeText +
                                R"(", "reply": "shortReply", "bytes": 0, "after": )" + std::to_string(after) +
                                R"(, "count": 1 })");
}
// The summary of a run whose one failed device may hold its image, among
// six that took theirs.
// One flash failed after the drive's answered activation: the drive runs
// the image though it could not be read back.
const char kOneRunsUnconfirmedSummary[] =
    "1 flash attempt failed\n3 new FW images have been activated\nReboot needed to activate 4 new FW images\n";
const char kOneMayHoldSummary[] =
    "1 flash attempt failed\n2 new FW images have been activated\nReboot needed to activate 4 new FW images\n"
    "1 device may hold a new FW image: its state could not be read\n";
// A fault (its fields) on the drive for good, from the first of its commands
// matching counted once a clean run sent the command matching from.
void faultDriveFrom(ProductRoad& t, const char* drive, const std::string& counted, const std::string& from,
                    const std::string& fault) {
    const int after = t.commandsBefore(counted, from);
    t.addToDrive(drive, R"("faults": [ { )" + fault + R"(, "after": )" + std::to_string(after) + " } ]");
}

// The adapter's SAS drive activates its image, then its INQUIRY fails (or
// comes back cut) every time: it runs the image its answered activation ran,
// and the record names the INQUIRY with the answer it got, whatever that
// was, with /s or without.
std::vector<DeviceRun> unconfirmedByTheirRead() {
    const std::string drive = "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)";
    const auto row = [&](const char* name, const char* options, const std::string& fault, nlohmann::json answer) {
        nlohmann::json reason = {{"request", "INQUIRY"}, {"kind", "scsi"}, {"opcode", "0x12"}, {"target", drive}};
        reason.update(answer);
        return DeviceRun{name, options,
                         [fault](ProductRoad& t) {
                             faultDriveFrom(t, "ZT00000002", R"(scsi hba-bay1 cdb=12 )", R"(scsi hba-bay1 cdb=3B 0F )",
                                            fault + R"(, "opcode": "0x12")");
                         },
                         1, {"1 flash attempt failed", "3 new FW images have been activated"},
                         {drive + " failed to flash and runs the new FW image: Command failed; Device " + drive +
                          " of type 11 failed SCSI Inquiry: its firmware version could not be read after the download"},
                         {}, {{"sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"}}, 130,
                         {{drive, {{"value", "runs-new"}, {"flashFailed", true}, {"reason", reason}}}}};
    };
    // Behind the CSMI adapter a command that got no answer comes back FAILED
    // (1) from the adapter's driver.
    const nlohmann::json unanswered = {{"answer", "refused"}, {"commandStatus", 1}};
    const nlohmann::json hardwareError = {{"answer", "check-condition"}, {"senseKey", "0x4"}, {"asc", "0x44"}, {"ascq", "0x00"}};
    // Answered GOOD and cut to 4 bytes: the INQUIRY came back cut.
    const nlohmann::json cut = {{"answer", "cut"}, {"bytes", 4}};
    const char* cutReply = R"("reply": "shortReply", "bytes": 4)";
    return {row("Unanswered", "", R"("reply": "timeOut")", unanswered),
            row("UnansweredSilent", "/s", R"("reply": "timeOut")", unanswered),
            row("HardwareError", "", kHardwareError, hardwareError),
            row("Cut", "", cutReply, cut),
            row("CutSilent", "/s", cutReply, cut)};
}

INSTANTIATE_TEST_SUITE_P(UnconfirmedByTheirRead, DeviceRuns, ::testing::ValuesIn(unconfirmedByTheirRead()), deviceRunName);

// The controller's SATA drive refuses its INQUIRY as its task reads it
// before its flash: the log reads it also refuses on every run fall back to
// that INQUIRY, whose refusal is the reason, with /s or without.
std::vector<DeviceRun> refusedWhereEveryDriveAnswers() {
    const std::string drive = "Drive 1I:1:2 (Vorel R4210 in Slot 1)";
    const nlohmann::json recorded = {
        {"value", "not-read"},
        {"reason", {{"request", "INQUIRY"}, {"kind", "scsi"}, {"opcode", "0x12"}, {"answer", "check-condition"},
                    {"senseKey", "0x5"}, {"asc", "0x24"}, {"ascq", "0x00"}}}};
    const auto refused = [](ProductRoad& t) {
        t.addFaultAfter(R"("name": "bay2",)", R"({ "opcode": "0x12", "reply": "checkCondition", )"
                                              R"("sense": { "key": 5, "asc": "0x24", "ascq": 0 }, "after": 1 })");
    };
    std::vector<DeviceRun> rows;
    for (const char* options : {"", "/s"})
        rows.push_back(DeviceRun{std::string("SataDriveInquiry") + (*options ? "Silent" : ""), options, refused, 1,
                                 {"1 device was not updated because a read of the inventory failed"},
                                 {drive + " could not be read (ATA SMARTReadLog 0x0/0x0, ATA ReadLogExt 0x30/0x3, SCSI "
                                          "Inquiry failed), so it was not updated"},
                                 {}, {}, -1, {{drive, recorded}}});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(RefusedWhereEveryDriveAnswers, DeviceRuns, ::testing::ValuesIn(refusedWhereEveryDriveAnswers()),
                         deviceRunName);
// The RAID controller hangs on every Resume Background Activity from the
// one that follows the SEP's flash on (the controller's flash and the SEP's
// download send three before it), for two minutes each, and then answers
// nothing: the SEP's task is given up after the SEP saved its image, while
// it resumes the controller.
const char kStalledResume[] =
    R"("faults": [ { "reply": "hold", "seconds": 120, "opcode": "0x27", "bmicOpcode": "0x99", "after": 3 } ])";

// The controller's flash command, which hands it the collected image.
const char kControllerFlashCommand[] = R"(scsi ra4210 cdb=27 .* F7 00 00 00 )";
// The controller's line where its flash failed with a low-level status.
const char* controllerNotFlashed(const std::string& status) {
    // The rows' texts live as long as the test program.
    static std::deque<std::string> texts;
    texts.push_back("\r\nVorel R4210 in Slot 1 was not flashed: Flash failed; Device Vorel R4210 in Slot 1 of type 10 "
                    "failed to flash: OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE on AC:840004071 failed: "
                    "low-level status " + status + "\r\n");
    return texts.back().c_str();
}

// Every open of the RAID controller's node is refused from the one that
// carries the command the clean run's trace shows matching command on.
void refuseControllerOpensFrom(ProductRoad& t, const std::string& command) {
    const int after = t.commandsBefore(R"(^open .* ciss$)", command) - 1;
    t.addFaultAfter(kCissAdapter, R"({ "on": "open", "error": 32, "after": )" + std::to_string(after) + " }");
}

// A drive that refuses a command of its download with a check condition
// took nothing of it: read again after the failure (it answers), it runs
// its former firmware, and it is named as not flashed, not as a drive that
// may hold the image. On each road that sends a drive its download
// directly: SCSI requests through the host bus adapter (WRITE BUFFER, and
// DOWNLOAD MICROCODE in ATA PASS-THROUGH), and ATA requests through the
// generic adapter.
const char kOneFailedAmongSix[] =
    "1 flash attempt failed\n2 new FW images have been activated\nReboot needed to activate 4 new FW images\nSee log";
Outcome refusedDownload(const char* name, std::function<void(ProductRoad&)> arrange, const char* drive,
                        std::pair<const char*, const char*> kept, std::pair<const char*, const char*> other,
                        const char* summary = kOneFailedAmongSix, const char* controllerState = kControllerPending,
                        const char* sepState = kSepPending) {
    // The rows' texts live as long as the test program.
    static std::deque<std::string> texts;
    texts.push_back(std::string(drive) + " was not flashed: Direct flash failed; Device " + drive);
    return Outcome{name, std::move(arrange), 1, 0, 107, texts.back().c_str(), summary, controllerState, sepState,
                   {kept, other}};
}

INSTANTIATE_TEST_SUITE_P(
    RefusedDownloads, OutcomeMatrix,
    ::testing::ValuesIn(std::vector<Outcome>{
        // The adapter's SAS drive refuses its only WRITE BUFFER (the whole
        // image in one) once.
        refusedDownload("AdapterSasDriveRefusesItsOnlyWriteBufferOnce",
                        [](ProductRoad& t) {
                            t.addToDrive("ZT00000002", std::string(R"("faults": [ { )") + kHardwareError +
                                                           R"(, "opcode": "0x3B", "count": 1 } ])");
                        },
                        "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)", {"sas:5000B5A000000030", ""},
                        kAdapterSataRuns),
        // The adapter's SATA drive refuses every DOWNLOAD MICROCODE, and every
        // ATA command after the first (its IDENTIFY DEVICE too): read again,
        // it answers INQUIRY only, and what it answered refused every
        // download.
        refusedDownload("AdapterSataDriveRefusesEveryDownload",
                        [](ProductRoad& t) {
                            const int after =
                                t.commandsBefore(R"(scsi hba-bay2 cdb=85 )", R"(scsi hba-bay2 cdb=85 0A 06 .* 92 00 )");
                            t.addToDrive("ZTS0000002", std::string(R"("faults": [ { )") + kHardwareError +
                                                           R"(, "opcode": "0x85", "after": )" +
                                                           std::to_string(after - 1) + " } ]");
                        },
                        "Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)", {"ata:ZTS0000002", ""},
                        kAdapterSasRuns),
        // The boot drive on the generic adapter, the one device to flash,
        // aborts every DOWNLOAD MICROCODE.
        refusedDownload("BootDriveAbortsEveryDownload",
                        [](ProductRoad& t) {
                            t.onlyBootDriveBehind();
                            t.addToDrive("ZTS0000003",
                                         R"("faults": [ { "ataCommand": "0x92", )" + std::string(kHardwareError) +
                                             " } ]");
                        },
                        "Drive ZTS0000003 (Generic HBA Kavel SATA AHCI controller in an unknown slot)",
                        {"ata:ZTS0000003", ""}, {"ata:ZTS0000002", ""},
                        "1 flash attempt failed\nCorvex opted to not flash 7 devices\nSee log", "", ""),
        // The host bus adapter's node refuses every open from the one that
        // would carry its SAS drive's only WRITE BUFFER on, or its driver
        // answers busy to every I/O control from the one that would carry
        // the SATA drive's DOWNLOAD MICROCODE on: the command never left the
        // host, so the drive took nothing, and it is named as not flashed
        // with the command, not as a drive that may hold the image.
        Outcome{"AdapterSasDriveWhoseDownloadNeverLeftTheHost",
                [](ProductRoad& t) {
                    const int after = t.commandsBefore(R"(^open .* hba$)", R"(scsi hba-bay1 cdb=3B 0E )") - 1;
                    t.addFaultAfter(kCsmiAdapter,
                                    R"({ "on": "open", "error": 32, "after": )" + std::to_string(after) + " }");
                },
                1, 0, 130,
                "\r\nDrive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) was not flashed: Direct flash failed; "
                "Device Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) of type 11 failed to flash: SCSI Write "
                "Buffer mode 0xE failed: low-level status 32\r\nDrive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot "
                "2) was not flashed: ",
                "2 flash attempts failed\n1 new FW image has been activated\nReboot needed to activate 4 new FW "
                "images\nSee log",
                kControllerPending,
                kSepPending, {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", ""}}},
        Outcome{"AdapterSataDriveWhoseDownloadNeverLeftTheHost",
                [](ProductRoad& t) {
                    const int after = t.ioctlsBefore("hba", 0x4D008, R"(scsi hba-bay2 cdb=85 0A 06 .* 92 00 )");
                    t.addFaultAfter(kCsmiAdapter, R"({ "on": "ioctl", "controlCode": "0x4D008", "error": 170, )"
                                                  R"("after": )" + std::to_string(after) + " }");
                },
                1, 0, 107,
                "\r\nDrive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2) was not flashed: Direct flash failed; "
                "Device Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2) of type 11 failed to flash: ATA "
                "Download Microcode mode 0x3 failed: low-level status 170\r\n",
                kOneFailedAmongSix, kControllerPending, kSepPending, {kAdapterSasRuns, {"ata:ZTS0000002", ""}}},
        // The adapter's SATA drive answers nothing to its first DOWNLOAD
        // MICROCODE (mode 07h, which runs the image once it completes) and
        // aborts every ATA command after it: read through its translation,
        // it runs its former revision, so it took nothing; it is named as
        // not flashed, not as a drive that may hold the image.
        Outcome{"AdapterSataDriveWhoseActivatingDownloadGoesUnanswered",
                [](ProductRoad& t) {
                    const std::string after = std::to_string(
                        t.commandsBefore(R"(scsi hba-bay2 cdb=85 )", R"(scsi hba-bay2 cdb=85 .* 92 00 out=)") - 1);
                    t.addToDrive("ZTS0000002",
                                 R"("faults": [ { "reply": "timeOut", "opcode": "0x85", "count": 1, "after": )" +
                                     after + R"( }, { "reply": "checkCondition", "sense": { "key": 11, "asc": "0x00", )"
                                             R"("ascq": 0 }, "opcode": "0x85", "after": )" +
                                     after + " } ]");
                },
                1, 0, 107,
                "\r\nDrive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2) was not flashed: Direct flash failed; "
                "Device Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2) of type 11 failed to flash: ATA "
                "Download Microcode mode 0x3 failed: sense key Bh, ASC 00h, ASCQ 00h\r\n",
                kOneFailedAmongSix, kControllerPending, kSepPending,
                {kAdapterSasRuns, {"ata:ZTS0000002", ""}}},
        // The adapter's SATA drive answers none of its DOWNLOAD MICROCODE
        // commands from its first one on: that of mode 0Eh may have saved
        // the image for the drive's next power cycle, which no read shows,
        // so it may hold the image; each command is named by the adapter's
        // answer (its pass-through FAILED, command status 1), never by sense
        // data nothing returned.
        Outcome{"AdapterSataDriveWhoseDownloadsGoUnanswered",
                [](ProductRoad& t) {
                    const int after =
                        t.commandsBefore(R"(scsi hba-bay2 cdb=85 )", R"(scsi hba-bay2 cdb=85 .* 92 00 out=)") - 1;
                    t.addToDrive("ZTS0000002", R"("faults": [ { "reply": "timeOut", "opcode": "0x85", "after": )" +
                                                   std::to_string(after) + " } ]");
                },
                1, 0, 107,
                "\r\nDrive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2) failed to flash and may hold the new FW "
                "image (its state could not be read after the download): Direct flash failed; Device Drive ZTS0000002 "
                "(CSMI HBA Host Bus Adapter in Slot 2) of type 11 failed to flash: ATA Download Microcode mode 0x3 "
                "failed: command status 1\r\n",
                kOneMayHoldSummary, kControllerPending, kSepPending, {kAdapterSasRuns, {"ata:ZTS0000002", ""}}},
        // The controller's node refuses every open from the one that would
        // carry the enclosure processor's first WRITE BUFFER on, or the
        // controller's first image segment: nothing of the image reached
        // the device, which cannot be read again: it is named as not
        // flashed, not as a device that may hold the image.
        Outcome{"SepWhoseDownloadNeverReachedIt",
                [](ProductRoad& t) { refuseControllerOpensFrom(t, R"(scsi backplane cdb=3B )"); }, 1, 0, 130,
                "\r\nSEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) was not flashed: Flash failed; "
                "Device SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) of type 2 failed to flash: "
                "OPERATION_WRITE_FLASH_SEP_FIRMWARE on AC:840004071,S:3 failed: low-level status 32\r\n",
                "3 flash attempts failed\n3 new FW images have been activated\nReboot needed to activate 1 new FW "
                "image\nSee log",
                kControllerPending, "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}, kAdapterSasRuns, kAdapterSataRuns}},
        Outcome{"ControllerWhoseImageNeverReachedIt",
                [](ProductRoad& t) { refuseControllerOpensFrom(t, R"(scsi ra4210 cdb=27 00 00 00 01 01 D2 )"); }, 1,
                0, 130,
                "\r\nVorel R4210 in Slot 1 was not flashed: Flash failed; Device Vorel R4210 in Slot 1 of type 10 "
                "failed "
                "to flash: OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE on AC:840004071 failed: low-level status "
                "32\r\n",
                "4 flash attempts failed\n3 new FW images have been activated\nSee log", "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}, kAdapterSasRuns, kAdapterSataRuns}},
        // The same from the controller's flash command on, the node refusing
        // its open or the driver answering busy to every try: the image was
        // collected but never handed over, so the controller took nothing.
        Outcome{"ControllerWhoseFlashCommandNeverLeftTheHost",
                [](ProductRoad& t) { refuseControllerOpensFrom(t, kControllerFlashCommand); }, 1, 0, 130,
                controllerNotFlashed("32"), "4 flash attempts failed\n3 new FW images have been activated\nSee log",
                "", "", {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}, kAdapterSasRuns, kAdapterSataRuns}},
        Outcome{"ControllerWhoseFlashCommandFoundTheDriverBusy",
                [](ProductRoad& t) {
                    const int after = t.ioctlsBefore("ciss", 0x4D008, kControllerFlashCommand);
                    t.addFaultAfter(kCissAdapter, R"({ "on": "ioctl", "controlCode": "0x4D008", "error": 170, )"
                                                  R"("after": )" + std::to_string(after) + " }");
                },
                1, 0, 130, controllerNotFlashed("170"),
                "4 flash attempts failed\n3 new FW images have been activated\nSee log", "", "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}, kAdapterSasRuns, kAdapterSataRuns}},
        // The same from the mark that the first of the controller's drives'
        // queued images is pending: no drive behind it took anything.
        Outcome{"ControllerDriveWhosePendingMarkNeverLeftTheHost",
                [](ProductRoad& t) { refuseControllerOpensFrom(t, R"(scsi ra4210 cdb=27 00 01 00 00 00 37 )"); }, 1,
                0, 130,
                "\r\nDrive 1I:1:1 (Vorel R4210 in Slot 1) was not flashed: Command failed; Device Drive 1I:1:1 (Vorel "
                "R4210 in Slot 1) of type 4 failed BMIC WriteDeferredUpdate: Write Deferred Update (disk 1, chunk 1 of "
                "1, size 0x4200) failed: low-level status 32\r\n",
                "", kControllerPending, kSepPending, {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}}}}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// The drives' image file is named for the package's version (5.20) but
// its header says it holds firmware 4.00. The adapter's drives, the only
// devices behind, are not sent it: each is named as not flashed with the
// image and both versions, counted neither activated nor waiting, and keeps
// what it ran.
INSTANTIATE_TEST_SUITE_P(
    MislabelledImages, OutcomeMatrix,
    ::testing::ValuesIn(std::vector<Outcome>{Outcome{
        "AdapterDrivesRunTheRevisionTheirImageHolds",
        [](ProductRoad& t) {
            t.onlyAdapterDrivesBehind();
            t.mislabelImage("746469736b0076352e323000.fw", "4.00");
        },
        1, 0, 150,
        "\r\nDrive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) was not flashed: Internal error; FW Image "
        ".\\746469736b0076352e323000.fw carries firmware 4.00, not the package's version 5.20\r\nDrive ZTS0000002 "
        "(CSMI HBA Host Bus Adapter in Slot 2) was not flashed: Internal error; FW Image "
        ".\\746469736b0076352e323000.fw carries firmware 4.00, not the package's version 5.20\r\n",
        "Summary Messages\n================\n2 flash attempts failed\nCorvex opted to not flash 5 devices\nSee log",
        "", "", {{"sas:5000B5A000000030", ""}, {"ata:ZTS0000002", ""}},
        "FW Image .\\746469736b0076352e323000.fw carries firmware 4.00, not the package's version 5.20: it is not "
        "flashed\n"}}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// A flash that fails names the command that failed and the device's answer
// in its device's line: the library's flash operation of the controller
// and of its enclosure processor, a drive's WRITE BUFFER, and the pending
// mark of a drive's image queued on its controller. The summary counts one
// failed attempt: where it is the NVMe drive's, whose image runs at once in
// the clean run, one activated image fewer; else one waiting image fewer.
const char kOneWaitingFailed[] =
    "1 flash attempt failed\n3 new FW images have been activated\nReboot needed to activate 3 new FW images\nSee log";
const char kNvmeDriveFailed[] =
    "1 flash attempt failed\n2 new FW images have been activated\nReboot needed to activate 4 new FW images\nSee log";
Outcome failureNamed(const char* name, const char* device, const std::string& fault, const char* line,
                     const char* controllerState, const char* sepState,
                     std::vector<std::pair<const char*, const char*>> drives, const char* summary) {
    return Outcome{name,
                   [device, fault](ProductRoad& t) {
                       t.replaceInServer(std::string(R"("name": ")") + device + R"(",)",
                                         std::string(R"("name": ")") + device + R"(", "faults": [ )" + fault + " ],");
                   },
                   1, 0, 107, line, summary, controllerState, sepState, std::move(drives)};
}
const char kDataProtect[] = R"("reply": "checkCondition", "sense": { "key": 7, "asc": "0x27", "ascq": 0 })";
const char kInvalidOpcode[] = R"("reply": "checkCondition", "sense": { "key": 5, "asc": "0x20", "ascq": 0 })";

INSTANTIATE_TEST_SUITE_P(
    NamedFailures, OutcomeMatrix,
    ::testing::ValuesIn(std::vector<Outcome>{
        failureNamed("SepDataProtectOnEveryWriteBuffer", "backplane",
                     std::string(R"({ "opcode": "0x3B", )") + kDataProtect + " }",
                     "\r\nSEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) was not flashed: Flash "
                     "failed; Device SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) of type 2 "
                     "failed to flash: OPERATION_WRITE_FLASH_SEP_FIRMWARE on AC:840004071,S:3 failed: sense key 7h, "
                     "ASC 27h, ASCQ 00h\r\n",
                     kControllerPending, "", {kHeldByTheController[0], kHeldByTheController[1], kNvmeRuns}, kOneWaitingFailed),
        failureNamed("NvmeDriveDataProtectOnItsWriteBufferOnce", "nvme0",
                     std::string(R"({ "opcode": "0x3B", "count": 1, )") + kDataProtect + " }",
                     "\r\nDrive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4) was not flashed: Direct "
                     "flash failed; Device Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4) of type 11 "
                     "failed to flash: SCSI Write Buffer mode 0xE failed: sense key 7h, ASC 27h, ASCQ 00h\r\n",
                     kControllerPending, kSepPending, {{"nvme:ZTN0000001", ""}, kAdapterSasRuns}, kNvmeDriveFailed),
        failureNamed("ControllerRefusesEverySegment", "ra4210",
                     std::string(R"({ "opcode": "0x27", "bmicOpcode": "0xD2", )") + kInvalidOpcode + " }",
                     "\r\nVorel R4210 in Slot 1 was not flashed: Flash failed; Device Vorel R4210 in Slot 1 of type 10 "
                     "failed to flash: OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE on AC:840004071 failed: sense "
                     "key 5h, ASC 20h, ASCQ 00h\r\n",
                     "", kSepPending, {kHeldByTheController[0], kNvmeRuns}, kOneWaitingFailed),
        failureNamed("ControllerRefusesTheSecondDrivesPendingMark", "ra4210",
                     std::string(R"({ "opcode": "0x27", "bmicOpcode": "0x37", "after": 1, )") + kInvalidOpcode + " }",
                     "\r\nDrive 1I:1:2 (Vorel R4210 in Slot 1) was not flashed: Fenrik flash failed; Device Drive "
                     "1I:1:2 (Vorel R4210 in Slot 1) of type 4 failed to flash: Set Deferred Update Status (disk 2, "
                     "status 0x2) failed: sense key 5h, ASC 20h, ASCQ 00h\r\n",
                     kControllerPending, kSepPending, {kHeldByTheController[0], {"ata:ZTS0000001", ""}}, kOneWaitingFailed)}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    TakenImages, OutcomeMatrix,
    ::testing::ValuesIn(std::vector<Outcome>{
        // The adapter's SAS drive activates its image (it runs 5.20), then
        // answers no INQUIRY: its revision cannot be read back, so its flash
        // is not confirmed; its activation was answered, so it runs the image.
        Outcome{"AdapterDriveUnreadableAfterItsActivation",
                [](ProductRoad& t) {
                    faultDriveFrom(t, "ZT00000002", R"(scsi hba-bay1 cdb=12 )", R"(scsi hba-bay1 cdb=3B 0F )",
                                   std::string(kHardwareError) + R"(, "opcode": "0x12")");
                },
                1, 0, 130,
                "(CSMI HBA Host Bus Adapter in Slot 2) of type 11 failed SCSI Inquiry: its firmware version could not "
                "be read after the download\r\nThe device runs the new FW image\r\n",
                kOneRunsUnconfirmedSummary,
                kControllerPending, kSepPending, {kAdapterSasRuns},
                "Complete flash, status 130\nCommand failed\n\tDevice Drive ZT00000002 (CSMI HBA Host Bus Adapter in "
                "Slot 2) of type 11 failed SCSI Inquiry: its firmware version could not be read after the download\n"
                "The device runs the new FW image\n"},
        // The adapter's SATA drive answers busy to every ATA command after
        // the download that saved and activated its image: its SCSI
        // translation still answers INQUIRY, whose revision says the drive
        // runs the new image. It is activated, not one that may hold it.
        Outcome{"AdapterSataDriveUnreadableAfterItsDownload",
                [](ProductRoad& t) {
                    faultDriveFrom(t, "ZTS0000002", R"(scsi hba-bay2 cdb=85 )", R"(scsi hba-bay2 cdb=85 .* 92 00 out=)",
                                   R"("reply": "busy", "opcode": "0x85")");
                },
                2, 2, 21, "3 new FW images have been activated\r\n", "Flashing device: Drive ZTS0000002",
                kControllerPending, kSepPending, {kAdapterSataRuns}, "Immediate flash confirmed successfully\n"},
        // A reply cut before the revision is a read that failed, not the old
        // revision: the adapter's SAS drive, whose INQUIRY data come back cut
        // to 4 bytes from its activation on, runs 5.20, as its answered
        // activation says; it is neither taken to activate at the reboot nor
        // flashed again.
        Outcome{"AdapterDriveRepliesCutAfterItsActivation",
                [](ProductRoad& t) {
                    faultDriveFrom(t, "ZT00000002", R"(scsi hba-bay1 cdb=12 )", R"(scsi hba-bay1 cdb=3B 0F )",
                                   R"("reply": "shortReply", "bytes": 4, "opcode": "0x12")");
                },
                1, 0, 130,
                "failed SCSI Inquiry: its firmware version could not be read after the download\r\n"
                "The device runs the new FW image\r\n",
                kOneRunsUnconfirmedSummary,
                kControllerPending, kSepPending, {kAdapterSasRuns},
                "Immediate flash could not be confirmed: the firmware version could not be read\n"},
        // The same for the adapter's SATA drive, whose IDENTIFY DEVICE data
        // come back cut to 4 bytes after its download: the revision its SCSI
        // translation reports says it runs the new image.
        Outcome{"AdapterSataDriveRepliesCutAfterItsDownload",
                [](ProductRoad& t) {
                    faultDriveFrom(t, "ZTS0000002", R"(scsi hba-bay2 cdb=85 )", R"(scsi hba-bay2 cdb=85 .* 92 00 out=)",
                                   R"("reply": "shortReply", "bytes": 4, "opcode": "0x85")");
                },
                2, 2, 21, "3 new FW images have been activated\r\n", "Flashing device: Drive ZTS0000002",
                kControllerPending, kSepPending, {kAdapterSataRuns}, "Immediate flash confirmed successfully\n"},
        // The adapter's I/O controls come back with no bytes from the one
        // that carries the SAS drive's activation on: the drive saved its
        // download and ran it, but neither the activation's answer nor its
        // version says which; it may hold the image, not wait for a reboot.
        Outcome{"AdapterDriveActivationUnansweredAndUnread",
                [](ProductRoad& t) {
                    const int after = t.ioctlsBefore("hba", 0x4D008, R"(scsi hba-bay1 cdb=3B 0F )");
                    t.addFaultAfter(kCsmiAdapter, R"({ "on": "ioctl", "controlCode": "0x4D008", "reply": "shortReply", )"
                                                  R"("bytes": 0, "after": )" + std::to_string(after) + " }");
                },
                1, 0, 130,
                "\r\nDrive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) failed to flash and may hold the new FW "
                "image (its state could not be read after the download): Command failed; Device Drive ZT00000002 "
                "(CSMI HBA Host Bus Adapter in Slot 2) of type 11 failed SCSI Inquiry: its firmware version could not "
                "be read after the download\r\n",
                "2 flash attempts failed\n1 new FW image has been activated\nReboot needed to activate 4 new FW "
                "images\n1 device may hold a new FW image: its state could not be read\n",
                kControllerPending, kSepPending, {kAdapterSasRuns, {"ata:ZTS0000002", ""}},
                "it holds the saved download, or runs it since its activation went unanswered\n"},
        // The adapter answers every I/O control busy from the one after the
        // SAS drive's activation on: the first is tried through its whole
        // budget, every later one once. The SAS drive, which runs the new
        // image, cannot be read back: its activation was answered, so it runs
        // the image; the SATA drive's serial number cannot be read, and it is
        // not flashed. Both are named with the read that failed.
        Outcome{"AdapterBusyAfterTheDriveDownload",
                [](ProductRoad& t) {
                    const int after = t.ioctlsBefore("hba", 0x4D008, R"(scsi hba-bay1 cdb=3B 0F )") + 1;
                    t.addFaultAfter(kCsmiAdapter, R"({ "on": "ioctl", "controlCode": "0x4D008", "error": 170, )"
                                                  R"("after": )" + std::to_string(after) + " }");
                },
                1, 0, 130,
                "\r\nDrive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2) failed to flash and runs the new FW "
                "image: Command failed; Device Drive ZT00000002 "
                "(CSMI HBA Host Bus Adapter in Slot 2) of type 11 failed SCSI Inquiry: its firmware version could not "
                "be read after the download\r\nDrive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2) was not "
                "flashed: Command failed; Device Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2) of type 11 "
                "failed SCSI Inquiry VPD page 0x80: its serial number could not be read\r\n",
                "2 flash attempts failed\n2 new FW images have been activated\nReboot needed to activate 4 new FW images\n",
                kControllerPending, kSepPending, {kAdapterSasRuns, {"ata:ZTS0000002", ""}}},
        // The controller's first flash command is carried out, but its I/O
        // control comes back with no bytes: read again, the controller holds
        // the image pending.
        Outcome{"ControllerFlashAnswerLost",
                [](ProductRoad& t) {
                    answerLostOnce(t, kCissAdapter, "ciss", 0x4D008, "0x4D008", R"(scsi ra4210 cdb=27 .* F7 00 00 00 )");
                },
                1, 0, 107,
                "Device Vorel R4210 in Slot 1 of type 10 failed to flash: "
                "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE on AC:840004071 failed: low-level status 13\r\nThe "
                "device holds the new FW image: it "
                "runs after the next system reboot\r\n",
                "1 flash attempt failed\n3 new FW images have been activated\nReboot needed to activate 4 new FW images\n",
                kControllerPending, kSepPending, {},
                "read again after its flash: it runs firmware 1.00, pending firmware 5.20\n"},
        // The same with the last segment of the enclosure processor's image:
        // its download microcode status says the image is saved.
        Outcome{"SepLastSegmentAnswerLost",
                [](ProductRoad& t) {
                    answerLostOnce(t, kCissAdapter, "ciss", 0x4D008, "0x4D008",
                                   R"(scsi backplane cdb=3B 0E 00 00 30 00 )");
                },
                1, 0, 107,
                "(Vorel R4210 in Slot 1) of type 2 failed to flash: OPERATION_WRITE_FLASH_SEP_FIRMWARE on "
                "AC:840004071,S:3 failed: low-level status 13\r\nThe device holds the new FW image: it runs "
                "after the next system reboot\r\n",
                "1 flash attempt failed\n3 new FW images have been activated\nReboot needed to activate 4 new FW images\n",
                kControllerPending, kSepPending, {}, "read again after its flash: download microcode status 13h\n"},
        // The controller's I/O controls come back with no bytes every time
        // from the SEP's first download segment on: the download stops at its
        // first segment, so the SEP, whose state cannot be read after it, took
        // nothing of the image; the message names it as not flashed beside the
        // drives that were not flashed either.
        Outcome{"SepUnreadAfterItsDownloadIsNamed",
                [](ProductRoad& t) {
                    const int after = t.ioctlsBefore("ciss", 0x4D008, R"(scsi backplane cdb=3B )");
                    t.addFaultAfter(kCissAdapter, R"({ "on": "ioctl", "controlCode": "0x4D008", "reply": "shortReply", )"
                                                  R"("bytes": 0, "after": )" + std::to_string(after) + " }");
                },
                1, 0, 130,
                "\r\nSEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) was not flashed: Flash failed; "
                "Device SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) of type 2 failed to flash: "
                "OPERATION_WRITE_FLASH_SEP_FIRMWARE on AC:840004071,S:3 failed: low-level status 13\r\n",
                "3 flash attempts failed\n3 new FW images have been activated\nReboot needed to activate 1 new FW "
                "image\nSee log",
                kControllerPending, "",
                {{"sas:5000B5A000000010", ""}, {"ata:ZTS0000001", ""}, kNvmeRuns, kAdapterSasRuns, kAdapterSataRuns}},
        // The same with the NVMe drive's activation (its firmware commit):
        // the drive runs the new image.
        Outcome{"NvmeActivationAnswerLost",
                [](ProductRoad& t) {
                    answerLostOnce(t, kNvmeDisk, "nvdisk0", 0x4D014, "0x4D014", R"(scsi nvme0 cdb=3B 0F )");
                },
                1, 0, 107, "The device runs the new FW image\r\n",
                "1 flash attempt failed\n3 new FW images have been activated\nReboot needed to activate 4 new FW images\n",
                kControllerPending, kSepPending, {kNvmeRuns}, "read again after its flash: it runs firmware 5.20\n"},
        // The same with the adapter's SAS drive's saving download (mode 0Eh):
        // the drive saved it, but nothing it answers tells it: it may hold it.
        Outcome{"AdapterDriveSaveAnswerLost",
                [](ProductRoad& t) {
                    answerLostOnce(t, kCsmiAdapter, "hba", 0x4D008, "0x4D008", R"(scsi hba-bay1 cdb=3B 0E )");
                },
                1, 0, 107, kMayHoldAfterDownload,
                kOneMayHoldSummary,
                kControllerPending, kSepPending,
                {{"sas:5000B5A000000030",
                  R"("sas:5000B5A000000030": { "pendingRevision": "5.20", "revision": "5.00" })"}},
                "read again after its flash: it runs its former firmware\n"},
        // The adapter's SAS drive lists no download mode of its own: its
        // deferred flash takes mode 07h, whose image its page 86h says runs
        // when the last WRITE BUFFER completes. It runs it at once, and is
        // counted so.
        Outcome{"DeferredDownloadThatActivatesAtOnce",
                [](ProductRoad& t) { t.addToDrive("ZT00000002", R"("downloadModesGoneAfter": 0)"); }, 2, 2, 21,
                kRebootMessage,
                "Summary Messages\n================\n3 new FW images have been activated\n"
                "Reboot needed to activate 4 new FW images\n\n",
                kControllerPending, kSepPending, {kAdapterSasRuns},
                "Deferred flash activated at once: the drive runs the new firmware\n"},
        // The SEP's task is given up while it resumes the controller, after
        // the SEP saved its image: that image is counted with those waiting
        // for the reboot, the SEP's flash as an attempt that failed, and the
        // message says the SEP holds it. The task of the controller's drives,
        // which waits meanwhile for what the stalled one holds, goes on once
        // the stalled request ends: the drives take their images.
        Outcome{"GivenUpTaskCountsTheImageItsSepTook",
                [](ProductRoad& t) { t.addToController(kStalledResume); }, 1, 0, 106,
                "1 flash attempt failed\r\n3 new FW images have been activated\r\n"
                "Reboot needed to activate 4 new FW images\r\nNot all threads completed successfully. Any "
                "active/pending flashes could have timed-out and can not be confirmed successful. See log for "
                "details\r\nThe run gave up the flash task of SEP ZT BACKPLANE 12X (Port 1I : Box "
                "1) (Vorel R4210 in Slot 1) after the device took its new FW image. The device holds the new FW "
                "image: it runs after the next system reboot\r\n",
                "The following 1 device(s) took their new FW image before the run gave up their flash task\n"
                " * SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1)\n",
                kControllerPending, kSepPending,
                {{"sas:5000B5A000000010", kSasPendingOnController},
                 {"ata:ZTS0000001", kAtaPendingOnController},
                 kNvmeRuns,
                 kAdapterSasRuns,
                 kAdapterSataRuns}},
        // The read of the first drive's deferred-update status, after the
        // controller queued that drive's image, stalls: the controller
        // holds it for three minutes and then answers nothing. The drive's
        // task is given up while it reads the
        // drive's queued image. The queued image is counted with those
        // waiting for the reboot, and the message says the drive holds it.
        // The other drive's task waits meanwhile for what the stalled one
        // holds, on a device that answers within its time-out: it goes on,
        // and its drive takes its image.
        Outcome{"GivenUpWhileReadingAQueuedDriveAgain",
                [](ProductRoad& t) {
                    const char* queued = R"(scsi ra4210 cdb=27 00 01 00 00 00 37 )";
                    const int reads = t.commandsBefore(R"(scsi ra4210 cdb=26 .. .. .. .. .. 27 )", queued);
                    t.addToController(R"("faults": [ { "reply": "hold", "seconds": 180, "opcode": "0x26", )"
                                      R"("bmicOpcode": "0x27", "count": 1, "after": )" +
                                      std::to_string(reads) + " } ]");
                },
                1, 0, 106,
                "3 new FW images have been activated\r\nReboot needed to activate 4 new FW images\r\n",
                "The run gave up the flash task of Drive 1I:1:1 (Vorel R4210 in Slot 1) after the device took its "
                "new FW image. The device holds the new FW image: it runs after the next system reboot\n",
                kControllerPending, kSepPending,
                {kHeldByTheController[0], {"ata:ZTS0000001", kAtaPendingOnController}, kNvmeRuns, kAdapterSasRuns,
                 kAdapterSataRuns}},
        // In the same run the tasks of other workers go on beside the given-up
        // ones: each device's lines stand together in the setup log.
        Outcome{"DeviceBlocksStandWholeInTheSetupLog",
                [](ProductRoad& t) { t.addToController(kStalledResume); }, 1, 0, 106, "Not all threads completed",
                "Location: Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)\n"
                "Current firmware 5.00, flashing to 5.20\nUsing firmware image .\\746469736b0076352e323000.fw\n"
                "Firmware Image Size 16384\nUsing firmware image .\\746469736b0076352e323000.fw\n"
                "Start direct deferred mode 0x0E flash : success\n",
                kControllerPending, kSepPending},
        // The controller's SATA drive reports another serial number after its
        // image was queued: the drive in the bay changed. Nothing the run can
        // send takes the queued image back: the message says it stays queued
        // for the bay, and it is counted with those waiting for the reboot.
        Outcome{"DriveReplacedAfterItsImageWasQueued",
                [](ProductRoad& t) {
                    t.addToControllerDrive("ZTS0000001",
                                           R"("serialAfter": { "reads": 29, "serialNumber": "ZTX9999999" })");
                },
                1, 0, 103,
                "it now reports serial number ZTX9999999 where the inventory read ZTS0000001.\r\nIts flash had "
                "reported: Deferred flashes will be performed on next system reboot\r\nThe new FW image stays queued "
                "on the controller for this bay: the controller gives it to the drive in the bay at the next system "
                "reboot\r\n",
                "3 new FW images have been activated\nReboot needed to activate 4 new FW images\n",
                kControllerPending, kSepPending, {kHeldByTheController[1]}}}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// The demo package's component document with one text replaced.
void changeComponentXml(ProductRoad& t, const std::string& from, const std::string& to) {
    const fs::path xml = t.package() / "QV100520.xml";
    const std::string text = readFile(xml);
    ASSERT_NE(text.find(from), std::string::npos) << from;
    writeFile(xml, replaceAll(text, from, to));
}

// Inputs the package and the host hand the library, each refused at load
// before any device is looked at.
std::vector<Outcome> inputOutcomes() {
    const char* const version = "  <version value=\"5.20\" revision=\"A\"/>\n";  // line 13
    std::vector<Outcome> outcomes = {
        // A second version after the first: the properties would answer
        // one, the flash check the images against the other.
        Outcome{"SecondVersionInTheComponentXml",
                [version](ProductRoad& t) {
                    changeComponentXml(t, version, std::string(version) + "  <version value=\"5.30\"/>\n");
                },
                1, 0, 106,
                "Invalid component XML file: the element /version at line 14 repeats the one at line 13: it may "
                "stand only once",
                "Internal Exit Status: 106", ""},
        Outcome{"NewerVersionFirstInTheComponentXml",
                [version](ProductRoad& t) {
                    changeComponentXml(t, version, "  <version value=\"5.30\"/>\n" + std::string(version));
                },
                1, 0, 106,
                "Invalid component XML file: the element /version at line 14 repeats the one at line 13: it may "
                "stand only once",
                "Internal Exit Status: 106", ""},
        // A file name of two words would name the logs by its first.
        Outcome{"ComponentFileNameOfTwoWords",
                [](ProductRoad& t) { changeComponentXml(t, ">QV100520.exe<", ">QV100520 extra.exe<"); }, 1, 0, 106,
                "Invalid component XML file: the file name \"QV100520 extra.exe\" is more than one word",
                "Internal Exit Status: 106", ""},
        // Beyond ASCII, the file name would name the logs by its
        // characters' low bytes.
        Outcome{"ComponentFileNameBeyondAscii",
                [](ProductRoad& t) { changeComponentXml(t, ">QV100520.exe<", ">QV100520\xC3\xBC\xC3\xBC.exe<"); }, 1,
                0, 106, "Invalid component XML file: the file name at line 3 holds characters beyond ASCII",
                "Internal Exit Status: 106", ""},
    };
#if !defined(_WIN32)
    // A system drive that is no absolute path ("C:" on Linux) would put the
    // logs into the package: refused as an unset one is; no log is written,
    // so the summary is read from standard output. (Wine gives every
    // process its own SystemDrive.)
    outcomes.push_back(Outcome{"RelativeSystemDrive", [](ProductRoad&) { platform::setEnv("systemdrive", "C:"); }, 1,
                               0, -1,
                               "The environment variable systemdrive is not an absolute path (C:): the logs would go "
                               "below the working folder (C:\\tvksystem\\log)",
                               "", ""});
#endif
    return outcomes;
}

INSTANTIATE_TEST_SUITE_P(Inputs, OutcomeMatrix, ::testing::ValuesIn(inputOutcomes()),
                         [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// Answers that came back shorter than they should: nothing past what came
// back is taken for the device's.
// The NVMe adapter's NVMe pass-through answers with its record and the
// first 64 bytes of the data asked for.
const char kNvmeAnswersCutShort[] =
    R"("faults": [ { "on": "ioctl", "controlCode": "0x4D008", "reply": "shortReply", "bytes": 216 } ],)";

// The NVMe drive named among the devices that could not be read, with the
// read, and left unflashed; every other device is flashed.
Outcome nvmeDriveUnread(const char* name, std::function<void(ProductRoad&)> arrange, const char* message,
                        const char* logLine) {
    return Outcome{name, std::move(arrange), 1, 0, 130, message, logLine, kControllerPending, kSepPending,
                   {{"nvme:ZTN0000001", ""}, kAdapterSasRuns}};
}

INSTANTIATE_TEST_SUITE_P(
    ShortReplies, OutcomeMatrix,
    ::testing::ValuesIn(std::vector<Outcome>{
        // The adapter's SATA drive answers its log of download properties
        // (READ LOG EXT, log D0h) with 4 bytes from the flash on: its
        // Write Buffer modes are not taken from bytes that never came, and
        // its line names the read that came back cut.
        Outcome{"AdapterSataDriveWhoseDownloadLogComesCutIsNamedWithTheRead",
                [](ProductRoad& t) {
                    // The drive's commands before its second read of the log
                    // (the first is the load's).
                    const int after = t.commandsBefore(R"(scsi hba-bay2 cdb=85 )",
                                                       R"(scsi hba-bay2 cdb=85 .* 01 00 D0 00 00 00 00 00 2F 00 )", 2) -
                                      1;
                    t.addToDrive("ZTS0000002", R"("faults": [ { "reply": "shortReply", "bytes": 4, "opcode": "0x85", )"
                                               R"("after": )" + std::to_string(after) + " } ]");
                },
                1, 0, 130,
                "\r\nDrive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2) was not flashed: Command failed; Device "
                "Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2) of type 11 failed ATA ReadLogExt 0xD0/0x0: its "
                "Write Buffer modes for online immediate flash could not be read\r\n",
                kOneFailedAmongSix, kControllerPending, kSepPending, {kAdapterSasRuns, {"ata:ZTS0000002", ""}}},
        // Every Identify of the NVMe drive comes back with 64 bytes: the
        // drive is read through the operating system's storage query (no
        // WWID made of bytes that never came) and flashed as ever.
        Outcome{"NvmeIdentifyCutShortIsReadThroughTheSystem",
                [](ProductRoad& t) {
                    t.replaceInServer(R"("description": "Kavel NVMe SSD controller",)",
                                      std::string(R"("description": "Kavel NVMe SSD controller", )") +
                                          kNvmeAnswersCutShort);
                },
                2, 2, 21, kRebootMessage,
                "\t\tDrive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)\n"
                "\t\t\tID:               NONXVPD:2231688089\n\t\t\tWWID:             0000000000000000\n",
                kControllerPending, kSepPending,
                {{"nvme:ZTN0000001", R"("nvme:ZTN0000001": { "activeSlot": 1, "slots": [ "5.20", "" ] })"}}},
        // The same, and nothing else reads the drive (the operating system
        // counts no namespace on it, its disk takes no pass-through): it is
        // no flash candidate, and the log names it with how much came back.
        Outcome{"NvmeDriveWhoseIdentifyCameBackCutIsNamedUnread",
                [](ProductRoad& t) {
                    t.replaceInServer(R"("description": "Kavel NVMe SSD controller",)",
                                      std::string(R"("description": "Kavel NVMe SSD controller", )") +
                                          kNvmeAnswersCutShort);
                    t.replaceInServer(R"("namespaces": 1,)", R"("namespaces": 0,)");
                    t.replaceInServer(R"("device": "nvme0",)",
                                      R"("device": "nvme0", "faults": [ { "on": "ioctl", "controlCode": "0x4D014", )"
                                      R"("error": 1117 } ],)");
                },
                1, 0, 130, kRebootMessage,
                "The following 1 device(s) could not be read\n"
                " * NVMe drive \\\\.\\PhysicalDrive0: Identify Controller came back with 64 of 4096 bytes "
                "(NVME HBA Kavel NVMe SSD controller in Slot 4)\nReason:\n",
                kControllerPending, kSepPending, {{"nvme:ZTN0000001", ""}}},
        // The NVMe drive's disk fails at load: its node refuses the open, or
        // its descriptor query fails, once. The disk is read again and the
        // drive is flashed as without the fault.
        everythingFlashed("NvmeDiskRefusingItsOpenOnceAtLoadIsReadAgain",
                          [](ProductRoad& t) {
                              t.addFaultAfter(kNvmeDisk, R"({ "on": "open", "error": 32, "count": 1 })");
                          }),
        everythingFlashed("NvmeDiskDescriptorFailingOnceAtLoadIsReadAgain",
                          [](ProductRoad& t) {
                              t.addFaultAfter(kNvmeDisk, R"({ "on": "ioctl", "controlCode": "0x2D1400", "error": 1117, )"
                                                         R"("after": 1, "count": 1 })");
                          }),
        // The same every time: the drive is named among the devices that
        // could not be read, by its disk number when that was read, else by
        // its disk's device instance id, with what failed; Install's message
        // names it.
        nvmeDriveUnread("NvmeDiskThatNeverOpensIsNamedUnread",
                        [](ProductRoad& t) { t.addFaultAfter(kNvmeDisk, R"({ "on": "open", "error": 5 })"); },
                        "NVMe drive SCSI\\DISK&VEN_NVME&PROD_ZENTARO_ZT3840NV\\5&3c1d2e&0&000000 (NVME HBA Kavel NVMe "
                        "SSD controller in Slot 4) (its disk node did not open (error 5)) could not be read, so it was "
                        "not updated\r\n",
                        " * NVMe drive SCSI\\DISK&VEN_NVME&PROD_ZENTARO_ZT3840NV\\5&3c1d2e&0&000000: its disk node did "
                        "not open (error 5) (NVME HBA Kavel NVMe SSD controller in Slot 4)\nReason:\n"),
        nvmeDriveUnread("NvmeDiskDescriptorNeverReadIsNamedUnread",
                        [](ProductRoad& t) {
                            t.addFaultAfter(kNvmeDisk,
                                            R"({ "on": "ioctl", "controlCode": "0x2D1400", "error": 1117, "after": 1 })");
                        },
                        "NVMe drive \\\\.\\PhysicalDrive0 (NVME HBA Kavel NVMe SSD controller in Slot 4) "
                        "(IOCTL_STORAGE_QUERY_PROPERTY for its device descriptor failed (error 1117)) could not be "
                        "read, so it was not updated\r\n",
                        " * NVMe drive \\\\.\\PhysicalDrive0: IOCTL_STORAGE_QUERY_PROPERTY for its device descriptor "
                        "failed (error 1117) (NVME HBA Kavel NVMe SSD controller in Slot 4)\nReason:\n"),
        // Every Identify of the NVMe drive fails (hardware error), and the
        // SCSI translation of the system's driver gives no identity: the
        // drive is named as unread with the Identify that failed.
        nvmeDriveUnread("NvmeDriveWhoseIdentifyAlwaysFailsIsNamedUnread",
                        [](ProductRoad& t) {
                            t.addFaultAfter(R"("name": "nvme0",)",
                                            std::string(R"({ "opcode": "0x06", )") + kHardwareError + " }");
                        },
                        "NVMe drive \\\\.\\PhysicalDrive0 (NVME HBA Kavel NVMe SSD controller in Slot 4) "
                        "(Identify Controller failed) could not be read, so it was not updated\r\n",
                        " * NVMe drive \\\\.\\PhysicalDrive0: Identify Controller failed (NVME HBA Kavel NVMe SSD "
                        "controller in Slot 4)\nReason:\n"),
        // The controller answers IDENTIFY CONTROLLER with 454 bytes, all of
        // them valid: its long-form slot ends past the reply, so it reports
        // no slot and the one of its PCI location stands. (A controller of
        // up to 128 drives: past 128 its drive maps lie beyond 454 bytes.)
        Outcome{"ControllerSlotCutByTheEndOfItsIdentify",
                [](ProductRoad& t) {
                    t.addToController(R"("slot": 255, "maxPhysicalDrives": 128, "replyLengths": { "11h": 454 })");
                },
                2, 2, 21, kRebootMessage, "Flashing device: Vorel R4210 in Slot 1\n", kControllerPending, kSepPending}}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// The host, the images and the reasons the messages give.
std::vector<Outcome> hostAndMessageRows() {
    std::vector<Outcome> rows = {
        // The log folder's disk is full before the library loads: the load
        // is refused, once, for the system's reason, and the message sends
        // nobody to a log (none could be written).
        Outcome{"LogDiskFullAtLoad",
                [](ProductRoad& t) {
                    platform::setEnv("CORVEX_DISK_QUOTA_FOLDER", t.logFolder().string());
                    platform::setEnv("CORVEX_DISK_QUOTA_BYTES", "0");
                },
                1, 0, -1,
                "Message: A fatal error occurred. No log holds the details.\r\nFailed to write to stream\r\n"
                "\tNo space left on device\r\n\texception while opening/writing to component log file\r\nThe run "
                "record ",
                "", ""},
    };
#if !defined(_WIN32)
    const char* const controllerPending = "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }";
    // The system drive names a file: it is no drive, and the load is
    // refused with the system's reason for it, before anything is made
    // below it.
    rows.push_back(Outcome{"SystemDriveIsAFile",
                           [](ProductRoad& t) {
                               const fs::path drive = t.scratch_.path() / "drive-file";
                               writeFile(drive, "not a folder");
                               platform::setEnv("systemdrive", drive.string());
                           },
                           1, 0, -1,
                           "/drive-file): Not a directory\r\n\n",
                           "", ""});
    // The enclosure processor's image is a named pipe: its open does not
    // wait for a writer, and it is refused at once; the other devices flash.
    rows.push_back(Outcome{"SepImageIsANamedPipe",
                           [](ProductRoad& t) {
                               const fs::path image = t.package() / "747365700076352e323000.fw";
                               fs::remove(image);
                               ASSERT_EQ(::mkfifo(image.c_str(), 0600), 0);
                           },
                           1, 0, 150, "FW Image .\\747365700076352e323000.fw is not a regular file",
                           "Complete flash, status 150\nInternal error\n\tFW Image", controllerPending, ""});
#endif
#if defined(__linux__)
    const char* const controllerImage = "746374726c0076352e323000.fw";
    // The controller's image is replaced by a named pipe as soon as the
    // task has opened it: the task reads what it opened, so the controller
    // takes the package's image and nothing waits for the pipe.
    rows.push_back(Outcome{"ControllerImageSwappedForANamedPipeOnceOpened",
                           [controllerImage](ProductRoad& t) {
                               auto watch = std::make_shared<OpenWatch>(t.package());
                               ASSERT_TRUE(watch->watching());
                               const fs::path image = t.package() / controllerImage;
                               const fs::path pipe = t.scratch_.path() / "pipe.fw";
                               watch->onFirstOpen(controllerImage, [image, pipe] {
                                   if (::mkfifo(pipe.c_str(), 0600) == 0) fs::rename(pipe, image);
                               });
                               t.duringRun_ = watch;
                           },
                           2, 2, 21, kRebootMessage, "Reboot needed to activate 4 new FW images", controllerPending,
                           kSepPending});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(HostAndMessages, OutcomeMatrix, ::testing::ValuesIn(hostAndMessageRows()),
                         [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// A signal that would end the process while a run is under way is the
// operator's interrupt, from the first moments of the load to Install's
// answer: the device in flight finishes, the rest is left out, and the
// answer and the summary say so. Sent while the controller takes its image
// (the run answers as what it flashed: the controller's image waits for the
// reboot), or during the inventory at load (nothing is flashed).
std::vector<Outcome> signalRows() {
    struct Signal {
        const char* text;
        const char* whileFlashing;
        const char* atLoad;
    };
    std::vector<Signal> signals = {
        {"SIGINT", "InterruptWhileTheControllerTakesItsImage", "InterruptDuringTheInventory"},
        {"SIGTERM", "TerminationWhileTheControllerTakesItsImage", "TerminationDuringTheInventory"}};
#if !defined(_WIN32)
    signals.push_back({"SIGHUP", "HangUpWhileTheControllerTakesItsImage", "HangUpDuringTheInventory"});
    signals.push_back({"SIGQUIT", "QuitWhileTheControllerTakesItsImage", "QuitDuringTheInventory"});
#endif
    std::vector<Outcome> rows;
    for (const Signal& signal : signals) {
        const std::string fault = std::string("\"signal\": \"") + signal.text + "\"";
        rows.push_back(Outcome{signal.whileFlashing,
                               [fault](ProductRoad& t) {
                                   t.addToController(R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0xD2", )"
                                                     R"("reply": "interrupt", "count": 1, )" +
                                                     fault + " } ]");
                               },
                               2, 2, 102,
                               "A reboot is required to complete update.\r\nReboot needed to activate 1 new FW image\r\n"
                               "Flashing interrupted\r\nThe run was interrupted: 6 devices were left out: " +
                                   std::string(kSepAndDrivesLeftOut) + "\r\n",
                               "Canceling Flash of <SEP ZT BACKPLANE 12X", kControllerPending, "",
                               {{"sas:5000B5A000000030", ""}, {"nvme:ZTN0000001", ""}},
                               "Complete flash, status 21"});
        rows.push_back(Outcome{signal.atLoad,
                               [fault](ProductRoad& t) {
                                   t.addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x11", )"
                                                     R"("reply": "interrupt", "count": 1, )" +
                                                     fault + " } ]");
                               },
                               3, 3, 102, kNotAttemptedAfterAnInterrupt,
                               "Canceling Flash of <Vorel R4210 in Slot 1>", "", "",
                               {{"sas:5000B5A000000030", ""}, {"nvme:ZTN0000001", ""}}});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Signals, OutcomeMatrix, ::testing::ValuesIn(signalRows()),
                         [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// The drives of the demo server, each flashed its own way. The state file
// entry of a device (keyed by kind and identity), blanks collapsed; empty
// when the device kept nothing.
std::string stateEntry(const fs::path& stateFile, const std::string& key) {
    const std::string state = readFile(stateFile);
    const std::size_t at = state.find("\"" + key + "\"");
    if (at == std::string::npos) return {};
    const std::size_t end = state.find('}', at);
    return std::regex_replace(state.substr(at, end - at + 1), std::regex(R"(\s+)"), " ");
}

// What the setup log says of one device's flash: from its location line to
// its completion line.
std::string flashOf(const std::string& log, const std::string& location) {
    const std::size_t at = log.find("Location: " + location + "\n");
    if (at == std::string::npos) return {};
    const std::size_t done = log.find("Complete flash, status ", at);
    return log.substr(at, done == std::string::npos ? std::string::npos : log.find('\n', done) - at);
}

struct DriveFlash {
    const char* location;
    std::vector<const char*> steps;  // in this order
    int status;
    const char* stateKey;
    const char* state;  // the drive's state entry after the run
};

// The controller's SAS and SATA drives take a Fenrik image each, which the
// controller holds pending (status 21: the drive runs its old firmware until
// the controller applies the image, and its state entry names the new one);
// the adapter's SAS drive takes a direct WRITE BUFFER and its SATA drive a
// direct DOWNLOAD MICROCODE (entry mode 05h sent as subcommand 07h), each
// confirmed by the revision read back (status 20). The next run, a power
// cycle of the simulated server, finds every drive on the new firmware.
TEST_F(ProductRoad, DrivesBehindTheControllerAndTheAdapterAreFlashedEndToEnd) {
    const HostRun first = run("/s");
    ASSERT_EQ(first.status, 2) << first.out;
    const std::string log = setupLog();
    const std::string held = R"(: { "pendingOnController": true, "pendingRevision": "5.20", "revision": "5.00" })";
    const DriveFlash drives[] = {
        {"Drive 1I:1:1 (Vorel R4210 in Slot 1)",
         {"Build deferred mode 0x0E DDFF buffer: ", "success\nWrite DDFF buffer to disk : success\n",
          "Set DDFF buffer state to PENDING : success\nDeferred DDFF flash queued successfully\n"},
         21, "sas:5000B5A000000010", ""},
        {"Drive 1I:1:2 (Vorel R4210 in Slot 1)",
         {"Build deferred mode 0x05 DDFF buffer: ", "success\nWrite DDFF buffer to disk : success\n",
          "Set DDFF buffer state to PENDING : success\nDeferred DDFF flash queued successfully\n"},
         21, "ata:ZTS0000001", ""},
        {"Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)",
         {"Start direct immediate mode 0x0E flash : success\nImmediate flash confirmed successfully\n"}, 20,
         "sas:5000B5A000000030", R"("sas:5000B5A000000030": { "revision": "5.20" })"},
        {"Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)",
         {"Start direct immediate mode 0x07 flash : success\nImmediate flash confirmed successfully\n"}, 20,
         "ata:ZTS0000002", R"("ata:ZTS0000002": { "revision": "5.20" })"},
    };
    for (const DriveFlash& drive : drives) {
        SCOPED_TRACE(drive.location);
        const std::string flash = flashOf(log, drive.location);
        std::size_t at = 0;
        for (const char* step : drive.steps) {
            at = flash.find(step, at);
            ASSERT_NE(at, std::string::npos) << step << "\n" << flash;
        }
        EXPECT_NE(flash.find("Complete flash, status " + std::to_string(drive.status)), std::string::npos) << flash;
        const std::string expected = *drive.state ? drive.state : "\"" + std::string(drive.stateKey) + "\"" + held;
        EXPECT_EQ(stateEntry(stateFile(), drive.stateKey), expected);
    }

    // The second run: the controller and the drives are up to date; no
    // drive is flashed again.
    run("/s");
    const std::string again = setupLog();
    const std::size_t list = again.find("device(s) will not be updated\n");
    ASSERT_NE(list, std::string::npos) << again;
    const std::size_t reason = again.find("Reason:\n", list);
    ASSERT_NE(reason, std::string::npos) << again;
    EXPECT_EQ(again.compare(reason + 8, 29, "Device(s) are up-to-date and "), 0) << again.substr(reason);
    const std::string upToDate = again.substr(list, reason - list);
    for (const DriveFlash& drive : drives) {
        EXPECT_NE(upToDate.find(std::string(" * ") + drive.location + "\n"), std::string::npos) << upToDate;
        EXPECT_EQ(flashOf(again, drive.location), "") << drive.location;
    }
    for (const char* key : {"sas:5000B5A000000010", "ata:ZTS0000001"})
        EXPECT_EQ(stateEntry(stateFile(), key), "\"" + std::string(key) + "\": { \"revision\": \"5.20\" }");
}

// A controller that refuses to mark the drives' images pending: each
// drive's every mode fails, its status is set back, the last image built
// is dumped into the engineering log, and the drive ends with 107 while the
// other devices flash.
TEST_F(ProductRoad, WhenEveryModeFailsTheLastFenrikImageIsDumpedToTheLog) {
    addToController(R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0x37", "reply": )"
                    R"("checkCondition", "sense": { "key": 5, "asc": "0x24", "ascq": 0 } } ])");
    const HostRun result = run("/s");
    EXPECT_EQ(result.status, 1) << result.out;
    const std::string flash = flashOf(setupLog(), "Drive 1I:1:1 (Vorel R4210 in Slot 1)");
    std::size_t at = 0;
    for (const char* mode : {"0x0E", "0x07", "0x05"}) {
        at = flash.find(std::string("Build deferred mode ") + mode + " DDFF buffer: ", at);
        ASSERT_NE(at, std::string::npos) << mode << "\n" << flash;
        at = flash.find("Set DDFF buffer state to PENDING : failure\n", at);
        ASSERT_NE(at, std::string::npos) << mode << "\n" << flash;
    }
    EXPECT_NE(flash.find("Complete flash, status 107"), std::string::npos) << flash;
    // The dump of the mode 05h image: the header, status, request block and
    // its instructions (REQUEST SENSE, one WRITE BUFFER of the whole image,
    // the sleep, START STOP UNIT, TEST UNIT READY).
    const std::string log = componentLog();
    const std::size_t dump = log.find("\n GlO LO Sz  DDFF_HEADER\n === == ==  ===========\n");
    ASSERT_NE(dump, std::string::npos) << log;
    EXPECT_NE(log.find(" 000 00 04  dwSignature            436C4272", dump), std::string::npos);
    EXPECT_NE(log.find("sComponentVersion      5.20", dump), std::string::npos);
    EXPECT_NE(log.find("DDFF_SCSI_INST (5 of 5)", dump), std::string::npos);
    // Nothing is held for the drives; the controller itself took its image.
    EXPECT_EQ(stateEntry(stateFile(), "sas:5000B5A000000010"), "");
    EXPECT_EQ(stateEntry(stateFile(), "ata:ZTS0000001"), "");
    EXPECT_EQ(controllerState(), "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }");
}

// The boot drive on the chipset's SATA port (a generic adapter whose disk
// the operating system lists), once the package names its model and it runs
// an older version: flashed directly by DOWNLOAD MICROCODE through the port's
// ATA pass-through and confirmed by the revision it reads back.
TEST_F(ProductRoad, TheBootDriveOnTheGenericAdapterIsFlashedWhenThePackageNamesItsModel) {
    onlyBootDriveBehind();

    const std::string drive = "Drive ZTS0000003 (Generic HBA Kavel SATA AHCI controller in an unknown slot)";
    const HostRun result = run("/s");
    EXPECT_EQ(result.status, 0) << result.out;
    const std::string flash = flashOf(setupLog(), drive);
    EXPECT_NE(flash.find("Start direct immediate mode 0x07 flash : success\nImmediate flash confirmed successfully\n"),
              std::string::npos)
        << flash;
    EXPECT_NE(flash.find("Complete flash, status 20"), std::string::npos) << flash;
    EXPECT_EQ(stateEntry(stateFile(), "ata:ZTS0000003"), R"("ata:ZTS0000003": { "revision": "5.20" })");
}

// The NVMe drive on its own adapter (the operating system's NVMe driver, a
// disk the class driver reaches): offered, flashed through the disk class
// driver's WRITE BUFFER (download, then activation), which the OS layer
// turns into FIRMWARE IMAGE DOWNLOAD and FIRMWARE COMMIT, with /s and
// without. A drive that activates without a reset runs the image once its
// commit completes, as its firmware slot log read back after the flash
// shows (the image in the active slot, none waiting for the next reset):
// it is counted as activated (status 20). One that cannot, or whose commit
// answers that a reset is required, keeps the image in a slot for its next
// reset: it waits for the reboot (status 21). Either reports the new
// revision on the next run.
TEST_F(ProductRoad, TheNvmeDriveOnItsAdapterIsFlashedAndReportsTheNewRevision) {
    const std::string drive = "Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)";
    const std::string demo = server_;
    const char kRunsAtOnce[] = "Deferred flash activated at once: the drive runs the new firmware\n";
    const struct Case {
        const char* what;
        const char* drive;  // the members the NVMe drive's entry gains
        const char* options;
        std::vector<std::string> counts;
        int status;         // the drive's completion status
        const char* state;  // its state entry after the run
    } cases[] = {
        {"runs at once, with /s", "", "/s",
         {"3 new FW images have been activated", "Reboot needed to activate 4 new FW images"}, 20,
         R"("nvme:ZTN0000001": { "activeSlot": 1, "slots": [ "5.20", "" ] })"},
        {"runs at once", "", "",
         {"3 new FW images have been activated", "Reboot needed to activate 4 new FW images"}, 20,
         R"("nvme:ZTN0000001": { "activeSlot": 1, "slots": [ "5.20", "" ] })"},
        {"waits for its reset, with /s", R"("activationWithoutReset": false,)", "/s",
         {"2 new FW images have been activated", "Reboot needed to activate 5 new FW images"}, 21,
         R"("nvme:ZTN0000001": { "activeSlot": 1, "nextSlot": 2, "slots": [ "5.00", "5.20" ] })"},
        {"waits for its reset", R"("activationWithoutReset": false,)", "",
         {"2 new FW images have been activated", "Reboot needed to activate 5 new FW images"}, 21,
         R"("nvme:ZTN0000001": { "activeSlot": 1, "nextSlot": 2, "slots": [ "5.00", "5.20" ] })"},
        {"commit answers a reset is required, with /s", R"("commitResetStatus": "conventional",)", "/s",
         {"2 new FW images have been activated", "Reboot needed to activate 5 new FW images"}, 21,
         R"("nvme:ZTN0000001": { "activeSlot": 1, "nextSlot": 1, "slots": [ "5.20", "" ] })"},
        {"commit answers a reset is required", R"("commitResetStatus": "conventional",)", "",
         {"2 new FW images have been activated", "Reboot needed to activate 5 new FW images"}, 21,
         R"("nvme:ZTN0000001": { "activeSlot": 1, "nextSlot": 1, "slots": [ "5.20", "" ] })"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_ = demo;
        replaceInServer("\"serialNumber\": \"ZTN0000001\",", "\"serialNumber\": \"ZTN0000001\", " + std::string(c.drive));
        fs::remove(stateFile());
        const HostRun first = run(c.options);
        ASSERT_EQ(first.status, 2) << first.out;
        const std::vector<std::string> lines = messageLines(first.out);
        for (const std::string& count : c.counts)
            EXPECT_NE(std::find(lines.begin(), lines.end(), count), lines.end()) << count << "\n" << first.out;
        const std::string log = componentLog();
        EXPECT_NE(log.find("The following 7 devices are supported\n"), std::string::npos) << log;
        const std::size_t flash = log.find("Flashing device: " + drive + "\n");
        ASSERT_NE(flash, std::string::npos) << log;
        const std::size_t download = log.find("Sending SCSI Write Buffer mode 0xE request", flash);
        const std::size_t activate = log.find("Sending SCSI Write Buffer mode 0xF request", download);
        const std::size_t done = log.find("Complete flash, status ", flash);
        ASSERT_NE(download, std::string::npos) << log.substr(flash);
        ASSERT_NE(activate, std::string::npos) << log.substr(flash);
        ASSERT_NE(done, std::string::npos) << log.substr(flash);
        EXPECT_LT(activate, done);
        const std::string itsFlash = log.substr(flash, log.find('\n', done) - flash);
        EXPECT_NE(itsFlash.find("Complete flash, status " + std::to_string(c.status)), std::string::npos) << itsFlash;
        EXPECT_EQ(itsFlash.find(kRunsAtOnce) != std::string::npos, c.status == 20) << itsFlash;
        EXPECT_EQ(stateEntry(stateFile(), "nvme:ZTN0000001"), c.state);

        // The next run finds the drive on the package's version.
        const HostRun second = run(c.options);
        const std::string again = componentLog();
        const std::size_t entry = again.find("\t\t" + drive + "\n");
        ASSERT_NE(entry, std::string::npos) << again;
        EXPECT_NE(again.find("Firmware:         5.20\n", entry), std::string::npos) << again.substr(entry, 600);
        if (std::string(c.options) == "/s") {
            EXPECT_EQ(again.find("Flashing device: " + drive), std::string::npos) << second.out;
        }
    }
    server_ = demo;
}

// One device runs a revision of its own while every other runs the
// package's (5.20): the revision is read whole, as wide as the device
// reports it (eight characters of a SATA drive's IDENTIFY DEVICE data, of an
// NVMe drive's Identify Controller data, a controller's long version, four
// of a SAS drive's or an enclosure processor's INQUIRY), and compared by the
// version rules: with /s a device on the package's version in another form
// (05.20, " 5.20", 05.20.00) or on a newer one is neither rewritten nor
// downgraded, one on an older one is flashed; without /s every device is
// flashed and its read-back after the flash judges it on the new firmware.
struct RevisionRow {
    const char* device;    // the demo server's device
    const char* revision;  // what it runs
    const char* options;
    bool flashed;          // it takes the package's image
    int exitCode;
};

void PrintTo(const RevisionRow& row, std::ostream* out) {
    *out << row.device << " on '" << row.revision << "' " << row.options;
}

class RevisionRoad : public ProductRoad, public ::testing::WithParamInterface<RevisionRow> {
public:
    // The device runs revision, every other device the package's version.
    void runRevision(const std::string& device, const std::string& revision) {
        runImageVersions();
        if (device == "ctrl") {
            // A running version longer than the four characters of its short
            // field: the long form, which bit 29 of dword 286 marks valid.
            addToController(R"("board": { "identity": { "buildFieldsInvalid": true, "firmwareTag": ")" + revision +
                            R"(" } })");
        } else if (device == "nvme0") {
            replaceInServer(R"("serialNumber": "ZTN0000001",
          "firmwareRevision": "5.20")",
                            R"("serialNumber": "ZTN0000001",
          "firmwareRevision": ")" + revision + "\"");
        } else {
            for (const auto& [before, after] : kRevisionFields.at(device))
                replaceInServer(before + std::string("5.20") + after, before + revision + after);
        }
    }
    // A device's name in the logs and its key in the state file.
    struct Names {
        const char* name;
        const char* stateKey;
    };
    static inline const std::map<std::string, Names> kDevices = {
        {"ctrl", {"Vorel R4210 in Slot 1", "ctl:ra4210"}},
        {"backplane", {"SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1)", "ses:5000B5A000000E00"}},
        {"bay1", {"Drive 1I:1:1 (Vorel R4210 in Slot 1)", "sas:5000B5A000000010"}},
        {"bay2", {"Drive 1I:1:2 (Vorel R4210 in Slot 1)", "ata:ZTS0000001"}},
        {"hba-bay1", {"Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)", "sas:5000B5A000000030"}},
        {"hba-bay2", {"Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)", "ata:ZTS0000002"}},
        {"nvme0", {"Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)", "nvme:ZTN0000001"}},
    };
    // The texts around a device's revision in the server (and in the
    // controller's enclosure box, for the enclosure processor).
    static inline const std::map<std::string, std::vector<std::pair<std::string, std::string>>> kRevisionFields = {
        {"backplane",
         {{"\"product\": \"ZT BACKPLANE 12X\",\n          \"revision\": \"", "\""},
          {"\"product\": \"ZT BACKPLANE 12X\",\n              \"revision\": \"", "\""}}},
        {"bay1", {{"\"revision\": \"", "\",\n          \"serial\": \"ZT00000001\""}}},
        {"bay2", {{"\"serial\": \"ZTS0000001\",\n          \"revision\": \"", "\""}}},
        {"hba-bay1", {{"\"revision\": \"", "\",\n          \"serial\": \"ZT00000002\""}}},
        {"hba-bay2", {{"\"serial\": \"ZTS0000002\",\n          \"revision\": \"", "\""}}},
    };
    // The revision the hardware report of the engineering log gives the
    // device: the Firmware line among the details of its entry (the report
    // names a drive again, without details, under its controller).
    std::string reportedRevision(const std::string& name) const {
        std::istringstream log(componentLog());
        bool inEntry = false;
        for (std::string line; std::getline(log, line);) {
            const std::size_t text = line.find_first_not_of('\t');
            if (text == std::string::npos) {
                inEntry = false;
            } else if (line.compare(text, std::string::npos, name) == 0) {
                inEntry = true;
            } else if (inEntry && line.compare(text, 9, "Firmware:") == 0) {
                const std::size_t value = line.find_first_not_of(' ', text + 9);
                return value == std::string::npos ? std::string() : line.substr(value);
            } else if (inEntry && line.find(": ", text) == std::string::npos) {
                inEntry = false;
            }
        }
        return "(not reported)";
    }
};

TEST_P(RevisionRoad, IsReadWholeAndComparedByTheVersionRules) {
    const RevisionRow& row = GetParam();
    runRevision(row.device, row.revision);
    const Names& names = kDevices.at(row.device);
    const HostRun result = run(row.options);
    EXPECT_EQ(result.status, row.exitCode) << result.out;
    const std::string trimmedRevision = std::regex_replace(row.revision, std::regex("^ +| +$"), "");
    EXPECT_EQ(std::regex_replace(reportedRevision(names.name), std::regex(" +$"), ""), trimmedRevision);
    const std::string state = deviceState(names.stateKey);
    if (row.flashed) {
        EXPECT_NE(state.find("\"5.20\""), std::string::npos) << state;
        const std::string flash = flashOf(setupLog(), names.name);
        EXPECT_NE(flash.find("Complete flash, status 2"), std::string::npos) << flash;
        EXPECT_EQ(result.out.find(std::string(names.name) + " failed"), std::string::npos) << result.out;
    } else {
        EXPECT_EQ(state, "");
        EXPECT_EQ(flashOf(setupLog(), names.name), "");
        EXPECT_NE(setupLog().find(std::string(" * ") + names.name + "\n"), std::string::npos) << setupLog();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Revisions, RevisionRoad,
    ::testing::ValuesIn(std::vector<RevisionRow>{
        // The package's version in another form, and newer versions of five
        // to eight characters: left alone under /s.
        {"bay2", "05.20", "/s", false, 3},       {"bay2", " 5.20", "/s", false, 3},
        {"bay2", "05.20.00", "/s", false, 3},    {"bay2", "10.00", "/s", false, 3},
        {"bay2", "15.00", "/s", false, 3},       {"bay2", "5.100", "/s", false, 3},
        {"bay2", "6.00.01", "/s", false, 3},     {"bay2", "5.20.1", "/s", false, 3},
        {"nvme0", "05.20", "/s", false, 3},      {"nvme0", " 5.20", "/s", false, 3},
        {"nvme0", "05.20.00", "/s", false, 3},   {"nvme0", "5.100", "/s", false, 3},
        {"nvme0", "10.00", "/s", false, 3},      {"nvme0", "6.00.01", "/s", false, 3},
        {"hba-bay2", "05.20", "/s", false, 3},   {"hba-bay2", " 5.20", "/s", false, 3},
        {"hba-bay2", "5.100", "/s", false, 3},   {"hba-bay2", "10.00", "/s", false, 3},
        {"ctrl", "05.20", "/s", false, 3},       {"ctrl", " 5.20", "/s", false, 3},
        {"ctrl", "5.100", "/s", false, 3},       {"ctrl", "10.00", "/s", false, 3},
        // Four characters are all a SAS drive's and an enclosure
        // processor's revision holds.
        {"bay1", "10.0", "/s", false, 3},        {"hba-bay1", "10.0", "/s", false, 3},
        {"backplane", "10.0", "/s", false, 3},   {"backplane", "6.00", "/s", false, 3},
        // Older versions, of five to eight characters too: flashed.
        {"bay2", "5.19.99", "/s", true, 2},      {"bay2", "4.99.99", "/s", true, 2},
        {"bay2", "5.1", "/s", true, 2},          {"nvme0", "5.19.99", "/s", true, 0},
        {"nvme0", "05.19", "/s", true, 0},       {"hba-bay2", "4.99.99", "/s", true, 0},
        {"ctrl", "5.19.99", "/s", true, 2},      {"bay1", "5.1", "/s", true, 2},
        {"hba-bay1", "5.1", "/s", true, 0},      {"backplane", "5.1", "/s", true, 2},
        // Without /s every device is flashed, whatever it runs, and the
        // read-back after the flash finds the new firmware.
        {"bay2", "10.00", "", true, 2},          {"nvme0", "5.100", "", true, 2},
        {"hba-bay2", "10.00", "", true, 2},      {"hba-bay2", "05.20.00", "", true, 2},
        {"hba-bay1", "10.0", "", true, 2},
    }));

// A controller lists ten more drives (4 to 13) and no drive's identity can
// be read: Install's message names them all in the order of their numbers
// (2 before 10), not as text sorts them, nor as the tree holds them.
TEST_F(ProductRoad, DrivesThatCouldNotBeReadAreNamedInTheOrderOfTheirNumbers) {
    std::string drives, luns;
    for (int number = 4; number <= 13; ++number) {
        const std::string n = std::to_string(number);
        drives += R"({ "number": )" + n + R"(, "interface": "sas", "media": "ssd", "vendor": "ZJ", )"
                  R"("product": "ZT1200SAS", "serialNumber": "ZTX00000)" + (number < 10 ? "0" + n : n) +
                  R"(", "location": { "port": "1I", "box": 1, "bay": )" + n +
                  R"( }, "firmwareRevision": "5.00", "wwid": "5000B5A0000011)" + (number < 10 ? "0" + n : n) +
                  R"(" }, )";
        luns += R"({ "type": "sas", "number": )" + n + " }, ";
    }
    replaceInServer("\"physicalDrives\": [", "\"physicalDrives\": [ " + drives);
    replaceInServer("\"physicalLuns\": [", "\"physicalLuns\": [ " + luns);
    addToController(R"("faults": [ )" + hardwareErrorOn("0x26", "0x15") + " ]");
    const HostRun result = run("/s");
    EXPECT_EQ(result.status, 1) << result.out;
    std::string names;
    for (int number : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})
        names += "Drive number " + std::to_string(number) + " (Vorel R4210 in Slot 1), ";
    EXPECT_NE(result.out.find("\n" + names + "Enclosure processor, drive number 3 (Vorel R4210 in Slot 1) could not be "
                              "read (IDENTIFY PHYSICAL DRIVE failed: sense key 4h, ASC 44h, ASCQ 00h)"),
              std::string::npos)
        << result.out;
}

// A drive whose serial number holds bytes beyond ASCII (a line separator's
// three in UTF-8) is read with blanks for them, as for its control
// characters: its name in the logs and in Install's message holds neither
// the bytes nor a rendering of them.
TEST_F(ProductRoad, ADrivesSerialNumberBeyondAsciiIsReadWithBlanks) {
    replaceInServer("\"serial\": \"ZT00000002\"", "\"serial\": \"ZT0\\u202802\"");
    // Its download fails, so that Install's message names it.
    addFaultAfter("\"name\": \"hba-bay1\",", R"({ "opcode": "0x3B", )" CORVEX_HARDWARE_ERROR " }");
    const HostRun result = run("/s");
    EXPECT_EQ(result.status, 1) << result.out;
    const std::string name = "Drive ZT0   02 (CSMI HBA Host Bus Adapter in Slot 2)";
    EXPECT_NE(result.out.find("\n" + name + " was not flashed: "), std::string::npos) << result.out;
    const std::string logs = setupLog() + componentLog();
    EXPECT_NE(logs.find(name), std::string::npos);
    for (const std::string& text : {result.out, logs}) {
        EXPECT_EQ(text.find("ZT0<"), std::string::npos);
        EXPECT_EQ(text.find("\xE2\x80\xA8"), std::string::npos);
        EXPECT_EQ(text.find("\\u2028"), std::string::npos);
    }
}

// A drive that runs the package's version in another form after its flash
// (it reports 05.20 for the package's image) runs the package's version:
// its flash is confirmed, not failed as a third revision.
TEST_F(ProductRoad, ADriveThatReadsBackThePackagesVersionInAnotherFormRunsIt) {
    runImageVersions();
    replaceInServer("\"serial\": \"ZTS0000002\",\n          \"revision\": \"5.20\"",
                    "\"serial\": \"ZTS0000002\",\n          \"revision\": \"5.00\"");
    replaceInServer("\"name\": \"hba-bay2\",", "\"name\": \"hba-bay2\", \"takesRevision\": \"05.20\",");
    const HostRun result = run("/s");
    EXPECT_EQ(result.status, 0) << result.out;
    const std::string flash = flashOf(setupLog(), "Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)");
    EXPECT_NE(flash.find("Immediate flash confirmed successfully\n"), std::string::npos) << flash;
    EXPECT_NE(flash.find("Complete flash, status 20"), std::string::npos) << flash;
    EXPECT_EQ(stateEntry(stateFile(), "ata:ZTS0000002"), R"("ata:ZTS0000002": { "revision": "05.20" })");
}

// A controller reply that gives its own length (IDENTIFY CONTROLLER's full
// length at 196, SENSE BUS PARAMETERS' at 412) is whole when all of that
// length came: drive maps past it are absent, not cut, and the controller
// and its drives are updated as in the clean run, with /s and without. One
// that came back short of its own length is still a read that failed.
struct ReplyLengthRow {
    const char* name;
    const char* controllerMembers;
    const char* options;
    const char* unread;  // the line naming what could not be read; empty: whole
};

void PrintTo(const ReplyLengthRow& row, std::ostream* out) { *out << row.name << " " << row.options; }

class ReplyLengthRoad : public ProductRoad, public ::testing::WithParamInterface<ReplyLengthRow> {};

TEST_P(ReplyLengthRoad, AReplyWholeByItsOwnLengthIsWhole) {
    const ReplyLengthRow& row = GetParam();
    addToController(row.controllerMembers);
    const HostRun result = run(row.options);
    // A controller the run could not read is a failure of the run; the
    // devices it reads are updated all the same.
    EXPECT_EQ(result.status, *row.unread == '\0' ? 2 : 1) << result.out;
    if (*row.unread == '\0') {
        EXPECT_EQ(result.out.find("could not be read"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("Reboot needed to activate 4 new FW images\n"), std::string::npos) << result.out;
        EXPECT_EQ(controllerState(), kControllerPending);
        for (const auto& [key, state] : kHeldByTheController) EXPECT_EQ(deviceState(key), state) << key;
    } else {
        EXPECT_NE(result.out.find(row.unread), std::string::npos) << result.out;
        EXPECT_EQ(controllerState(), "");
        for (const auto& [key, state] : kHeldByTheController) EXPECT_EQ(deviceState(key), "") << key;
    }
}

INSTANTIATE_TEST_SUITE_P(
    OwnLengths, ReplyLengthRoad,
    ::testing::ValuesIn(std::vector<ReplyLengthRow>{
        // Whole by its own length, its drive maps (from 1024) past it or cut
        // by it.
        {"Identify1025", R"("replyLengths": { "11h": 1025 })", "/s", ""},
        {"Identify1025", R"("replyLengths": { "11h": 1025 })", "", ""},
        {"Identify1087", R"("replyLengths": { "11h": 1087 })", "/s", ""},
        {"Identify1119", R"("replyLengths": { "11h": 1119 })", "/s", ""},
        {"Identify1119", R"("replyLengths": { "11h": 1119 })", "", ""},
        {"Identify1024", R"("replyLengths": { "11h": 1024 })", "/s", ""},
        {"Identify512", R"("replyLengths": { "11h": 512 })", "/s", ""},
        // A box record whose own length ends before its bay map (from 1400).
        {"Box416", R"("replyLengths": { "65h": 416 })", "/s", ""},
        {"Box1400", R"("replyLengths": { "65h": 1400 })", "", ""},
        // Short of its own length: cut, a failed read.
        {"IdentifyCut", R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x11", "reply": "shortReply", "bytes": 1100 } ])",
         "/s", "(its cage could not be read: IDENTIFY CONTROLLER came back cut short)"},
        {"BoxCut", R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x65", "reply": "shortReply", "bytes": 1420 } ])",
         "", "(its cage could not be read: SENSE BUS PARAMETERS failed)"},
    }));

// The adapter's SAS drive without its identity pages or its serial number:
// what the flash needs (its model, revision and ways of taking firmware)
// comes from INQUIRY and its other pages, so it is flashed as its clean twin
// is; without a serial number it is named by the SAS address the adapter
// reaches it at, in every line, and never by a blank.
struct NamelessDriveRow {
    const char* name;
    const char* members;  // added to hba-bay1's entry
    const char* options;
    const char* shownAs;
};

void PrintTo(const NamelessDriveRow& row, std::ostream* out) { *out << row.name << " " << row.options; }

class NamelessDriveRoad : public ProductRoad, public ::testing::WithParamInterface<NamelessDriveRow> {};

TEST_P(NamelessDriveRoad, IsFlashedAndNamed) {
    const NamelessDriveRow& row = GetParam();
    if (*row.members != '\0') addToDrive("ZT00000002", row.members);
    const HostRun result = run(row.options);
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_NE(result.out.find("3 new FW images have been activated\n"), std::string::npos) << result.out;
    const std::string name = std::string(row.shownAs) + " (CSMI HBA Host Bus Adapter in Slot 2)";
    const std::string flash = flashOf(setupLog(), name);
    EXPECT_NE(flash.find("Complete flash, status 20"), std::string::npos) << setupLog();
    EXPECT_EQ(deviceState("sas:5000B5A000000030"), R"("sas:5000B5A000000030": { "revision": "5.20" })");
    for (const std::string& text : {setupLog(), componentLog(), result.out})
        EXPECT_EQ(text.find("Drive  ("), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    NamelessDrives, NamelessDriveRoad,
    ::testing::ValuesIn(std::vector<NamelessDriveRow>{
        // No device identification page (83h) in the list of pages.
        {"NoIdentificationPage", R"("vpdPages": { "00": "000000020080" })", "/s", "Drive ZT00000002"},
        {"NoIdentificationPage", R"("vpdPages": { "00": "000000020080" })", "", "Drive ZT00000002"},
        // A page without a name of the drive (a vendor designator only).
        {"NoNameInItsPage", R"("vpdPages": { "83": "008300100201000C5A454E5441524F2020202020" })", "/s",
         "Drive ZT00000002"},
        // Neither that page nor a serial number page.
        {"NoIdentityPages", R"("vpdPages": { "00": "0000000100" })", "/s", "Drive at SAS address 5000B5A000000031"},
        {"NoIdentityPages", R"("vpdPages": { "00": "0000000100" })", "", "Drive at SAS address 5000B5A000000031"},
        // A blank serial number.
        {"BlankSerialNumber", R"("vpdPages": { "80": "00800000" })", "/s", "Drive at SAS address 5000B5A000000031"},
        {"BlankSerialNumber", R"("vpdPages": { "80": "0080000A20202020202020202020" })", "",
         "Drive at SAS address 5000B5A000000031"},
    }));

#if defined(__linux__)
// Every image file is opened once for each time a task reads it, and read
// through that open: no look at it by its path comes before or after.
TEST_F(ProductRoad, EachImageIsOpenedOnceForEachRead) {
    OpenWatch watch(package());
    ASSERT_TRUE(watch.watching());
    const HostRun result = run("/s");
    std::map<std::string, int> opens = watch.stop();
    ASSERT_EQ(result.status, 2) << result.out;
    const std::string log = componentLog();
    for (const char* image : {"746374726c0076352e323000.fw", "747365700076352e323000.fw", "746469736b0076352e323000.fw"}) {
        const std::string read = std::string("Using firmware image .\\") + image + "\nFirmware Image Size ";
        int reads = 0;
        for (std::size_t at = log.find(read); at != std::string::npos; at = log.find(read, at + 1)) ++reads;
        EXPECT_GE(reads, 1) << image;
        EXPECT_EQ(opens[image], reads) << image;
    }
}
#endif

// The controller's image is a named pipe: it is never opened (an open
// would wait for a writer and hold the task until its time-out); the
// controller gets no image at once, the other devices theirs.
TEST_F(ProductRoad, AControllerImageThatIsANamedPipeIsNotOpened) {
#if defined(_WIN32)
    GTEST_SKIP() << "named pipes live outside the file system on Windows";
#else
    const fs::path image = package() / "746374726c0076352e323000.fw";
    fs::remove(image);
    ASSERT_EQ(::mkfifo(image.c_str(), 0600), 0);
    const HostRun result = run("/s");
    EXPECT_EQ(result.status, 1) << result.out;
    const std::size_t message = result.out.find("Message: A fatal error occurred.");
    ASSERT_NE(message, std::string::npos) << result.out;
    EXPECT_NE(result.out.find("FW Image .\\746374726c0076352e323000.fw is not a regular file", message),
              std::string::npos)
        << result.out;
    EXPECT_NE(componentLog().find("Complete flash, status 150\nInternal error\n\tFW Image"), std::string::npos)
        << componentLog();
    EXPECT_EQ(controllerState(), "");
    EXPECT_EQ(sepState(), kSepPending);
#endif
}

// A buffer too small for the status's sentence takes as much of it as fits,
// cut at a character and followed by the terminating zero: the host learns
// how the run ended. Standard output carries the message whole.
TEST_F(ProductRoad, ABufferTooSmallForTheSentenceTakesAsMuchOfItAsFits) {
    const HostRun result = run("/s -- --buffer 30");
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_NE(result.out.find("\nMessage: A reboot is required to compl\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nExit Status: 2\nA reboot is required to complete update.\n"), std::string::npos)
        << result.out;
}

// The controller fails every SENSE DEFERRED UPDATE STATUS (BMIC 27h in a
// CDB 26h) with a hardware error: both of its drives took their images,
// which the controller holds for the next reboot, and each fails 130. Each
// stands in Install's message by its own line, with its reason and what it
// holds; the counts say the same.
TEST_F(ProductRoad, EveryDeviceWhoseFlashFailedStandsInTheMessageWithItsReason) {
    addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x27", "reply": "checkCondition", )"
                    R"("sense": { "key": 4, "asc": "0x44", "ascq": 0 } } ])");
    const HostRun result = run("/s");
    EXPECT_EQ(result.status, 1) << result.out;
    std::string whole;
    const std::vector<std::string> lines = messageLines(result.out, &whole);
    ASSERT_GE(lines.size(), 4u) << result.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"A fatal error occurred. See engineering log for details.",
                                        "2 flash attempts failed", "3 new FW images have been activated",
                                        "Reboot needed to activate 4 new FW images"}))
        << result.out;
    for (const char* drive : {"Drive 1I:1:1 (Vorel R4210 in Slot 1)", "Drive 1I:1:2 (Vorel R4210 in Slot 1)"}) {
        const std::string line = std::string(drive) +
                                 " failed to flash and holds the new FW image (it runs after the next system reboot): "
                                 "Command failed; Device " + drive + " of type 4 failed BMIC SenseDeferredUpdateStatus";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << drive << "\n" << result.out;
    }
    EXPECT_EQ(deviceState("sas:5000B5A000000010"), kSasPendingOnController);
    EXPECT_EQ(deviceState("ata:ZTS0000001"), kAtaPendingOnController);
}

// Every run writes its record beside its engineering log, or, refused
// before it, in the log folder by its start time: the demo, a faulted run, a
// run refused for its option or its package, discovery, help and version.
// The record holds the run's answer and its devices' values, and both logs
// say where it is.
TEST_F(ProductRoad, EveryRunKeepsItsRecord) {
    struct Case {
        const char* what;
        std::string options;
        std::function<void(ProductRoad&)> arrange;
        int internalStatus;
        int answer;  // Install's
        std::string sentence;
        std::size_t devices;  // the record's
        std::string component = "QV100520";
        // A device's entry, by name, holding these members.
        std::string device = "";
        nlohmann::json holds = nlohmann::json::object();
    };
    const std::string hbaSas = "Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)";
    const Case cases[] = {
        {"the demo", "/s", nullptr, 21, 2, "A reboot is required to complete update.", 11, "QV100520",
         "Vorel R4210 in Slot 1",
         {{"value", "waits-reboot"}, {"class", "controller"}, {"slot", "1"}, {"revisionBefore", "1.00"},
          {"pendingRevision", "5.20"}, {"status", 21}}},
        {"a faulted run", "/s",
         [](ProductRoad& t) {
             t.addToDrive("ZT00000002", R"("faults": [ { "opcode": "0x3B", )" + std::string(kHardwareError) + " } ]");
         },
         107, 0, "A fatal error occurred. See engineering log for details.", 11, "QV100520", hbaSas,
         {{"value", "keeps-former"},
          {"class", "drive"},
          {"protocol", "sas"},
          {"serial", "ZT00000002"},
          {"sasAddress", "0x5000b5a000000031"},
          {"controller", "CSMI HBA Host Bus Adapter in Slot 2"},
          {"flashFailed", true},
          {"reason", {{"request", "WRITE BUFFER"}, {"kind", "scsi"}, {"opcode", "0x3B"}, {"answer", "check-condition"},
                      {"senseKey", "0x4"}, {"asc", "0x44"}}}}},
        {"a refused option", "/zz", nullptr, 106, 0, "A fatal error occurred.", 0, "Component"},
        {"discovery", "/d", nullptr, 3, 3, "Device discovery complete", 11, "QV100520", "Vorel R4210 in Slot 1",
         {{"value", "not-wanted"}, {"rule", "discovery"}}},
        {"help", "/?", nullptr, 10, 3, "QV100520.exe - Kavel Storage Firmware (Demo)", 0},
        {"version", "/version", nullptr, 10, 3, "QV100520.exe - Kavel Storage Firmware (Demo)", 0},
        // Last: the package loses its component document.
        {"a refused package", "/s", [](ProductRoad& t) { fs::remove(t.package() / "QV100520.xml"); }, 106, 0,
         "A fatal error occurred.", 0, "Component"},
    };
    const std::string demo = server_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_ = demo;
        fs::remove(stateFile());
        if (c.arrange) c.arrange(*this);
        const HostRun result = run(c.options);
        fs::path path;
        for (const auto& entry : fs::directory_iterator(logFolder()))
            if (std::regex_match(entry.path().filename().string(),
                                 std::regex(c.component + R"(_\d{4}(_\d\d){5}\.json)")))
                path = entry.path();
        ASSERT_FALSE(path.empty()) << c.component << "\n" << result.out;
        const nlohmann::json record = nlohmann::json::parse(readFile(path));
        EXPECT_EQ(record["answer"]["internalStatus"], c.internalStatus);
        EXPECT_EQ(record["answer"]["status"], c.answer);
        EXPECT_EQ(record["answer"]["sentence"].get<std::string>().rfind(c.sentence, 0), 0u) << record["answer"];
        EXPECT_EQ(record["arguments"], nlohmann::json::array({c.options}));
        EXPECT_EQ(record["interrupted"], false);
        EXPECT_EQ(record["devices"].size(), c.devices) << record.dump(1);
        // Both logs say where it is, where each was written.
        const std::string shown = "Run record: " + (logFolder() / path.filename()).string();
        EXPECT_NE(setupLog().find(replaceAll(shown, "/tvksystem/log/", "\\tvksystem\\log\\")), std::string::npos)
            << setupLog();
        if (!componentLog().empty()) {
            EXPECT_NE(componentLog().find(replaceAll(shown, "/tvksystem/log/", "\\tvksystem\\log\\")),
                      std::string::npos);
        }
        if (c.device.empty()) continue;
        const auto found = std::find_if(record["devices"].begin(), record["devices"].end(),
                                        [&](const nlohmann::json& d) { return d["name"] == c.device; });
        ASSERT_NE(found, record["devices"].end()) << record.dump(1);
        expectHolds(*found, c.holds, c.device);
    }
    server_ = demo;
}

// The operator's interrupt during the inventory: no device is flashed, and
// the line after the status's sentence says that the run was interrupted
// and names every device it left out, in the order the run would have
// flashed them.
TEST_F(ProductRoad, AnInterruptBeforeAnyFlashIsSaidRightAfterTheSentence) {
    addToDrive("ZT00000001", R"("faults": [ { "opcode": "0x12", "reply": "interrupt", "count": 1 } ])");
    const HostRun result = run("/s");
    EXPECT_EQ(result.status, 3) << result.out;
    EXPECT_NE(result.out.find("\nMessage: " + kNotAttemptedAfterAnInterrupt + "Flashing interrupted\r\n\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(controllerState(), "");
}

// An interrupt leaves out the devices after it: nothing was sent to them, so
// none is counted as a flash attempt that failed. Wherever the interrupt
// comes (during the inventory at load, as the first task pauses the
// controller, while the controller takes its image, after a drive's
// immediate flash), with /s and without, Install's message names as many
// devices left out as the run cancelled, and the summary on standard
// output and the setup log's summary say what the message says.
TEST_F(ProductRoad, AnInterruptedRunCountsNoAttemptItNeverMade) {
    struct Case {
        const char* what;
        std::function<void(ProductRoad&)> arrange;
        int silentExit;  // with /s
        int plainExit;   // without
        std::size_t leftOut;
        bool beforeAnyFlash;
        const char* failed = nullptr;  // the count of the attempts that failed, if any
    } cases[] = {
        {"during the inventory",
         [](ProductRoad& t) {
             t.addToController(R"("faults": [ { "opcode": "0x26", "reply": "interrupt", "count": 1 } ])");
         },
         3, 3, 7, true},
        {"as the first task pauses the controller",
         [](ProductRoad& t) {
             t.addToController(R"("faults": [ { "bmicOpcode": "0x98", "reply": "interrupt", "count": 1 } ])");
         },
         3, 3, 7, true},
        {"while the controller takes its image",
         [](ProductRoad& t) {
             t.addToController(
                 R"("faults": [ { "opcode": "0x27", "bmicOpcode": "0xD2", "reply": "interrupt", "count": 1 } ])");
         },
         2, 2, 6, false},
        {"after an immediate flash",
         [](ProductRoad& t) {
             t.onlyAdapterDrivesBehind();
             t.addToDrive("ZT00000002", R"("faults": [ { "opcode": "0x3B", "reply": "interrupt", "count": 1 } ])");
         },
         0, 2, 1, false},
        // A failure outranks the interrupt: its status stands, and the
        // message names what the interrupt left out all the same.
        {"during a flash that fails",
         [](ProductRoad& t) {
             t.onlyAdapterDrivesBehind();
             t.addToDrive("ZT00000002", "\"activationFails\": true, "
                                        R"("faults": [ { "opcode": "0x3B", "reply": "interrupt", "count": 1 } ])");
         },
         1, 1, 1, false, "1 flash attempt failed"},
    };
    const std::string demo = server_;
    for (const Case& c : cases) {
        for (const std::string options : {"/s", ""}) {
            SCOPED_TRACE(std::string(c.what) + (options.empty() ? ", without /s" : ", with /s"));
            server_ = demo;
            fs::remove(stateFile());
            c.arrange(*this);
            const HostRun result = run(options);
            EXPECT_EQ(result.status, options.empty() ? c.plainExit : c.silentExit) << result.out;
            std::string whole;
            const std::vector<std::string> lines = messageLines(result.out, &whole);
            const std::string said = std::string(c.beforeAnyFlash ? "The run was interrupted before any device was "
                                                                    "flashed: "
                                                                  : "The run was interrupted: ") +
                                     std::to_string(c.leftOut) + (c.leftOut == 1 ? " device was" : " devices were") +
                                     " left out: ";
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.rfind(said, 0) == 0; }),
                      1)
                << said << "\n" << result.out;
            // As many devices cancelled as the message says were left out.
            const std::string engineering = componentLog();
            std::size_t cancelled = 0;
            for (std::size_t at = engineering.find("Canceling Flash of <"); at != std::string::npos;
                 at = engineering.find("Canceling Flash of <", at + 1))
                ++cancelled;
            EXPECT_EQ(cancelled, c.leftOut) << engineering;
            // No attempt is counted that was never made, on any outlet.
            const std::string setup = setupLog();
            for (const std::string* text : {&result.out, &setup}) {
                EXPECT_EQ(text->find("user interrupt"), std::string::npos) << *text;
                if (c.failed == nullptr) {
                    EXPECT_EQ(text->find("flash attempt"), std::string::npos) << *text;
                } else {
                    EXPECT_NE(text->find(std::string("\n") + c.failed + "\n"), std::string::npos) << *text;
                }
            }
            // The summary on standard output, and in the setup log, ends
            // with the message, line for line.
            std::string message;
            for (const std::string& line : lines) message += line + "\n";
            const std::size_t start = result.out.find("============ Summary ============\n");
            const std::size_t end = result.out.find("Install: status ");
            ASSERT_NE(start, std::string::npos) << result.out;
            ASSERT_NE(end, std::string::npos) << result.out;
            const std::string summary = result.out.substr(start, end - start);
            EXPECT_GE(summary.size(), message.size());
            EXPECT_EQ(summary.substr(summary.size() - message.size()), message) << result.out;
            EXPECT_NE(setup.find(summary), std::string::npos) << summary << "\n" << setup;
        }
    }
    server_ = demo;
}

#if defined(__linux__)
// Outside text keeps to its line. A second component XML whose name holds
// line feeds and a sentence of the update manager's, and a second disk
// image (with the package's version, so the two cannot be told apart) whose
// name holds an ESC and a colour command: each refuses the load naming the
// files, and their control characters are shown escaped in Install's
// message, in the logs and on standard output, where no such byte appears.
// The same for the controls beyond C0: a C1 control (NEL, CSI), a
// bidirectional override and a line separator, in a file name and in the
// system drive that the message names the setup log by; and the bytes 80h-9Fh
// of a name that is not UTF-8, which the host's UTF-16 takes for C1
// controls.
TEST_F(ProductRoad, ControlCharactersInFileNamesAreShownEscaped) {
    const std::string beyondC0 = "\xE2\x80\xA8Update done.\xC2\x85\xE2\x80\xAE\xC2\x9B[2J";
    struct Case {
        const char* what;
        std::string name;  // of the second file
        const char* copied;
        std::string said;  // in the message, the log and standard output
        std::string drive = "";  // the system drive's folder, when not the test's own
        std::vector<std::string> raw = {};  // found nowhere
    } cases[] = {
        {"a second component XML", "QV1\nAll selected devices updated.\n.xml", "QV100520.xml",
         "\tMore than one component XML file: .\\QV1\\x0aAll selected devices updated.\\x0a.xml and "
         ".\\QV100520.xml; a package holds one"},
        {"a second disk image", "746469736b0076352e323000\x1b[31m\x7f.fw", "746469736b0076352e323000.fw",
         "\tFirmware images .\\746469736b0076352e323000\\x1b[31m\\x7f.fw and .\\746469736b0076352e323000.fw fit "
         "Drive 1I:1:1 (Vorel R4210 in Slot 1), and more than one of them carries the package's version 5.20"},
        {"a second component XML with controls beyond C0", "QV1" + beyondC0 + ".xml", "QV100520.xml",
         "\tMore than one component XML file: .\\QV100520.xml and .\\QV1\\u2028Update done.\\x85\\u202e\\x9b[2J.xml; "
         "a package holds one",
         "", {"\xE2\x80\xA8", "\xC2\x85", "\xE2\x80\xAE", "\xC2\x9B"}},
        {"a second component XML whose name is not UTF-8", "QV1\x9B[2J\x85.xml", "QV100520.xml",
         "\tMore than one component XML file: .\\QV100520.xml and .\\QV1\\x9b[2J\\x85.xml; a package holds one", "",
         {"\x9B", "\x85"}},
        {"a system drive with controls beyond C0, named by the message", "QV1.xml", "QV100520.xml",
         "A fatal error occurred. See " + (scratch_.path() / "sys").string() +
             "\\u2028Update done.\\x85\\u202e\\x9b[2J\\tvksystem\\log\\tvksetup.log for details.",
         "sys" + beyondC0, {"\xE2\x80\xA8", "\xC2\x85", "\xE2\x80\xAE", "\xC2\x9B"}},
        {"a second disk image with an isolate", "746469736b0076352e323000\xE2\x81\xA6.fw", "746469736b0076352e323000.fw",
         "\tFirmware images .\\746469736b0076352e323000.fw and .\\746469736b0076352e323000\\u2066.fw fit "
         "Drive 1I:1:1 (Vorel R4210 in Slot 1), and more than one of them carries the package's version 5.20",
         "", {"\xE2\x81\xA6"}},
    };
    const fs::path ownDrive = scratch_.path() / "sys";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path drive = c.drive.empty() ? ownDrive : scratch_.path() / c.drive;
        fs::create_directories(drive);
        platform::setEnv("systemdrive", drive.string());
        logFolder_ = drive / "tvksystem" / "log";
        fs::copy_file(package() / c.copied, package() / c.name);
        const HostRun result = run("/s");
        fs::remove(package() / c.name);
        fs::remove(stateFile());
        EXPECT_EQ(result.status, 1) << result.out;
        const std::size_t message = result.out.find("\nMessage: ");
        ASSERT_NE(message, std::string::npos) << result.out;
        EXPECT_NE(result.out.find(c.said + "\r\n", message), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("\n" + c.said + "\n"), std::string::npos) << result.out;  // the summary
        EXPECT_EQ(result.out.find("\nAll selected devices updated."), std::string::npos) << result.out;
        const std::string logs = setupLog() + componentLog();
        EXPECT_NE(logs.find(c.said.substr(c.said.find_first_not_of('\t'))), std::string::npos) << logs;
        for (const char control : {'\x1b', '\x7f'}) {
            EXPECT_EQ(result.out.find(control), std::string::npos) << result.out;
            EXPECT_EQ(logs.find(control), std::string::npos) << logs;
        }
        for (const std::string& bytes : c.raw) {
            EXPECT_EQ(result.out.find(bytes), std::string::npos) << result.out;
            EXPECT_EQ(logs.find(bytes), std::string::npos) << logs;
        }
        EXPECT_EQ(controllerState(), "");
    }
    // A run that flashes under that system drive: its engineering log names
    // itself and the setup log escaped.
    const fs::path drive = scratch_.path() / ("sys" + beyondC0);
    platform::setEnv("systemdrive", drive.string());
    logFolder_ = drive / "tvksystem" / "log";
    const HostRun result = run("/s");
    EXPECT_EQ(result.status, 2) << result.out;
    const std::string shown = ownDrive.string() + "\\u2028Update done.\\x85\\u202e\\x9b[2J\\tvksystem\\log\\";
    const std::string engineering = componentLog();
    EXPECT_NE(engineering.find("See log at " + shown + "QV100520_"), std::string::npos) << engineering;
    EXPECT_NE(engineering.find(shown + "tvksetup.log"), std::string::npos) << engineering;
    for (const std::string bytes : {"\xE2\x80\xA8", "\xC2\x85", "\xE2\x80\xAE", "\xC2\x9B"}) {
        EXPECT_EQ(result.out.find(bytes), std::string::npos) << result.out;
        EXPECT_EQ((engineering + setupLog()).find(bytes), std::string::npos);
    }
    platform::setEnv("systemdrive", ownDrive.string());
    logFolder_ = ownDrive / "tvksystem" / "log";
}
#endif

// A device that answers TASK SET FULL for long keeps its flash task alive:
// how the run ends follows from the answers, the retry budget (12,000 of
// them, 50 ms apart: ten minutes of waiting) and nothing else, never from
// how fast the machine sends the WRITE BUFFER again. The enclosure
// processor's first WRITE BUFFER answered so 11,999 or 12,000 times is taken
// at last, and so is a download whose first two segments are answered so
// 11,999 times each (twenty minutes of waiting in one download, twice the
// time its task may stay silent); answered so 12,001 times, the download
// fails with that answer, named. At a time scale ten times the other rows':
// the waits take little of the test's time, and the outcome is the same.
TEST_F(ProductRoad, AnEnclosureProcessorAnsweringTaskSetFullForLongEndsTheSameWayOnAnyMachine) {
    platform::setEnv("CORVEX_TIME_SCALE", "1000");
    const std::string demo = server_;
    const std::string anchor = R"("name": "backplane",)";
    const auto taskSetFull = [](int count, int after) {
        return R"({ "opcode": "0x3B", "reply": "taskSetFull", "count": )" + std::to_string(count) +
               (after > 0 ? R"(, "after": )" + std::to_string(after) : std::string()) + " }";
    };
    struct Case {
        const char* name;
        std::string faults;
        int exitCode;
        std::string said;  // in Install's message
        const char* sepState;
    };
    const std::string failed =
        "SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) was not flashed: Flash failed; Device SEP ZT "
        "BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1) of type 2 failed to flash: "
        "OPERATION_WRITE_FLASH_SEP_FIRMWARE on AC:840004071,S:3 failed: TASK SET FULL\r\n";
    const Case cases[] = {
        {"11,999 times", taskSetFull(11999, 0), 2, kRebootMessage, kSepPending},
        {"12,000 times", taskSetFull(12000, 0), 2, kRebootMessage, kSepPending},
        {"11,999 times on each of two segments", taskSetFull(11999, 0) + ", " + taskSetFull(11999, 1), 2,
         kRebootMessage, kSepPending},
        {"12,001 times", taskSetFull(12001, 0), 1, failed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_ = demo;
        replaceInServer(anchor, anchor + R"( "faults": [ )" + c.faults + " ],");
        const HostRun result = run("/s");
        EXPECT_EQ(sepState(), c.sepState);
        fs::remove(stateFile());
        EXPECT_EQ(result.status, c.exitCode) << result.out;
        const std::size_t message = result.out.find("\nMessage: ");
        ASSERT_NE(message, std::string::npos) << result.out;
        EXPECT_NE(result.out.find(c.said, message), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("Not all threads completed"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("Timed Out; Killing"), std::string::npos) << result.out;
    }
}

// One answer that asks to be asked again never costs an update: BUSY, TASK
// SET FULL, UNIT ATTENTION and NOT READY becoming ready (2/04/01) are sent
// again on every road that reads or flashes a device, and the run ends as
// its clean twin does (the same answer, message and devices' state), with
// /s and without. A device that answered a whole budget so (61 times not
// ready) is not held to it once it answers again.
TEST_F(ProductRoad, AnAnswerThatAsksToBeAskedAgainNeverCostsAnUpdate) {
    const std::string demo = server_;
    const auto once = [](const std::string& opcode, const std::string& reply, int count = 1, int after = 0,
                         const std::string& bmicOpcode = "") {
        std::string fault = R"({ "opcode": ")" + opcode + R"(", )";
        if (!bmicOpcode.empty()) fault += R"("bmicOpcode": ")" + bmicOpcode + R"(", )";
        if (reply == "busy" || reply == "taskSetFull") fault += R"("reply": ")" + reply + R"(")";
        else fault += R"("reply": "checkCondition", "sense": )" + reply;
        fault += R"(, "count": )" + std::to_string(count);
        if (after > 0) fault += R"(, "after": )" + std::to_string(after);
        return fault + " }";
    };
    const std::string unitAttention = R"({ "key": 6, "asc": "0x29", "ascq": 0 })";
    const std::string becomingReady = R"({ "key": 2, "asc": "0x04", "ascq": 1 })";
    const auto faultsOf = [](ProductRoad& t, const std::string& device, const std::string& faults) {
        const std::string anchor = R"("name": ")" + device + R"(",)";
        t.replaceInServer(anchor, anchor + R"( "faults": [ )" + faults + " ],");
    };
    struct Row {
        std::string name;
        std::function<void(ProductRoad&)> arrange;
        bool withoutSilent;  // also run without /s
    };
    std::vector<Row> rows;
    for (const std::string& reply : {std::string("busy"), std::string("taskSetFull"), unitAttention, becomingReady}) {
        const std::string kind = reply == unitAttention   ? "unit attention"
                                 : reply == becomingReady ? "becoming ready"
                                 : reply == "busy"        ? "busy"
                                                          : "task set full";
        // The first WRITE BUFFER of the adapter's SAS drive, of the NVMe
        // drive through the disk class driver and of the enclosure
        // processor; the adapter's SATA drive's DOWNLOAD MICROCODE.
        rows.push_back({"hba-bay1 WRITE BUFFER, " + kind,
                        [=](ProductRoad& t) { faultsOf(t, "hba-bay1", once("0x3B", reply)); }, true});
        rows.push_back({"nvme0 WRITE BUFFER, " + kind,
                        [=](ProductRoad& t) { faultsOf(t, "nvme0", once("0x3B", reply)); }, kind == "busy"});
        rows.push_back({"backplane WRITE BUFFER, " + kind,
                        [=](ProductRoad& t) { faultsOf(t, "backplane", once("0x3B", reply)); }, false});
        rows.push_back({"hba-bay2 DOWNLOAD MICROCODE twice, " + kind,
                        [=](ProductRoad& t) {
                            const int after = t.commandsBefore("hba-bay2 cdb=85 ", "hba-bay2 cdb=85 0A 06 00 07 ");
                            faultsOf(t, "hba-bay2", once("0x85", reply, 2, after));
                        },
                        kind == "task set full"});
        // The controller's flash (27h/D2h) and its drives' queued images
        // (27h/36h); its drive's standard INQUIRY on the flash road.
        rows.push_back({"ra4210 flash, " + kind,
                        [=](ProductRoad& t) { faultsOf(t, "ra4210", once("0x27", reply, 1, 0, "0xD2")); }, false});
        rows.push_back({"ra4210 drive image, " + kind,
                        [=](ProductRoad& t) { faultsOf(t, "ra4210", once("0x27", reply, 1, 0, "0x36")); }, false});
        rows.push_back({"bay1 INQUIRY twice, " + kind,
                        [=](ProductRoad& t) { faultsOf(t, "bay1", once("0x12", reply, 2)); }, false});
    }
    // The load's reads: the controller's identity (26h/11h) busy twice, its
    // list of devices (REPORT PHYSICAL LUNS) and the adapter's drive's
    // INQUIRY busy once.
    rows.push_back({"ra4210 IDENTIFY CONTROLLER busy twice",
                    [=](ProductRoad& t) { faultsOf(t, "ra4210", once("0x26", "busy", 2, 0, "0x11")); }, true});
    rows.push_back({"ra4210 REPORT PHYSICAL LUNS busy 9 times",
                    [=](ProductRoad& t) { faultsOf(t, "ra4210", once("0xC3", "busy", 9)); }, false});
    rows.push_back({"hba-bay1 INQUIRY at load, busy 9 times",
                    [=](ProductRoad& t) { faultsOf(t, "hba-bay1", once("0x12", "busy", 9)); }, true});
    rows.push_back({"bay1 INQUIRY busy 9 times",
                    [=](ProductRoad& t) { faultsOf(t, "bay1", once("0x12", "busy", 9)); }, false});
    rows.push_back({"hba-bay2 DOWNLOAD MICROCODE busy 9 times",
                    [=](ProductRoad& t) {
                        const int after = t.commandsBefore("hba-bay2 cdb=85 ", "hba-bay2 cdb=85 0A 06 00 07 ");
                        faultsOf(t, "hba-bay2", once("0x85", "busy", 9, after));
                    },
                    false});
    // Not ready through the whole budget of the first Resume Background
    // Activity (27h/99h), then one unit attention to the second Flash
    // Complete (27h/F7h); the same with a busy answer to the second flash
    // send (27h/D2h).
    rows.push_back({"ra4210 resume not ready 61 times, then a unit attention",
                    [=](ProductRoad& t) {
                        faultsOf(t, "ra4210",
                                 once("0x27", becomingReady, 61, 0, "0x99") + ", " +
                                     once("0x27", unitAttention, 1, 1, "0xF7"));
                    },
                    true});
    rows.push_back({"ra4210 resume not ready 61 times, then busy",
                    [=](ProductRoad& t) {
                        faultsOf(t, "ra4210",
                                 once("0x27", becomingReady, 61, 0, "0x99") + ", " + once("0x27", "busy", 1, 1, "0xD2"));
                    },
                    false});

    struct Clean {
        int status;
        std::string message;
        std::string state;
    };
    std::map<std::string, Clean> twins;
    for (const std::string& options : {std::string("/s"), std::string("")}) {
        server_ = demo;
        const HostRun result = run(options);
        twins[options] = {result.status, result.out.substr(result.out.find("\nMessage: ")), readFile(stateFile())};
        fs::remove(stateFile());
        ASSERT_EQ(result.status, 2) << result.out;
    }
    for (const Row& row : rows) {
        for (const std::string& options : {std::string("/s"), std::string("")}) {
            if (options.empty() && !row.withoutSilent) continue;
            SCOPED_TRACE(row.name + (options.empty() ? " (without /s)" : " (/s)"));
            server_ = demo;
            row.arrange(*this);
            const fs::path trace = scratch_.path() / "transient-trace.txt";
            fs::remove(trace);
            platform::setEnv("CORVEX_SIM_TRACE", trace.string());
            const HostRun result = run(options);
            platform::unsetEnv("CORVEX_SIM_TRACE");
            // The answer came, and the request went again.
            EXPECT_NE(readFile(trace).find("(fault "), std::string::npos);
            const Clean& twin = twins[options];
            EXPECT_EQ(result.status, twin.status) << result.out;
            const std::size_t message = result.out.find("\nMessage: ");
            ASSERT_NE(message, std::string::npos) << result.out;
            EXPECT_EQ(result.out.substr(message), twin.message);
            EXPECT_EQ(readFile(stateFile()), twin.state);
            fs::remove(stateFile());
        }
    }
}

// Install's message says what came: an enclosure processor whose IDENTIFY
// PHYSICAL DRIVE the controller answered not ready through the whole retry
// budget is named with that answer, not a status that names none; a device
// whose version field came back blank was read, and under /s its line says
// so rather than that it could not be read; without /s it is flashed as
// every supported device is.
TEST_F(ProductRoad, AReadThatFailedIsNamedByItsAnswerAndABlankVersionAsBlank) {
    const std::string demo = server_;
    struct Case {
        const char* name;
        std::function<void(ProductRoad&)> arrange;
        std::string said;
        int status = 2;  // tarvo-host's exit code: a device that could not be read fails the run
        // Said under /s only: without it the device is flashed.
        bool silentOnly = false;
    };
    // The device's revision member, four blanks.
    const auto blank = [](const char* device, const char* member) {
        return [=](ProductRoad& t) {
            nlohmann::json server = nlohmann::json::parse(t.server_);
            for (nlohmann::json& adapter : server["adapters"])
                for (nlohmann::json& entry : adapter["devices"])
                    if (entry.value("name", "") == device) entry[member] = "    ";
            t.server_ = server.dump(1);
        };
    };
    const auto isBlank = [](const std::string& device) {
        return device + ": its current firmware version was read and is blank, so it was not updated\r\n";
    };
    const Case cases[] = {
        {"the enclosure processor not ready 61 times",
         [](ProductRoad& t) {
             t.addToController(R"("faults": [ { "opcode": "0x26", "bmicOpcode": "0x15", "reply": "checkCondition", )"
                               R"("sense": { "key": 2, "asc": "0x04", "ascq": 1 }, "count": 61 } ])");
         },
         "Enclosure processor, drive number 3 (Vorel R4210 in Slot 1) (IDENTIFY PHYSICAL DRIVE failed: sense key 2h, "
         "ASC 04h, ASCQ 01h) could not be read; Vorel R4210 in Slot 1 was not updated: a device behind it could not "
         "be read\r\n",
         1},
        {"the adapter's SAS drive's revision blank", blank("hba-bay1", "revision"),
         isBlank("Drive ZT00000002 (CSMI HBA Host Bus Adapter in Slot 2)"), 2, true},
        {"the adapter's SATA drive's revision blank", blank("hba-bay2", "revision"),
         isBlank("Drive ZTS0000002 (CSMI HBA Host Bus Adapter in Slot 2)"), 2, true},
        {"the NVMe drive's revision blank", blank("nvme0", "firmwareRevision"),
         isBlank("Drive ZTN0000001 (NVME HBA Kavel NVMe SSD controller in Slot 4)"), 2, true},
        {"the enclosure processor's revision blank", blank("backplane", "revision"),
         isBlank("SEP ZT BACKPLANE 12X (Port 1I : Box 1) (Vorel R4210 in Slot 1)"), 2, true},
    };
    for (const Case& c : cases) {
        for (const std::string& options : {std::string("/s"), std::string("")}) {
            SCOPED_TRACE(std::string(c.name) + (options.empty() ? " (without /s)" : " (/s)"));
            server_ = demo;
            c.arrange(*this);
            const HostRun result = run(options);
            fs::remove(stateFile());
            EXPECT_EQ(result.status, c.status) << result.out;
            const std::size_t message = result.out.find("\nMessage: ");
            ASSERT_NE(message, std::string::npos) << result.out;
            if (c.silentOnly && options.empty()) {
                EXPECT_EQ(result.out.find(c.said, message), std::string::npos) << result.out;
                EXPECT_NE(result.out.find("3 new FW images have been activated\r\nReboot needed to activate 4 new "
                                          "FW images\r\n", message),
                          std::string::npos)
                    << result.out;
            } else {
                EXPECT_NE(result.out.find(c.said, message), std::string::npos) << result.out;
            }
            EXPECT_EQ(result.out.find("with status FAILURE"), std::string::npos) << result.out;
            EXPECT_EQ(result.out.find("firmware version could not be read"), std::string::npos) << result.out;
        }
    }
}

}  // namespace
