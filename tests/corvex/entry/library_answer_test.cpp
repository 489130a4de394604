// The answer of Install when the task pool gives up its workers, with the
// library loaded in this process over the demo server, as an update manager
// keeps it loaded after Install returns: what the answer says is what the
// devices hold, and nothing changes on them afterwards.
//
// The stall: from its sixth Pause Background Activity on, the RAID controller
// answers UNIT ATTENTION, which the command retries for two minutes. The task
// that pauses it for its drives stops beating, and the pool kills its worker
// while it is still inside the command.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "corvex/entry/library_entry.h"
#include "corvex/runtime/common_signal_handler.h"
#include "corvex/installer/component_main.h"
#include "corvex/installer/installer.h"
#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine_lock.h"
#include "platform/process.h"
#include "platform/simulated_machine.h"
#include "host_message_cut.h"
#include "host_signals.h"
#include "saved_process_settings.h"
#include "scratch_dir.h"
#include "sim/storage/storage_stack.h"
#include "sim_trace.h"
#include "sim/machine.h"
#include "text_file.h"

namespace {

namespace fs = std::filesystem;
namespace entry = Corvex::entry;
using Corvex::ComponentMain;
using Corvex::Installer;

// The RAID controller hangs: from its sixth Pause Background Activity on it
// holds each for two minutes, and then answers nothing.
const char kStall[] =
    R"("faults": [ { "reply": "hold", "seconds": 120, "opcode": "0x27", "bmicOpcode": "0x98", "after": 5 } ],)";

using testsupport::readFile;

// A device's entry of the state file, blanks folded; empty when the device
// kept nothing.
std::string entryOf(const std::string& state, const std::string& key) {
    const std::size_t at = state.find("\"" + key + "\"");
    if (at == std::string::npos) return {};
    const std::size_t end = state.find('}', at);
    return std::regex_replace(state.substr(at, end - at + 1), std::regex(R"(\s+)"), " ");
}

class LibraryAnswer : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(package());
        fs::create_directories(scratch_.path() / "sys");
        const fs::path samples = fs::path(CORVEX_SOURCE_DIR) / "samples";
        for (const auto& file : fs::directory_iterator(samples / "demo-package"))
            if (file.is_regular_file()) fs::copy_file(file.path(), package() / file.path().filename());
        std::string server = adapters(readFile(samples / "demo-server.json"));
        const std::string anchor = "\"name\": \"ra4210\",";
        ASSERT_NE(server.find(anchor), std::string::npos);
        server.replace(server.find(anchor), anchor.size(), anchor + " " + controllerFaults());
        server_ = server;
        platform::setCurrentDirectory(package().string());
        platform::setEnv("systemdrive", (scratch_.path() / "sys").string());
        // The device waits and the task pool's supervision run a hundred
        // times faster: the stall lasts 1.2 s, a worker is given up 0.36 s
        // after its last beat.
        platform::setTimeScale(100);
        useServer(server);
        platform::setCommandLineForTesting(u"tarvo.exe /s");
    }
    // The controller's faults, as members of its scenario entry.
    virtual std::string controllerFaults() const { return kStall; }
    // The demo server's scenario as the test has it (all of it).
    virtual std::string adapters(const std::string& demo) const { return demo; }
    // A new simulated machine of the scenario (with the state file's
    // devices) in place of the one the process had.
    void useServer(const std::string& server) {
        std::string error;
        std::shared_ptr<sim::Machine> machine = sim::Machine::fromJson(server, error, stateFile().string());
        ASSERT_TRUE(machine) << error;
        machine->storage().setTraceFile(traceFile().string());
        platform::useSimulatedMachine(machine);
    }
    void TearDown() override {
        // Whatever is left goes; an abandoned worker is waited for first, so
        // that the next test finds none.
        while (Installer::abandonedTasksRunning()) std::this_thread::yield();
        if (ComponentMain::instance() != nullptr) entry::processDetach();
        platform::setCommandLineForTesting(u"");
        platform::useSimulatedMachine(nullptr);
        platform::setTimeScale(1);
    }

    fs::path package() const { return scratch_.path() / "pkg"; }
    fs::path stateFile() const { return scratch_.path() / "server-state.json"; }
    fs::path traceFile() const { return scratch_.path() / "trace.txt"; }
    fs::path logFolder() const { return scratch_.path() / "sys" / "tvksystem" / "log"; }
    // The I/O controls the simulated server has received, and the device
    // nodes it opened.
    std::size_t ioControls() const { return traced("ioctl "); }
    std::size_t opens() const { return traced("open "); }
    std::size_t traced(const std::string& kind) const {
        std::size_t count = 0;
        for (const std::string& line : testsupport::simTraceLines(traceFile().string()))
            if (line.rfind(kind, 0) == 0) ++count;
        return count;
    }
    // The RAID controller's background-activity commands (98h pause, 99h
    // resume), in order.
    std::string pausesAndResumes() const {
        std::string sent;
        for (const std::string& line : testsupport::simTraceLines(traceFile().string())) {
            if (line.find("ra4210 cdb=27 00 00 00 00 00 98") != std::string::npos) sent += "P";
            if (line.find("ra4210 cdb=27 00 00 00 00 00 99") != std::string::npos) sent += "R";
        }
        return sent;
    }
    static constexpr char kStaysPaused[] =
        "The background activity of Vorel R4210 in Slot 1 stays paused until the next system reboot: the run gave "
        "up a flash task that paused it";
    // Every log file's name and text.
    std::map<std::string, std::string> logs() const {
        std::map<std::string, std::string> files;
        if (!fs::exists(logFolder())) return files;
        for (const auto& file : fs::directory_iterator(logFolder()))
            files[file.path().filename().string()] = readFile(file.path());
        return files;
    }

    // Install, in a run whose task pool gives up a worker: it says so on
    // standard error.
    std::int32_t installGivingUpAWorker(std::string& message) {
        testing::internal::CaptureStderr();
        const std::int32_t status = install(message);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Timed Out; Killing..."), std::string::npos);
        return status;
    }

    std::int32_t install(std::string& message) {
        std::u16string buffer(4096, u'#');
        const std::int32_t status = entry::install(0, 0, buffer.data(), 4096, nullptr);
        const std::u16string text = buffer.substr(0, buffer.find(u'\0'));
        message.assign(text.begin(), text.end());
        return status;
    }

    // The scenario of the test's server.
    std::string server_;

private:
    testsupport::ScratchDir scratch_;
    testsupport::SavedProcessSettings saved_;  // put back before the scratch folder goes
};

// The run answers when the pool has given up the stalled worker; the
// workers that waited meanwhile for what it held waited on a device that
// answers within its time-out, and went on once the stalled command ran
// out. The host stays loaded until the given-up worker leaves. No device
// changes after the answer, no command reaches the server, and the answer
// names what the devices hold: the controller and its enclosure processor
// wait for a reboot, the adapters' drives run the new firmware; the
// controller's drives, whose task never reached them, were left out.
TEST_F(LibraryAnswer, AHostThatKeepsTheLibraryLoadedFindsNoDeviceChangedAfterInstallReturns) {
    ASSERT_TRUE(entry::processAttach());
    ASSERT_NE(ComponentMain::instance(), nullptr);
    ASSERT_TRUE(ComponentMain::instance()->isInitialised()) << ComponentMain::instance()->getMessage();
    std::string message;
    testing::internal::CaptureStderr();
    const std::int32_t status = install(message);
    const std::string killed = testing::internal::GetCapturedStderr();
    const std::string atAnswer = readFile(stateFile());
    const std::string backgroundAtAnswer = pausesAndResumes();
    const std::size_t controlsAtAnswer = ioControls();
    const std::size_t opensAtAnswer = opens();
    const std::map<std::string, std::string> logsAtAnswer = logs();
    EXPECT_NE(killed.find("Timed Out; Killing..."), std::string::npos) << killed;

    // The stalled command runs out on its own (the scaled clock), and the
    // worker the pool gave up leaves its task.
    while (Installer::abandonedTasksRunning()) std::this_thread::yield();
    const std::string afterwards = readFile(stateFile());
    // Not one command reached the server after the answer, not even a retry
    // of the stalled one, and no device node was opened; no log took a line
    // after the run's last.
    EXPECT_EQ(ioControls(), controlsAtAnswer);
    EXPECT_EQ(opens(), opensAtAnswer);
    EXPECT_EQ(logs(), logsAtAnswer);
    for (const char* key : {"ctl:ra4210", "ses:5000B5A000000E00", "sas:5000B5A000000010", "ata:ZTS0000001",
                            "nvme:ZTN0000001", "sas:5000B5A000000030", "ata:ZTS0000002"}) {
        EXPECT_EQ(entryOf(afterwards, key), entryOf(atAnswer, key)) << key;
    }

    EXPECT_EQ(status, 0) << message;
    EXPECT_NE(message.find("Not all threads completed successfully."), std::string::npos) << message;
    // The sentence and the counts first, then what the run tells besides.
    EXPECT_EQ(message.rfind("A fatal error occurred. See engineering log for details.\r\n"
                            "3 new FW images have been activated\r\n"
                            "Reboot needed to activate 2 new FW images\r\n",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("\r\n2 devices were left out: the run gave up their flash task before it reached them\r\n"),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find("may be unfinished"), std::string::npos) << message;
    // The stalled pause was sent: the run resumed the controller before it
    // answered, or the answer names it.
    ASSERT_FALSE(backgroundAtAnswer.empty());
    EXPECT_TRUE(backgroundAtAnswer.back() == 'R' || message.find(kStaysPaused) != std::string::npos)
        << backgroundAtAnswer << "\n"
        << message;
    EXPECT_EQ(entryOf(atAnswer, "ctl:ra4210"), R"("ctl:ra4210": { "pendingRevision": "5.20", "revision": "1.00" })");
    EXPECT_EQ(entryOf(atAnswer, "ses:5000B5A000000E00"),
              R"("ses:5000B5A000000E00": { "pendingRevision": "5.20", "revision": "5.00" })");
    EXPECT_EQ(entryOf(atAnswer, "sas:5000B5A000000030"), R"("sas:5000B5A000000030": { "revision": "5.20" })");
    EXPECT_EQ(entryOf(atAnswer, "ata:ZTS0000002"), R"("ata:ZTS0000002": { "revision": "5.20" })");
    EXPECT_EQ(entryOf(atAnswer, "nvme:ZTN0000001"), R"("nvme:ZTN0000001": { "activeSlot": 1, "slots": [ "5.20", "" ] })");
    for (const char* key : {"sas:5000B5A000000010", "ata:ZTS0000001"}) EXPECT_EQ(entryOf(atAnswer, key), "") << key;
    entry::processDetach();
    EXPECT_EQ(ComponentMain::instance(), nullptr);
}

// The controller's deferred drive updates stall: from the run on (after the
// load's two) it holds every status read of a drive's update (BMIC 27h) for
// two minutes, and then answers nothing. The task of
// the controller's first drive has paused the controller's background
// activity when the pool gives it up inside the storage API, in its status
// re-check. Whatever the given-up task does afterwards, it
// resumes nothing: the run resumes the controller before it answers when
// the storage API is free by then, and otherwise the answer names the
// controller, whose last background-activity command is then the pause.
class LibraryStalledUpdate : public LibraryAnswer {
protected:
    std::string controllerFaults() const override {
        return R"("faults": [ { "reply": "hold", "seconds": 120, "bmicOpcode": "0x27", "after": 2 } ],)";
    }
};

// On the demo server the NVMe drive's task waits for what the given-up task
// holds: the run's end comes after the stall's, and the run resumes the
// controller itself.
TEST_F(LibraryStalledUpdate, TheRunResumesWhatAGivenUpTaskPaused) {
    ASSERT_TRUE(entry::processAttach());
    std::string message;
    EXPECT_EQ(installGivingUpAWorker(message), 0);
    const std::string atAnswer = pausesAndResumes();
    ASSERT_FALSE(atAnswer.empty());
    EXPECT_EQ(atAnswer.back(), 'R') << atAnswer;
    EXPECT_EQ(message.find(kStaysPaused), std::string::npos) << message;
    while (Installer::abandonedTasksRunning()) std::this_thread::yield();
    EXPECT_EQ(pausesAndResumes(), atAnswer);
}

// The controller's adapter alone: no task waits for the given-up one, which
// is still inside the storage API when the run answers.
class LibraryStalledUpdateAlone : public LibraryStalledUpdate {
protected:
    std::string adapters(const std::string& demo) const override {
        nlohmann::json server = nlohmann::json::parse(demo);
        nlohmann::json kept = nlohmann::json::array();
        for (const nlohmann::json& adapter : server["adapters"])
            if (adapter.value("name", "") == "ciss") kept.push_back(adapter);
        server["adapters"] = kept;
        return server.dump(1);
    }
};

TEST_F(LibraryStalledUpdateAlone, TheAnswerNamesTheControllerAGivenUpTaskLeftPaused) {
    ASSERT_TRUE(entry::processAttach());
    std::string message;
    EXPECT_EQ(installGivingUpAWorker(message), 0);
    EXPECT_NE(message.find(std::string(kStaysPaused) + "\r\n"), std::string::npos) << message;
    const std::size_t opensAtAnswer = opens();
    const std::map<std::string, std::string> logsAtAnswer = logs();
    ASSERT_TRUE(Installer::abandonedTasksRunning());
    while (Installer::abandonedTasksRunning()) std::this_thread::yield();
    // The given-up task, back from its stalled command, opens no device
    // node and writes no log line.
    EXPECT_EQ(opens(), opensAtAnswer);
    EXPECT_EQ(logs(), logsAtAnswer);
    const std::string sent = pausesAndResumes();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 'P') << sent;
    EXPECT_NE(readFile(logFolder() / "tvksetup.log").find(kStaysPaused), std::string::npos);
}

// The controller's adapter alone, and the controller stalls in its read
// after its flash: its twelfth CISS C2h read holds for four minutes. The
// flash paused and resumed the controller itself after its task's pause,
// so when the run answers, the controller runs its background activity:
// the answer says nothing stays paused. The given-up task's read, refused
// once the run gave it up, takes no drive out of the tree: the drives'
// task finds them and flashes them.
class LibraryStalledAfterTheControllerFlash : public LibraryStalledUpdateAlone {
protected:
    std::string controllerFaults() const override {
        return R"("faults": [ { "reply": "hold", "seconds": 240, "opcode": "0xC2", "after": 11 } ],)";
    }
};

TEST_F(LibraryStalledAfterTheControllerFlash, TheAnswerLeavesNothingPausedThatTheFlashResumed) {
    ASSERT_TRUE(entry::processAttach());
    std::string message;
    EXPECT_EQ(installGivingUpAWorker(message), 0);
    const std::string sent = pausesAndResumes();
    // The task's pause, then the flash's own pauses and resumes.
    EXPECT_EQ(sent.substr(0, 2), "PP") << sent;
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 'R') << sent;
    EXPECT_EQ(message.find("stays paused"), std::string::npos) << message;
    EXPECT_NE(message.find("The run gave up the flash task of Vorel R4210 in Slot 1 after the device took its new FW "
                           "image"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("Reboot needed to activate 3 new FW images"), std::string::npos) << message;
    EXPECT_EQ(message.find("Drive 1I:1:"), std::string::npos) << message;
    while (Installer::abandonedTasksRunning()) std::this_thread::yield();
    EXPECT_EQ(pausesAndResumes(), sent);
}

// The controller holds the image of its second drive, the one deferred
// update chunk of it, until the request's time-out: the pool gives that
// drive's task up inside it. The other tasks wait for the storage API the
// held request keeps, so the run ends after the hold, while the given-up
// task takes the drive's failure. The run decides the drive as given up,
// once: the record has its entry, Install's message its line, and nothing
// the given-up task does after changes either.
class LibraryStalledDriveImage : public LibraryAnswer {
protected:
    std::string controllerFaults() const override {
        return R"("faults": [ { "reply": "hold", "seconds": 3600, "opcode": "0x27", "bmicOpcode": "0x36", )"
               R"("after": 1, "count": 1 } ],)";
    }
    // The run record's entry of the device (null when it has none).
    nlohmann::json recordEntry(const std::string& name) const {
        for (const auto& [file, text] : logs()) {
            if (file.size() < 5 || file.substr(file.size() - 5) != ".json") continue;
            const nlohmann::json record = nlohmann::json::parse(text);
            for (const nlohmann::json& device : record["devices"])
                if (device["name"] == name) return device;
        }
        return nullptr;
    }
};

TEST_F(LibraryStalledDriveImage, TheRunDecidesTheGivenUpDriveOnce) {
    ASSERT_TRUE(entry::processAttach());
    std::string message;
    EXPECT_EQ(installGivingUpAWorker(message), 0);
    const std::string drive = "Drive 1I:1:2 (Vorel R4210 in Slot 1)";
    const nlohmann::json entry = recordEntry(drive);
    ASSERT_TRUE(entry.is_object()) << message;
    EXPECT_EQ(entry["by"], "given-up") << entry.dump(1);
    ASSERT_TRUE(entry["line"].is_string()) << entry.dump(1);
    EXPECT_NE(message.find(entry["line"].get<std::string>()), std::string::npos) << message;
    const std::map<std::string, std::string> logsAtAnswer = logs();
    while (Installer::abandonedTasksRunning()) std::this_thread::yield();
    for (const auto& [file, text] : logsAtAnswer) {
        if (file.size() > 5 && file.substr(file.size() - 5) == ".json") {
            EXPECT_EQ(logs()[file], text) << file;
        }
    }
}

// Between the load and Install (and in the first moments of either) a
// signal that would end the process is the operator's interrupt: the
// process goes on, Install flashes nothing and says so. The broken pipe is
// ignored then: the run goes on. Every signal the run handles is the host's
// own again, whole, once Install has answered and once the library is
// gone.
class LibraryInterrupt : public LibraryAnswer {
protected:
    std::string controllerFaults() const override { return ""; }
};

TEST_F(LibraryInterrupt, ASignalBetweenTheLoadAndInstallLeavesEveryDeviceOut) {
    using Corvex::CommonSignalHandler;
    const auto handled = CommonSignalHandler::handledSignals();
    for (const CommonSignalHandler::HandledSignal& raised : handled) {
        SCOPED_TRACE("signal " + std::to_string(raised.signal));
        const bool interrupt = raised.duringRun != SIG_IGN;
#if !defined(_WIN32)
        std::vector<struct sigaction> before;
        std::vector<struct sigaction> host;
        for (const CommonSignalHandler::HandledSignal& signal : handled) {
            before.push_back(testsupport::dispositionOf(signal.signal));
            host.push_back(testsupport::installHostHandler(signal.signal));
        }
        auto expectTheHostsHandlers = [&](const char* when) {
            for (std::size_t i = 0; i < handled.size(); ++i) {
                EXPECT_EQ(testsupport::dispositionDifference(host[i], testsupport::dispositionOf(handled[i].signal)), "")
                    << when << ", signal " << handled[i].signal;
            }
        };
        const int hostCalls = testsupport::hostSignalSeen().calls.load();
#else
        const auto before = std::signal(raised.signal, SIG_DFL);
#endif
        ASSERT_TRUE(entry::processAttach());
        testing::internal::CaptureStderr();
        std::raise(raised.signal);
        std::string message;
        const std::int32_t status = install(message);
        const std::string notice = testing::internal::GetCapturedStderr();
        const std::string state = readFile(stateFile());
#if !defined(_WIN32)
        expectTheHostsHandlers("after Install");
        entry::processDetach();
        expectTheHostsHandlers("after the unload");
        // The host's handler never ran: the library's took the signal.
        EXPECT_EQ(testsupport::hostSignalSeen().calls.load(), hostCalls);
        for (std::size_t i = 0; i < handled.size(); ++i) ::sigaction(handled[i].signal, &before[i], nullptr);
#else
        // The handler in force before the load is back.
        EXPECT_EQ(std::signal(raised.signal, before), SIG_DFL);
        entry::processDetach();
#endif
        if (interrupt) {
            EXPECT_NE(notice.find("Interrupt detected"), std::string::npos) << notice;
            EXPECT_EQ(status, 3) << message;
            EXPECT_NE(message.find("The run was interrupted before any device was flashed: 7 devices were left out: "),
                      std::string::npos)
                << message;
            // No device was attempted: none is counted as an attempt.
            EXPECT_EQ(message.find("flash attempt"), std::string::npos) << message;
            EXPECT_EQ(state.find("5.20"), std::string::npos) << state;
        } else {
            EXPECT_EQ(notice.find("Interrupt detected"), std::string::npos) << notice;
            EXPECT_EQ(message.find("user interrupt"), std::string::npos) << message;
            EXPECT_NE(state.find("5.20"), std::string::npos) << state;
            // Back to the devices as they were, for the next signal.
            std::filesystem::remove(stateFile());
            useServer(server_);
        }
    }
}

// Install's message in a host's buffer of every size: the update's answer
// (with /s and without), the help, and the refusal of a run that finds the
// machine's lock held. The run answers once; its answer is then written
// into a buffer of every size as Install writes it (an instance this
// process keeps loaded would begin a new load at the export's next call).
// Whatever the size, the buffer takes whole lines of the message in order
// and its terminating zero, and says how many lines it left out wherever
// even the shortest notice has room.
class LibraryMessageBuffer : public LibraryAnswer {
protected:
    std::string controllerFaults() const override { return ""; }
    fs::path drive() const { return logFolder().parent_path().parent_path(); }

    // One load with the command line; Install's message whole, then into a
    // buffer of every size.
    void sweep(const std::u16string& commandLine, const std::string& holder) {
        platform::setCommandLineForTesting(commandLine);
        ASSERT_TRUE(entry::processAttach());
        std::vector<char16_t> large(1 << 16, 0);
        const std::int32_t status =
            entry::install(0, 0, large.data(), static_cast<std::uint32_t>(large.size()), nullptr);
        const std::u16string whole(large.data());
        ASSERT_GT(whole.size(), 40u) << status;
        ComponentMain* main = ComponentMain::instance();
        testsupport::expectSoundCutsAtEverySize(whole, holder, [&](char16_t* buffer, std::uint32_t capacity) {
            // A refused run has no component: the export writes the refusal.
            EXPECT_EQ(main ? main->Install(0, 0, buffer, capacity, nullptr)
                           : entry::install(0, 0, buffer, capacity, nullptr),
                      status);
        });
        entry::processDetach();
    }
};

TEST_F(LibraryMessageBuffer, TheUpdateInEveryBufferSize) {
    for (const std::u16string options : {u"tarvo.exe /s", u"tarvo.exe"}) {
        SCOPED_TRACE(options.size() > 9 ? "with /s" : "without /s");
        fs::remove(stateFile());
        useServer(server_);
        sweep(options, "the engineering log");
    }
}

// The help is the banner and its indented lines: they go line by line.
TEST_F(LibraryMessageBuffer, TheHelpInEveryBufferSize) {
    for (const std::u16string options : {u"tarvo.exe /?", u"tarvo.exe /s /h"})
        sweep(options, drive().string() + "\\tvksystem\\log\\tvksetup.log");
}

TEST_F(LibraryMessageBuffer, ARefusalInEveryBufferSize) {
    platform::MachineLock other;
    std::string reason;
    ASSERT_EQ(other.take(drive().string() + "\\tvksystem\\corvexfw.lock", reason), platform::MachineLock::Outcome::Taken)
        << reason;
    sweep(u"tarvo.exe /s", "");
}

// What the library does inside its exports between its waits costs the
// product time it costs on the machine, in every export: the property
// queries an update manager makes between the load and Install (the
// install state decides what every device needs) go at the real pace of
// the scaled clock, as the load and Install do. Unpaced, a loaded or
// instrumented machine stretched the product time of those queries a
// thousandfold, and a clean run of a large server seemed to wait for
// minutes between its load and its first flash.
class LibraryPacing : public LibraryAnswer {
protected:
    std::string controllerFaults() const override { return ""; }
};

TEST_F(LibraryPacing, EveryExportGoesAtTheRealPaceBetweenItsWaits) {
    ASSERT_TRUE(entry::processAttach());
    platform::setTimeScale(1000);
    // Nothing but the calls between the two readings of the clock: the
    // test's own moments between them run a thousand times faster.
    std::vector<char16_t> buffer(4096, 0);
    const auto size = static_cast<std::uint32_t>(buffer.size() * sizeof(char16_t));
    std::int32_t version = 0;
    const auto realStart = std::chrono::steady_clock::now();
    const std::uint64_t productStart = platform::monotonicMs();
    entry::getInterfaceVersion(&version);
    for (int round = 0; round < 20; ++round)
        for (std::uint32_t id = 1; id <= 8; ++id) entry::getProperty(id, buffer.data(), size, nullptr);
    const std::uint64_t product = platform::monotonicMs() - productStart;
    const double real =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - realStart).count();
    // Paced, the queries cost about their real time (the moments between
    // the calls, outside the library, still run a thousand times faster);
    // unpaced, a thousand times it.
    EXPECT_LT(static_cast<double>(product), 10 * real + 50) << "real " << real << " ms";
    EXPECT_EQ(version, 100);
    entry::processDetach();
}

}  // namespace
