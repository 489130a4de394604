// A whole drive update: one disk task flashing N and 2N drives of one array
// controller (N = 256) through Fenrik images handed to the controller, the
// way the installer runs it, over a storage API that takes every command at
// once. What is measured is the framework's own work: finding and reading
// the image, building each drive's Fenrik image, handing it over in 32 KiB
// chunks, marking it pending and reading the status back, with the banners,
// re-checks and logs of every drive.
//
// Figures:
//   per_drive_us   processor time per drive
//   commands       storage API commands per drive (controller chunks counted
//                  one by one)
//   image_bytes    Fenrik image bytes handed to the controller per drive
//   peak_heap_MiB  the largest heap in use during the run (all allocations
//                  of the process, counted by the global operator new)
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "corvex/devices/flash_device_base.h"
#include "corvex/flash/disk_flash_task.h"
#include "corvex/runtime/component_logger.h"
#include "corvex/xml/component_xml_handler.h"
#include "heap_counter.h"

namespace {

// Takes every command; counts them and the bytes handed over.
class CountingApi : public hal::StorageApiInterface {
public:
    bool IsDevicePresent(std::string) override { return true; }
    bool BMIC_PauseBackgroundActivity(const std::string&) override { return ++commands, true; }
    bool BMIC_ResumeBackgroundActivity(const std::string&) override { return ++commands, true; }
    bool BMIC_WriteDeferredUpdate(const std::string&, const std::uint8_t*, std::uint64_t size,
                                  Corvex::HeartbeatInterface& heartbeat) override {
        for (std::uint64_t at = 0; at < size; at += 32768) {
            heartbeat.beat();
            ++commands;
        }
        bytes += size;
        return true;
    }
    bool BMIC_SetDeferredUpdateStatus(const std::string&, std::uint32_t) override { return ++commands, true; }
    bool BMIC_SenseDeferredUpdateStatus(const std::string&, std::uint8_t* buffer, std::uint64_t& size) override {
        ++commands;
        std::memcpy(buffer + 88, "B200", 4);
        size = 156;
        return true;
    }
    std::uint64_t commands = 0;
    std::uint64_t bytes = 0;
};

template <class Base>
class Node : public Base {
public:
    Node(std::string id, hal::StorageApiInterface* api, std::int32_t type) : Base(std::move(id), api), type_(type) {}
    std::int32_t getType() const override { return type_; }
    std::string getAttribute(const std::string& identifier) const override {
        auto found = attributes.find(identifier);
        return found == attributes.end() ? std::string() : found->second;
    }
    void set(const std::string& name, const std::string& value) {
        attributes[hal::StorageApiInterface::qualify(name)] = value;
    }
    using Base::setController;
    std::map<std::string, std::string> attributes;

private:
    std::int32_t type_;
};

class Drive : public Node<hal::FlashDevice::Disk> {
public:
    using Node::Node;
    bool getWriteBufferModes(std::vector<hal::WriteBufferModeEntry>& out) const override {
        out = {{0, ModeOffsetsSave, 0}};
        return true;
    }
    bool canUseFenrikImage(std::int32_t) const override { return true; }
    bool usesAtaCommands() const override { return false; }
    std::uint32_t getInterfaceKind() const override { return KindSas; }
};

constexpr std::size_t kImageSize = 1 << 20;

void WholeUpdate(benchmark::State& state) {
    const auto drives = static_cast<std::size_t>(state.range(0));
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "corvex-bench-whole-update";
    std::filesystem::create_directories(folder);
    // One image for every drive: t = "disk", our header carrying the
    // package's version (B200), then filler.
    std::string image = "CVXFWIMG";
    for (int shift = 24; shift >= 0; shift -= 8) image += static_cast<char>((kImageSize >> shift) & 0xFF);
    image += "B200    " + std::string(40, ' ') + std::string(4, '\0');
    image.resize(kImageSize, 'F');
    std::ofstream(folder / "746469736b00.fw", std::ios::binary) << image;

    Corvex::ComponentXmlHandler xml;
    xml.parse("<tvk_package><filename>QV100520.exe</filename><name><name_xlate lang='en'>Drive firmware</name_xlate>"
              "</name><alt_name><alt_name_xlate lang='en'>Drives</alt_name_xlate></alt_name><version value='B200'/>"
              "<category key='1001'/><sw_keys><sw_keys_and><sw_key name='ZT1200SAS'><sw_key_expectedpath>"
              "firmware:sd:SAS</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys></tvk_package>");
    CountingApi api;
    Node<hal::FlashDevice::Ctrl> controller("ctrl", &api, hal::DeviceBase::TypeArrayController);
    controller.setController(&controller);
    controller.set("CtrlAttr4KiBFenrik", "1");
    std::vector<std::unique_ptr<Drive>> nodes;
    for (std::size_t i = 0; i < drives; ++i) {
        char serial[32];
        std::snprintf(serial, sizeof serial, "ZT%08zu", i);
        auto drive = std::make_unique<Drive>(serial, &api, hal::DeviceBase::TypePhysicalDrive);
        drive->setController(&controller);
        drive->setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
        drive->set("PhysicalDriveAttrModel", "ZJ      ZT1200SAS");
        drive->set("PhysicalDriveAttrFirmware", "A001");
        drive->set("PhysicalDriveAttrInterface", api.PhysicalDriveAttrInterfaceValueSAS);
        drive->set("PhysicalDriveAttrSerialNumber", serial);
        drive->set("PhysicalDriveAttrSPCRev", "6");
        drive->set("PhysicalDriveAttrTFWDL", "0");
        drive->set("PhysicalDriveAttrActivateUcode", "0");
        nodes.push_back(std::move(drive));
    }

    std::int32_t status = 0;
    std::uint64_t commands = 0;
    std::uint64_t bytes = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        const std::clock_t started = std::clock();
        Corvex::ComponentLogger logger;
        Corvex::FlashTask::Setup setup;
        for (const auto& node : nodes) setup.devices.insert(node.get());
        setup.firmwareFolder = folder.string();
        setup.componentXml = &xml;
        setup.logger = &logger;
        api.commands = api.bytes = 0;
        heapPeak = heapNow.load();
        Corvex::DiskFlashTask task(std::move(setup));
        task.run();
        status = task.getStatus();
        commands = api.commands;
        bytes = api.bytes;
        cpuSeconds += static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
    }
    std::filesystem::remove_all(folder);
    if (status != 21) state.SkipWithError("the update did not end with status 21");
    const double n = static_cast<double>(drives);
    state.counters["per_drive_us"] =
        1e6 * cpuSeconds / (n * static_cast<double>(state.iterations()));
    state.counters["commands"] = static_cast<double>(commands) / n;
    state.counters["image_bytes"] = static_cast<double>(bytes) / n;
    state.counters["peak_heap_MiB"] = static_cast<double>(heapPeak.load()) / (1024.0 * 1024.0);
}

BENCHMARK(WholeUpdate)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
