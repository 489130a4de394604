// The storage library's API log (/api-verbose-log), with the library loaded
// in this process over the demo server: a log asked for that cannot be
// opened when the library starts is named in Install's message, with the
// reason, and the run goes on without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvex/entry/library_entry.h"
#include "corvex/hal/inventory_interface.h"
#include "corvex/installer/component_main.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/simulated_machine.h"
#include "platform/text.h"
#include "saved_process_settings.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "text_file.h"

namespace {

namespace fs = std::filesystem;
namespace entry = Corvex::entry;

// The API log's name is looked at twice by the run: when the run makes it,
// and when the library opens it. Before the second look a folder takes its
// place.
struct Swap {
    int looks = 0;
    bool swapped = false;
};
Swap& swap() {
    static Swap state;
    return state;
}

void swapTheApiLogForAFolder(std::string_view path) {
    const std::string native = platform::nativePath(path);
    if (fs::path(native).filename().string().find("_API_") == std::string::npos) return;
    if (++swap().looks != 2) return;
    std::error_code ec;
    fs::remove(native, ec);
    swap().swapped = !ec && fs::create_directory(native, ec);
}

class ApiLog : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(package());
        fs::create_directories(drive());
        const fs::path samples = fs::path(CORVEX_SOURCE_DIR) / "samples";
        for (const auto& file : fs::directory_iterator(samples / "demo-package"))
            if (file.is_regular_file()) fs::copy_file(file.path(), package() / file.path().filename());
        std::string error;
        std::shared_ptr<sim::Machine> machine = sim::Machine::fromJson(
            testsupport::readFile(samples / "demo-server.json"), error, (scratch_.path() / "state.json").string());
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
        platform::setCurrentDirectory(package().string());
        platform::setEnv("systemdrive", drive().string());
        platform::setTimeScale(100);
    }
    void TearDown() override {
        platform::setPathLookHookForTesting(nullptr);
        if (Corvex::ComponentMain::instance() != nullptr) entry::processDetach();
        platform::setCommandLineForTesting(u"");
        platform::useSimulatedMachine(nullptr);
        platform::setTimeScale(1);
        hal::debugLogPath() = "zerivar_debug.log";
    }

    fs::path package() const { return scratch_.path() / "pkg"; }
    fs::path drive() const { return scratch_.path() / "sys"; }

    testsupport::ScratchDir scratch_;
    testsupport::SavedProcessSettings saved_;  // put back before the scratch folder goes
};

TEST_F(ApiLog, OneAskedForThatCannotBeOpenedIsNamedInTheAnswer) {
    for (const char* options : {"/s /api-verbose-log 1FFF", "/d /api-verbose-log 1FFF", "/api-verbose-log 4"}) {
        SCOPED_TRACE(options);
        fs::remove_all(drive());
        fs::create_directories(drive());
        fs::remove(scratch_.path() / "state.json");
        swap() = Swap();
        platform::setCommandLineForTesting(u"tarvo.exe " + platform::fromUtf8(options));
        platform::setPathLookHookForTesting(&swapTheApiLogForAFolder);
        ASSERT_TRUE(entry::processAttach());
        platform::setPathLookHookForTesting(nullptr);
        const std::string path = hal::debugLogPath();
        std::vector<char16_t> message(8192, 0);
        const std::int32_t status =
            entry::install(0, 0, message.data(), static_cast<std::uint32_t>(message.size()), nullptr);
        entry::processDetach();
        const std::string text = platform::toUtf8(message.data());
        ASSERT_TRUE(swap().swapped);
        EXPECT_NE(text.find("The API log " + path +
                            " asked for by /api-verbose-log could not be opened (Is a directory): no log holds the "
                            "storage library's details\r\n"),
                  std::string::npos)
            << text;
        // The run went on without it.
        EXPECT_EQ(status, std::string(options).rfind("/d", 0) == 0 ? 3 : 2) << text;
        EXPECT_TRUE(fs::is_directory(platform::nativePath(path)));
    }
}

}  // namespace
