// The command road: controller (BMIC) and SCSI commands sent from their
// device transports through the command cache, the storage I/O layer's entry
// points and the platform layer to a simulated RAID controller and its
// drives, with the command cache off and on.
//
// The stream, repeated: four controller reads (identify controller, sense
// maintenance, bus parameters and subsystem information) and, for each of
// the controller's four drives, INQUIRY, VPD pages 80h and 83h and READ
// CAPACITY(16): 20 read commands. The third run adds a TEST UNIT READY (a
// command without data, which empties the controller's cache entry) every
// 100 commands.
//
// Figures per command:
//   library_ns   processor time spent in the library: the whole road less
//                the platform's storage calls
//   platform_ns  processor time spent inside the platform's storage calls
//                (opening a device node, the I/O control, closing it): the
//                simulated machine here, the operating system and the device
//                on a real server
//   hit_ratio    the share of commands answered without any platform call
//   ioctls       I/O controls sent per command
// The run's processor time is split between library and platform in the
// proportion of the elapsed time measured around each platform call, so that
// other load on the machine does not count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/simulated_machine.h"
#include "platform/simulated_storage_io.h"
#include "platform/storage_io.h"
#include "sim/machine.h"
#include "varn/commands/bmic_traits.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/scsi_commands.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/storage_adapter_discovery.h"
#include "varn/transport/command_cache.h"
#include "varn/transport/concrete_bmic_device.h"
#include "varn/transport/concrete_scsi_device.h"
#include "varn/transport/physical_device_map.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Interface::SysMod;

// A CISS RAID controller on the maker's driver with four SAS drives.
const char* kServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\ciss", "instanceId": "PCI\\CISS\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "ciss-ctrl",
                "physicalLuns": [{"type": "sas", "number": 0, "count": 4}]}]}]})";

// The simulated backend of the storage calls, timed and counted.
class WatchedStorageIo final : public platform::StorageIo {
public:
    explicit WatchedStorageIo(std::unique_ptr<platform::StorageIo> inner) : inner_(std::move(inner)) {}

    Clock::duration platformTime{};
    std::uint64_t ioControls = 0;

private:
    // The call, its time added to platformTime.
    template <class Call>
    auto timed(Call call) {
        const auto start = Clock::now();
        auto result = call();
        platformTime += Clock::now() - start;
        return result;
    }

public:

    const char* backendName() const override { return inner_->backendName(); }
    platform::StorageHandle openNode(const std::string& path, std::uint32_t access, std::uint32_t shareMode,
                                     std::uint32_t creationDisposition, std::uint32_t flags,
                                     std::uint32_t& error) override {
        return timed([&] { return inner_->openNode(path, access, shareMode, creationDisposition, flags, error); });
    }
    bool closeNode(platform::StorageHandle handle) override {
        return timed([&] { return inner_->closeNode(handle); });
    }
    using platform::StorageIo::ioControl;
    bool ioControl(platform::StorageHandle handle, std::uint32_t controlCode, const void* in, std::uint32_t inSize,
                   void* out, std::uint32_t outSize, std::uint32_t& bytesReturned, std::uint32_t& error,
                   const platform::RequestWait& wait) override {
        ++ioControls;
        return timed([&] {
            return inner_->ioControl(handle, controlCode, in, inSize, out, outSize, bytesReturned, error, wait);
        });
    }
    std::uint32_t deviceInterfaces(const platform::Guid& interfaceClass, std::vector<std::u16string>& paths) override {
        return inner_->deviceInterfaces(interfaceClass, paths);
    }
    std::uint32_t interfaceInstanceId(std::u16string_view interfacePath, std::u16string& instanceId) override {
        return inner_->interfaceInstanceId(interfacePath, instanceId);
    }
    std::uint32_t locateDevNode(std::u16string_view instanceId, platform::DevNode& node) override {
        return inner_->locateDevNode(instanceId, node);
    }
    std::uint32_t deviceId(platform::DevNode node, std::u16string& id) override {
        return inner_->deviceId(node, id);
    }
    std::uint32_t parentOf(platform::DevNode node, platform::DevNode& parent) override {
        return inner_->parentOf(node, parent);
    }
    std::uint32_t firstChild(platform::DevNode node, platform::DevNode& child) override {
        return inner_->firstChild(node, child);
    }
    std::uint32_t nextSibling(platform::DevNode node, platform::DevNode& sibling) override {
        return inner_->nextSibling(node, sibling);
    }
    std::uint32_t textProperty(platform::DevNode node, platform::DeviceProperty property,
                               std::u16string& value) override {
        return inner_->textProperty(node, property, value);
    }
    std::uint32_t textListProperty(platform::DevNode node, platform::DeviceProperty property,
                                   std::vector<std::u16string>& values) override {
        return inner_->textListProperty(node, property, values);
    }
    std::uint32_t numberProperty(platform::DevNode node, platform::DeviceProperty property,
                                 std::uint32_t& value) override {
        return inner_->numberProperty(node, property, value);
    }
    std::optional<std::vector<std::string>> localMachineSubKeys(const std::string& keyPath) override {
        return inner_->localMachineSubKeys(keyPath);
    }
    platform::VolumeSearch findFirstVolume(std::string& name, std::uint32_t& error) override {
        return inner_->findFirstVolume(name, error);
    }
    bool findNextVolume(platform::VolumeSearch search, std::string& name, std::uint32_t& error) override {
        return inner_->findNextVolume(search, name, error);
    }
    bool findVolumeClose(platform::VolumeSearch search) override { return inner_->findVolumeClose(search); }
    bool volumePathNames(const std::string& volumeName, char* buffer, std::uint32_t bufferLength,
                         std::uint32_t& returnLength, std::uint32_t& error) override {
        return inner_->volumePathNames(volumeName, buffer, bufferLength, returnLength, error);
    }
    std::string windowsDirectory() override { return inner_->windowsDirectory(); }
    std::optional<std::string> fileVersionText(const std::string& path) override {
        return inner_->fileVersionText(path);
    }

private:
    std::unique_ptr<platform::StorageIo> inner_;
};

// Keeps the adapters of the maker's drivers as the driver table classifies
// them.
class DriverTablePredicate : public Discovery::StorageAdapterDiscoveryPredicate {
public:
    bool accept(const DeviceAddressFields& fields, Discovery::EnStorageAdapterType& kind) override {
        if (!Discovery::lookupAdapterDriver(fields[FieldDriver], kind)) kind = Discovery::AdapterOther;
        return true;
    }
};

// TEST UNIT READY: a command without data.
class TestUnitReady : public ScsiCommand {
public:
    bool send(SCSIDevice& device) override {
        std::uint8_t cdb[6] = {};
        return transmit(device, cdb, sizeof cdb, NoData, nullptr, 0);
    }
};

template <class Trait>
bool controllerRead(ConcreteBMICDevice& controller) {
    SenseControllerCommand<Trait> command;
    return command.execute(controller);
}

// The simulated server, the command cache as asked, the controller's and
// its drives' transports, and the stream of commands over them.
class Road {
public:
    Road(bool cacheOn, std::size_t writeEvery, std::string& error) {
        machine_ = sim::Machine::fromJson(kServer, error);
        if (!machine_) return;
        platform::useSimulatedMachine(machine_);
        auto watched = std::make_unique<WatchedStorageIo>(platform::makeSimulatedStorageIo());
        io_ = watched.get();
        platform::useStorageBackend(std::move(watched));

        CommandCache::setEnabled(cacheOn);
        CommandCache::setDeviceCacheEnabled(cacheOn);
        CommandCache::AddressList raid, csmi, nvme, other;
        DriverTablePredicate predicate;
        CommandCache::discoverStorageAdapters(raid, csmi, nvme, other, predicate);
        if (raid.size() != 1) {
            error = "the server's RAID controller was not found";
            return;
        }
        controllerAddress_ = raid.front();
        controller_ = std::make_unique<ConcreteBMICDevice>(controllerAddress_, 32, 128);
        ConcreteSCSIDevice controllerScsi(controllerAddress_);
        Core::SysMod::PhysicalDeviceMap map(controllerScsi);
        for (auto it = map.begin(0); it != map.end(0); ++it) drives_.push_back(std::make_unique<ConcreteSCSIDevice>(*it));
        if (drives_.size() != 4) {
            error = "the controller did not list its four drives";
            return;
        }
        buildStream(writeEvery);
        // One pass that every command must survive; it also learns the
        // controller's reply sizes.
        for (std::size_t i = 0; i < stream_.size(); ++i)
            if (!stream_[i]()) {
                error = "command " + std::to_string(i) + " of the stream failed";
                return;
            }
    }
    ~Road() {
        CommandCache::setEnabled(false);
        platform::resetStorageIo();
    }

    const std::vector<std::function<bool()>>& stream() const { return stream_; }
    WatchedStorageIo& io() { return *io_; }

private:
    void buildStream(std::size_t writeEvery) {
        ConcreteBMICDevice& c = *controller_;
        std::vector<std::function<bool()>> reads = {
            [&c] { return controllerRead<IdentifyControllerTrait>(c); },
            [&c] { return controllerRead<SenseMaintenanceTrait>(c); },
            [&c] { return controllerRead<SenseBusParametersTrait>(c); },
            [&c] { return controllerRead<SenseSubsystemInformationTrait>(c); },
        };
        for (auto& drive : drives_) {
            ConcreteSCSIDevice& d = *drive;
            reads.push_back([&d] {
                std::uint8_t data[ReportStandardInquiry::length];
                return ReportStandardInquiry(data).execute(d);
            });
            reads.push_back([&d] {
                std::uint8_t data[255];
                return VPDPage80(data).execute(d);
            });
            reads.push_back([&d] {
                std::uint8_t data[255];
                return SCSIReadVPDPage(data, sizeof data, 0x83).execute(d);
            });
            reads.push_back([&d] {
                ReadCapacity16Data data{};
                return SCSIReadCapacity16(0, &data).execute(d);
            });
        }
        // The stream is as long as the write interval (one round at least),
        // the reads in turn, the last command the write.
        const std::size_t length = writeEvery ? writeEvery : reads.size();
        for (std::size_t i = 0; i < length; ++i) stream_.push_back(reads[i % reads.size()]);
        if (writeEvery) {
            ConcreteSCSIDevice& d = *drives_.front();
            stream_.back() = [&d] { return TestUnitReady().execute(d); };
        }
    }

    std::shared_ptr<sim::Machine> machine_;
    WatchedStorageIo* io_ = nullptr;
    std::string controllerAddress_;
    std::unique_ptr<ConcreteBMICDevice> controller_;
    std::vector<std::unique_ptr<ConcreteSCSIDevice>> drives_;
    std::vector<std::function<bool()>> stream_;
};

// Arguments: cache on (0 or 1), a write every so many commands (0: none).
void CommandRoad(benchmark::State& state) {
    std::string error;
    Road road(state.range(0) != 0, static_cast<std::size_t>(state.range(1)), error);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto& stream = road.stream();
    WatchedStorageIo& io = road.io();
    io.platformTime = {};
    io.ioControls = 0;

    std::uint64_t commands = 0, hits = 0, failures = 0;
    std::size_t next = 0;
    const auto start = Clock::now();
    const std::clock_t processorStart = std::clock();
    for (auto _ : state) {
        const std::uint64_t before = io.ioControls;
        failures += !stream[next]();
        hits += io.ioControls == before;
        ++commands;
        if (++next == stream.size()) next = 0;
    }
    const double processorNs = 1e9 * static_cast<double>(std::clock() - processorStart) / CLOCKS_PER_SEC;
    const auto elapsed = Clock::now() - start;

    if (failures) state.SkipWithError("commands failed during the run");
    const double perCommand = commands ? 1.0 / static_cast<double>(commands) : 0.0;
    const auto ns = [](Clock::duration d) { return static_cast<double>(std::chrono::nanoseconds(d).count()); };
    const double platformShare = elapsed.count() > 0 ? ns(io.platformTime) / ns(elapsed) : 0.0;
    state.counters["library_ns"] = processorNs * (1.0 - platformShare) * perCommand;
    state.counters["platform_ns"] = processorNs * platformShare * perCommand;
    state.counters["hit_ratio"] = static_cast<double>(hits) * perCommand;
    state.counters["ioctls"] = static_cast<double>(io.ioControls) * perCommand;
    state.SetItemsProcessed(static_cast<std::int64_t>(commands));
}
BENCHMARK(CommandRoad)->ArgNames({"cache", "write_every"})->Args({0, 0})->Args({1, 0})->Args({1, 100});

}  // namespace
