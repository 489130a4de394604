#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/storage_io.h"
#include "platform/text.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/storage_stack.h"

namespace {

const char* kPath = "\\\\?\\pci#ven_9005&dev_028f#4&1#{2accfe60-c130-11d2-b082-00a0c91efb8b}";

std::shared_ptr<sim::Machine> load(const std::string& text) {
    std::string error;
    auto m = sim::Machine::fromJson(text, error);
    EXPECT_TRUE(m) << error;
    return m;
}

std::string twoAdapters(const std::string& faults = "[]") {
    return std::string(R"({"adapters": [
        {"name": "pqi", "interfacePath": "\\\\?\\pci#ven_9005&dev_028f#4&1#{2accfe60-c130-11d2-b082-00a0c91efb8b}",
         "instanceId": "PCI\\VEN_9005&DEV_028F&SUBSYS_06001D5A\\4&1",
         "pci": {"vendor": "9005", "device": "028f", "subsystemVendor": 7514, "subsystem": "0600", "revision": 1},
         "service": "VorelPqi", "driverVersion": "1.2.3.4", "slot": 3,
         "location": "PCI bus 2, device 0, function 0", "description": "Array controller",
         "faults": )") + faults + R"(},
        {"name": "hba", "interfacePath": "\\\\?\\pci#ven_1f7a&dev_0097#4&2#{2accfe60-c130-11d2-b082-00a0c91efb8b}",
         "instanceId": "PCI\\VEN_1F7A&DEV_0097\\4&2", "hardwareIds": ["PCI\\VEN_1F7A&DEV_0097"],
         "service": "LSI_SAS2"}]})";
}

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class SimulatedStorage : public ::testing::Test {
protected:
    void TearDown() override { platform::resetStorageIo(); }

    platform::StorageIo& use(const std::string& scenario) {
        machine = load(scenario);
        platform::useSimulatedStorage(machine);
        return platform::storageIo();
    }

    std::shared_ptr<sim::Machine> machine;
};

TEST_F(SimulatedStorage, NodesOpenByPathAndUnknownRequestsAreInvalidFunctions) {
    platform::StorageIo& io = use(twoAdapters());
    EXPECT_STREQ(io.backendName(), "simulated");
    std::uint32_t error = 99;
    std::string upper = kPath;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto h = io.openNode(upper, platform::kGenericRead | platform::kGenericWrite, 3, platform::kOpenExisting, 0, error);
    ASSERT_NE(h, platform::kInvalidStorageHandle);
    EXPECT_EQ(error, 0u);

    std::uint8_t buffer[64] = {};
    std::uint32_t returned = 7;
    EXPECT_FALSE(io.ioControl(h, platform::kIoctlScsiMiniport, buffer, sizeof buffer, buffer, sizeof buffer, returned,
                              error));
    EXPECT_EQ(error, platform::kErrorInvalidFunction);
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(io.closeNode(h));
    EXPECT_FALSE(io.closeNode(h));
    EXPECT_EQ(machine->storage().openNodeCount(), 0u);

    EXPECT_EQ(io.openNode("\\\\?\\pci#nothing", platform::kGenericRead, 3, 3, 0, error), platform::kInvalidStorageHandle);
    EXPECT_EQ(error, platform::kErrorFileNotFound);
    EXPECT_EQ(io.openNode("", platform::kGenericRead, 3, 3, 0, error), platform::kInvalidStorageHandle);
    EXPECT_EQ(error, platform::kErrorFileNotFound);
    EXPECT_FALSE(io.ioControl(platform::kInvalidStorageHandle, 1, nullptr, 0, nullptr, 0, returned, error));
    EXPECT_EQ(error, platform::kErrorInvalidHandle);
}

TEST_F(SimulatedStorage, AHandlerAnswersItsControlCode) {
    platform::StorageIo& io = use(twoAdapters());
    machine->storage().findAdapter("pqi")->setHandler(platform::kIoctlStorageQueryProperty,
                                                      [](sim::storage::IoControl& r) {
                                                          r.out[0] = 0x5A;
                                                          r.bytesReturned = 1;
                                                          return true;
                                                      });
    std::uint32_t error = 0, returned = 0;
    std::uint8_t reply[8] = {};
    auto h = io.openNode(kPath, platform::kGenericRead, 3, 3, 0, error);
    EXPECT_TRUE(io.ioControl(h, platform::kIoctlStorageQueryProperty, nullptr, 0, reply, sizeof reply, returned, error));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(returned, 1u);
    EXPECT_EQ(reply[0], 0x5A);
    // Every adapter accepts a bus rescan.
    EXPECT_TRUE(io.ioControl(h, platform::kIoctlScsiRescanBus, nullptr, 0, nullptr, 0, returned, error));
    io.closeNode(h);
}

TEST_F(SimulatedStorage, InjectedOpenFailureAndBusyAnswers) {
    platform::StorageIo& io = use(twoAdapters(R"([{"on": "open", "error": 5, "count": 1},
        {"on": "ioctl", "error": "busy", "controlCode": "0x4101C", "count": 2}])"));
    std::uint32_t error = 0, returned = 0;
    EXPECT_EQ(io.openNode(kPath, platform::kGenericRead, 3, 3, 0, error), platform::kInvalidStorageHandle);
    EXPECT_EQ(error, platform::kErrorAccessDenied);
    auto h = io.openNode(kPath, platform::kGenericRead, 3, 3, 0, error);  // only once
    ASSERT_NE(h, platform::kInvalidStorageHandle);
    // Another code is not affected; the rescan is busy twice, then accepted.
    EXPECT_FALSE(io.ioControl(h, platform::kIoctlScsiMiniport, nullptr, 0, nullptr, 0, returned, error));
    EXPECT_EQ(error, 1u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(io.ioControl(h, platform::kIoctlScsiRescanBus, nullptr, 0, nullptr, 0, returned, error));
        EXPECT_EQ(error, platform::kErrorBusy);
    }
    EXPECT_TRUE(io.ioControl(h, platform::kIoctlScsiRescanBus, nullptr, 0, nullptr, 0, returned, error));
    EXPECT_EQ(error, 0u);
    io.closeNode(h);
}

TEST_F(SimulatedStorage, TraceHasOneLinePerRequest) {
    testsupport::ScratchDir dir;
    std::string trace = dir.file("trace.txt");
    platform::setEnv("CORVEX_SIM_TRACE", trace);
    platform::StorageIo& io = use(twoAdapters(R"([{"on": "ioctl", "error": 170}])"));
    platform::unsetEnv("CORVEX_SIM_TRACE");
    std::uint32_t error = 0, returned = 0;
    auto h = io.openNode(kPath, platform::kGenericRead | platform::kGenericWrite, 3, 3, 0, error);
    std::uint8_t srb[28] = {28, 0, 0, 0, 'C', 'S', 'M', 'I', 'A', 'L', 'L', 0, 60, 0, 0, 0, 1};
    io.ioControl(h, platform::kIoctlScsiMiniport, srb, sizeof srb, srb, sizeof srb, returned, error);
    io.closeNode(h);
    io.openNode("\\\\.\\missing", platform::kGenericRead, 3, 3, 0, error);
    auto got = lines(trace);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_NE(got[0].find("open \""), std::string::npos);
    EXPECT_NE(got[0].find("access=0xC0000000 -> handle"), std::string::npos);
    EXPECT_NE(got[1].find("ioctl"), std::string::npos);
    EXPECT_NE(got[1].find("pqi code=0x0004D008 signature=CSMIALL function=0x00000001 in=28 out=28"),
              std::string::npos)
        << got[1];
    EXPECT_NE(got[1].find("(injected) -> error 170"), std::string::npos) << got[1];
    EXPECT_NE(got[2].find("close"), std::string::npos);
    EXPECT_NE(got[3].find("-> error 2"), std::string::npos);
}

TEST_F(SimulatedStorage, ConfigurationManagerTree) {
    platform::StorageIo& io = use(twoAdapters());
    std::vector<std::u16string> paths;
    ASSERT_EQ(io.deviceInterfaces(platform::kStoragePortInterface, paths), platform::kCrSuccess);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(platform::toUtf8(paths[0]), kPath);
    std::vector<std::u16string> disks{u"x"};
    EXPECT_EQ(io.deviceInterfaces(platform::kDiskInterface, disks), platform::kCrSuccess);
    EXPECT_TRUE(disks.empty());

    std::u16string instance;
    ASSERT_EQ(io.interfaceInstanceId(paths[0], instance), platform::kCrSuccess);
    EXPECT_EQ(platform::toUtf8(instance), "PCI\\VEN_9005&DEV_028F&SUBSYS_06001D5A\\4&1");
    platform::DevNode node = 0;
    ASSERT_EQ(io.locateDevNode(instance, node), platform::kCrSuccess);

    std::vector<std::u16string> ids;
    ASSERT_EQ(io.textListProperty(node, platform::DeviceProperty::HardwareIds, ids), platform::kCrSuccess);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(platform::toUtf8(ids[0]), "PCI\\VEN_9005&DEV_028F&SUBSYS_06001D5A&REV_01");
    EXPECT_EQ(platform::toUtf8(ids[1]), "PCI\\VEN_9005&DEV_028F&SUBSYS_06001D5A");
    std::u16string text;
    EXPECT_EQ(io.textProperty(node, platform::DeviceProperty::Service, text), platform::kCrSuccess);
    EXPECT_EQ(platform::toUtf8(text), "VorelPqi");
    EXPECT_EQ(io.textProperty(node, platform::DeviceProperty::LocationInfo, text), platform::kCrSuccess);
    EXPECT_EQ(platform::toUtf8(text), "PCI bus 2, device 0, function 0");
    std::uint32_t slot = 0;
    EXPECT_EQ(io.numberProperty(node, platform::DeviceProperty::UINumber, slot), platform::kCrSuccess);
    EXPECT_EQ(slot, 3u);

    platform::DevNode hba = 0, parent = 0, next = 0, child = 0;
    ASSERT_EQ(io.locateDevNode(u"pci\\ven_1f7a&dev_0097\\4&2", hba), platform::kCrSuccess);
    EXPECT_EQ(io.numberProperty(hba, platform::DeviceProperty::UINumber, slot), platform::kCrNoSuchValue);
    EXPECT_EQ(io.textProperty(hba, platform::DeviceProperty::DriverVersion, text), platform::kCrNoSuchValue);
    ASSERT_EQ(io.nextSibling(node, next), platform::kCrSuccess);
    EXPECT_EQ(next, hba);
    EXPECT_EQ(io.nextSibling(hba, next), platform::kCrNoSuchDevNode);
    ASSERT_EQ(io.parentOf(hba, parent), platform::kCrSuccess);
    ASSERT_EQ(io.firstChild(parent, child), platform::kCrSuccess);
    EXPECT_EQ(child, node);
    EXPECT_EQ(io.firstChild(node, child), platform::kCrNoSuchDevNode);
    std::u16string id;
    ASSERT_EQ(io.deviceId(hba, id), platform::kCrSuccess);
    EXPECT_EQ(platform::toUtf8(id), "PCI\\VEN_1F7A&DEV_0097\\4&2");
    EXPECT_EQ(io.locateDevNode(u"PCI\\NOTHING", node), platform::kCrNoSuchDevNode);
}

TEST_F(SimulatedStorage, RegistrySubKeys) {
    platform::StorageIo& io = use(R"({"registry": {"HKLM\\HARDWARE\\ACPI\\DSDT\\ZJ\\Cell01": {},
        "HARDWARE\\ACPI\\DSDT\\ZJ\\Other\\Deeper": {}}})");
    auto names = io.localMachineSubKeys("HARDWARE\\ACPI\\DSDT\\ZJ");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"Cell01", "OTHER"}));
    EXPECT_FALSE(io.localMachineSubKeys("HARDWARE\\ACPI\\DSDT\\XX"));
}

TEST_F(SimulatedStorage, BadAdapterDescriptionsAreRefused) {
    const char* bad[] = {
        R"({"adapters": {}})",
        R"({"adapters": [{"instanceId": "x"}]})",
        R"({"adapters": [{"interfacePath": "p", "instanceId": "x", "pci": {"vendor": "12", "device": "3456"}}]})",
        R"({"adapters": [{"interfacePath": "p", "instanceId": "x", "faults": [{"on": "read"}]}]})",
    };
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(sim::Machine::fromJson(text, error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(SimulatedStorage, TheExampleScenarioLoads) {
    std::string error;
    auto m = sim::Machine::fromFile(std::string(CORVEX_SOURCE_DIR) + "/examples/servers/storage-adapter.json", error);
    ASSERT_TRUE(m) << error;
    ASSERT_EQ(m->storage().adapterCount(), 1u);
    EXPECT_EQ(m->storage().adapter(0).info().service, "ZJCISSS3");
    EXPECT_EQ(m->storage().adapter(0).info().hardwareIds.front(), "PCI\\VEN_1D5A&DEV_1440&SUBSYS_04401D5A&REV_01");
}

}  // namespace
