/*
 * Checks the separate tests behind the install state (operating system, edition, disk space,
 * hardware, installed version, pending removal) and then their combination in GetInstallState.
 * MachineSetup is turned into JSON, component() loads it as the simulated machine and prepares a
 * component from the package files, and installState() unpacks the returned record into a state
 * number and a message. The machine is shared state that is consulted when a question is asked, so
 * it has to be in place first, and replacing it changes the answers of a component that already
 * exists.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "corvex/legacy/base_component.h"
#include "corvex/legacy/file_version.h"
#include "legacy_fixture.h"

namespace {

using legacytest::LegacyFixture;

// Strips the time, source file and line from each log entry, so expectations survive edits to the
// logging code: "[09:15:02]::some_file.cpp[42] Match found" becomes "Match found". Only file names
// of lower-case letters, digits and underscores are recognised.
std::string withoutHeaders(const std::string& log) {
    return std::regex_replace(log, std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\]::[a-z0-9_]+\\.cpp\\[\\d+\\] "), "");
}

// The defaults restrict nothing: service pack -1 accepts any level and the build range spans all
// 32-bit values. A major or minor of -1 is likewise a wildcard, but an edition of 0 matches no
// system.
SupportedOSEntry osEntry(const char16_t* platform, int major, int minor, std::uint16_t edition, int servicePack = -1,
                         std::uint32_t minimumBuild = 0, std::uint32_t maximumBuild = 0xFFFFFFFF) {
    SupportedOSEntry e;
    std::u16string p(platform);
    // The copy takes its length from the name alone, so the name must be shorter than the platform
    // field.
    std::copy(p.begin(), p.end(), e.platform);
    e.major = major;
    e.minor = minor;
    e.edition = edition;
    e.servicePack = servicePack;
    e.minimumBuild = minimumBuild;
    e.maximumBuild = maximumBuild;
    return e;
}

// Holds little beyond the service entry. The name PkgDrv has to agree with the service and
// registry records that MachineSetup writes.
const char* kPackageInf =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=SCSIAdapter\r\n"
    "ClassGUID={4D36E97B-E325-11CE-BFC1-08002BE10318}\r\n"
    "[Inst.Services]\r\nAddService = PkgDrv, 2, Svc\r\n[Svc]\r\nServiceType = 1\r\nStartType = 3\r\n";

// Asks for version 2.10, 2048 KB of free space and a PCI device with vendor 9005 and device 028F.
// The default MachineSetup meets all three.
const char* kPackageDefinition =
    "<tvk_package><version value=\"2.10\"/><prerequisites><required_diskspace size_kb=\"2048\"/>"
    "<supported_devices><supported_devices_and><supported_device type=\"pci\">"
    "<supported_device_data name=\"ven\">9005</supported_device_data>"
    "<supported_device_data name=\"dev\">028F</supported_device_data>"
    "</supported_device></supported_devices_and></supported_devices></prerequisites></tvk_package>";

// The same path is spelled out in the JSON of MachineSetup and of the version test; a change here
// has to be made there as well.
const char* kTarget = "C:\\Windows\\system32\\drivers\\pkgdrv.sys";

// A machine on which the package's driver may be installed.
struct MachineSetup {
    std::string os = R"({"major": 10, "minor": 0, "build": 20348, "architecture": "x64", "productInfo": 7})";
    bool device = true;
    bool service = true;
    // Content of the service's Enum key: a count, then the device instances numbered from 0. Entry
    // 0 must equal the instanceId in json() for the service to be tied to the present device.
    std::string serviceValues = R"("Count": 1, "0": "PCI\\VEN_9005&DEV_028F\\1")";
    // Equals the package's 2.10 once missing parts count as zero. An empty string leaves the file
    // version out of the machine.
    std::string fileVersion = "2.10.0.0";
    std::string disks = R"([{"drive": "C:", "freeBytes": 1073741824}])";

    // The strings are inserted as they stand, so each must already be valid JSON with its
    // backslashes doubled. Turning service off drops both the service record and its Enum key, so
    // the two cannot disagree.
    std::string json() const {
        std::string j = "{\"os\": " + os + ", \"disks\": " + disks;
        if (device)
            j += R"(, "pnpDevices": [{"instanceId": "PCI\\VEN_9005&DEV_028F\\1",
                   "hardwareIds": ["PCI\\VEN_9005&DEV_028F&SUBSYS_06001D5A", "PCI\\VEN_9005&DEV_028F"]}])";
        if (service)
            j += R"(, "services": [{"name": "PkgDrv", "type": "kernel", "start": 3}],
                   "registry": {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\PkgDrv\\Enum": {)" +
                 serviceValues + "}}";
        if (!fileVersion.empty())
            j += R"(, "fileVersions": [{"path": "C:\\Windows\\system32\\drivers\\pkgdrv.sys", "fileVersion": ")" +
                 fileVersion + "\"}]";
        return j + "}";
    }
};

class InstallStateTest : public LegacyFixture {
protected:
    void SetUp() override {
        LegacyFixture::SetUp();
        writePackageFile("pkg.inf", kPackageInf);
        writePackageFile("qv1.xml", kPackageDefinition);
    }

    // A component for the package on the machine, its logs open.
    std::unique_ptr<CBaseComponent> component(const MachineSetup& setup) {
        // Loaded before the component is created, so that everything the component reads comes
        // from this setup.
        useMachine(setup.json());
        auto c = std::make_unique<CBaseComponent>();
        c->GetSetupLog()->EnableVerbose();
        c->GetSetupLog()->Open();
        // EXPECT is needed because ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_EQ(c->ReadPackageDefinition(u"qv1.xml"), 0);
        // The type matters for the result: with the legacy type, the same machine is reported as
        // not installed.
        c->SetInfFile(u"pkg.inf", kInstallTypePnp);
        c->SetTargetFile(platform::fromUtf8(kTarget).c_str());
        return c;
    }

    struct State {
        std::uint32_t state = 0;
        std::u16string message;
    };
    static State installState(CBaseComponent& c, const char16_t* language = u"en") {
        // The record is a 4-byte state followed by 1024 UTF-16 characters: 4 + 2048 = 2052 bytes,
        // the smallest size that is accepted.
        alignas(4) unsigned char record[2052];
        // Filled with a pattern so that a field left unwritten shows up: an untouched state would
        // read 0xABABABAB instead of a plausible 0.
        std::memset(record, 0xAB, sizeof record);
        EXPECT_EQ(c.GetInstallState(record, sizeof record, language), 1);
        State s;
        std::memcpy(&s.state, record, 4);
        char16_t message[1024];
        std::memcpy(message, record + 4, sizeof message);
        // Forces an end to the text, so a message without a terminator fails the comparison rather
        // than reading past the array.
        message[1023] = 0;
        s.message = message;
        return s;
    }
};

TEST_F(InstallStateTest, OperatingSystemEntriesMatchTheSimulatedSystem) {
    // The minor version -1 accepts both 6.0 and 6.1. An edition matches when the mask holds every
    // bit of the current one: product 7 gives 0xFF05, which fits, while product 13 gives 0x0102,
    // whose bit 0x0002 is absent from 0xFF05.
    const SupportedOSEntry srvr = osEntry(u"nt_x86-64", 6, -1, 0xFF05);
    struct Case {
        const char* os;
        // One matching entry is enough, and an empty list supports every system. The service pack
        // is a minimum: an entry asking for 2 rejects level 1.
        std::vector<SupportedOSEntry> entries;
        int expected;
    } cases[] = {
        // Windows Server 2008, full installation and server core.
        {R"({"major": 6, "minor": 0, "build": 6002, "architecture": "x64", "productInfo": 7})", {srvr}, 1},
        {R"({"major": 6, "minor": 0, "build": 6002, "architecture": "x64", "productInfo": 13})", {srvr}, 0},
        {R"({"major": 6, "minor": 0, "build": 6002, "architecture": "x86", "productInfo": 7})", {srvr}, 0},
        {R"({"major": 6, "minor": 0, "build": 6002, "architecture": "x86", "productInfo": 7})",
         {osEntry(u"NT", 6, 0, 0xFFFF)}, 1},
        // Service pack and build range.
        {R"({"major": 6, "minor": 1, "build": 7601, "servicePack": 1})", {osEntry(u"nt_x86-64", 6, 1, 0xFFFF, 2)}, 0},
        {R"({"major": 6, "minor": 1, "build": 7601, "servicePack": 2})", {osEntry(u"nt_x86-64", 6, 1, 0xFFFF, 2)}, 1},
        {R"({"major": 10, "minor": 0, "build": 20348})", {osEntry(u"nt_x86-64", 10, 0, 0xFFFF, -1, 14393, 17763)}, 0},
        // Datacenter R2: only masks holding every bit of 0x0404 match.
        {R"({"major": 6, "minor": 1, "build": 7600, "productInfo": 8, "r2": true})", {osEntry(u"nt_x86-64", 6, 1, 0x040C)}, 1},
        {R"({"major": 6, "minor": 1, "build": 7600, "productInfo": 8, "r2": true})", {osEntry(u"nt_x86-64", 6, 1, 0x0205)}, 0},
        // An unknown edition (mask 0) matches nothing.
        {R"({"major": 10, "minor": 0, "build": 20348})", {osEntry(u"nt_x86-64", 10, 0, 0x0000)}, 0},
        {R"({"major": 10, "minor": 0, "build": 20348})", {}, 1},
    };
    for (const Case& c : cases) {
        // Cases that leave out the architecture rely on the machine being x64 by default, as their
        // nt_x86-64 entries show.
        useMachine(std::string("{\"os\": ") + c.os + "}");
        CBaseComponent component;
        for (const auto& e : c.entries) component.AddSupportedOS(e);
        EXPECT_EQ(component.IsOSSupported(), c.expected) << c.os;
    }
}

TEST_F(InstallStateTest, OperatingSystemCheckLogsEveryTest) {
    useMachine(R"({"os": {"major": 6, "minor": 1, "build": 7601, "servicePack": 1, "architecture": "x64",
                          "productInfo": 7}})");
    CBaseComponent component;
    component.GetSetupLog()->EnableVerbose();
    component.GetSetupLog()->Open();
    component.AddSupportedOS(osEntry(u"nt_x86-64", 10, 0, 0xFFFF));
    // A wrong architecture ends the check of this entry at once: the expected log has one line for
    // it and no version comparison.
    component.AddSupportedOS(osEntry(u"nt", 6, 1, 0xFFFF));
    // Built to fail four tests at once against 6.1 SP 1 build 7601: minor 0, service pack 2, a
    // mask lacking bits of 0xFF05, and a minimum build of 8000. All four reasons must be logged,
    // not just the first; major -1 passes silently.
    component.AddSupportedOS(osEntry(u"nt_x86-64", -1, 0, 0x0102, 2, 8000));
    component.AddSupportedOS(osEntry(u"nt_x86-64", 6, 1, 0xFF05));
    EXPECT_EQ(component.IsOSSupported(), 1);
    // The whole text is compared, so the order of the lines counts as well as their wording.
    EXPECT_EQ(withoutHeaders(verboseLog()),
              "IsOSSupported: Calling GetVersionEx\r\n"
              "IsOSSupported: GetVersionEx returned 6.1 Service Pack 1 build 7601\r\n"
              "IsOSSupported: sysinfo.wProcessorArchitecture: (nt_x86-64) PROCESSOR_ARCHITECTURE_AMD64\r\n"
              "IsOSSupported: GetProductInfo returned dwEdition (0x7)\r\n"
              "IsOSSupported: GetWindowsEditionFromSystemValue returned Current.nEdition (0xFF05)\r\n"
              "IsOSSupported: Runtime library returned 6.1 build 7601\r\n"
              "IsOSSupported: Current OS major 6 minor 1 SP 1 edition 0xFF05 build 7601\r\n"
              "IsOSSupported: Supported OS entry 0 major 10 minor 0 SP -1 edition 0xFFFF build 0 to 4294967295\r\n"
              "IsOSSupported: Major version does not match\r\n"
              "IsOSSupported: Supported OS entry 1 wrong architecture\r\n"
              "IsOSSupported: Supported OS entry 2 major -1 minor 0 SP 2 edition 0x102 build 8000 to 4294967295\r\n"
              "IsOSSupported: Minor version does not match\r\n"
              "IsOSSupported: Service Pack newer than installed Service Pack\r\n"
              "IsOSSupported: Edition does not match\r\n"
              "IsOSSupported: Build number out of range\r\n"
              "IsOSSupported: Supported OS entry 3 major 6 minor 1 SP -1 edition 0xFF05 build 0 to 4294967295\r\n"
              "IsOSSupported: Match found\r\n");
}

TEST_F(InstallStateTest, EditionFromProductType) {
    struct Case {
        std::uint32_t product;
        // Masks expected with and without the machine's r2 flag. Product 8 gives 0x0404 on R2 and
        // 0x0405 otherwise, so an entry with mask 0x0405 covers both, while 0x0404 covers R2
        // alone.
        std::uint16_t r2, plain;
    } cases[] = {{8, 0x0404, 0x0405}, {9, 0x0204, 0x0205}, {25, 0x0204, 0x0205}, {12, 0x0408, 0x040A},
                 {13, 0x0108, 0x0102}, {14, 0x0108, 0x0102}, {7, 0xFF04, 0xFF05},   {0, 0xFF04, 0xFF05}};
    for (bool r2 : {true, false}) {
        // The flag comes from the machine, not from the product code; a machine without an "os"
        // section counts as not R2.
        useMachine(r2 ? R"({"os": {"r2": true}})" : "{}");
        CBaseComponent component;
        for (const Case& c : cases)
            EXPECT_EQ(component.GetWindowsEditionFromSystemValue(c.product), r2 ? c.r2 : c.plain) << c.product;
    }
}

TEST_F(InstallStateTest, DiskSpaceOfTheSimulatedVolumes) {
    // 4 TiB free is 2^32 kilobytes: it must not wrap round to "not enough".
    useMachine(R"({"disks": [{"drive": "C:", "freeBytes": 4398046511104}, {"drive": "D:", "freeBytes": 1048576}]})");
    CBaseComponent component;
    EXPECT_EQ(component.IsDiskSpaceAvailable(nullptr), 1);  // nothing required
    component.SetRequiredDiskSpace(2048);
    // A null path is answered from C:, since D: with its 1024 KB would fail this requirement.
    EXPECT_EQ(component.IsDiskSpaceAvailable(nullptr), 1);
    EXPECT_EQ(component.IsDiskSpaceAvailable(u"D:\\data"), 0);  // 1024 KB free
    component.SetRequiredDiskSpace(1024);
    // Exactly the required amount is enough: 1048576 bytes are 1024 KB.
    EXPECT_EQ(component.IsDiskSpaceAvailable(u"D:\\data"), 1);
    useMachine("{}");  // the volume cannot be asked
    // A volume that cannot be queried counts as having too little space.
    EXPECT_EQ(component.IsDiskSpaceAvailable(nullptr), 0);
    component.SetRequiredDiskSpace(0);
    // With nothing required the answer is 1 even though the volume still cannot be queried.
    EXPECT_EQ(component.IsDiskSpaceAvailable(nullptr), 1);
}

TEST_F(InstallStateTest, InstalledVersionAgainstThePackageVersion) {
    struct Case {
        const char* fileVersion;
        const char* packageVersion;
        // 0 means the installed file is older, 1 the same and 2 newer. Parts are compared as
        // numbers, so 2.10 is above 2.9.1, and missing parts are zero. Each part is cut to 16
        // bits: 65538 is 65536 + 2, so "65538.10" equals 2.10.
        int status;
    } cases[] = {{"2.10.0.0", "2.10", 1}, {"2.10.0.0", "2.9.1", 2}, {"2.10.0.0", "2.11", 0},
                 {"2.10.0.0", "65538.10", 1}, {"2.10.0.1", "2.10.0.0", 2}};
    for (const Case& c : cases) {
        useMachine(std::string(R"({"fileVersions": [{"path": "C:\\Windows\\system32\\drivers\\pkgdrv.sys",
                                   "fileVersion": ")") + c.fileVersion + "\"}]}");
        writePackageFile("qv2.xml", std::string("<tvk_package><version value=\"") + c.packageVersion + "\"/></tvk_package>");
        CBaseComponent component;
        ASSERT_EQ(component.ReadPackageDefinition(u"qv2.xml"), 0);
        component.SetTargetFile(platform::fromUtf8(kTarget).c_str());
        EXPECT_EQ(component.GetInstalledVersionStatus(), c.status) << c.fileVersion << " " << c.packageVersion;
    }
    char16_t text[16];
    CBaseComponent component;
    component.SetTargetFile(platform::fromUtf8(kTarget).c_str());
    // Without a package version the status is 0, the same value as for an older file.
    EXPECT_EQ(component.GetInstalledVersionStatus(), 0);  // no package version
    EXPECT_EQ(component.GetCurrentVersion(text, 16), 1);
    EXPECT_EQ(std::u16string(text), u"2.10.0.1");
    EXPECT_EQ(component.GetCurrentVersion(text, 8), 0);  // "2.10.0.1" needs 9 characters
    component.SetTargetFile(u"C:\\Windows\\system32\\drivers\\none.sys");
    EXPECT_EQ(component.GetCurrentVersion(text, 16), 0);
}

TEST_F(InstallStateTest, InstalledDriverOfTheSameVersion) {
    auto c = component(MachineSetup{});
    EXPECT_EQ(c->IsHardwarePresent(), 1);
    EXPECT_EQ(c->IsComponentInstalled(), 1);
    State s = installState(*c);
    EXPECT_EQ(s.state, 1u);
    EXPECT_EQ(s.message, u"");
    // Fixes the order of the checks as well as the wording, including the blank line that closes
    // the report.
    EXPECT_EQ(mainLog(),
              "    - Is operating system supported...Yes\r\n"
              "    - Is necessary disk space available...Yes\r\n"
              "    - Is hardware present...Yes\r\n"
              "    - Is component already installed...Yes\r\n"
              "    - Is component marked for removal...No\r\n"
              "    - Installed component version status...Same\r\n"
              "    - Checking dependency list...Done.\r\n\r\n");
}

TEST_F(InstallStateTest, StatesForTheSimulatedMachines) {
    struct Case {
        const char* what;
        MachineSetup setup;
        // 1 is installed in the same version, 2 older, 3 newer, 4 installed with the hardware
        // absent, 5 hardware present but not installed, 6 neither, and 7 blocked, with a message
        // giving the reason.
        std::uint32_t state;
        const char16_t* message;
    };
    MachineSetup older, newer, notInstalled, absentInstalled, absent, legacyDevice, noDisk;
    older.fileVersion = "2.9.0.0";
    newer.fileVersion = "3.0.0.0";
    notInstalled.service = false;
    absentInstalled.device = false;
    absent.device = false;
    absent.service = false;
    // The service exists, but its only device is a Root\LEGACY_ entry. That does not count as an
    // installation, so the state is 5 rather than 1.
    legacyDevice.serviceValues = R"("Count": 1, "0": "Root\\LEGACY_PKGDRV\\0000")";
    // 1024 bytes are a single kilobyte against the 2048 KB required.
    noDisk.disks = R"([{"drive": "C:", "freeBytes": 1024}])";
    Case cases[] = {
        {"older", older, 2, u""},
        {"newer", newer, 3, u""},
        {"not installed", notInstalled, 5, u""},
        {"hardware absent, installed", absentInstalled, 4, u""},
        {"not applicable", absent, 6, u""},
        {"only a legacy device", legacyDevice, 5, u""},
        {"no disk space", noDisk, 7, u"There is not enough disk space to install this component.\r\n"},
    };
    for (const Case& c : cases) {
        // The local variable hides the fixture's method of the same name, so the call needs
        // this->.
        auto component = this->component(c.setup);
        State s = installState(*component);
        EXPECT_EQ(s.state, c.state) << c.what;
        EXPECT_EQ(s.message, c.message) << c.what;
    }

    // Removal pending: the service is marked for deletion.
    auto c = component(MachineSetup{});
    // Set after the component was created, so the flag has to be read when the state is asked for.
    // It turns what would be state 1 into 7.
    machine_->setValue("HKLM\\System\\CurrentControlSet\\Services\\PkgDrv", "DeleteFlag", sim::RegistryValue::dword(1));
    State s = installState(*c);
    EXPECT_EQ(s.state, 7u);
    EXPECT_EQ(s.message, u"The component is marked for removal upon the next reboot.  Install can not continue.\r\n");
}

TEST_F(InstallStateTest, UnsupportedSystemAndModel) {
    auto c = component(MachineSetup{});
    // The machine runs 10.0, so a list holding only 5.2 rejects it.
    c->AddSupportedOS(osEntry(u"nt_x86-64", 5, 2, 0xFFFF));
    State s = installState(*c, u"fr");
    EXPECT_EQ(s.state, 7u);
    // Index 1 is the French text. The state messages come in French, whereas Install answers "fr"
    // in English.
    EXPECT_EQ(s.message, LegacyMessageText(LegacyMessage::OsNotSupported, 1));
    EXPECT_NE(mainLog().find("    - Is operating system supported...No\r\n"), std::string::npos);

    // A server model that dependency.xml does not list makes any state 6.
    writePackageFile("dependency.xml",
                     "<componentdependencies><dependent_hardware><platforms><platform model=\"Other Server\"/>"
                     "</platforms></dependent_hardware></componentdependencies>");
    auto d = component(MachineSetup{});
    s = installState(*d);
    EXPECT_EQ(s.state, 6u);
    EXPECT_EQ(s.message, u"System model not supported.");
    EXPECT_NE(mainLog().find("    - Checking dependency list...Failed!\r\n\r\n"), std::string::npos);

    // One byte short of the 2052-byte record, so the call must be refused.
    alignas(4) unsigned char small[2051] = {};
    EXPECT_EQ(d->GetInstallState(small, sizeof small, u"en"), 0);
}

TEST_F(InstallStateTest, InstalledAndRemovalWithoutAService) {
    // No INF: the target file alone tells whether the component is installed.
    useMachine("{}");
    // Maps C:\Windows to a folder on disk, so the file created below is found under the path in
    // kTarget.
    useSystemRootFolder();
    CBaseComponent component;
    component.SetTargetFile(platform::fromUtf8(kTarget).c_str());
    EXPECT_EQ(component.IsComponentInstalled(), 0);
    std::filesystem::create_directories(windowsFolder() / "system32" / "drivers");
    std::ofstream(windowsFolder() / "system32" / "drivers" / "pkgdrv.sys") << "driver";
    EXPECT_EQ(component.IsComponentInstalled(), 1);
    EXPECT_EQ(component.IsMarkedForRemoval(), 0);
    // The file kept in the machine's folder is read there: without a version
    // resource its record still has its size and time.
    CFileVersion record;
    record.Read(platform::fromUtf8(kTarget).c_str());
    // Six bytes, the length of "driver".
    EXPECT_EQ(record.GetFileSize(), 6u);
    // The record counts as filled although the file has no version resource; only the version text
    // is empty.
    EXPECT_EQ(record.HasVersion(), 1);
    EXPECT_NE(record.GetTimeHigh(), 0u);
    EXPECT_EQ(record.GetFileVersionText().str(), u"");

    // A LEGACY package with its service running is not counted as installed.
    MachineSetup setup;
    auto c = this->component(setup);
    c->SetInfFile(u"pkg.inf", kInstallTypeLegacy);
    // The same machine with the Plug and Play type gives 1 in the test of the installed driver.
    EXPECT_EQ(c->IsComponentInstalled(), 0);
    // The legacy device of a service that is gone is still pending removal.
    useMachine(R"({"registry": {"HKLM\\SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_PkgDrv\\0000":
                               {"StatusFlags": 262152}}})");
    // The component still knows its service name from the INF, and that name leads to the
    // LEGACY_PkgDrv key on the new machine.
    EXPECT_EQ(c->IsMarkedForRemoval(), 1);
}

TEST_F(InstallStateTest, TheExampleServerHasNoRoomForThePackage) {
    std::string error;
    machine_ = sim::Machine::fromFile(std::string(CORVEX_SOURCE_DIR) + "/examples/servers/legacy-install.json", error);
    ASSERT_TRUE(machine_) << error;
    // useMachine is bypassed here, so the loaded machine has to be handed to the platform layer
    // explicitly.
    platform::useSimulatedMachine(machine_);
    CBaseComponent c;
    c.GetSetupLog()->Open();
    ASSERT_EQ(c.ReadPackageDefinition(u"qv1.xml"), 0);  // 2048 KB needed, 1024 KB free
    c.AddSupportedOS(osEntry(u"nt_x86-64", 6, 1, 0x0405));  // datacenter, not R2
    State s = installState(c);
    // No INF or target file is set: the lack of disk space alone is enough for state 7.
    EXPECT_EQ(s.state, 7u);
    EXPECT_EQ(s.message, u"There is not enough disk space to install this component.\r\n");
    EXPECT_NE(mainLog().find("    - Is operating system supported...Yes\r\n"
                             "    - Is necessary disk space available...No\r\n"),
              std::string::npos);
}

}  // namespace
