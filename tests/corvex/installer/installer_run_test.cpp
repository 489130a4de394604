// The flash candidates and the run at Install: support filters and flash
// modes, install state and candidate text, the installer's own filters, the
// grouping into flash tasks, the task pool and the collected result.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvex/flash/flash_task.h"
#include "corvex/installer/installer.h"
#include "corvex/runtime/component_logger.h"
#include "corvex/runtime/task_pool.h"
#include "fake_clock.h"
#include "installer_test_support.h"

namespace {

using Corvex::ComponentLogger;
using Corvex::FlashTask;
using Corvex::Installer;
using installertest::MemoryCtrl;
using installertest::MemoryDisk;
using installertest::MemorySep;

using Flash = std::function<void(hal::DeviceBase*)>;

// A task that answers each device with what the test's flash function
// raises, and counts its destruction. The fake clock lets the supervisor
// poll far faster than a thread runs, so quick tasks carry no time-out (0).
class MemoryTask : public FlashTask {
public:
    MemoryTask(Setup setup, Flash flash, std::atomic<int>* destroyed, double timeout,
               std::function<void()> ended = nullptr)
        : FlashTask(std::move(setup)), flash_(std::move(flash)), destroyed_(destroyed), ended_(std::move(ended)) {
        beat(timeout);
        reset();
    }
    ~MemoryTask() override { ++*destroyed_; }

    // Tells the test once the task's run has returned.
    void run() override {
        FlashTask::run();
        if (ended_) ended_();
    }

protected:
    void flash(hal::DeviceBase* device) override { flash_(device); }
    // The status re-check, with the longer heartbeat time-out it sets, is
    // the flash framework's to test: here every device may be flashed.
    void checkDeviceStatus(hal::DeviceBase*) override {}

private:
    Flash flash_;
    std::atomic<int>* destroyed_;
    std::function<void()> ended_;
};

class MemoryFactory : public Corvex::FlashTaskFactory {
public:
    struct Created {
        std::int32_t kind;
        std::vector<std::string> devices;
        bool hasDecoder;
    };

    std::unique_ptr<FlashTask> createHostTask(FlashTask::Setup setup) override { return make(0, std::move(setup)); }
    std::unique_ptr<FlashTask> createDiskTask(FlashTask::Setup setup) override { return make(1, std::move(setup)); }

    std::vector<Created> created;
    Flash flash = [](hal::DeviceBase*) { throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__); };
    std::atomic<int> destroyed{0};
    double timeout = 0.0;
    std::function<void()> ended;
    // Every task made; the abandoned ones are never freed.
    std::vector<FlashTask*> tasks;

private:
    std::unique_ptr<FlashTask> make(std::int32_t kind, FlashTask::Setup setup) {
        Created entry{kind, {}, setup.decoder != nullptr};
        for (hal::DeviceBase* device : setup.devices) entry.devices.push_back(device->getUniqueId());
        created.push_back(entry);
        auto task = std::make_unique<MemoryTask>(std::move(setup), flash, &destroyed, timeout, ended);
        tasks.push_back(task.get());
        return task;
    }
};

// The supervisor's clock for runs whose flashes are held: time passes only
// while more flashes are held inside than the pool has given up, so the pool
// gives up a worker inside its flash, never before it got there (a worker
// given up earlier would begin no flash).
class HeldFlashClock final : public platform::Clock {
public:
    HeldFlashClock(const MemoryFactory& factory, std::function<int()> inside)
        : factory_(factory), inside_(std::move(inside)) {}
    std::uint64_t monotonicMs() override { return now_.load(); }
    void sleepMs(std::uint32_t ms) override {
        int abandoned = 0;
        for (const FlashTask* task : factory_.tasks)
            if (Corvex::TaskPool<Corvex::CommonThread>::isAbandonedTaskInUse(task)) ++abandoned;
        if (inside_() > abandoned) {
            now_ += ms;
        } else {
            std::this_thread::yield();
        }
    }

private:
    const MemoryFactory& factory_;
    std::function<int()> inside_;
    std::atomic<std::uint64_t> now_{0};
};

const char kSwKeys[] =
    "<sw_keys>"
    "<sw_keys_and><sw_key name='Z408i'><sw_key_expectedpath>firmware:sd:CTRL</sw_key_expectedpath></sw_key>"
    "</sw_keys_and>"
    "<sw_keys_and><sw_key name='KE3700'><sw_key_expectedpath>firmware:sd:SEP</sw_key_expectedpath></sw_key>"
    "</sw_keys_and>"
    "<sw_keys_and><sw_key name='XK4000'><sw_key_expectedpath>firmware:sd:SATA</sw_key_expectedpath></sw_key>"
    "</sw_keys_and>"
    "<sw_keys_and><sw_key name='XS1200'><sw_key_expectedpath>firmware:sd:SAS</sw_key_expectedpath></sw_key>"
    "</sw_keys_and>"
    "</sw_keys>";

class InstallerRunTest : public ::testing::Test {
protected:
    InstallerRunTest() : time(2024, 3, 5, 7, 8, 9) {
        environment.values["systemdrive"] = package.systemDrive();
    }

    void start(const std::vector<std::string>& options, const std::string& packageVersion = "1.20") {
        installer = std::make_unique<Installer>(&logger, time, environment);
        installer->registerOptions();
        installertest::CommandLine line(options);
        installer->parseCommandLine(line.count(), line.data());
        installer->getComponentXml().parse(installertest::componentDocument("QV123456.exe", packageVersion, kSwKeys));
        installer->setTaskFactory(&factory);
        installer->setClock(clock);
    }

    template <class D>
    D* add(std::unique_ptr<D> device, hal::DeviceBase* parent = nullptr) {
        D* raw = device.get();
        Installer::HostRoot& root = installer->getHostRoot();
        root.adopt(std::move(device));
        (parent ? parent : static_cast<hal::DeviceBase*>(&root))->addChild(raw);
        return raw;
    }

    MemoryCtrl* controller(const std::string& id, const std::string& firmware = "1.10") {
        auto* device = add(std::make_unique<MemoryCtrl>(id, &storage, hal::DeviceBase::TypeArrayController));
        device->productId = "Z408I";
        device->firmware = firmware;
        device->setController(device);
        return device;
    }
    MemorySep* sep(const std::string& id, MemoryCtrl* owner, const std::string& firmware = "1.10") {
        auto* device = add(std::make_unique<MemorySep>(id, &storage, hal::DeviceBase::TypeSep), owner);
        device->productId = "KE3700";
        device->firmware = firmware;
        device->setController(owner);
        return device;
    }
    MemoryDisk* drive(const std::string& id, MemoryCtrl* owner, const std::vector<hal::DeviceBase*>& arrays = {},
                      const std::string& firmware = "1.10") {
        auto* device = add(std::make_unique<MemoryDisk>(id, &storage, hal::FlashDevice::Disk::KindSata), owner);
        device->productId = "XK4000";
        device->firmware = firmware;
        device->setController(owner);
        for (hal::DeviceBase* array : arrays) device->addAssociate(array);
        return device;
    }
    hal::DeviceBase* array(const std::string& id) {
        using Array = installertest::MemoryFlash<hal::FlashDeviceBase>;
        arrays.push_back(std::make_unique<Array>(id, &storage, hal::DeviceBase::TypeArray));
        return arrays.back().get();
    }

    // The run's exit exception.
    Installer::InstallerExitException run() {
        try {
            installer->run();
        } catch (const Installer::InstallerExitException& exit) {
            return exit;
        }
        ADD_FAILURE() << "the run returned";
        return Installer::InstallerExitException("");
    }

    installertest::PackageFolder package;
    installertest::FakeEnvironment environment;
    installertest::FixedTime time;
    installertest::MemoryStorageApi storage{{"CtrlAttrStatus"}};
    ComponentLogger logger;
    MemoryFactory factory;
    testsupport::FakeClock clock;
    std::vector<std::unique_ptr<hal::DeviceBase>> arrays;
    std::unique_ptr<Installer> installer;
};

// ---------------------------------------------------------------------------
// Candidates

TEST_F(InstallerRunTest, CandidatesSettleFlashModesAndAnswerStateAndText) {
    start({});
    auto* ctrl = controller("ctrl-1", "2.10");
    auto* enclosure = sep("sep-1", ctrl, "1.00");
    auto* deferredOnly = drive("disk-1", ctrl);
    deferredOnly->immediate = false;
    auto* neither = drive("disk-2", ctrl);
    neither->immediate = false;
    neither->deferred = false;
    auto* other = add(std::make_unique<MemoryCtrl>("ctrl-9", &storage, hal::DeviceBase::TypeArrayController));
    other->productId = "P999";
    installer->selectCandidates();

    EXPECT_EQ(installer->getSupportedDevices(),
              (hal::DeviceSet{ctrl, enclosure, deferredOnly, neither}));
    EXPECT_EQ(installer->getCandidates(), (hal::DeviceSet{ctrl, enclosure, deferredOnly}));
    EXPECT_EQ(ctrl->getFlashMode(), hal::FlashDeviceBase::FlashModeDeferred);
    EXPECT_EQ(deferredOnly->getFlashMode(), hal::FlashDeviceBase::FlashModeDeferred);
    // The controller is reported whatever the SEP's version.
    EXPECT_EQ(installer->findOldestDevice(), ctrl);
    // The controller (2.10) is newer than the package (1.20), the SEP and
    // the drives older.
    EXPECT_EQ(installer->getInstallState(), 1);
    EXPECT_EQ(installer->getCandidateText(),
              "\t\t\t\t\t\t\tDevice ctrl-1: 2.10\t\t\t\tDevice sep-1: 1.00\t\t\t\t");
    EXPECT_EQ(logger.getCount(ComponentLogger::ComponentSkipped), 1);
}

// Two devices that share a unique identifier (below two controllers) are two
// devices in every list the logs show, and in its count.
TEST_F(InstallerRunTest, RefusedAndUnsupportedListsKeepDevicesThatShareAnIdentifier) {
    start({});
    for (const char* id : {"ctrl-1", "ctrl-2"}) {
        MemoryCtrl* ctrl = controller(id);
        drive("disk-x", ctrl)->set("PhysicalDriveAttrStatus", "FAILED");
        drive("disk-u", ctrl)->productId = "XX";
    }
    installer->selectCandidates();
    const std::string log = logger.getFileStream().getContents();
    EXPECT_NE(log.find("The following devices are not supported by this component\r\n"
                       " * Device disk-u\r\n * Device disk-u\r\nReason:"),
              std::string::npos)
        << log;
    // The controllers above the failed drives are refused with them.
    EXPECT_NE(log.find("The following 4 device(s) will not be updated\r\n * Device ctrl-1\r\n * Device ctrl-2\r\n"
                       " * Device disk-x\r\n * Device disk-x\r\nReason:"),
              std::string::npos)
        << log;
}

TEST_F(InstallerRunTest, InstallStateFollowsTheSupportedDevicesVersions) {
    struct Case {
        std::vector<std::string> firmware;
        std::int32_t state;
    };
    const Case cases[] = {{{}, 0}, {{"1.20"}, 2}, {{"1.30", "1.20"}, 2}, {{"1.30"}, 3}, {{"1.30", "1.9"}, 1}};
    for (const Case& c : cases) {
        start({});
        int n = 0;
        for (const std::string& firmware : c.firmware) controller("ctrl-" + std::to_string(n++), firmware);
        installer->selectCandidates();
        EXPECT_EQ(installer->getInstallState(), c.state) << c.firmware.size();
        EXPECT_EQ(installer->getCandidateText().substr(0, 7), "\t\t\t\t\t\t\t");
    }
}

// ---------------------------------------------------------------------------
// Run

TEST_F(InstallerRunTest, HostTasksComeFirstAndDrivesGroupByControllerAndArray) {
    start({});
    auto* ctrl = controller("ctrl-1");
    sep("sep-1", ctrl);
    hal::DeviceBase* a = array("array-a");
    hal::DeviceBase* b = array("array-b");
    for (int i = 0; i < 4; ++i) drive("disk-a" + std::to_string(i), ctrl, {a});
    drive("disk-b0", ctrl, {b});
    drive("disk-ab", ctrl, {a, b});
    installer->selectCandidates();

    const Installer::InstallerExitException exit = run();
    EXPECT_EQ(exit.getStatus(), 20);
    EXPECT_EQ(std::string(exit.what()), "NDU flashing completed successfully");

    ASSERT_EQ(factory.created.size(), 4u);
    EXPECT_EQ(factory.created[0].kind, 0);
    EXPECT_EQ(factory.created[0].devices, (std::vector<std::string>{"ctrl-1", "sep-1"}));
    EXPECT_EQ(factory.created[1].kind, 1);
    EXPECT_EQ(factory.created[1].devices, (std::vector<std::string>{"disk-a0", "disk-a1", "disk-a2", "disk-a3"}));
    EXPECT_EQ(factory.created[2].devices, (std::vector<std::string>{"disk-ab"}));  // key ctrl-1_array-a_array-b
    EXPECT_EQ(factory.created[3].devices, (std::vector<std::string>{"disk-b0"}));
    EXPECT_TRUE(factory.created[0].hasDecoder);
    // Every task's text reaches the component log.
    EXPECT_EQ(factory.destroyed.load(), 4);
}

TEST_F(InstallerRunTest, HighestTaskStatusWinsWithItsMessage) {
    start({});
    auto* ctrl = controller("ctrl-1");
    sep("sep-1", ctrl);
    drive("disk-1", ctrl);
    installer->selectCandidates();
    factory.flash = [](hal::DeviceBase* device) {
        if (device->getUniqueId() == "sep-1") throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__);
        if (device->getUniqueId() == "disk-1") throw FlashTask::FlashFailedException(__FILE__, __LINE__) << "disk";
        throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
    };
    const Installer::InstallerExitException exit = run();
    EXPECT_EQ(exit.getStatus(), 107);
    EXPECT_EQ(std::string(exit.what()), "Flash failed\n\tdisk");
}

TEST_F(InstallerRunTest, OptionFiltersAndEmptySelectionsEndTheRunWithTheirStatus) {
    struct Case {
        std::vector<std::string> options;
        std::string firmware;
        std::int32_t status;
        std::size_t tasks;
    };
    const Case cases[] = {
        {{}, "1.20", 20, 1},             // without /s the versions are not compared
        {{"/s"}, "1.20", 2, 0},          // up to date: nothing required
        {{"/s"}, "1.30", 3, 0},          // newer: downgrade refusal
        {{"/s", "/e"}, "1.20", 20, 1},   // rewrite allowed
        {{"/s", "/g"}, "1.30", 20, 1},   // downgrade allowed
        {{"/s", "/f"}, "1.30", 20, 1},   // forced
    };
    for (const Case& c : cases) {
        factory.created.clear();
        start(c.options);
        controller("ctrl-1", c.firmware);
        installer->selectCandidates();
        EXPECT_EQ(run().getStatus(), c.status) << c.firmware << " " << c.options.size();
        EXPECT_EQ(factory.created.size(), c.tasks);
    }
    // Nothing selected at all.
    start({});
    installer->selectCandidates();
    EXPECT_EQ(run().getStatus(), 3);
}

// A device the inventory could not read is a failure of the run, never "up
// to date", whatever else the run flashed: unless what was read of it tells
// that the package would leave it alone (a model the package does not name,
// another maker's drive, a version the command line's rules refuse). The
// controller (Z408i, on the package's version 1.20 unless said) lists what
// it could not read; an in-tree drive it names is drive number 3.
TEST_F(InstallerRunTest, ADeviceThatCouldNotBeReadFailsTheRunUnlessThePackageWouldLeaveItAlone) {
    enum Unread { NamedOnly, InTree, VersionUnread, ControllerList };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        Unread unread;
        std::string product;     // the unread in-tree drive's model
        std::string vendor;      // its vendor, for a SAS drive ("" unread)
        std::string firmware;    // its version
        std::string controllerFirmware;
        std::int32_t status;
        std::int32_t counted;    // devices counted as not updated for a failed read
    };
    const Case cases[] = {
        // Nothing of it is known: it may be one the package updates.
        {"unknown drive behind an up-to-date controller", {"/s"}, NamedOnly, "", "", "", "1.20", 130, 1},
        {"unknown drive, without /s", {}, NamedOnly, "", "", "", "1.20", 130, 2},
        {"unknown drive before an older controller", {"/s"}, NamedOnly, "", "", "", "1.10", 130, 2},
        // A controller that could not list what is behind it.
        {"device list unread", {"/s"}, ControllerList, "", "", "", "1.20", 130, 1},
        // The package's drive on an older version, or one whose version
        // was not read.
        {"older drive", {"/s"}, InTree, "XK4000", "", "1.10", "1.20", 130, 1},
        {"drive whose version was not read", {"/s"}, VersionUnread, "XK4000", "", "", "1.20", 130, 1},
        // Up to date, or newer, under /s: the run would leave it alone.
        // (The controller held back, the run has nothing left to flash.)
        {"up-to-date drive", {"/s"}, InTree, "XK4000", "", "1.20", "1.20", 3, 0},
        {"newer drive", {"/s"}, InTree, "XK4000", "", "1.30", "1.20", 3, 0},
        // Without /s (or with /e) the run would flash it and its controller.
        {"up-to-date drive without /s", {}, InTree, "XK4000", "", "1.20", "1.20", 130, 2},
        {"up-to-date drive with /s /e", {"/s", "/e"}, InTree, "XK4000", "", "1.20", "1.20", 130, 2},
        // A model the package does not name: only the controller it holds
        // back counts, when the run would flash that one.
        {"unsupported drive", {"/s"}, InTree, "XX0001", "", "1.10", "1.20", 3, 0},
        {"unsupported drive before an older controller", {"/s"}, InTree, "XX0001", "", "1.10", "1.10", 130, 1},
        // Another maker's SAS drive is left alone without /f; one whose
        // vendor was not read may be the maker's.
        {"another maker's drive", {"/s"}, InTree, "XS1200", "XY", "1.10", "1.20", 3, 0},
        {"another maker's drive with /f", {"/s", "/f"}, InTree, "XS1200", "XY", "1.10", "1.20", 130, 2},
        {"the maker's SAS drive", {"/s"}, InTree, "XS1200", "ZJ", "1.10", "1.20", 130, 1},
        {"a SAS drive whose vendor was not read", {"/s"}, InTree, "XS1200", "", "1.10", "1.20", 130, 1},
        {"an up-to-date SAS drive whose vendor was not read", {"/s"}, InTree, "XS1200", "", "1.20", "1.20", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        factory.created.clear();
        logger.clearCounts();
        start(c.options);
        MemoryCtrl* ctrl = controller("ctrl-1", c.controllerFirmware);
        switch (c.unread) {
        case NamedOnly:
            ctrl->set("HbaAttrUnreadDevices", "Drive number 7: IDENTIFY PHYSICAL DRIVE failed");
            break;
        case ControllerList:
            ctrl->set("HbaAttrUnreadDevices", "Controller: its list of its devices could not be read");
            break;
        case InTree:
        case VersionUnread: {
            const bool sas = c.product == "XS1200";
            auto* disk = add(std::make_unique<MemoryDisk>("disk-3", &storage,
                                                          sas ? MemoryDisk::KindSas : MemoryDisk::KindSata),
                             ctrl);
            disk->setController(ctrl);
            disk->productId = c.product;
            disk->firmware = c.firmware;
            disk->set("PhysicalDriveAttrDeviceNumber", "3");
            if (sas && !c.vendor.empty())
                disk->set("PhysicalDriveAttrVendor", c.vendor == "ZJ" ? "PhysicalDriveAttrVendorValueZJ" : c.vendor,
                          c.vendor == "ZJ");
            if (c.unread == InTree) ctrl->set("HbaAttrUnreadDevices", "Drive number 3: its cage could not be read");
            break;
        }
        }
        installer->logUnreadDevices();
        installer->selectCandidates();
        EXPECT_EQ(run().getStatus(), c.status);
        EXPECT_EQ(logger.getCount(ComponentLogger::UnreadDevices), c.counted);
    }
}

// Beside a device that could not be read, the others are flashed as ever:
// a success is answered as a failure, a failure or an interrupt keeps its
// status, and the message stays the tasks'.
TEST_F(InstallerRunTest, FlashesBesideADeviceThatCouldNotBeReadGoOnAndTheSuccessIsAnsweredAsAFailure) {
    struct Case {
        std::function<void()> flash;
        std::int32_t status;
        const char* message;
    };
    const Case cases[] = {
        {[] { throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__); }, 130,
         "NDU flashing completed successfully"},
        {[] { throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__); }, 130,
         "Deferred flashes will be performed on next system reboot"},
        {[] { throw FlashTask::FlashFailedException(__FILE__, __LINE__); }, 107, "Flash failed"},
        {[] { throw FlashTask::FlashingInterruptException(__FILE__, __LINE__); }, 102, "Flashing interrupted"},
    };
    for (const Case& c : cases) {
        factory.created.clear();
        logger.clearCounts();
        start({"/s"});
        controller("ctrl-1");
        controller("ctrl-2", "1.20")->set("HbaAttrUnreadDevices", "Drive number 7: IDENTIFY PHYSICAL DRIVE failed");
        factory.flash = [&c](hal::DeviceBase*) { c.flash(); };
        installer->logUnreadDevices();
        installer->selectCandidates();
        const Installer::InstallerExitException exit = run();
        EXPECT_EQ(exit.getStatus(), c.status) << c.message;
        EXPECT_EQ(std::string(exit.what()), c.message);
        ASSERT_EQ(factory.created.size(), 1u);
        EXPECT_EQ(factory.created[0].devices, (std::vector<std::string>{"ctrl-1"}));
        EXPECT_EQ(logger.getCount(ComponentLogger::UnreadDevices), 1);
    }
}

TEST_F(InstallerRunTest, DeferredDropsDrivesThatCannotFlashDeferred) {
    start({"/deferred"});
    auto* ctrl = controller("ctrl-1");
    auto* immediateOnly = drive("disk-1", ctrl);
    immediateOnly->deferred = false;
    drive("disk-2", ctrl);
    installer->selectCandidates();
    EXPECT_EQ(run().getStatus(), 20);
    ASSERT_EQ(factory.created.size(), 2u);
    EXPECT_EQ(factory.created[1].devices, (std::vector<std::string>{"disk-2"}));
    EXPECT_EQ(immediateOnly->getFlashMode(), hal::FlashDeviceBase::FlashModeDeferred);
    EXPECT_EQ(logger.getCount(ComponentLogger::ComponentSkipped), 1);
}

TEST_F(InstallerRunTest, WithoutFlashTasksAGroupCannotBeFlashed) {
    start({});
    controller("ctrl-1");
    installer->selectCandidates();
    installer->setTaskFactory(nullptr);
    const Installer::InstallerExitException exit = run();
    EXPECT_EQ(exit.getStatus(), 106);
}

TEST_F(InstallerRunTest, SilentTaskIsAbandonedAndTheRunReportsNotAllThreads) {
    start({});
    controller("ctrl-1");
    auto* other = controller("ctrl-2");
    (void)other;
    installer->selectCandidates();

    // Shared with the abandoned threads, which outlive the test.
    struct Gate {
        std::mutex mutex;
        std::condition_variable released;
        std::condition_variable entered;
        bool release = false;
        int inside = 0;
    };
    auto gate = std::make_shared<Gate>();
    factory.timeout = FlashTask::kInitialTimeout;
    factory.flash = [gate](hal::DeviceBase*) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        ++gate->inside;
        gate->entered.notify_all();
        gate->released.wait(lock, [&] { return gate->release; });
        throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
    };
    HeldFlashClock held(factory, [gate] {
        std::lock_guard<std::mutex> lock(gate->mutex);
        return gate->inside;
    });
    installer->setClock(held);
    const Installer::InstallerExitException exit = run();
    EXPECT_EQ(exit.getStatus(), 106);
    EXPECT_EQ(std::string(exit.what()),
              "Not all threads completed successfully. Any active/pending flashes could have timed-out and can not "
              "be confirmed successful. See log for details");
    ASSERT_EQ(factory.created.size(), 2u);
    // Both threads are held inside their flash before the installer goes,
    // so neither reports on a device after it (a guard, not a pause: the
    // wait ends as soon as both are in).
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        ASSERT_TRUE(gate->entered.wait_for(lock, std::chrono::seconds(30), [&] { return gate->inside == 2; }));
    }
    // Still inside: the library's unload keeps the component for them.
    EXPECT_TRUE(Installer::abandonedTasksRunning());
    // The abandoned tasks' threads may still run in them: never freed, not
    // even with the installer.
    installer.reset();
    EXPECT_EQ(factory.destroyed.load(), 0);
    EXPECT_TRUE(Installer::abandonedTasksRunning());
    // The gate stays shut: a thread let out of its flash would go on to
    // report on devices that went with the installer.
}

// An abandoned task whose flash comes back while the installer still stands
// finishes its run and says so; until then it counts as still running.
TEST_F(InstallerRunTest, AnAbandonedTaskEndsOnceItsFlashComesBack) {
    start({});
    controller("ctrl-1");
    installer->selectCandidates();
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false;
        bool release = false;
        bool ended = false;
    };
    auto gate = std::make_shared<Gate>();
    factory.timeout = FlashTask::kInitialTimeout;
    factory.flash = [gate](hal::DeviceBase*) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->inside = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->release; });
        throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
    };
    factory.ended = [gate] {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->ended = true;
        gate->changed.notify_all();
    };
    HeldFlashClock held(factory, [gate] {
        std::lock_guard<std::mutex> lock(gate->mutex);
        return gate->inside ? 1 : 0;
    });
    installer->setClock(held);
    EXPECT_EQ(run().getStatus(), 106);
    ASSERT_EQ(factory.tasks.size(), 1u);
    FlashTask* task = factory.tasks[0];
    std::unique_lock<std::mutex> lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->inside; }));
    EXPECT_FALSE(task->hasEnded());
    EXPECT_TRUE(Installer::abandonedTasksRunning());
    gate->release = true;
    gate->changed.notify_all();
    ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->ended; }));
    EXPECT_TRUE(task->hasEnded());
}

// The pool gives up the controller's task inside the controller's flash; the
// replacement worker flashes the drive. The run names the controller's flash
// as maybe unfinished and its SEP, which the task never reached, as left out,
// in its logs and to the main component; the given-up task, let go, changes
// neither, and neither do later runs' lists.
TEST_F(InstallerRunTest, AGivenUpTaskLeavesItsUnreachedDevicesOutAndItsFlashUnfinished) {
    start({});
    auto* ctrl = controller("ctrl-1");
    sep("sep-1", ctrl);
    drive("disk-1", ctrl);
    installer->selectCandidates();
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int inside = 0;
        bool release = false;
    };
    auto gate = std::make_shared<Gate>();
    factory.timeout = FlashTask::kInitialTimeout;
    factory.flash = [gate](hal::DeviceBase* device) {
        if (device->getUniqueId() == "ctrl-1") {
            std::unique_lock<std::mutex> lock(gate->mutex);
            ++gate->inside;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->release; });
        }
        throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
    };
    HeldFlashClock held(factory, [gate] {
        std::lock_guard<std::mutex> lock(gate->mutex);
        return gate->inside;
    });
    installer->setClock(held);
    EXPECT_EQ(run().getStatus(), 106);
    ASSERT_EQ(factory.tasks.size(), 2u);
    FlashTask* given = factory.tasks[0];
    EXPECT_EQ(installer->getDevicesLeftOut(), std::vector<std::string>{"Device sep-1"});
    EXPECT_EQ(installer->getDevicesUnfinished(), std::vector<std::string>{"Device ctrl-1"});
    EXPECT_EQ(logger.getCount(ComponentLogger::Activated), 1);  // the drive
    const std::string log = logger.getFileStream().getContents();
    EXPECT_NE(log.find("The following 1 device(s) were left out\r\n * Device sep-1\r\nReason:\r\n"
                       "The run gave up their flash task before it reached them\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The following 1 device(s) may hold an unfinished flash\r\n * Device ctrl-1\r\nReason:\r\n"
                       "The run gave up their flash task while it was flashing them\r\n"),
              std::string::npos)
        << log;

    // Let go, the task takes no result and begins nothing.
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->release = true;
        gate->changed.notify_all();
    }
    while (!given->hasEnded() || Corvex::TaskPool<Corvex::CommonThread>::isAbandonedTaskInUse(given))
        std::this_thread::yield();
    EXPECT_EQ(logger.getCount(ComponentLogger::Activated), 1);
    EXPECT_EQ(gate->inside, 1);
    EXPECT_EQ(given->getStatus(), 0);
    EXPECT_EQ(given->getDevicesUnfinished().size(), 1u);

    // A run that ends by itself leaves nothing out.
    factory.flash = [](hal::DeviceBase*) { throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__); };
    factory.timeout = 0.0;
    installer->setClock(clock);
    EXPECT_EQ(run().getStatus(), 20);
    EXPECT_TRUE(installer->getDevicesLeftOut().empty());
    EXPECT_TRUE(installer->getDevicesUnfinished().empty());
}

}  // namespace

namespace {

std::string selection(const std::string& deferredValue, const std::string& devices) {
    return "<zj_rom_discovery version=\"2.0.2.0\"><type value=\"firmware:sd:CTRL\" />"
           "<takes_effect value=\"immediate\" /><user_options>"
           "<user_option name=\"Use deferred update on selected devices\" value=\"" +
           deferredValue + "\" /></user_options><devices>" + devices + "</devices></zj_rom_discovery>";
}

std::string entry(const std::string& id, const std::string& action) {
    return "<device id=\"" + id + "\"><fw_item><takes_effect value=\"immediate\" /><action value=\"" + action +
           "\" /></fw_item></device>";
}

TEST_F(InstallerRunTest, SelectionXmlNarrowsTheRunAndItsDeferredOptionMustReadTrue) {
    for (const std::string value : {"true", "TRUE"}) {
        package.write("sel.xml", selection(value, entry("ctrl-1", "skip") + entry("disk-1", "upgrade")));
        factory.created.clear();
        start({"/u", "sel.xml"});
        auto* ctrl = controller("ctrl-1");
        auto* disk = drive("disk-1", ctrl);
        drive("disk-2", ctrl);
        installer->selectCandidates();
        logger.clearCounts();
        EXPECT_EQ(run().getStatus(), 20);
        ASSERT_EQ(factory.created.size(), 1u) << value;
        EXPECT_EQ(factory.created[0].devices, (std::vector<std::string>{"disk-1"}));
        EXPECT_EQ(disk->getFlashMode(), value == "true" ? hal::FlashDeviceBase::FlashModeDeferred
                                                         : hal::FlashDeviceBase::FlashModeImmediate);
        EXPECT_EQ(logger.getCount(ComponentLogger::UserSkipped), 2);
    }
}

TEST_F(InstallerRunTest, UnreadableSelectionXmlFailsTheRun) {
    package.write("sel.xml", "<zj_rom_discovery>");
    start({"/u", "sel.xml"});
    controller("ctrl-1");
    installer->selectCandidates();
    const Installer::InstallerExitException exit = run();
    EXPECT_EQ(exit.getStatus(), 106);
    EXPECT_NE(std::string(exit.what()).find("Error when parsing Selection XML file"), std::string::npos);
}

}  // namespace
