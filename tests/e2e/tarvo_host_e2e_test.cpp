// tarvo-host runs in a scratch copy of the sample package, with systemdrive
// pointing into the scratch folder; the tests check the status, the message,
// standard output and the log files the library wrote. Time stamps, paths
// and the operating system's description are masked before comparing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "build_path.h"
#include "full_device.h"
#include "platform/environment.h"
#include "platform/machine_lock.h"
#include "platform/text.h"
#include "program_run.h"
#include "scratch_dir.h"
#include "sim_trace.h"
#include "text_file.h"

namespace fs = std::filesystem;

namespace {

using e2e::buildPath;
using e2e::ErrorClosed;
using e2e::InputClosed;
using e2e::NoneClosed;
using e2e::OutputClosed;
using e2e::ProgramStart;
using e2e::runProgram;

using testsupport::readFile;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
};

class TarvoHostRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(package());
        for (const auto& entry : fs::directory_iterator(buildPath(CORVEX_SAMPLE_PACKAGE))) {
            if (entry.is_regular_file()) fs::copy_file(entry.path(), package() / entry.path().filename());
        }
#if defined(_WIN32)
        // Wine gives every new process its own SystemDrive (C:), whatever
        // its parent set: the logs land in the prefix's C:\tvksystem\log,
        // which is emptied around each test.
        systemDrive_ = platform::getEnv("systemdrive").value_or("C:");
        std::error_code ignored;
        fs::remove_all(logFolder(), ignored);
#else
        systemDrive_ = (scratch_.path() / "sys").string();
        fs::create_directories(systemDrive_);
        platform::setEnv("systemdrive", systemDrive_);
#endif
    }
    void TearDown() override {
#if defined(_WIN32)
        std::error_code ignored;
        fs::remove_all(logFolder(), ignored);
#endif
    }

    fs::path package() const { return scratch_.path() / "pkg"; }
    fs::path logFolder() const {
#if defined(_WIN32)
        return fs::path(systemDrive_ + "\\tvksystem\\log");
#else
        return fs::path(systemDrive_) / "tvksystem" / "log";
#endif
    }
    static std::string host() { return buildPath(CORVEX_TARVO_HOST); }

    // Runs tarvo-host in the package folder with the library's options;
    // standard output goes to stdoutPath when one is given. The streams
    // named in closed are closed when the host starts. On POSIX a launcher
    // (a command line that ends by running its arguments) may start the
    // host: as another user, in a mount namespace of its own.
    HostRun run(const std::string& options, const std::string& stdoutPath = "", unsigned closed = NoneClosed,
                const std::string& launcher = "") {
        ProgramStart start;
        start.folder = package();
        start.program = host();
        start.arguments = options;
        start.out = stdoutPath.empty() ? scratch_.path() / "stdout.txt" : fs::path(stdoutPath);
        start.err = scratch_.path() / "stderr.txt";
        start.closed = closed;
        start.launcher = launcher;
        HostRun run;
        run.status = runProgram(start);
        if (stdoutPath.empty() && !(closed & OutputClosed)) run.out = readFile(start.out);
        if (!(closed & ErrorClosed)) run.err = readFile(start.err);
#if defined(_WIN32)
        // Both are text-mode streams on Windows.
        run.out = replaceAll(run.out, "\r\n", "\n");
        run.err = replaceAll(run.err, "\r\n", "\n");
#endif
        return run;
    }

    // The text with what changes from run to run masked.
    std::string mask(std::string text) const {
        text = replaceAll(text, systemDrive_ + "\\tvksystem", "<SYSTEMDRIVE>\\tvksystem");
        text = replaceAll(text, package().string(), "<PACKAGE>");
        text = replaceAll(text, host(), "<HOST>");
        text = std::regex_replace(text, std::regex(R"(\[ [A-Z][a-z]{2} +\d{1,2} \d\d:\d\d:\d\d \])"), "[ TIME ]");
        text = std::regex_replace(text, std::regex(R"(_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.log)"), "_<TIME>.log");
        text = std::regex_replace(text, std::regex(R"(_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d(_\d+)?\.json)"), "_<TIME>.json");
        text = std::regex_replace(text, std::regex(R"((\n|\] )(Name|Version|Node|Release|Arch):( +)[^\r\n]*)"),
                                  "$1$2:$3<OS>");
        text = std::regex_replace(text, std::regex(R"(Loaded [^\r\n]*)"), "Loaded <LIBRARY>");
        return text;
    }

    // The files of the log folder, the engineering log's time masked.
    std::set<std::string> logFiles() const {
        std::set<std::string> names;
        if (!fs::exists(logFolder())) return names;
        for (const auto& entry : fs::directory_iterator(logFolder())) {
            names.insert(mask(entry.path().filename().string()));
        }
        return names;
    }
    // The same without the run records (<name>_<TIME>.json), which every
    // run writes where its log folder stands.
    std::set<std::string> logFilesBesideRecords() const {
        std::set<std::string> names = logFiles();
        std::erase_if(names, [](const std::string& name) { return name.ends_with("_<TIME>.json"); });
        return names;
    }

    std::string log(const std::string& name) const {
        for (const auto& entry : fs::directory_iterator(logFolder())) {
            if (mask(entry.path().filename().string()) == name) return mask(readFile(entry.path()));
        }
        return "<missing " + name + ">";
    }

    // The demo package, and the demo server whose adapter drive interrupts
    // the run as it takes its image (the caller unsets the variables).
    void useDemoServerInterruptedAtTheAdapterDrive() {
        const std::string drive = "\"serial\": \"ZT00000002\",";
        useDemoServer(drive, drive + R"( "faults": [ { "opcode": "0x3B", "reply": "interrupt", "count": 1 } ],)");
    }
    // The demo package and the demo server with one text of its scenario
    // replaced (the caller unsets the variables).
    void useDemoServer(const std::string& from = "", const std::string& to = "") {
        for (const auto& entry : fs::directory_iterator(package())) fs::remove(entry.path());
        for (const auto& entry : fs::directory_iterator(buildPath(CORVEX_DEMO_PACKAGE)))
            if (entry.is_regular_file()) fs::copy_file(entry.path(), package() / entry.path().filename());
        std::string server = readFile(buildPath(CORVEX_DEMO_SERVER));
        if (!from.empty()) {
            ASSERT_NE(server.find(from), std::string::npos);
            server = replaceAll(server, from, to);
        }
        const fs::path scenario = scratch_.path() / "server.json";
        std::ofstream(scenario, std::ios::binary) << server;
        platform::setEnv("CORVEX_SIM_SERVER", scenario.string());
        platform::setEnv("CORVEX_SIM_STATE", stateFile().string());
        platform::setEnv("CORVEX_TIME_SCALE", "100");
    }
    fs::path stateFile() const { return scratch_.path() / "server-state.json"; }

    testsupport::ScratchDir scratch_;
    std::string systemDrive_;
};

// Without CR: the texts below are written with line feeds only; lines of
// the log files end in carriage return and line feed.
std::string crlf(const std::string& text) { return replaceAll(text, "\n", "\r\n"); }

#if !defined(_WIN32)
// A launcher (see TarvoHostRun::run) that starts the host as a user whose
// file permissions bind: the superuser's do not, so it becomes nobody;
// anyone else is such a user already. Nobody may not reach the build tree
// (a checkout below a folder only its owner may enter): it runs copies of
// the host and the library, and the sanitizers read copies of their
// suppression files, all in the test's scratch folder, which it may enter
// and read (as all it holds now). None where the superuser cannot change
// users, or where nobody cannot reach the scratch folder either; whyNot
// says which.
std::optional<std::string> unprivilegedLauncher(const fs::path& scratch, std::string& whyNot) {
    if (::geteuid() != 0) return std::string();
    const std::string setpriv = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (std::system((setpriv + "true >/dev/null 2>&1").c_str()) != 0) {
        whyNot = "the superuser cannot run a command as user 65534 here (setpriv)";
        return std::nullopt;
    }
    const fs::perms readable = fs::perms::group_read | fs::perms::others_read;
    const fs::perms entered = fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(scratch, readable | entered, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
        if (!entry.is_symlink()) {
            fs::permissions(entry.path(), readable | (entry.is_directory() ? entered : fs::perms::none),
                            fs::perm_options::add);
        }
    }
    const fs::path folder = scratch / "unprivileged";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | readable | entered);
    const fs::path host = folder / fs::path(buildPath(CORVEX_TARVO_HOST)).filename();
    const fs::path library = folder / fs::path(buildPath(CORVEX_LIBRARY)).filename();
    for (const auto& [from, to] : {std::pair{fs::path(buildPath(CORVEX_TARVO_HOST)), host},
                                   std::pair{fs::path(buildPath(CORVEX_LIBRARY)), library}}) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_all | readable | entered);
    }
    std::string environment;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const std::string options = platform::getEnv(name).value_or("");
        std::smatch named;
        if (!std::regex_search(options, named, std::regex("(^|:)suppressions=([^:]+)"))) continue;
        const fs::path copy = folder / (std::string(name) + ".supp");
        fs::copy_file(named[2].str(), copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | readable);
        environment += std::string(name) + "='" + named.prefix().str() + named[1].str() + "suppressions=" +
                       copy.string() + named.suffix().str() + "' ";
    }
    const std::string launcher = (environment.empty() ? "" : "env " + environment) + setpriv;
    if (std::system((launcher + "sh -c 'test -x \"$0\" && test -r \"$1\"' '" + host.string() + "' '" +
                     library.string() + "' >/dev/null 2>&1")
                        .c_str()) != 0) {
        whyNot = "user 65534 cannot reach the scratch folder " + scratch.string();
        return std::nullopt;
    }
    // The host's path that the run passes is the shell's $0, left aside.
    return launcher + "sh -c 'exec \"" + host.string() + "\" \"$@\"' ";
}

// A launcher that starts the host with a read-only file system of its own
// (an empty one) mounted on folder; none where no mount namespace can be
// made.
std::optional<std::string> readOnlyMountLauncher(const fs::path& folder) {
    const std::string mount = "unshare -rm sh -c 'mount -t tmpfs -o ro tmpfs \"" + folder.string() + "\"";
    if (std::system((mount + "' >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
    return mount + " && exec \"$0\" \"$@\"' ";
}
#endif

// The property answers that tarvo-host prints for the sample package.
std::string sampleProperties(int installState) {
    return "Loaded <LIBRARY>\n"
           "GetInterfaceVersion: returned 1, version 100\n"
           "GetProperty(1 TVKPROP_NAME): returned 1, \"Corvex Storage Firmware (Sample)\"\n"
           "GetProperty(2 TVKPROP_DESCRIPTION): returned 1, \"Updates the firmware of Kavel Array controllers, "
           "their SEPs and drives.\"\n"
           "GetProperty(3 TVKPROP_VERSIONCURRENT): returned 1, \"\t\t\t\t\t\t\t\"\n"
           "GetProperty(4 TVKPROP_VERSIONNEW): returned 1, \"7.20\"\n"
           "GetProperty(5 TVKPROP_INSTALLSTATE): returned 1, state " +
           std::to_string(installState) +
           ", \"\"\n"
           "GetProperty(6 TVKPROP_SUPPORTSILENTINSTALL): returned 1, 1\n"
           "GetProperty(7 TVKPROP_SUPPORTSILENTUPDATE): returned 1, 1\n"
           "GetProperty(8 TVKPROP_SUPPORTDOWNGRADE): returned 1, 1\n";
}

const char kNotAttempted[] =
    "Update not attempted (or interrupted). All selected devices are either up-to-date or have newer versions "
    "installed.";
// A load refused before the engineering log was written sends the reader
// to the log that holds the refusal.
const char kFatalSeeSetupLog[] = "A fatal error occurred. See <SYSTEMDRIVE>\\tvksystem\\log\\tvksetup.log for details.";

// The banner and the lines the component log starts with, as the setup log
// shows them (first) and as the file stream stamps them (second).
std::string bannerLines(const std::string& heading, bool stamped) {
    const std::string prefix = stamped ? "[ TIME ] " : "";
    const std::string version = heading == "ERROR" ? "ERROR" : "7.20";
    return prefix + heading + "\n" + prefix + "    Component Version: " + version + "\n" + prefix + "    Component Build: 1\n" +
           prefix + "    ZERIVAR Version: 6.30.8.0\n";
}

std::string osLines() {
    return "[ TIME ] OS Information:\n"
           "[ TIME ] Name:    <OS>\n"
           "[ TIME ] Version: <OS>\n"
           "[ TIME ] Node:    <OS>\n"
           "[ TIME ] Release: <OS>\n"
           "[ TIME ] Arch:    <OS>\n"
           "[ TIME ] \n"
           "[ TIME ] Corvex Storage Firmware (Sample) (7.20), searching...\n"
           // The hardware report of an empty host: the root's empty line.
           "[ TIME ] \n";
}

std::string openingLines(const std::string& arguments, int count) {
    return "Run with " + std::to_string(count) + " Command Argument(s): <HOST> " +
           (arguments.empty() ? std::string() : arguments + " ") + "\n\n" +
           "<SYSTEMDRIVE>\\tvksystem\\log\\tvksetup.log\n"
           "[ TIME ] <SYSTEMDRIVE>\\tvksystem\\log\\tvksetup.log\n" +
           bannerLines("QV100001.exe - Corvex Storage Firmware (Sample)", false) +
           bannerLines("QV100001.exe - Corvex Storage Firmware (Sample)", true) +
           "Attempting to open TASK XML file: .\\TASK.xml\n"
           "[ TIME ] Attempting to open TASK XML file: .\\TASK.xml\n" +
           osLines() +
           "Any Supported?:        no\n"
           "Component Version:     7.20\n"
           "Oldest Device:         n/a (n/a)\n"
           "Image Version:         7.20\n"
           "Installer State:       0\n";
}

std::string summary(int status, const std::string& message, bool stamped) {
    const std::string prefix = stamped ? "[ TIME ] " : "";
    std::string text = prefix + "============ Summary ============\n" + prefix + "Corvex Finished\n" + prefix +
                       "Exit Status: " + std::to_string(status) + "\n";
    std::size_t start = 0;
    while (start <= message.size()) {
        const std::size_t end = message.find('\n', start);
        const std::string line = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
        text += (line.empty() ? std::string() : prefix) + line + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return text;
}

// Where the run record is, as the logs say it.
const std::string kRecordLine = "Run record: <SYSTEMDRIVE>\\tvksystem\\log\\QV100001_<TIME>.json\n";
const std::string kRefusedRecordLine = "Run record: <SYSTEMDRIVE>\\tvksystem\\log\\Component_<TIME>.json\n";

std::string hostEnd(int status, const std::string& message) {
    return "Install: status " + std::to_string(status) + "\nMessage: " + crlf(message) + "\n";
}

TEST_F(TarvoHostRun, NormalRunWithEmptyInventoryFindsNothingToFlash) {
    const HostRun result = run("");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(mask(result.out), sampleProperties(6) + summary(3, kNotAttempted, false) +
                                    hostEnd(3, std::string(kNotAttempted) + "\n"));
    EXPECT_EQ(result.err, "");
    // The run record stands beside the engineering log, as both logs say.
    EXPECT_EQ(logFiles(), (std::set<std::string>{"QV100001_<TIME>.json", "QV100001_<TIME>.log", "tvksetup.log"}));
    EXPECT_EQ(log("tvksetup.log"),
              crlf(openingLines("", 1) + "Setting Install State: 6\n" +
                   "See log at <SYSTEMDRIVE>\\tvksystem\\log\\QV100001_<TIME>.log\n" + kRecordLine +
                   summary(3, kNotAttempted, false)));
    EXPECT_EQ(log("QV100001_<TIME>.log"),
              crlf("[ TIME ] <SYSTEMDRIVE>\\tvksystem\\log\\tvksetup.log\n" +
                   bannerLines("QV100001.exe - Corvex Storage Firmware (Sample)", true) +
                   "[ TIME ] Attempting to open TASK XML file: .\\TASK.xml\n" + osLines() + "\n" +
                   "[ TIME ] Setting Install State: 6\n"
                   "[ TIME ] Internal Exit Status: 3\n"
                   "[ TIME ] See log at <SYSTEMDRIVE>\\tvksystem\\log\\QV100001_<TIME>.log\n"
                   "[ TIME ] " + kRecordLine +
                   summary(3, kNotAttempted, true)));
}

TEST_F(TarvoHostRun, WithoutComponentXmlTheLoadFailureIsReportedByInstall) {
    fs::remove(package() / "QV100001.xml");
    const HostRun result = run("");
    EXPECT_EQ(result.status, 1);  // Install answered 0: fatal
    // The setup log holds the refusal: no engineering log was written.
    const std::string trimmed = std::string(kFatalSeeSetupLog) + "\n\tCould not find a QVXXXXXX.xml component XML file";
    const std::string message = trimmed + "\n";
    EXPECT_EQ(mask(result.out),
              "Loaded <LIBRARY>\n"
              "GetInterfaceVersion: returned 1, version 100\n"
              "GetProperty(1 TVKPROP_NAME): returned 0\n"
              "GetProperty(2 TVKPROP_DESCRIPTION): returned 0\n"
              "GetProperty(3 TVKPROP_VERSIONCURRENT): returned 1, \"\t\t\t\t\t\t\t\"\n"
              "GetProperty(4 TVKPROP_VERSIONNEW): returned 0\n"
              "GetProperty(5 TVKPROP_INSTALLSTATE): returned 1, state 8, \"\"\n"
              "GetProperty(6 TVKPROP_SUPPORTSILENTINSTALL): returned 1, 1\n"
              "GetProperty(7 TVKPROP_SUPPORTSILENTUPDATE): returned 1, 1\n"
              "GetProperty(8 TVKPROP_SUPPORTDOWNGRADE): returned 1, 1\n" +
                  summary(0, trimmed, false) + hostEnd(0, message));
    // A record named by the run's start time: the load named no component.
    EXPECT_EQ(logFiles(), (std::set<std::string>{"Component_<TIME>.json", "tvksetup.log"}));
    EXPECT_EQ(log("tvksetup.log"),
              crlf(std::string("Run with 1 Command Argument(s): <HOST> \n\n") +
                   "<SYSTEMDRIVE>\\tvksystem\\log\\tvksetup.log\n"
                   "[ TIME ] <SYSTEMDRIVE>\\tvksystem\\log\\tvksetup.log\n" +
                   bannerLines("ERROR", false) + bannerLines("ERROR", true) +
                   "Attempting to open TASK XML file: .\\TASK.xml\n"
                   "[ TIME ] Attempting to open TASK XML file: .\\TASK.xml\n"
                   "Setting Install State: 8\n"
                   "[ TIME ] Setting Install State: 8\n"
                   "[ TIME ] Internal Exit Status: 106\n"
                   "See log at <SYSTEMDRIVE>\\tvksystem\\log\\tvksetup.log\n"
                   "[ TIME ] See log at <SYSTEMDRIVE>\\tvksystem\\log\\tvksetup.log\n" +
                   kRefusedRecordLine + "[ TIME ] " + kRefusedRecordLine + summary(0, trimmed, false) +
                   summary(0, trimmed, true)));
}

// The help as the option parser lays it out for the sample package.
const char kHelpText[] =
    "  /e, /rewrite                      Flash device(s) even if device(s) shows up-to-date firmware\n"
    "  /g, /downgrade                    Flash device(s) even if device(s) shows newer firmware\n"
    "  /f[orce]                          Force attempt flash of device(s) that have up-to-date or "
    "newer firmware\n"
    "      /force-ignore-bad-dev-status  Force attempt flash of device(s) regardless of hardware "
    "state/status\n"
    "      /force-ignore-timeouts        Allow unresponsive updates to run indefinitely\n"
    "  /h[elp]                           Alias for '?'\n"
    "  /?                                Show this help dialog\n"
    "  /s[ilent]                         Suppress verbose messages to terminal\n"
    "      /version                      Print version information\n"
    "  /d [ARG]                          Generate discovery XML file only\n"
    "      /deferred                     Use deferred flashing instead of non-disruptive flash "
    "(system reboot will be required)\n"
    "      /verbose_log                  Retain verbose log file even if component completes "
    "successfully\n"
    "  /u <ARG>                          Use the specified XML file to select which devices to "
    "flash\n";

// Help is answered at load, without the hardware: Install answers 3 (not
// attempted) with the banner and the help as its message, which the
// summary on standard output carries too, and says nothing of devices.
TEST_F(TarvoHostRun, HelpIsAnsweredAtLoadAndInstallAnswersWithTheHelp) {
    const HostRun result = run("/?");
    EXPECT_EQ(result.status, 3);
    const std::string help = bannerLines("QV100001.exe - Corvex Storage Firmware (Sample)", false) + kHelpText;
    const std::string trimmed = help.substr(0, help.size() - 1);
    EXPECT_EQ(mask(result.out), sampleProperties(8) + summary(3, trimmed, false) + hostEnd(3, help));
    EXPECT_EQ(logFiles(), (std::set<std::string>{"QV100001_<TIME>.json", "tvksetup.log"}));
    EXPECT_EQ(log("tvksetup.log"),
              crlf(std::string("Run with 2 Command Argument(s): <HOST> /? \n\n") + help +
                   "Setting Install State: 8\n"
                   "See log at \n" +  // the component log was never bound
                   kRecordLine + summary(3, trimmed, false)));
}

// Help, version and discovery each answer what was asked, and no run of
// an update: no sentence on devices being up to date, no "No supported
// devices to flash" (help and version judge none, discovery writes its
// document for that).
TEST_F(TarvoHostRun, HelpVersionAndDiscoveryAnswerWhatWasAsked) {
    const std::string banner = bannerLines("QV100001.exe - Corvex Storage Firmware (Sample)", false);
    struct Case {
        const char* options;
        std::string message;
    } cases[] = {
        {"/?", banner + kHelpText},
        {"/h", banner + kHelpText},
        {"/version", banner},
        {"/d", "Device discovery complete\nThe discovery XML was written to "
               "<SYSTEMDRIVE>\\tvksystem\\log\\QV100001_disc.xml\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::error_code ignored;
        fs::remove_all(logFolder(), ignored);
        const HostRun result = run(c.options);
        EXPECT_EQ(result.status, 3);
        const std::string out = mask(result.out);
        EXPECT_NE(out.find("Exit Status: 3\n" + c.message + "Install: status 3\nMessage: " + crlf(c.message) + "\n"),
                  std::string::npos)
            << out;
        for (const char* claim : {"All selected devices", "No supported devices to flash"})
            EXPECT_EQ(out.find(claim), std::string::npos) << out;
    }
}

TEST_F(TarvoHostRun, InvalidDebugMaskFailsTheLoad) {
    const HostRun result = run("/api-verbose-log 3");
    EXPECT_EQ(result.status, 1);
    const std::string trimmed = std::string(kFatalSeeSetupLog) + "\n\tArgument to <api-verbose-log> is invalid";
    const std::string message = trimmed + "\n";
    EXPECT_EQ(mask(result.out), sampleProperties(8) + summary(0, trimmed, false) + hostEnd(0, message));
    EXPECT_EQ(logFiles(), (std::set<std::string>{"Component_<TIME>.json", "tvksetup.log"}));
    EXPECT_EQ(log("tvksetup.log"), crlf("Run with 3 Command Argument(s): <HOST> /api-verbose-log 3 \n\n"
                                        "Invalid Debug Mask Option: 3\n"
                                        "Setting Install State: 8\n"
                                        "See log at \n" +
                                        kRefusedRecordLine + summary(0, trimmed, false)));
}

TEST_F(TarvoHostRun, DiscoveryWritesTheDiscoveryXmlAndStops) {
    const HostRun result = run("/d");
    EXPECT_EQ(result.status, 3);
    // The message says where the document went.
    const std::string trimmed = "Device discovery complete\nThe discovery XML was written to "
                                "<SYSTEMDRIVE>\\tvksystem\\log\\QV100001_disc.xml";
    EXPECT_EQ(mask(result.out), sampleProperties(8) + summary(3, trimmed, false) + hostEnd(3, trimmed + "\n"));
    EXPECT_EQ(logFiles(), (std::set<std::string>{"QV100001_<TIME>.json", "QV100001_disc.xml", "tvksetup.log"}));
    const std::string document =
        "<zj_rom_discovery version=\"2.0.2.0\">\n"
        "\t<type value=\"firmware:sd:CTRL\" />\n"
        "\t<alt_name value=\"Storage Firmware Sample\" />\n"
        "\t<version value=\"7.20\" />\n"
        "\t<takes_effect value=\"immediate\" />\n"
        "\t<enable_device_select>true</enable_device_select>\n"
        "\t<user_options>\n"
        "\t\t<user_option name=\"Use deferred update on selected devices\" value=\"false\" />\n"
        "\t</user_options>\n"
        "\t<devices />\n"
        "</zj_rom_discovery>\n";
    EXPECT_EQ(log("QV100001_disc.xml"), document);
    std::string stampedDocument;
    for (std::size_t start = 0; start < document.size();) {
        const std::size_t end = document.find('\n', start);
        stampedDocument += "[ TIME ] " + document.substr(start, end - start + 1);
        start = end + 1;
    }
    EXPECT_EQ(log("tvksetup.log"),
              crlf(openingLines("/d", 2) +
                   "Generating discovery file at <SYSTEMDRIVE>\\tvksystem\\log\\QV100001_disc.xml\n"
                   "[ TIME ] Generating discovery file at <SYSTEMDRIVE>\\tvksystem\\log\\QV100001_disc.xml\n" +
                   stampedDocument +
                   "Setting Install State: 8\n"
                   "[ TIME ] Setting Install State: 8\n"
                   "[ TIME ] Internal Exit Status: 3\n"
                   "See log at <SYSTEMDRIVE>\\tvksystem\\log\\tvksetup.log\n"
                   "[ TIME ] See log at <SYSTEMDRIVE>\\tvksystem\\log\\tvksetup.log\n" +
                   kRecordLine + "[ TIME ] " + kRecordLine + summary(3, trimmed, false) + summary(3, trimmed, true)));
}

// The properties alone: nothing attempted. The unload's clean-up (which
// stamps its log lines) runs after the process's exit handlers and must
// leave no trace on standard error.
TEST_F(TarvoHostRun, PropertiesOnlyExitsNotAttemptedAndUnloadsCleanly) {
    const HostRun result = run("-- --properties-only");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(mask(result.out), sampleProperties(6));
    EXPECT_EQ(result.err, "");
    // The clean-up's lines, stamped at unload.
    const std::string engineering = log("QV100001_<TIME>.log");
    EXPECT_NE(engineering.find("[ TIME ] Internal Exit Status: 0\r\n[ TIME ] See log at "), std::string::npos)
        << engineering;
}

// A library that is missing or lacks the exports is a fatal failure.
TEST_F(TarvoHostRun, ALibraryThatDoesNotServeIsFatal) {
    EXPECT_EQ(run("-- --library \"" + (scratch_.path() / "missing-library").string() + "\"").status, 1);
    const HostRun bare = run("-- --library \"" + buildPath(CORVEX_NO_EXPORTS_LIBRARY) + "\"");
    EXPECT_EQ(bare.status, 1);
    EXPECT_NE(bare.out.find("GetInterfaceVersion: not exported\n"), std::string::npos) << bare.out;
    EXPECT_EQ(run("-- --buffer").status, 1);  // an unusable host option
}

// On the bundled simulated server the library starts, takes its inventory
// through the storage library (the controller answers its identify request)
// and writes the discovery document with what it discovered; the hardware
// report heads the component log.
TEST_F(TarvoHostRun, DiscoveryOnTheBundledServerListsWhatTheLibraryFinds) {
    const fs::path trace = scratch_.path() / "trace.txt";
    platform::setEnv("CORVEX_SIM_SERVER", buildPath(CORVEX_SAMPLE_SERVER));
    platform::setEnv("CORVEX_SIM_TRACE", trace.string());
    const HostRun result = run("/d");
    platform::unsetEnv("CORVEX_SIM_SERVER");
    platform::unsetEnv("CORVEX_SIM_TRACE");
    EXPECT_NE(readFile(trace).find(" cdb=26 00 00 00 00 00 11 "), std::string::npos) << "no identify in the trace";
    EXPECT_EQ(result.status, 3) << result.out << result.err;
    // The host marks Install's answer once, below every request of the run.
    const std::vector<std::string> lines = testsupport::simTraceLines(trace.string());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "answered status=3");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "answered status=3"), 1);
    EXPECT_EQ(result.err, "");
    const std::string document = log("QV100001_disc.xml");
    EXPECT_EQ(document.rfind("<zj_rom_discovery version=\"2.0.2.0\">\n", 0), 0u) << document;
    EXPECT_NE(document.find("</zj_rom_discovery>\n"), std::string::npos) << document;
    EXPECT_NE(log("tvksetup.log").find("(7.20), searching...\r\n[ TIME ] \r\n"), std::string::npos);
}

// A discovery file the disk does not take is a failure, not "Device
// discovery complete", and what was written of it goes. A device named as
// the path is no file to write: it is refused at its open, and stays.
TEST_F(TarvoHostRun, DiscoveryThatCannotBeWrittenFails) {
    const fs::path folder = scratch_.path() / "small-disk";
    fs::create_directories(folder);
    const std::string path = (folder / "disc.xml").string();
    platform::setEnv("CORVEX_DISK_QUOTA_FOLDER", folder.string());
    platform::setEnv("CORVEX_DISK_QUOTA_BYTES", "100");
    const HostRun cut = run("/d " + path);
    platform::unsetEnv("CORVEX_DISK_QUOTA_FOLDER");
    platform::unsetEnv("CORVEX_DISK_QUOTA_BYTES");
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.out.find("Failed to write data to " + path), std::string::npos) << cut.out;
    EXPECT_EQ(cut.out.find("Device discovery complete"), std::string::npos) << cut.out;
    EXPECT_FALSE(fs::exists(path));

    const std::string full = testsupport::fullDevice();
    if (full.empty()) GTEST_SKIP() << "no full device here";
    const HostRun result = run("/d" + full);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Failed to open discovery file at " + full + " (not a regular file)"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("Device discovery complete"), std::string::npos) << result.out;
    EXPECT_TRUE(fs::is_character_file(full));
}

// The word after /d is its file, also an absolute path that starts with an
// option's letter or long name: the document is written there, or refused
// naming the path as given, and nothing lands in the package. Only a word
// that is an option, whole, leaves /d the default file.
TEST_F(TarvoHostRun, AnAbsolutePathAfterDiscoveryIsItsFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "the paths are those of a Linux file system";
#else
    const std::string written = "Device discovery complete\nThe discovery XML was written to ";
    const std::string defaultFile = "<SYSTEMDRIVE>\\tvksystem\\log\\QV100001_disc.xml";
    const std::string noFolder = "corvex-no-such-folder-" + std::to_string(::getpid());
    // A folder of a file system that takes files, below a root folder whose
    // name starts with an option's letter.
    const fs::path shared = fs::path("/dev/shm") / noFolder;
    std::error_code ec;
    const bool sharedMemory = fs::create_directory(shared, ec);
    struct Case {
        std::string path;
        int status;
        std::string says;
    };
    std::vector<Case> cases = {
        {"/dev/null", 1, "Failed to open discovery file at /dev/null (not a regular file)"},
        {"/usr/share/" + noFolder + "/x.xml", 1,
         "Failed to open discovery file at /usr/share/" + noFolder + "/x.xml (No such file or directory)"},
        {"/home/" + noFolder + "/x.xml", 1,
         "Failed to open discovery file at /home/" + noFolder + "/x.xml (No such file or directory)"},
        {"/deferred/" + noFolder + ".xml", 1,
         "Failed to open discovery file at /deferred/" + noFolder + ".xml (No such file or directory)"},
        {"/silent/x.xml", 1, "Failed to open discovery file at /silent/x.xml (No such file or directory)"},
        // Options, whole: the default file.
        {"/deferred", 3, written + defaultFile},
        {"/s", 3, written + defaultFile},
        {"/fe", 3, written + defaultFile},
    };
    if (sharedMemory) cases.push_back({(shared / "disc.xml").string(), 3, written + (shared / "disc.xml").string()});
    // The log folder, made by the run after the options were read: the
    // file is looked at again where the document would be written.
    const std::string inLogs = (logFolder() / "QV100001_disc.xml").string();
    cases.push_back({inLogs, 1,
                     "The discovery file \"" + inLogs +
                         "\" named by /d stands in the log folder, among the run's logs and its record: it is not "
                         "written"});
    for (const Case& c : cases) {
        for (const char* silent : {"", "/s "}) {
            SCOPED_TRACE(silent + c.path);
            std::error_code ignored;
            fs::remove_all(logFolder(), ignored);
            std::set<fs::path> before;
            for (const auto& entry : fs::directory_iterator(package())) before.insert(entry.path());
            const HostRun result = run(std::string(silent) + "/d " + c.path);
            EXPECT_EQ(result.status, c.status) << result.out;
            EXPECT_NE(mask(result.out).find(crlf(c.says)), std::string::npos) << result.out;
            std::set<fs::path> after;
            for (const auto& entry : fs::directory_iterator(package())) after.insert(entry.path());
            EXPECT_EQ(after, before);
            if (c.path == inLogs) {
                EXPECT_FALSE(fs::exists(inLogs));
            }
            if (c.path.rfind(shared.string(), 0) == 0) {
                EXPECT_EQ(readFile(c.path).rfind("<zj_rom_discovery version=", 0), 0u) << readFile(c.path);
                fs::remove(c.path, ignored);
            }
        }
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    if (sharedMemory) fs::remove_all(shared, ec);
#endif
}

// An argument longer than the library takes is refused; the discovery file
// is not written anywhere else instead.
TEST_F(TarvoHostRun, AnArgumentTooLongIsRefused) {
    const std::string path = (scratch_.path() / std::string(1100, 'd')).string();
    const HostRun result = run("/d \"" + path + "\"");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Command line argument 2 is longer than 1023 bytes"), std::string::npos) << result.out;
    EXPECT_EQ(logFiles(), (std::set<std::string>{"Component_<TIME>.json", "tvksetup.log"}));
}

// Without a system drive the logs have no folder: the load is refused
// with the reason, and nothing is written, neither into the package (a
// folder named "%systemdrive%") nor at the file system's root.
TEST_F(TarvoHostRun, WithoutASystemDriveTheLoadIsRefusedAndNothingIsWritten) {
#if defined(_WIN32)
    GTEST_SKIP() << "Wine gives every process its own SystemDrive";
#else
    const bool rootFolderBefore = fs::exists("/tvksystem");
    const std::set<std::string> packageFiles = {"QV100001.xml", "TASK.xml", "install.xml"};
    struct Case {
        const char* what;
        bool set;
    } cases[] = {{"unset", false}, {"empty", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.set) {
            platform::setEnv("systemdrive", "");
        } else {
            platform::unsetEnv("systemdrive");
        }
        const HostRun result = run("");
        platform::setEnv("systemdrive", systemDrive_);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find("Message: A fatal error occurred. No log holds the details.\r\n"
                                  "\tThe environment variable systemdrive is empty or not set: the logs "
                                  "have no folder (%systemdrive%\\tvksystem\\log)\r\n\n"),
                  std::string::npos)
            << result.out;
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(package())) names.insert(entry.path().filename().string());
        EXPECT_EQ(names, packageFiles);
        if (!rootFolderBefore) {
            EXPECT_FALSE(fs::exists("/tvksystem"));
        }
        EXPECT_TRUE(logFiles().empty());
    }
#endif
}

// A system drive that leaves the log folder relative ("C:" has no drive
// meaning on Linux, ".", a bare name) would put the logs into the package
// the host runs in: the load is refused with the reason, as for an unset
// one, and nothing is written.
TEST_F(TarvoHostRun, ARelativeSystemDriveIsRefusedAndNothingIsWritten) {
#if defined(_WIN32)
    GTEST_SKIP() << "Wine gives every process its own SystemDrive";
#else
    const std::set<std::string> packageFiles = {"QV100001.xml", "TASK.xml", "install.xml"};
    // The last is a name beyond ASCII (u-umlaut and two ideographs): the
    // host reads the message as UTF-16 and prints it as UTF-8, so the name
    // comes back as it was given, not one character per byte of it.
    for (const char* drive : {"C:", ".", "rel", "\xC3\xBC\xE6\x97\xA5\xE6\x9C\xAC"}) {
        SCOPED_TRACE(drive);
        platform::setEnv("systemdrive", drive);
        const HostRun result = run("");
        platform::setEnv("systemdrive", systemDrive_);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find(std::string("Message: A fatal error occurred. No log holds the details.\r\n"
                                              "\tThe environment variable systemdrive is not an absolute path (") +
                                  drive + "): the logs would go below the working folder (" + drive +
                                  "\\tvksystem\\log)\r\n\n"),
                  std::string::npos)
            << result.out;
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(package())) names.insert(entry.path().filename().string());
        EXPECT_EQ(names, packageFiles);
        EXPECT_TRUE(logFiles().empty());
    }
#endif
}

// The component document read by the component base (the properties) and
// by the installer (the flash) takes one of two versions each: a document
// that repeats an element read as one answers no property, and the load
// is refused naming the element and both its lines.
TEST_F(TarvoHostRun, AnElementReadAsOneThatStandsTwiceIsRefusedWithItsLines) {
    const fs::path xml = package() / "QV100001.xml";
    const std::string document = readFile(xml);
    const std::string version = "  <version value=\"7.20\" revision=\"A\"/>\n";  // line 13
    ASSERT_NE(document.find(version), std::string::npos);
    for (const std::string& versions : {version + "  <version value=\"7.30\"/>\n", "  <version value=\"7.30\"/>\n" + version}) {
        std::ofstream(xml, std::ios::binary | std::ios::trunc) << replaceAll(document, version, versions);
        const HostRun result = run("");
        EXPECT_EQ(result.status, 1);
        for (const char* property : {"GetProperty(1 TVKPROP_NAME): returned 0\n",
                                     "GetProperty(4 TVKPROP_VERSIONNEW): returned 0\n"}) {
            EXPECT_NE(result.out.find(property), std::string::npos) << result.out;
        }
        // No device was judged, and no engineering log was written: the
        // message claims nothing of devices and names the log that holds
        // the refusal.
        EXPECT_NE(mask(result.out).find("Message: A fatal error occurred. See <SYSTEMDRIVE>\\tvksystem\\log\\tvksetup.log "
                                        "for details.\r\n\tInvalid component XML file: the element /version at line 14 "
                                        "repeats the one at line 13: it may stand only once\r\n\n"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(logFilesBesideRecords(), (std::set<std::string>{"tvksetup.log"}));
        EXPECT_NE(log("tvksetup.log").find("repeats the one at line 13: it may stand only once"), std::string::npos);
    }
}

// The file name is taken whole or refused for what is wrong with it: a
// name of two words is not cut to the first (then "too short"), one
// beyond ASCII does not name a log by its characters' low bytes.
TEST_F(TarvoHostRun, AComponentFileNameIsTakenWholeOrRefusedForItsReason) {
    const fs::path xml = package() / "QV100001.xml";
    const std::string document = readFile(xml);
    const std::string plain = "<filename>QV100001.exe</filename>";
    ASSERT_NE(document.find(plain), std::string::npos);
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"abcd efgh.exe", "the file name \"abcd efgh.exe\" is more than one word"},
        {"QV100001 extra.exe", "the file name \"QV100001 extra.exe\" is more than one word"},
        {"QV100001\xC3\xBC\xC3\xBC.exe", "the file name at line 3 holds characters beyond ASCII"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(xml, std::ios::binary | std::ios::trunc)
            << replaceAll(document, plain, std::string("<filename>") + c.name + "</filename>");
        const HostRun result = run("");
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find(std::string("\tInvalid component XML file: ") + c.reason + "\r\n"), std::string::npos)
            << result.out;
        EXPECT_EQ(result.out.find("Should be at least 8 characters"), std::string::npos) << result.out;
        // Nor does it name the run's record.
        EXPECT_EQ(logFiles(), (std::set<std::string>{"Component_<TIME>.json", "tvksetup.log"}));
    }
}

// A system drive named in any language: every file name the library
// creates and every line of its logs is UTF-8, the drive's path in it
// encoded once.
TEST_F(TarvoHostRun, ASystemDriveInAnyLanguageIsLoggedEncodedOnce) {
#if defined(_WIN32)
    GTEST_SKIP() << "Wine gives every process its own SystemDrive";
#else
    systemDrive_ = (scratch_.path() / "sys \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC").string();
    fs::create_directories(systemDrive_);
    platform::setEnv("systemdrive", systemDrive_);
    const HostRun result = run("");
    EXPECT_EQ(result.status, 3) << result.out;
    EXPECT_EQ(logFiles(), (std::set<std::string>{"QV100001_<TIME>.json", "QV100001_<TIME>.log", "tvksetup.log"}));
    for (const auto& entry : fs::recursive_directory_iterator(scratch_.path())) {
        EXPECT_TRUE(platform::isValidUtf8(entry.path().filename().string())) << entry.path();
    }
    const std::string setup = readFile(logFolder() / "tvksetup.log");
    EXPECT_TRUE(platform::isValidUtf8(setup)) << setup;
    // The lines that name the drive: the component log's path and where
    // the engineering log is.
    const std::string masked = log("tvksetup.log");
    EXPECT_NE(masked.find("\r\n<SYSTEMDRIVE>\\tvksystem\\log\\tvksetup.log\r\n"), std::string::npos) << masked;
    EXPECT_NE(masked.find("\r\nSee log at <SYSTEMDRIVE>\\tvksystem\\log\\QV100001_<TIME>.log\r\n"), std::string::npos)
        << masked;
    for (const auto& entry : fs::directory_iterator(logFolder())) {
        EXPECT_TRUE(platform::isValidUtf8(readFile(entry.path()))) << entry.path();
    }
#endif
}

// A word of the command line is outside text: its control and format
// characters are shown escaped wherever it is told (Install's message, the
// summary on standard output, the setup log), so none of it stands as a
// line of its own and two words that differ by a format character never
// look the same. The demo package against the demo server.
TEST_F(TarvoHostRun, AControlCharacterInAnOptionWordForgesNoLine) {
#if defined(_WIN32)
    GTEST_SKIP() << "the words are made by a POSIX shell";
#else
    useDemoServer();
    const std::string forged = "Reboot needed to activate 9 new FW images";
    const fs::path disc = scratch_.path() / "\xEF\xBB\xBF" "disc.xml";
    struct Case {
        std::string options;  // for the shell; printf makes the controls
        int status;
        std::string says;      // in Install's message and the summary
        std::string setupLog;  // in the setup log
    };
    const Case cases[] = {
        {"\"$(printf '/zz\\n" + forged + "')\"", 1, "Unknown/Unexpected Option(s) at: /zz\\x0a" + forged,
         "Unknown/Unexpected Option(s) at: /zz\\x0a" + forged},
        {"/s \"$(printf -- '--zz\\r\\n" + forged + "')\"", 1,
         "Unknown/Unexpected Option(s) at: --zz\\x0d\\x0a" + forged, "at: --zz\\x0d\\x0a" + forged},
        {"\"$(printf '/zz\\342\\200\\250" + forged + "')\"", 1, "Unknown/Unexpected Option(s) at: /zz\\u2028" + forged,
         "at: /zz\\u2028" + forged},
        {"/s /api-verbose-log \"$(printf '3\\n" + forged + "')\"", 1, "Argument to <api-verbose-log> is invalid",
         "Invalid Debug Mask Option: 3\\x0a" + forged},
        {"/s /d '" + disc.string() + "'", 3,
         "The discovery XML was written to " + scratch_.path().string() + "/\\ufeffdisc.xml",
         "Generating discovery file at " + scratch_.path().string() + "/\\ufeffdisc.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::error_code ignored;
        fs::remove_all(logFolder(), ignored);
        const HostRun result = run(c.options);
        EXPECT_EQ(result.status, c.status) << result.out;
        const std::string setup = readFile(logFolder() / "tvksetup.log");
        // Said in the summary and in Install's message, and logged.
        const std::size_t first = result.out.find(c.says);
        EXPECT_NE(first, std::string::npos) << result.out;
        EXPECT_NE(result.out.find(c.says, first + 1), std::string::npos) << result.out;
        EXPECT_NE(setup.find(c.setupLog), std::string::npos) << setup;
        // No line of its own.
        for (const std::string& text : {"\n" + result.out, "\n" + setup}) {
            EXPECT_EQ(text.find("\n" + forged), std::string::npos) << text;
            EXPECT_EQ(text.find("\r" + forged), std::string::npos) << text;
            EXPECT_EQ(text.find("] " + forged), std::string::npos) << text;
            EXPECT_EQ(text.find("\xE2\x80\xA8"), std::string::npos) << text;
            EXPECT_EQ(text.find("\xEF\xBB\xBF"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(readFile(disc).rfind("<zj_rom_discovery version=", 0), 0u);
    platform::unsetEnv("CORVEX_SIM_SERVER");
    platform::unsetEnv("CORVEX_SIM_STATE");
    platform::unsetEnv("CORVEX_TIME_SCALE");
#endif
}

// Answers the host cannot print are not reported: it exits 1, whatever
// Install answered, and says why on standard error.
TEST_F(TarvoHostRun, AnOutputThatTakesNothingIsFatal) {
    const std::string full = testsupport::fullDevice();
    if (full.empty()) GTEST_SKIP() << "no full device here";
    for (const char* options : {"", "-- --properties-only"}) {
        const HostRun result = run(options, full);
        EXPECT_EQ(result.status, 1) << options;
        // Install's answer still reaches the operator.
        const std::string install = *options ? std::string() : hostEnd(3, std::string(kNotAttempted) + "\n");
        EXPECT_EQ(result.err, "tarvo-host: cannot write to standard output, the answers were not reported\n" + install)
            << options;
    }
}

// A host started without one of its standard streams opens it on the null
// device before it loads the library, so no file the library opens takes
// its place: the host's answers and its notices never land in a log. With
// standard output closed the host has not reported: it exits 1 and says on
// standard error what Install answered. The others closed change nothing.
TEST_F(TarvoHostRun, AHostStartedWithoutAStandardStreamKeepsItsAnswersOutOfTheLogs) {
    const std::string normalOut = sampleProperties(6) + summary(3, kNotAttempted, false) +
                                  hostEnd(3, std::string(kNotAttempted) + "\n");
    struct Case {
        const char* what;
        unsigned closed;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"standard output", OutputClosed, 1, "",
         "tarvo-host: cannot write to standard output, the answers were not reported\n" +
             hostEnd(3, std::string(kNotAttempted) + "\n")},
        {"standard input", InputClosed, 3, normalOut, ""},
        {"standard input and output", InputClosed | OutputClosed, 1, "",
         "tarvo-host: cannot write to standard output, the answers were not reported\n" +
             hostEnd(3, std::string(kNotAttempted) + "\n")},
        {"standard error", ErrorClosed, 3, normalOut, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(logFolder(), ignored);
        const HostRun result = run("", "", c.closed);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(mask(result.out), c.out);
        EXPECT_EQ(result.err, c.err);
        // The logs are those of a run with every stream open.
        EXPECT_EQ(logFiles(), (std::set<std::string>{"QV100001_<TIME>.json", "QV100001_<TIME>.log", "tvksetup.log"}));
        EXPECT_EQ(log("tvksetup.log"),
                  crlf(openingLines("", 1) + "Setting Install State: 6\n" +
                       "See log at <SYSTEMDRIVE>\\tvksystem\\log\\QV100001_<TIME>.log\n" + kRecordLine +
                       summary(3, kNotAttempted, false)));
    }
}

// The notice of an interrupt goes to standard error: with standard error
// closed it goes nowhere, not into a log the library opened.
TEST_F(TarvoHostRun, AnInterruptNoticeWithStandardErrorClosedLandsInNoLog) {
    useDemoServerInterruptedAtTheAdapterDrive();
    const HostRun result = run("/s", "", ErrorClosed);
    platform::unsetEnv("CORVEX_SIM_SERVER");
    platform::unsetEnv("CORVEX_SIM_STATE");
    platform::unsetEnv("CORVEX_TIME_SCALE");
    EXPECT_NE(result.out.find("Flashing interrupted"), std::string::npos) << result.out;
    for (const auto& entry : fs::directory_iterator(logFolder())) {
        EXPECT_EQ(readFile(entry.path()).find("Interrupt detected"), std::string::npos) << entry.path();
    }
}

// The log folder's disk is full when the library loads: the load is refused
// with the system's reason, told once, and the message sends nobody to a log
// that could not take it. The disk is full from the first byte, from the
// first line after the component log's banner, from the inventory's first
// line, or from a few bytes into the engineering log, which the load fills
// last with everything it logged (each length measured on a run with room).
TEST_F(TarvoHostRun, ALogDiskFullAtLoadIsToldOnceWithTheSystemsReason) {
    ASSERT_EQ(run("").status, 3);
    const std::string roomy = readFile(logFolder() / "tvksetup.log");
    const std::size_t banner = roomy.find("Attempting to open TASK XML file");
    ASSERT_NE(banner, std::string::npos) << roomy;
    const std::size_t searching = roomy.rfind('\n', roomy.find("(7.20), searching...")) + 1;
    ASSERT_NE(searching, 0u) << roomy;
    const std::string loaded = "Installer State:       0\r\n";
    const std::size_t load = roomy.find(loaded);
    ASSERT_NE(load, std::string::npos) << roomy;
    struct Case {
        std::size_t bytes;
        std::string step;
        const char* component = "QV100001";  // names the run record
    } cases[] = {
        {0, "\n\texception while opening/writing to component log file", "Component"},
        {banner, "\n\texception while parsing TASK.xml"},
        {searching, "\n\texception while building hardware inventory"},
        // The devices were judged by then: the empty machine has none.
        {load + loaded.size() + 64, "\nNo supported devices to flash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::error_code ignored;
        fs::remove_all(logFolder(), ignored);
        platform::setEnv("CORVEX_DISK_QUOTA_FOLDER", logFolder().string());
        platform::setEnv("CORVEX_DISK_QUOTA_BYTES", std::to_string(c.bytes));
        const HostRun result = run("");
        platform::unsetEnv("CORVEX_DISK_QUOTA_FOLDER");
        platform::unsetEnv("CORVEX_DISK_QUOTA_BYTES");
        EXPECT_EQ(result.status, 1);
        // The run record cannot be written either, which the message says;
        // none stands half written.
        const std::string message =
            "A fatal error occurred. No log holds the details.\nFailed to write to stream\n\tNo space left on device" +
            c.step + "\nThe run record <SYSTEMDRIVE>\\tvksystem\\log\\" + c.component +
            "_<TIME>.json could not be written (No space left on device)";
        EXPECT_NE(mask(result.out).find(summary(0, message, false) + hostEnd(0, message + "\n")), std::string::npos)
            << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(logFilesBesideRecords(), logFiles());
    }
}

// A log folder that cannot be made or written: the load is refused with
// the system's reason, and the message sends nobody to a log. Where the
// folder is missing the reason is the one its making met (a system drive
// the user may not write), not the open's "No such file or directory";
// where it stands but may not be written, the open's. A file named as the
// system drive is no drive, refused as such. The machine's run lock comes
// first: where it stands (left by a run of the superuser, which the user
// may read) the run takes it and goes on to its logs; where it cannot be
// made (a read-only file system) the run is refused with that reason.
TEST_F(TarvoHostRun, ALogFolderThatCannotBeMadeOrWrittenIsRefusedWithTheSystemsReason) {
#if defined(_WIN32)
    GTEST_SKIP() << "Wine gives every process its own SystemDrive";
#else
    const fs::path asFile = scratch_.path() / "drive-file";
    std::ofstream(asFile, std::ios::binary) << "not a folder";
    const fs::path mounted = scratch_.path() / "mounted";
    fs::create_directories(mounted);
    const fs::path closedDrive = scratch_.path() / "closed-drive";
    fs::create_directories(closedDrive);
    const fs::path readOnlyLog = scratch_.path() / "read-only-log";
    fs::create_directories(readOnlyLog / "tvksystem" / "log");
    for (const fs::path& drive : {closedDrive, readOnlyLog}) {
        fs::create_directories(drive / "tvksystem");
        std::ofstream(drive / "tvksystem" / "corvexfw.lock", std::ios::binary);
        fs::permissions(drive / "tvksystem" / "corvexfw.lock", fs::perms::owner_read | fs::perms::owner_write |
                                                                  fs::perms::group_read | fs::perms::others_read);
    }
    std::string whyNot;
    const std::optional<std::string> unprivileged = unprivilegedLauncher(scratch_.path(), whyNot);
    // Only the owner may write into them, and not even the owner into the
    // log folder: the host runs as another user where it would be the
    // superuser, who writes anywhere.
    fs::permissions(closedDrive, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(readOnlyLog / "tvksystem" / "log", fs::perms::owner_read | fs::perms::owner_exec |
                                                           fs::perms::others_read | fs::perms::others_exec);
    struct Case {
        fs::path drive;
        std::optional<std::string> launcher;
        std::string message;
        bool lockRefused = false;  // refused by the lock: Install's answer alone, no summary
    };
    auto madeNot = [](const fs::path& drive, const char* reason) {
        return "\tThe log folder " + drive.string() + "\\tvksystem\\log cannot be created (" + reason + ")";
    };
    const std::vector<Case> cases = {
        {asFile, "",
         "\tThe environment variable systemdrive names a drive that is not there (" + asFile.string() +
             "): Not a directory"},
        {mounted, readOnlyMountLauncher(mounted),
         "The machine's run lock " + mounted.string() +
             "\\tvksystem\\corvexfw.lock could not be taken: Read-only file system; this run was refused and changed "
             "nothing.",
         true},
        {closedDrive, unprivileged, madeNot(closedDrive, "Permission denied")},
        // A log folder that stands but takes nothing takes no run record
        // either, which the message says.
        {readOnlyLog, unprivileged,
         "Failed to open stream\n\tstream at <" + readOnlyLog.string() +
             "\\tvksystem\\log\\tvksetup.log> (Permission denied)\n\texception while opening/writing to component log "
             "file\nThe run record " + readOnlyLog.string() + "\\tvksystem\\log\\Component_" +
             "<TIME>.json could not be written (Permission denied)"},
    };
    // The cases that cannot run here: the test says so as a skipped test
    // once the others have run.
    std::vector<std::string> skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drive.string());
        if (!c.launcher) {
            skipped.push_back(c.drive.filename().string() + " (" +
                              (c.drive == mounted ? "no read-only mount can be made here" : whyNot) + ")");
            continue;
        }
        platform::setEnv("systemdrive", c.drive.string());
        const HostRun result = run("", "", NoneClosed, *c.launcher);
        platform::setEnv("systemdrive", systemDrive_);
        EXPECT_EQ(result.status, 1);
        if (c.lockRefused) {
            EXPECT_NE(result.out.find(hostEnd(0, c.message + "\n")), std::string::npos) << result.out;
            EXPECT_EQ(result.out.find("Summary"), std::string::npos) << result.out;
            continue;
        }
        const std::string message = "A fatal error occurred. No log holds the details.\n" + c.message;
        const std::string out = std::regex_replace(result.out, std::regex(R"(_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.json)"),
                                                   "_<TIME>.json");
        EXPECT_NE(out.find(summary(0, message, false) + hostEnd(0, message + "\n")), std::string::npos)
            << result.out;
        EXPECT_EQ(result.out.find("No such file or directory"), std::string::npos) << result.out;
    }
    fs::permissions(closedDrive, fs::perms::owner_all);
    fs::permissions(readOnlyLog / "tvksystem" / "log", fs::perms::owner_all);
    if (!skipped.empty()) {
        std::string which;
        for (const std::string& name : skipped) which += (which.empty() ? "" : "; ") + name;
        GTEST_SKIP() << "not run here: " << which;
    }
#endif
}

// A package file the host may not read is refused with the system's
// reason, not as missing: the component document, the package folder
// (listed for it) and a device's image. The host runs as a user whose
// permissions bind.
TEST_F(TarvoHostRun, APackageFileTheHostMayNotReadIsRefusedWithTheSystemsReason) {
#if defined(_WIN32)
    GTEST_SKIP() << "Wine gives every process its own SystemDrive";
#else
    std::string whyNot;
    const std::optional<std::string> unprivileged = unprivilegedLauncher(scratch_.path(), whyNot);
    if (!unprivileged) GTEST_SKIP() << "no user whose file permissions bind: " << whyNot;
    // The user writes the logs and the simulated server's state.
    fs::permissions(systemDrive_, fs::perms::all);
    const fs::path state = scratch_.path() / "state";
    fs::create_directories(state);
    fs::permissions(state, fs::perms::all);
    // The user reads the demo server from a copy beside them, and the
    // package's files as copied for each case.
    const fs::path server = scratch_.path() / "demo-server.json";
    fs::copy_file(buildPath(CORVEX_DEMO_SERVER), server);
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read;
    fs::permissions(server, readable);
    const fs::perms noAccess = fs::perms::none;
    const fs::perms listNot = fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                              fs::perms::others_exec;
    struct Case {
        const char* what;
        bool demo;  // the demo package on the demo server, which has images to flash
        fs::path target;
        fs::perms perms;
        std::string line;
    } cases[] = {
        {"component document", false, package() / "QV100001.xml", noAccess,
         "\tComponent XML file .\\QV100001.xml could not be opened: Permission denied"},
        {"package folder", false, package(), listNot,
         "\tCould not find a QVXXXXXX.xml component XML file: the package folder cannot be read (Permission denied)"},
        {"controller image", true, package() / "746374726c0076352e323000.fw", noAccess,
         "\tFW Image .\\746374726c0076352e323000.fw could not be opened: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(package())) fs::remove(entry.path());
        const char* source = c.demo ? CORVEX_DEMO_PACKAGE : CORVEX_SAMPLE_PACKAGE;
        for (const auto& entry : fs::directory_iterator(buildPath(source))) {
            if (!entry.is_regular_file()) continue;
            fs::copy_file(entry.path(), package() / entry.path().filename());
            fs::permissions(package() / entry.path().filename(), readable);
        }
        if (c.demo) {
            platform::setEnv("CORVEX_SIM_SERVER", server.string());
            platform::setEnv("CORVEX_SIM_STATE", (state / "server-state.json").string());
            platform::setEnv("CORVEX_TIME_SCALE", "100");
        }
        fs::permissions(c.target, c.perms);
        const HostRun result = run("/s", "", NoneClosed, *unprivileged);
        fs::permissions(c.target, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                      (fs::is_directory(c.target) ? fs::perms::group_exec | fs::perms::others_exec
                                                                  : fs::perms::none));
        platform::unsetEnv("CORVEX_SIM_SERVER");
        platform::unsetEnv("CORVEX_SIM_STATE");
        platform::unsetEnv("CORVEX_TIME_SCALE");
        fs::remove(state / "server-state.json");
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find("\r\n" + c.line + "\r\n"), std::string::npos) << result.out;
        for (const char* guess : {"Could not find a QVXXXXXX.xml component XML file\r\n", "Failed to find FW Image"})
            EXPECT_EQ(result.out.find(guess), std::string::npos) << result.out;
    }
#endif
}

// A component file name that is a path, not a plain name, is refused for
// that reason (the name goes into the log files' names).
TEST_F(TarvoHostRun, AComponentFileNameThatIsNotAPlainNameIsRefusedForThatReason) {
    const fs::path xml = package() / "QV100001.xml";
    const std::string document = readFile(xml);
    const std::string plain = "<filename>QV100001.exe</filename>";
    ASSERT_NE(document.find(plain), std::string::npos);
    for (const char* name : {"../x", "/opt/QV100001.exe", "C:QV100001.exe", "logs\\QV100001.exe"}) {
        SCOPED_TRACE(name);
        std::ofstream(xml, std::ios::binary | std::ios::trunc)
            << replaceAll(document, plain, std::string("<filename>") + name + "</filename>");
        const HostRun result = run("");
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find(std::string("\tInvalid component XML file: the file name \"") + name +
                                  "\" is not a plain name: it must hold no \"\\\", \"/\", \":\" or \"..\"\r\n"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(result.out.find("Should be at least 8 characters"), std::string::npos) << result.out;
    }
}

// The notice of an interrupt on standard error is its text alone: no zero
// byte follows it. The demo server's adapter drive interrupts the run as
// it takes its image.
TEST_F(TarvoHostRun, TheInterruptNoticeIsItsTextAlone) {
    useDemoServerInterruptedAtTheAdapterDrive();
    const HostRun result = run("/s");
    platform::unsetEnv("CORVEX_SIM_SERVER");
    platform::unsetEnv("CORVEX_SIM_STATE");
    platform::unsetEnv("CORVEX_TIME_SCALE");
    EXPECT_NE(result.out.find("Flashing interrupted"), std::string::npos) << result.out;
    EXPECT_EQ(replaceAll(result.err, "\r\n", "\n"),
              "\nInterrupt detected, please wait while any active flash operations complete...\n");
}

// A signal the host ignores stays ignored while the library runs: the
// parent's (nohup, or a shell's trap '' of it) is inherited by tarvo-host,
// and the signal, raised by the simulated server at the load (the
// controller's first command) or as the adapter drive takes its image,
// interrupts nothing: every device is flashed and no notice is given. The
// same signal not ignored is the operator's interrupt.
TEST_F(TarvoHostRun, ASignalTheHostIgnoresInterruptsNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "the parent's ignored signals are a POSIX inheritance";
#else
    struct Case {
        const char* signal;
        const char* launcher;  // what ignores it, before tarvo-host
        bool atLoad;           // else as the adapter drive takes its image
        const char* options;
        bool ignored;
    };
    const Case cases[] = {
        {"SIGHUP", "nohup ", true, "/s", true},
        {"SIGHUP", "trap '' HUP; ", false, "", true},
        {"SIGINT", "trap '' INT; ", true, "", true},
        {"SIGINT", "trap '' INT; ", false, "/s", true},
        {"SIGTERM", "trap '' TERM; ", true, "/s", true},
        {"SIGQUIT", "trap '' QUIT; ", false, "", true},
        // Another signal ignored leaves this one the operator's interrupt.
        {"SIGHUP", "trap '' INT; ", true, "/s", false},
        {"SIGHUP", "", false, "", false},
    };
    const std::string controller = "\"name\": \"ra4210\",";
    const std::string drive = "\"serial\": \"ZT00000002\",";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.signal) + " " + c.launcher + (c.atLoad ? "at the load " : "during the flash ") +
                     c.options);
        const std::string at = c.atLoad ? controller : drive;
        const std::string fault = std::string(R"("faults": [ { "opcode": ")") + (c.atLoad ? "0x26" : "0x3B") +
                                  R"(", "reply": "interrupt", "signal": ")" + c.signal + R"(", "count": 1 } ],)";
        useDemoServer(at, at + " " + fault);
        const HostRun result = run(c.options, "", NoneClosed, c.launcher);
        const std::string state = readFile(stateFile());
        fs::remove(stateFile());
        if (c.ignored) {
            EXPECT_EQ(result.status, 2) << result.out;
            EXPECT_NE(result.out.find(hostEnd(2, "A reboot is required to complete update.\n"
                                                 "3 new FW images have been activated\n"
                                                 "Reboot needed to activate 4 new FW images\n"
                                                 "Deferred flashes will be performed on next system reboot\n")),
                      std::string::npos)
                << result.out;
            EXPECT_EQ(result.err.find("Interrupt detected"), std::string::npos) << result.err;
            for (const char* device : {"ctl:ra4210", "ses:5000B5A000000E00", "sas:5000B5A000000010", "ata:ZTS0000001",
                                       "nvme:ZTN0000001", "sas:5000B5A000000030", "ata:ZTS0000002"})
                EXPECT_NE(state.find(device), std::string::npos) << device << "\n" << state;
        } else {
            EXPECT_NE(result.err.find("Interrupt detected"), std::string::npos) << result.err;
            EXPECT_NE(result.out.find(c.atLoad ? "The run was interrupted before any device was flashed: 7 devices"
                                               : "The run was interrupted: "),
                      std::string::npos)
                << result.out;
        }
    }
    platform::unsetEnv("CORVEX_SIM_SERVER");
    platform::unsetEnv("CORVEX_SIM_STATE");
    platform::unsetEnv("CORVEX_TIME_SCALE");
#endif
}

// One update at a time on a machine. While a run holds the machine (here
// this test holds the lock a run takes at its load), a second run is refused
// at once: Install answers 0 saying that another update is running, the run
// opens no device and no log, and the first run's logs stay as they were.
// Once the machine is free a run goes as usual.
TEST_F(TarvoHostRun, ASecondRunWhileAnotherHoldsTheMachineIsRefusedAtOnce) {
    useDemoServer();
    const fs::path trace = scratch_.path() / "trace.txt";
    platform::setEnv("CORVEX_SIM_TRACE", trace.string());
    const HostRun first = run("-- --properties-only");
    ASSERT_EQ(first.status, 3) << first.out;
    // Install was not called: nothing to mark.
    EXPECT_EQ(readFile(trace).find("answered"), std::string::npos);
    std::map<std::string, std::string> logs;
    for (const auto& entry : fs::directory_iterator(logFolder())) logs[entry.path().string()] = readFile(entry.path());
    fs::remove(trace);

    platform::MachineLock holder;
    std::string reason;
    ASSERT_EQ(holder.take(systemDrive_ + "\\tvksystem\\corvexfw.lock", reason), platform::MachineLock::Outcome::Taken)
        << reason;
    const HostRun second = run("/s");
    EXPECT_EQ(second.status, 1);
    // A whole line, as every answer.
    const std::string refusal = "Another firmware update is running on this machine: this run was refused and "
                                "changed nothing. Run it again once the other one has finished.";
    EXPECT_NE(second.out.find("Install: status 0\nMessage: " + refusal + "\r\n\n"), std::string::npos) << second.out;
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(logFolder())) after[entry.path().string()] = readFile(entry.path());
    EXPECT_EQ(after, logs);
    EXPECT_EQ(readFile(trace).find("open "), std::string::npos) << readFile(trace);
    EXPECT_EQ(testsupport::simTraceLines(trace.string()), std::vector<std::string>{"answered status=0"});
    EXPECT_FALSE(fs::exists(stateFile()));
    // A buffer too small for it takes as much of it as fits.
    const HostRun small = run("/s -- --buffer 20");
    EXPECT_EQ(small.status, 1);
    EXPECT_NE(small.out.find("Install: status 0\nMessage: " + refusal.substr(0, 19) + "\n"), std::string::npos)
        << small.out;

    holder.release();
    const HostRun third = run("/s");
    platform::unsetEnv("CORVEX_SIM_TRACE");
    platform::unsetEnv("CORVEX_SIM_SERVER");
    platform::unsetEnv("CORVEX_SIM_STATE");
    platform::unsetEnv("CORVEX_TIME_SCALE");
    EXPECT_EQ(third.status, 2) << third.out;
}

// A host that asks for the properties alone while another run holds the
// machine gets no answer to them; the refusal is not lost: it goes to
// standard error when the library is unloaded. A run whose Install tells it
// says it once, in the message.
TEST_F(TarvoHostRun, APropertiesOnlyRunRefusedForAnotherRunSaysWhy) {
    useDemoServer();
    platform::MachineLock holder;
    std::string reason;
    ASSERT_EQ(holder.take(systemDrive_ + "\\tvksystem\\corvexfw.lock", reason), platform::MachineLock::Outcome::Taken)
        << reason;
    const std::string refusal = "Another firmware update is running on this machine: this run was refused and "
                                "changed nothing. Run it again once the other one has finished.";
    for (const char* options : {"-- --properties-only", "/s -- --properties-only"}) {
        SCOPED_TRACE(options);
        const HostRun result = run(options);
        EXPECT_EQ(result.status, 3) << result.out;
        EXPECT_NE(result.out.find("GetProperty(1 TVKPROP_NAME): returned 0"), std::string::npos) << result.out;
        EXPECT_EQ(replaceAll(result.err, "\r\n", "\n"), refusal + "\n");
    }
    const HostRun told = run("/s");
    holder.release();
    platform::unsetEnv("CORVEX_SIM_SERVER");
    platform::unsetEnv("CORVEX_SIM_STATE");
    platform::unsetEnv("CORVEX_TIME_SCALE");
    EXPECT_EQ(told.status, 1);
    EXPECT_NE(told.out.find("Message: " + refusal), std::string::npos) << told.out;
    EXPECT_EQ(told.err, "");
}

// The lock holds the machine, not the lock file's name: while a run holds
// it (here this test), the lock file removed, moved away or replaced by
// another file leaves a second run refused as before, flashing nothing;
// once the first lets go a run goes as usual.
TEST_F(TarvoHostRun, ALockFileRemovedOrReplacedDuringARunStillHoldsOffASecondRun) {
#if defined(_WIN32)
    GTEST_SKIP() << "the lock is a named mutex of the machine";
#else
    useDemoServer();
    const fs::path lockFile = fs::path(systemDrive_) / "tvksystem" / "corvexfw.lock";
    struct Case {
        const char* form;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"removed", [&] { fs::remove(lockFile); }},
        {"moved away", [&] { fs::rename(lockFile, scratch_.path() / "moved.lock"); }},
        {"replaced by another file",
         [&] {
             std::ofstream(lockFile.parent_path() / "other.lock", std::ios::binary);
             fs::rename(lockFile.parent_path() / "other.lock", lockFile);
         }},
    };
    for (const Case& c : cases) {
        for (const char* options : {"/s", ""}) {
            SCOPED_TRACE(std::string(c.form) + " " + options);
            platform::MachineLock holder;
            std::string reason;
            ASSERT_EQ(holder.take(systemDrive_ + "\\tvksystem\\corvexfw.lock", reason),
                      platform::MachineLock::Outcome::Taken)
                << reason;
            c.make();
            const HostRun second = run(options);
            EXPECT_EQ(second.status, 1) << second.out;
            EXPECT_NE(second.out.find("Install: status 0\nMessage: Another firmware update is running on this "
                                      "machine: this run was refused and changed nothing."),
                      std::string::npos)
                << second.out;
            EXPECT_FALSE(fs::exists(stateFile()));
        }
    }
    const HostRun after = run("/s");
    platform::unsetEnv("CORVEX_SIM_SERVER");
    platform::unsetEnv("CORVEX_SIM_STATE");
    platform::unsetEnv("CORVEX_TIME_SCALE");
    EXPECT_EQ(after.status, 2) << after.out;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lockFile)));
#endif
}

// The lock file is opened for reading: a run of another operator takes the
// lock file a run of the superuser left, which it may only read, so that
// file holds it off as it holds off any run while another run holds it.
TEST_F(TarvoHostRun, ALockFileOneOperatorsRunLeftHoldsOffAnotherOperatorsRun) {
#if defined(_WIN32)
    GTEST_SKIP() << "the lock is a named mutex of the machine";
#else
    std::string whyNot = "this run's user is not the superuser";
    const std::optional<std::string> unprivileged = unprivilegedLauncher(scratch_.path(), whyNot);
    if (!unprivileged || unprivileged->empty()) GTEST_SKIP() << "another user's run needs the superuser: " << whyNot;
    const fs::path lockFile = fs::path(systemDrive_) / "tvksystem" / "corvexfw.lock";
    fs::create_directories(lockFile.parent_path());
    std::ofstream(lockFile, std::ios::binary);
    fs::permissions(lockFile, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
    platform::MachineLock holder;
    std::string reason;
    ASSERT_EQ(holder.take(systemDrive_ + "\\tvksystem\\corvexfw.lock", reason), platform::MachineLock::Outcome::Taken)
        << reason;
    const HostRun result = run("/s", "", NoneClosed, *unprivileged);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Install: status 0\nMessage: Another firmware update is running on this machine: this "
                              "run was refused and changed nothing."),
              std::string::npos)
        << result.out;
#endif
}

// An output whose reader went away fails the host's writes; it does not end
// the process. The run goes to its end (every device of the demo server
// flashed, the summary logged), and tarvo-host, whose answers were not
// reported, exits 1 with Install's answer on standard error.
TEST_F(TarvoHostRun, AnOutputPipeWhoseReaderWentAwayIsFatalAndTheAnswerGoesToStandardError) {
#if defined(_WIN32)
    GTEST_SKIP() << "a pipe without a reader raises no signal on Windows";
#else
    useDemoServer();
    const fs::path fifo = scratch_.path() / "out.fifo";
    const fs::path err = scratch_.path() / "stderr.txt";
    // Opened for reading and writing, then for writing; then the only
    // reading end is closed: the host starts on a pipe without a reader.
    const std::string command = "cd '" + package().string() + "' && mkfifo '" + fifo.string() + "' && exec 3<>'" +
                                fifo.string() + "' 4>'" + fifo.string() + "' 3<&- && '" + host() + "' /s >&4 2>'" +
                                err.string() + "'";
    const int result = std::system(command.c_str());
    platform::unsetEnv("CORVEX_SIM_SERVER");
    platform::unsetEnv("CORVEX_SIM_STATE");
    platform::unsetEnv("CORVEX_TIME_SCALE");
    const int status = (result & 0x7f) == 0 ? (result >> 8) & 0xff : -1;
    const std::string text = readFile(err);
    EXPECT_EQ(status, 1) << text;
    EXPECT_EQ(text.rfind("tarvo-host: cannot write to standard output, the answers were not reported\n"
                         "Install: status 2\nMessage: ",
                         0),
              0u)
        << text;
    EXPECT_NE(readFile(logFolder() / "tvksetup.log").find("Exit Status: 2"), std::string::npos);
    const std::string state = readFile(stateFile());
    for (const char* device : {"ctl:ra4210", "ses:5000B5A000000E00", "sas:5000B5A000000010", "ata:ZTS0000001",
                               "nvme:ZTN0000001", "sas:5000B5A000000030", "ata:ZTS0000002"})
        EXPECT_NE(state.find(device), std::string::npos) << device << "\n" << state;
#endif
}

}  // namespace
