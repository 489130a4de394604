/*
 * Drives Init and Install end to end on a simulated machine and checks that the type in
 * install.xml selects the legacy, virtual or Plug and Play route. Each test writes install.xml
 * into the package folder, creates the component with init(), runs install(), and then compares
 * the return code, the message buffer, the logs and what the machine recorded. install.xml has to
 * exist before init(), and hardware IDs have to be added before a Plug and Play install. Component
 * and test meet in the fixture's machine_, so replacing the machine also replaces the records that
 * later checks read.
 */
#include <gtest/gtest.h>

#include "corvex/legacy/base_component.h"
#include "legacy_fixture.h"

namespace {

using legacytest::LegacyFixture;
using legacytest::readFile;

// DefaultDestDir 12 is the system's drivers folder, which is why the tests look for pkgdrv.sys in
// system32\drivers. [Models] ties the hardware ID ROOT\PKGDRV to Pkg_Inst, and that section name
// also leads to the service entry for PkgDrv. The file and catalog names must match those that
// SetUp writes.
const char* kPackageInf =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=SCSIAdapter\r\n"
    "ClassGUID={4D36E97B-E325-11CE-BFC1-08002BE10318}\r\nCatalogFile.ntamd64 = pkg.cat\r\n"
    "[DestinationDirs]\r\nDefaultDestDir = 12\r\n"
    "[Manufacturer]\r\nVendor = Models\r\n"
    "[Models]\r\nPackage Driver = Pkg_Inst, ROOT\\PKGDRV\r\n"
    "[Pkg_Inst]\r\nCopyFiles = Drivers\r\n"
    "[Pkg_Inst.Services]\r\nAddService = PkgDrv, 2, Svc\r\n"
    "[Svc]\r\nServiceType = 1\r\nStartType = 3\r\nServiceBinary = %12%\\pkgdrv.sys\r\n"
    "[Drivers]\r\npkgdrv.sys\r\n";

// Both arguments are pasted in as raw XML, so callers supply complete, escaped markup: whole
// inf_file elements for inf, bare attributes for shell. An empty argument leaves its element out
// altogether.
std::string installXml(const std::string& inf, const std::string& shell = "") {
    std::string xml = "<tvk_install>";
    if (!inf.empty()) xml += "<inf_information>" + inf + "</inf_information>";
    if (!shell.empty()) xml += "<ShellExecute><ShellExecute_Info " + shell + "/></ShellExecute>";
    return xml + "</tvk_install>";
}

class InstallDispatchTest : public LegacyFixture {
protected:
    void SetUp() override {
        LegacyFixture::SetUp();
        useSystemRootFolder();
        writePackageFile("pkg.inf", kPackageInf);
        writePackageFile("pkgdrv.sys", "driver");
        writePackageFile("pkg.cat", "catalog");
        // TVKSYSTEM is the parent of the pnpdrvs staging folder used by Plug and Play installs;
        // the inf folder holds the oem*.inf files that tell whose driver a device runs.
        std::filesystem::create_directories(windowsFolder() / "system32" / "TVKSYSTEM");
        std::filesystem::create_directories(windowsFolder() / "inf");
    }

    // Init from the package folder, with the command line given.
    std::unique_ptr<CBaseComponent> init(const char16_t* commandLine = u"host.exe /verbose_log") {
        // Must come before the component is created and initialised, since options such as
        // /no_overwrite are taken from this command line. The default one turns on the verbose log
        // that several tests read.
        platform::setCommandLineForTesting(commandLine);
        auto c = std::make_unique<CBaseComponent>();
        c->Init();
        return c;
    }

    int install(CBaseComponent& c, const char16_t* language = u"en") {
        // Clears the text of an earlier call, so a test that installs repeatedly cannot pass on a
        // stale message.
        message[0] = 0;
        return c.Install(0, 0, message, 256, language);
    }

    char16_t message[256] = {};
};

TEST_F(InstallDispatchTest, LegacyInstallationFromInstallXml) {
    // The type is written in lower case here and in capitals elsewhere; both select the legacy
    // route, and the log shows LEGACY.
    writePackageFile("install.xml", installXml(R"(<inf_file filename="pkg.inf" type="legacy"/>)"));
    auto c = init();
    ASSERT_EQ(c->GetInstallType(), kInstallTypeLegacy);
    EXPECT_EQ(install(*c), 1);
    EXPECT_EQ(std::u16string(message), u"");
    EXPECT_EQ(readFile(windowsFolder() / "system32" / "drivers" / "pkgdrv.sys"), "driver");
    EXPECT_TRUE(machine_->findService("PkgDrv"));
    // The legacy device key is LEGACY_ plus the service name in capitals: PkgDrv gives
    // LEGACY_PKGDRV.
    EXPECT_TRUE(machine_->keyExists("HKLM\\SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_PKGDRV\\0000"));
    EXPECT_EQ(mainLog(), "Initiating installation... \r\n");
    EXPECT_NE(verboseLog().find("Initiating installation... Type=LEGACY\r\n"), std::string::npos);

    // The package asks for a reboot.
    c->SetRebootRequired(1);
    // 1 is plain success and 2 is success that needs a reboot. Installing over the finished
    // installation succeeds too.
    EXPECT_EQ(install(*c), 2);
}

TEST_F(InstallDispatchTest, VirtualInstallationOfOneSection) {
    writePackageFile("install.xml", installXml(R"(<inf_file filename="pkg.inf" type="VIRTUAL" section="Pkg_Inst"/>)"));
    auto c = init();
    ASSERT_EQ(c->GetInstallType(), kInstallTypeVirtual);
    EXPECT_EQ(install(*c), 1);
    // The device comes from the hardware ID in [Models], so its key has no LEGACY_ prefix.
    EXPECT_TRUE(machine_->keyExists("HKLM\\SYSTEM\\CurrentControlSet\\Enum\\Root\\PKGDRV\\0000"));
    ASSERT_EQ(machine_->driverUpdates().size(), 1u);
    EXPECT_EQ(machine_->driverUpdates()[0].hardwareId, "ROOT\\PKGDRV");
    EXPECT_TRUE(machine_->findService("PkgDrv"));
}

TEST_F(InstallDispatchTest, UnknownTypeStillRunsTheShellRequest) {
    std::ofstream(drivers_.path() / "readme.txt") << "read me";
    writePackageFile("install.xml",
                     installXml("", R"(file="%PKGTEST_DRIVERS%\readme.txt" DefaultDir="%PKGTEST_DRIVERS%")"));
    auto c = init();
    ASSERT_EQ(c->GetInstallType(), kInstallTypeUnknown);
    // The shell request succeeds, yet the result stays 0 and the message still reports the unknown
    // type.
    EXPECT_EQ(install(*c), 0);
    EXPECT_EQ(std::u16string(message), u"Unknown INF file type -- installation will not continue.");
    EXPECT_EQ(mainLog(), "Initiating installation... \r\n"
                         "**ERROR** - Unknown INF file type -- installation will not continue.\r\n");
    std::string verbose = verboseLog();
    EXPECT_NE(verbose.find("Executing ShellExecute command - open " + drivers_.str() + "\\readme.txt... Done.\r\n"),
              std::string::npos);
    // Recorded, never run.
    ASSERT_EQ(machine_->shellRequests().size(), 1u);
    const sim::ShellRequest& request = machine_->shellRequests()[0];
    // install.xml gives no verb, parameters or show value, so this and the checks below pin the
    // defaults: "open", no parameters and 0, a hidden window.
    EXPECT_EQ(request.verb, "open");
    EXPECT_EQ(request.file, drivers_.str() + "\\readme.txt");
    EXPECT_EQ(request.parameters, "");
    EXPECT_EQ(request.folder, drivers_.str());
    EXPECT_EQ(request.show, 0);
}

TEST_F(InstallDispatchTest, AShellRequestThatFailsFailsTheInstallation) {
    writePackageFile("install.xml", installXml(R"(<inf_file filename="pkg.inf" type="LEGACY"/>)",
                                               R"(file="%PKGTEST_DRIVERS%\missing.txt")"));
    auto c = init();
    EXPECT_EQ(install(*c), 0);
    EXPECT_EQ(std::u16string(message), u"An error occurred during the ShellExecute command.");
    // A result of 0 does not mean that nothing was installed: the driver file stays when the shell
    // request fails.
    EXPECT_TRUE(std::filesystem::exists(windowsFolder() / "system32" / "drivers" / "pkgdrv.sys"));
    EXPECT_NE(verboseLog().find("missing.txt... Failed!\r\n"), std::string::npos);
}

TEST_F(InstallDispatchTest, PlugAndPlayMessages) {
    writePackageFile("install.xml", installXml(R"(<inf_file filename="pkg.inf" type="PNP"/>)"));
    auto c = init();
    ASSERT_EQ(c->GetInstallType(), kInstallTypePnp);
    // With no hardware ID added, the install fails with its own message, distinct from the one for
    // IDs that match no device.
    EXPECT_EQ(install(*c), 0);
    EXPECT_EQ(std::u16string(message), u"No supported devices were specified.");
    EXPECT_NE(mainLog().find("No supported devices were specified.\r\n"), std::string::npos);

    c->AddHardwareId(u"PCI\\VEN_9005&DEV_028F");
    EXPECT_EQ(install(*c), 0);
    EXPECT_EQ(std::u16string(message), u"No devices were found to install.");
    EXPECT_EQ(install(*c, u"ja"), 0);
    // Index 5 selects the Japanese text.
    EXPECT_EQ(std::u16string(message), LegacyMessageText(LegacyMessage::NoDevicesFound, 5));
    EXPECT_EQ(install(*c, u"fr"), 0);  // only Japanese is offered besides English
    EXPECT_EQ(std::u16string(message), u"No devices were found to install.");
    EXPECT_TRUE(machine_->driverUpdates().empty());

    // The message never runs past the buffer.
    char16_t small[8];
    std::fill(std::begin(small), std::end(small), u'#');
    // The capacity passed is 5 although the array holds 8: "No d" and its terminator fill indexes
    // 0 to 4, so index 5 must keep its '#'.
    EXPECT_EQ(c->Install(0, 0, small, 5, u"en"), 0);
    EXPECT_EQ(std::u16string(small), u"No d");
    EXPECT_EQ(small[5], u'#');

    // The capacity belongs to that one Install: InstallPnP called on its own
    // afterwards has none and copies nothing.
    std::fill(std::begin(small), std::end(small), u'#');
    EXPECT_EQ(c->InstallPnP(small, u"en"), 0);
    EXPECT_EQ(small[0], u'#');
}

// Devices that run the inbox driver, this package's own driver and another vendor's driver.
const char* kDevices = R"({"pnpDevices": [
    {"instanceId": "PCI\\1", "hardwareIds": ["PCI\\VEN_1F7A&DEV_0001"], "driver": {"inf": "machine.inf", "inbox": true}},
    {"instanceId": "PCI\\2", "hardwareIds": ["PCI\\VEN_1F7A&DEV_0002"], "driver": {"inf": "oem5.inf"}},
    {"instanceId": "PCI\\3", "hardwareIds": ["PCI\\VEN_1F7A&DEV_0003"], "driver": {"inf": "oem9.inf"}}]})";

TEST_F(InstallDispatchTest, PlugAndPlayUpdatesTheMatchingDevices) {
    writePackageFile("install.xml", installXml(R"(<inf_file filename="pkg.inf" type="PNP"/>)"));
    useMachine(kDevices);
    useSystemRootFolder();
    // The installed INF's service name shows whose driver it is. "pkgdrv" matches the package's
    // PkgDrv despite the case, while OtherDrv in oem9.inf marks another vendor.
    std::ofstream(windowsFolder() / "inf" / "oem5.inf") << "[Inst.Services]\r\nAddService = pkgdrv, 2, Svc\r\n";
    std::ofstream(windowsFolder() / "inf" / "oem9.inf") << "[Inst.Services]\r\nAddService = OtherDrv, 2, Svc\r\n";

    // Without "/no_overwrite" every matching device gets the package's driver.
    auto c = init();
    for (const char16_t* id : {u"PCI\\VEN_1F7A&DEV_0001", u"PCI\\VEN_1F7A&DEV_0002", u"PCI\\VEN_1F7A&DEV_0003"})
        c->AddHardwareId(id);
    EXPECT_EQ(install(*c), 1);
    ASSERT_EQ(machine_->driverUpdates().size(), 3u);
    EXPECT_TRUE(machine_->driverUpdates()[0].force);
    // The update must point at the staged copy, not at the INF in the package folder.
    EXPECT_EQ(machine_->driverUpdates()[0].infPath, "C:\\Windows\\system32\\TVKSYSTEM\\pnpdrvs\\pkg.inf");
    auto staged = windowsFolder() / "system32" / "TVKSYSTEM" / "pnpdrvs";
    for (const char* f : {"pkg.inf", "pkg.cat", "pkgdrv.sys"}) EXPECT_TRUE(std::filesystem::exists(staged / f)) << f;

    // With it, the inbox driver and the package's own driver are replaced,
    // another vendor's driver is left alone.
    useMachine(kDevices);
    // The new machine starts with no recorded updates, so the two entries expected below are not
    // added to the three from the first run. Its system root folder has to be set again.
    useSystemRootFolder();
    // The option is given in capitals here and in lower case further down; both must work.
    auto d = init(u"host.exe /NO_OVERWRITE");
    for (const char16_t* id : {u"PCI\\VEN_1F7A&DEV_0001", u"PCI\\VEN_1F7A&DEV_0002", u"PCI\\VEN_1F7A&DEV_0003"})
        d->AddHardwareId(id);
    EXPECT_EQ(install(*d), 1);
    std::vector<std::string> updated;
    for (const auto& u : machine_->driverUpdates()) updated.push_back(u.hardwareId);
    EXPECT_EQ(updated, (std::vector<std::string>{"PCI\\VEN_1F7A&DEV_0001", "PCI\\VEN_1F7A&DEV_0002"}));

    // Only the other vendor's device: nothing to do, which is a success.
    useMachine(kDevices);
    useSystemRootFolder();
    auto e = init(u"host.exe /no_overwrite");
    e->AddHardwareId(u"PCI\\VEN_1F7A&DEV_0003");
    // Unlike the "No devices were found" case, which returns 0, a matching device exists here and
    // is skipped on purpose.
    EXPECT_EQ(install(*e), 1);
    EXPECT_TRUE(machine_->driverUpdates().empty());
}

TEST_F(InstallDispatchTest, AFailedDriverUpdateIsReported) {
    writePackageFile("install.xml", installXml(R"(<inf_file filename="pkg.inf" type="PNP"/>)"));
    useMachine(kDevices);
    useSystemRootFolder();
    std::filesystem::remove_all(windowsFolder() / "system32" / "TVKSYSTEM");  // staging cannot succeed
    auto c = init();
    c->AddHardwareId(u"PCI\\VEN_1F7A&DEV_0001");
    EXPECT_EQ(install(*c), 0);
    // Index 0 is the English text, matching the "en" that install() passes by default.
    EXPECT_EQ(std::u16string(message), LegacyMessageText(LegacyMessage::DeviceInstallFailed, 0));
}

}  // namespace
