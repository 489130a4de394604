/*
 * Feeds INF text to the simulated setup engine and reads the results back from the machine's
 * registry, services and devices. The engine changes the machine it was built with and reports 0
 * or a setup error code. One test installs registry and service sections from a UTF-16 text; the
 * other creates a root device, which joins the machine's device list once it is installed.
 */
#include "sim/setup/setup_engine.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/machine.h"

namespace {

using sim::setup::InfText;
using sim::setup::SetupEngine;

// Puts the byte order mark FF FE first and a zero byte after each character, so A becomes 41 00.
// This is correct for ASCII input alone. The result contains zero bytes and must travel as
// std::string, not as a C string.
std::string utf16(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

// A doubled percent sign stands for a plain one, a quoted value keeps its comma, and the trailing
// backslash joins the comment line below, which must add nothing to the Name value.
const char* kInf =
    "[Version]\r\n"
    "Signature=\"$Windows NT$\"\r\n"
    "[Pkg.Reg]\r\n"
    "HKLM,SOFTWARE\\Kavel,Level,0x00010001,7\r\n"
    "HKLM,SOFTWARE\\Kavel,Paths,0x00010000,\"a,1\",b\r\n"
    "HKLM,SOFTWARE\\Kavel,Home,0x00020000,%%SystemRoot%%\\kavel\r\n"
    "HKLM,SOFTWARE\\Kavel,Raw,0x00000001,0a,ff\r\n"
    "HKLM,SOFTWARE\\Kavel,Kept,0x00000002,new\r\n"
    "HKLM,SOFTWARE\\Kavel\\Empty,Ignored,0x00000010,x\r\n"
    "HKR,Parameters,Name,,%Desc% \\\r\n"
    "   ; a comment after the joined line\r\n"
    "[Pkg.Del]\r\n"
    "HKLM,SOFTWARE\\Kavel,Old\r\n"
    "[Pkg.Install]\r\n"
    "AddReg=Pkg.Reg\r\n"
    "DelReg=Pkg.Del\r\n"
    "[Pkg.Services]\r\n"
    "AddService=kvlraid,0x00000002,Pkg.Service\r\n"
    "[Pkg.Service]\r\n"
    "ServiceType=1\r\n"
    "StartType=0x3\r\n"
    "ServiceBinary=%12%\\kvlraid.sys\r\n"
    "AddReg=Pkg.ServiceReg\r\n"
    "[Pkg.ServiceReg]\r\n"
    "HKR,Parameters,BusType,0x00010001,8\r\n"
    "[Strings]\r\n"
    "Desc=\"Kavel Array, storage\"\r\n";

TEST(SetupEngine, InstallsRegistryLinesAndServicesFromAUtf16Inf) {
    sim::Machine m;
    // Kept and Old exist beforehand so that the no-overwrite flag and the delete section have
    // something to act on.
    m.setValue("HKLM\\SOFTWARE\\Kavel", "Kept", sim::RegistryValue::string("old"));
    m.setValue("HKLM\\SOFTWARE\\Kavel", "Old", sim::RegistryValue::dword(1));
    InfText inf = InfText::parse(utf16(kInf));
    SetupEngine engine(m);
    EXPECT_EQ(engine.installSection(inf, "pkg.install", sim::setup::kInstallFiles, "HKEY_LOCAL_MACHINE\\X"), 0u);
    EXPECT_FALSE(m.value("HKLM\\SOFTWARE\\Kavel", "Level"));  // registry lines only with kInstallRegistry
    EXPECT_EQ(engine.installSection(inf, "Pkg.Install", sim::setup::kInstallRegistry, "HKEY_LOCAL_MACHINE\\X"), 0u);
    EXPECT_EQ(m.value("HKLM\\SOFTWARE\\Kavel", "Level")->data, sim::RegistryValue::dword(7).data);
    EXPECT_EQ(m.value("HKLM\\SOFTWARE\\Kavel", "Paths")->data, sim::RegistryValue::multiString({"a,1", "b"}).data);
    auto home = m.value("HKLM\\SOFTWARE\\Kavel", "Home");
    EXPECT_EQ(home->type, sim::kRegExpandString);
    EXPECT_EQ(home->data, sim::RegistryValue::string("%SystemRoot%\\kavel").data);
    EXPECT_EQ(m.value("HKLM\\SOFTWARE\\Kavel", "Raw")->data, (std::vector<std::uint8_t>{0x0A, 0xFF}));
    // Flag 0x2 leaves an existing value alone.
    EXPECT_EQ(m.value("HKLM\\SOFTWARE\\Kavel", "Kept")->data, sim::RegistryValue::string("old").data);
    // Flag 0x10 creates the key and drops the value.
    EXPECT_TRUE(m.keyExists("HKLM\\SOFTWARE\\Kavel\\Empty"));
    EXPECT_FALSE(m.value("HKLM\\SOFTWARE\\Kavel\\Empty", "Ignored"));
    // HKR is resolved against the root passed to installSection, here X.
    EXPECT_EQ(m.value("HKLM\\X\\Parameters", "Name")->data, sim::RegistryValue::string("Kavel Array, storage").data);
    EXPECT_FALSE(m.value("HKLM\\SOFTWARE\\Kavel", "Old"));
    EXPECT_EQ(engine.installSection(inf, "Missing", sim::setup::kInstallRegistry, "HKLM"),
              sim::setup::kSetupSectionNotFound);

    EXPECT_EQ(engine.installServices(inf, "Pkg.Services"), 0u);
    const sim::Service* s = m.findService("KVLRAID");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->startType, 3u);
    EXPECT_EQ(s->state, sim::kServiceStopped);
    EXPECT_EQ(s->binaryPath, "\\SystemRoot\\System32\\drivers\\kvlraid.sys");
    // Within a service's AddReg section HKR means the service's own key.
    EXPECT_EQ(m.value("HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvlraid\\Parameters", "BusType")->data,
              sim::RegistryValue::dword(8).data);
    EXPECT_EQ(engine.installServices(inf, "Pkg.Services"), sim::setup::kSetupServiceExists);
}

TEST(SetupEngine, RootDevicesTakeTheLastModelLine) {
    sim::Machine m;
    // The manufacturer line adds the NTamd64 suffix, so the models come from [Models.NTamd64] and
    // Old board is passed over.
    InfText inf = InfText::parse(
        "[Manufacturer]\nKavel=Models,NTamd64\n[Models]\nOld board=Old_Inst,ROOT\\KVLOLD\n"
        "[Models.NTamd64]\nKavel board=Kvl_Inst,ROOT\\KVLBOARD,ROOT\\KVLANY\n");
    SetupEngine engine(m);
    std::uint32_t error = 1;
    auto device = engine.createRootDevice(inf, "kvl.inf", "{4D36E97B-E325-11CE-BFC1-08002BE10318}", "kvlboard", error);
    ASSERT_TRUE(device);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(device->hardwareIds(), (std::vector<std::string>{"ROOT\\KVLBOARD", "ROOT\\KVLANY"}));
    // Creating the device leaves the machine's list empty; install() adds it.
    EXPECT_TRUE(m.devices().empty());
    EXPECT_EQ(device->install(), 0u);
    ASSERT_EQ(m.devices().size(), 1u);
    EXPECT_EQ(m.devices()[0].instanceId, "ROOT\\KVLBOARD\\0000");
    EXPECT_EQ(m.devices()[0].driver->section, "Kvl_Inst");
    EXPECT_EQ(m.devices()[0].driver->infName, "kvl.inf");
    EXPECT_TRUE(m.value("HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ROOT\\KVLBOARD\\0000", "HardwareID"));
    // The board is installed by now, so a second creation gives null and an error code.
    EXPECT_FALSE(engine.createRootDevice(inf, "kvl.inf", "{x}", "KVLBOARD", error));
    EXPECT_EQ(error, sim::setup::kSetupDeviceInstanceExists);
}

}  // namespace
