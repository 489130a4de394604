/*
 * Checks the simulated machine from two sides: sim::Machine, which is read from a JSON scenario,
 * and the platform interface that answers from it. A test installs a scenario either through
 * CORVEX_SIM_SERVER followed by resetMachine(), or by handing a loaded machine to
 * useSimulatedMachine(). Calls made through platform::machine() can then be checked against what
 * the sim::Machine recorded. The installed machine is shared by the whole process, so tests that
 * set one normally end with another reset.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/environment.h"
#include "platform/machine.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "platform/text.h"
#include "scratch_dir.h"
#include "sim/machine.h"

#include <filesystem>
#include <fstream>

namespace {

// A failed load is reported here with the loader's message but still returns null, so callers that
// go on to use the machine assert the result first.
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
    // The long and short names of the root key are equal, and case does not matter.
    // "SOFTWARE\\Vendor" in the scenario names no root and is found below HKLM.
    EXPECT_TRUE(m->keyExists("HKEY_LOCAL_MACHINE\\system\\currentcontrolset\\control\\minint"));
    EXPECT_TRUE(m->keyExists("HKLM\\SYSTEM\\CurrentControlSet"));  // the keys above exist
    // Names are compared as whole components, so a mere beginning of an existing key's name does
    // not count. The next line shows that the same path below another root is a different key.
    EXPECT_FALSE(m->keyExists("HKLM\\SYSTEM\\CurrentControlSet\\Control\\MiniN"));
    EXPECT_FALSE(m->keyExists("HKCU\\SOFTWARE\\Vendor"));
    auto count = m->value("HKLM\\Software\\Vendor", "count");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->type, sim::kRegDword);
    // A plain JSON number becomes a DWORD, stored with the low byte first. "Big" is 2 to the power
    // of 32, one more than a DWORD can hold, and so becomes a QWORD.
    EXPECT_EQ(count->data, (std::vector<std::uint8_t>{3, 0, 0, 0}));
    auto name = m->value("HKLM\\SOFTWARE\\Vendor", "Name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->type, sim::kRegString);
    // Texts are stored as UTF-16 with the low byte first, and the terminating zero character is
    // part of the data: three letters make 8 bytes.
    EXPECT_EQ(name->data, (std::vector<std::uint8_t>{'a', 0, 'b', 0, 'c', 0, 0, 0}));
    EXPECT_EQ(m->value("HKLM\\SOFTWARE\\Vendor", "List")->type, sim::kRegMultiString);
    EXPECT_EQ(m->value("HKLM\\SOFTWARE\\Vendor", "Big")->type, sim::kRegQword);
    EXPECT_EQ(m->value("HKLM\\SOFTWARE\\Vendor", "Raw")->data, (std::vector<std::uint8_t>{0x0A, 0x0B}));
    EXPECT_FALSE(m->value("HKLM\\SOFTWARE\\Vendor", "Missing"));
}

TEST(SimMachine, ServicesGetTheirKeys) {
    auto m = load(R"({"services": [{"name": "VorelPqi", "type": "kernel", "start": 4,
                      "binaryPath": "\\SystemRoot\\System32\\drivers\\VorelPqi.sys"}]})");
    ASSERT_TRUE(m);
    // Service names are found without regard to case.
    ASSERT_NE(m->findService("vorelpqi"), nullptr);
    // The scenario gives no state. The service counts as running even though its start value is 4.
    EXPECT_EQ(m->findService("VorelPqi")->state, sim::kServiceRunning);
    // Nothing in the scenario's text mentions the registry: the key comes from the service entry
    // alone, so code that reads the registry and code that asks for services see the same driver.
    auto start = m->value("HKLM\\SYSTEM\\CurrentControlSet\\Services\\VorelPqi", "Start");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->data[0], 4);
}

TEST(SimMachine, AMalformedScenarioNamesTheMemberAtFault) {
    // The error is only a part of the expected message, the part that names the member by its
    // path, such as services[0].name, and says what is wrong with it. The text 1e999 is correct
    // JSON, but its value is too large for a double, and it is refused already at parsing.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"{not json", "the scenario does not parse"},
        {R"({"description": 1e999})", "the scenario does not parse"},
        {"[1]", "the scenario is not a JSON object"},
        {R"({"servics": []})", "scenario member \"servics\" is not a known member"},
        {R"({"services": [{"type": "kernel"}]})", "scenario member \"services[0].name\" is required"},
        {R"({"services": [{"name": "x", "start": 9}]})", "\"services[0].start\" is out of range: 9 is not within 0 to 4"},
        {R"({"services": [{"name": "x", "state": "paused"}]})", "\"services[0].state\" is \"paused\", not one of"},
        {R"({"services": {"name": "x"}})", "\"services\" needs a list, not an object"},
        {R"({"os": {"major": "ten"}})", "\"os.major\" needs a number (decimal, or hexadecimal after \"0x\"), not \"ten\""},
        {R"({"os": {"major": -1}})", "\"os.major\" is out of range: -1"},
        {R"({"os": {"productType": 300}})", "\"os.productType\" is out of range: 300 is not within 0 to 255"},
        {R"({"os": {"architecture": "mips"}})", "\"os.architecture\" is \"mips\""},
        {R"({"os": {"r2": 1}})", "\"os.r2\" needs true or false, not a number"},
        {R"({"computer": {"model": 5}})", "\"computer.model\" needs a text, not a number"},
        {R"({"disks": [{"drive": "C:", "freeBytes": 1.5}]})", "\"disks[0].freeBytes\" needs a whole number"},
        {R"({"registry": {"HKLM\\X": {"v": {"type": "REG_WHAT", "value": 1}}}})",
         "\"registry.HKLM\\X.v.type\" is \"REG_WHAT\""},
        {R"({"registry": {"HKLM\\X": {"v": {"type": "REG_BINARY", "value": "0g"}}}})",
         "\"registry.HKLM\\X.v.value\" needs pairs of hexadecimal digits"},
        {R"({"registry": {"HKLM\\X": []}})", "\"registry.HKLM\\X\" needs an object, not a list"},
        {R"({"fileVersions": [{"path": "a", "fileVersion": "1.2.x"}]})", "\"fileVersions[0].fileVersion\" needs up to four"},
        {R"({"pnpDevices": [{"driver": {"inf": "a.inf", "inbx": true}}]})",
         "\"pnpDevices[0].driver.inbx\" is not a known member"},
        {R"({"adapters": [{"interfacePath": "p", "instanceId": "x", "pci": {"vendor": "12", "device": "3456"}}]})",
         "\"adapters[0].pci.vendor\" needs four hexadecimal digits"},
        {R"({"adapters": [{"interfacePath": "p", "instanceId": "x", "faults": [{"on": "read"}]}]})",
         "\"adapters[0].faults[0].on\" is \"open\" or \"ioctl\""},
        {R"({"adapters": [{"interfacePath": "p", "instanceId": "x", "slot": 4294967296}]})",
         "\"adapters[0].slot\" is out of range"},
    };
    for (const Case& c : cases) {
        // A fresh text for each case, so that a message left from the case before cannot satisfy
        // the search.
        std::string error;
        EXPECT_FALSE(sim::Machine::fromJson(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n  gave: " << error;
    }
    // Numbers may be written as texts, in decimal or after "0x".
    std::string error;
    // Hexadecimal and decimal texts are both taken for the same kind of member, while "ten" in the
    // cases above is refused.
    auto m = sim::Machine::fromJson(R"({"os": {"major": "0x6", "minor": "1"}})", error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->operatingSystem().major, 6u);
    EXPECT_EQ(m->operatingSystem().minor, 1u);
}

TEST(SimMachine, ExampleScenariosLoad) {
    // The loop uses EXPECT, so one example that does not load does not keep the others from being
    // tried.
    for (const char* name : {"empty.json", "legacy-basic.json", "offline-winpe.json", "legacy-install.json"}) {
        std::string error;
        auto m = sim::Machine::fromFile(std::string(CORVEX_SOURCE_DIR) + "/examples/servers/" + name, error);
        EXPECT_TRUE(m) << error;
    }
}

TEST(SimulatedBackend, AnswersFromTheScenario) {
    std::string path = std::string(CORVEX_SOURCE_DIR) + "/examples/servers/legacy-basic.json";
    // The variable must be set before the reset: the next call of machine() after it builds the
    // machine from the scenario named here.
    platform::setEnv("CORVEX_SIM_SERVER", path);
    platform::resetMachine();
    platform::Machine& m = platform::machine();
    EXPECT_STREQ(m.backendName(), "simulated");
    EXPECT_EQ(m.systemIdentity().architecture, platform::kArchitectureX64);
    std::uint32_t error = 0;
    auto svc = m.queryService(u"VORELPQI", error);
    ASSERT_TRUE(svc);
    EXPECT_EQ(svc->binaryPath, u"\\SystemRoot\\System32\\drivers\\VorelPqi.sys");
    EXPECT_FALSE(m.queryService(u"Nope", error));
    // The error code tells a service that does not exist from a query that failed for another
    // reason.
    EXPECT_EQ(error, platform::kErrorServiceDoesNotExist);
    // The filter matters: one of the scenario's two services is a kernel driver, and the wider
    // filter below finds both.
    EXPECT_EQ(m.enumerateServices(platform::kServiceKernelDriver).size(), 1u);
    EXPECT_EQ(m.enumerateServices(platform::kServiceAllDriversAndPrograms).size(), 2u);
    auto devices = m.presentDevices();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ((*devices)[0].hardwareIds.size(), 4u);
    auto model = m.wmiProperty(u"root\\cimv2", u"Win32_ComputerSystem", u"Model");
    ASSERT_TRUE(model);
    EXPECT_EQ((*model)[0].text, u"Talvik KV380 Mk4");
    // The path is given with forward slashes and in lower case, and still finds the file's version
    // entry.
    auto version = m.versionResource(u"c:/windows/system32/drivers/vorelpqi.sys");
    ASSERT_TRUE(version);
    // Each half packs two numbers of 16 bits, so the two values together stand for version
    // 1.2.3.4.
    EXPECT_EQ(version->fileVersionMs, 0x00010002u);
    EXPECT_EQ(version->fileVersionLs, 0x00030004u);
    platform::RegistryKeyPath key;
    key.path = u"SOFTWARE\\Corvex\\Samples";
    EXPECT_TRUE(m.registryKeyExists(key));
    // Same path, other computer: the scenario describes the local machine only, so a key asked for
    // on another one is not found.
    key.machineName = u"OTHER";
    EXPECT_FALSE(m.registryKeyExists(key));

#if !defined(_WIN32)
    // Without a scenario Linux has only the simulated backend, an empty
    // machine (Windows would use the real system).
    platform::unsetEnv("CORVEX_SIM_SERVER");
    // Without this reset machine() would go on answering from the scenario loaded above.
    platform::resetMachine();
    EXPECT_TRUE(platform::machine().enumerateServices(platform::kServiceAllDriversAndPrograms).empty());
#endif
}

TEST(SimulatedBackend, EveryBackendAnswersFromTheOneMachine) {
    testsupport::ScratchDir dir;
    std::ofstream(dir.file("server.json")) << R"({"registry": {"HKLM\\HARDWARE\\ACPI\\DSDT\\ZJ\\Other": {}}})";
    platform::setEnv("CORVEX_SIM_SERVER", dir.file("server.json"));
    // The machine and the storage interface are reset separately. Both have to be, or one of them
    // could still answer from an earlier scenario.
    platform::resetMachine();
    platform::resetStorageIo();
    platform::RegistryKeyPath key;
    key.path = u"HARDWARE\\ACPI\\DSDT\\ZJ\\Cell07";
    // Written through the machine interface and read back through the storage interface below,
    // which works only if both use the same registry.
    ASSERT_TRUE(platform::machine().createRegistryKey(key));
    auto names = platform::storageIo().localMachineSubKeys("HARDWARE\\ACPI\\DSDT\\ZJ");
    ASSERT_TRUE(names);
    // Only the last component of each key is listed. The key created later comes first, so the
    // list does not follow the order of creation.
    EXPECT_EQ(*names, (std::vector<std::string>{"Cell07", "Other"}));
    EXPECT_EQ(platform::simulatedMachine()->keyExists("HKLM\\HARDWARE\\ACPI\\DSDT\\ZJ\\CELL07"), true);
    platform::unsetEnv("CORVEX_SIM_SERVER");
    platform::resetMachine();
    platform::resetStorageIo();
}

#if !defined(_WIN32)
// GoogleTest runs the statement of EXPECT_EXIT in a child process, so the exit does not end the
// test run. The scenario is loaded inside that statement and not by resetMachine(), which is why
// the reset before it returns normally. The pattern is matched against the error output and
// demands the misspelt member by name, so a typing error in a scenario cannot pass unnoticed.
TEST(SimulatedBackendDeathTest, AScenarioThatDoesNotLoadStopsTheRun) {
    testsupport::ScratchDir dir;
    std::ofstream(dir.file("server.json")) << R"({"os": {"major": 10, "buidl": 20348}})";
    platform::setEnv("CORVEX_SIM_SERVER", dir.file("server.json"));
    platform::resetMachine();
    EXPECT_EXIT(platform::machine().systemIdentity(), ::testing::ExitedWithCode(78),
                "simulated server cannot be loaded: .*server.json: scenario member \"os.buidl\" is not a known member");
    platform::unsetEnv("CORVEX_SIM_SERVER");
    platform::resetMachine();
}
#endif

TEST(SimulatedBackend, DriverUpdatesAreRecordedOnly) {
    auto m = load(R"({"pnpDevices": [{"hardwareIds": ["PCI\\VEN_1&DEV_2"]}]})");
    platform::useSimulatedMachine(m);
    testsupport::ScratchDir dir;
    // Only the file's existence counts for this test, so one line is enough. The name missing.inf
    // below has no file behind it.
    std::ofstream(dir.file("x.inf")) << "[Version]\n";
    std::u16string inf = platform::fromUtf8(dir.file("x.inf"));
    // Starts as true so that the later check proves that the call wrote false into it.
    bool reboot = true;
    // The hardware ID matches the scenario's device although its case differs.
    EXPECT_TRUE(platform::machine().updateDriverForDevices(u"pci\\ven_1&dev_2", inf, true, reboot));
    EXPECT_FALSE(reboot);
    EXPECT_FALSE(platform::machine().updateDriverForDevices(u"PCI\\VEN_3", inf, false, reboot));
    // No INF: nothing is updated.
    EXPECT_FALSE(platform::machine().updateDriverForDevices(u"PCI\\VEN_1&DEV_2", u"missing.inf", false, reboot));
    // The two refused requests are recorded as well, so a test can see what was attempted and not
    // only what succeeded.
    ASSERT_EQ(m->driverUpdates().size(), 3u);
    EXPECT_TRUE(m->driverUpdates()[0].force);
    platform::resetMachine();
}

TEST(SimMachine, InstallationMembersOfTheScenario) {
    auto m = load(R"({"os": {"major": 6, "minor": 1, "servicePack": 1, "productInfo": 8, "r2": true},
        "systemRoot": "D:\\WinNT", "folders": {"D:\\WinNT": "winnt-folder"},
        "filesInUse": ["d:/winnt/system32/drivers/busy.sys"],
        "disks": [{"drive": "D:", "freeBytes": 4398046511104}],
        "setupClasses": {"Vendor": "{01234567-89AB-CDEF-0123-456789ABCDEF}"}})");
    ASSERT_TRUE(m);
    // The text is derived from the number 1 given in the scenario.
    EXPECT_EQ(m->operatingSystem().servicePackText, "Service Pack 1");
    EXPECT_EQ(m->operatingSystem().productInfo, 8u);
    EXPECT_TRUE(m->operatingSystem().serverR2);
    // The mapped beginning is replaced and the rest is kept as the caller wrote it, backslashes
    // included. The match ignores case.
    EXPECT_EQ(m->mappedPath("d:\\winnt\\inf\\x.inf"), std::optional<std::string>("winnt-folder\\inf\\x.inf"));
    EXPECT_EQ(m->mappedPath("D:\\WinNT"), std::optional<std::string>("winnt-folder"));
    // "D:\\WinNTx" begins with the mapped name but is another folder, so the match must end at a
    // separator or at the end of the path.
    EXPECT_FALSE(m->mappedPath("D:\\WinNTx\\a"));
    EXPECT_TRUE(m->underSystemRoot("D:\\WINNT\\system32"));
    EXPECT_FALSE(m->underSystemRoot("D:\\Other"));
    // The scenario wrote this path with forward slashes and in lower case. Both spellings mean the
    // same file.
    EXPECT_TRUE(m->fileInUse("D:\\WinNT\\System32\\Drivers\\BUSY.SYS"));
    ASSERT_EQ(m->disks().size(), 1u);
    // 4398046511104 is 4 TiB, far beyond 32 bits, so it shows that the size is not cut on its way
    // from the JSON text.
    EXPECT_EQ(m->disks()[0].freeBytes, 4398046511104ULL);
    EXPECT_EQ(m->setupClassGuid("vendor"), std::optional<std::string>("{01234567-89AB-CDEF-0123-456789ABCDEF}"));
    // This class is not in the scenario: a few standard classes are known without being listed,
    // while an unknown name gives nothing.
    EXPECT_EQ(m->setupClassGuid("SCSIAdapter"), std::optional<std::string>("{4D36E97B-E325-11CE-BFC1-08002BE10318}"));
    EXPECT_FALSE(m->setupClassGuid("Nothing"));
}

TEST(SimulatedBackend, FilesStayInsideTheMappedFolders) {
    auto m = load("{}");
    // One folder stands in for the simulated C:\\Windows, the other holds the source file and lies
    // outside the system root, so its path is used as a real one.
    testsupport::ScratchDir windows, package;
    m->mapFolder("C:\\Windows", windows.str());
    platform::useSimulatedMachine(m);
    platform::Machine& machine = platform::machine();
    std::ofstream(package.file("a.sys")) << "a";
    std::u16string source = platform::fromUtf8(package.file("a.sys"));

    // Fails because system32 is not there yet: one call makes one level and does not create
    // missing parents. The order of these three calls therefore matters.
    EXPECT_EQ(machine.createDirectory(u"C:\\Windows\\system32\\drivers"), platform::kErrorPathNotFound);
    EXPECT_EQ(machine.createDirectory(u"C:\\Windows\\system32"), 0u);
    EXPECT_EQ(machine.createDirectory(u"c:\\windows\\system32"), platform::kErrorAlreadyExists);
    // The last argument refuses to replace an existing file, so the same call succeeds the first
    // time and fails the second.
    EXPECT_EQ(machine.copyFile(source, u"C:\\Windows\\system32\\a.sys", true), 0u);
    EXPECT_TRUE(std::filesystem::exists(windows.path() / "system32" / "a.sys"));
    EXPECT_EQ(machine.copyFile(source, u"C:\\Windows\\system32\\a.sys", true), platform::kErrorFileExists);
    EXPECT_EQ(machine.copyFile(source + u"x", u"C:\\Windows\\system32\\b.sys", false), platform::kErrorFileNotFound);
    EXPECT_EQ(machine.moveFile(u"C:\\Windows\\system32\\a.sys", u"C:\\Windows\\system32\\b.sys"), 0u);
    // From here b.sys can be neither deleted nor overwritten, as with a loaded driver. Only the
    // move at the next reboot is still accepted.
    m->setFileInUse("C:\\Windows\\system32\\b.sys");
    EXPECT_EQ(machine.deleteFile(u"C:\\Windows\\system32\\b.sys"), platform::kErrorSharingViolation);
    EXPECT_EQ(machine.copyFile(source, u"C:\\Windows\\system32\\b.sys", false), platform::kErrorSharingViolation);
    EXPECT_EQ(machine.moveFileAtReboot(source, u"C:\\Windows\\system32\\b.sys"), 0u);
    // The move is noted but not carried out, and the target is kept as the path in the simulated
    // machine, not as the one in the scratch folder.
    ASSERT_EQ(m->pendingRenames().size(), 1u);
    EXPECT_EQ(m->pendingRenames()[0].to, "C:\\Windows\\system32\\b.sys");
    EXPECT_EQ(machine.deleteFile(u"C:\\Windows\\system32\\none.sys"), platform::kErrorFileNotFound);

    // Without a mapped folder nothing is written below the system root.
    auto bare = load("{}");
    // Replaces the machine with the mapped folder. The same kind of copy is now denied, which
    // keeps tests from writing to a real C:\\Windows.
    platform::useSimulatedMachine(bare);
    EXPECT_EQ(platform::machine().copyFile(source, u"C:\\Windows\\a.sys", false), platform::kErrorAccessDenied);
    EXPECT_EQ(platform::machine().createDirectory(u"C:\\Windows\\x"), platform::kErrorAccessDenied);
    platform::resetMachine();
}

TEST(SimulatedBackend, ShellRequestsAreRecordedOnly) {
    auto m = load("{}");
    platform::useSimulatedMachine(m);
    testsupport::ScratchDir dir;
    std::ofstream(dir.file("setup.cmd")) << "exit 1\n";
    std::u16string file = platform::fromUtf8(dir.file("setup.cmd"));
    // As with the Windows function, a result above 32 means success. Nothing is started: the
    // script's exit code 1 has no effect here.
    EXPECT_GT(platform::machine().shellExecute(u"open", file, u"", u"", platform::kShowHidden), 32);
    // One more letter makes the name of a file that does not exist. The request fails but is
    // recorded all the same, hence the two entries below.
    EXPECT_LE(platform::machine().shellExecute(u"open", file + u"x", u"", u"", platform::kShowHidden), 32);
    ASSERT_EQ(m->shellRequests().size(), 2u);
    EXPECT_EQ(m->shellRequests()[0].verb, "open");
    EXPECT_EQ(m->shellRequests()[0].file, dir.file("setup.cmd"));
    platform::resetMachine();
}

}  // namespace
