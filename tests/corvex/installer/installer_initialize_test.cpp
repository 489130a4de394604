/*
 * Runs an installer's start-up against a package folder on disk and checks what it leaves behind:
 * log files, the device tree, the discovery document, or the exit exception that ended it. Each
 * fixture starts with one valid component document, a fixed time, a faked environment and an
 * in-memory inventory. A test first arranges the files and settings and then starts the installer,
 * because the documents are read during initialization. The start comes back as an optional
 * exception: empty means the load went through, otherwise its status and detail are compared.
 * Tables of cases start a new installer for every row over the same folder and logger.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "corvex/installer/installer.h"
#include "corvex/runtime/component_logger.h"
#include "installer_test_support.h"
#include "platform/files.h"
#include "platform/simulated_machine.h"
#include "sim/machine.h"

namespace {

using Corvex::ComponentLogger;
using Corvex::Installer;
using installertest::componentDocument;
using installertest::PackageFolder;

// An installer whose discovery document is a fixed text, and whose writes
// can be cut short.
class DiscoveringInstaller : public Installer {
public:
    using Installer::Installer;
    // A negative value passes the whole text to the base class; zero or more is the number of
    // bytes written instead. With 10 the file receives just "<zj_rom_di", which stands in for a
    // disk that takes part of a write.
    std::int32_t cutWriteAt = -1;

protected:
    // The text ends in a bare line feed. The discovery test relies on that: it expects the file to
    // hold the text unchanged, while the component log must show the same line with a carriage
    // return and line feed.
    std::string generateDiscoveryDocument() override { return "<zj_rom_discovery version=\"2.0.2.0\"/>\n"; }
    std::int32_t writeDiscoveryText(FileManager::FileHandler& file, const std::string& text) override {
        if (cutWriteAt < 0) return Installer::writeDiscoveryText(file, text);
        return file.write(text.data(), cutWriteAt);
    }
};

// A nonzero answer means the machine counts as an offline environment. Both are plain functions
// because the installer takes the test as a function pointer, which could not carry any state.
int offline() { return 1; }
int online() { return 0; }

// The installer is given the addresses of the logger and the inventory and uses the environment
// and time as well, so it is declared last: members are destroyed in reverse order, and it goes
// before what it points to. Keep that order when adding members.
class InstallerInitializeTest : public ::testing::Test {
protected:
    // The single-digit month, day, hour, minute and second are chosen so that the zero padding
    // shows in the timed names: 2024, 3, 5, 7, 8, 9 must become 2024_03_05_07_08_09.
    InstallerInitializeTest() : time(2024, 3, 5, 7, 8, 9) {
        // The log folder is derived from this variable, so pointing it into the test's own folder
        // keeps the logs off the machine's real system drive.
        environment.values["systemdrive"] = package.systemDrive();
        package.write("QV123456.xml", componentDocument());
    }

    // Every call builds a new installer, and the previous one is destroyed when the new one is
    // assigned, so references taken from the earlier installer end here. Nothing claimed or loaded
    // by an earlier run carries over except what is on disk or in the shared logger and inventory.
    std::optional<Installer::InstallerExitException> run(const std::vector<std::string>& arguments) {
        installer = std::make_unique<DiscoveringInstaller>(&logger, time, environment);
        installer->setInventory(&inventory);
        // The pointer is handed over at this moment, so a test that wants the offline answer must
        // change offlineTest before it calls run.
        installer->setOfflineEnvironmentTest(offlineTest);
        return installertest::initialize(*installer, arguments);
    }

    // The log is read back from disk, not from the logger, so a match also shows that the text
    // reached the file while the installer still stands.
    std::string componentLog() const { return PackageFolder::read(package.logFolder() / "tvksetup.log"); }

    PackageFolder package;
    installertest::FakeEnvironment environment;
    installertest::FixedTime time;
    installertest::MemoryInventory inventory;
    installertest::MemoryStorageApi storage{{"CtrlAttrStatus"}};
    ComponentLogger logger;
    int (*offlineTest)() = online;
    // Null until run is called. A test that calls the installer without run has to create it
    // first, as the write failure tests do.
    std::unique_ptr<DiscoveringInstaller> installer;
};

TEST_F(InstallerInitializeTest, BindsTheComponentLogAndTakesTheInventory) {
    // The device has to be in the inventory before the run, which is when the tree is built. The
    // raw pointer is kept to look at the device's parent afterwards.
    auto* controller =
        inventory.add(std::make_unique<installertest::MemoryCtrl>("ctrl-1", &storage, hal::DeviceBase::TypeArrayController));
    ASSERT_FALSE(run({"/s"}));

    // The log folder is created below the system drive.
    ASSERT_TRUE(std::filesystem::is_directory(package.logFolder()));
    const std::string log = componentLog();
    EXPECT_NE(log.find("QV123456.exe - Storage firmware\r\n    Component Version: 1.20\r\n"), std::string::npos) << log;
    // No task document was written, so the path after the colon is empty. When one exists, its
    // name as found in the folder stands there.
    EXPECT_NE(log.find("Attempting to open TASK XML file: \r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("OS Information:\r\nName:    "), std::string::npos) << log;
    EXPECT_NE(log.find("Storage firmware (1.20), searching...\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Device ctrl-1\r\n"), std::string::npos) << log;

    // The storage layer gets the file stream, the setup-log stream and the options.
    EXPECT_EQ(inventory.diagnosticStream, &logger.getFileStream());
    // The addresses are compared, not the contents: the storage layer must write to the logger's
    // own two streams, and a copy or a swapped pair would fail here.
    EXPECT_EQ(inventory.failureStream, &logger.getFunctionStream());
    EXPECT_EQ(inventory.optionParser, &installer->getOptionParser());
    EXPECT_EQ(controller->getParent(), &installer->getHostRoot());
    EXPECT_EQ(installer->getHostRoot().getChildren().size(), 1u);
}

TEST_F(InstallerInitializeTest, NamesTheLogFiles) {
    ASSERT_FALSE(run({}));
    // The installer joins its names with backslashes on every platform, so they are compared as
    // text, while the files themselves are looked up through package.logFolder().
    const std::string folder = package.systemDrive() + "\\tvksystem\\log";
    EXPECT_EQ(installer->getLogFolder(), folder);
    EXPECT_EQ(installer->getComponentLogPath(), folder + "\\tvksetup.log");
    EXPECT_EQ(installer->getEngineeringLogPath(), folder + "\\QV123456_2024_03_05_07_08_09.log");
    EXPECT_EQ(installer->getDefaultDiscoveryPath(), folder + "\\QV123456_disc.xml");
    EXPECT_EQ(hal::debugLogPath(), "zerivar_debug.log");  // no debug mask given

    // The variable is removed after the run and the same installer answers differently, so the
    // folder is worked out on each call and not remembered. A missing variable gives an empty
    // drive, not an error.
    environment.values.erase("systemdrive");
    EXPECT_EQ(installer->getLogFolder(), "\\tvksystem\\log");

    // A timed log name that does not fit its 512 bytes is no name: a cut one
    // would name another folder.
    environment.values["systemdrive"] = package.systemDrive() + "\\" + std::string(480, 's');
    // The 480 letters and their separator make 481 characters, the log folder adds 14 and the
    // separator with the timed file name 33. That is 528 before the drive itself is counted, so
    // the limit of 511 is passed however short the test's folder is.
    const char* detail = ": the log folder and component name take more than 511 characters";
    // If the call returns normally, FAIL() ends the test. An exception of another type is not
    // caught here and fails the test as well, so the type is checked along with the detail.
    try {
        installer->getEngineeringLogPath();
        FAIL() << "a cut engineering log name was given";
    } catch (const Installer::DependencyOrToolException& e) {
        EXPECT_EQ(e.detail(), std::string("Unable to generate path to verbose log file") + detail);
    }
    try {
        installer->setApiLogPath();
        FAIL() << "a cut library log name was given";
    } catch (const Installer::DependencyOrToolException& e) {
        EXPECT_EQ(e.detail(), std::string("Unable to generate path to varnapi verbose log file") + detail);
    }
    // The refused call must leave the library's log name as it was before, so the same value is
    // expected as after the run above.
    EXPECT_EQ(hal::debugLogPath(), "zerivar_debug.log");
}

// Each run's engineering log is a file of its own, made by the run: a name
// of the same second that is taken (an earlier run's log, anything else) is
// left as it is and the next one is made; the run keeps the one it made.
TEST_F(InstallerInitializeTest, EachRunMakesAnEngineeringLogOfItsOwn) {
    // This run creates the log folder in which the taken names are then placed. It does not claim
    // an engineering log by itself, otherwise the plain name would be gone before the test could
    // occupy it.
    ASSERT_FALSE(run({}));
    const std::string folder = package.systemDrive() + "\\tvksystem\\log";
    const std::filesystem::path earlier = package.logFolder() / "QV123456_2024_03_05_07_08_09.log";
    { std::ofstream(earlier, std::ios::binary) << "an earlier run\n"; }
    // A directory occupies the second name, to show that whatever stands under a name makes it
    // taken, not just a regular file. The plain name and _2 are now both used up, which leaves _3.
    std::filesystem::create_directory(package.logFolder() / "QV123456_2024_03_05_07_08_09_2.log");

    const std::string own = folder + "\\QV123456_2024_03_05_07_08_09_3.log";
    EXPECT_EQ(installer->claimEngineeringLog(), own);
    // Claiming again gives the same name and makes no further file. From the first claim on,
    // getEngineeringLogPath answers the claimed name too, where before it gave the one without a
    // number.
    EXPECT_EQ(installer->claimEngineeringLog(), own);
    EXPECT_EQ(installer->getEngineeringLogPath(), own);
    EXPECT_TRUE(std::filesystem::is_regular_file(package.logFolder() / "QV123456_2024_03_05_07_08_09_3.log"));
    EXPECT_EQ(PackageFolder::read(earlier), "an earlier run\n");

    // The next run of the same second.
    ASSERT_FALSE(run({}));
    // The new installer knows nothing of the earlier claim, and the fixed time yields the same
    // base name. It finds the plain name, _2 and _3 on disk and so arrives at _4.
    EXPECT_EQ(installer->claimEngineeringLog(), folder + "\\QV123456_2024_03_05_07_08_09_4.log");
}

TEST_F(InstallerInitializeTest, TheComponentNameComesFromTheFileNameValue) {
    struct Case {
        const char* fileName;
        const char* componentName;
    };
    // The extension is dropped, a dot further left stays, and a name without an extension is kept
    // whole. The document itself is called QV123456.xml in all three cases, so the answer can only
    // come from the value inside it.
    const Case cases[] = {{"QV123456.exe", "QV123456"}, {"QV1234567", "QV1234567"}, {"QV12345.6.exe", "QV12345.6"}};
    for (const Case& c : cases) {
        package.write("QV123456.xml", componentDocument(c.fileName));
        ASSERT_FALSE(run({})) << c.fileName;
        EXPECT_EQ(installer->getComponentName(), c.componentName);
    }
}

TEST_F(InstallerInitializeTest, ComponentDocumentFailures) {
    struct Case {
        std::string document;  // empty: no component document
        std::string detail;
        // Empty means that the exception must carry no message; "?" means there must be one,
        // without pinning the parser's wording.
        std::string message;
    };
    // "QV.exe" and "QV1234" both have six characters, two below the minimum. The last two rows
    // show that a document that is not well formed and one that lacks required elements end with
    // the same detail.
    const Case cases[] = {
        {"", "Could not find a QVXXXXXX.xml component XML file", ""},
        {componentDocument("QV.exe"), "Invalid component XML file: Should be at least 8 characters", ""},
        {componentDocument("QV1234"), "Invalid component XML file: Should be at least 8 characters", ""},
        {"<tvk_package>", "exception while parsing component XML", "?"},
        {"<tvk_package><filename>QV123456.exe</filename></tvk_package>", "exception while parsing component XML", "?"},
    };
    for (const Case& c : cases) {
        // The file of the previous row has to go, or the row without a document would find it.
        // When there is none, remove just returns false.
        std::filesystem::remove(package.packagePath("QV123456.xml"));
        if (!c.document.empty()) package.write("QV123456.xml", c.document);
        const auto exit = run({});
        ASSERT_TRUE(exit) << c.document;
        EXPECT_EQ(exit->getStatus(), 106) << c.document;
        EXPECT_EQ(exit->detail(), c.detail) << c.document;
        if (c.message.empty()) EXPECT_EQ(exit->message(), "") << c.document;
        else EXPECT_FALSE(exit->message().empty()) << c.document;
    }
}

// A component document one element a line, the top element on line 1, the
// software keys on line 7 and more elements on line 8.
std::string linedDocument(const std::string& more, const std::string& swKeys = "") {
    return "<tvk_package>\n"
           "<filename>QV123456.exe</filename>\n"
           "<name><name_xlate lang='en'>Storage firmware</name_xlate></name>\n"
           "<alt_name><alt_name_xlate lang='en'>Storage</alt_name_xlate></alt_name>\n"
           "<version value='5.20'/>\n"
           "<category key='123'/>\n" +
           (swKeys.empty() ? std::string("<sw_keys><sw_keys_and><sw_key name='Z408i'><sw_key_expectedpath>"
                                         "firmware:sd:CTRL</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys>")
                           : swKeys) +
           "\n" + more + "\n</tvk_package>\n";
}

// The component base reads the package file too, taking another of two
// elements than the installer (two versions: the properties answer the
// second, the flash checks the first). An element read as one that stands
// twice is refused, with where it stands; elements that are lists may
// repeat.
TEST_F(InstallerInitializeTest, AnElementReadAsOneThatStandsTwiceIsRefusedWithItsLines) {
    const std::string key = "<sw_key name='Z408i'><sw_key_expectedpath>firmware:sd:CTRL</sw_key_expectedpath></sw_key>";
    struct Case {
        std::string more;
        std::string swKeys;
        std::string repeated;  // empty: the document is taken
    };
    // A repeat is judged by the element's full path and within one parent. Two sw_key elements in
    // one sw_keys_and are refused, but two sw_keys_and with one sw_key each are taken, and version
    // elements below another element do not clash with the package's own.
    const Case cases[] = {
        {"<version value='5.30'/>", "", "/version at line 8 repeats the one at line 5"},
        {"<filename>QV654321.exe</filename>", "", "/filename at line 8 repeats the one at line 2"},
        {"<name><name_xlate lang='en'>Other</name_xlate></name>", "", "/name at line 8 repeats the one at line 3"},
        {"<alt_name><alt_name_xlate lang='en'>x</alt_name_xlate></alt_name>", "",
         "/alt_name at line 8 repeats the one at line 4"},
        {"<category key='2900214'/>", "", "/category at line 8 repeats the one at line 6"},
        {"<sw_keys/>", "", "/sw_keys at line 8 repeats the one at line 7"},
        {"<description/>\n<description/>", "", "/description at line 9 repeats the one at line 8"},
        {"", "<sw_keys><sw_keys_and>" + key + "\n" + key + "</sw_keys_and></sw_keys>",
         "/sw_keys/sw_keys_and/sw_key at line 8 repeats the one at line 7"},
        {"", "<sw_keys><sw_keys_and>" + key + "</sw_keys_and><sw_keys_and><sw_key name='B'><sw_key_expectedpath>SAS"
             "</sw_key_expectedpath>\n<sw_key_expectedpath>SATA</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys>",
         "/sw_keys/sw_keys_and/sw_key/sw_key_expectedpath at line 8 repeats the one at line 7"},
        {"<installation><install><install_caps silent='yes'/>\n<install_caps silent='no'/></install></installation>", "",
         "/installation/install/install_caps at line 9 repeats the one at line 8"},
        {"<prerequisites><supported_devices><supported_devices_and><supported_device type='pci'/>\n"
         "<supported_device type='pnp'/></supported_devices_and></supported_devices></prerequisites>", "",
         "/prerequisites/supported_devices/supported_devices_and/supported_device at line 9 repeats the one at line 8"},
        // Lists, and elements of the same names elsewhere.
        {"", "<sw_keys><sw_keys_and>" + key + "</sw_keys_and><sw_keys_and>" + key + "</sw_keys_and></sw_keys>", ""},
        {"<prerequisites><supported_devices><supported_devices_and/><supported_devices_and/></supported_devices>"
         "<supported_operating_systems><supported_operating_system/><supported_operating_system/>"
         "</supported_operating_systems></prerequisites>", "", ""},
        {"<other><version value='1'/><version value='2'/></other><other/>", "", ""},
    };
    for (const Case& c : cases) {
        package.write("QV123456.xml", linedDocument(c.more, c.swKeys));
        const auto exit = run({});
        if (c.repeated.empty()) {
            // The text streamed after the check is evaluated just when the check fails, so
            // exit->detail() is not reached while the optional is empty.
            EXPECT_FALSE(exit) << c.more << c.swKeys << "\n" << exit->detail();
            continue;
        }
        ASSERT_TRUE(exit) << c.more << c.swKeys;
        EXPECT_EQ(exit->getStatus(), 106);
        EXPECT_EQ(exit->detail(), "Invalid component XML file: the element " + c.repeated + ": it may stand only once");
    }
}

// The file name gives the component its name, and the log and document
// files theirs: it is taken whole, or refused for what is wrong with it
// (not cut at a blank, nor cut to its characters' low bytes).
TEST_F(InstallerInitializeTest, TheFileNameIsTakenWholeOrRefusedForItsReason) {
    struct Case {
        std::string fileName;  // as the document writes it (UTF-8)
        std::string detail;    // empty: taken
    };
    // Blanks around the name are trimmed before the check, while those inside make it more than
    // one word; control characters are shown as \x09 or \x0a in the detail. Entities are resolved
    // first, so "&lt;" is refused as "<". For characters beyond ASCII the detail gives the line of
    // the element, which is 2 in this test's document, and not the name.
    const Case cases[] = {
        {"abcd efgh.exe", "the file name \"abcd efgh.exe\" is more than one word"},
        {"QV100520 extra.exe", "the file name \"QV100520 extra.exe\" is more than one word"},
        {" QV100520\textra.exe ", "the file name \"QV100520\\x09extra.exe\" is more than one word"},
        {"QV100520\nAll selected devices updated.", "the file name \"QV100520\\x0aAll selected devices updated.\" is "
                                                   "more than one word"},
        {"QV100520\xC3\xBC\xC3\xBC.exe", "the file name at line 2 holds characters beyond ASCII"},
        // U+4E41: its low byte is "A".
        {"QV100520\xE4\xB9\x81.exe", "the file name at line 2 holds characters beyond ASCII"},
        {"QV100520&#xE9;.exe", "the file name at line 2 holds characters beyond ASCII"},
        {"QV10052*.exe", "the file name \"QV10052*.exe\" holds \"*\", which no file name may hold"},
        {"QV10052?.exe", "the file name \"QV10052?.exe\" holds \"?\", which no file name may hold"},
        {"QV100&lt;20.exe", "the file name \"QV100<20.exe\" holds \"<\", which no file name may hold"},
        {"QV100520|.exe", "the file name \"QV100520|.exe\" holds \"|\", which no file name may hold"},
        {"QV100520&quot;.exe", "the file name \"QV100520\".exe\" holds \"\"\", which no file name may hold"},
        {" QV100520.exe\n", ""},
        {"QV100520-x_y.exe", ""},
    };
    for (const Case& c : cases) {
        package.write("QV123456.xml", "<tvk_package>\n<filename>" + c.fileName +
                                          "</filename><name><name_xlate lang='en'>Storage firmware</name_xlate>"
                                          "</name><alt_name><alt_name_xlate lang='en'>Storage</alt_name_xlate>"
                                          "</alt_name><version value='1.20'/><category key='123'/><sw_keys>"
                                          "<sw_keys_and><sw_key name='Z408i'><sw_key_expectedpath>firmware:sd:CTRL"
                                          "</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys></tvk_package>");
        const auto exit = run({});
        if (c.detail.empty()) {
            EXPECT_FALSE(exit) << c.fileName << "\n" << exit->detail();
            continue;
        }
        ASSERT_TRUE(exit) << c.fileName;
        EXPECT_EQ(exit->getStatus(), 106);
        EXPECT_EQ(exit->detail(), "Invalid component XML file: " + c.detail) << c.fileName;
    }
}

// The component document is the one file of the folder named like one,
// opened by that name and nothing else: two of them, or one that cannot be
// read as a plain file of the folder, refuse the load with the reason and
// the files named. Firmware images are named by the listing as well: one
// whose name holds a path separator refuses the load too.
TEST_F(InstallerInitializeTest, TheComponentDocumentIsTheOneFileOfItsNameReadByThatName) {
    namespace fs = std::filesystem;
    const fs::path document = package.packagePath("QV123456.xml");
    // A valid document outside the package folder, with another component name. If a link or a
    // path leading out of the folder were followed, the run would load it and the expected refusal
    // would be missing.
    const fs::path outside = fs::path(package.systemDrive()) / "outside.xml";
    package.write("../sys/outside.xml", componentDocument("QV654321.exe"));
    struct Case {
        std::function<void()> arrange;
        std::string detail;
    };
    // Names match whatever their letter case, and directories count too. The detail lists them in
    // order regardless of case: qv000001.xml comes before QV123456.xml, although a comparison by
    // bytes would put the capital letter first.
    std::vector<Case> cases = {
        {[&] { package.write("qv000001.xml", componentDocument("QV000001.exe")); },
         "More than one component XML file: .\\qv000001.xml and .\\QV123456.xml; a package holds one"},
        {[&] {
             package.write("QV00002.XML", componentDocument("QV000002.exe"));
             fs::create_directory(package.packagePath("qv00000.xml"));
         },
         "More than one component XML file: .\\qv00000.xml, .\\QV00002.XML and .\\QV123456.xml; a package "
         "holds one"},
        {[&] {
             fs::remove(document);
             // A directory of the right name is still taken by the listing and fails at the
             // opening. The expected reason is built from EISDIR through the platform layer, so
             // the wording is not fixed here.
             fs::create_directory(document);
         },
         "Component XML file .\\QV123456.xml could not be opened: " + platform::fileErrorText(EISDIR)},
        // Files the listing does not take as the component document.
        {[&] {
             package.write("QV00003.txt", componentDocument("QV000003.exe"));
             package.write("XQV0004.xml", componentDocument("QV000004.exe"));
         },
         ""},
    };
#if !defined(_WIN32)
    const std::string misnamed = std::string("..\\sys\\") + "746469736b0076352e323000.fw";
    cases.push_back({[&] {
                         fs::remove(document);
                         fs::create_symlink(outside, document);
                     },
                     "Component XML file .\\QV123456.xml is a symbolic link, which is not followed"});
    cases.push_back({[&] {
                         fs::remove(document);
                         // Opening a pipe for reading normally waits until someone writes to it,
                         // so an installer that simply opened the file would hang at this row. The
                         // ASSERT leaves just the lambda if the pipe cannot be made.
                         ASSERT_EQ(::mkfifo(document.c_str(), 0600), 0);
                     },
                     "Component XML file .\\QV123456.xml is not a regular file"});
    // On Linux a name may hold "\\": made into a path it would lead out of
    // the folder.
    cases.push_back({[&] {
                         fs::remove(document);
                         package.write("QV\\..\\..\\sys\\outside.xml", "");
                     },
                     "Component XML file .\\QV\\..\\..\\sys\\outside.xml holds \"\\\", a path separator, "
                     "which no package file's name may hold"});
    cases.push_back({[&] { package.write(misnamed, "image"); },
                     "Firmware image file .\\" + misnamed +
                         " holds \"\\\", a path separator, which no package file's name may hold"});
#endif
    for (const Case& c : cases) {
        c.arrange();
        const auto exit = run({});
        if (c.detail.empty()) {
            EXPECT_FALSE(exit) << exit->detail();
            EXPECT_EQ(installer->getComponentName(), "QV123456");
            EXPECT_EQ(installer->findComponentXml(), ".\\QV123456.xml");
        } else {
            ASSERT_TRUE(exit) << c.detail;
            EXPECT_EQ(exit->getStatus(), 106);
            EXPECT_EQ(exit->detail(), c.detail);
        }
        // Each row must begin with a folder that holds the one default document. remove_all takes
        // away a symbolic link itself and not its target, so outside.xml remains for the rows that
        // follow.
        for (const auto& entry : fs::directory_iterator(package.packagePath("."))) fs::remove_all(entry.path());
        package.write("QV123456.xml", componentDocument());
    }
}

// The component base answers the properties from the same bytes: what it
// takes no package definition from, or would answer another version from
// than the one flashed, is refused at load.
TEST_F(InstallerInitializeTest, ADocumentThePropertiesWouldReadOtherwiseIsRefused) {
    // The opening and the closing tag are renamed alike, so the document stays well formed and the
    // name of its document element is the one thing that differs.
    std::string other = componentDocument();
    other.replace(other.find("<tvk_package>"), 13, "<tvk_packages>");
    other.replace(other.rfind("</tvk_package>"), 14, "</tvk_packages>");
    struct Case {
        std::string document;
        std::string detail;  // empty: taken
    };
    // Unlike the file name, the version is not trimmed: the single leading blank in " 5.20" is
    // enough for a refusal.
    const Case cases[] = {
        {other, "Invalid component XML file: .\\QV123456.xml has the document element <tvk_packages>, not "
                "<tvk_package>"},
        // U+0132 and U+0130: their low bytes read "20".
        {componentDocument("QV123456.exe", "5.\xC4\xB2\xC4\xB0"),
         "Invalid component XML file: the version \"5.\xC4\xB2\xC4\xB0\" is not one word of ASCII characters"},
        {componentDocument("QV123456.exe", "5.20 beta"),
         "Invalid component XML file: the version \"5.20 beta\" is not one word of ASCII characters"},
        {componentDocument("QV123456.exe", " 5.20"),
         "Invalid component XML file: the version \" 5.20\" is not one word of ASCII characters"},
        {componentDocument("QV123456.exe", "5.20"), ""},
    };
    for (const Case& c : cases) {
        package.write("QV123456.xml", c.document);
        const auto exit = run({});
        if (c.detail.empty()) {
            EXPECT_FALSE(exit) << exit->detail();
            continue;
        }
        ASSERT_TRUE(exit) << c.document;
        EXPECT_EQ(exit->getStatus(), 106);
        EXPECT_EQ(exit->detail(), c.detail);
    }
}

TEST_F(InstallerInitializeTest, TheTaskDocumentDecidesWhetherThePackageRunsOnline) {
    const std::string offlineOnly =
        "<task><installation><install><install_caps online='no'/></install></installation></task>";
    package.write("task.XML", offlineOnly);
    auto exit = run({});
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->getStatus(), 106);
    EXPECT_EQ(exit->getMessage(), "\n\tThis component cannot be run online");
    // The document was written as task.XML, and the log shows that spelling: it is found whatever
    // its letter case and reported as it stands in the folder.
    EXPECT_NE(componentLog().find("Attempting to open TASK XML file: .\\task.XML\r\n"), std::string::npos);

    // The same document is still in the folder. Just the answer about the environment changes, and
    // the package is taken.
    offlineTest = offline;
    EXPECT_FALSE(run({}));

    offlineTest = online;
    package.write("task.XML", "<task><installation>");
    exit = run({});
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->getStatus(), 106);
    EXPECT_EQ(exit->detail(), "exception while parsing TASK.xml");
}

TEST_F(InstallerInitializeTest, DiscoveryWritesTheDocumentAndEndsTheRun) {
    // Discovery ends the run with an exception even when it succeeds, so here a filled optional
    // with status 3 is the good outcome, and failures are told apart by status 106.
    auto exit = run({"/d"});
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->getStatus(), 3);
    EXPECT_EQ(exit->getMessage(), "\n\tDevice discovery complete");
    const auto defaultPath = package.logFolder() / "QV123456_disc.xml";
    EXPECT_EQ(PackageFolder::read(defaultPath), "<zj_rom_discovery version=\"2.0.2.0\"/>\n");
    const std::string log = componentLog();
    EXPECT_NE(log.find("Generating discovery file at " + installer->getDefaultDiscoveryPath() + "\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("<zj_rom_discovery version=\"2.0.2.0\"/>\r\n"), std::string::npos);

    // A file the operator names, outside the run's own folders.
    const std::string mine = package.systemDrive() + "/mine.xml";
    // The path follows /d directly within the same argument, without a blank.
    exit = run({"/d" + mine});
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->getStatus(), 3);
    EXPECT_EQ(PackageFolder::read(mine), "<zj_rom_discovery version=\"2.0.2.0\"/>\n");

    // Not one of the package folder: it would become a file of the package.
    exit = run({"/dmine.xml"});
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->getStatus(), 106);
    EXPECT_EQ(exit->getMessage(),
              "\n\tThe discovery file \"mine.xml\" named by /d stands in the package folder, among the package's own "
              "files: it is not written");
    EXPECT_FALSE(std::filesystem::exists(package.packagePath("mine.xml")));
}

TEST_F(InstallerInitializeTest, AFailedDiscoveryWriteLeavesNoFile) {
    // writeDiscoveryXml is called on an installer that was not initialized; it needs no loaded
    // package here, because the document text is fixed.
    installer = std::make_unique<DiscoveringInstaller>(&logger, time, environment);
    installer->cutWriteAt = 10;
    const std::string cut = package.systemDrive() + "/cut.xml";
    try {
        installer->writeDiscoveryXml(cut);
        FAIL() << "cut write reported as written";
    } catch (const Installer::DependencyOrToolException& e) {
        EXPECT_EQ(e.getMessage(), "\n\tFailed to write data to " + cut);
    }
    // A write that was cut short takes its file with it, so nobody can mistake the first ten bytes
    // for a finished document.
    EXPECT_FALSE(std::filesystem::exists(cut));

    installer->cutWriteAt = -1;
    try {
        installer->writeDiscoveryXml("no-such-folder/out.xml");
        FAIL() << "opened a file in a missing folder";
    } catch (const Installer::DependencyOrToolException& e) {
        EXPECT_EQ(e.getStatus(), 106);
        // rfind with position 0 tests for a beginning. What follows the folder name is left open,
        // and it is printed if the check fails.
        EXPECT_EQ(e.detail().rfind("Failed to open discovery file at no-such-folder", 0), 0u) << e.detail();
    }
}

TEST_F(InstallerInitializeTest, AnInventoryFailureNamesTheStep) {
    class FailingInventory : public installertest::MemoryInventory {
    public:
        void build(hal::HostRootInterface&) override { throw std::runtime_error("no storage library"); }
    } failing;
    // The installer is built by hand because run would give it the fixture's working inventory and
    // return the exception where this test wants to catch its type.
    installer = std::make_unique<DiscoveringInstaller>(&logger, time, environment);
    installer->setInventory(&failing);
    const char* arguments[] = {"tarvo.exe"};
    try {
        installer->initialize(1, arguments);
        FAIL() << "inventory failure passed";
    } catch (const Installer::DependencyOrToolException& e) {
        // The text of the underlying exception comes first, then a line break, a tab and the step
        // that failed. Where nothing lies underneath, the first part is empty, which is why other
        // messages in these tests begin with the line break.
        EXPECT_EQ(e.getMessage(), "no storage library\n\texception while building hardware inventory");
    }
}

TEST_F(InstallerInitializeTest, ByDefaultTheOfflineEnvironmentIsTheMiniNtKey) {
    package.write("TASK.xml", "<task><installation><install><install_caps online='no'/></install></installation></task>");
    const char* arguments[] = {"tarvo.exe"};
    // No offline test is set on these installers, so the built-in one decides. Without the key the
    // package that may not run online is refused; with it the load goes through, and an empty key
    // without values is enough.
    for (const bool preinstallation : {false, true}) {
        std::string error;
        auto machine = sim::Machine::fromJson(
            preinstallation ? R"({"registry": {"HKLM\\SYSTEM\\CurrentControlSet\\Control\\MiniNT": {}}})" : "{}",
            error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
        Installer subject(&logger, time, environment);
        if (preinstallation) {
            EXPECT_NO_THROW(subject.initialize(1, arguments));
        } else {
            EXPECT_THROW(subject.initialize(1, arguments), Installer::DependencyOrToolException);
        }
    }
    // The simulated machine is installed through a free function and not on the installer, so it
    // would outlast this test if it were not put back.
    platform::resetMachine();
}

}  // namespace

namespace {

TEST_F(InstallerInitializeTest, DiscoveryWritesTheComponentsDocument) {
    // A plain Installer is used here, since the fixture's class would answer with its fixed text
    // and the component's own document would not be generated.
    Installer real(&logger, time, environment);
    real.setInventory(&inventory);
    real.setOfflineEnvironmentTest(offlineTest);
    const std::string path = package.systemDrive() + "/real.xml";
    auto exit = installertest::initialize(real, {"/d" + path});
    ASSERT_TRUE(exit) << "discovery did not end the run";
    EXPECT_EQ(exit->getStatus(), 3);
    const std::string document = PackageFolder::read(path);
    // The document has to begin with its root element, with no XML declaration before it. The text
    // stops after the version attribute, so further attributes may follow.
    EXPECT_EQ(document.rfind("<zj_rom_discovery version=\"2.0.2.0\"", 0), 0u) << document;
    EXPECT_NE(document.find("Use deferred update on selected devices"), std::string::npos) << document;
    EXPECT_EQ(document.find("<?xml"), std::string::npos);
}

}  // namespace
