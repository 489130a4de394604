// Reenumerating a simulated server's inventory of N and 2N drives (N = 256):
// half behind a RAID controller, in enclosure boxes with their SEPs and drive
// cages, half behind a CSMI host bus adapter, in enclosures behind a chain of
// expanders. A run rebuilds the tree from an empty root, the way the library
// starts; the second size shows whether the cost grows linearly.
//
// Figures:
//   per_device_us  wall time per drive of one reenumeration
//   per_device_cpu_us  processor time per drive of one reenumeration
//   commands       requests the simulated machine received, per drive
//   peak_heap_MiB  the largest heap in use during the run (all allocations
//                  of the process, counted by the global operator new)
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <new>
#include <string>

#include "heap_counter.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "sim/machine.h"
#include "sim/storage/storage_stack.h"
#include "varn/core/device.h"
#include "varn/core/module_initialization.h"
#include "varn/core/operation_class_directory.h"
#include "varn/library/library_classes.h"
#include "varn/schema/mod_root.h"
#include "varn/transport/command_cache.h"

namespace {

constexpr int kDrivesPerBox = 32;

std::string lunOf(int number) {
    char text[24];
    std::snprintf(text, sizeof text, "000000000000%02X%02X", unsigned((number + 256) & 0xFF),
                  unsigned((((number + 256) >> 8) | 0x40) & 0xFF));
    return text;
}

std::string hex16(unsigned long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llX", value);
    return text;
}

// raidDrives behind the controller in boxes of 32 (one SEP each, device
// numbers from 1000), hbaDrives behind the adapter in a chain of expanders
// of 32 drives and one SEP each.
std::string server(int raidDrives, int hbaDrives) {
    const int boxes = (raidDrives + kDrivesPerBox - 1) / kDrivesPerBox;
    std::string enclosureBoxes, seps;
    for (int b = 0; b < boxes; ++b) {
        std::string drives;
        for (int d = b * kDrivesPerBox; d < (b + 1) * kDrivesPerBox && d < raidDrives; ++d)
            drives += (drives.empty() ? "" : ", ") + std::to_string(d);
        enclosureBoxes += std::string(b ? ", " : "") + R"({"boxIndex": )" + std::to_string(b) + R"(, "serial": "KVB)" +
                          std::to_string(100 + b) + R"(", "bays": 32, "drives": [)" + drives + R"(], "seps": [)" +
                          std::to_string(1000 + b) + "]}";
        seps += R"(, {"kind": "enclosure", "name": "sep)" + std::to_string(b) + R"(", "lunAddress": ")" +
                lunOf(1000 + b) + R"(", "product": "KV ENC NEW 24", "box": )" + std::to_string(b + 1) +
                R"(, "boxIndex": )" + std::to_string(b) + R"(, "logicalUnitName": ")" + hex16(0x5000B5A0000E0000ull + b) +
                R"("})";
    }
    // The expander chain, innermost last.
    std::string chain;
    const int expanders = (hbaDrives + kDrivesPerBox - 1) / kDrivesPerBox;
    for (int e = expanders - 1; e >= 0; --e) {
        const int count = std::min(kDrivesPerBox, hbaDrives - e * kDrivesPerBox);
        std::string phys = R"({"upstream": true}, {"count": )" + std::to_string(count) +
                           R"(, "attached": {"kind": "sasDrive", "name": "d)" + std::to_string(e) +
                           R"(", "sasAddress": ")" + hex16(0x5000B5A0D0000000ull + 0x10000ull * e) + R"("}})";
        phys += R"(, {"virtual": true, "attached": {"kind": "enclosure", "name": "ses)" + std::to_string(e) +
                R"(", "product": "KV EXT SEP", "serial": "KVS)" + std::to_string(e) + R"(", "sasAddress": ")" +
                hex16(0x5000B5A0C0000000ull + e) + R"("}})";
        if (!chain.empty()) phys += R"(, {"attached": )" + chain + "}";
        chain = R"({"kind": "sasExpander", "name": "e)" + std::to_string(e) + R"(", "sasAddress": ")" +
                hex16(0x5000B5A0E0000000ull + e) + R"(", "phys": [)" + phys + "]}";
    }
    return R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "driverVersion": "106.280.0.1024", "slot": 3, "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "serialNumber": "KVBENCH0001",
     "maxLogicalDrives": 64, "maxPhysicalDrives": 1024,
     "physicalDrives": [{"number": 0, "count": )" +
           std::to_string(raidDrives) + R"(}],
     "physicalLuns": [{"type": "sas", "number": 0, "count": )" + std::to_string(raidDrives) +
           R"(}, {"type": "sep", "number": 1000, "count": )" + std::to_string(boxes) + R"(}],
     "enclosureBoxes": [)" + enclosureBoxes + "]}" + seps + R"(]},
  {"name": "hba", "kind": "csmiHba", "interfacePath": "\\\\?\\pci#hba", "instanceId": "PCI\\VEN_1D5A&DEV_0C01\\1",
   "pci": {"vendor": "1D5A", "device": "0C01", "subsystem": "0B52"}, "service": "LSI_SAS2",
   "driverVersion": "4.0.0.0", "slot": 4, "location": "PCI bus 48, device 0, function 0",
   "description": "Kavel SH100 HBA",
   "sasTopology": {"sasAddress": "5000B5A0A0000000", "phys": [{"width": 4, "attached": )" +
           chain + "}]}}]}";
}

// One inventory from an empty root; answers the number of devices below it.
std::size_t reenumerate() {
    Common::shared_ptr<Core::Device> root(new Schema::ModRoot());
    Core::Device::Results results;
    Core::Device::ReenumeratePredicate predicate;
    root->Reenumerate(results, predicate);
    std::size_t devices = 0;
    std::function<void(Core::Device&)> count = [&](Core::Device& d) {
        for (auto it = d.ChildrenBegin(); it != d.ChildrenEnd(); ++it) {
            ++devices;
            count(**it);
        }
    };
    count(*root);
    return devices;
}

std::size_t traceLines(const std::string& path) {
    std::ifstream in(path);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

void EnclosureInventory(benchmark::State& state) {
    const int drives = static_cast<int>(state.range(0));
    CommandCache::setEnabled(false);
    Core::resetLibraryForTesting();
    Core::resetClassDirectoryForTesting();
    Varn::initializeLibrary();
    std::string error;
    std::shared_ptr<sim::Machine> machine = sim::Machine::fromJson(server(drives / 2, drives / 2), error);
    if (!machine) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The commands of one run, counted from the simulator's trace.
    const std::string trace = (std::filesystem::temp_directory_path() / "enclosure_inventory_trace.txt").string();
    std::filesystem::remove(trace);
    platform::setEnv("CORVEX_SIM_TRACE", trace);
    platform::useSimulatedMachine(machine);
    const std::size_t devices = reenumerate();
    machine->storage().setTraceFile(std::string());
    platform::unsetEnv("CORVEX_SIM_TRACE");
    const std::size_t commands = traceLines(trace);
    std::filesystem::remove(trace);

    heapPeak.store(heapNow.load());
    double seconds = 0, cpuSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        benchmark::DoNotOptimize(reenumerate());
        cpuSeconds += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["per_device_cpu_us"] = cpuSeconds * 1e6 / static_cast<double>(state.iterations()) / drives;
    state.counters["per_device_us"] = seconds * 1e6 / static_cast<double>(state.iterations()) / drives;
    state.counters["commands"] = static_cast<double>(commands) / drives;
    state.counters["devices"] = static_cast<double>(devices);
    state.counters["peak_heap_MiB"] = static_cast<double>(heapPeak.load()) / (1024.0 * 1024.0);
    platform::resetStorageIo();
    Core::resetLibraryForTesting();
    Core::resetClassDirectoryForTesting();
}
BENCHMARK(EnclosureInventory)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
