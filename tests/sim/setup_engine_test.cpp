#include "sim/setup/setup_engine.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/machine.h"

namespace {

using sim::setup::InfText;
using sim::setup::SetupEngine;

std::string utf16(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

const char* kInf =
    "[Version]\r\n"
    "Signature=\"$Windows NT$\"\r\n"
    "[Pkg.Reg]\r\n"
    "HKLM,SOFTWARE\\Zentro,Level,0x00010001,7\r\n"
    "HKLM,SOFTWARE\\Zentro,Paths,0x00010000,\"a,1\",b\r\n"
    "HKLM,SOFTWARE\\Zentro,Home,0x00020000,%%SystemRoot%%\\zentro\r\n"
    "HKLM,SOFTWARE\\Zentro,Raw,0x00000001,0a,ff\r\n"
    "HKLM,SOFTWARE\\Zentro,Kept,0x00000002,new\r\n"
    "HKLM,SOFTWARE\\Zentro\\Empty,Ignored,0x00000010,x\r\n"
    "HKR,Parameters,Name,,%Desc% \\\r\n"
    "   ; a comment after the joined line\r\n"
    "[Pkg.Del]\r\n"
    "HKLM,SOFTWARE\\Zentro,Old\r\n"
    "[Pkg.Install]\r\n"
    "AddReg=Pkg.Reg\r\n"
    "DelReg=Pkg.Del\r\n"
    "[Pkg.Services]\r\n"
    "AddService=zenraid,0x00000002,Pkg.Service\r\n"
    "[Pkg.Service]\r\n"
    "ServiceType=1\r\n"
    "StartType=0x3\r\n"
    "ServiceBinary=%12%\\zenraid.sys\r\n"
    "AddReg=Pkg.ServiceReg\r\n"
    "[Pkg.ServiceReg]\r\n"
    "HKR,Parameters,BusType,0x00010001,8\r\n"
    "[Strings]\r\n"
    "Desc=\"Zentro RAID, storage\"\r\n";

TEST(SetupEngine, InstallsRegistryLinesAndServicesFromAUtf16Inf) {
    sim::Machine m;
    m.setValue("HKLM\\SOFTWARE\\Zentro", "Kept", sim::RegistryValue::string("old"));
    m.setValue("HKLM\\SOFTWARE\\Zentro", "Old", sim::RegistryValue::dword(1));
    InfText inf = InfText::parse(utf16(kInf));
    SetupEngine engine(m);
    EXPECT_EQ(engine.installSection(inf, "pkg.install", sim::setup::kInstallFiles, "HKEY_LOCAL_MACHINE\\X"), 0u);
    EXPECT_FALSE(m.value("HKLM\\SOFTWARE\\Zentro", "Level"));  // registry lines only with kInstallRegistry
    EXPECT_EQ(engine.installSection(inf, "Pkg.Install", sim::setup::kInstallRegistry, "HKEY_LOCAL_MACHINE\\X"), 0u);
    EXPECT_EQ(m.value("HKLM\\SOFTWARE\\Zentro", "Level")->data, sim::RegistryValue::dword(7).data);
    EXPECT_EQ(m.value("HKLM\\SOFTWARE\\Zentro", "Paths")->data, sim::RegistryValue::multiString({"a,1", "b"}).data);
    auto home = m.value("HKLM\\SOFTWARE\\Zentro", "Home");
    EXPECT_EQ(home->type, sim::kRegExpandString);
    EXPECT_EQ(home->data, sim::RegistryValue::string("%SystemRoot%\\zentro").data);
    EXPECT_EQ(m.value("HKLM\\SOFTWARE\\Zentro", "Raw")->data, (std::vector<std::uint8_t>{0x0A, 0xFF}));
    EXPECT_EQ(m.value("HKLM\\SOFTWARE\\Zentro", "Kept")->data, sim::RegistryValue::string("old").data);
    EXPECT_TRUE(m.keyExists("HKLM\\SOFTWARE\\Zentro\\Empty"));
    EXPECT_FALSE(m.value("HKLM\\SOFTWARE\\Zentro\\Empty", "Ignored"));
    EXPECT_EQ(m.value("HKLM\\X\\Parameters", "Name")->data, sim::RegistryValue::string("Zentro RAID, storage").data);
    EXPECT_FALSE(m.value("HKLM\\SOFTWARE\\Zentro", "Old"));
    EXPECT_EQ(engine.installSection(inf, "Missing", sim::setup::kInstallRegistry, "HKLM"),
              sim::setup::kSetupSectionNotFound);

    EXPECT_EQ(engine.installServices(inf, "Pkg.Services"), 0u);
    const sim::Service* s = m.findService("ZENRAID");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->startType, 3u);
    EXPECT_EQ(s->state, sim::kServiceStopped);
    EXPECT_EQ(s->binaryPath, "\\SystemRoot\\System32\\drivers\\zenraid.sys");
    EXPECT_EQ(m.value("HKLM\\SYSTEM\\CurrentControlSet\\Services\\zenraid\\Parameters", "BusType")->data,
              sim::RegistryValue::dword(8).data);
    EXPECT_EQ(engine.installServices(inf, "Pkg.Services"), sim::setup::kSetupServiceExists);
}

TEST(SetupEngine, RootDevicesTakeTheLastModelLine) {
    sim::Machine m;
    InfText inf = InfText::parse(
        "[Manufacturer]\nZentro=Models,NTamd64\n[Models]\nOld board=Old_Inst,ROOT\\ZENOLD\n"
        "[Models.NTamd64]\nZentro board=Zen_Inst,ROOT\\ZENBOARD,ROOT\\ZENANY\n");
    SetupEngine engine(m);
    std::uint32_t error = 1;
    auto device = engine.createRootDevice(inf, "zen.inf", "{4D36E97B-E325-11CE-BFC1-08002BE10318}", "zenboard", error);
    ASSERT_TRUE(device);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(device->hardwareIds(), (std::vector<std::string>{"ROOT\\ZENBOARD", "ROOT\\ZENANY"}));
    EXPECT_TRUE(m.devices().empty());
    EXPECT_EQ(device->install(), 0u);
    ASSERT_EQ(m.devices().size(), 1u);
    EXPECT_EQ(m.devices()[0].instanceId, "ROOT\\ZENBOARD\\0000");
    EXPECT_EQ(m.devices()[0].driver->section, "Zen_Inst");
    EXPECT_EQ(m.devices()[0].driver->infName, "zen.inf");
    EXPECT_TRUE(m.value("HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ROOT\\ZENBOARD\\0000", "HardwareID"));
    EXPECT_FALSE(engine.createRootDevice(inf, "zen.inf", "{x}", "ZENBOARD", error));
    EXPECT_EQ(error, sim::setup::kSetupDeviceInstanceExists);
}

}  // namespace
