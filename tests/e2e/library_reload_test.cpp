// The library loaded, inventoried, flashed and unloaded again and again in
// one process, as an update manager that loads it once per package does
// (corvex-library-cycles over the demo package and server, each load a fresh
// simulated server whose devices all wait for their flash): every unload
// takes the library out of the process and gives back what its load and run
// took, so the heap stays flat from one cycle to the next. The same with an
// update manager written in C (corvex-library-cycles-c), whose process has
// no C++ runtime before the library brings its own.
//
// A run whose flash task the task pool gave up keeps the library loaded: a
// host that loads it again gets the instance it let go, whose next Install
// is refused while the given-up task still runs, and runs anew once it is
// gone; it never answers the earlier run's answer again.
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

#include <nlohmann/json.hpp>

#include "build_path.h"
#include "platform/environment.h"
#include "program_run.h"
#include "scratch_dir.h"
#include "text_file.h"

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
    // The C host's only: how often Install was refused before it ran, and
    // its message, line ends as " | ".
    unsigned long refused = 0;
    std::string message;
};

// The hosts: in C++ and in C.
struct Host {
    const char* name;
    const char* program;
};
const Host kHosts[] = {{"C++", CORVEX_LIBRARY_CYCLES}, {"C", CORVEX_LIBRARY_CYCLES_C}};

// The demo server's RAID controller hangs on the first status read of its
// second drive's deferred update (BMIC 27h) of the run (after the load's
// two and the three of the first drive's flash) for two minutes, and then
// answers nothing: the pool gives up that drive's task, the run's last,
// inside the storage API. The next run's reads are answered.
const char kStalledUpdates[] =
    R"("faults": [ { "reply": "hold", "seconds": 120, "bmicOpcode": "0x27", "after": 5, "count": 1 } ],)";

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
    fs::path logFolder() const { return scratch_.path() / "sys" / "tvksystem" / "log"; }

    // The demo server's RAID controller and what stands behind its adapter,
    // its deferred drive updates stalled, as the scenario: no task of
    // another adapter waits for the given-up ones, so the run answers while
    // a given-up task is still inside its stalled command.
    void useStalledServer() {
        nlohmann::json server = nlohmann::json::parse(testsupport::readFile(buildPath(CORVEX_DEMO_SERVER)));
        nlohmann::json kept = nlohmann::json::array();
        for (const nlohmann::json& adapter : server["adapters"])
            if (adapter.value("name", "") == "ciss") kept.push_back(adapter);
        server["adapters"] = kept;
        std::string text = server.dump(1);
        const std::string anchor = "\"name\": \"ra4210\",";
        ASSERT_NE(text.find(anchor), std::string::npos);
        text.replace(text.find(anchor), anchor.size(), anchor + " " + kStalledUpdates);
        const fs::path scenario = scratch_.path() / "stalled-server.json";
        testsupport::writeFile(scenario, text);
        platform::setEnv("CORVEX_SIM_SERVER", scenario.string());
    }

    // Runs the given number of cycles with the host's program and further
    // options; the program's exit status (a sanitizer's report of a leak or
    // a fault makes it fail) and its lines.
    std::vector<Cycle> run(unsigned cycles, int& status, std::string& output,
                           const std::string& program = buildPath(CORVEX_LIBRARY_CYCLES),
                           const std::string& more = "") {
        e2e::ProgramStart start;
        start.folder = package();
        start.program = program;
        start.arguments = "-- --library \"" + buildPath(CORVEX_LIBRARY) + "\" --cycles " + std::to_string(cycles) +
                          (more.empty() ? "" : " " + more);
        start.out = scratch_.path() / "cycles.txt";
        status = e2e::runProgram(start);
        output = readFile(start.out);
        std::vector<Cycle> lines;
        const std::regex line(
            R"(cycle (\d+): install (-?\d+), loaded after unload (yes|no), heap (\d+)(, refused (\d+), message ([^\r\n]*))?)");
        for (std::sregex_iterator at(output.begin(), output.end(), line), end; at != end; ++at) {
            Cycle cycle;
            cycle.install = std::stoi((*at)[2].str());
            cycle.loadedAfterUnload = (*at)[3].str() == "yes";
            cycle.heap = std::stoull((*at)[4].str());
            if ((*at)[5].matched) {
                cycle.refused = std::stoul((*at)[6].str());
                cycle.message = (*at)[7].str();
            }
            lines.push_back(cycle);
        }
        return lines;
    }

    // Two cycles of the C host with option: both flash, and every check of
    // its lines (one line a cycle, each group of checks one check) reads
    // "ok".
    void expectTwoCyclesWhoseChecksAreOk(const char* option, const std::regex& checks) {
        int status = -1;
        std::string output;
        const std::vector<Cycle> cycles = run(2, status, output, buildPath(CORVEX_LIBRARY_CYCLES_C), option);
        EXPECT_EQ(status, 0) << output;
        ASSERT_EQ(cycles.size(), 2u) << output;
        for (const Cycle& cycle : cycles) EXPECT_EQ(cycle.install, 2) << output;
        std::size_t lines = 0;
        for (std::sregex_iterator at(output.begin(), output.end(), checks), end; at != end; ++at, ++lines) {
            for (std::size_t check = 1; check < at->size(); ++check) EXPECT_EQ((*at)[check].str(), "ok") << output;
        }
        EXPECT_EQ(lines, 2u) << output;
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

    for (const Host& host : kHosts) {
        SCOPED_TRACE(std::string("the host in ") + host.name);
        int status = -1;
        std::string output;
        const std::vector<Cycle> cycles = run(kSettling + kMeasured, status, output, buildPath(host.program));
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
        if (settled == 0 && last == 0) continue;  // the system does not tell the heap in use
        EXPECT_LE(last, settled + kMeasured * kBytesPerCycle)
            << "the heap grew by " << (last > settled ? last - settled : 0) << " bytes over " << kMeasured
            << " cycles\n"
            << output;
    }
}

// The C host loads the library over the controller whose deferred updates
// stall: the pool gives a drive's task up and the library stays loaded.
// Loaded again while a given-up task still runs, the instance refuses the
// run and says why; tried again once the tasks are gone, it runs anew (a new
// inventory, a new run, which flashes the drive the first left out) rather
// than answering the first run's answer. At a time scale of 20 the given-up task
// runs about 2.3 s more after the first answer; the second load comes a few
// microseconds after it.
TEST_F(LibraryReloads, AKeptInstanceRefusesWhileAGivenUpTaskRunsAndRunsAnewAfter) {
    useStalledServer();
    platform::setEnv("CORVEX_TIME_SCALE", "20");
    int status = -1;
    std::string output;
    const std::vector<Cycle> cycles =
        run(2, status, output, buildPath(CORVEX_LIBRARY_CYCLES_C), "--retry-refused");
    EXPECT_EQ(status, 0) << output;
    ASSERT_EQ(cycles.size(), 2u) << output;
    const std::string notAllThreads = "Not all threads completed successfully.";
    EXPECT_EQ(cycles[0].install, 0) << output;
    EXPECT_EQ(cycles[0].refused, 0u) << output;
    EXPECT_NE(cycles[0].message.find(notAllThreads), std::string::npos) << output;
    EXPECT_TRUE(cycles[0].loadedAfterUnload) << output;
    // Refused at least once while the task ran, then run: the drives the
    // first run left out take their images, to run after the reboot.
    EXPECT_GE(cycles[1].refused, 1u) << output;
    EXPECT_EQ(cycles[1].install, 2) << output;
    EXPECT_EQ(cycles[1].message.find("still stuck"), std::string::npos) << output;
    EXPECT_EQ(cycles[1].message.find(notAllThreads), std::string::npos) << output;
#if !defined(_WIN32)
    // Two runs, each to its end: the logs hold two closing statuses.
    std::size_t ends = 0;
    for (const auto& entry : fs::directory_iterator(logFolder())) {
        const std::string text = testsupport::readFile(entry.path());
        for (std::size_t at = text.find("Internal Exit Status: "); at != std::string::npos;
             at = text.find("Internal Exit Status: ", at + 1))
            ++ends;
    }
    EXPECT_EQ(ends, 2u) << output;
#endif
}

// A host that installs its own SIGINT and SIGTERM handlers once the library
// is loaded (after GetInterfaceVersion) keeps them: Install's answer and the
// unload leave them in force, and never put back what the host had before
// the load.
TEST_F(LibraryReloads, AHandlerTheHostInstallsAfterTheLoadStays) {
    expectTwoCyclesWhoseChecksAreOk("--late-handlers",
                                    std::regex(R"(late handlers: after install ([^,\n]*), after unload ([^\r\n]*))"));
}

#if !defined(_WIN32)
// The C host has its own handlers for every signal the library handles
// while it runs (SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGPIPE): each takes the
// signal's information, runs on an alternate stack and blocks SIGUSR1 and
// SIGUSR2. After each cycle's Install and after its unload every one is
// back whole (handler, flags, mask), and a SIGTERM the host then queues
// reaches its handler with its information, on its stack.
TEST_F(LibraryReloads, TheCHostsOwnSignalHandlersComeBackWhole) {
    expectTwoCyclesWhoseChecksAreOk(
        "--host-signals",
        std::regex(R"(signals: after install ([^,\n]*), after unload ([^,\n]*), sigqueue ([^\n]*))"));
}

// A C host raises SIGINT right after its first call of the library (which
// begins the load), before it asks for the properties: the run flashes nothing, and its message names the seven
// devices it left out without counting any of them as an attempt that
// failed; the setup log's summary says the same.
TEST_F(LibraryReloads, AnInterruptRightAfterTheLoadCountsNoAttemptItNeverMade) {
    int status = -1;
    std::string output;
    const std::vector<Cycle> cycles =
        run(1, status, output, buildPath(CORVEX_LIBRARY_CYCLES_C), "--interrupt-at-load");
    EXPECT_EQ(status, 0) << output;
    ASSERT_EQ(cycles.size(), 1u) << output;
    EXPECT_EQ(cycles[0].install, 3) << output;
    EXPECT_NE(cycles[0].message.find(" | The run was interrupted before any device was flashed: 7 devices were left "
                                     "out: Vorel R4210 in Slot 1, "),
              std::string::npos)
        << output;
    EXPECT_EQ(cycles[0].message.find("flash attempt"), std::string::npos) << output;
    const std::string setup = readFile(logFolder() / "tvksetup.log");
    EXPECT_NE(setup.find("The run was interrupted before any device was flashed: 7 devices were left out: "),
              std::string::npos)
        << setup;
    EXPECT_EQ(setup.find("flash attempt"), std::string::npos) << setup;
}
#endif

}  // namespace
