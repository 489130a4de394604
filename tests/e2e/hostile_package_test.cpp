// The demo package with one of its files (or one of the logs) in a hostile
// form: absent, unreadable, a folder, a named pipe, a link to outside the
// package or to itself, oversized, two of it, a name holding a path
// separator. tarvo-host runs once per row against the demo server, and
// every row is held to the same rules:
// - the run ends as the row says: refused at load with the system's own
//   reason, or handled as a run handles it (a device's flash fails, say),
//   and the simulated devices keep what the row says;
// - no file outside the package folder is opened (a folder beside it holds
//   bait: a component document and an image of another version);
// - nothing is written to the package folder or the bait folder;
// - the setup log an earlier run left keeps what it held (logs are appended
//   to, never cut);
// - no run goes on past kRunLimitSeconds (a run waits on nothing: a named
//   pipe without a writer must not hold it).
//
// Adding a row: append a HostileRow to the table at the end of this file.
// Its arrange function makes the hostile form in the package (package()),
// the bait folder (outside()), the log folder (logFolder(), which already
// holds the earlier run's tvksetup.log; a row may put something else in its
// place) or a file of the scratch folder that the options name (scratch());
// a row may run the host once itself first (run()) to learn what it needs
// (the discovery document, say; the logs of that run are its own to take
// away). Rows whose file must be unreadable set
// withoutReadOverride: the host then runs without the power to read what
// file modes deny, root included. The table is Linux's (named pipes, links,
// names holding "\").
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "build_path.h"
#include "demo_package.h"
#include "open_watch.h"
#include "platform/environment.h"
#include "scratch_dir.h"
#include "sim/storage/microcode_download.h"
#include "text_file.h"

namespace fs = std::filesystem;

namespace {

using e2e::buildPath;
using testsupport::readFile;
using testsupport::writeFile;

// Real seconds a run may take: the demo run takes a few with the product's
// time scaled 100 times (CORVEX_TIME_SCALE), the sanitizers' builds a few
// times more.
constexpr unsigned kRunLimitSeconds = 180;

// The child's exit code when it could not give up the power to override
// file modes (PR_CAPBSET_DROP needs CAP_SETPCAP).
constexpr int kCannotDropOverride = 97;

const char kComponentXml[] = "QV100520.xml";
const char kControllerImage[] = "746374726c0076352e323000.fw";
const char kDiskImage[] = "746469736b0076352e323000.fw";
// A disk image named for version 4.00 and one for 5.10.
const char kOlderDiskImage[] = "746469736b0076342e303000.fw";
const char kOtherDiskImage[] = "746469736b0076352e313000.fw";

// The earlier run's lines the setup log holds before each row's run.
const char kEarlierSetupLog[] = "[ Jan  1 00:00:00 ] an earlier run\r\n";

// The demo server's drives: those behind the RAID controller take their
// image through a Fenrik image the controller holds; those behind the host
// bus adapter directly.
const char kControllerSasDrive[] = "sas:5000B5A000000010";
const char kControllerSataDrive[] = "ata:ZTS0000001";
const char kAdapterSasDrive[] = "sas:5000B5A000000030";
const char kController[] = "ctl:ra4210";

struct HostRun {
    int exitCode = -1;   // -1: the host did not exit
    int signal = 0;      // what ended it otherwise (SIGALRM: the limit)
    std::string out;
};

// What a folder holds, link by link (links are not followed, pipes not
// opened): name, kind and, for regular files, the bytes.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const fs::file_status status = entry.symlink_status();
        std::string what = std::to_string(static_cast<int>(status.type())) + ":" +
                           std::to_string(static_cast<unsigned>(status.permissions()));
        if (status.type() == fs::file_type::symlink) what += " -> " + fs::read_symlink(entry.path()).string();
        if (status.type() == fs::file_type::regular) {
            // Large files (the oversized rows' sparse ones) by their size.
            const auto size = fs::file_size(entry.path());
            what += size > (1u << 20) ? " " + std::to_string(size) + " bytes" : " " + readFile(entry.path());
        }
        found[entry.path().filename().string()] = what;
    }
    return found;
}

class HostilePackage : public ::testing::Test {
public:
    void SetUp() override {
        e2e::copyDemoPackage(package());
        // Bait beside the package: what a path leading out of it would reach.
        fs::create_directories(outside());
        writeFile(outside() / kComponentXml,
                  std::regex_replace(readFile(package() / kComponentXml), std::regex("5\\.20"), "4.00"));
        const auto bait = sim::storage::makeTestImage("4.00", 16384);
        for (const char* image : {kControllerImage, kDiskImage})
            writeFile(outside() / image, std::string(bait.begin(), bait.end()));
        const fs::path systemDrive = scratch_.path() / "sys";
        fs::create_directories(systemDrive);
        platform::setEnv("systemdrive", systemDrive.string());
        platform::setEnv("CORVEX_TIME_SCALE", "100");
        platform::setEnv("CORVEX_SIM_SERVER", buildPath(CORVEX_DEMO_SERVER));
        platform::setEnv("CORVEX_SIM_STATE", stateFile().string());
    }
    void TearDown() override {
        // Whatever a row made unreadable can be taken away again.
        std::error_code ignored;
        for (const fs::path& folder : {package(), outside()})
            for (const auto& entry : fs::directory_iterator(folder, ignored))
                if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        platform::unsetEnv("CORVEX_SIM_SERVER");
        platform::unsetEnv("CORVEX_SIM_STATE");
        platform::unsetEnv("CORVEX_TIME_SCALE");
    }

    fs::path scratch() const { return scratch_.path(); }
    fs::path package() const { return scratch_.path() / "pkg"; }
    fs::path outside() const { return scratch_.path() / "outside"; }
    fs::path logFolder() const { return scratch_.path() / "sys" / "tvksystem" / "log"; }
    fs::path stateFile() const { return scratch_.path() / "server-state.json"; }

    // Runs tarvo-host in the package with the library's options (one word
    // each); standard output and error go to one file. withoutReadOverride:
    // the host has not the power to read what file modes deny.
    HostRun run(const std::vector<std::string>& options, bool withoutReadOverride = false) {
        const fs::path out = scratch() / "stdout.txt";
        const std::string host = buildPath(CORVEX_TARVO_HOST);
        std::vector<std::string> words = {host};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string outPath = out.string();
        const std::string folder = package().string();
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            // Between fork and exec: system calls only.
            if (withoutReadOverride && ::geteuid() == 0 &&
                (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                 ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
                ::_exit(kCannotDropOverride);
            const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(96);
            ::close(fd);
            ::alarm(kRunLimitSeconds);
            ::execv(argv[0], argv.data());
            ::_exit(95);
        }
        HostRun result;
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) return result;
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        result.out = readFile(out);
        return result;
    }

    // Each log of the log folder.
    std::string logs() const {
        std::string text;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(logFolder(), ec)) text += readFile(entry.path());
        return std::regex_replace(text, std::regex("\r\n"), "\n");
    }
    std::string deviceState(const std::string& key) const { return e2e::deviceStateEntry(stateFile(), key); }

    // The selection document of the demo server's candidates, as the
    // discovery document lists them, with the entry that holds every one of
    // the marks added again with action "skip".
    std::string selectionSkippingAgain(const std::vector<std::string>& marks) {
        const HostRun discovery = run({"/d"});
        EXPECT_EQ(discovery.exitCode, 3) << discovery.out;
        std::string document = readFile(logFolder() / "QV100520_disc.xml");
        const std::regex entry("\t\t<device id=\"([^\"]*)\">[\\s\\S]*?</device>\n");
        std::string skipped;
        for (auto it = std::sregex_iterator(document.begin(), document.end(), entry); it != std::sregex_iterator(); ++it) {
            bool all = true;
            for (const std::string& mark : marks) all = all && it->str().find(mark) != std::string::npos;
            if (all) skipped = it->str();
        }
        EXPECT_FALSE(skipped.empty()) << document;
        skipped = std::regex_replace(skipped, std::regex("<action value=\"[a-z]+\" />"), "<action value=\"skip\" />");
        const std::size_t end = document.find("\t</devices>");
        if (end != std::string::npos) document.insert(end, skipped);
        // The discovery run's logs go; the earlier run's setup log stays.
        fs::remove_all(logFolder());
        fs::create_directories(logFolder());
        writeFile(logFolder() / "tvksetup.log", kEarlierSetupLog);
        return document;
    }

private:
    testsupport::ScratchDir scratch_;
};

// One hostile form of one file.
struct HostileRow {
    const char* name;
    std::function<void(HostilePackage&)> arrange;
    int exitCode;         // tarvo-host's exit code (README)
    const char* message;  // what Install's message says (the reason, the files named)
    // Device state entries (key, entry); an empty entry: the device kept nothing.
    std::vector<std::pair<const char*, const char*>> devices = {};
    const char* log = "";  // text the logs hold
    std::vector<std::string> options = {"/s"};
    bool withoutReadOverride = false;
    // Files of the package and the opens of each the run may make (the
    // component document is read once); none: not counted.
    std::map<std::string, int> opens = {};
};

void PrintTo(const HostileRow& row, std::ostream* out) { *out << row.name; }

class HostileRows : public HostilePackage, public ::testing::WithParamInterface<HostileRow> {};

TEST_P(HostileRows, EndAsTheRowSaysAndKeepToThePackageAndTheLogs) {
    const HostileRow& row = GetParam();
    // An earlier run's setup log, which the run appends to (unless the row
    // puts something else in its place).
    const fs::path setupLog = logFolder() / "tvksetup.log";
    fs::create_directories(logFolder());
    writeFile(setupLog, kEarlierSetupLog);
    if (row.arrange) row.arrange(*this);
    if (HasFatalFailure()) return;
    const bool earlierLogKept =
        fs::symlink_status(setupLog).type() == fs::file_type::regular && readFile(setupLog) == kEarlierSetupLog;
    const auto packageBefore = contents(package());
    const auto outsideBefore = contents(outside());
    testsupport::OpenWatch outsideOpens(outside());
    testsupport::OpenWatch packageOpens(package());
    ASSERT_TRUE(outsideOpens.watching() && packageOpens.watching());

    const HostRun result = run(row.options, row.withoutReadOverride);
    const std::map<std::string, int> openedOutside = outsideOpens.stop();
    const std::map<std::string, int> openedInPackage = packageOpens.stop();
    if (result.exitCode == kCannotDropOverride) GTEST_SKIP() << "this process cannot give up reading every file";

    EXPECT_NE(result.signal, SIGALRM) << "the run went on past " << kRunLimitSeconds << " s\n" << result.out;
    EXPECT_EQ(result.exitCode, row.exitCode) << result.out;
    const std::size_t message = result.out.find("Message: ");
    ASSERT_NE(message, std::string::npos) << result.out;
    EXPECT_NE(result.out.find(row.message, message), std::string::npos) << result.out;
    const std::string logs = this->logs();
    EXPECT_NE(logs.find(row.log), std::string::npos) << logs;
    for (const auto& [key, state] : row.devices) EXPECT_EQ(deviceState(key), state) << key;

    EXPECT_TRUE(openedOutside.empty()) << "opened outside the package: " << openedOutside.begin()->first;
    for (const auto& [name, opens] : row.opens) EXPECT_EQ(openedInPackage.count(name) ? openedInPackage.at(name) : 0, opens) << name;
    EXPECT_EQ(contents(package()), packageBefore);
    EXPECT_EQ(contents(outside()), outsideBefore);
    if (earlierLogKept) {
        EXPECT_EQ(readFile(setupLog).rfind(kEarlierSetupLog, 0), 0u) << readFile(setupLog);
    }
}

// The rows' makings.
void replaceByFolder(const fs::path& file) {
    fs::remove(file);
    fs::create_directory(file);
}
void replaceByPipe(const fs::path& file) {
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
}
void replaceByLink(const fs::path& file, const fs::path& target) {
    fs::remove(file);
    fs::create_symlink(target, file);
}
void makeUnreadable(const fs::path& file) { fs::permissions(file, fs::perms::none); }
// A file of that many bytes, all but its start a hole.
void growTo(const fs::path& file, std::uintmax_t bytes) { fs::resize_file(file, bytes); }
void rewrite(const fs::path& file, const std::string& from, const std::string& to) {
    writeFile(file, std::regex_replace(readFile(file), std::regex(from), to));
}
// A test image of another version, under the name given.
void writeImage(const fs::path& file, const std::string& revision) {
    const auto image = sim::storage::makeTestImage(revision, 16384);
    writeFile(file, std::string(image.begin(), image.end()));
}

const char kRefused[] = "A fatal error occurred";
const char kInternalError[] = "Internal error";
const char kRebootMessage[] = "Deferred flashes will be performed on next system reboot";
// The controller took its image: it runs after the reboot.
const char kControllerPending[] = "\"ctl:ra4210\": { \"pendingRevision\": \"5.20\", \"revision\": \"1.00\" }";
// A drive behind the controller for which the controller holds its image.
const char kHeldSasDrive[] =
    "\"sas:5000B5A000000010\": { \"pendingOnController\": true, \"pendingRevision\": \"5.20\", \"revision\": \"5.00\" }";
const char kFlashedAdapterSasDrive[] = "\"sas:5000B5A000000030\": { \"revision\": \"5.20\" }";

INSTANTIATE_TEST_SUITE_P(
    EachFileEachForm, HostileRows,
    ::testing::ValuesIn(std::vector<HostileRow>{
        // The package as it ships: every device takes its image, and the
        // component document is opened once.
        HostileRow{"AsItShips", nullptr, 2, kRebootMessage,
                   {{kController, kControllerPending}, {kControllerSasDrive, kHeldSasDrive},
                    {kAdapterSasDrive, kFlashedAdapterSasDrive}},
                   "", {"/s"}, false, {{kComponentXml, 1}}},

        // ---- The component document -------------------------------------
        HostileRow{"ComponentXmlAbsent", [](HostilePackage& t) { fs::remove(t.package() / kComponentXml); }, 1,
                   "Could not find a QVXXXXXX.xml component XML file", {{kController, ""}}},
        HostileRow{"ComponentXmlUnreadable", [](HostilePackage& t) { makeUnreadable(t.package() / kComponentXml); },
                   1, "Component XML file .\\QV100520.xml could not be opened: Permission denied",
                   {{kController, ""}}, "", {"/s"}, true},
        HostileRow{"ComponentXmlFolder", [](HostilePackage& t) { replaceByFolder(t.package() / kComponentXml); }, 1,
                   "Component XML file .\\QV100520.xml could not be opened: Is a directory", {{kController, ""}}},
        HostileRow{"ComponentXmlNamedPipe", [](HostilePackage& t) { replaceByPipe(t.package() / kComponentXml); }, 1,
                   "Component XML file .\\QV100520.xml is not a regular file", {{kController, ""}}},
        HostileRow{"ComponentXmlLinkToOutside",
                   [](HostilePackage& t) { replaceByLink(t.package() / kComponentXml, t.outside() / kComponentXml); },
                   1, "Component XML file .\\QV100520.xml is a symbolic link, which is not followed",
                   {{kController, ""}}},
        HostileRow{"ComponentXmlLinkToItself",
                   [](HostilePackage& t) { replaceByLink(t.package() / kComponentXml, kComponentXml); }, 1,
                   "Component XML file .\\QV100520.xml is a symbolic link, which is not followed",
                   {{kController, ""}}},
        HostileRow{"ComponentXmlOversized",
                   [](HostilePackage& t) { growTo(t.package() / kComponentXml, (4u << 20) + 1); }, 1,
                   "Component XML file .\\QV100520.xml is too large: 4194305 bytes, at most 4194304 are read",
                   {{kController, ""}}},
        // A leftover document beside the package's: neither is taken.
        HostileRow{"TwoComponentXmls",
                   [](HostilePackage& t) {
                       fs::copy_file(t.package() / kComponentXml, t.package() / "QV000001.xml");
                       rewrite(t.package() / "QV000001.xml", "QV100520", "QV000001");
                   },
                   1, "More than one component XML file: .\\QV000001.xml and .\\QV100520.xml; a package holds one",
                   {{kController, ""}}},
        // A name that, made into a path, leads out of the package (through
        // a folder "QV" inside it) to the bait.
        HostileRow{"ComponentXmlNameWithSeparators",
                   [](HostilePackage& t) {
                       fs::create_directory(t.package() / "QV");
                       fs::rename(t.package() / kComponentXml,
                                  t.package() / "QV\\..\\..\\outside\\QV100520.xml");
                   },
                   1,
                   "Component XML file .\\QV\\..\\..\\outside\\QV100520.xml holds \"\\\", a path separator, which no "
                   "package file's name may hold",
                   {{kController, ""}}},
        // The properties would read no package from it (another document
        // element), or another version (characters beyond ASCII whose low
        // bytes read "5.20").
        HostileRow{"ComponentXmlOtherDocumentElement",
                   [](HostilePackage& t) { rewrite(t.package() / kComponentXml, "tvk_package>", "tvk_other>"); }, 1,
                   "QV100520.xml has the document element <tvk_other>, not <tvk_package>", {{kController, ""}}},
        HostileRow{"ComponentXmlVersionBeyondAscii",
                   [](HostilePackage& t) {
                       rewrite(t.package() / kComponentXml, "value=\"5\\.20\"", "value=\"5.\xC4\xB2\xC4\xB0\"");
                   },
                   1, "is not one word of ASCII characters", {{kController, ""}},
                   "the version \"5.\xC4\xB2\xC4\xB0\" is not one word of ASCII characters"},

        // ---- The images (the drives' one) ---------------------------------
        // A missing or unreadable image fails the drives' flashes; the
        // controller and its SEP, flashed first, take theirs.
        HostileRow{"DiskImageAbsent", [](HostilePackage& t) { fs::remove(t.package() / kDiskImage); }, 1,
                   kInternalError, {{kController, kControllerPending}, {kControllerSasDrive, ""}},
                   "Failed to find FW Image"},
        HostileRow{"DiskImageUnreadable", [](HostilePackage& t) { makeUnreadable(t.package() / kDiskImage); }, 1,
                   "FW Image .\\746469736b0076352e323000.fw could not be opened: Permission denied",
                   {{kController, kControllerPending}, {kControllerSasDrive, ""}}, "", {"/s"}, true},
        HostileRow{"DiskImageFolder", [](HostilePackage& t) { replaceByFolder(t.package() / kDiskImage); }, 1,
                   "FW Image .\\746469736b0076352e323000.fw could not be opened: Is a directory",
                   {{kController, kControllerPending}, {kControllerSasDrive, ""}}},
        HostileRow{"DiskImageNamedPipe", [](HostilePackage& t) { replaceByPipe(t.package() / kDiskImage); }, 1,
                   "FW Image .\\746469736b0076352e323000.fw is not a regular file",
                   {{kController, kControllerPending}, {kControllerSasDrive, ""}}},
        HostileRow{"DiskImageLinkToOutside",
                   [](HostilePackage& t) { replaceByLink(t.package() / kDiskImage, t.outside() / kDiskImage); }, 1,
                   "FW Image .\\746469736b0076352e323000.fw is a symbolic link, which is not followed",
                   {{kController, kControllerPending}, {kControllerSasDrive, ""}, {kAdapterSasDrive, ""}}},
        HostileRow{"DiskImageLinkToItself",
                   [](HostilePackage& t) { replaceByLink(t.package() / kDiskImage, kDiskImage); }, 1,
                   "FW Image .\\746469736b0076352e323000.fw is a symbolic link, which is not followed",
                   {{kController, kControllerPending}, {kControllerSasDrive, ""}}},
        HostileRow{"DiskImageOversized", [](HostilePackage& t) { growTo(t.package() / kDiskImage, 40u << 20); }, 1,
                   "FW Image .\\746469736b0076352e323000.fw is too large: 41943040 bytes, a drive takes at most "
                   "33553920",
                   {{kController, kControllerPending}, {kControllerSasDrive, ""}}},
        // A stray older image beside the package's: the package's is used.
        HostileRow{"StrayOlderDiskImage",
                   [](HostilePackage& t) { writeImage(t.package() / kOlderDiskImage, "4.00"); }, 2, kRebootMessage,
                   {{kController, kControllerPending}, {kControllerSasDrive, kHeldSasDrive},
                    {kAdapterSasDrive, kFlashedAdapterSasDrive}}},
        // Two images, neither the package's version: which one is meant
        // cannot be told, the load is refused naming both.
        HostileRow{"TwoDiskImagesNeitherThePackages",
                   [](HostilePackage& t) {
                       fs::remove(t.package() / kDiskImage);
                       writeImage(t.package() / kOlderDiskImage, "4.00");
                       writeImage(t.package() / kOtherDiskImage, "5.10");
                   },
                   1,
                   "Firmware images .\\746469736b0076342e303000.fw and .\\746469736b0076352e313000.fw fit Drive ",
                   {{kController, ""}}, "and none of them carries the package's version 5.20"},
        // The package lists an image whose name, made into a path, leads to
        // the bait beside the package.
        HostileRow{"DiskImageNameWithSeparators",
                   [](HostilePackage& t) {
                       fs::rename(t.package() / kDiskImage,
                                  t.package() / (std::string("..\\outside\\") + kDiskImage));
                   },
                   1,
                   "Firmware image file .\\..\\outside\\746469736b0076352e323000.fw holds \"\\\", a path separator, "
                   "which no package file's name may hold",
                   {{kController, ""}, {kControllerSasDrive, ""}, {kAdapterSasDrive, ""}}},
        // The drives judge an image as they take it: one cut short is
        // refused by the drives the host bus adapter flashes directly, and by
        // the controller that would hold it for its drives (they would not
        // run it); garbage, without the header every drive image begins
        // with, is refused before any drive gets it: none of the drives holds
        // anything.
        HostileRow{"DiskImageCutShort",
                   [](HostilePackage& t) { fs::resize_file(t.package() / kDiskImage, 8192); }, 1, kRefused,
                   {{kController, kControllerPending}, {kControllerSasDrive, ""}, {kControllerSataDrive, ""},
                    {kAdapterSasDrive, ""}},
                   "failed BMIC WriteDeferredUpdate"},
        HostileRow{"DiskImageGarbage",
                   [](HostilePackage& t) { writeFile(t.package() / kDiskImage, std::string(16384, 'Z')); }, 1,
                   "Reboot needed to activate 2 new FW images",
                   {{kController, kControllerPending}, {kControllerSasDrive, ""}, {kControllerSataDrive, ""},
                    {kAdapterSasDrive, ""}},
                   "FW Image .\\746469736b0076352e323000.fw does not begin with the mark CVXFWIMG of a firmware "
                   "image's header: it is not flashed"},

        // ---- The selection document ---------------------------------------
        // One drive both selected for update and skipped: refused, the
        // drive named, nothing flashed.
        HostileRow{"SelectionSkipsAndSelectsOneDrive",
                   [](HostilePackage& t) {
                       // The SAS drive behind the RAID controller.
                       writeFile(t.scratch() / "selection.xml",
                                 t.selectionSkippingAgain({"<controller_id value=\"AC:840004071\" />",
                                                           "<product_id value=\"ZT1200SAS\" />"}));
                   },
                   1, "The selection XML both skips and selects Drive 1I:1:1 (Vorel R4210 in Slot 1) (device ",
                   {{kController, ""}, {kControllerSasDrive, ""}}, "", {"/s", "/u", "../selection.xml"}},
    }),
    [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

}  // namespace
