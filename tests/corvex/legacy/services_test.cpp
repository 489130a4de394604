/*
 * Checks registry reads, service lookups, driver service states and driver staging against a
 * machine described in JSON. A test installs its machine with useScenario, then makes the object
 * under test, which finds that machine through the platform layer. Where real files matter,
 * scratch folders stand in for the system root, the package or the current folder. Machine and
 * SystemRoot are process-wide, so the fixture resets them after each test; a test that changes the
 * current folder puts it back itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvex/legacy/driver_service.h"
#include "corvex/legacy/reg_key.h"
#include "corvex/legacy/service_manager.h"
#include "corvex/legacy/win2000_pnp_driver.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/simulated_machine.h"
#include "platform/text.h"
#include "scratch_dir.h"
#include "sim/machine.h"

namespace {

// A path as a JSON text.
std::string jsonPath(const std::string& path) {
    // Doubles each backslash so that a Windows path survives the JSON parser: C:\a is written as
    // C:\\a. Other characters pass unchanged, so a path with a quote in it would break the JSON.
    std::string out;
    for (char c : path) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The machine is handed back so that a test can look at what was recorded on it, such as the
// driver updates.
std::shared_ptr<sim::Machine> useScenario(const std::string& json) {
    std::string error;
    auto m = sim::Machine::fromJson(json, error);
    EXPECT_TRUE(m) << error;
    platform::useSimulatedMachine(m);
    return m;
}

class LegacyMachineTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::resetMachine();
        platform::unsetEnv("SystemRoot");
    }
};

TEST_F(LegacyMachineTest, RegistryReads) {
    // The values are picked to fail for different reasons: 4294967296 is 2^32, one more than a
    // 32-bit number can hold, and "List" is an array where a string is asked for.
    useScenario(R"({"registry": {"HKLM\\SOFTWARE\\Vendor": {
        "Count": 7, "Name": "Smart", "Big": 4294967296, "List": ["a"],
        "Long": "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"}}})");
    CRegKey key(u"SOFTWARE\\Vendor");
    EXPECT_EQ(key.Exists(), 1);
    // Asking whether the key exists leaves it closed, and the reads below work without an Open
    // call before them.
    EXPECT_FALSE(key.IsOpen());
    std::uint32_t n = 0;
    EXPECT_EQ(key.ReadDword(u"Count", n), 1);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(key.ReadDword(u"Name", n), 0);  // not a number
    EXPECT_EQ(key.ReadDword(u"Big", n), 0);   // not 32 bits
    CStr text;
    EXPECT_EQ(key.ReadString(u"Name", text), 1);
    EXPECT_EQ(text.str(), u"Smart");
    EXPECT_EQ(key.ReadString(u"List", text), 0);   // not plain text
    EXPECT_EQ(key.ReadString(u"Long", text), 0);   // more than 260 bytes
    EXPECT_EQ(key.ReadString(u"Missing", text), 0);
    EXPECT_EQ(CRegKey(u"").Open(), 0);
    EXPECT_EQ(CRegKey(u"SOFTWARE\\Other").Exists(), 0);
    // The path is the right one in both lines. The key is defined under HKLM alone, so another
    // hive or another first argument must not find it.
    EXPECT_EQ(CRegKey(platform::RegistryHive::CurrentUser, u"SOFTWARE\\Vendor").Exists(), 0);
    EXPECT_EQ(CRegKey(u"REMOTE", u"SOFTWARE\\Vendor").Exists(), 0);
}

TEST_F(LegacyMachineTest, ServicePathsAndTheServiceFileSearch) {
    testsupport::ScratchDir root;
    // The search looks at the disk as well as at the service list, so the driver file has to exist
    // below the folder that SystemRoot names.
    std::filesystem::create_directories(root.path() / "System32" / "drivers");
    std::ofstream(root.path() / "System32" / "drivers" / "VorelPqi.sys") << "x";
    platform::setEnv("SystemRoot", root.str());
    // "Ghost" has a well-formed path but no file behind it. "NoPrefix" ends in the same file name
    // as "VorelPqi" and is listed before it, but lacks the \SystemRoot prefix.
    useScenario(R"({"services": [
        {"name": "Other", "type": "shareProcess", "binaryPath": "C:\\Windows\\svchost.exe -k x"},
        {"name": "Ghost", "binaryPath": "\\SystemRoot\\System32\\drivers\\Ghost.sys"},
        {"name": "Short", "binaryPath": "short.sys"},
        {"name": "NoPrefix", "binaryPath": "System32\\drivers\\VorelPqi.sys"},
        {"name": "VorelPqi", "binaryPath": "\\SystemRoot\\System32\\drivers\\VorelPqi.sys"}]})");

    CServiceManager manager;
    CStr path;
    EXPECT_EQ(manager.GetServicePath(u"VorelPqi", path), 0);  // the manager is not open
    ASSERT_EQ(manager.OpenManager(), 1);
    // The eleven characters of "\SystemRoot" give way to "%systemroot%" and the rest stays, so
    // \SystemRoot\System32\drivers\VorelPqi.sys becomes
    // %systemroot%\System32\drivers\VorelPqi.sys.
    ASSERT_EQ(manager.GetServicePath(u"VorelPqi", path), 1);
    EXPECT_EQ(path.str(), u"%systemroot%\\System32\\drivers\\VorelPqi.sys");
    // A path shorter than the eleven-character prefix is kept as it is.
    ASSERT_EQ(manager.GetServicePath(u"Short", path), 1);
    EXPECT_EQ(path.str(), u"short.sys");
    EXPECT_EQ(manager.GetServicePath(u"Nope", path), 0);
    EXPECT_EQ(manager.GetLastError(), platform::kErrorServiceDoesNotExist);

    CStr found;
    ASSERT_EQ(manager.FindServiceFile(u"VorelPqi.sys", found), 1);
    // Unlike GetServicePath, the search returns the path with %systemroot% already expanded, here
    // to the scratch folder set above.
    EXPECT_EQ(platform::toUtf8(found.str()), root.str() + "\\System32\\drivers\\VorelPqi.sys");
    EXPECT_EQ(manager.FindServiceFile(u"vorelpqi.sys", found), 0);  // letter case counts
    EXPECT_EQ(manager.FindServiceFile(u"Ghost.sys", found), 0);     // no such file

    // The short path is found relative to the current folder.
    testsupport::ScratchDir cwd;
    std::ofstream(cwd.file("short.sys")) << "x";
    std::string before = platform::currentDirectory();
    ASSERT_TRUE(platform::setCurrentDirectory(cwd.str()));
    EXPECT_EQ(manager.FindServiceFile(u"short.sys", found), 1);
    EXPECT_EQ(found.str(), u"short.sys");
    // Must happen before cwd is destroyed at the end of the test, or the process would be left in
    // a folder that is being removed.
    platform::setCurrentDirectory(before);
}

TEST_F(LegacyMachineTest, DriverServiceStates) {
    // Start value 4 is the Windows setting for a disabled service and 3 the one for start on
    // demand. "Gone" and "Rooted" have device keys but no service entry, so what is asked about
    // them can be answered from the registry alone.
    useScenario(R"({
      "services": [{"name": "Running", "start": 3}, {"name": "Disabled", "start": 4},
                   {"name": "Deleting", "start": 3}],
      "registry": {
        "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Deleting": {"DeleteFlag": 1},
        "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_GONE\\0000": {"StatusFlags": 262152},
        "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\Root\\ROOTED\\0000": {}}})");
    EXPECT_EQ(CDriverService(u"Running").ServiceExists(), 1);
    EXPECT_EQ(CDriverService(u"Running").IsServiceDisabled(), 0);
    EXPECT_EQ(CDriverService(u"Disabled").IsServiceDisabled(), 1);
    EXPECT_EQ(CDriverService(u"Missing").ServiceExists(), 0);
    EXPECT_EQ(CDriverService(u"").OpenService(), 0);
    // Here the mark is the DeleteFlag value in the service's own key; "Running" has no such key
    // and so counts as not marked.
    EXPECT_EQ(CDriverService(u"Deleting").IsMarkedForDeletion(), 1);
    EXPECT_EQ(CDriverService(u"Running").IsMarkedForDeletion(), 0);
    // The legacy device's status marks a service that is already gone.
    EXPECT_EQ(CDriverService(u"Gone").IsMarkedForDeletion(), 1);
    // The name is matched without regard to letter case: "gone" finds LEGACY_GONE. The legacy test
    // looks for the LEGACY_ prefix and the root test for the bare name, which is why "Gone" passes
    // the first and fails the second.
    EXPECT_EQ(CDriverService(u"gone").LegacyDeviceExists(), 1);
    EXPECT_EQ(CDriverService(u"Gone").RootDeviceExists(), 0);
    EXPECT_EQ(CDriverService(u"rooted").RootDeviceExists(), 1);
}

// Each new name is followed by its compressed form. An extension of three or four characters has
// its last one replaced (drv.sys gives drv.sy_, data.json gives data.jso_), a one-character
// extension gets an underscore added (a.b_), and a name without a dot gets "._". The repeated and
// the empty name add nothing, so four names make eight entries.
TEST_F(LegacyMachineTest, AddFileListsTheCompressedForm) {
    CWin2000PnPDriver driver(u"pkg.inf", 0);
    driver.AddFile(u"drv.sys");
    driver.AddFile(u"drv.sys");
    driver.AddFile(u"README");
    driver.AddFile(u"data.json");
    driver.AddFile(u"a.b");
    driver.AddFile(u"");
    std::vector<std::u16string> names;
    for (const auto& f : driver.GetFiles()) names.push_back(f.str());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"drv.sys", u"drv.sy_", u"README", u"README._", u"data.json",
                                                  u"data.jso_", u"a.b", u"a.b_"}));
    driver.AddHardwareId(u"PCI\\VEN_1");
    driver.AddHardwareId(u"PCI\\VEN_1");
    EXPECT_EQ(driver.GetHardwareIds().size(), 1u);
}

TEST_F(LegacyMachineTest, StagingAndDriverUpdates) {
    testsupport::ScratchDir package;
    // The INF covers the ways a file can be named: a catalog entry with a platform suffix, a
    // section listed in CopyFiles, a single file marked with @, and a section that does not exist
    // and must be passed over. In "renamed.sys, source.sys" the second name is the file in the
    // package, so source.sys is the one to stage.
    std::ofstream(package.file("pkg.inf")) << "; driver package\r\n"
                                              "[Version]\r\n"
                                              "Signature=\"$Windows NT$\"\r\n"
                                              "CatalogFile.ntamd64 = pkg.cat\r\n"
                                              "[Install.NTamd64]\r\n"
                                              "CopyFiles = Drivers, @extra.dll, NoSuchSection\r\n"
                                              "[Drivers]\r\n"
                                              "drv.sys,,,2\r\n"
                                              "renamed.sys, source.sys\r\n";
    for (const char* f : {"pkg.cat", "drv.sys", "extra.dll", "source.sys"}) std::ofstream(package.file(f)) << f;
    testsupport::ScratchDir systemRoot;
    // Staging makes the pnpdrvs folder but not its parent, so the parent has to be there first.
    std::filesystem::create_directories(systemRoot.path() / "system32" / "TVKSYSTEM");
    auto m = useScenario(R"({"systemRoot": ")" + jsonPath(systemRoot.str()) + R"(",
        "pnpDevices": [{"hardwareIds": ["PCI\\VEN_9005&DEV_028F"]}]})");

    std::string before = platform::currentDirectory();
    // The driver is given the bare name "pkg.inf", so the package folder must be current while
    // Install runs.
    ASSERT_TRUE(platform::setCurrentDirectory(package.str()));
    CWin2000PnPDriver driver(u"pkg.inf", 1);
    EXPECT_EQ(driver.Install(1, 1), 0);  // no ids, every device skipped
    EXPECT_EQ(driver.Install(1, 0), 1);  // no ids
    driver.AddHardwareId(u"PCI\\VEN_9005&DEV_028F");
    EXPECT_EQ(driver.Install(0, 0), 0);
    platform::setCurrentDirectory(before);

    std::vector<std::u16string> names;
    for (const auto& f : driver.GetFiles()) names.push_back(f.str());
    // The @ file comes before the files of the Drivers section, although CopyFiles names the
    // section first. The compressed names are listed too, but the package has no such files and
    // staging succeeds without them.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"pkg.inf", u"pkg.in_", u"pkg.cat", u"pkg.ca_", u"extra.dll",
                                                  u"extra.dl_", u"drv.sys", u"drv.sy_", u"source.sys",
                                                  u"source.sy_"}));
    auto staged = systemRoot.path() / "system32" / "TVKSYSTEM" / "pnpdrvs";
    for (const char* f : {"pkg.inf", "pkg.cat", "drv.sys", "extra.dll", "source.sys"})
        EXPECT_TRUE(std::filesystem::exists(staged / f)) << f;
    // The two Install calls made before a hardware id was added recorded no update; the single one
    // comes from the last call.
    ASSERT_EQ(m->driverUpdates().size(), 1u);
    EXPECT_TRUE(m->driverUpdates()[0].force);
    // The update runs from the staged copy, not from the package folder.
    EXPECT_EQ(m->driverUpdates()[0].infPath, systemRoot.str() + "\\system32\\TVKSYSTEM\\pnpdrvs\\pkg.inf");
}

TEST_F(LegacyMachineTest, MissingStagingParentFailsEveryUpdate) {
    testsupport::ScratchDir systemRoot;  // no "TVKSYSTEM" folder below system32
    useScenario(R"({"systemRoot": ")" + jsonPath(systemRoot.str()) + R"(",
        "pnpDevices": [{"hardwareIds": ["PCI\\VEN_9005&DEV_028F"]}]})");
    CWin2000PnPDriver driver(u"pkg.inf", 0);
    driver.AddHardwareId(u"PCI\\VEN_9005&DEV_028F");
    EXPECT_EQ(driver.StageFiles((platform::fromUtf8(systemRoot.str()) + u"\\system32\\TVKSYSTEM\\pnpdrvs").c_str()), 0);
    // The machine has a device with this very id, so it is the failed staging, not a missing
    // match, that makes Install return 4.
    EXPECT_EQ(driver.Install(0, 0), 4);
    EXPECT_EQ(driver.GetRebootNeeded(), 0);
}

}  // namespace
