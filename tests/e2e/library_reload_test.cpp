// The library loaded, inventoried, flashed and unloaded again and again in
// one process, as an update manager that loads it once per package does
// (corvex-library-cycles over the demo package and server, each load a fresh
// simulated server whose devices all wait for their flash): every unload
// takes the library out of the process and gives back what its load and run
// took, so the heap stays flat from one cycle to the next.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "build_path.h"
#include "platform/environment.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

using e2e::buildPath;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Cycle {
    int install = -1;
    bool loadedAfterUnload = true;
    std::uint64_t heap = 0;
};

class LibraryReloads : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(package());
        for (const auto& entry : fs::directory_iterator(buildPath(CORVEX_DEMO_PACKAGE)))
            if (entry.is_regular_file()) fs::copy_file(entry.path(), package() / entry.path().filename());
#if !defined(_WIN32)
        // Under Wine the logs land in the prefix's C:\tvksystem\log.
        fs::create_directories(scratch_.path() / "sys");
        platform::setEnv("systemdrive", (scratch_.path() / "sys").string());
#endif
        // No state file: every load finds the server as the scenario
        // describes it, so every cycle flashes.
        platform::setEnv("CORVEX_SIM_SERVER", buildPath(CORVEX_DEMO_SERVER));
        platform::unsetEnv("CORVEX_SIM_STATE");
        platform::setEnv("CORVEX_TIME_SCALE", "100");
        // The C library's allocator keeps a few freed blocks of each thread
        // in a cache of its own, and counts them as in use: without the
        // cache the heap in use is what the program holds.
        platform::setEnv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0");
    }
    void TearDown() override {
        platform::unsetEnv("CORVEX_SIM_SERVER");
        platform::unsetEnv("CORVEX_TIME_SCALE");
        platform::unsetEnv("GLIBC_TUNABLES");
    }

    fs::path package() const { return scratch_.path() / "pkg"; }

    // Runs the given number of cycles; the program's exit status (a
    // sanitizer's report of a leak or a fault makes it fail) and its lines.
    std::vector<Cycle> run(unsigned cycles, int& status, std::string& output) {
        const fs::path out = scratch_.path() / "cycles.txt";
        const std::string program = buildPath(CORVEX_LIBRARY_CYCLES);
        const std::string library = buildPath(CORVEX_LIBRARY);
        const std::string options = " -- --library \"" + library + "\" --cycles " + std::to_string(cycles);
#if defined(_WIN32)
        const std::string command =
            "cd /d \"" + package().string() + "\" && \"" + program + "\"" + options + " > \"" + out.string() + "\" 2>&1";
#else
        const std::string command =
            "cd '" + package().string() + "' && '" + program + "'" + options + " > '" + out.string() + "' 2>&1";
#endif
        std::fflush(nullptr);
        int result = std::system(command.c_str());
        // -1: the command processor did not start (Wine can refuse a new
        // process now and then under load); the program never ran.
        for (int attempt = 1; result == -1 && attempt < 5; ++attempt) result = std::system(command.c_str());
#if defined(_WIN32)
        status = result;
#else
        status = (result & 0x7f) == 0 ? (result >> 8) & 0xff : -1;
#endif
        output = readFile(out);
        std::vector<Cycle> lines;
        const std::regex line(R"(cycle (\d+): install (-?\d+), loaded after unload (yes|no), heap (\d+))");
        for (std::sregex_iterator at(output.begin(), output.end(), line), end; at != end; ++at) {
            Cycle cycle;
            cycle.install = std::stoi((*at)[2].str());
            cycle.loadedAfterUnload = (*at)[3].str() == "yes";
            cycle.heap = std::stoull((*at)[4].str());
            lines.push_back(cycle);
        }
        return lines;
    }

private:
    testsupport::ScratchDir scratch_;
};

TEST_F(LibraryReloads, EachUnloadTakesTheLibraryOutAndGivesBackItsHeap) {
    // The first cycles settle what a process keeps once it has loaded a
    // library at all (the loader's and the C library's own tables); the
    // heap is compared from then on.
    constexpr unsigned kSettling = 3;
    constexpr unsigned kMeasured = 10;
    // What one cycle may leave behind on average: far below one inventory
    // of the demo server (the device tree alone holds hundreds of KiB).
    // Under Wine each cycle still leaves about 3.4 KiB that this test does
    // not account for.
#if defined(_WIN32)
    constexpr std::uint64_t kBytesPerCycle = 8 * 1024;
#else
    constexpr std::uint64_t kBytesPerCycle = 1024;
#endif

    int status = -1;
    std::string output;
    const std::vector<Cycle> cycles = run(kSettling + kMeasured, status, output);
    EXPECT_EQ(status, 0) << output;
    ASSERT_EQ(cycles.size(), kSettling + kMeasured) << output;
    for (std::size_t n = 0; n < cycles.size(); ++n) {
        SCOPED_TRACE("cycle " + std::to_string(n + 1));
        // The demo update: every device flashed, five of them waiting for
        // the reboot.
        EXPECT_EQ(cycles[n].install, 2) << output;
        EXPECT_FALSE(cycles[n].loadedAfterUnload) << output;
    }
    const std::uint64_t settled = cycles[kSettling - 1].heap;
    const std::uint64_t last = cycles.back().heap;
    if (settled == 0 && last == 0) GTEST_SKIP() << "the system does not tell the heap in use";
    EXPECT_LE(last, settled + kMeasured * kBytesPerCycle)
        << "the heap grew by " << (last > settled ? last - settled : 0) << " bytes over " << kMeasured
        << " cycles\n"
        << output;
}

}  // namespace
