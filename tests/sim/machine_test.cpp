#include <gtest/gtest.h>

#include <string>

#include "platform/environment.h"
#include "platform/machine.h"
#include "platform/simulated_machine.h"
#include "platform/text.h"
#include "scratch_dir.h"
#include "sim/machine.h"

#include <fstream>

namespace {

std::shared_ptr<sim::Machine> load(const std::string& text) {
    std::string error;
    auto m = sim::Machine::fromJson(text, error);
    EXPECT_TRUE(m) << error;
    return m;
}

TEST(SimMachine, RegistryKeysAndValues) {
    auto m = load(R"({"registry": {
        "HKLM\\SYSTEM\\CurrentControlSet\\Control\\MiniNT": {},
        "SOFTWARE\\Vendor": {"Count": 3, "Name": "abc", "List": ["x", "y"], "Big": 4294967296,
                             "Raw": {"type": "REG_BINARY", "value": "0a0B"}}}})");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->keyExists("HKEY_LOCAL_MACHINE\\system\\currentcontrolset\\control\\minint"));
    EXPECT_TRUE(m->keyExists("HKLM\\SYSTEM\\CurrentControlSet"));  // the keys above exist
    EXPECT_FALSE(m->keyExists("HKLM\\SYSTEM\\CurrentControlSet\\Control\\MiniN"));
    EXPECT_FALSE(m->keyExists("HKCU\\SOFTWARE\\Vendor"));
    auto count = m->value("HKLM\\Software\\Vendor", "count");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->type, sim::kRegDword);
    EXPECT_EQ(count->data, (std::vector<std::uint8_t>{3, 0, 0, 0}));
    auto name = m->value("HKLM\\SOFTWARE\\Vendor", "Name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->type, sim::kRegString);
    EXPECT_EQ(name->data, (std::vector<std::uint8_t>{'a', 0, 'b', 0, 'c', 0, 0, 0}));
    EXPECT_EQ(m->value("HKLM\\SOFTWARE\\Vendor", "List")->type, sim::kRegMultiString);
    EXPECT_EQ(m->value("HKLM\\SOFTWARE\\Vendor", "Big")->type, sim::kRegQword);
    EXPECT_EQ(m->value("HKLM\\SOFTWARE\\Vendor", "Raw")->data, (std::vector<std::uint8_t>{0x0A, 0x0B}));
    EXPECT_FALSE(m->value("HKLM\\SOFTWARE\\Vendor", "Missing"));
}

TEST(SimMachine, ServicesGetTheirKeys) {
    auto m = load(R"({"services": [{"name": "SmartPqi", "type": "kernel", "start": 4,
                      "binaryPath": "\\SystemRoot\\System32\\drivers\\SmartPqi.sys"}]})");
    ASSERT_TRUE(m);
    ASSERT_NE(m->findService("smartpqi"), nullptr);
    EXPECT_EQ(m->findService("SmartPqi")->state, sim::kServiceRunning);
    auto start = m->value("HKLM\\SYSTEM\\CurrentControlSet\\Services\\SmartPqi", "Start");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->data[0], 4);
}

TEST(SimMachine, RejectsBadScenarios) {
    for (const char* text : {"[1]", "{\"services\": [{\"type\": \"kernel\"}]}", "{not json",
                             "{\"os\": {\"architecture\": \"mips\"}}",
                             "{\"registry\": {\"HKLM\\\\X\": {\"v\": {\"type\": \"REG_WHAT\", \"value\": 1}}}}"}) {
        std::string error;
        EXPECT_FALSE(sim::Machine::fromJson(text, error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

TEST(SimMachine, ExampleScenariosLoad) {
    for (const char* name : {"empty.json", "legacy-basic.json", "offline-winpe.json"}) {
        std::string error;
        auto m = sim::Machine::fromFile(std::string(CORVEX_SOURCE_DIR) + "/examples/servers/" + name, error);
        EXPECT_TRUE(m) << error;
    }
}

TEST(SimulatedBackend, AnswersFromTheScenario) {
    std::string path = std::string(CORVEX_SOURCE_DIR) + "/examples/servers/legacy-basic.json";
    platform::setEnv("CORVEX_SIM_SERVER", path);
    platform::resetMachine();
    platform::Machine& m = platform::machine();
    EXPECT_STREQ(m.backendName(), "simulated");
    EXPECT_EQ(m.systemIdentity().architecture, platform::kArchitectureX64);
    std::uint32_t error = 0;
    auto svc = m.queryService(u"SMARTPQI", error);
    ASSERT_TRUE(svc);
    EXPECT_EQ(svc->binaryPath, u"\\SystemRoot\\System32\\drivers\\SmartPqi.sys");
    EXPECT_FALSE(m.queryService(u"Nope", error));
    EXPECT_EQ(error, platform::kErrorServiceDoesNotExist);
    EXPECT_EQ(m.enumerateServices(platform::kServiceKernelDriver).size(), 1u);
    EXPECT_EQ(m.enumerateServices(platform::kServiceAllDriversAndPrograms).size(), 2u);
    auto devices = m.presentDevices();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ((*devices)[0].hardwareIds.size(), 4u);
    auto model = m.wmiProperty(u"root\\cimv2", u"Win32_ComputerSystem", u"Model");
    ASSERT_TRUE(model);
    EXPECT_EQ((*model)[0].text, u"ProLiant DL380 Gen10");
    auto version = m.versionResource(u"c:/windows/system32/drivers/smartpqi.sys");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->fileVersionMs, 0x00010002u);
    EXPECT_EQ(version->fileVersionLs, 0x00030004u);
    platform::RegistryKeyPath key;
    key.path = u"SOFTWARE\\Corvex\\Samples";
    EXPECT_TRUE(m.registryKeyExists(key));
    key.machineName = u"OTHER";
    EXPECT_FALSE(m.registryKeyExists(key));

#if !defined(_WIN32)
    // Without a scenario Linux has only the simulated backend, an empty
    // machine (Windows would use the real system).
    platform::unsetEnv("CORVEX_SIM_SERVER");
    platform::resetMachine();
    EXPECT_TRUE(platform::machine().enumerateServices(platform::kServiceAllDriversAndPrograms).empty());
#endif
}

TEST(SimulatedBackend, DriverUpdatesAreRecordedOnly) {
    auto m = load(R"({"pnpDevices": [{"hardwareIds": ["PCI\\VEN_1&DEV_2"]}]})");
    platform::useSimulatedMachine(m);
    testsupport::ScratchDir dir;
    std::ofstream(dir.file("x.inf")) << "[Version]\n";
    std::u16string inf = platform::fromUtf8(dir.file("x.inf"));
    bool reboot = true;
    EXPECT_TRUE(platform::machine().updateDriverForDevices(u"pci\\ven_1&dev_2", inf, true, reboot));
    EXPECT_FALSE(reboot);
    EXPECT_FALSE(platform::machine().updateDriverForDevices(u"PCI\\VEN_3", inf, false, reboot));
    // No INF: nothing is updated.
    EXPECT_FALSE(platform::machine().updateDriverForDevices(u"PCI\\VEN_1&DEV_2", u"missing.inf", false, reboot));
    ASSERT_EQ(m->driverUpdates().size(), 3u);
    EXPECT_TRUE(m->driverUpdates()[0].force);
    platform::resetMachine();
}

}  // namespace
