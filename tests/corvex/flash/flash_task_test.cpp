// The flash task framework with in-memory devices and a task whose flash
// is the test's: the catch table, banners, re-checks, escalation, image
// loading, the interrupt and the background-activity control.
#include "corvex/flash/flash_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "corvex/flash/disk_flash_task.h"
#include "corvex/flash/host_flash_task.h"
#include "corvex/runtime/common_signal_handler.h"
#include "corvex/runtime/common_thread.h"
#include "corvex/runtime/component_logger.h"
#include "corvex/runtime/flash_interrupt.h"
#include "corvex/runtime/text_helpers.h"
#include "corvex/xml/component_xml_handler.h"
#include "varn/common/retry_watch.h"
#include "flash_test_support.h"
#include "host_signals.h"
#include "memory_devices.h"
#include "platform/files.h"
#include "scratch_dir.h"

namespace {

using Corvex::ComponentLogger;
using Corvex::DiskFlashTask;
using Corvex::FlashTask;
using Corvex::HostFlashTask;
using testsupport::MemoryCtrl;
using testsupport::MemoryDisk;
using testsupport::MemorySep;

const std::string kRule = "===========================================================";

#if defined(_WIN32)
// The host's own handler for the signals a run handles.
extern "C" void windowsHostHandler(int) {}
#endif
const std::string kDeferred = "Deferred flashes will be performed on next system reboot";

// A task whose flash is the test's function.
class TestTask : public FlashTask {
public:
    using Flash = std::function<void(TestTask&, hal::DeviceBase*)>;

    TestTask(Setup setup, Flash flash) : FlashTask(std::move(setup)), flash_(std::move(flash)) {}

    using FlashTask::getExpectedVersion;
    using FlashTask::getImage;

    using FlashTask::noteDownloadAccepted;
    using FlashTask::noteDownloadSent;
    using FlashTask::noteImageTaken;

    // When set, the image file the task looks for.
    std::function<std::string(hal::DeviceBase*)> imageFile;
    std::string getImageFile(hal::DeviceBase* device) override {
        return imageFile ? imageFile(device) : FlashTask::getImageFile(device);
    }
    // When set, what a device is read to hold after its failed flash.
    std::function<HeldImage(hal::DeviceBase*, HeldImage)> readBack;
    // When set, what a device is read to run (or hold pending) after a
    // flash that succeeded.
    std::function<std::string(hal::DeviceBase*, bool&)> heldAfter;

protected:
    void flash(hal::DeviceBase* device) override { flash_(*this, device); }
    // A road whose read tells what the device holds, given what the road
    // knows (the failure's mark, else what it noted).
    void readImageBack(hal::DeviceBase* device, Corvex::DeviceFacts& facts) override {
        if (!readBack) return FlashTask::readImageBack(device, facts);
        facts.readBack.road = Corvex::ReadBackFacts::Road::Told;
        facts.readBack.found = readBack(device, facts.mark != HeldImage::None ? facts.mark : facts.taken);
    }
    std::string revisionAfterFlash(hal::DeviceBase* device, bool& pending) override {
        return heldAfter ? heldAfter(device, pending) : FlashTask::revisionAfterFlash(device, pending);
    }

private:
    Flash flash_;
};

std::string document(const std::string& version) {
    return "<tvk_package><filename>QV123456.exe</filename><name><name_xlate lang='en'>Storage firmware</name_xlate>"
           "</name><alt_name><alt_name_xlate lang='en'>Storage</alt_name_xlate></alt_name><version value='" +
           version +
           "'/><category key='123'/><sw_keys><sw_keys_and><sw_key name='Z408i'>"
           "<sw_key_expectedpath>firmware:sd:CTRL</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys>"
           "</tvk_package>";
}

// The stream's text with "\r\n" line ends.
std::string crlf(const std::string& text) { return Corvex::replaceAll(text, "\n", "\r\n"); }

class FlashTaskTest : public ::testing::Test {
protected:
    FlashTaskTest() {
        xml.parse(document("1.50"));
        for (MemoryCtrl* c : {&ctrl, &ctrl2}) {
            c->productId = "1234ABCD";
            c->firmware = "1.10";
        }
        sep.firmware = "0.90";
        sep.setController(&ctrl);
        disk.firmware = "ZB03";
        disk.setController(&ctrl);
    }
    ~FlashTaskTest() override { Corvex::setFlashInterrupted(false); }

    FlashTask::Setup setup(const std::vector<hal::DeviceBase*>& devices) {
        FlashTask::Setup s;
        for (hal::DeviceBase* device : devices) s.devices.insert(device);
        s.firmwareFolder = dir.str();
        s.componentXml = &xml;
        s.logger = &logger;
        s.options = &options;
        s.access = &access;
        s.time = &time;
        return s;
    }
    std::unique_ptr<TestTask> task(const std::vector<hal::DeviceBase*>& devices, TestTask::Flash flash) {
        return std::make_unique<TestTask>(setup(devices), std::move(flash));
    }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir.file(name), std::ios::binary) << bytes;
    }

    std::string setupLog() { return logger.getFunctionStream().getContents(); }
    std::string componentLog() { return logger.getFileStream().getContents(); }
    // A task whose flash failed (107): the summary, and the device's
    // completion lines in the component log from logged on.
    void expectFailed(const FlashTask& t, std::size_t logged, const std::string& summary, const std::string& line) {
        EXPECT_EQ(t.getStatus(), 107);
        EXPECT_EQ(logger.getSummary(), summary);
        const std::string log = componentLog().substr(logged);
        EXPECT_NE(log.find(crlf("Complete flash, status 107\nFlash failed\n" + line)), std::string::npos) << log;
    }
    std::int32_t allCounts() {
        std::int32_t n = 0;
        for (std::int32_t category = 0; category <= ComponentLogger::InterruptedAttempts; ++category)
            n += logger.getCount(category);
        return n;
    }

    testsupport::ScratchDir dir;
    testsupport::MemoryStorageApi storage;
    ComponentLogger logger;
    Corvex::ComponentXmlHandler xml;
    flashtest::MemoryAccess access;
    flashtest::FixedTime time;
    flashtest::Options options;
    MemoryCtrl ctrl{"ctrl-1", &storage};
    MemoryCtrl ctrl2{"ctrl-2", &storage};
    MemorySep sep{"sep-1", &storage, hal::DeviceBase::TypeSep};
    MemoryDisk disk{"disk-1", &storage};
};

// ---------------------------------------------------------------------------
// Results and the catch table

TEST_F(FlashTaskTest, EveryResultGivesItsStatusMessageAndCounter) {
    using Raise = std::function<void()>;
    struct Case {
        const char* name;
        Raise raise;
        std::int32_t status;
        std::int32_t counter;
        std::string message;
    };
    const Case cases[] = {
        {"success", [] { throw FlashTask::FlashSuccessException("Done", __FILE__, __LINE__); }, 0,
         ComponentLogger::Activated, "Done"},
        {"immediate", [] { throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__); }, 20,
         ComponentLogger::Activated, "NDU flashing completed successfully"},
        {"deferred generic", [] { throw FlashTask::FlashDeferredGenericSuccessException("Later", __FILE__, __LINE__); },
         21, ComponentLogger::RebootNeeded, "Later"},
        {"deferred", [] { throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__); }, 21,
         ComponentLogger::RebootNeeded, kDeferred},
        {"deferred with log", [] { throw FlashTask::DeferredFlashSuccessWithLogException(__FILE__, __LINE__); }, 101,
         ComponentLogger::RebootNeeded, kDeferred},
        {"power cycle", [] { throw FlashTask::DeferredFlashSuccessPowerCycleException(__FILE__, __LINE__); }, 21,
         ComponentLogger::PowerCycleNeeded, "Deferred flashes will be performed on next system power cycle"},
        {"interrupt", [] { throw FlashTask::FlashingInterruptException(__FILE__, __LINE__); }, 102,
         ComponentLogger::InterruptedAttempts, "Flashing interrupted"},
        {"not allowed", [] { throw FlashTask::FlashNotAllowedException(__FILE__, __LINE__); }, 103,
         ComponentLogger::FailedAttempts, "Cancelled queued flashes, if any"},
        {"failed", [] { throw FlashTask::FlashFailedException(__FILE__, __LINE__); }, 107,
         ComponentLogger::FailedAttempts, "Flash failed"},
        {"failed, given", [] { throw FlashTask::FlashFailedException("Refused", __FILE__, __LINE__) << "code " << 7; },
         107, ComponentLogger::FailedAttempts, "Refused\n\tcode 7"},
        {"fenrik", [] { throw DiskFlashTask::FenrikFlashFailedException(__FILE__, __LINE__); }, 107,
         ComponentLogger::FailedAttempts, "Fenrik flash failed"},
        {"direct", [] { throw DiskFlashTask::DirectFlashFailedException(__FILE__, __LINE__); }, 107,
         ComponentLogger::FailedAttempts, "Direct flash failed"},
        {"command", [] { throw FlashTask::CommandFailureException(__FILE__, __LINE__); }, 130,
         ComponentLogger::FailedAttempts, "Command failed"},
        {"command, given", [] { throw FlashTask::CommandFailureException("Set status refused"); }, 130,
         ComponentLogger::FailedAttempts, "Set status refused"},
        {"pause", [] { throw HostFlashTask::FailedPauseHotplugEvents(__FILE__, __LINE__); }, 130,
         ComponentLogger::FailedAttempts, "A failure occurred when pausing hot-plug events on the controller"},
        {"resume", [] { throw HostFlashTask::FailedResumeHotplugEvents(__FILE__, __LINE__); }, 130,
         ComponentLogger::FailedAttempts, "A failure occurred when resuming hot-plug events on the controller"},
        {"resume, given", [] { throw HostFlashTask::FailedResumeHotplugEvents("Resume refused"); }, 130,
         ComponentLogger::FailedAttempts, "Resume refused"},
        {"unexpected", [] { throw FlashTask::UnexpectedErrorException(__FILE__, __LINE__); }, 140,
         ComponentLogger::FailedAttempts, "Unexpected error"},
        {"internal", [] { throw FlashTask::InternalErrorException(); }, 150, ComponentLogger::FailedAttempts,
         "Internal error"},
        {"plain", [] { throw FlashTask::FlashException("Plain"); }, 0, ComponentLogger::FailedAttempts, "Plain"},
        {"foreign", [] { throw std::runtime_error("boom"); }, 140, ComponentLogger::FailedAttempts, "boom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logger.clearCounts();
        auto t = task({&ctrl}, [&](TestTask&, hal::DeviceBase*) { c.raise(); });
        t->run();
        EXPECT_EQ(t->getStatus(), c.status);
        EXPECT_EQ(t->getMessage(), c.message);
        EXPECT_EQ(logger.getCount(c.counter), 1);
        EXPECT_EQ(allCounts(), 1);
    }
    // The class constants are the statuses.
    EXPECT_EQ(FlashTask::DeferredFlashSuccessWithLogException::kStatus, 101);
    EXPECT_EQ(DiskFlashTask::FenrikFlashFailedException::kStatus, 107);
    EXPECT_EQ(HostFlashTask::FailedPauseHotplugEvents::kStatus, 130);
    EXPECT_EQ(FlashTask::InternalErrorException::kStatus, 150);
}

// A failure whose device holds the new image keeps its status and class;
// it is counted as a failed attempt and as an image waiting for its reboot
// or power cycle, and its message says which. The mark set on a caught
// failure travels with its rethrow.
TEST_F(FlashTaskTest, AFailureWhoseDeviceHoldsTheImageIsCountedAsWaitingForIt) {
    auto t = task({&ctrl, &sep, &disk}, [](TestTask&, hal::DeviceBase* device) {
        if (device->getUniqueId() == "ctrl-1") {
            throw FlashTask::FlashFailedException(__FILE__, __LINE__)
                .holdingImage(FlashTask::HeldImage::UntilReboot)
                << "second send refused";
        }
        if (device->getUniqueId() == "sep-1") {
            try {
                throw DiskFlashTask::DirectFlashFailedException(__FILE__, __LINE__);
            } catch (FlashTask::FlashException& failure) {
                failure.markHeldImage(FlashTask::HeldImage::UntilPowerCycle);
                throw;
            }
        }
        throw FlashTask::CommandFailureException("Status unreadable");
    });
    t->run();
    EXPECT_EQ(t->getStatus(), 130);
    EXPECT_EQ(t->getMessage(), "Status unreadable");
    EXPECT_EQ(logger.getSummary(),
              "3 flash attempts failed\nReboot needed to activate 1 new FW image\n"
              "Power cycle needed to activate 1 new FW image");
    const std::string log = componentLog();
    EXPECT_NE(log.find("Complete flash, status 107\r\nFlash failed\r\n\tsecond send refused\r\n"
                       "The device holds the new FW image: it runs after the next system reboot\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Complete flash, status 107\r\nDirect flash failed\r\n"
                       "The device holds the new FW image: it runs after the next system power cycle\r\n"),
              std::string::npos)
        << log;

    // Alone, the held failure is the task's message.
    logger.clearCounts();
    auto alone = task({&ctrl}, [](TestTask&, hal::DeviceBase*) {
        throw FlashTask::FlashFailedException(__FILE__, __LINE__).holdingImage(FlashTask::HeldImage::UntilReboot);
    });
    alone->run();
    EXPECT_EQ(alone->getStatus(), 107);
    EXPECT_EQ(alone->getMessage(),
              "Flash failed\nThe device holds the new FW image: it runs after the next system reboot");
    EXPECT_EQ(FlashTask::heldImageText(FlashTask::HeldImage::None), "");
}

// A failure after a download the device may have taken reads the device
// again (and only then): what it is found to run or hold is counted and said
// on its line; a read that throws leaves what the road knew, or else that
// the device may hold the image. What the road noted counts without a read.
TEST_F(FlashTaskTest, AFailureAfterADownloadCountsWhatTheDeviceIsReadToHold) {
    using Held = FlashTask::HeldImage;
    struct Case {
        const char* name;
        bool sent;
        Held noted;     // noteImageTaken before the failure
        Held marked;    // the failure's own mark
        Held read;      // what the read answers
        bool readThrows;
        Held known;     // what the read is told the road knows
        const char* summary;
        const char* line;
    } cases[] = {
        {"nothing sent", false, Held::None, Held::None, Held::Running, false, Held::None, "1 flash attempt failed",
         ""},
        {"noted, nothing read", false, Held::UntilPowerCycle, Held::None, Held::None, false, Held::None,
         "1 flash attempt failed\nPower cycle needed to activate 1 new FW image",
         "The device holds the new FW image: it runs after the next system power cycle"},
        {"runs it", true, Held::None, Held::None, Held::Running, false, Held::None,
         "1 flash attempt failed\n1 new FW image has been activated", "The device runs the new FW image"},
        {"holds it", true, Held::UntilReboot, Held::None, Held::UntilReboot, false, Held::UntilReboot,
         "1 flash attempt failed\nReboot needed to activate 1 new FW image",
         "The device holds the new FW image: it runs after the next system reboot"},
        {"the mark goes first", true, Held::UntilReboot, Held::UntilPowerCycle, Held::None, false,
         Held::UntilPowerCycle, "1 flash attempt failed", ""},
        {"unreadable", true, Held::None, Held::None, Held::Unconfirmed, false, Held::None,
         "1 flash attempt failed\n1 device may hold a new FW image: its state could not be read",
         "The device may hold the new FW image: its state could not be read after the download"},
        {"the read throws", true, Held::None, Held::None, Held::None, true, Held::None,
         "1 flash attempt failed\n1 device may hold a new FW image: its state could not be read",
         "The device may hold the new FW image: its state could not be read after the download"},
        {"the read throws, noted", true, Held::UntilReboot, Held::None, Held::None, true, Held::UntilReboot,
         "1 flash attempt failed\nReboot needed to activate 1 new FW image",
         "The device holds the new FW image: it runs after the next system reboot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logger.clearCounts();
        const std::size_t logBefore = componentLog().size();
        auto t = task({&disk}, [&](TestTask& self, hal::DeviceBase* device) {
            if (c.sent) self.noteDownloadSent(device);
            if (c.noted != Held::None) self.noteImageTaken(device, c.noted);
            FlashTask::FlashFailedException failed(__FILE__, __LINE__);
            if (c.marked != Held::None) failed.holdingImage(c.marked);
            throw failed;
        });
        int reads = 0;
        t->readBack = [&](hal::DeviceBase*, Held known) {
            ++reads;
            EXPECT_EQ(known, c.known);
            if (c.readThrows) throw std::runtime_error("no answer");
            return c.read;
        };
        t->run();
        EXPECT_EQ(reads, c.sent ? 1 : 0);
        expectFailed(*t, logBefore, c.summary, c.line);
        EXPECT_EQ(t->getImageTaken(&disk), c.noted);
    }
}

// A read after a failed flash that shows the package's version (1.50)
// proves the flash only when the device ran another version before it, or
// the road knows a download went through (accepted) or the device took the
// image (noted): a device that ran 1.50 already and took nothing was not
// flashed and still runs it, counted neither activated nor waiting.
TEST_F(FlashTaskTest, ADeviceThatRanThePackagesVersionAndTookNothingStillRunsIt) {
    using Held = FlashTask::HeldImage;
    struct Case {
        const char* name;
        std::string former;  // what the inventory read the drive to run
        bool accepted;
        Held noted;
        Held read;
        const char* summary;
        const char* line;    // of the device's completion
        const char* answer;  // of Install's message
    };
    const char kTookNothing[] = "The device took nothing: it still runs its former firmware 1.50";
    const char kNotFlashed[] = "Device disk-1 was not flashed (it still runs its former firmware 1.50): Flash failed";
    const char kFailed[] = "1 flash attempt failed";
    const char kActivated[] = "1 flash attempt failed\n1 new FW image has been activated";
    const char kRuns[] = "The device runs the new FW image";
    const char kRunsLine[] = "Device disk-1 failed to flash and runs the new FW image: Flash failed";
    const Case cases[] = {
        {"reads back running it", "1.50", false, Held::None, Held::Running, kFailed, kTookNothing, kNotFlashed},
        {"reads back holding it", "1.50", false, Held::None, Held::UntilReboot, kFailed, kTookNothing, kNotFlashed},
        {"reads back holding it for a power cycle", " 1.50 ", false, Held::None, Held::UntilPowerCycle, kFailed,
         kTookNothing, kNotFlashed},
        {"its download went through", "1.50", true, Held::None, Held::Running, kActivated, kRuns, kRunsLine},
        {"it took the image", "1.50", false, Held::UntilReboot, Held::UntilReboot,
         "1 flash attempt failed\nReboot needed to activate 1 new FW image",
         "The device holds the new FW image: it runs after the next system reboot",
         "Device disk-1 failed to flash and holds the new FW image (it runs after the next system reboot): Flash "
         "failed"},
        {"its version changed", "1.40", false, Held::None, Held::Running, kActivated, kRuns, kRunsLine},
        {"it may hold it", "1.50", false, Held::None, Held::Unconfirmed,
         "1 flash attempt failed\n1 device may hold a new FW image: its state could not be read",
         "The device may hold the new FW image: its state could not be read after the download",
         "Device disk-1 failed to flash and may hold the new FW image"},
        {"it holds nothing", "1.50", false, Held::None, Held::None, kFailed, "",
         "Device disk-1 was not flashed: Flash failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logger.clearCounts();
        disk.firmware = c.former;
        const std::size_t logBefore = componentLog().size();
        auto t = task({&disk}, [&](TestTask& self, hal::DeviceBase* device) {
            self.noteDownloadSent(device);
            if (c.accepted) self.noteDownloadAccepted(device);
            if (c.noted != Held::None) self.noteImageTaken(device, c.noted);
            throw FlashTask::FlashFailedException(__FILE__, __LINE__);
        });
        t->readBack = [&](hal::DeviceBase*, Held) { return c.read; };
        t->run();
        expectFailed(*t, logBefore, c.summary, c.line);
        const std::vector<std::string> answers = logger.getAnswerLines();
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back().rfind(c.answer, 0), 0u) << answers.back();
    }
}

// A device that keeps answering "not yet" is not silent: each resend the
// storage library's retry rules make while the task flashes beats the
// task's heartbeat, so that the rules' budgets bound the wait, not the time
// the machine takes for the sends; after the run nothing beats it.
TEST_F(FlashTaskTest, EachResendOfTheRetryRulesBeatsTheTask) {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    auto t = task({&ctrl}, [&](TestTask& self, hal::DeviceBase*) {
        before = self.getBeats();
        for (int i = 0; i < 25; ++i) Common::RetryWatch::resending();
        after = self.getBeats();
        throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
    });
    t->run();
    EXPECT_EQ(after - before, 25u);
    EXPECT_EQ(t->getStatus(), 20);
    const std::uint64_t ended = t->getBeats();
    Common::RetryWatch::resending();
    EXPECT_EQ(t->getBeats(), ended);
}

TEST_F(FlashTaskTest, AFlashThatReturnsReportsNoStatus) {
    auto t = task({&ctrl}, [](TestTask&, hal::DeviceBase*) {});
    t->run();
    EXPECT_EQ(t->getStatus(), 150);
    EXPECT_EQ(t->getMessage(), "Internal error\n\tFlash did not report any status");
    EXPECT_EQ(logger.getCount(ComponentLogger::FailedAttempts), 1);
}

TEST_F(FlashTaskTest, BannersAroundOneDevice) {
    write(flashtest::firmwareName({{'t', "ctrl"}}), "image");
    auto t = task({&ctrl}, [](TestTask&, hal::DeviceBase*) {
        throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__);
    });
    t->run();

    EXPECT_EQ(logger.getOutputText(), "Flashing Device ctrl-1 [ 1.10 -> 1.50 ]\n" + kDeferred + "\n");
    EXPECT_EQ(setupLog(), crlf("Mar 5 07:08:09 Begin flash\nModel: Model of ctrl-1\nLocation: Device ctrl-1\n"
                               "Current firmware 1.10, flashing to 1.50\n"
                               "Mar 5 07:08:09 Complete flash, status 21\n" +
                               kDeferred + "\n"));
    EXPECT_EQ(componentLog(), crlf("\n" + kRule + "\n" + kRule + "\nFlashing device: Device ctrl-1\n\tid ctrl-1\n\n" +
                                   kRule + "\n" + "Mar 5 07:08:09 Complete flash, status 21\n" + kDeferred + "\n" +
                                   "\n" + kRule + "\nCompleted flash of device: Device ctrl-1\n\tid ctrl-1\n " +
                                   kDeferred + "\n" + kRule + "\n" + kRule + "\n" + "Escalating flash error status\n"));
    EXPECT_EQ(access.logs["ctrl-1"], kDeferred + "\n");
    EXPECT_EQ(access.calls,
              (std::vector<std::string>{"pause ctrl-1", "reenumerate ctrl-1", "reenumerate ctrl-1", "resume ctrl-1"}));
    EXPECT_EQ(t->toString(), "Devices [Device ctrl-1]: 21\n  " + kDeferred + "\n");
}

TEST_F(FlashTaskTest, TheHighestStatusWinsWithTheFirstMessageThatReportedIt) {
    std::map<std::string, std::function<void()>> results = {
        {"ctrl-1", [] { throw FlashTask::FlashSuccessException("First fine", __FILE__, __LINE__); }},
        {"ctrl-2", [] { throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__); }},
        {"sep-1", [] { throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__); }},
    };
    auto t = task({&ctrl, &ctrl2, &sep}, [&](TestTask&, hal::DeviceBase* d) { results.at(d->getUniqueId())(); });
    t->run();
    EXPECT_EQ(t->getStatus(), 21);
    EXPECT_EQ(t->getMessage(), kDeferred);
    EXPECT_EQ(logger.getCount(ComponentLogger::Activated), 2);
    EXPECT_EQ(logger.getCount(ComponentLogger::RebootNeeded), 1);
    std::string log = componentLog();
    EXPECT_EQ(log.find("Escalating flash error status"), log.rfind("Escalating flash error status"));
    EXPECT_EQ(t->toString(),
              "Devices [Device ctrl-1\n         Device ctrl-2\n         Device sep-1]: 21\n  " + kDeferred + "\n");

    // Equal statuses keep the first message.
    auto failing = task({&ctrl, &ctrl2}, [](TestTask&, hal::DeviceBase* d) {
        throw FlashTask::FlashFailedException("Failed on " + d->getUniqueId(), __FILE__, __LINE__) << "first\nsecond";
    });
    failing->run();
    EXPECT_EQ(failing->getStatus(), 107);
    EXPECT_EQ(failing->getMessage(), "Failed on ctrl-1\n\tfirst\nsecond");
    EXPECT_EQ(failing->toString(),
              "Devices [Device ctrl-1\n         Device ctrl-2]: 107\n  Failed on ctrl-1\n  \tfirst\n  second\n");

    auto empty = task({}, [](TestTask&, hal::DeviceBase*) {});
    empty->run();
    EXPECT_EQ(empty->getStatus(), 0);
    EXPECT_EQ(empty->toString(), "Devices []: 0\n");
}

// ---------------------------------------------------------------------------
// Re-checks

TEST_F(FlashTaskTest, ReCheckRefusesAGoneDeviceOrABadStatusUnlessForced) {
    // Gone before its flash.
    access.absent.insert("disk-1");
    int flashes = 0;
    auto gone = task({&disk}, [&](TestTask&, hal::DeviceBase*) { ++flashes; });
    gone->run();
    EXPECT_EQ(flashes, 0);
    EXPECT_EQ(gone->getStatus(), 103);
    EXPECT_EQ(gone->getMessage(), "Cancelled queued flashes, if any\n\tDevice is no longer detected on system.");
    EXPECT_NE(componentLog().find("Device Device disk-1 is no longer detected on system\r\n"), std::string::npos);
    access.absent.clear();

    // A status that is not OK.
    disk.set("PhysicalDriveAttrStatus", "FAILED");
    auto bad = task({&disk}, [&](TestTask&, hal::DeviceBase*) { ++flashes; });
    bad->run();
    EXPECT_EQ(flashes, 0);
    EXPECT_EQ(bad->getStatus(), 103);
    EXPECT_EQ(bad->getMessage(), "Cancelled queued flashes, if any\n\tThe device status is no longer OK.");
    EXPECT_NE(componentLog().find("Status of the device Device disk-1 is now FAILED\r\n"), std::string::npos);

    // Forced: logged and flashed; the end banner's re-check adds nothing.
    options.given.insert("force-ignore-bad-dev-status");
    auto forced = task({&disk}, [&](TestTask&, hal::DeviceBase*) {
        ++flashes;
        throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
    });
    forced->run();
    EXPECT_EQ(flashes, 1);
    EXPECT_EQ(forced->getStatus(), 20);
    EXPECT_EQ(forced->getMessage(), "NDU flashing completed successfully");
    EXPECT_NE(componentLog().find("Status of the device Device disk-1 is now FAILED but ignoring....\r\n"),
              std::string::npos);
}

// A read that fails is tried again before the device is given up; a device
// the library lost comes back with its controller's reading; what stays
// unreadable fails as a command (130), naming whose read failed.
TEST_F(FlashTaskTest, ReCheckReadsAgainWhatCouldNotBeReadBeforeGivingUp) {
    const std::deque<std::string> failing(3, "IDENTIFY CONTROLLER failed\nSENSE LOGICAL DRIVE STATUS failed");
    struct Case {
        const char* name;
        hal::DeviceBase* device;
        std::function<void()> arrange;
        bool flashed;
        std::int32_t status;
        std::string message;
        // Every reading, the end banner's re-check included.
        std::vector<std::string> readings;
    };
    const std::vector<Case> cases = {
        {"controller read on its second reading", &ctrl,
         [&] { access.unread["ctrl-1"] = {"IDENTIFY CONTROLLER failed"}; }, true, 21, kDeferred,
         {"ctrl-1", "ctrl-1", "ctrl-1"}},
        {"controller unreadable", &ctrl, [&] { access.unread["ctrl-1"] = failing; }, false, 130,
         "The controller could not be read again\n\tIDENTIFY CONTROLLER failed (and 1 more)",
         {"ctrl-1", "ctrl-1", "ctrl-1", "ctrl-1"}},
        {"drive the library lost, back with its controller", &disk,
         [&] {
             access.absent.insert("disk-1");
             access.onReenumerate = [&](hal::DeviceBase& d) {
                 if (d.getUniqueId() == "ctrl-1") access.absent.clear();
             };
         },
         true, 21, kDeferred, {"ctrl-1", "disk-1", "disk-1"}},
        {"drive whose controller is unreadable", &disk,
         [&] {
             access.absent.insert("disk-1");
             access.unread["ctrl-1"] = failing;
         },
         false, 130,
         "Not flashed: its controller could not be read again\n\tDevice ctrl-1: IDENTIFY CONTROLLER failed (and 1 "
         "more)",
         {"ctrl-1", "ctrl-1", "ctrl-1", "ctrl-1", "ctrl-1", "ctrl-1"}},
        {"drive that stays away while its controller reads whole", &disk, [&] { access.absent.insert("disk-1"); },
         false, 103, "Cancelled queued flashes, if any\n\tDevice is no longer detected on system.",
         {"ctrl-1", "ctrl-1", "ctrl-1", "ctrl-1", "ctrl-1", "ctrl-1"}},
        {"drive unreadable itself", &disk, [&] { access.unread["disk-1"] = {"READ PHYSICAL DRIVE failed", "x", "x"}; },
         false, 130, "The device could not be read again\n\tx", {"disk-1", "disk-1", "disk-1", "disk-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        access = flashtest::MemoryAccess();
        c.arrange();
        int flashes = 0;
        auto t = task({c.device}, [&](TestTask&, hal::DeviceBase*) {
            ++flashes;
            throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__);
        });
        t->run();
        EXPECT_EQ(flashes, c.flashed ? 1 : 0);
        EXPECT_EQ(t->getStatus(), c.status);
        EXPECT_EQ(t->getMessage().substr(0, c.message.size()), c.message) << t->getMessage();
        std::vector<std::string> readings;
        for (const std::string& call : access.callsOf("reenumerate")) readings.push_back(call.substr(12));
        EXPECT_EQ(readings, c.readings);
    }
    // Each reading that failed is logged before the next.
    EXPECT_NE(componentLog().find(crlf("Device ctrl-1 could not be read again, reading it again (2 of 3):\n"
                                       "IDENTIFY CONTROLLER failed\n")),
              std::string::npos)
        << componentLog();
    EXPECT_NE(componentLog().find(crlf("Device disk-1 is not flashed: its controller Device ctrl-1 could not be "
                                       "read again:\nIDENTIFY CONTROLLER failed\nSENSE LOGICAL DRIVE STATUS failed\n")),
              std::string::npos);
}

// A device a failed read of its controller took out of the tree while it
// was flashed: a failure no answer stands behind (what the flash found
// missing) names that read; one the device answered stays its own.
TEST_F(FlashTaskTest, AFailureOfADeviceAFailedReadTookOutNamesThatRead) {
    hal::RequestAnswer read;
    read.request = "IDENTIFY PHYSICAL DRIVE";
    read.kind = "bmic";
    read.answer = "no-answer";
    read.text = "OPERATION_DISCOVER_PHYSICAL_DRIVES on ctrl-1 failed: no answer within 20 seconds";
    const std::string lostLine =
        "Device disk-1 was not flashed: its controller Device ctrl-1 could not be read again: " + read.text;
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string line;
    };
    const Case cases[] = {
        {"an attribute read empty",
         [] { throw FlashTask::FlashFailedException(__FILE__, __LINE__) << "Empty value for attribute: Firmware"; },
         lostLine},
        {"the device answered",
         [] {
             throw FlashTask::CommandFailureException(__FILE__, __LINE__)
                 << "WRITE BUFFER failed: sense key 4h, ASC 44h, ASCQ 00h";
         },
         "Device disk-1 was not flashed: Command failed; WRITE BUFFER failed: sense key 4h, ASC 44h, ASCQ 00h"},
        {"its re-check named its controller's read",
         [] {
             throw FlashTask::NotReadAgainException("Not flashed: its controller could not be read again", __FILE__,
                                                    __LINE__)
                 << "Device ctrl-1: IDENTIFY CONTROLLER failed";
         },
         "Device disk-1 was not flashed: its controller could not be read again; Device ctrl-1: IDENTIFY CONTROLLER "
         "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        access = flashtest::MemoryAccess();
        auto t = task({&disk}, [&](TestTask&, hal::DeviceBase*) {
            access.absent.insert("disk-1");
            access.lost["disk-1"] = read;
            c.fail();
        });
        const std::size_t lines = logger.getAnswerLines().size();
        t->run();
        ASSERT_EQ(logger.getAnswerLines().size(), lines + 1);
        EXPECT_EQ(logger.getAnswerLines().back(), c.line);
    }
}

TEST_F(FlashTaskTest, ReCheckReenumeratesUnderTheLongerTimeoutAndLeavesItInForce) {
    double during = -1;
    double inFlash = -1;
    auto t = task({&disk}, [&](TestTask& self, hal::DeviceBase*) {
        inFlash = self.getTimeout();
        throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
    });
    access.onReenumerate = [&](hal::DeviceBase&) { during = t->getTimeout(); };
    EXPECT_EQ(t->getTimeout(), FlashTask::kInitialTimeout);
    t->run();
    EXPECT_EQ(during, 120.0);
    EXPECT_EQ(inFlash, 120.0);
    // The flash's controller is the drive's.
    EXPECT_EQ(access.callsOf("pause"), std::vector<std::string>{"pause ctrl-1"});
}

TEST_F(FlashTaskTest, AReCheckAfterTheFlashAddsItsTextWithoutRaisingTheStatus) {
    auto t = task({&ctrl, &disk}, [&](TestTask&, hal::DeviceBase* d) {
        if (d == &ctrl) throw FlashTask::FlashFailedException(__FILE__, __LINE__);
        access.absent.insert("disk-1");  // gone once flashed
        throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__);
    });
    t->run();
    EXPECT_EQ(t->getStatus(), 107);
    // The finding stands beside the device it is about.
    EXPECT_EQ(t->getMessage(), "Flash failed\nDevice disk-1, checked again: Cancelled queued flashes, if any\n"
                               "\tDevice is no longer detected on system.\n");
    // The drive's own banner still shows its flash status.
    EXPECT_NE(setupLog().find(crlf("Complete flash, status 21\n" + kDeferred + "\n")), std::string::npos);
    EXPECT_NE(logger.getOutputText().find(
                  "Cancelled queued flashes, if any\n\tDevice is no longer detected on system.\n" + kDeferred + "\n"),
              std::string::npos);
}

TEST_F(FlashTaskTest, ADeviceWithoutHardwareFailsAndItsFailureIsKept) {
    MemoryDisk orphan("disk-9", nullptr);
    int flashes = 0;
    auto t = task({&orphan}, [&](TestTask&, hal::DeviceBase*) { ++flashes; });
    t->run();
    EXPECT_EQ(flashes, 0);
    EXPECT_EQ(logger.getCount(ComponentLogger::FailedAttempts), 1);
    // The end banner cannot be printed, but the failure is not lost.
    EXPECT_EQ(t->getStatus(), 150);
    const std::string message =
        "Internal error\n\tInvalid NULL device node or HW interface\nError occurred while reporting flash end\n";
    EXPECT_EQ(t->getMessage(), message);
    EXPECT_EQ(componentLog(), crlf("Escalating flash error status\n" + message));
    EXPECT_TRUE(access.calls.empty());
}

// ---------------------------------------------------------------------------
// Interrupt and foreign exceptions

// The devices after the interrupt are left out, not counted as attempts
// that failed: nothing was sent to them. Only a flash the interrupt cut
// once it had begun is an interrupted attempt.
TEST_F(FlashTaskTest, AnInterruptCancelsEveryDeviceNotYetStarted) {
    int flashes = 0;
    auto t = task({&ctrl, &ctrl2, &sep}, [&](TestTask&, hal::DeviceBase*) {
        ++flashes;
        Corvex::setFlashInterrupted(true);
        throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
    });
    t->run();
    EXPECT_EQ(flashes, 1);
    EXPECT_EQ(t->getStatus(), 102);
    EXPECT_EQ(t->getMessage(), "Flashing interrupted");
    EXPECT_EQ(logger.getCount(ComponentLogger::Activated), 1);
    EXPECT_EQ(logger.getCount(ComponentLogger::InterruptedAttempts), 0);
    EXPECT_EQ(logger.getSummary(), "1 new FW image has been activated");
    EXPECT_EQ(t->getDevicesInterrupted(), (std::vector<hal::DeviceBase*>{&ctrl2, &sep}));
    const std::string log = componentLog();
    EXPECT_NE(log.find("Canceling Flash of <Device ctrl-2>\r\n"), std::string::npos);
    EXPECT_NE(log.find("Canceling Flash of <Device sep-1>\r\n"), std::string::npos);
    EXPECT_EQ(log.find("Flashing device: Device ctrl-2"), std::string::npos);
    EXPECT_EQ(log.find("Completed flash of device: Device sep-1"), std::string::npos);
    EXPECT_EQ(access.logs["sep-1"], "Flashing interrupted");
    EXPECT_EQ(access.callsOf("resume"), std::vector<std::string>{"resume ctrl-1"});

    // An interrupt before the first device: every device is left out, none
    // is an attempt.
    logger.clearCounts();
    Corvex::setFlashInterrupted(true);
    auto early = task({&ctrl, &ctrl2, &sep}, [&](TestTask&, hal::DeviceBase*) { ++flashes; });
    early->run();
    EXPECT_EQ(flashes, 1);
    EXPECT_EQ(early->getStatus(), 102);
    EXPECT_EQ(logger.getSummary(), "");
    EXPECT_EQ(early->getDevicesInterrupted(), (std::vector<hal::DeviceBase*>{&ctrl, &ctrl2, &sep}));

    // A flash the interrupt cuts once begun is an attempt, and the device
    // is not among those left out.
    logger.clearCounts();
    Corvex::setFlashInterrupted(false);
    auto cut = task({&ctrl, &ctrl2}, [&](TestTask&, hal::DeviceBase*) {
        Corvex::setFlashInterrupted(true);
        throw FlashTask::FlashingInterruptException(__FILE__, __LINE__);
    });
    cut->run();
    EXPECT_EQ(logger.getSummary(), "1 flash attempt failed due to user interrupt");
    EXPECT_EQ(cut->getDevicesInterrupted(), (std::vector<hal::DeviceBase*>{&ctrl2}));
}

// Every signal a run handles takes the flash interrupt callback (the broken
// pipe: ignored) while the outermost bracket is open; an inner bracket
// changes nothing, and closing the outermost gives each host handler back,
// whole.
TEST_F(FlashTaskTest, TheInterruptHandlerIsInstalledAroundTheRunAndSetsTheFlag) {
    using Corvex::CommonSignalHandler;
    EXPECT_THROW(FlashTask::restoreInterruptHandler(), CommonSignalHandler::InvalidPreviousHandlerException);
    const auto handled = CommonSignalHandler::handledSignals();
    // The handler in force, read by putting it back.
    auto inForce = [](int signal) {
        const CommonSignalHandler::SignalFunction handler = CommonSignalHandler::setSignalHandler(signal, SIG_DFL);
        CommonSignalHandler::setSignalHandler(signal, handler);
        return handler;
    };
#if !defined(_WIN32)
    std::vector<struct sigaction> before;
    std::vector<struct sigaction> host;
    for (const CommonSignalHandler::HandledSignal& signal : handled) {
        before.push_back(testsupport::dispositionOf(signal.signal));
        host.push_back(testsupport::installHostHandler(signal.signal));
    }
#else
    std::vector<CommonSignalHandler::SignalFunction> before;
    for (const CommonSignalHandler::HandledSignal& signal : handled)
        before.push_back(CommonSignalHandler::setSignalHandler(signal.signal, &windowsHostHandler));
#endif
    Corvex::setFlashInterrupted(true);
    FlashTask::installInterruptHandler();
    EXPECT_FALSE(Corvex::isFlashInterrupted());
    FlashTask::installInterruptHandler();
    for (const CommonSignalHandler::HandledSignal& signal : handled)
        EXPECT_EQ(inForce(signal.signal), signal.duringRun) << signal.signal;
    testing::internal::CaptureStderr();
    std::raise(SIGINT);
    const std::string notice = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Corvex::isFlashInterrupted());
    EXPECT_EQ(notice, "\nInterrupt detected, please wait while any active flash operations complete...\n");
    // The inner bracket: the interrupt stands, the handlers stay.
    FlashTask::restoreInterruptHandler();
    EXPECT_TRUE(Corvex::isFlashInterrupted());
    for (const CommonSignalHandler::HandledSignal& signal : handled)
        EXPECT_EQ(inForce(signal.signal), signal.duringRun) << signal.signal;
    FlashTask::restoreInterruptHandler();
    EXPECT_FALSE(Corvex::isFlashInterrupted());
    EXPECT_THROW(FlashTask::restoreInterruptHandler(), CommonSignalHandler::InvalidPreviousHandlerException);
    for (std::size_t i = 0; i < handled.size(); ++i) {
#if !defined(_WIN32)
        EXPECT_EQ(testsupport::dispositionDifference(host[i], testsupport::dispositionOf(handled[i].signal)), "")
            << handled[i].signal;
        ::sigaction(handled[i].signal, &before[i], nullptr);
#else
        EXPECT_EQ(CommonSignalHandler::setSignalHandler(handled[i].signal, before[i]), &windowsHostHandler)
            << handled[i].signal;
#endif
    }
}

TEST_F(FlashTaskTest, AForeignExceptionEndsTheTaskWith140AndStillResumes) {
    int flashes = 0;
    auto t = task({&ctrl, &ctrl2}, [&](TestTask&, hal::DeviceBase*) {
        ++flashes;
        throw 42;
    });
    EXPECT_THROW(t->run(), int);
    EXPECT_EQ(flashes, 1);
    EXPECT_EQ(t->getStatus(), 140);
    EXPECT_EQ(access.callsOf("resume"), std::vector<std::string>{"resume ctrl-1"});

    // A standard exception that leaves the sequence goes to the standard
    // error stream.
    class Broken : public TestTask {
    public:
        using TestTask::TestTask;
        void flashSequence() override { throw std::runtime_error("lost"); }
    };
    Broken broken(setup({&ctrl}), [](TestTask&, hal::DeviceBase*) {});
    testing::internal::CaptureStderr();
    broken.run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unexpected exception in FlashTask::run(): lost\n");
    EXPECT_EQ(access.callsOf("resume").size(), 2u);
}

// ---------------------------------------------------------------------------
// A killed worker

// Where a task's thread waits while the test kills it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    // On the task's thread: waits until released.
    void hold() {
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    }
    void waitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// A task run on a thread of its own, as a worker of the task pool runs it;
// with before, the thread holds there first.
struct TaskThread {
    TestTask* task;
    Gate* before;
    Corvex::CommonThread thread;
    explicit TaskThread(TestTask& t, Gate* b = nullptr) : task(&t), before(b) {
        thread.start(
            [](void* argument) -> std::uint32_t {
                auto* self = static_cast<TaskThread*>(argument);
                if (self->before) self->before->hold();
                self->task->run();
                return 0;
            },
            this);
    }
};

// The task runs on a thread of its own, held at one step while the test
// kills that thread as the task pool kills a worker it gave up; let go, the
// task asks the hardware nothing more (no re-check, no resume), takes no
// result, begins no further flash and logs no end banner: what it left out
// and left unfinished stays as it was at the kill.
TEST_F(FlashTaskTest, AKilledWorkerLeavesItsTaskAtTheNextStepAndAsksNothingMore) {
    enum Hold { BeforeTheRun, InTheFirstReCheck, InTheFirstFlash, InTheSecondFlash };
    struct Case {
        const char* name;
        Hold hold;
        std::vector<std::string> leftOut;
        std::vector<std::string> unfinished;
        std::int32_t activated;  // results taken before the kill
    } cases[] = {
        {"before the run", BeforeTheRun, {"ctrl-1", "sep-1"}, {}, 0},
        {"in the first re-check", InTheFirstReCheck, {"ctrl-1", "sep-1"}, {}, 0},
        {"in the first flash", InTheFirstFlash, {"sep-1"}, {"ctrl-1"}, 0},
        {"in the second flash", InTheSecondFlash, {}, {"sep-1"}, 1},
    };
    auto ids = [](const std::vector<hal::DeviceBase*>& devices) {
        std::vector<std::string> names;
        for (const hal::DeviceBase* device : devices) names.push_back(device->getUniqueId());
        return names;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logger.clearCounts();
        access.calls.clear();
        const std::size_t logBefore = componentLog().size();
        Gate gate;
        bool reachedPastTheHold = false;
        access.onReenumerate = [&](hal::DeviceBase& device) {
            if (c.hold == InTheFirstReCheck && device.getUniqueId() == "ctrl-1" && !gate.held) gate.hold();
        };
        auto t = task({&ctrl, &sep}, [&](TestTask& self, hal::DeviceBase* device) {
            const bool first = device->getUniqueId() == "ctrl-1";
            if ((c.hold == InTheFirstFlash && first) || (c.hold == InTheSecondFlash && !first)) {
                gate.hold();
                self.beat();
                reachedPastTheHold = true;
            }
            throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
        });
        TaskThread worker(*t, c.hold == BeforeTheRun ? &gate : nullptr);
        gate.waitUntilHeld();
        const std::size_t callsAtTheKill = access.calls.size();
        worker.thread.kill();
        gate.release();
        while (!t->hasEnded()) std::this_thread::yield();

        EXPECT_FALSE(reachedPastTheHold);
        EXPECT_EQ(access.calls.size(), callsAtTheKill) << access.calls.back();
        EXPECT_EQ(ids(t->getDevicesLeftOut()), c.leftOut);
        EXPECT_EQ(ids(t->getDevicesUnfinished()), c.unfinished);
        EXPECT_EQ(allCounts(), c.activated);
        EXPECT_EQ(logger.getCount(ComponentLogger::Activated), c.activated);
        EXPECT_EQ(t->getStatus(), c.activated ? 20 : 0);
        const std::string log = componentLog().substr(logBefore);
        std::size_t banners = 0;
        for (std::size_t at = log.find("Complete flash, status"); at != std::string::npos;
             at = log.find("Complete flash, status", at + 1))
            ++banners;
        EXPECT_EQ(banners, static_cast<std::size_t>(c.activated));
    }
}

// A device's lines of the setup log are written as one block when it is
// done. A worker killed inside a device writes nothing more: its block, and
// the image the device took before the kill, are what the installer takes
// once the pool gave the task up.
TEST_F(FlashTaskTest, AKilledWorkersBlockAndTakenImageWaitForTheInstaller) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    auto t = task({&ctrl}, [&](TestTask& self, hal::DeviceBase* device) {
        logger.log(ComponentLogger::SetupLog, "Start send : ");
        self.noteImageTaken(device, FlashTask::HeldImage::UntilReboot);
        {
            std::unique_lock<std::mutex> lock(mutex);
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        self.beat();
        throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__);
    });
    TaskThread worker(*t);
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    logger.log(ComponentLogger::SetupLog, "another task's line\n");
    EXPECT_EQ(setupLog(), crlf("another task's line\n"));
    worker.thread.kill();
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    while (!t->hasEnded()) std::this_thread::yield();
    EXPECT_EQ(setupLog(), crlf("another task's line\n"));
    EXPECT_EQ(t->getImageTaken(&ctrl), FlashTask::HeldImage::UntilReboot);
    t->writeOpenBlock();
    EXPECT_EQ(setupLog(), crlf("another task's line\nMar 5 07:08:09 Begin flash\nModel: Model of ctrl-1\n"
                               "Location: Device ctrl-1\nCurrent firmware 1.10, flashing to 1.50\nStart send : "));
    t->writeOpenBlock();
    EXPECT_EQ(logger.getCount(ComponentLogger::RebootNeeded), 0);
}

// A task whose run ended by itself left nothing out and nothing unfinished;
// a task never run left out every device.
TEST_F(FlashTaskTest, WhatATaskLeftOutIsWhatItNeverReached) {
    auto flashed = task({&ctrl, &sep}, [](TestTask&, hal::DeviceBase*) {
        throw FlashTask::FlashFailedException(__FILE__, __LINE__);
    });
    auto never = task({&ctrl, &sep}, [](TestTask&, hal::DeviceBase*) {});
    flashed->run();
    EXPECT_TRUE(flashed->getDevicesLeftOut().empty());
    EXPECT_TRUE(flashed->getDevicesUnfinished().empty());
    EXPECT_EQ(never->getDevicesLeftOut().size(), 2u);
    EXPECT_TRUE(never->getDevicesUnfinished().empty());
}

// ---------------------------------------------------------------------------
// Image and expected version

TEST_F(FlashTaskTest, OneFileServesEveryDeviceAndIsReadOnce) {
    const std::string name = flashtest::firmwareName({{'t', "ctrl"}, {'v', "1.60"}});
    const std::string controllers = flashtest::markedImage("1.60", 80, 'I');
    const std::string seps = flashtest::markedImage("1.50", 72, 'S');
    write(name, controllers);
    write(flashtest::firmwareName({{'t', "sep"}}), seps);
    std::vector<std::string> seen;
    auto t = task({&ctrl, &ctrl2, &sep}, [&](TestTask& self, hal::DeviceBase* d) {
        ImageInterface* image = self.getImage(d);
        seen.push_back(std::string(reinterpret_cast<const char*>(image->getData()), image->getSize()) + " " +
                       self.getExpectedVersion(d));
        throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__);
    });
    t->run();
    EXPECT_EQ(seen, (std::vector<std::string>{controllers + " 1.60", controllers + " 1.60", seps + " 1.50"}));
    const std::string log = setupLog();
    const std::string path = dir.str() + "\\" + name;
    std::size_t uses = 0;
    for (std::size_t at = log.find("Using firmware image " + path); at != std::string::npos;
         at = log.find("Using firmware image " + path, at + 1))
        ++uses;
    EXPECT_EQ(uses, 2u);
    EXPECT_EQ(log.find("Firmware Image Size 80\r\n"), log.rfind("Firmware Image Size 80\r\n"));
    EXPECT_NE(log.find("Firmware Image Size 72\r\n"), std::string::npos);
    EXPECT_NE(log.find("Current firmware 1.10, flashing to 1.60"), std::string::npos);
}

// An image whose header (the mark, its length, then its revision at bytes
// 12 to 19) names firmware other than the version it is flashed as, as
// the package writes it, is refused before the flash sends anything,
// naming the image and both versions: the revision field holds the version
// exactly, then blanks or NULs alone. Every image of a flash device carries
// the header: one without it (a mark changed, a file cut within it) is
// refused too, not taken for a foreign format.
TEST_F(FlashTaskTest, AnImageWhoseHeaderNamesAnotherVersionIsRefusedBeforeItIsSent) {
    const auto image = [](const std::string& mark, const std::string& revision) {
        std::string bytes = mark + std::string("\0\0\0\x40", 4) + (revision + std::string(8, ' ')).substr(0, 8);
        return bytes + std::string(64 - bytes.size(), ' ');
    };
    const std::string exactly = " as the package writes it";
    struct Case {
        const char* name;
        std::string bytes;
        std::string refusal;  // empty: the image is flashed
    } cases[] = {
        {"the package's version", image("CVXFWIMG", "1.50"), ""},
        {"the package's version padded with NULs", image("CVXFWIMG", std::string("1.50\0\0\0\0", 8)), ""},
        {"the package's version padded with NULs and blanks", image("CVXFWIMG", std::string("1.50\0 \0 ", 8)), ""},
        {"the package's version in another form", image("CVXFWIMG", "01.50"),
         "carries firmware 01.50, not the package's version 1.50" + exactly},
        {"the package's version after a blank", image("CVXFWIMG", " 1.50"),
         "carries firmware  1.50, not the package's version 1.50" + exactly},
        {"the package's version with the maker's prefix", image("CVXFWIMG", "ZJ1.50"),
         "carries firmware ZJ1.50, not the package's version 1.50" + exactly},
        {"the package's version with a letter beyond ASCII", image("CVXFWIMG", "1.50\xC3\xA9"),
         "carries firmware 1.50\xC3\xA9, not the package's version 1.50" + exactly},
        {"a version of which the package's is the start", image("CVXFWIMG", "1.500"),
         "carries firmware 1.500, not the package's version 1.50"},
        {"a third version", image("CVXFWIMG", "6.66"), "carries firmware 6.66, not the package's version 1.50"},
        {"an older version", image("CVXFWIMG", "1.00"), "carries firmware 1.00, not the package's version 1.50"},
        {"more than the version", image("CVXFWIMG", "1.50X"), "carries firmware 1.50X, not the package's version 1.50"},
        {"a blank version", image("CVXFWIMG", ""), "carries a blank firmware revision, not the package's version 1.50"},
        {"NULs alone", image("CVXFWIMG", std::string(8, '\0')),
         "carries a blank firmware revision, not the package's version 1.50"},
        {"a control character", image("CVXFWIMG", "1.5\n"), "carries firmware 1.5\\x0a, not the package's version"},
        {"a NUL within the version", image("CVXFWIMG", std::string("1.5\0" "0", 5)),
         "carries firmware 1.5\\x000, not the package's version"},
        {"another mark", image("ZZXFWIMG", "1.50"), "does not begin with the mark CVXFWIMG of a firmware image's header"},
        {"a mark changed by a letter's case", image("CVXFWIMg", "1.50"),
         "does not begin with the mark CVXFWIMG of a firmware image's header"},
        {"cut before its revision ends", std::string("CVXFWIMG\0\0\0\x13" "1.50", 16),
         "ends within its header, before the end of its revision: 16 bytes"},
        {"cut within its mark", "CVXF", "ends within its header, before the end of its revision: 4 bytes"},
    };
    const std::string name = flashtest::firmwareName({{'t', "ctrl"}, {'v', "1.50"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(name, c.bytes);
        int sent = 0;
        auto t = task({&ctrl}, [&](TestTask& self, hal::DeviceBase* d) {
            self.getImage(d);
            ++sent;
            throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__);
        });
        t->run();
        if (c.refusal.empty()) {
            EXPECT_EQ(sent, 1);
            EXPECT_EQ(t->getStatus(), 21);
            continue;
        }
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(t->getStatus(), 150);
        EXPECT_NE(t->getMessage().find("FW Image " + dir.str() + "\\" + name + " " + c.refusal), std::string::npos)
            << t->getMessage();
    }
}

// After a flash that succeeded, what the device runs or holds for its next
// start (as the flash's reads and the re-check found it) is held against
// its former and its expected revision: a third one, or the former one
// held for the next start (the device would start on what it ran), fails
// the flash (107), names the device with what it holds, and is counted
// neither activated nor waiting; the expected one, the former one still
// running, or nothing read, leaves the success as it was.
TEST_F(FlashTaskTest, ADeviceThatHoldsAThirdRevisionAfterItsFlashFails) {
    struct Case {
        const char* name;
        std::string held;
        bool pending;
        std::int32_t status;
        const char* summary;
        const char* answer;
        const char* former = "1.10";
    } cases[] = {
        {"pending the package's", "1.50", true, 21, "Reboot needed to activate 1 new FW image", ""},
        {"nothing read", "", false, 21, "Reboot needed to activate 1 new FW image", ""},
        {"still running its former", "1.10", false, 21, "Reboot needed to activate 1 new FW image", ""},
        {"pending a third", "6.66", true, 107, "1 flash attempt failed",
         "Device ctrl-1 failed to flash and holds firmware 6.66 for its next start, neither its former firmware 1.10 "
         "nor the package's 1.50: Flash failed; it holds firmware 6.66 after its flash"},
        {"pending its former", "1.10", true, 107, "1 flash attempt failed",
         "Device ctrl-1 failed to flash and holds firmware 1.10 for its next start, its former firmware, not the "
         "package's 1.50: Flash failed; it holds firmware 1.10 after its flash"},
        {"pending its former in another form", "01.10", true, 107, "1 flash attempt failed",
         "Device ctrl-1 failed to flash and holds firmware 01.10 for its next start, its former firmware, not the "
         "package's 1.50"},
        // Flashed again on the package's version: it holds what it ran.
        {"pending the package's, which it ran", "1.50", true, 21, "Reboot needed to activate 1 new FW image", "",
         "1.50"},
        {"running a third", "6.66", false, 107, "1 flash attempt failed",
         "Device ctrl-1 failed to flash and runs firmware 6.66, neither its former firmware 1.10 nor the package's "
         "1.50: Flash failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logger.clearCounts();
        ctrl.firmware = c.former;
        auto t = task({&ctrl}, [](TestTask&, hal::DeviceBase*) {
            throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__);
        });
        t->heldAfter = [&](hal::DeviceBase*, bool& pending) {
            pending = c.pending;
            return c.held;
        };
        const std::size_t answersBefore = logger.getAnswerLines().size();
        t->run();
        EXPECT_EQ(t->getStatus(), c.status);
        EXPECT_EQ(logger.getSummary(), c.summary);
        const std::vector<std::string> answers = logger.getAnswerLines();
        if (*c.answer == '\0') {
            EXPECT_EQ(answers.size(), answersBefore);
        } else {
            ASSERT_EQ(answers.size(), answersBefore + 1);
            EXPECT_EQ(answers.back().rfind(c.answer, 0), 0u) << answers.back();
        }
    }
}

TEST_F(FlashTaskTest, AMissingOrEmptyImageFailsAfterOneRetry) {
    auto t = task({&ctrl}, [](TestTask& self, hal::DeviceBase* d) {
        self.getImage(d);
        throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__);
    });
    t->run();
    EXPECT_EQ(t->getStatus(), 150);
    EXPECT_EQ(t->getMessage(), "Internal error\n\tFailed to find FW Image");
    const std::string warning = "WARNING: First attempt to read/decode FW failed! Trying again...\r\n";
    std::string log = componentLog();
    EXPECT_NE(log.find(warning), std::string::npos);
    EXPECT_EQ(log.find(warning), log.rfind(warning));

    write(flashtest::firmwareName({{'t', "ctrl"}}), "");
    auto empty = task({&ctrl}, [](TestTask& self, hal::DeviceBase* d) {
        self.getImage(d);
        throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__);
    });
    empty->run();
    EXPECT_EQ(empty->getStatus(), 150);
    EXPECT_EQ(empty->getMessage(), "Internal error\n\tFailed to read FW Image");
}

TEST_F(FlashTaskTest, AFirstLoadThatFailsIsTriedOnceMore) {
    const std::string good = dir.file(flashtest::firmwareName({{'t', "ctrl"}}));
    const std::string marked = flashtest::markedImage("1.50");
    write(flashtest::firmwareName({{'t', "ctrl"}}), marked);
    int lookups = 0;
    std::string bytes;
    auto t = task({&ctrl}, [&](TestTask& self, hal::DeviceBase* d) {
        ImageInterface* image = self.getImage(d);
        bytes.assign(reinterpret_cast<const char*>(image->getData()), image->getSize());
        throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
    });
    // The begin banner looks first; the image's first load finds nothing.
    t->imageFile = [&](hal::DeviceBase*) { return ++lookups == 2 ? dir.file("gone.fw") : good; };
    t->run();
    EXPECT_EQ(t->getStatus(), 20);
    EXPECT_EQ(bytes, marked);
    EXPECT_NE(componentLog().find("WARNING: First attempt to read/decode FW failed!"), std::string::npos);
}

// The image path is given to something that is not a regular file just
// before the platform's n-th look at it by path. A load opens the file
// once, by its name in the firmware folder, without waiting and not
// through a link, judges it on that open handle and reads through it; a
// file that does not open says why. What stands at the path before that
// open is refused at once (a named pipe without a writer does not hold the
// task; a link, to a device say, is not followed), at each of the load's
// two tries; what is put there after it changes nothing of what is read.
struct PathLooks {
    std::string path;  // "\"-separated
    int replaceBefore = 0;
    std::function<void()> replace;
    int looks = 0;
};
PathLooks* watchedLooks = nullptr;

std::string backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

void countLook(std::string_view path) {
    if (!watchedLooks || backslashed(std::string(path)) != watchedLooks->path) return;
    if (++watchedLooks->looks == watchedLooks->replaceBefore) watchedLooks->replace();
}

TEST_F(FlashTaskTest, TheImageIsOpenedOnceAndReadThroughThatOpen) {
    const std::string name = flashtest::firmwareName({{'t', "ctrl"}});
    const std::string image = dir.str() + "\\" + name;
    const std::string aside = dir.file("aside");
    const std::string marked = flashtest::markedImage("1.50");
    enum class Kind { Pipe, Device, Folder };
    struct Case {
        const char* what;
        Kind kind;
        int before;  // the look before which the path is given to it
        std::int32_t status;
        std::string message;
        int looks;  // one per try: the open
    };
    const std::string notRegular = "Internal error\n\tFW Image " + image + " is not a regular file";
    const std::vector<Case> cases = {
#if !defined(_WIN32)
        {"a named pipe before the open", Kind::Pipe, 1, 150, notRegular, 2},
        {"a named pipe after the open", Kind::Pipe, 2, 20, "", 1},
        {"a link to a device before the open", Kind::Device, 1, 150,
         "Internal error\n\tFW Image " + image + " is a symbolic link, which is not followed", 2},
        {"a link to a device after the open", Kind::Device, 2, 20, "", 1},
#endif
        {"a folder before the open", Kind::Folder, 1, 150,
         "Internal error\n\tFW Image " + image + " could not be opened: " + platform::fileErrorText(EISDIR), 2},
        {"a folder after the open", Kind::Folder, 2, 20, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        std::filesystem::remove_all(dir.file(name), ignored);
        std::filesystem::remove_all(aside, ignored);
        write(name, marked);
        // Both ends of the pipe stay open while the task runs, so that an
        // open by path after the first, were one made, would find a writer
        // and fail the test rather than wait for ever.
        std::vector<int> pipeEnds;
        PathLooks looks{backslashed(image), c.before, [&] {
            std::filesystem::remove(dir.file(name));
            switch (c.kind) {
#if !defined(_WIN32)
            case Kind::Pipe:
                ASSERT_EQ(::mkfifo(aside.c_str(), 0600), 0);
                if (c.before > 1) {
                    pipeEnds.push_back(::open(aside.c_str(), O_RDONLY | O_NONBLOCK));
                    pipeEnds.push_back(::open(aside.c_str(), O_WRONLY | O_NONBLOCK));
                }
                break;
            case Kind::Device:
                std::filesystem::create_symlink("/dev/null", aside);
                break;
#endif
            default:
                std::filesystem::create_directory(aside);
                break;
            }
            std::filesystem::rename(aside, dir.file(name));
        }};
        std::string bytes;
        auto t = task({&ctrl}, [&](TestTask& self, hal::DeviceBase* d) {
            ImageInterface* loaded = self.getImage(d);
            bytes.assign(reinterpret_cast<const char*>(loaded->getData()), loaded->getSize());
            throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
        });
        watchedLooks = &looks;
        platform::setPathLookHookForTesting(&countLook);
        t->run();
        platform::setPathLookHookForTesting(nullptr);
        watchedLooks = nullptr;
        for (int end : pipeEnds) {
            if (end >= 0) ::close(end);
        }
        EXPECT_EQ(t->getStatus(), c.status);
        EXPECT_EQ(t->getMessage(), c.message.empty() ? std::string("NDU flashing completed successfully") : c.message);
        EXPECT_EQ(bytes, c.status == 20 ? marked : "");
        // One try when it is read, two when it is refused.
        EXPECT_EQ(looks.looks, c.looks);
    }
}

// The image one device read serves the next device the same file serves,
// without another look at the file, as long as that device can take it: an
// image too large for a SEP, read for its controller, is refused for it.
TEST_F(FlashTaskTest, AnImageReadForOneDeviceIsJudgedAgainForTheNext) {
    const std::string name = flashtest::firmwareName({{'t', "ctrl"}});
    write(name, flashtest::markedImage("1.50"));
    std::filesystem::resize_file(dir.file(name), (std::uint64_t{16} << 20) + 16385);  // 1 byte past a SEP's
    std::vector<std::uint64_t> sizes;
    auto t = task({&ctrl, &sep}, [&](TestTask& self, hal::DeviceBase* d) {
        sizes.push_back(self.getImage(d)->getSize());
        throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__);
    });
    t->imageFile = [&](hal::DeviceBase*) { return dir.str() + "\\" + name; };
    t->run();
    EXPECT_EQ(sizes, std::vector<std::uint64_t>{(std::uint64_t{16} << 20) + 16385});
    EXPECT_EQ(t->getStatus(), 150);
    EXPECT_NE(componentLog().find("is too large: 16793601 bytes, a SEP takes at most 16793600"), std::string::npos)
        << componentLog();
}

TEST_F(FlashTaskTest, TheExpectedVersionComesFromTheFileNameOrElseThePackage) {
    write(flashtest::firmwareName({{'t', "ctrl"}, {'i', "1234ABCD"}, {'v', "2.00"}}), "A");
    write(flashtest::firmwareName({{'t', "sep"}, {'i', "KE3700"}}), "B");
    auto t = task({}, [](TestTask&, hal::DeviceBase*) {});
    EXPECT_EQ(t->getExpectedVersion(&ctrl), "2.00");
    EXPECT_EQ(t->getExpectedVersion(&sep), "1.50");  // no file for the SEP's product: the package's
    EXPECT_EQ(t->getImageFile(&disk), "");
}

// ---------------------------------------------------------------------------
// Background activity

TEST_F(FlashTaskTest, BackgroundActivityIsPausedOnceWhileTasksOnTheControllerLive) {
    using Control = FlashTask::BackgroundActivityControl;
    {
        Control first(&ctrl, access);
        EXPECT_TRUE(Control::isPaused("ctrl-1"));
        {
            Control second(&ctrl, access);
            EXPECT_EQ(Control::getTaskCount("ctrl-1"), 2);
        }
        EXPECT_EQ(access.callsOf("resume").size(), 0u);
    }
    EXPECT_EQ(Control::getTaskCount("ctrl-1"), 0);
    EXPECT_EQ(access.calls, (std::vector<std::string>{"pause ctrl-1", "resume ctrl-1"}));

    // A pause that failed is tried again by the next task; the resume is
    // sent all the same.
    access.calls.clear();
    access.pauseAnswer = false;
    {
        Control first(&ctrl, access);
        Control second(&ctrl, access);
        EXPECT_FALSE(Control::isPaused("ctrl-1"));
    }
    EXPECT_EQ(access.calls, (std::vector<std::string>{"pause ctrl-1", "pause ctrl-1", "resume ctrl-1"}));

    // A controller without a storage interface is not sent anything, and
    // no controller at all makes the control inert.
    access.calls.clear();
    MemoryCtrl lost("ctrl-9", nullptr);
    { Control control(&lost, access); }
    { Control control(nullptr, access); }
    EXPECT_TRUE(access.calls.empty());
}

// A task given up after it sent its controller's pause, before its resume:
// the pause counts as one to resume or to name, whether its answer is still
// to come (in flight when the pool gave the task up) or came back a
// failure, as the resume at the end of every task is owed for it. The
// thread that answers resumes the controller when the storage API is free
// and names it otherwise; the pause's answer, reaching the given-up worker
// afterwards, undoes no resume.
TEST_F(FlashTaskTest, APauseSentByAGivenUpTaskIsResumedOrNamed) {
    using Control = FlashTask::BackgroundActivityControl;
    struct Case {
        const char* name;
        bool holdInThePause;  // else in the first re-check, the pause answered
        bool pauseTaken;
        bool busy;
        std::string named;
        std::vector<std::string> resumes;
        bool pausedAfter;
    } cases[] = {
        {"in flight, the storage API free", true, true, false, "", {"resume ctrl-1"}, false},
        {"in flight, the storage API busy", true, true, true, "Device ctrl-1", {}, true},
        {"failed, the storage API free", false, false, false, "", {"resume ctrl-1"}, false},
        {"failed, the storage API busy", false, false, true, "Device ctrl-1", {}, false},
        {"taken, the storage API busy", false, true, true, "Device ctrl-1", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        access.calls.clear();
        access.storageApiBusy = c.busy;
        access.pauseAnswer = c.pauseTaken;
        Gate gate;
        access.onPause = [&](hal::DeviceBase&) {
            if (c.holdInThePause) gate.hold();
        };
        access.onReenumerate = [&](hal::DeviceBase&) {
            if (!c.holdInThePause && !gate.held) gate.hold();
        };
        auto t = task({&ctrl}, [](TestTask&, hal::DeviceBase*) {
            throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
        });
        TaskThread worker(*t);
        gate.waitUntilHeld();
        worker.thread.kill();
        EXPECT_EQ(t->resumeWhatItLeftPaused(), c.named);
        gate.release();
        while (!t->hasEnded()) std::this_thread::yield();
        EXPECT_EQ(access.callsOf("pause").size(), 1u);
        EXPECT_EQ(access.callsOf("resume"), c.resumes);
        EXPECT_EQ(Control::isPaused("ctrl-1"), c.pausedAfter);
        EXPECT_EQ(Control::getTaskCount("ctrl-1"), 0);
    }
    access.onPause = nullptr;
    access.onReenumerate = nullptr;
    access.storageApiBusy = false;
    access.pauseAnswer = true;
}

}  // namespace
