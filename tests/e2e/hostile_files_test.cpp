// The files the library reads and writes beside the firmware - the TASK
// document, install.xml, the selection file named by /u, the setup log, the
// engineering log, the discovery document (in the log folder or where /d
// names it) and the machine's run lock - and the system drive that names
// the log folder, each in a hostile form (absent, unreadable, a folder, a
// named pipe, a link to outside, to itself or to nothing, oversized, two of
// it, a name the paths would split, a drive that is not there): one row per
// file, form and outcome, each a run of tarvo-host with the demo package
// against the demo server.
// Beside its own outcome every row is held to the same rules: the run ends
// within the idle limit, no file outside the package folder is opened,
// nothing outside the log folder changes, and no log loses what it held.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "open_watch.h"
#endif

#include "build_path.h"
#include "platform/environment.h"
#include "platform/machine_lock.h"
#include "scratch_dir.h"
#include "text_file.h"

namespace fs = std::filesystem;

namespace {

#if defined(__linux__)

using e2e::buildPath;
using testsupport::readFile;
using testsupport::writeFile;

// No run may take longer: a file that holds the library (a named pipe
// opened plainly, a lock held by a task given up) shows as a run cut off
// here. The demo server's update takes a few seconds at time scale 100.
constexpr int kIdleLimitSeconds = 60;

// What the library reads of a document at most.
constexpr std::uintmax_t kLargestDocument = 4 * 1024 * 1024;

const char kRebootMessage[] = "Message: A reboot is required to complete update.\r\n"
                              "3 new FW images have been activated\r\n"
                              "Reboot needed to activate 4 new FW images\r\n"
                              "Deferred flashes will be performed on next system reboot\r\n";
// The setup log's history from an earlier run, which no run may lose.
const char kHistory[] = "[ Jan  1 00:00:00 ] A line of an earlier run\r\n";
const char kEarlierEngineeringLog[] = "QV100520_2020_01_01_00_00_00.log";

enum class File {
    TaskXml,
    InstallXml,
    Selection,
    SetupLog,
    EngineeringLog,
    ApiLog,  // asked for by /api-verbose-log
    DiscoveryXml,
    DiscoveryPath,  // the operator's, named by /d
    // The row's options, which name a file of the run's own (a package
    // file, a log, the lock) or no file where a file is asked for.
    NamedInTheOptions,
    RunLock,
    SystemDrive,
};
enum class Form {
    Absent,
    Unreadable,
    WriteOnly,
    ReadOnly,
    ReadOnlyHeldByAnotherRun,
    UnwritableFolder,  // the file missing, its folder not writable
    Folder,
    NamedPipe,
    LinkOutside,
    HardLinkOutside,  // another name of a file outside, holding what the file would
    LinkToItself,
    LinkToThePackageFolder,  // a link elsewhere to the package folder
    LinkToTheNullDevice,
    DanglingLink,
    RegularFile,  // as an earlier run left it
    Oversized,
    TwoOfIt,
    TwoInstallCaps,
    SwappedForANamedPipeDuringTheFlash,
    Backslash,
    NotUtf8,
    NotThere,
    AFile,
    TooLong,
};

struct Outcome {
    int exitCode;      // tarvo-host's: 1 refused (Install answered 0), 2 flashed, reboot needed, 3 discovery
    std::string says;  // a text of tarvo-host's output (Install's message)
    std::string log = "";      // a log of the log folder
    std::string logSays = "";  // and a text it holds
};

struct Row {
    const char* name;
    File file;
    Form form;
    Outcome outcome;
    // File::NamedInTheOptions: the library's options, with {pkg}, {log},
    // {sys} and {scratch} standing for the package folder, the log folder,
    // the system drive and the scratch folder.
    const char* options = "";
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

struct HostRun {
    int status = -1;
    bool cutOff = false;  // killed at the idle limit
    std::string out;
};

// Everything below a folder as kind, size and (for a small regular file
// that can be read) bytes, without following links or opening anything but
// regular files.
std::map<std::string, std::string> snapshot(const fs::path& folder, const std::vector<fs::path>& leftOut) {
    std::map<std::string, std::string> seen;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        bool skipped = false;
        for (const fs::path& out : leftOut) skipped = skipped || path == out;
        if (skipped) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = it->symlink_status(ec);
        std::string facts = std::to_string(static_cast<int>(status.type()));
        if (fs::is_symlink(status)) {
            facts += " -> " + fs::read_symlink(path, ec).string();
        } else if (fs::is_regular_file(status)) {
            const std::uintmax_t size = fs::file_size(path, ec);
            facts += " " + std::to_string(size);
            if (size <= kLargestDocument + 1) facts += " " + readFile(path);
        }
        seen[path.string()] = facts;
    }
    return seen;
}

// Whether a process started from here can be refused a file by its mode. As
// root it can once it gives up overriding file modes (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH leave its bounding set, so the program it starts
// never has them): what the library then sees of a mode-000 file is what
// any other user's run sees.
bool dropFileModeOverride() {
    if (::geteuid() != 0) return true;
    return ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
           ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
}

bool modesHoldForRuns(const fs::path& scratch) {
    const fs::path probe = scratch / "mode-probe";
    writeFile(probe, "x");
    fs::permissions(probe, fs::perms::none);
    const std::string command = "exec cat '" + probe.string() + "' > /dev/null 2>&1";
    const pid_t child = ::fork();
    if (child == 0) {
        if (dropFileModeOverride()) ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::remove(probe);
    // cat could not read it.
    return WIFEXITED(status) && WEXITSTATUS(status) != 0;
}

class HostileFiles : public ::testing::TestWithParam<Row> {
public:
    void SetUp() override {
        fs::create_directories(package());
        for (const auto& entry : fs::directory_iterator(buildPath(CORVEX_DEMO_PACKAGE)))
            if (entry.is_regular_file()) fs::copy_file(entry.path(), package() / entry.path().filename());
        fs::create_directories(outside());
        fs::create_directories(hostFolder());
        // What a link to outside would lead to: a TASK document that forbids
        // running online, and a file a log would be written into.
        writeFile(outside() / "TASK.xml", taskDocument("no"));
        writeFile(outside() / "victim.log", "not a log\n");
        systemDrive_ = scratch_.path() / "sys";
        fs::create_directories(logFolder());
        writeFile(logFolder() / "tvksetup.log", kHistory);
        writeFile(logFolder() / kEarlierEngineeringLog, kHistory);
        platform::setEnv("systemdrive", systemDrive_.string());
        platform::setEnv("CORVEX_TIME_SCALE", "100");
        platform::setEnv("CORVEX_SIM_SERVER", buildPath(CORVEX_DEMO_SERVER));
        platform::setEnv("CORVEX_SIM_STATE", (hostFolder() / "server-state.json").string());
    }
    void TearDown() override {
        duringRun_.reset();
        for (const char* name : {"CORVEX_SIM_SERVER", "CORVEX_SIM_STATE", "CORVEX_SIM_TRACE", "CORVEX_TIME_SCALE"})
            platform::unsetEnv(name);
        // Modes that would keep the scratch folder from going away.
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(scratch_.path(), ignored);
             !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (!it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }

    fs::path package() const { return scratch_.path() / "pkg"; }
    fs::path outside() const { return scratch_.path() / "outside"; }
    fs::path hostFolder() const { return scratch_.path() / "host"; }
    fs::path logFolder() const { return systemDrive_ / "tvksystem" / "log"; }
    fs::path lockFile() const { return systemDrive_ / "tvksystem" / "corvexfw.lock"; }
    fs::path selection() const { return scratch_.path() / "selection.xml"; }
    fs::path discoveryPath() const { return scratch_.path() / "disc.xml"; }
    fs::path linkedPackage() const { return scratch_.path() / "linked-pkg"; }

    static std::string taskDocument(const std::string& online, const std::string& more = "") {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<task>\n  <installation>\n    <install>\n"
               "      <install_caps online=\"" + online + "\"/>\n" + more +
               "    </install>\n  </installation>\n</task>\n";
    }
    // A selection the library would take: the controller, by its id.
    static std::string selectionDocument() {
        return "<zj_rom_discovery version=\"2.0.2.0\">\n\t<devices>\n\t\t<device id=\"AC:840004071\">\n"
               "\t\t\t<fw_item>\n\t\t\t\t<type value=\"CTRL\" />\n\t\t\t\t<action value=\"upgrade\" />\n"
               "\t\t\t</fw_item>\n\t\t</device>\n\t</devices>\n</zj_rom_discovery>\n";
    }

    // The names the engineering log (or the log of tag, "API_") can take
    // during a run that starts now: one per second up to the idle limit.
    std::vector<fs::path> engineeringLogNames(const std::string& tag = "") const {
        std::vector<fs::path> names;
        const std::time_t now = std::time(nullptr);
        const std::string format = "QV100520_" + tag + "%Y_%m_%d_%H_%M_%S.log";
        for (std::time_t t = now - 1; t <= now + kIdleLimitSeconds; ++t) {
            std::tm local{};
            localtime_r(&t, &local);
            char name[64];
            std::strftime(name, sizeof name, format.c_str(), &local);
            names.push_back(logFolder() / name);
        }
        return names;
    }

    // Puts the form at path: what was there goes.
    void plant(const fs::path& path, Form form, const std::string& contents) {
        std::error_code ignored;
        fs::remove(path, ignored);
        switch (form) {
        case Form::Absent: break;
        case Form::Unreadable:
            writeFile(path, contents);
            fs::permissions(path, fs::perms::none);
            break;
        case Form::WriteOnly:
            writeFile(path, contents);
            fs::permissions(path, fs::perms::owner_write);
            break;
        case Form::ReadOnly:
            // As the file of another operator's run stands for this one.
            writeFile(path, contents);
            fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            break;
        case Form::ReadOnlyHeldByAnotherRun: {
            plant(path, Form::ReadOnly, contents);
            std::string reason;
            ASSERT_EQ(holder_.take(path.string(), reason), platform::MachineLock::Outcome::Taken) << reason;
            break;
        }
        case Form::UnwritableFolder:
            fs::permissions(path.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
            break;
        case Form::Folder: fs::create_directory(path); break;
        case Form::NamedPipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
        case Form::LinkOutside:
            fs::create_symlink(outside() / (path.filename() == "TASK.xml" ? "TASK.xml" : "victim.log"), path);
            break;
        case Form::HardLinkOutside: {
            const fs::path other = outside() / ("linked-" + path.filename().string());
            writeFile(other, contents);
            fs::create_hard_link(other, path);
            break;
        }
        case Form::LinkToItself: fs::create_symlink(path.filename(), path); break;
        case Form::LinkToTheNullDevice: fs::create_symlink("/dev/null", path); break;
        case Form::DanglingLink: fs::create_symlink(outside() / "nothing", path); break;
        case Form::RegularFile: writeFile(path, contents); break;
        case Form::Oversized: {
            // The document, then blanks up to one byte past the largest read.
            std::string text = contents;
            text.resize(kLargestDocument + 1, ' ');
            writeFile(path, text);
            break;
        }
        default: FAIL() << "no such form for one path";
        }
    }

    void makeForm(const Row& row) {
        switch (row.file) {
        case File::TaskXml:
            if (row.form == Form::TwoOfIt) {
                writeFile(package() / "task.XML", taskDocument("no"));
            } else if (row.form == Form::TwoInstallCaps) {
                writeFile(package() / "TASK.xml", taskDocument("yes", "      <install_caps online=\"no\"/>\n"));
            } else {
                // Read, the document forbids running online: taken as absent,
                // it would let every device be flashed.
                plant(package() / "TASK.xml", row.form, taskDocument("no"));
            }
            break;
        case File::InstallXml:
            options_ = "/s /verbose_log";
            if (row.form == Form::Oversized) {
                // 4 GiB and 100 bytes, a document in the first 100 (a length
                // taken in 32 bits reads those alone), the rest a hole.
                std::string head = "<?xml version=\"1.0\"?><tvk_install></tvk_install>";
                head.resize(100, ' ');
                writeFile(package() / "install.xml", head);
                fs::resize_file(package() / "install.xml", (std::uintmax_t{4} << 30) + 100);
            } else {
                plant(package() / "install.xml", row.form, readFile(package() / "install.xml"));
            }
            break;
        case File::Selection:
            plant(selection(), row.form, selectionDocument());
            options_ = "/s /u " + selection().string();
            break;
        case File::SetupLog: plant(logFolder() / "tvksetup.log", row.form, kHistory); break;
        case File::EngineeringLog:
            if (row.form == Form::SwappedForANamedPipeDuringTheFlash) {
                swapEngineeringLogDuringTheFlash();
            } else {
                for (const fs::path& name : engineeringLogNames()) plant(name, row.form, kHistory);
            }
            break;
        case File::ApiLog:
            // As an earlier run of the same second left it, or another form.
            for (const fs::path& name : engineeringLogNames("API_")) plant(name, row.form, kHistory);
            options_ = "/s /api-verbose-log 1FFF";
            break;
        case File::DiscoveryXml:
            plant(logFolder() / "QV100520_disc.xml", row.form, "");
            options_ = "/s /d";
            break;
        case File::DiscoveryPath:
            plant(discoveryPath(), row.form, "not a discovery document\n");
            options_ = "/s /d " + discoveryPath().string();
            break;
        case File::RunLock: plant(lockFile(), row.form, ""); break;
        case File::NamedInTheOptions: {
            if (row.form == Form::LinkToThePackageFolder) fs::create_directory_symlink(package(), linkedPackage());
            options_ = row.options;
            const std::pair<const char*, fs::path> places[] = {
                {"{pkg}", package()}, {"{log}", logFolder()}, {"{sys}", systemDrive_}, {"{scratch}", scratch_.path()}};
            for (const auto& [mark, place] : places) {
                for (std::size_t at = options_.find(mark); at != std::string::npos; at = options_.find(mark))
                    options_.replace(at, std::string(mark).size(), place.string());
            }
            break;
        }
        case File::SystemDrive:
            switch (row.form) {
            case Form::NotThere: systemDrive_ = scratch_.path() / "x" / "nope" / "deeper"; break;
            case Form::AFile:
                systemDrive_ = scratch_.path() / "a-file";
                writeFile(systemDrive_, "x");
                break;
            case Form::TooLong:
                // One that stands, of 3,000 characters.
                systemDrive_ = scratch_.path();
                while (systemDrive_.string().size() < 3000) systemDrive_ /= std::string(200, 'd');
                fs::create_directories(systemDrive_);
                break;
            default:
                // A folder the variable names, whose name the paths would
                // read otherwise.
                systemDrive_ = scratch_.path() / (row.form == Form::Backslash ? "a\\b" : "x\xff");
                fs::create_directories(systemDrive_);
                break;
            }
            platform::setEnv("systemdrive", systemDrive_.string());
            break;
        }
    }

    // The engineering log is replaced by a named pipe while the flash goes
    // on: when the simulator's trace (itself a named pipe this test reads,
    // so the run can go no further than its buffer ahead) shows the first
    // command of the first flash task.
    void swapEngineeringLogDuringTheFlash() {
        const fs::path trace = scratch_.path() / "trace.fifo";
        ASSERT_EQ(::mkfifo(trace.c_str(), 0600), 0);
        // Held for reading and writing: the simulator's opens for appending
        // never wait, and this end never sees the end of the file.
        const int fd = ::open(trace.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::fcntl(fd, F_SETPIPE_SZ, 4096);
        platform::setEnv("CORVEX_SIM_TRACE", trace.string());
        struct Reader {
            int fd;
            int stop[2] = {-1, -1};
            std::thread thread;
            std::atomic<bool> swapped{false};
            ~Reader() {
                const char byte = 0;
                if (stop[1] >= 0 && ::write(stop[1], &byte, 1) == 1 && thread.joinable()) thread.join();
                for (int f : {fd, stop[0], stop[1]})
                    if (f >= 0) ::close(f);
            }
        };
        auto reader = std::make_shared<Reader>();
        reader->fd = fd;
        ASSERT_EQ(::pipe(reader->stop), 0);
        const fs::path folder = logFolder();
        reader->thread = std::thread([reader, folder] {
            std::string line;
            for (;;) {
                pollfd waits[2] = {{reader->fd, POLLIN, 0}, {reader->stop[0], POLLIN, 0}};
                if (::poll(waits, 2, -1) < 0 || waits[1].revents != 0) return;
                char buffer[4096];
                const ssize_t n = ::read(reader->fd, buffer, sizeof buffer);
                if (n <= 0) return;
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] != '\n') {
                        line += buffer[i];
                        continue;
                    }
                    // The first flash task pauses the controller's background
                    // activity before it loads its image.
                    if (!reader->swapped && line.find(" cdb=27 00 00 00 00 00 98 ") != std::string::npos) {
                        reader->swapped = swapForANamedPipe(folder);
                    }
                    line.clear();
                }
            }
        });
        duringRun_ = reader;
        swapped_ = [reader] { return reader->swapped.load(); };
    }

    // The engineering log (the only QV100520_ log of today) becomes a named
    // pipe.
    static bool swapForANamedPipe(const fs::path& folder) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (name == kEarlierEngineeringLog || !std::regex_match(name, std::regex(R"(QV100520_\d{4}(_\d\d){5}\.log)")))
                continue;
            const fs::path pipe = folder / "swap.fifo";
            if (::mkfifo(pipe.c_str(), 0600) != 0) return false;
            fs::rename(pipe, entry.path(), ec);
            return !ec;
        }
        return false;
    }

    // tarvo-host in the package with the options; killed at the idle limit.
    HostRun run() {
        const fs::path out = hostFolder() / "stdout.txt";
        const std::string host = buildPath(CORVEX_TARVO_HOST);
        HostRun result;
        std::fflush(nullptr);
        // Made before the fork: the child only calls the system.
        const std::string command = "exec '" + host + "' " + options_;
        const std::string folder = package().string();
        int done[2];
        if (::pipe(done) != 0) return result;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(done[0]);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::chdir(folder.c_str()) != 0 ||
                !dropFileModeOverride())
                ::_exit(126);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(done[1]);
        // The host holds the pipe's other end until it ends.
        pollfd wait = {done[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, kIdleLimitSeconds * 1000);
        if (ready == 0) {
            result.cutOff = true;
            ::kill(child, SIGKILL);
        }
        ::close(done[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readFile(out);
        return result;
    }

    testsupport::ScratchDir scratch_;
    fs::path systemDrive_;
    // Another run's hold of the machine.
    platform::MachineLock holder_;
    std::string options_ = "/s";
    std::shared_ptr<void> duringRun_;
    std::function<bool()> swapped_;
};

TEST_P(HostileFiles, IsRefusedWithItsReasonOrHandledAndNothingElseIsTouched) {
    const Row& row = GetParam();
    if ((row.form == Form::Unreadable || row.form == Form::WriteOnly || row.form == Form::UnwritableFolder) &&
        !modesHoldForRuns(scratch_.path()))
        GTEST_SKIP() << "runs started here read every file whatever its mode (root that cannot give that up)";
    makeForm(row);
    if (HasFatalFailure() || IsSkipped()) return;

    const fs::path logs = logFolder();
    // The machine's run lock stands beside the log folder; a discovery
    // document named by /d is written where the operator says.
    const std::vector<fs::path> leftOut = {logs, hostFolder(), lockFile(), discoveryPath()};
    const auto before = snapshot(scratch_.path(), leftOut);
    const auto logsBefore = snapshot(logs, {});
    const std::string earlierLog = readFile(logs / kEarlierEngineeringLog);
    testsupport::OpenWatch outsideOpens(outside());
    ASSERT_TRUE(outsideOpens.watching());

    const HostRun result = run();

    ASSERT_FALSE(result.cutOff) << "the run was still going after " << kIdleLimitSeconds << " s\n" << result.out;
    EXPECT_EQ(result.status, row.outcome.exitCode) << result.out;
    EXPECT_NE(result.out.find(row.outcome.says), std::string::npos) << result.out;
    if (!row.outcome.log.empty()) {
        const std::string log = readFile(logs / row.outcome.log);
        EXPECT_NE(log.find(row.outcome.logSays), std::string::npos) << log;
    }
    if (swapped_) {
        EXPECT_TRUE(swapped_()) << "the engineering log was not swapped during the flash";
    }

    // No file outside the package folder was opened.
    EXPECT_EQ(outsideOpens.stop(), (std::map<std::string, int>{}));
    // Nothing changed outside the log folder: no file written through a
    // link, no folder made from part of a name, nothing left in the package.
    EXPECT_EQ(snapshot(scratch_.path(), leftOut), before);
    // No log lost what it held.
    const fs::path setupLog = logs / "tvksetup.log";
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(setupLog, ec))) {
        fs::permissions(setupLog, fs::perms::owner_read, fs::perm_options::add, ec);
        EXPECT_EQ(readFile(setupLog).rfind(kHistory, 0), 0u) << readFile(setupLog);
    }
    EXPECT_EQ(readFile(logs / kEarlierEngineeringLog), earlierLog);

    if (row.file == File::RunLock && row.outcome.exitCode == 1) {
        // Refused at once: no log opened, no device touched.
        EXPECT_EQ(snapshot(logs, {}), logsBefore);
        EXPECT_FALSE(fs::exists(hostFolder() / "server-state.json"));
    }
    if ((row.file == File::EngineeringLog && row.outcome.exitCode == 2 && !swapped_) || row.file == File::ApiLog) {
        // Whatever held the names the run's log (the engineering log, or
        // the API log asked for) could take is left as it was, and the
        // run's log is a file of its own, under the next name, holding the
        // run's lines.
        const bool api = row.file == File::ApiLog;
        const std::string tag = api ? "API_" : "";
        const std::string holds = api ? "Reenumerate Start: " : "Internal Exit Status: ";
        const auto logsAfter = snapshot(logs, {});
        std::size_t owned = 0;
        const std::regex planted("QV100520_" + tag + R"(\d{4}(_\d\d){5}\.log)");
        const std::regex own("QV100520_" + tag + R"(\d{4}(_\d\d){5}_2\.log)");
        for (const auto& [path, facts] : logsBefore) {
            if (std::regex_match(fs::path(path).filename().string(), planted)) {
                EXPECT_EQ(logsAfter.at(path), facts) << path;
            }
        }
        for (const auto& [path, facts] : logsAfter) {
            if (!std::regex_match(fs::path(path).filename().string(), own)) continue;
            ++owned;
            EXPECT_NE(facts.find(holds), std::string::npos) << path;
        }
        EXPECT_EQ(owned, 1u);
    }
    if (row.file == File::NamedInTheOptions) {
        // Nothing written: the package and the logs are checked above, the
        // lock (made empty by the run) stays empty, and no discovery file
        // went anywhere.
        EXPECT_EQ(fs::file_size(lockFile(), ec), 0u) << readFile(lockFile());
        for (const auto& [path, facts] : snapshot(scratch_.path(), {}))
            EXPECT_EQ(facts.find("<zj_rom_discovery"), std::string::npos) << path;
    }
    if (row.file == File::DiscoveryPath && row.outcome.exitCode == 3) {
        EXPECT_EQ(readFile(discoveryPath()).rfind("<zj_rom_discovery version=", 0), 0u) << readFile(discoveryPath());
    }
}

const Outcome kFlashed{2, kRebootMessage};
// The update goes on; the verbose setup log says the file was not read.
const Outcome kInstallXmlNotRead{2, kRebootMessage, "tvksetup.verbose.log",
                                 "    - Reading installer XML install.xml... Failed!\r\n"};

// The system's words for a refusal, and those of the safe open.
const char kLink[] = "a symbolic link, which is not followed";
const char kHardLink[] = "a hard link (a file of 2 names), which is not written";
const char kNotRegular[] = "not a regular file";
const char kTooLarge[] = "too large: 4194305 bytes, at most 4194304 are read";

std::string taskXml(const std::string& reason) { return ".\\TASK.xml cannot be read: " + reason; }
std::string selectionFile(const std::string& reason) { return "> cannot be read: " + reason; }
std::string setupLog(const std::string& reason) { return "\\tvksystem\\log\\tvksetup.log> (" + reason + ")"; }
std::string discoveryPath(const std::string& reason) { return "disc.xml (" + reason + ")"; }
std::string runLock(const std::string& reason) {
    return "\\tvksystem\\corvexfw.lock could not be taken: " + reason + "; this run was refused and changed nothing.";
}
// The discovery file named by /d, refused for its reason.
const char kInThePackage[] = "stands in the package folder, among the package's own files: it is not written";
const char kInTheLogFolder[] = "stands in the log folder, among the run's logs and its record: it is not written";
const char kNoFileName[] = "is no file name: it is not written";
std::string discoveryRefused(const std::string& word, const char* reason) {
    return "The discovery file \"" + word + "\" named by /d " + reason;
}
std::string givenTwice(const std::string& option) {
    return "Option /" + option + " given twice: it takes one argument, and which one is meant is not clear";
}
// The end of the drive's path and the reason.
std::string systemDrive(const std::string& end, const std::string& reason) { return end + "): " + reason; }

std::vector<Row> rows() {
    return {
        // The TASK document: what is there is read or refused, never taken
        // as absent; what it says twice, or two of it, is refused.
        {"TaskXmlAbsent", File::TaskXml, Form::Absent, kFlashed},
        {"TaskXmlUnreadable", File::TaskXml, Form::Unreadable, {1, taskXml("Permission denied")}},
        {"TaskXmlFolder", File::TaskXml, Form::Folder, {1, taskXml("Is a directory")}},
        {"TaskXmlNamedPipe", File::TaskXml, Form::NamedPipe, {1, taskXml(kNotRegular)}},
        {"TaskXmlLinkOutside", File::TaskXml, Form::LinkOutside, {1, taskXml(kLink)}},
        {"TaskXmlLinkToItself", File::TaskXml, Form::LinkToItself, {1, taskXml(kLink)}},
        {"TaskXmlOversized", File::TaskXml, Form::Oversized, {1, taskXml(kTooLarge)}},
        {"TaskXmlTwoOfIt", File::TaskXml, Form::TwoOfIt,
         {1, "Two TASK XML files: TASK.xml and task.XML; it is not clear which one holds"}},
        {"TaskXmlTwoInstallCaps", File::TaskXml, Form::TwoInstallCaps,
         {1, "Element At: installation/install/install_caps stands at lines 5 and 6"}},
        // install.xml, which an update run does not use: one that cannot be
        // read is logged as such and the run goes on.
        {"InstallXmlFolder", File::InstallXml, Form::Folder, kInstallXmlNotRead},
        {"InstallXmlNamedPipe", File::InstallXml, Form::NamedPipe, kInstallXmlNotRead},
        {"InstallXmlLinkOutside", File::InstallXml, Form::LinkOutside, kInstallXmlNotRead},
        {"InstallXmlOversized", File::InstallXml, Form::Oversized, kInstallXmlNotRead},
        // The selection file, the operator's (a link to it is followed):
        // refused at load unless it can be read.
        {"SelectionAbsent", File::Selection, Form::Absent, {1, "> was not found"}},
        {"SelectionUnreadable", File::Selection, Form::Unreadable, {1, selectionFile("Permission denied")}},
        {"SelectionFolder", File::Selection, Form::Folder, {1, selectionFile("Is a directory")}},
        {"SelectionNamedPipe", File::Selection, Form::NamedPipe, {1, selectionFile(kNotRegular)}},
        {"SelectionLinkToItself", File::Selection, Form::LinkToItself,
         {1, selectionFile("Too many levels of symbolic links")}},
        {"SelectionOversized", File::Selection, Form::Oversized, {1, selectionFile(kTooLarge)}},
        // The setup log: appended to, never truncated; refused at load when
        // it cannot be, or is no regular file of the log folder's.
        {"SetupLogWriteOnly", File::SetupLog, Form::WriteOnly, kFlashed},
        {"SetupLogUnreadable", File::SetupLog, Form::Unreadable, {1, setupLog("Permission denied")}},
        {"SetupLogFolder", File::SetupLog, Form::Folder, {1, setupLog("Is a directory")}},
        {"SetupLogNamedPipe", File::SetupLog, Form::NamedPipe, {1, setupLog(kNotRegular)}},
        {"SetupLogLinkOutside", File::SetupLog, Form::LinkOutside, {1, setupLog(kLink)}},
        {"SetupLogLinkToItself", File::SetupLog, Form::LinkToItself, {1, setupLog(kLink)}},
        {"SetupLogHardLinkOutside", File::SetupLog, Form::HardLinkOutside, {1, setupLog(kHardLink)}},
        // The engineering log: a file of the run's own, made by the run
        // alone; whatever holds its name (an earlier run's log of the same
        // second, a named pipe, a link planted there) is left as it is, and
        // the run takes the next name. A swap while the flash goes on holds
        // nothing.
        {"EngineeringLogOfAnEarlierRun", File::EngineeringLog, Form::RegularFile, kFlashed},
        {"EngineeringLogNamedPipe", File::EngineeringLog, Form::NamedPipe, kFlashed},
        {"EngineeringLogLinkOutside", File::EngineeringLog, Form::LinkOutside, kFlashed},
        {"EngineeringLogHardLinkOutside", File::EngineeringLog, Form::HardLinkOutside, kFlashed},
        {"EngineeringLogSwappedForANamedPipeDuringTheFlash", File::EngineeringLog,
         Form::SwappedForANamedPipeDuringTheFlash, kFlashed},
        // The API log, asked for: a file of the run's own as well.
        {"ApiLogOfAnEarlierRun", File::ApiLog, Form::RegularFile, kFlashed},
        {"ApiLogNamedPipe", File::ApiLog, Form::NamedPipe, kFlashed},
        {"ApiLogLinkOutside", File::ApiLog, Form::LinkOutside, kFlashed},
        {"ApiLogHardLinkOutside", File::ApiLog, Form::HardLinkOutside, kFlashed},
        // The discovery document the library writes into the log folder:
        // never through a link planted at its name.
        {"DiscoveryXmlLinkOutside", File::DiscoveryXml, Form::LinkOutside,
         {1, "\\tvksystem\\log\\QV100520_disc.xml (" + std::string(kLink) + ")"}},
        {"DiscoveryXmlHardLinkOutside", File::DiscoveryXml, Form::HardLinkOutside,
         {1, "\\tvksystem\\log\\QV100520_disc.xml (" + std::string(kHardLink) + ")"}},
        // The discovery document where the operator names it: opened as
        // the logs are (no wait, no link at the name, only a regular file).
        {"DiscoveryPathAbsent", File::DiscoveryPath, Form::Absent, {3, "The discovery XML was written to /"}},
        {"DiscoveryPathRegularFile", File::DiscoveryPath, Form::RegularFile, {3, "The discovery XML was written to /"}},
        {"DiscoveryPathFolder", File::DiscoveryPath, Form::Folder, {1, discoveryPath("Is a directory")}},
        {"DiscoveryPathNamedPipe", File::DiscoveryPath, Form::NamedPipe, {1, discoveryPath(kNotRegular)}},
        {"DiscoveryPathLinkOutside", File::DiscoveryPath, Form::LinkOutside, {1, discoveryPath(kLink)}},
        {"DiscoveryPathLinkToItself", File::DiscoveryPath, Form::LinkToItself, {1, discoveryPath(kLink)}},
        {"DiscoveryPathHardLinkOutside", File::DiscoveryPath, Form::HardLinkOutside, {1, discoveryPath(kHardLink)}},
        // The discovery file named by /d is never a file of the run's own:
        // none of the package folder (its component document, an image,
        // a new file beside them), the log folder (a log, the run's record)
        // or the lock's folder, whatever path reaches it (through "..", a
        // link to the folder); a word that names no file is no file. Each is
        // refused with its reason, and nothing is written.
        {"DiscoveryIntoTheComponentXml", File::NamedInTheOptions, Form::Absent,
         {1, discoveryRefused("QV100520.xml", kInThePackage)}, "/s /d QV100520.xml"},
        {"DiscoveryIntoAnImage", File::NamedInTheOptions, Form::Absent,
         {1, discoveryRefused("746469736b0076352e323000.fw", kInThePackage)}, "/s /d 746469736b0076352e323000.fw"},
        {"DiscoveryIntoInstallXml", File::NamedInTheOptions, Form::Absent,
         {1, discoveryRefused("install.xml", kInThePackage)}, "/s /d install.xml"},
        {"DiscoveryIntoANewFileOfThePackageFolder", File::NamedInTheOptions, Form::Absent,
         {1, discoveryRefused("QV999999.xml", kInThePackage)}, "/d QV999999.xml"},
        {"DiscoveryIntoThePackageByItsAbsolutePath", File::NamedInTheOptions, Form::Absent,
         {1, "/pkg/TASK.xml\" named by /d " + std::string(kInThePackage)}, "/s /d {pkg}/TASK.xml"},
        {"DiscoveryIntoThePackageThroughDotDot", File::NamedInTheOptions, Form::Absent,
         {1, discoveryRefused("../pkg/QV100520.xml", kInThePackage)}, "/s /d ../pkg/QV100520.xml"},
        {"DiscoveryIntoThePackageThroughALinkToItsFolder", File::NamedInTheOptions, Form::LinkToThePackageFolder,
         {1, "/linked-pkg/QV100520.xml\" named by /d " + std::string(kInThePackage)},
         "/s /d {scratch}/linked-pkg/QV100520.xml"},
        {"DiscoveryIntoTheSetupLog", File::NamedInTheOptions, Form::Absent,
         {1, "/tvksetup.log\" named by /d " + std::string(kInTheLogFolder)}, "/s /d {log}/tvksetup.log"},
        {"DiscoveryIntoAnEarlierEngineeringLog", File::NamedInTheOptions, Form::Absent,
         {1, "/QV100520_2020_01_01_00_00_00.log\" named by /d " + std::string(kInTheLogFolder)},
         "/s /d {log}/QV100520_2020_01_01_00_00_00.log"},
        {"DiscoveryIntoANewFileOfTheLogFolderThroughDotDot", File::NamedInTheOptions, Form::Absent,
         {1, "/log/../log/run.json\" named by /d " + std::string(kInTheLogFolder)}, "/s /d {log}/../log/run.json"},
        {"DiscoveryIntoTheRunLock", File::NamedInTheOptions, Form::Absent,
         {1, "/corvexfw.lock\" named by /d stands in the folder of the machine's run lock: it is not written"},
         "/s /d {sys}/tvksystem/corvexfw.lock"},
        {"DiscoveryNamedTwoDashes", File::NamedInTheOptions, Form::Absent, {1, discoveryRefused("--", kNoFileName)},
         "/s /d --"},
        {"DiscoveryNamedBlanks", File::NamedInTheOptions, Form::Absent, {1, discoveryRefused(" ", kNoFileName)},
         "/s /d ' '"},
        {"DiscoveryNamedAnEmptyWord", File::NamedInTheOptions, Form::Absent, {1, discoveryRefused("", kNoFileName)},
         "/s /d ''"},
        {"DiscoveryNamedAFolderEnd", File::NamedInTheOptions, Form::Absent,
         {1, "/..\" named by /d " + std::string(kNoFileName)}, "/s /d {scratch}/.."},
        // An option given twice where one of its words would be dropped.
        {"DiscoveryNamedTwice", File::NamedInTheOptions, Form::Absent, {1, givenTwice("d")},
         "/s /d {scratch}/a.xml /d {scratch}/b.xml"},
        {"SelectionNamedTwice", File::NamedInTheOptions, Form::Absent, {1, givenTwice("u")},
         "/s /u {scratch}/a.xml /u {scratch}/b.xml"},
        // The machine's run lock: taken through a regular file of its own
        // alone, opened for reading (so one another operator's run left,
        // which this run may not write, is taken); a run that does not
        // hold it is refused before it reads any hardware.
        {"RunLockReadOnly", File::RunLock, Form::ReadOnly, kFlashed},
        // Only read: another name of it changes nothing.
        {"RunLockHardLinkOutside", File::RunLock, Form::HardLinkOutside, kFlashed},
        {"RunLockReadOnlyHeldByAnotherRun", File::RunLock, Form::ReadOnlyHeldByAnotherRun,
         {1, "Another firmware update is running on this machine: this run was refused and changed nothing."}},
        {"RunLockUnreadable", File::RunLock, Form::Unreadable, {1, runLock("Permission denied")}},
        {"RunLockInAFolderItCannotBeMadeIn", File::RunLock, Form::UnwritableFolder,
         {1, runLock("Permission denied")}},
        {"RunLockFolder", File::RunLock, Form::Folder, {1, runLock("Is a directory")}},
        {"RunLockNamedPipe", File::RunLock, Form::NamedPipe, {1, runLock(kNotRegular)}},
        {"RunLockLinkOutside", File::RunLock, Form::LinkOutside, {1, runLock(kLink)}},
        {"RunLockLinkToItself", File::RunLock, Form::LinkToItself, {1, runLock(kLink)}},
        {"RunLockLinkToTheNullDevice", File::RunLock, Form::LinkToTheNullDevice, {1, runLock(kLink)}},
        {"RunLockDanglingLink", File::RunLock, Form::DanglingLink, {1, runLock(kLink)}},
        // The system drive: the log folder is the one it names, or none.
        {"SystemDriveWithABackslash", File::SystemDrive, Form::Backslash,
         {1, "\\b): it holds a \\, which the paths would take for a folder separator"}},
        {"SystemDriveNotUtf8", File::SystemDrive, Form::NotUtf8,
         {1, "The environment variable systemdrive cannot name the logs' folder: it is not UTF-8 text"}},
        // A drive that is not there is refused, and nothing is made below
        // one the load refuses, the lock included.
        {"SystemDriveNotThere", File::SystemDrive, Form::NotThere,
         {1, systemDrive("/x/nope/deeper", "No such file or directory")}},
        {"SystemDriveAFile", File::SystemDrive, Form::AFile, {1, systemDrive("/a-file", "Not a directory")}},
        {"SystemDriveTooLong", File::SystemDrive, Form::TooLong, {1, "Log path longer than 259 characters: "}},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFiles, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

#else
// Named pipes, symbolic links and file modes are the forms: the table needs
// Linux's file system (the platform layer's Windows opener is held to the
// same rules by the platform tests).
TEST(HostileFiles, NeedLinux) { GTEST_SKIP() << "the hostile forms are made with Linux's file system"; }
#endif

}  // namespace
