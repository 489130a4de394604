// The product's whole road over simulated servers of 4 array controllers
// with K drives each (a backplane with its SEP per 32 bays), at K = 64 and
// K = 128: the library loaded through its entry points (the inventory and
// the eight properties, as an update manager asks them) and a whole update
// (the load, then Install, flashing every controller, drive and SEP). Each
// run has a fresh machine, a fresh log folder and an empty library tree;
// the inventory runs three times per size and its quickest run counts.
//
// Figures, per drive (4 x K drives):
//   cpu_us         processor time of the process (every thread)
//   visits         device-tree nodes the lookups of the library tree visited
//   ioctls         I/O control requests the simulated machine received
//   log_bytes      bytes of the log files the run wrote
//   heap_KiB       the largest heap in use during the run (all allocations
//                  of the process, counted by the global operator new)
// and, from the second size on, its figure divided by the one of the size
// before (cpu_ratio, visits_ratio, ...): 2.0 is linear growth.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "corvex/entry/library_entry.h"
#include "corvex/installer/component_main.h"
#include "heap_counter.h"
#include "scale_server.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/simulated_machine.h"
#include "sim/machine.h"
#include "sim/storage/storage_stack.h"
#include "varn/core/device.h"
#include "varn/core/device_factory.h"
#include "varn/core/device_finder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kControllers = 4;
using benchserver::kBaysPerBox;
// The flashes' device waits run this many times faster.
constexpr double kTimeScale = 1000;

// What one run cost.
struct Figures {
    double cpuSeconds = 0;
    double visits = 0;
    double ioctls = 0;
    double logBytes = 0;
    double heapBytes = 0;
};

std::uint64_t folderBytes(const fs::path& folder) {
    std::uint64_t bytes = 0;
    std::error_code ec;
    for (const auto& file : fs::recursive_directory_iterator(folder, ec))
        if (file.is_regular_file()) bytes += file.file_size();
    return bytes;
}

// A fresh package and log folder, the simulated server, and the host's
// command line; all taken down again at the end.
class Road {
public:
    Road(const std::string& server, const std::u16string& commandLine) {
        std::random_device random;
        scratch_ = fs::temp_directory_path() / ("corvex-bench-server-" + std::to_string(random()));
        fs::create_directories(scratch_ / "pkg");
        fs::create_directories(scratch_ / "sys");
        for (const auto& file : fs::directory_iterator(fs::path(CORVEX_SOURCE_DIR) / "samples" / "demo-package"))
            if (file.is_regular_file()) fs::copy_file(file.path(), scratch_ / "pkg" / file.path().filename());
        previousDirectory_ = platform::currentDirectory();
        platform::setCurrentDirectory((scratch_ / "pkg").string());
        platform::setEnv("systemdrive", (scratch_ / "sys").string());
        platform::setTimeScale(kTimeScale);
        platform::setCommandLineForTesting(commandLine);
        machine_ = sim::Machine::fromJson(server, error_);
        if (machine_) platform::useSimulatedMachine(machine_);
        // The library's root lives as long as the process, with the tree an
        // earlier load left in it: emptied, each run discovers its server
        // from scratch, as in a new process.
        if (Common::shared_ptr<Core::Device> root = Core::DeviceFactory().getRoot()) root->Reset();
    }
    ~Road() {
        if (Corvex::ComponentMain::instance() != nullptr) Corvex::entry::processDetach();
        platform::setCommandLineForTesting(u"");
        platform::useSimulatedMachine(nullptr);
        platform::setTimeScale(1);
        platform::setCurrentDirectory(previousDirectory_);
        platform::unsetEnv("systemdrive");
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }

    const std::string& error() const { return error_; }
    bool ready() const { return machine_ != nullptr; }

    void start() {
        heapPeak = heapNow.load();
        visits_ = Core::deviceVisits();
        ioctls_ = machine_->storage().ioControlCount();
        clock_ = std::clock();
    }
    Figures stop() {
        Figures figures;
        figures.cpuSeconds = static_cast<double>(std::clock() - clock_) / CLOCKS_PER_SEC;
        figures.visits = static_cast<double>(Core::deviceVisits() - visits_);
        figures.ioctls = static_cast<double>(machine_->storage().ioControlCount() - ioctls_);
        figures.heapBytes = static_cast<double>(heapPeak.load());
        figures.logBytes = static_cast<double>(folderBytes(scratch_ / "sys"));
        return figures;
    }

private:
    fs::path scratch_;
    std::string previousDirectory_;
    std::string error_;
    std::shared_ptr<sim::Machine> machine_;
    std::clock_t clock_ = 0;
    std::uint64_t visits_ = 0;
    std::uint64_t ioctls_ = 0;
};

// Of several runs of one size the one with the least processor time counts
// (the others met a busier machine).
void keepQuickest(std::optional<Figures>& kept, const Figures& run) {
    if (!kept || run.cpuSeconds < kept->cpuSeconds) kept = run;
}

// The eight properties, as an update manager asks them after the load.
void askProperties() {
    for (std::uint32_t id = 1; id <= 4; ++id) {
        std::vector<char16_t> text(1024, 0);
        Corvex::entry::getProperty(id, text.data(), static_cast<std::uint32_t>(text.size()), nullptr);
    }
    struct {
        std::uint32_t state;
        char16_t message[1024];
    } record{};
    Corvex::entry::getProperty(5, &record, sizeof record, nullptr);
    for (std::uint32_t id = 6; id <= 8; ++id) {
        std::uint32_t value = 0;
        Corvex::entry::getProperty(id, &value, sizeof value, nullptr);
    }
}

// The figures of the size each benchmark ran last, for the ratios of the
// next.
std::map<std::string, Figures>& previousSize() {
    static std::map<std::string, Figures> figures;
    return figures;
}

void report(benchmark::State& state, const std::string& name, double drives, const Figures& f) {
    state.counters["cpu_us"] = 1e6 * f.cpuSeconds / drives;
    state.counters["visits"] = f.visits / drives;
    state.counters["ioctls"] = f.ioctls / drives;
    state.counters["log_bytes"] = f.logBytes / drives;
    state.counters["heap_KiB"] = f.heapBytes / 1024.0 / drives;
    auto previous = previousSize().find(name);
    if (previous != previousSize().end()) {
        const Figures& n = previous->second;
        state.counters["cpu_ratio"] = f.cpuSeconds / n.cpuSeconds;
        state.counters["visits_ratio"] = f.visits / n.visits;
        state.counters["ioctls_ratio"] = f.ioctls / n.ioctls;
        state.counters["log_ratio"] = f.logBytes / n.logBytes;
        state.counters["heap_ratio"] = f.heapBytes / n.heapBytes;
    }
    previousSize()[name] = f;
}

// The number of candidates the installer found: every controller, drive
// and SEP.
std::size_t expectedCandidates(int drivesPerController) {
    return static_cast<std::size_t>(kControllers) *
           (1 + drivesPerController + (drivesPerController + kBaysPerBox - 1) / kBaysPerBox);
}

void Inventory(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    std::optional<Figures> figures;
    for (auto _ : state) {
        Road road(benchserver::server(kControllers, k), u"tarvo.exe");
        if (!road.ready()) {
            state.SkipWithError(road.error().c_str());
            return;
        }
        road.start();
        Corvex::entry::processAttach();
        askProperties();
        Corvex::ComponentMain* main = Corvex::ComponentMain::instance();
        const std::size_t candidates = main != nullptr ? main->getInstaller().getCandidates().size() : 0;
        Corvex::entry::processDetach();
        keepQuickest(figures, road.stop());
        if (candidates != expectedCandidates(k)) {
            state.SkipWithError("the inventory did not find every controller, drive and SEP");
            return;
        }
    }
    report(state, "inventory", kControllers * k, *figures);
}

void Update(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    std::optional<Figures> figures;
    for (auto _ : state) {
        // The heartbeats are not enforced: on a busy machine a worker may
        // miss one at this time scale, and the run would end early.
        Road road(benchserver::server(kControllers, k), u"tarvo.exe /s /force-ignore-timeouts");
        if (!road.ready()) {
            state.SkipWithError(road.error().c_str());
            return;
        }
        road.start();
        Corvex::entry::processAttach();
        askProperties();
        std::vector<char16_t> message(4096, 0);
        const std::int32_t status =
            Corvex::entry::install(0, 0, message.data(), static_cast<std::uint32_t>(message.size()), nullptr);
        Corvex::entry::processDetach();
        keepQuickest(figures, road.stop());
        // Every controller, drive and SEP takes its image at the next start.
        if (status != 2) {
            state.SkipWithError(("the update answered " + std::to_string(status) + ", not 2").c_str());
            return;
        }
    }
    report(state, "update", kControllers * k, *figures);
}

// The load of servers whose every drive keeps answering one way, as an
// operator of a bigger server meets it: one controller with 100 drives (and
// its 4 SEPs) and 4 controllers with 64 each, the drives answering every
// SCSI command as they should, BUSY, NOT READY (becoming ready, 2/04/01) or
// TASK SET FULL. Figures: product_min, the product time of the load (what
// the operator waits on a real server) in minutes, and real_s, the seconds
// the run took here. A load of 10 minutes of product time or more fails.
struct Answering {
    const char* name;
    const char* fault;
};
const Answering kAnswers[] = {
    {"as it should", ""},
    {"BUSY", R"({"reply": "busy"})"},
    {"NOT READY 2/04/01", R"({"reply": "checkCondition", "sense": {"key": 2, "asc": "0x04", "ascq": 1}})"},
    {"TASK SET FULL", R"({"reply": "taskSetFull"})"},
};

void LoadOfDrivesThatKeepAnswering(benchmark::State& state) {
    const int controllers = static_cast<int>(state.range(0));
    const int drives = static_cast<int>(state.range(1));
    const Answering& answering = kAnswers[state.range(2)];
    state.SetLabel(std::to_string(controllers) + " x " + std::to_string(drives) + ", every drive answers " +
                   answering.name);
    for (auto _ : state) {
        Road road(benchserver::server(controllers, drives, answering.fault), u"tarvo.exe /s");
        if (!road.ready()) {
            state.SkipWithError(road.error().c_str());
            return;
        }
        const std::uint64_t product = platform::monotonicMs();
        const auto real = std::chrono::steady_clock::now();
        Corvex::entry::processAttach();
        askProperties();
        const double minutes = static_cast<double>(platform::monotonicMs() - product) / 60000.0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - real).count();
        Corvex::entry::processDetach();
        state.counters["product_min"] = minutes;
        state.counters["real_s"] = seconds;
        if (minutes >= 10) {
            char error[96];
            std::snprintf(error, sizeof error, "the load took %.1f minutes of product time (%.1f s here), 10 or more",
                          minutes, seconds);
            state.SkipWithError(error);
        }
    }
}

BENCHMARK(LoadOfDrivesThatKeepAnswering)
    ->ArgNames({"controllers", "drives", "answer"})
    ->Args({1, 100, 0})
    ->Args({1, 100, 1})
    ->Args({1, 100, 2})
    ->Args({1, 100, 3})
    ->Args({4, 64, 0})
    ->Args({4, 64, 1})
    ->Args({4, 64, 2})
    ->Args({4, 64, 3})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(Inventory)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Update)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
