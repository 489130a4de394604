// The machine's run lock, with the library loaded in this process over the
// demo server: a run that does not hold the lock is refused before it reads
// any hardware or opens a log, with the reason the lock could not be taken;
// a system drive the load refuses gets no lock and nothing made below it.
// And the lock itself: one holder at a time, of any operator.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "corvex/entry/library_entry.h"
#include "corvex/installer/component_main.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine_lock.h"
#include "platform/process.h"
#include "platform/simulated_machine.h"
#include "platform/text.h"
#include "saved_process_settings.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/storage_stack.h"
#include "sim_trace.h"
#include "text_file.h"

namespace {

namespace fs = std::filesystem;
namespace entry = Corvex::entry;
using platform::MachineLock;

const char kAnotherRun[] =
    "Another firmware update is running on this machine: this run was refused and changed nothing. "
    "Run it again once the other one has finished.";
const char kLink[] = "a symbolic link, which is not followed";

// Every path below a folder with its kind, a link's target and a regular
// file's bytes, without following links.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> seen;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        std::string facts = std::to_string(static_cast<int>(status.type()));
        if (fs::is_symlink(status)) facts += " -> " + fs::read_symlink(it->path(), ec).string();
        if (fs::is_regular_file(status)) facts += " " + testsupport::readFile(it->path());
        seen[it->path().string()] = facts;
    }
    return seen;
}

struct Answer {
    std::int32_t status = -1;
    std::string message;
};

class RunLock : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(package());
        fs::create_directories(drive());
        fs::create_directories(outside());
        testsupport::writeFile(outside() / "victim.log", "not a lock\n");
        const fs::path samples = fs::path(CORVEX_SOURCE_DIR) / "samples";
        for (const auto& file : fs::directory_iterator(samples / "demo-package"))
            if (file.is_regular_file()) fs::copy_file(file.path(), package() / file.path().filename());
        std::string error;
        std::shared_ptr<sim::Machine> machine =
            sim::Machine::fromJson(testsupport::readFile(samples / "demo-server.json"), error,
                                   (scratch_.path() / "server-state.json").string());
        ASSERT_TRUE(machine) << error;
        machine->storage().setTraceFile(traceFile().string());
        platform::useSimulatedMachine(machine);
        platform::setCurrentDirectory(package().string());
        platform::setEnv("systemdrive", drive().string());
        platform::setCommandLineForTesting(u"tarvo.exe /s");
    }
    void TearDown() override {
        if (Corvex::ComponentMain::instance() != nullptr) entry::processDetach();
        platform::setCommandLineForTesting(u"");
        platform::useSimulatedMachine(nullptr);
    }

    fs::path package() const { return scratch_.path() / "pkg"; }
    fs::path drive() const { return scratch_.path() / "sys"; }
    fs::path outside() const { return scratch_.path() / "outside"; }
    fs::path traceFile() const { return scratch_.path() / "trace.txt"; }
    fs::path lockFile() const { return drive() / "tvksystem" / "corvexfw.lock"; }
    // The lock as a refusal names it: the mutex of the machine, or the lock
    // file.
    std::string lockName() const {
#if defined(_WIN32)
        return "Global\\CorvexFirmwareUpdateRun";
#else
        return drive().string() + "\\tvksystem\\corvexfw.lock";
#endif
    }

    // A load, Install and the unload, as a host makes them.
    Answer run() {
        Answer answer;
        EXPECT_TRUE(entry::processAttach());
        std::vector<char16_t> message(4096, 0);
        answer.status = entry::install(0, 0, message.data(), static_cast<std::uint32_t>(message.size()), nullptr);
        entry::processDetach();
        answer.message = platform::toUtf8(message.data());
        return answer;
    }
    // The device nodes the simulated server opened: any is a read of the
    // hardware.
    std::size_t opens() const {
        std::size_t count = 0;
        for (const std::string& line : testsupport::simTraceLines(traceFile().string()))
            if (line.rfind("open ", 0) == 0) ++count;
        return count;
    }

    testsupport::ScratchDir scratch_;
    testsupport::SavedProcessSettings saved_;  // put back before the scratch folder goes
};

// Whatever stands at the lock's place but a regular file of its own, and
// another run's hold: the run is refused with the reason and changes
// nothing, what stands there included.
TEST_F(RunLock, ARunThatDoesNotHoldTheLockIsRefusedBeforeItReadsAnyHardware) {
    struct Case {
        const char* form;
        std::function<void()> make;
        std::string reason;  // empty: another run holds the lock
    };
    MachineLock other;
    std::vector<Case> cases = {
        {"held by another run",
         [&] {
             std::string reason;
             ASSERT_EQ(other.take(drive().string() + "\\tvksystem\\corvexfw.lock", reason), MachineLock::Outcome::Taken)
                 << reason;
         },
         ""},
    };
#if defined(_WIN32)
    HANDLE squatter = nullptr;
    // An object of another kind by the lock's name.
    cases.push_back({"an event by its name",
                     [&] {
                         squatter = ::CreateEventA(nullptr, TRUE, FALSE, lockName().c_str());
                         ASSERT_NE(squatter, nullptr);
                     },
                     std::system_category().message(ERROR_INVALID_HANDLE)});
#else
    const auto inTheFolder = [&] { fs::create_directories(lockFile().parent_path()); };
    cases.push_back({"a folder", [&] { fs::create_directories(lockFile()); }, platform::fileErrorText(EISDIR)});
    cases.push_back({"a named pipe",
                     [&] {
                         inTheFolder();
                         ASSERT_EQ(::mkfifo(lockFile().c_str(), 0600), 0);
                     },
                     "not a regular file"});
    cases.push_back({"a link to a file outside",
                     [&] {
                         inTheFolder();
                         fs::create_symlink(outside() / "victim.log", lockFile());
                     },
                     kLink});
    cases.push_back({"a link to the null device",
                     [&] {
                         inTheFolder();
                         fs::create_symlink("/dev/null", lockFile());
                     },
                     kLink});
    cases.push_back({"a link to itself",
                     [&] {
                         inTheFolder();
                         fs::create_symlink(lockFile().filename(), lockFile());
                     },
                     kLink});
    cases.push_back({"a dangling link",
                     [&] {
                         inTheFolder();
                         fs::create_symlink(outside() / "nothing.lock", lockFile());
                     },
                     kLink});
    cases.push_back({"a file in its folder's place", [&] { testsupport::writeFile(lockFile().parent_path(), "x"); },
                     platform::fileErrorText(ENOTDIR)});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        fs::remove_all(drive());
        fs::create_directories(drive());
        fs::remove(traceFile());
        c.make();
        const auto before = tree(scratch_.path());

        const Answer answer = run();

        EXPECT_EQ(answer.status, 0);
        // A whole line, as every answer.
        EXPECT_EQ(answer.message, (c.reason.empty() ? std::string(kAnotherRun)
                                                    : "The machine's run lock " + lockName() + " could not be taken: " +
                                                          c.reason + "; this run was refused and changed nothing.") +
                                      "\r\n");
        EXPECT_EQ(opens(), 0u);
        // No log opened, nothing made or changed, the form and what a link
        // leads to included.
        EXPECT_EQ(tree(scratch_.path()), before);
        other.release();
    }
#if defined(_WIN32)
    if (squatter) ::CloseHandle(squatter);
#endif
}

// A system drive the load refuses for its logs is refused with its reason
// before the lock is taken: nothing is made below it, neither its missing
// folders nor the lock's.
TEST_F(RunLock, ASystemDriveTheLoadRefusesGetsNoLockAndNothingMadeBelowIt) {
    struct Case {
        const char* form;
        fs::path drive;
        std::string says;
    };
    const fs::path missing = scratch_.path() / "x" / "nope" / "deeper";
    const fs::path file = scratch_.path() / "a-file";
    testsupport::writeFile(file, "x");
    std::vector<Case> cases = {
        {"not there", missing,
         "The environment variable systemdrive names a drive that is not there (" + missing.string() +
             "): " + platform::fileErrorText(ENOENT)},
        {"a file", file,
         "The environment variable systemdrive names a drive that is not there (" + file.string() +
             "): " + platform::fileErrorText(ENOTDIR)},
    };
#if !defined(_WIN32)
    // A drive of 3,000 characters that stands.
    fs::path deep = scratch_.path();
    while (deep.string().size() < 3000) deep /= std::string(200, 'd');
    fs::create_directories(deep);
    cases.push_back({"too long", deep, "Log path longer than 259 characters: " + deep.string()});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        platform::setEnv("systemdrive", c.drive.string());
        fs::remove(traceFile());
        const auto before = tree(scratch_.path());

        const Answer answer = run();

        EXPECT_EQ(answer.status, 0);
        EXPECT_NE(answer.message.find(c.says), std::string::npos) << answer.message;
        EXPECT_EQ(opens(), 0u);
        EXPECT_EQ(tree(scratch_.path()), before);
    }
}

// One holder at a time; once it lets go the next takes it. The lock file
// and its folder are made when missing.
TEST(MachineLock, OneHolderAtATime) {
    testsupport::ScratchDir dir;
    const std::string lockFile = dir.str() + "\\tvksystem\\corvexfw.lock";
    std::string reason;
    MachineLock first;
    ASSERT_EQ(first.take(lockFile, reason), MachineLock::Outcome::Taken) << reason;
    EXPECT_TRUE(first.held());
    EXPECT_EQ(first.take(lockFile, reason), MachineLock::Outcome::Taken);
    MachineLock second;
    EXPECT_EQ(second.take(lockFile, reason), MachineLock::Outcome::HeldElsewhere);
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_EQ(second.take(lockFile, reason), MachineLock::Outcome::Taken) << reason;
#if !defined(_WIN32)
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / "tvksystem" / "corvexfw.lock")));
#endif
}

#if !defined(_WIN32)
// Whether another holder has an exclusive lock on what the path names now:
// a fresh open of it cannot take one.
bool lockedByAnother(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// A run that holds the machine holds it whatever becomes of the lock
// file's name: removed, moved away, or replaced by another file (a new
// one, or one a second run made and took), a second run is refused. Once
// the first lets go the second takes it, through the file at the name.
TEST(MachineLock, ALockFileRemovedOrReplacedStillHoldsOffASecondRun) {
    struct Case {
        const char* form;
        std::function<void(const fs::path& file)> make;
    };
    const Case cases[] = {
        {"removed", [](const fs::path& file) { fs::remove(file); }},
        {"moved away", [](const fs::path& file) { fs::rename(file, file.parent_path().parent_path() / "moved"); }},
        {"replaced by a new file",
         [](const fs::path& file) {
             testsupport::writeFile(file.parent_path() / "new", "");
             fs::rename(file.parent_path() / "new", file);
         }},
        {"removed, and made anew by another that let it go",
         [](const fs::path& file) {
             fs::remove(file);
             testsupport::writeFile(file, "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        testsupport::ScratchDir dir;
        const std::string lockFile = dir.str() + "\\tvksystem\\corvexfw.lock";
        const fs::path file = dir.path() / "tvksystem" / "corvexfw.lock";
        std::string reason;
        MachineLock first;
        ASSERT_EQ(first.take(lockFile, reason), MachineLock::Outcome::Taken) << reason;
        c.make(file);
        MachineLock second;
        EXPECT_EQ(second.take(lockFile, reason), MachineLock::Outcome::HeldElsewhere) << reason;
        EXPECT_FALSE(second.held());
        MachineLock third;
        EXPECT_EQ(third.take(lockFile, reason), MachineLock::Outcome::HeldElsewhere) << reason;
        first.release();
        ASSERT_EQ(second.take(lockFile, reason), MachineLock::Outcome::Taken) << reason;
        EXPECT_TRUE(lockedByAnother(file));
        EXPECT_EQ(third.take(lockFile, reason), MachineLock::Outcome::HeldElsewhere) << reason;
    }
}

// What a name names is swapped while a run takes the lock through it,
// between its lock and the look that follows: the lock file replaced by
// another file, or its folder moved away and made anew. The run takes the
// lock again through the name, so that it holds what the name names when
// it has the lock, and a run that locks through the name finds it held.
struct SwapOnce {
    fs::path path;
    bool folder = false;
    bool swapped = false;
};
SwapOnce& swapOnce() {
    static SwapOnce swap;
    return swap;
}

void swapWhatTheNameNamesOnceLocked(std::string_view looked) {
    SwapOnce& swap = swapOnce();
    if (swap.swapped || fs::path(platform::nativePath(looked)) != swap.path) return;
    // The look after the run locked what the name named.
    if (!lockedByAnother(swap.path)) return;
    swap.swapped = true;
    std::error_code ec;
    if (swap.folder) {
        fs::rename(swap.path, swap.path.parent_path() / "moved-away", ec);
        fs::create_directory(swap.path, ec);
    } else {
        testsupport::writeFile(swap.path.parent_path() / "new", "");
        fs::rename(swap.path.parent_path() / "new", swap.path, ec);
    }
}

TEST(MachineLock, WhatTheNameNamesWhenTheLockIsTakenIsWhatItHolds) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "the folder" : "the lock file");
        testsupport::ScratchDir dir;
        const std::string lockFile = dir.str() + "\\tvksystem\\corvexfw.lock";
        const fs::path file = dir.path() / "tvksystem" / "corvexfw.lock";
        fs::create_directories(file.parent_path());
        testsupport::writeFile(file, "");
        swapOnce() = SwapOnce{folder ? file.parent_path() : file, folder, false};
        platform::setPathLookHookForTesting(&swapWhatTheNameNamesOnceLocked);
        MachineLock lock;
        std::string reason;
        const MachineLock::Outcome outcome = lock.take(lockFile, reason);
        platform::setPathLookHookForTesting(nullptr);
        ASSERT_TRUE(swapOnce().swapped);
        ASSERT_EQ(outcome, MachineLock::Outcome::Taken) << reason;
        EXPECT_TRUE(lockedByAnother(file.parent_path()));
        EXPECT_TRUE(lockedByAnother(file));
        MachineLock second;
        EXPECT_EQ(second.take(lockFile, reason), MachineLock::Outcome::HeldElsewhere) << reason;
    }
}

// The access mode an open descriptor of the file was opened with; -1 when
// this process holds none.
int openAccessMode(const fs::path& file) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        if (fs::read_symlink(entry.path(), ec) != file) continue;
        const std::string info = testsupport::readFile(fs::path("/proc/self/fdinfo") / entry.path().filename());
        const std::size_t at = info.find("flags:");
        if (at == std::string::npos) return -1;
        return static_cast<int>(std::stoul(info.substr(at + 6), nullptr, 8)) & O_ACCMODE;
    }
    return -1;
}

// Opened for reading: an exclusive lock needs no write access, so the lock
// file a run of one operator made (here one that may only be read) is
// taken by a run of any other, and never written.
TEST(MachineLock, TheLockFileIsOpenedForReading) {
    testsupport::ScratchDir dir;
    fs::create_directories(dir.path() / "tvksystem");
    const fs::path file = dir.path() / "tvksystem" / "corvexfw.lock";
    testsupport::writeFile(file, "");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    MachineLock lock;
    std::string reason;
    ASSERT_EQ(lock.take(dir.str() + "\\tvksystem\\corvexfw.lock", reason), MachineLock::Outcome::Taken) << reason;
    EXPECT_EQ(openAccessMode(file), O_RDONLY);
    lock.release();
    EXPECT_EQ(openAccessMode(file), -1);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}
#endif

}  // namespace
