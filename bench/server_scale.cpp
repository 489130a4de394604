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
constexpr int kBaysPerBox = 32;
// The flashes' device waits run this many times faster.
constexpr double kTimeScale = 1000;

std::string hex(unsigned long long value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, value);
    return text;
}

// The LUN address of a drive number behind an array controller.
std::string lunOf(int number) {
    const int n = number + 256;
    return "000000000000" + hex(n & 0xFF, 2) + hex(((n >> 8) | 0x40) & 0xFF, 2);
}

// One array controller with its drives (numbers 0 to K - 1) and a
// backplane per 32 bays, whose SEP takes the number after the drives.
std::string controller(int c, int drives) {
    const int boxes = (drives + kBaysPerBox - 1) / kBaysPerBox;
    std::string physical, boxList, devices;
    for (int d = 0; d < drives; ++d) {
        const std::string serial = "ZT" + hex(c, 2) + hex(d, 6);
        const std::string wwid = "5000B5A0" + hex(c, 2) + hex(2 * d, 6);
        physical += std::string(d ? ", " : "") +
                    R"({"number": )" + std::to_string(d) +
                    R"(, "interface": "sas", "media": "ssd", "vendor": "ZJ", "product": "ZT1200SAS", "serialNumber": ")" +
                    serial + R"(", "location": {"port": "1I", "box": )" + std::to_string(d / kBaysPerBox + 1) +
                    R"(, "bay": )" + std::to_string(d % kBaysPerBox + 1) +
                    R"(}, "firmwareRevision": "5.00", "wwid": ")" + wwid + R"("})";
        devices += R"(, {"kind": "sasDrive", "name": "bay)" + std::to_string(d) + R"(", "lunAddress": ")" + lunOf(d) +
                   R"(", "vendor": "ZJ", "product": "ZT1200SAS", "revision": "5.00", "serial": ")" + serial +
                   R"(", "logicalUnitName": ")" + wwid + R"(", "sasAddress": "5000B5A0)" + hex(c, 2) +
                   hex(2 * d + 1, 6) + R"("})";
    }
    std::string sepLuns;
    for (int b = 0; b < boxes; ++b) {
        const int sep = drives + b;
        std::string bays;
        for (int d = b * kBaysPerBox; d < (b + 1) * kBaysPerBox && d < drives; ++d)
            bays += (bays.empty() ? "" : ", ") + std::to_string(d);
        boxList += std::string(b ? ", " : "") + R"({"boxIndex": )" + std::to_string(b) +
                   R"(, "vendor": "ZENTARO", "product": "ZT BACKPLANE 12X", "revision": "5.00", "bays": 32, "drives": [)" +
                   bays + R"(], "seps": [)" + std::to_string(sep) + "]}";
        sepLuns += R"(, {"type": "sep", "number": )" + std::to_string(sep) + "}";
        devices += R"(, {"kind": "enclosure", "name": "sep)" + std::to_string(b) + R"(", "lunAddress": ")" + lunOf(sep) +
                   R"(", "product": "ZT BACKPLANE 12X", "revision": "5.00", "serial": "ZTE)" + hex(c, 2) + hex(b, 5) +
                   R"(", "logicalUnitName": "5000B5A0)" + hex(c, 2) + "E" + hex(2 * b, 5) +
                   R"(", "sasAddress": "5000B5A0)" + hex(c, 2) + "E" + hex(2 * b + 1, 5) + R"("})";
    }
    const std::string path = "4&1a2b3c4d&0&00" + std::to_string(c) + "0";
    return R"({"name": "ciss)" + std::to_string(c) + R"(", "kind": "cissController",
   "interfacePath": "\\\\?\\pci#ven_1d5a&dev_0a10&subsys_00101d5a&rev_01#)" + path +
           R"(#{2accfe60-c130-11d2-b082-00a0c91efb8b}",
   "instanceId": "PCI\\VEN_1D5A&DEV_0A10&SUBSYS_00101D5A&REV_01\\)" + path + R"(",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010", "revision": 1},
   "service": "ZJCISSS3", "driverVersion": "106.280.0.1024", "slot": )" + std::to_string(c + 1) + R"(,
   "location": "PCI bus )" + std::to_string(c + 2) + R"(, device 0, function 0", "description": "Kavel Array R4210 controller",
   "csmi": {"driverName": "ZJCISSS3.sys", "serialNumber": "ZR4210A)" + hex(c, 4) + R"(", "firmware": "4.11.0.0"},
   "devices": [{"kind": "raidController", "name": "ra)" + std::to_string(c) + R"(", "maxPhysicalDrives": )" +
           std::to_string(std::max(128, drives + boxes)) + R"(,
     "physicalDrives": [)" + physical + R"(],
     "physicalLuns": [{"type": "sas", "number": 0, "count": )" + std::to_string(drives) + "}" + sepLuns + R"(],
     "enclosureBoxes": [)" + boxList + "]}" + devices + "]}";
}

std::string server(int drivesPerController) {
    std::string adapters;
    for (int c = 0; c < kControllers; ++c) adapters += (c ? ",\n  " : "") + controller(c, drivesPerController);
    return R"({"description": "Array controllers with drives in backplanes",
 "services": [{"name": "ZJCISSS3", "displayName": "Kavel Array controller driver", "type": "kernel", "start": 0,
               "binaryPath": "\\SystemRoot\\System32\\drivers\\ZJCISSS3.sys"}],
 "adapters": [
  )" + adapters + "]}";
}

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
    Road(int drivesPerController, const std::u16string& commandLine) {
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
        machine_ = sim::Machine::fromJson(server(drivesPerController), error_);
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
        Road road(k, u"tarvo.exe");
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
        Road road(k, u"tarvo.exe /s /force-ignore-timeouts");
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

BENCHMARK(Inventory)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Update)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
