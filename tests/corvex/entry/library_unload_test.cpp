// The library's unload: what the load made (the main component with the
// installer's tree of devices, the storage API object, the inventory and the
// task factory) is deleted in order and its pointers cleared, so that a
// second load starts afresh; the exit clean-up runs once; and a flash thread
// that the task pool abandoned keeps what it reaches until it has left.
//
// The entry points run in this process, over the demo package and a small
// simulated server: one array controller with one SAS drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corvex/entry/library_entry.h"
#include "corvex/flash/disk_flash_task.h"
#include "corvex/flash/flash_task.h"
#include "corvex/flash/host_flash_task.h"
#include "corvex/hal/storage_api_extension.h"
#include "corvex/hal/storage_api_references.h"
#include "corvex/installer/component_main.h"
#include "corvex/installer/debug_tracer.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/module_objects.h"
#include "platform/process.h"
#include "platform/simulated_machine.h"
#include "corvex/runtime/task_pool.h"
#include "saved_process_settings.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/storage_stack.h"
#include "sim_trace.h"
#include "text_file.h"

namespace {

namespace fs = std::filesystem;
namespace entry = Corvex::entry;
using Bridge = hal::StorageApiExtension<hal::StorageApiVarn>;
using Corvex::ComponentMain;
using Corvex::FlashTask;
using Corvex::Installer;

const char kServer[] = R"({
  "description": "One array controller with one SAS drive in its first bay.",
  "services": [
    {"name": "ZJCISSS3", "displayName": "Kavel Array controller driver", "type": "kernel", "start": 0,
     "binaryPath": "\\SystemRoot\\System32\\drivers\\ZJCISSS3.sys"}
  ],
  "adapters": [
    {
      "name": "ciss",
      "kind": "cissController",
      "interfacePath": "\\\\?\\pci#ven_1d5a&dev_0a10&subsys_00101d5a&rev_01#4&1a2b3c4d&0&0010#{2accfe60-c130-11d2-b082-00a0c91efb8b}",
      "instanceId": "PCI\\VEN_1D5A&DEV_0A10&SUBSYS_00101D5A&REV_01\\4&1A2B3C4D&0&0010",
      "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010", "revision": 1},
      "service": "ZJCISSS3",
      "driverVersion": "106.280.0.1024",
      "slot": 1,
      "devices": [
        {
          "kind": "raidController",
          "name": "ra4210",
          "physicalDrives": [
            {"number": 1, "interface": "sas", "media": "ssd", "vendor": "ZJ", "product": "ZT1200SAS",
             "serialNumber": "ZT00000001", "location": {"port": "1I", "box": 1, "bay": 1},
             "firmwareRevision": "5.00", "wwid": "5000B5A000000010"}
          ],
          "physicalLuns": [{"type": "sas", "number": 1}]
        },
        {
          "kind": "sasDrive",
          "name": "bay1",
          "lunAddress": "0000000000000141",
          "vendor": "ZJ",
          "product": "ZT1200SAS",
          "revision": "5.00",
          "serial": "ZT00000001",
          "logicalUnitName": "5000B5A000000010",
          "sasAddress": "5000B5A000000011"
        }
      ]
    }
  ]
})";

using testsupport::readFile;

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class LibraryUnload : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(package());
        fs::create_directories(systemDrive());
        for (const auto& file : fs::directory_iterator(fs::path(CORVEX_SOURCE_DIR) / "samples" / "demo-package"))
            if (file.is_regular_file()) fs::copy_file(file.path(), package() / file.path().filename());
        platform::setCurrentDirectory(package().string());
        platform::setEnv("systemdrive", systemDrive().string());
        // Device waits of the flashes run a hundred times faster.
        platform::setTimeScale(100);
        std::string error;
        std::shared_ptr<sim::Machine> machine = sim::Machine::fromJson(kServer, error);
        ASSERT_TRUE(machine) << error;
        machine->storage().setTraceFile(traceFile().string());
        platform::useSimulatedMachine(machine);
        platform::setCommandLineForTesting(u"tarvo.exe");
    }
    void TearDown() override {
        // Whatever a test left behind goes (nothing runs in it any more).
        if (ComponentMain::instance() != nullptr) entry::processDetach();
        entry::setTaskFactoryMakerForTesting(nullptr);
        platform::setCommandLineForTesting(u"");
        platform::useSimulatedMachine(nullptr);
        platform::setTimeScale(1);
    }

    fs::path package() const { return scratch_.path() / "pkg"; }
    fs::path systemDrive() const { return scratch_.path() / "sys"; }
    fs::path traceFile() const { return scratch_.path() / "trace.txt"; }
    // The background-activity commands the controller received (98h pause,
    // 99h resume), in order.
    std::string pausesAndResumes() const {
        std::string sent;
        for (const std::string& line : testsupport::simTraceLines(traceFile().string())) {
            if (line.find("cdb=27 00 00 00 00 00 98") != std::string::npos) sent += "P";
            if (line.find("cdb=27 00 00 00 00 00 99") != std::string::npos) sent += "R";
        }
        return sent;
    }
    // The engineering logs of every run (one each: a run in the same second
    // as an earlier one names its own "_2", "_3" ...).
    std::string engineeringLog() const {
        const fs::path folder = systemDrive() / "tvksystem" / "log";
        std::string text;
        if (!fs::exists(folder)) return text;
        for (const auto& file : fs::directory_iterator(folder)) {
            if (std::regex_match(file.path().filename().string(), std::regex(R"(QV100520_\d{4}(_\d\d){5}(_\d+)?\.log)")))
                text += readFile(file.path());
        }
        return text;
    }

    // Loads the library and checks that the load built what the unload
    // must take down again.
    ComponentMain& load() {
        EXPECT_TRUE(entry::processAttach());
        ComponentMain* main = ComponentMain::instance();
        EXPECT_NE(main, nullptr);
        if (main == nullptr) throw std::runtime_error("no main component");
        EXPECT_TRUE(main->isInitialised()) << main->getMessage();
        EXPECT_NE(Bridge::instance(), nullptr);
        EXPECT_NE(entry::inventory(), nullptr);
        EXPECT_NE(entry::taskFactory(), nullptr);
        EXPECT_EQ(hal::storageApiReferences().trace, &main->getLogger().getFileStream());
        EXPECT_EQ(Corvex::DebugTracer::getLogStream(), &main->getLogger().getFileStream());
        // The controller and its drive.
        EXPECT_EQ(main->getInstaller().getCandidates().size(), 2u);
        return *main;
    }

    std::int32_t install(std::u16string& message) {
        std::u16string buffer(1024, u'#');
        const std::int32_t status = entry::install(0, 0, buffer.data(), 1024, nullptr);
        message = buffer.substr(0, buffer.find(u'\0'));
        return status;
    }

    // Nothing of the load is left, and the library is as it was when loaded.
    static void expectUnloaded() {
        EXPECT_EQ(ComponentMain::instance(), nullptr);
        EXPECT_EQ(Bridge::instance(), nullptr);
        EXPECT_EQ(entry::inventory(), nullptr);
        EXPECT_EQ(entry::taskFactory(), nullptr);
        const hal::StorageApiReferences& references = hal::storageApiReferences();
        EXPECT_EQ(references.options, nullptr);
        EXPECT_EQ(references.apiLog, nullptr);
        EXPECT_EQ(references.trace, nullptr);
        EXPECT_EQ(references.failureCopy, nullptr);
        EXPECT_EQ(Corvex::DebugTracer::getLogStream(), nullptr);
        EXPECT_EQ(entry::installCalled(), 0);
        EXPECT_FALSE(Installer::abandonedTasksRunning());
    }

private:
    testsupport::ScratchDir scratch_;
    testsupport::SavedProcessSettings saved_;  // put back before the scratch folder goes
};

TEST_F(LibraryUnload, UnloadTakesDownWhatTheLoadBuiltAndASecondLoadStartsAfresh) {
    load();
    std::u16string message;
    // The controller and the drive take their images at the next start.
    EXPECT_EQ(install(message), 2) << std::string(message.begin(), message.end());
    entry::processDetach();
    expectUnloaded();

    // The second load discovers the server again and runs a whole update.
    ComponentMain& again = load();
    EXPECT_FALSE(again.isMapped());
    char16_t version[256] = {};
    EXPECT_EQ(entry::getProperty(3, version, 256, nullptr), 1);
    EXPECT_NE(std::u16string(version).find(u"R4210"), std::u16string::npos);
    EXPECT_NE(install(message), 0) << std::string(message.begin(), message.end());
    entry::processDetach();
    expectUnloaded();
}

// An unload without a load behind it (a load that failed before it made
// the main component) makes one, cleans up and leaves nothing.
TEST_F(LibraryUnload, UnloadWithoutALoadLeavesNothing) {
    entry::processDetach();
    expectUnloaded();
}

// The exit clean-up runs once per load: at the unload only when the host
// never called Install, which runs it itself.
TEST_F(LibraryUnload, ExitCleanUpRunsOncePerLoad) {
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "with Install" : "without Install");
        fs::remove_all(systemDrive() / "tvksystem");
        load();
        std::u16string message;
        if (installed) install(message);
        entry::processDetach();
        expectUnloaded();
        const std::string log = engineeringLog();
        EXPECT_EQ(countOf(log, "Internal Exit Status:"), 1u) << log;
        EXPECT_EQ(countOf(log, "Internal Exit Status: 0\r\n"), installed ? 0u : 1u);
    }
}

// Shared with a thread the pool abandons, which may outlive the test's
// objects: the controller's task hangs in its flash until the gate opens.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    std::atomic<int> tasksAlive{0};
    std::atomic<int> factoriesAlive{0};

    void open() {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
};

// Should a check fail with the thread held, it is let out all the same, so
// that the tests after this one find no abandoned thread.
struct OpenAtEnd {
    std::shared_ptr<Gate> gate;
    ~OpenAtEnd() {
        gate->open();
        while (Installer::abandonedTasksRunning()) std::this_thread::yield();
    }
};

// The controller's task hangs in its flash until the gate opens; the
// drive's task flashes at once and never times out.
class GatedTask : public FlashTask {
public:
    GatedTask(Setup setup, std::shared_ptr<Gate> gate, bool hangs)
        : FlashTask(std::move(setup)), gate_(std::move(gate)), hangs_(hangs) {
        ++gate_->tasksAlive;
        beat(hangs ? kInitialTimeout : 0.0);
        reset();
    }
    ~GatedTask() override { --gate_->tasksAlive; }

protected:
    void checkDeviceStatus(hal::DeviceBase*) override {}
    void flash(hal::DeviceBase*) override {
        if (hangs_) {
            std::unique_lock<std::mutex> lock(gate_->mutex);
            gate_->inside = true;
            gate_->changed.notify_all();
            gate_->changed.wait(lock, [&] { return gate_->release; });
        }
        throw ImmediateFlashSuccessException(__FILE__, __LINE__);
    }

private:
    std::shared_ptr<Gate> gate_;
    bool hangs_;
};

class GatedFactory : public Corvex::FlashTaskFactory {
public:
    explicit GatedFactory(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) { ++gate_->factoriesAlive; }
    ~GatedFactory() override { --gate_->factoriesAlive; }
    std::unique_ptr<FlashTask> createHostTask(FlashTask::Setup setup) override {
        return std::make_unique<GatedTask>(std::move(setup), gate_, true);
    }
    std::unique_ptr<FlashTask> createDiskTask(FlashTask::Setup setup) override {
        return std::make_unique<GatedTask>(std::move(setup), gate_, false);
    }

private:
    std::shared_ptr<Gate> gate_;
};

// The supervisor's time moves only while the hanging flash is inside.
class GateClock : public platform::Clock {
public:
    explicit GateClock(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    std::uint64_t monotonicMs() override { return now_.load(); }
    void sleepMs(std::uint32_t ms) override {
        std::unique_lock<std::mutex> lock(gate_->mutex);
        gate_->changed.wait(lock, [&] { return gate_->inside || gate_->release; });
        now_ += ms;
    }

private:
    std::shared_ptr<Gate> gate_;
    std::atomic<std::uint64_t> now_{0};
};

// A flash that hangs past its time-out: the pool abandons its thread inside
// the task. While it is inside, the unload lets go of the task factory only;
// once it has left, the unload takes everything down, the kept task too.
TEST_F(LibraryUnload, AnAbandonedFlashKeepsWhatItReachesUntilItHasLeft) {
    auto gate = std::make_shared<Gate>();
    auto open = [gate] { gate->open(); };
    OpenAtEnd openAtEnd{gate};

    entry::setTaskFactoryMakerForTesting([gate] { return std::make_unique<GatedFactory>(gate); });
    GateClock clock(gate);

    ComponentMain& main = load();
    main.getInstaller().setClock(clock);
    std::u16string message;
    testing::internal::CaptureStderr();
    EXPECT_EQ(install(message), 0);
    const std::string killed = testing::internal::GetCapturedStderr();
    EXPECT_NE(killed.find("Timed Out; Killing..."), std::string::npos) << killed;
    EXPECT_NE(message.find(u"Not all threads completed successfully."), std::u16string::npos);
    // The answer names the flash the pool gave up inside, counted as an
    // attempt that failed, and the drive's.
    EXPECT_NE(message.find(u"A fatal error occurred. See engineering log for details.\r\n"
                           u"1 flash attempt failed\r\n1 new FW image has been activated\r\n"),
              std::u16string::npos)
        << std::string(message.begin(), message.end());
    EXPECT_NE(message.find(u"\r\nThe flash of Vorel R4210 in Slot 1 may be "
                           u"unfinished: the run gave up its flash task while it was flashing it\r\n"),
              std::u16string::npos)
        << std::string(message.begin(), message.end());
    EXPECT_EQ(gate->tasksAlive.load(), 1);  // the drive's task went with the run

    // The thread is still inside: only the task factory goes.
    EXPECT_TRUE(Installer::abandonedTasksRunning());
    entry::processDetach();
    EXPECT_EQ(ComponentMain::instance(), &main);
    EXPECT_NE(Bridge::instance(), nullptr);
    EXPECT_NE(entry::inventory(), nullptr);
    EXPECT_EQ(entry::taskFactory(), nullptr);
    EXPECT_EQ(gate->factoriesAlive.load(), 0);
    EXPECT_EQ(gate->tasksAlive.load(), 1);

    // Let out, the thread ends its flash on what was kept and leaves.
    open();
    while (Installer::abandonedTasksRunning()) std::this_thread::yield();
    entry::processDetach();
    expectUnloaded();
    EXPECT_EQ(gate->tasksAlive.load(), 0);
}

// A library kept loaded for a flash the pool gave up is the instance that a
// host loading it again gets. While the given-up flash still runs, that new
// load is refused: the properties answer nothing, and Install answers 0
// saying so, with nothing run, nothing logged and nothing of the earlier
// answer. Once the flash has left, the next load is a load like any other:
// a new main component, a new inventory, a new run and its own answer.
TEST_F(LibraryUnload, AKeptInstanceLoadedAgainRefusesWhileItsGivenUpFlashRunsAndRunsAnewAfter) {
    auto gate = std::make_shared<Gate>();
    OpenAtEnd openAtEnd{gate};
    entry::setTaskFactoryMakerForTesting([gate] { return std::make_unique<GatedFactory>(gate); });
    GateClock clock(gate);
    ComponentMain& main = load();
    main.getInstaller().setClock(clock);
    std::u16string first;
    testing::internal::CaptureStderr();
    EXPECT_EQ(install(first), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(Installer::abandonedTasksRunning());
    ASSERT_TRUE(platform::moduleObjectsKept());
    // The given-up flash is held outside the storage API: the run resumed
    // the background activity its task paused before it answered.
    EXPECT_EQ(pausesAndResumes().substr(pausesAndResumes().size() - 2), "PR") << pausesAndResumes();
    EXPECT_EQ(first.find(u"stays paused"), std::u16string::npos);
    const std::string sentAtAnswer = pausesAndResumes();

    // The host lets the library go (the instance stays) and loads it again.
    const std::string logAtAnswer = engineeringLog();
    std::int32_t version = 0;
    EXPECT_EQ(entry::getInterfaceVersion(&version), 1);
    EXPECT_EQ(version, 100);
    std::vector<char16_t> name(256, u'#');
    EXPECT_EQ(entry::getProperty(1, name.data(), 256, nullptr), 0);
    EXPECT_EQ(name[0], u'#');
    std::u16string again;
    EXPECT_EQ(install(again), 0);
    // A whole line, as every answer.
    EXPECT_EQ(again,
              u"The flash tasks of an earlier run are still stuck in this process: this run was refused and changed "
              u"nothing. The host (the update manager) must be restarted before the next update.\r\n");
    EXPECT_EQ(ComponentMain::instance(), &main);
    EXPECT_EQ(engineeringLog(), logAtAnswer);

    // The flash leaves (sending nothing); the next load runs anew.
    gate->open();
    while (Installer::abandonedTasksRunning()) std::this_thread::yield();
    EXPECT_EQ(pausesAndResumes(), sentAtAnswer);
    EXPECT_EQ(entry::getInterfaceVersion(&version), 1);
    ASSERT_NE(ComponentMain::instance(), nullptr);
    EXPECT_TRUE(ComponentMain::instance()->isInitialised()) << ComponentMain::instance()->getMessage();
    EXPECT_EQ(entry::installCalled(), 0);
    EXPECT_EQ(entry::getProperty(1, name.data(), 256, nullptr), 1);
    std::u16string third;
    EXPECT_EQ(install(third), 1) << std::string(third.begin(), third.end());
    EXPECT_EQ(third.find(u"still stuck"), std::u16string::npos);
    EXPECT_EQ(third.find(u"Not all threads"), std::u16string::npos);
    EXPECT_EQ(countOf(engineeringLog(), "Internal Exit Status:"), 2u) << engineeringLog();
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
// The flashes of a run held at their first device, each until the process
// exit lets it go. Never freed: the exit handler and the held threads use it
// after every static object is gone.
struct HeldFlashes {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<const FlashTask*> held;
    std::vector<const FlashTask*> released;
    std::filesystem::path scratch;
};
HeldFlashes* heldFlashes = nullptr;

void holdFlash(const FlashTask* task) {
    HeldFlashes& flashes = *heldFlashes;
    std::unique_lock<std::mutex> lock(flashes.mutex);
    flashes.held.push_back(task);
    flashes.changed.notify_all();
    flashes.changed.wait(lock, [&] {
        return std::find(flashes.released.begin(), flashes.released.end(), task) != flashes.released.end();
    });
}

template <class Task>
class HeldTask : public Task {
public:
    using Task::Task;

protected:
    void flash(hal::DeviceBase* device) override {
        if (!held_) {
            held_ = true;
            holdFlash(this);
        }
        Task::flash(device);
    }

private:
    bool held_ = false;
};

class HeldTaskFactory : public Corvex::FlashTaskFactory {
public:
    std::unique_ptr<FlashTask> createHostTask(FlashTask::Setup setup) override {
        return std::make_unique<HeldTask<Corvex::HostFlashTask>>(std::move(setup));
    }
    std::unique_ptr<FlashTask> createDiskTask(FlashTask::Setup setup) override {
        return std::make_unique<HeldTask<Corvex::DiskFlashTask>>(std::move(setup));
    }
};

// The supervisor's time passes only while a held flash is still the pool's
// (not yet abandoned), so that the pool gives up exactly the held flashes.
class HeldFlashClock : public platform::Clock {
public:
    std::uint64_t monotonicMs() override { return now_.load(); }
    void sleepMs(std::uint32_t ms) override {
        if (heldFlashOfThePool()) {
            now_ += ms;
        } else {
            std::this_thread::yield();
        }
    }

private:
    static bool heldFlashOfThePool() {
        std::vector<const FlashTask*> held;
        {
            std::lock_guard<std::mutex> lock(heldFlashes->mutex);
            held = heldFlashes->held;
        }
        for (const FlashTask* task : held)
            if (!Corvex::TaskPool<Corvex::CommonThread>::isAbandonedTaskInUse(task)) return true;
        return false;
    }

    std::atomic<std::uint64_t> now_{0};
};

// How the child process of the exit test ends.
enum ExitCode : int {
    kFlashesEndedSoundly = 0,
    kRunNotAsExpected = 10,
    kUnloadFreedWhatTheFlashesUse = 11,
    kFlashChangedAfterTheAnswer = 20,  // plus the flash's place in the run
};

// Registered before the library's first use, so it runs after the exit
// handlers have destroyed every static object built since: lets the held
// flashes go one after the other and waits for each to end its run.
void releaseHeldFlashesAtExit() {
    HeldFlashes& flashes = *heldFlashes;
    std::vector<const FlashTask*> held;
    {
        std::lock_guard<std::mutex> lock(flashes.mutex);
        held = flashes.held;
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        const FlashTask* task = held[i];
        {
            std::lock_guard<std::mutex> lock(flashes.mutex);
            flashes.released.push_back(task);
            flashes.changed.notify_all();
        }
        while (!task->hasEnded() || Corvex::TaskPool<Corvex::CommonThread>::isAbandonedTaskInUse(task))
            std::this_thread::yield();
        // Given up by the run, the flash leaves at its next step: it takes no
        // result, and the controller's and the drive's flashes stay as the
        // answer left them, unfinished.
        if (task->getStatus() != 0 || task->getDevicesUnfinished().size() != 1)
            std::_Exit(kFlashChangedAfterTheAnswer + static_cast<int>(i));
    }
    std::error_code ignored;
    std::filesystem::remove_all(flashes.scratch, ignored);
}

// The pool abandons both flashes of a run (the controller's and its drive's)
// while they are held, Install returns, the library unloads and the process
// exits: the held flashes go on only once the exit handlers have destroyed
// every static object, and still end soundly on what they reach (a flash the
// run gave up sends nothing more and takes no result).
TEST_F(LibraryUnload, FlashesAbandonedByTheRunEndSoundlyAfterTheProcessExitBegan) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            heldFlashes = new HeldFlashes();
            heldFlashes->scratch = package().parent_path();
            std::atexit(&releaseHeldFlashesAtExit);
            entry::setTaskFactoryMakerForTesting([] { return std::make_unique<HeldTaskFactory>(); });
            ComponentMain& main = load();
            main.getInstaller().setClock(*new HeldFlashClock());
            std::u16string message;
            testing::internal::CaptureStderr();
            const std::int32_t status = install(message);
            const std::string killed = testing::internal::GetCapturedStderr();
            std::size_t held = 0;
            {
                std::lock_guard<std::mutex> lock(heldFlashes->mutex);
                held = heldFlashes->held.size();
            }
            if (status != 0 || held != 2 || !Installer::abandonedTasksRunning() ||
                countOf(killed, "Timed Out; Killing...") != 2)
                std::_Exit(kRunNotAsExpected);
            entry::processDetach();
            if (ComponentMain::instance() != &main || Bridge::instance() == nullptr)
                std::_Exit(kUnloadFreedWhatTheFlashesUse);
            std::exit(kFlashesEndedSoundly);
        },
        ::testing::ExitedWithCode(kFlashesEndedSoundly), "");
}
#endif

}  // namespace
