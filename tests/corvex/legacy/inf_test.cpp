#include <gtest/gtest.h>

#include "corvex/legacy/inf.h"
#include "legacy_fixture.h"

namespace {

using legacytest::LegacyFixture;
using legacytest::readFile;

// A small driver package: files for the drivers and system folders, a
// delete and a rename, registry values, a service, software settings and a
// root device of class SCSIAdapter.
const char* kPackageInf =
    "; Package driver\r\n"
    "[Version]\r\n"
    "Signature=\"$Windows NT$\"\r\n"
    "Class=SCSIAdapter\r\n"
    "ClassGUID={4D36E97B-E325-11CE-BFC1-08002BE10318}\r\n"
    "Provider=%Vendor%\r\n"
    "\r\n"
    "[DestinationDirs]\r\n"
    "DefaultDestDir = 12\r\n"
    "Tools.Copy = 11, Vendor\\Tools\r\n"
    "\r\n"
    "[Manufacturer]\r\n"
    "%Vendor% = Models, NTamd64\r\n"
    "\r\n"
    "[Models.NTamd64]\r\n"
    "%Desc% = Pkg_Inst, ROOT\\PKGDRV\r\n"
    "\r\n"
    "[Pkg_Inst]\r\n"
    "CopyFiles = Drivers.Copy, Tools.Copy\r\n"
    "DelFiles = Old.Del\r\n"
    "RenFiles = Old.Ren\r\n"
    "AddReg = Pkg.AddReg\r\n"
    "\r\n"
    "[Pkg_Inst.Services]\r\n"
    "AddService = PkgDrv, 0x00000002, PkgDrv_Service\r\n"
    "\r\n"
    "[PkgDrv_Service]\r\n"
    "ServiceType = 1\r\n"
    "StartType = 3\r\n"
    "ErrorControl = 1\r\n"
    "ServiceBinary = %12%\\pkgdrv.sys\r\n"
    "DisplayName = %Desc%\r\n"
    "\r\n"
    "[Pkg_Inst.SoftwareSettings]\r\n"
    "AddReg = Pkg.Settings\r\n"
    "\r\n"
    "[Pkg.AddReg]\r\n"
    "HKLM,SOFTWARE\\Vendor\\Pkg,Version,,\"1.2.3.4\"\r\n"
    "HKLM,SOFTWARE\\Vendor\\Pkg,Level,0x00010001,7\r\n"
    "\r\n"
    "[Pkg.Settings]\r\n"
    "HKR,,QueueDepth,0x00010001,32\r\n"
    "\r\n"
    "[Drivers.Copy]\r\n"
    "pkgdrv.sys\r\n"
    "pkgdrv.cat,pkgcat.bin\r\n"
    "\r\n"
    "[Tools.Copy]\r\n"
    "pkgtool.exe,,,0x10\r\n"
    "\r\n"
    "[Old.Del]\r\n"
    "olddrv.sys\r\n"
    "missing.sys\r\n"
    "\r\n"
    "[Old.Ren]\r\n"
    "newname.sys, oldname.sys\r\n"
    "\r\n"
    "[Strings]\r\n"
    "Vendor = \"Vendor\"\r\n"
    "Desc = \"Package Driver\"\r\n";

// Reads a little-endian DWORD, so the bytes 20 00 00 00 give 32. A value that is absent, of
// another type or not four bytes long gives 0xFFFFFFFF, which no test expects, so the comparison
// fails instead of crashing. The top byte is made unsigned before the shift to keep it out of the
// sign bit of an int.
std::uint32_t dword(const sim::Machine& m, const std::string& key, const std::string& name) {
    auto v = m.value(key, name);
    if (!v || v->type != sim::kRegDword || v->data.size() != 4) return 0xFFFFFFFF;
    return v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (static_cast<std::uint32_t>(v->data[3]) << 24);
}

// Each test gets its own package and drivers folder, so a test may delete, rename or lock files
// freely.
class InfTest : public LegacyFixture {
protected:
    void SetUp() override {
        // The base fixture goes first, since the package folder and the machine used below belong
        // to it.
        LegacyFixture::SetUp();
        useSystemRootFolder();
        writePackageFile("pkg.inf", kPackageInf);
        // Each file holds its own name as content, so a copy shows which source it came from even
        // under another name.
        for (const char* f : {"pkgdrv.sys", "pkgcat.bin", "pkgtool.exe"}) writePackageFile(f, f);
        drivers = windowsFolder() / "system32" / "drivers";
        // The folder has to exist before the streams below can create files in it. The package's
        // delete list also names missing.sys, which is left out here: an absent file must not fail
        // the installation.
        std::filesystem::create_directories(drivers);
        std::ofstream(drivers / "olddrv.sys") << "old";
        std::ofstream(drivers / "oldname.sys") << "renamed";
    }
    std::filesystem::path drivers;
};

TEST_F(InfTest, InstallsTheWholePackageOntoTheMachine) {
    CInf inf(u"pkg.inf");
    ASSERT_EQ(inf.IsOpen(), 1);
    EXPECT_EQ(std::u16string(inf.GetClass()), u"SCSIAdapter");
    EXPECT_EQ(inf.GetCopySections().size(), 1u);
    // Starting at -1 proves that InstallDefault itself stores the 0.
    int reboot = -1;
    EXPECT_EQ(inf.InstallDefault(&reboot), 1);
    EXPECT_EQ(reboot, 0);

    // Files: copied (one under another name), deleted, renamed, into new folders.
    EXPECT_EQ(readFile(drivers / "pkgdrv.sys"), "pkgdrv.sys");
    // Copy lines give the target name first: "pkgdrv.cat,pkgcat.bin" puts the content of
    // pkgcat.bin into pkgdrv.cat.
    EXPECT_EQ(readFile(drivers / "pkgdrv.cat"), "pkgcat.bin");
    // Tools.Copy has its own destination, id 11 (system32) plus Vendor\Tools, and those folders
    // are made during the copy.
    EXPECT_EQ(readFile(windowsFolder() / "system32" / "Vendor" / "Tools" / "pkgtool.exe"), "pkgtool.exe");
    EXPECT_FALSE(std::filesystem::exists(drivers / "olddrv.sys"));
    EXPECT_FALSE(std::filesystem::exists(drivers / "oldname.sys"));
    // Rename lines also give the new name first, so the content seeded in oldname.sys turns up
    // here.
    EXPECT_EQ(readFile(drivers / "newname.sys"), "renamed");

    // Registry, service and software settings.
    auto version = machine_->value("HKLM\\SOFTWARE\\Vendor\\Pkg", "Version");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->type, sim::kRegString);
    EXPECT_EQ(version->data, sim::RegistryValue::string("1.2.3.4").data);
    EXPECT_EQ(dword(*machine_, "HKLM\\SOFTWARE\\Vendor\\Pkg", "Level"), 7u);
    const sim::Service* service = machine_->findService("PkgDrv");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->type, 1u);
    EXPECT_EQ(service->startType, 3u);
    EXPECT_EQ(service->displayName, "Package Driver");
    // The service path has %12% replaced by a path starting at \SystemRoot, not by the C:\Windows
    // folder used for copying.
    EXPECT_EQ(service->binaryPath, "\\SystemRoot\\System32\\drivers\\pkgdrv.sys");
    // HKR in the software settings stands for the Device0 key below the service, so these settings
    // depend on the service's name.
    EXPECT_EQ(dword(*machine_, "HKLM\\SYSTEM\\CurrentControlSet\\Services\\PkgDrv\\Device0", "QueueDepth"), 32u);

    // The legacy root device with the package's driver.
    EXPECT_TRUE(machine_->keyExists("HKLM\\SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_PKGDRV\\0000"));
    ASSERT_EQ(machine_->devices().size(), 1u);
    EXPECT_EQ(machine_->devices()[0].instanceId, "ROOT\\LEGACY_PKGDRV\\0000");
    ASSERT_TRUE(machine_->devices()[0].driver);
    EXPECT_EQ(machine_->devices()[0].driver->section, "Pkg_Inst");
    // A package that is not virtual gets its device without a driver update; the virtual case
    // further down expects one.
    EXPECT_TRUE(machine_->driverUpdates().empty());
    EXPECT_TRUE(machine_->pendingRenames().empty());

    // Installing again: the file marked "no overwrite" stays, the device
    // and the service exist already; still a success. (A rename needs its
    // source back and its target gone.)
    std::ofstream(windowsFolder() / "system32" / "Vendor" / "Tools" / "pkgtool.exe") << "local";
    // Puts the rename's source back and clears its target in one step; otherwise the second
    // installation could not repeat the rename.
    std::filesystem::rename(drivers / "newname.sys", drivers / "oldname.sys");
    CInf again(u"pkg.inf");
    EXPECT_EQ(again.InstallDefault(&reboot), 1);
    EXPECT_EQ(readFile(windowsFolder() / "system32" / "Vendor" / "Tools" / "pkgtool.exe"), "local");
    // The existing device is reused: no second instance appears beside 0000.
    EXPECT_EQ(machine_->devices().size(), 1u);
}

TEST_F(InfTest, AFileInUseIsReplacedAtTheNextReboot) {
    std::ofstream(drivers / "pkgdrv.sys") << "loaded";
    machine_->setFileInUse("C:\\Windows\\system32\\drivers\\pkgdrv.sys");
    CInf inf(u"pkg.inf");
    int reboot = 0;
    EXPECT_EQ(inf.InstallDefault(&reboot), 1);
    EXPECT_EQ(reboot, 1);
    // The loaded file stays untouched until the reboot; only a rename is recorded for it.
    EXPECT_EQ(readFile(drivers / "pkgdrv.sys"), "loaded");
    ASSERT_EQ(machine_->pendingRenames().size(), 1u);
    const sim::PendingRename& rename = machine_->pendingRenames()[0];
    EXPECT_EQ(rename.to, "C:\\Windows\\system32\\drivers\\pkgdrv.sys");
    // The staged copy sits beside the source under a fresh name.
    std::string staged = rename.from.substr(rename.from.find_last_of("\\/") + 1);
    EXPECT_EQ(staged, "pkgdrv0001.sys");
    EXPECT_EQ(readFile(package_.path() / staged), "pkgdrv.sys");

    // A file in use is deleted at the next reboot as well.
    machine_->setFileInUse("C:\\Windows\\system32\\drivers\\olddrv.sys");
    // The first installation deleted this file, so it is written again to have something to
    // delete.
    std::ofstream(drivers / "olddrv.sys") << "old";
    // A new object runs the delete step alone, so its reboot flag can only come from the file in
    // use.
    CInf second(u"pkg.inf");
    EXPECT_EQ(second.ProcessDelFiles(u"Pkg_Inst"), 1);
    EXPECT_EQ(second.GetRebootNeeded(), 1);
    // The list still holds the replacement from the first installation, hence back(). An empty
    // target means that the file is deleted.
    EXPECT_EQ(machine_->pendingRenames().back().from, "C:\\Windows\\system32\\drivers\\olddrv.sys");
    EXPECT_EQ(machine_->pendingRenames().back().to, "");
}

TEST_F(InfTest, OneFailingFileSectionFailsTheInstallation) {
    // Both sections go to the drivers folder, but the file named in Bad does not exist in the
    // package. Good comes first, which shows that one failure does not undo the copies already
    // made.
    writePackageFile("two.inf",
                     "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
                     "[DestinationDirs]\r\nDefaultDestDir = 12\r\n"
                     "[Inst]\r\nCopyFiles = Good, Bad\r\n"
                     "[Good]\r\npkgdrv.sys\r\n"
                     "[Bad]\r\nnot-in-the-package.sys\r\n");
    CInf inf(u"two.inf");
    EXPECT_EQ(inf.ProcessCopyFiles(u"Inst"), 0);
    EXPECT_TRUE(std::filesystem::exists(drivers / "pkgdrv.sys"));  // the good section was still copied
    int reboot = 0;
    // The same failure passes through the whole section installation and makes its result 0 as
    // well.
    EXPECT_EQ(inf.InstallSection(u"Inst", &reboot, 1), 0);
    // Without a class, no device is created.
    EXPECT_EQ(inf.GetClass(), nullptr);
    EXPECT_TRUE(machine_->devices().empty());
}

TEST_F(InfTest, InstallsOneSectionWithItsServicesAndSettings) {
    CInf inf(u"pkg.inf");
    int reboot = 0;
    // The section is given in lower case although the file has Pkg_Inst: names match without
    // regard to case, also for the .Services and .SoftwareSettings sections derived from them.
    EXPECT_EQ(inf.InstallSection(u"pkg_inst", &reboot, 1), 1);
    EXPECT_TRUE(machine_->findService("PkgDrv"));
    EXPECT_EQ(dword(*machine_, "HKLM\\SYSTEM\\CurrentControlSet\\Services\\PkgDrv\\Device0", "QueueDepth"), 32u);
    EXPECT_TRUE(std::filesystem::exists(drivers / "pkgdrv.sys"));
    char16_t name[16];
    // With no section given, the service name is found from the package itself.
    EXPECT_EQ(inf.GetServiceName(nullptr, name, 16), 1);
    EXPECT_EQ(std::u16string(name), u"PkgDrv");
    std::uint32_t start = 0;
    // The argument is the section with the AddService line; the start type is read from the
    // section that line points to, PkgDrv_Service.
    EXPECT_EQ(inf.GetServiceStartType(u"Pkg_Inst.Services", &start), 1);
    EXPECT_EQ(start, 3u);
}

TEST_F(InfTest, AVirtualDeviceIsNamedAfterItsServiceAndGetsItsDriver) {
    CInf inf(u"pkg.inf");
    // Has to come before InstallDefault, which then names the device PKGDRV instead of
    // LEGACY_PKGDRV.
    inf.SetVirtual(1);
    int reboot = 0;
    EXPECT_EQ(inf.InstallDefault(&reboot), 1);
    EXPECT_TRUE(machine_->keyExists("HKLM\\SYSTEM\\CurrentControlSet\\Enum\\Root\\PKGDRV\\0000"));
    ASSERT_EQ(machine_->driverUpdates().size(), 1u);
    // This is the hardware id on the package's model line, which ties the update to the driver.
    EXPECT_EQ(machine_->driverUpdates()[0].hardwareId, "ROOT\\PKGDRV");
    EXPECT_EQ(machine_->driverUpdates()[0].infPath, platform::toUtf8(inf.GetInfPath().str()));
}

TEST_F(InfTest, NothingIsWrittenBelowAnUnmappedSystemRoot) {
    // Replaces the machine that SetUp had mapped to a folder, so C:\Windows leads nowhere on disk.
    useMachine("{}");  // system root C:\Windows, no folder stands in for it
    CInf inf(u"pkg.inf");
    EXPECT_EQ(inf.CopyFileSection(u"Drivers.Copy"), 0);
    // Where "C:" is an ordinary name, a careless copy would create a folder called that in the
    // package.
    EXPECT_FALSE(std::filesystem::exists(package_.path() / "C:" / "Windows"));
}

TEST_F(InfTest, FolderIdsComeFromTheEnvironment) {
    // Ids 16407 and 16419 are built from ALLUSERSPROFILE, 16422 and 16427 from ProgramFiles; the
    // low ids come from the system root. An id that is not known, such as 13, gives an empty path.
    setEnvForTest("ALLUSERSPROFILE", "C:\\ProgramData");
    setEnvForTest("ProgramFiles", "C:\\Program Files");
    CInf inf(u"pkg.inf");
    struct Case {
        int id;
        const char16_t* folder;
    } cases[] = {
        {10, u"C:\\Windows"},
        {11, u"C:\\Windows\\system32"},
        {12, u"C:\\Windows\\system32\\drivers"},
        {17, u"C:\\Windows\\inf"},
        {50, u"C:\\Windows\\system"},
        {16407, u"C:\\ProgramData\\Start Menu\\Programs"},
        {16419, u"C:\\ProgramData\\Application Data"},
        {16427, u"C:\\Program Files\\Common"},
        {13, u""},
    };
    for (const Case& c : cases) {
        CStr folder;
        inf.GetDirIdPath(c.id, folder);
        EXPECT_EQ(folder.str(), c.folder) << c.id;
    }

    // Destination folders: ids and texts joined; one pair serves every section.
    CStr folder;
    ASSERT_EQ(inf.GetDestinationDir(u"Tools.Copy", folder), 1);
    EXPECT_EQ(folder.str(), u"C:\\Windows\\system32\\Vendor\\Tools");
    // No entry has this name, so DefaultDestDir = 12 applies.
    ASSERT_EQ(inf.GetDestinationDir(u"Anything", folder), 1);
    EXPECT_EQ(folder.str(), u"C:\\Windows\\system32\\drivers");
    // There is no DefaultDestDir here, so the only entry serves a section it does not name: 16422
    // gives C:\Program Files, and Vendor is added.
    writePackageFile("one.inf", "[DestinationDirs]\r\nOnlyOne = 16422,Vendor\r\n");
    CInf one(u"one.inf");
    ASSERT_EQ(one.GetDestinationDir(u"Other", folder), 1);
    EXPECT_EQ(folder.str(), u"C:\\Program Files\\Vendor");
}

TEST_F(InfTest, RenameLinesNeedTwoFields) {
    // The line has a new name but no old one, so there is nothing to rename from: the section
    // fails and oldname.sys stays.
    writePackageFile("ren.inf",
                     "[DestinationDirs]\r\nDefaultDestDir = 12\r\n[Ren]\r\nnewname.sys\r\n");
    CInf inf(u"ren.inf");
    EXPECT_EQ(inf.RenameFileSection(u"Ren"), 0);
    EXPECT_TRUE(std::filesystem::exists(drivers / "oldname.sys"));
}

}  // namespace
