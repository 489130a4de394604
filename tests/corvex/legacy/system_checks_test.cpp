/*
 * Checks what the component code finds out about the machine it runs on: preinstallation
 * environment, architecture, version, server model, WMI answers and present devices. A test swaps
 * in a machine with useMachine, then asks a free function, a CBaseComponent or a helper class and
 * compares the return value, the message buffer or the log. The server model test also depends on
 * the package folder, because dependency.xml there decides which models are accepted. Its blocks
 * run in order and build on the files and the machine left by earlier blocks.
 */
#include <gtest/gtest.h>

#include <regex>

#include "corvex/legacy/base_component.h"
#include "corvex/legacy/win2000_device_list.h"
#include "corvex/legacy/wmi_query.h"
#include "legacy_fixture.h"

namespace {

using legacytest::LegacyFixture;

class SystemChecksTest : public LegacyFixture {};

TEST_F(SystemChecksTest, PreinstallationEnvironmentFollowsTheMiniNtKey) {
    useMachine("{}");
    EXPECT_EQ(isWinPE(), 0);
    useMachine(R"({"registry": {"HKLM\\SYSTEM\\CurrentControlSet\\Control\\MiniNT": {}}})");
    EXPECT_EQ(isWinPE(), 1);
    // A subkey cannot exist without its parent, so naming "Sub" alone makes MiniNT exist as well.
    useMachine(R"({"registry": {"HKLM\\SYSTEM\\CurrentControlSet\\Control\\MiniNT\\Sub": {"x": 1}}})");
    EXPECT_EQ(isWinPE(), 1);  // whatever the key holds
    useMachine(R"({"registry": {"HKCU\\SYSTEM\\CurrentControlSet\\Control\\MiniNT": {}}})");
    EXPECT_EQ(isWinPE(), 0);
}

TEST_F(SystemChecksTest, SixtyFourBitTest) {
    struct Case {
        const char* os;
        int answer;
        const char* line;
    } cases[] = {
        {R"({"os": {"architecture": "x64"}})", 1, "    - Operating system is 64-bit x64 based.\r\n"},
        {R"({"os": {"architecture": "x86"}})", 0, "    - Operating system is not 64-bit but 32-bit.\r\n"},
        {R"({"os": {"architecture": "arm64"}})", 0, ""},
        {R"({"os": {"platform": "Windows", "architecture": "x64"}})", 0, ""},
    };
    for (const auto& c : cases) {
        // Without this the lines of the case before would still be in the file and the exact
        // comparison below would fail.
        std::filesystem::remove_all(logFolder());
        useMachine(c.os);
        CBaseComponent component;
        component.GetSetupLog()->EnableVerbose();
        component.GetSetupLog()->Open();
        EXPECT_EQ(component.Is64BitOS(), c.answer) << c.os;
        // Removes the bracketed field, the source name and the line number in front of the
        // message, since they change from run to run or with an edit of the source. The log is
        // read while the component still lives, so its lines must already have reached the file.
        std::string log = std::regex_replace(verboseLog(), std::regex("\\[[^\\]]*\\]::system_checks\\.cpp\\[\\d+\\] "), "");
        EXPECT_EQ(log, c.line) << c.os;
    }
}

TEST_F(SystemChecksTest, RuntimeVersionDropsTheBuildFlags) {
    useMachine(R"({"os": {"major": 10, "minor": 0, "build": 17763}})");
    CBaseComponent component;
    component.ReadRuntimeVersion();
    EXPECT_EQ(component.GetOsMajor(), 10u);
    EXPECT_EQ(component.GetOsMinor(), 0u);
    // The build has to come back as the plain 17763; flag bits left in the high part would make
    // the number far larger.
    EXPECT_EQ(component.GetOsBuild(), 17763u);
}

TEST_F(SystemChecksTest, ConsoleSwitchOpensAConsole) {
    auto m = useMachine("{}");
    // Has to come before Init, which reads the command line; the one from SetUp has no switch.
    platform::setCommandLineForTesting(u"host.exe /CONSOLEOUT");
    CBaseComponent component;
    component.Init();
    EXPECT_EQ(m->consoleRequests(), 1);
}

TEST_F(SystemChecksTest, ServerModelAgainstDependencyXml) {
    char16_t message[64] = {};
    {
        // No dependency.xml: supported, without asking for the model.
        useMachine(R"({"computer": {"model": "Unknown Box"}})");
        CBaseComponent component;
        EXPECT_EQ(component.IsSystemModelSupported(message, 64, nullptr), 1);
        // Without a dependency.xml the check still counts as made and passed, and the message
        // buffer stays empty.
        EXPECT_EQ(component.GetModelChecked(), 1u);
        EXPECT_EQ(component.GetModelSupported(), 1u);
        EXPECT_EQ(message[0], 0);
    }
    // From here on the package has a dependency.xml; the last two blocks overwrite it.
    copyPackage({"dependency.xml"});
    {
        // The listed model differs in letter case and trailing blanks only.
        useMachine(R"({"computer": {"model": "Talvik KV380 Mk4 \t"}})");
        CBaseComponent component;
        EXPECT_EQ(component.IsSystemModelSupported(message, 64, nullptr), 1);
    }
    {
        useMachine(R"({"computer": {"model": "Talvik KV580 Mk4"}})");
        CBaseComponent component;
        // The language asked for is "fr", yet the English text is what comes back.
        EXPECT_EQ(component.IsSystemModelSupported(message, 64, u"fr"), 0);
        EXPECT_EQ(std::u16string(message), u"System model not supported.");
        EXPECT_EQ(component.GetModelChecked(), 1u);
        EXPECT_EQ(component.GetModelSupported(), 0u);
        // Seven characters hold six letters and the closing zero, so "System model not supported."
        // is cut to "System".
        char16_t small[7] = {};
        EXPECT_EQ(component.IsSystemModelSupported(small, 7, nullptr), 0);
        EXPECT_EQ(std::u16string(small), u"System");  // cut to the buffer
        // A caller that wants no message may pass a null buffer of size 0 and still gets the
        // answer.
        EXPECT_EQ(component.IsSystemModelSupported(nullptr, 0, nullptr), 0);
    }
    {
        // Another top element: not supported.
        writePackageFile("dependency.xml", "<tvk_install><dependent_hardware><platforms>"
                                           "<platform model=\"Talvik KV580 Mk4\"/></platforms>"
                                           "</dependent_hardware></tvk_install>");
        CBaseComponent component;
        // Cleared because the same text is left from the block before and would hide a message
        // that was not written.
        message[0] = 0;
        EXPECT_EQ(component.IsSystemModelSupported(message, 64, nullptr), 0);
        EXPECT_EQ(std::u16string(message), u"System model not supported.");
    }
    {
        // A dependency.xml that is not well-formed does not load: supported.
        writePackageFile("dependency.xml", "<componentdependencies>");
        // This KV580 machine was refused above; with a file that cannot be parsed it is accepted,
        // just as with no file at all.
        CBaseComponent component;
        EXPECT_EQ(component.IsSystemModelSupported(message, 64, nullptr), 1);
    }
}

// The calls have a fixed order: connect to a namespace, run a query, then read properties. A call
// made too early returns 0.
TEST_F(SystemChecksTest, WmiQuerySteps) {
    useMachine(R"({"computer": {"model": "Box"}})");
    WmiQuery query;
    char16_t out[256] = {};
    EXPECT_EQ(query.GetObjectProperty(u"Model", out), 0);  // no query yet
    EXPECT_EQ(query.RunQuery(u"Win32_ComputerSystem"), 0);  // not connected
    ASSERT_EQ(query.ConnectNamespace(u"ROOT\\CIMV2"), 1);
    ASSERT_EQ(query.RunQuery(u"Win32_ComputerSystem"), 1);
    ASSERT_EQ(query.GetObjectProperty(u"Model", out), 1);
    EXPECT_EQ(std::u16string(out), u"Box");
    EXPECT_EQ(query.GetObjectProperty(u"Manufacturer", out), 0);  // not offered
    // The model is compared like the one in dependency.xml: letter case and trailing blanks do not
    // count.
    EXPECT_EQ(query.IsModel(u"box  "), 1);
    EXPECT_EQ(query.IsModel(nullptr), 0);
    // A failed connect leaves an error code and a matching text behind on the object.
    EXPECT_EQ(query.ConnectNamespace(u""), 0);
    EXPECT_EQ(query.GetErrorCode(), kWmiErrorCom);
    EXPECT_EQ(std::u16string(query.GetErrorText()), u"An error occurred initializing the COM environment.");
}

TEST_F(SystemChecksTest, DeviceList) {
    // One device has two ids and a driver, one has a single id and no driver, and one has no ids.
    useMachine(R"({"pnpDevices": [
        {"hardwareIds": ["PCI\\VEN_1&DEV_2&REV_01", "PCI\\VEN_1&DEV_2"], "driver": {"inf": "oem1.inf", "inbox": true}},
        {"hardwareIds": ["ROOT\\X"]},
        {"hardwareIds": []}]})");
    CWin2000DeviceList list;
    ASSERT_EQ(list.EnumerateDevices(), 1);
    ASSERT_EQ(list.GetDeviceCount(), 3);
    EXPECT_EQ(list.GetDevice(3), nullptr);
    EXPECT_EQ(list.GetDevice(-1), nullptr);
    char16_t ids[64];
    ASSERT_EQ(list.GetDeviceHardwareIds(0, ids, sizeof ids), 1);
    EXPECT_EQ(std::u16string(ids), u"PCI\\VEN_1&DEV_2&REV_01");
    // The ids lie one after another, each closed by a zero. The first has 22 characters, so the
    // second starts at 22 + 1 = 23; that one has 15 and a zero, so the closing empty text is at 23
    // + 16 = 39. That makes 40 characters, or 80 bytes.
    EXPECT_EQ(std::u16string(ids + 23), u"PCI\\VEN_1&DEV_2");
    EXPECT_EQ(ids[23 + 16], 0);  // the list ends with an empty text
    // The size is in bytes, not characters: 40 would be enough characters but is half the bytes
    // needed.
    EXPECT_EQ(list.GetDeviceHardwareIds(0, ids, 40), 0);  // needs 80 bytes
    EXPECT_EQ(list.GetDeviceHardwareIds(2, ids, sizeof ids), 0);  // no ids
    EXPECT_EQ(list.GetDeviceHardwareIds(5, ids, sizeof ids), 0);
    EXPECT_EQ(list.GetDevice(0)->HasDriverFlag(platform::kDriverFlagInbox), 1);
    EXPECT_EQ(std::u16string(list.GetDevice(0)->GetDriver().infName), u"oem1.inf");
    // A device without an installed driver has empty driver data.
    EXPECT_FALSE(list.GetDevice(1)->HasDriver());
    EXPECT_EQ(list.GetDevice(1)->HasDriverFlag(platform::kDriverFlagInbox), 0);
    // A record not made by an enumeration answers nothing.
    W2KDEVINST loose;
    EXPECT_EQ(loose.HasDriverFlag(0xFFFFFFFF), 0);
    std::uint32_t required = 0;
    EXPECT_EQ(loose.GetDeviceRegistryProperty(kDevicePropertyHardwareIds, nullptr, nullptr, 0, &required), 0);
    list.Clear();
    EXPECT_EQ(list.GetDeviceCount(), 0);

    // The component's list: with the flag, only each device's first id.
    CBaseComponent component;
    EXPECT_EQ(component.BuildPresentDeviceList(1), 1);
    ASSERT_EQ(component.GetPresentDevices().size(), 2u);
    EXPECT_EQ(component.GetPresentDevices()[0].hardwareId.str(), u"PCI\\VEN_1&DEV_2&REV_01");
    EXPECT_EQ(component.BuildPresentDeviceList(0), 1);
    // The list is rebuilt, not added to. There are two entries again, as the device without ids
    // gives none and the one with two ids gives one entry, which now holds its second id.
    ASSERT_EQ(component.GetPresentDevices().size(), 2u);
    EXPECT_EQ(component.GetPresentDevices()[0].hardwareId.str(), u"PCI\\VEN_1&DEV_2");
    // The entries keep their copies after the scratch list is gone.
    EXPECT_EQ(std::u16string(component.GetPresentDevices()[0].device.GetDriver().infName), u"oem1.inf");

    useMachine("{}");
    // A machine without devices is a success with an empty list, and the entries of the earlier
    // build are gone.
    EXPECT_EQ(component.BuildPresentDeviceList(0), 1);
    EXPECT_TRUE(component.GetPresentDevices().empty());
}

}  // namespace
