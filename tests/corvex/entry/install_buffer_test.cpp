// Install's message in a host's buffer of every size, with the library
// loaded in this process over the demo server: the update's answer (with
// /s and without), the help, and the refusal of a run that finds the
// machine's lock held. Install answers again into each buffer the host
// hands it; whatever the size, the buffer takes whole lines of the message
// in order and its terminating zero, and says how many lines it left out
// wherever even the shortest notice has room.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvex/entry/library_entry.h"
#include "corvex/installer/component_main.h"
#include "host_message_cut.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/machine_lock.h"
#include "platform/process.h"
#include "platform/simulated_machine.h"
#include "saved_process_settings.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "text_file.h"

namespace {

namespace fs = std::filesystem;
namespace entry = Corvex::entry;

class InstallBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(package());
        fs::create_directories(drive());
        const fs::path samples = fs::path(CORVEX_SOURCE_DIR) / "samples";
        for (const auto& file : fs::directory_iterator(samples / "demo-package"))
            if (file.is_regular_file()) fs::copy_file(file.path(), package() / file.path().filename());
        std::string error;
        std::shared_ptr<sim::Machine> machine =
            sim::Machine::fromJson(testsupport::readFile(samples / "demo-server.json"), error,
                                   (scratch_.path() / "server-state.json").string());
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
        platform::setCurrentDirectory(package().string());
        platform::setEnv("systemdrive", drive().string());
        platform::setTimeScale(100);
    }
    void TearDown() override {
        if (Corvex::ComponentMain::instance() != nullptr) entry::processDetach();
        platform::setCommandLineForTesting(u"");
        platform::useSimulatedMachine(nullptr);
        platform::setTimeScale(1);
    }

    fs::path package() const { return scratch_.path() / "pkg"; }
    fs::path drive() const { return scratch_.path() / "sys"; }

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
        testsupport::expectSoundCutsAtEverySize(whole, holder, [&](char16_t* buffer, std::uint32_t capacity) {
            EXPECT_EQ(entry::install(0, 0, buffer, capacity, nullptr), status);
        });
        entry::processDetach();
    }

    testsupport::ScratchDir scratch_;
    testsupport::SavedProcessSettings saved_;  // put back before the scratch folder goes
};

TEST_F(InstallBuffer, TheDemoUpdateInEveryBufferSize) {
    for (const std::u16string options : {u"tarvo.exe /s", u"tarvo.exe"}) {
        SCOPED_TRACE(options.size() > 9 ? "with /s" : "without /s");
        fs::remove(scratch_.path() / "server-state.json");
        sweep(options, "the engineering log");
    }
}

// The help is the banner and its indented lines: they go line by line.
TEST_F(InstallBuffer, TheHelpInEveryBufferSize) {
    for (const std::u16string options : {u"tarvo.exe /?", u"tarvo.exe /s /h"}) {
        sweep(options, drive().string() + "\\tvksystem\\log\\tvksetup.log");
    }
}

TEST_F(InstallBuffer, ARefusalInEveryBufferSize) {
    platform::MachineLock other;
    std::string reason;
    ASSERT_EQ(other.take(drive().string() + "\\tvksystem\\corvexfw.lock", reason), platform::MachineLock::Outcome::Taken)
        << reason;
    sweep(u"tarvo.exe /s", "");
}

}  // namespace
