/*
 * Runs CBaseComponent against scratch folders and a simulated machine, and checks what it reads,
 * answers and logs. Init reads the switches, finds and reads the package definition, then reads
 * install.xml and lists the present devices; the getters and GetProperty answer from what those
 * steps stored. Some tests call one step alone, and the results differ in sense:
 * FindPackageDefinitionFile gives 1 for success, ReadPackageDefinition and ReadInstallXml give 0.
 * A component takes only one package definition, so tests that read several make a new component
 * for each. Command line, machine and package files have to be in place before the step that reads
 * them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "corvex/legacy/base_component.h"
#include "corvex/legacy/package_file.h"
#include "platform/files.h"
#include "legacy_fixture.h"

namespace {

using legacytest::LegacyFixture;

// The verbose log without its time-and-source headers.
std::string withoutHeaders(const std::string& log) {
    // Takes out every header of the form "[18:00:22]::base_component.cpp[57] ", wherever it stands
    // in a line, so the expected logs do not depend on the time or on source line numbers.
    return std::regex_replace(log, std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\]::[a-z0-9_]+\\.cpp\\[\\d+\\] "), "");
}

// Three devices for three cases: one whose four ids meet the filter for present devices, one with
// no ids at all, and one with an id but no driver.
const char* kDevices = R"({"pnpDevices": [
    {"instanceId": "PCI\\VEN_9005&DEV_028F\\1",
     "hardwareIds": ["PCI\\VEN_9005&DEV_028F&SUBSYS_06001D5A&REV_01", "PCI\\VEN_9005&DEV_028F&SUBSYS_06001D5A",
                     "PCI\\VEN_9005&DEV_028F&CC_010700", "pci\\ven_9005&dev_028f"],
     "driver": {"description": "Kavel Array", "inf": "oem12.inf", "inbox": true}},
    {"instanceId": "ROOT\\NOIDS\\0000", "hardwareIds": []},
    {"instanceId": "ROOT\\CORVEXDEV\\0000", "hardwareIds": ["ROOT\\CORVEXDEV"]}]})";

// Everything comes from LegacyFixture. The tests write to package_ while the component and
// PackageFile::read(".") look in the current folder, so the two have to be the same folder.
class BaseComponentTest : public LegacyFixture {};

TEST_F(BaseComponentTest, InitWritesTheSetupLogAndReadsThePackage) {
    copyPackage();
    // The driver has to exist at its expected path. Without it the service control manager would
    // be asked, and further lines would appear in the log compared below.
    std::ofstream(drivers_.path() / "VorelPqi.sys") << "driver";
    useMachine(kDevices);
    // The odd case of the switches is deliberate: they are recognised whatever their case. Init
    // reads them, so the line has to be set before Init but not before the component is made.
    platform::setCommandLineForTesting(u"host.exe /VERBOSE_LOG /s /No_Overwrite");
    CBaseComponent component;
    EXPECT_EQ(component.Init(), 1);
    EXPECT_EQ(component.GetNoOverwrite(), 1u);
    EXPECT_EQ(component.GetIs64BitOS(), 1u);

    std::string drivers = drivers_.str();
    // The whole log in order, so a step that is added, dropped or moved shows here. The line
    // naming the package file has no line break of its own, and the first entry of the software
    // key follows on the same line.
    std::string expected =
        "Initializing installer DLL\r\n"
        "/no_overwrite DETECTED\r\n"
        "Detecting if 64-bit operating system... \r\n"
        "    - Operating system is 64-bit x64 based.\r\n"
        "Locating package definition file ... Done.\r\n"
        "    - Reading package definition file qv123456.xml... "
        "    - filename VorelPqi.sys\r\n"
        "    - sw_key_expectedpath " + drivers + "\\VorelPqi.sys\r\n"
        "    - m_sTargetFile " + drivers + "\\VorelPqi.sys\r\n"
        "    - Reading package definition file... Done.\r\n"
        "Checking for install.xml... Found.\r\n"
        "    - Reading installer XML install.xml... Done.\r\n"
        "Building PnP device list... Done.\r\n";
    std::string verbose = verboseLog();
    EXPECT_EQ(withoutHeaders(verbose), expected);
    EXPECT_NE(verbose.find("]::base_component.cpp["), std::string::npos);
    EXPECT_NE(verbose.find("]::package_definition.cpp["), std::string::npos);
    EXPECT_EQ(mainLog(), "");  // nothing of Init goes to the main log

    // What the package definition and install.xml gave.
    EXPECT_EQ(platform::toUtf8(component.GetTargetFile().str()), drivers + "\\VorelPqi.sys");
    // The name is kept without its extension: qv123456.xml gives qv123456.
    EXPECT_EQ(std::u16string(component.GetPackageFileName()), u"qv123456");
    EXPECT_EQ(component.SupportsSilentInstall(), 0);
    EXPECT_EQ(component.GetRebootRequired(), 1u);
    EXPECT_EQ(component.GetRequiredDiskSpace(), 2048u);
    std::vector<std::u16string> ids;
    for (const auto& id : component.GetHardwareIds()) ids.push_back(id.str());
    // Children after the first come in reverse document order.
    EXPECT_EQ(ids, (std::vector<std::u16string>{u"PCI\\VEN_9005&DEV_028F&SUBSYS_06001D5A", u"ROOT\\CORVEXDEV",
                                                u"PCI\\VEN_1D5B&DEV_0041"}));
    ASSERT_EQ(component.GetScsiIds().size(), 1u);
    EXPECT_EQ(component.GetScsiIds()[0].str(), u"SCSI\\DiskVENDOR");
    const auto& os = component.GetSupportedOperatingSystems();
    ASSERT_EQ(os.size(), 3u);
    EXPECT_EQ(std::u16string(os[0].platform), u"NT");
    EXPECT_EQ(os[0].major, 10);
    EXPECT_EQ(os[0].minor, 0);
    EXPECT_EQ(os[0].servicePack, -1);
    EXPECT_EQ(os[0].edition, 0x040C);  // "DCR2" reads like "dcr2"
    EXPECT_EQ(os[0].minimumBuild, 14393u);
    EXPECT_EQ(os[0].maximumBuild, 0xFFFFFFFFu);
    EXPECT_EQ(std::u16string(os[1].platform), u"");  // no attributes: the start values
    EXPECT_EQ(os[1].major, -1);
    EXPECT_EQ(os[1].edition, 0xFFFF);
    EXPECT_EQ(os[2].major, 6);
    EXPECT_EQ(os[2].servicePack, 1);
    // An unknown edition gives 0x0000 and an absent one keeps 0xFFFF, so the two cases can be told
    // apart.
    EXPECT_EQ(os[2].edition, 0x0000);  // unknown edition
    EXPECT_EQ(std::u16string(component.GetInfFile()), u"VorelPqi.inf");
    EXPECT_EQ(component.GetInstallType(), kInstallTypePnp);
    EXPECT_EQ(component.GetInfSection().str(), u"VorelPqi_Inst");
    EXPECT_EQ(component.GetServiceName().str(), u"VorelPqi");
    EXPECT_EQ(platform::toUtf8(component.GetShellExecuteFile()), drivers + "\\readme.txt");
    EXPECT_EQ(platform::toUtf8(component.GetShellExecuteFolder()), drivers);

    // Present devices: ids with a revision or class code are left out, and
    // ids after the first are compared in upper case.
    std::vector<std::u16string> present;
    for (const auto& e : component.GetPresentDevices()) present.push_back(e.hardwareId.str());
    // The first device has four ids: the ones with REV_01 and CC_010700 drop out, and the
    // lower-case one is kept in upper case. The device without ids adds nothing.
    // PCI\VEN_9005&DEV_028F is not among the package's own ids, so the list is not narrowed to
    // what the package supports.
    EXPECT_EQ(present, (std::vector<std::u16string>{u"PCI\\VEN_9005&DEV_028F&SUBSYS_06001D5A",
                                                    u"PCI\\VEN_9005&DEV_028F", u"ROOT\\CORVEXDEV"}));
    // Entries 0 and 1 are two ids of the same device, whose driver is marked inbox. Entry 2 has no
    // driver in the machine description, and the flag then reads 0.
    EXPECT_EQ(component.GetPresentDevices()[0].device.HasDriverFlag(platform::kDriverFlagInbox), 1);
    EXPECT_EQ(component.GetPresentDevices()[2].device.HasDriverFlag(platform::kDriverFlagInbox), 0);
}

TEST_F(BaseComponentTest, PropertyAnswers) {
    copyPackage();
    CBaseComponent component;
    platform::setCommandLineForTesting(u"host.exe /verbose_log");
    component.Init();

    char16_t text[64];
    EXPECT_EQ(component.GetProperty(TVKPROP_NAME, text, 64, nullptr), 1);
    EXPECT_EQ(std::u16string(text), u"Kavel Array Firmware Update");
    // The language is matched whatever its case, and a null language gives English, as the call
    // above shows.
    EXPECT_EQ(component.GetProperty(TVKPROP_NAME, text, 64, u"FR"), 1);
    EXPECT_EQ(std::u16string(text), u"Mise \u00e0 jour du micrologiciel");
    EXPECT_EQ(component.GetProperty(TVKPROP_NAME, text, 64, u"it"), 1);  // no Italian: English
    EXPECT_EQ(std::u16string(text), u"Kavel Array Firmware Update");
    // A name of exactly size - 1 characters is answered; one of size characters is not.
    std::u16string name = u"Kavel Array Firmware Update";
    // Fills the buffer with a mark, so that a refused call can be seen to have written nothing,
    // not even a terminator.
    std::u16string untouched(64, u'#');
    std::copy(untouched.begin(), untouched.end(), text);
    // For texts the size counts characters and includes the terminator. The name has 27
    // characters, so 27 is refused and 28 is enough. For the numeric properties below the size is
    // in bytes.
    EXPECT_EQ(component.GetProperty(TVKPROP_NAME, text, static_cast<std::uint32_t>(name.size()), nullptr), 0);
    EXPECT_EQ(text[0], u'#');
    EXPECT_EQ(component.GetProperty(TVKPROP_NAME, text, static_cast<std::uint32_t>(name.size() + 1), nullptr), 1);
    EXPECT_EQ(std::u16string(text), name);
    EXPECT_EQ(component.GetProperty(TVKPROP_NAME, nullptr, 64, nullptr), 0);

    EXPECT_EQ(component.GetProperty(TVKPROP_DESCRIPTION, text, 64, u"en"), 1);
    EXPECT_EQ(std::u16string(text), u"Updates the firmware of the controller.");
    EXPECT_EQ(component.GetProperty(TVKPROP_DESCRIPTION, text, 64, u"de"), 0);  // plain text, not CDATA
    // A text that does not fit is refused, not cut short.
    EXPECT_EQ(component.GetProperty(TVKPROP_DESCRIPTION, text, 10, u"en"), 0);

    EXPECT_EQ(component.GetProperty(TVKPROP_VERSIONNEW, text, 64, nullptr), 1);
    EXPECT_EQ(std::u16string(text), u"7.20.0.0");
    EXPECT_EQ(component.GetProperty(TVKPROP_VERSIONNEW, text, 8, nullptr), 0);
    EXPECT_EQ(component.GetProperty(TVKPROP_VERSIONNEW, text, 9, nullptr), 1);

    // 77 is no answer the property gives here, so it shows whether a call wrote to the value.
    std::uint32_t value = 77;
    EXPECT_EQ(component.GetProperty(TVKPROP_SUPPORTSILENTINSTALL, &value, sizeof value, nullptr), 1);
    EXPECT_EQ(value, 0u);  // install_caps silent="no"
    value = 77;
    EXPECT_EQ(component.GetProperty(TVKPROP_SUPPORTSILENTUPDATE, &value, sizeof value, nullptr), 1);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(component.GetProperty(TVKPROP_SUPPORTDOWNGRADE, &value, sizeof value, nullptr), 1);
    EXPECT_EQ(value, 1u);
    // A missing or short buffer gets nothing.
    value = 77;
    EXPECT_EQ(component.GetProperty(TVKPROP_SUPPORTDOWNGRADE, nullptr, 4, nullptr), 0);
    EXPECT_EQ(component.GetProperty(TVKPROP_SUPPORTDOWNGRADE, &value, 3, nullptr), 0);
    EXPECT_EQ(value, 77u);

    // The legacy current-version and install-state answers are replaced by the main component.
    EXPECT_EQ(component.GetProperty(TVKPROP_VERSIONCURRENT, text, 64, nullptr), 0);
    // A number that is no known property is refused without touching the value, and the log gives
    // it as two hex digits, 0x09.
    EXPECT_EQ(component.GetProperty(9, &value, sizeof value, nullptr), 0);
    EXPECT_EQ(value, 77u);

    std::string log = withoutHeaders(verboseLog());
    // A call is logged even when it gets no answer, as with TVKPROP_VERSIONCURRENT. Only the
    // presence of each line is checked, not the order.
    for (const char* line :
         {"GetProperty(TVKPROP_NAME)\r\n", "GetProperty(TVKPROP_DESCRIPTION)\r\n", "GetProperty(TVKPROP_VERSIONNEW)\r\n",
          "GetProperty(TVKPROP_SUPPORTSILENTINSTALL)\r\n", "GetProperty(TVKPROP_SUPPORTSILENTUPDATE)\r\n",
          "GetProperty(TVKPROP_SUPPORTDOWNGRADE)\r\n", "GetProperty(TVKPROP_VERSIONCURRENT)\r\n",
          "GetProperty(0x09) - unknown type\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(BaseComponentTest, NoPackageDefinition) {
    CBaseComponent component;
    platform::setCommandLineForTesting(u"host.exe /verbose_log");
    // Missing files are no failure: Init still gives 1 and only the log tells. A file that is
    // there but malformed is different, as BadDocumentsMakeInitFail shows.
    EXPECT_EQ(component.Init(), 1);
    EXPECT_EQ(withoutHeaders(verboseLog()),
              "Initializing installer DLL\r\n"
              "/no_overwrite ABSENT\r\n"
              "Detecting if 64-bit operating system... \r\n"
              "    - Operating system is 64-bit x64 based.\r\n"
              "Locating package definition file ... Failed!\r\n"
              "Checking for install.xml... Not found.\r\n");
    char16_t text[64];
    std::uint32_t value = 0;
    // With no definition read, the getters refuse instead of giving an empty text.
    EXPECT_EQ(component.GetName(text, 64, nullptr), 0);
    EXPECT_EQ(component.GetDescription(text, 64, nullptr), 0);
    EXPECT_EQ(component.GetNewVersion(text, 64), 0);
    // Without install_caps the package installs silently.
    EXPECT_EQ(component.GetProperty(TVKPROP_SUPPORTSILENTINSTALL, &value, 4, nullptr), 1);
    EXPECT_EQ(value, 1u);
    // The log above ends before the line on the PnP device list: with neither file there, the
    // devices are not listed.
    EXPECT_TRUE(component.GetPresentDevices().empty());
}

TEST_F(BaseComponentTest, BadDocumentsMakeInitFail) {
    // This document is sound, so the failure of Init can come only from install.xml, whose
    // elements are not closed.
    writePackageFile("qv000002.xml", "<tvk_package><version value=\"1.0\"/></tvk_package>");
    writePackageFile("install.xml", "<tvk_install><inf_information>");
    CBaseComponent component;
    platform::setCommandLineForTesting(u"host.exe /verbose_log");
    EXPECT_EQ(component.Init(), 0);
    std::string log = withoutHeaders(verboseLog());
    // The start and the end of this step share one line because the definition has no software
    // keys, which would log lines in between.
    EXPECT_NE(log.find("    - Reading package definition file qv000002.xml...     - Reading package definition "
                       "file... Done.\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("    - Reading installer XML install.xml... Failed!\r\n"), std::string::npos) << log;
    char16_t text[16];
    // What was read before the failure stays: the version is answered although Init gave 0.
    EXPECT_EQ(component.GetNewVersion(text, 16), 1);
    EXPECT_EQ(std::u16string(text), u"1.0");
}

// The package file is the one file of the folder named like one: with two
// of them (or a folder named so beside a file) there is none, rather than
// one taken silently while the installer might read the other. A document
// that is not well-formed, or whose document element is not tvk_package,
// is no package definition either.
TEST_F(BaseComponentTest, OnlyTheOnePackageFileOfTheFolderIsThePackageDefinition) {
    writePackageFile("qv000003.xml", "<tvk_package/>");
    CBaseComponent component;
    char16_t name[260];
    ASSERT_EQ(component.FindPackageDefinitionFile(name, 260), 1);
    EXPECT_EQ(std::u16string(name), u"qv000003.xml");
    char16_t small[5];
    ASSERT_EQ(component.FindPackageDefinitionFile(small, 5), 1);
    // A short buffer gets as much of the name as fits, here 4 characters and the terminator, and
    // the call still succeeds. GetProperty refuses in the same situation.
    EXPECT_EQ(std::u16string(small), u"qv00");

    for (const char* other : {"<tvk_package>", "<other_root/>"}) {  // not well-formed; another document
        writePackageFile("qv000003.xml", other);
        // The same component found this file a moment ago. A result of 0 shows that each call
        // looks at the folder again and does not repeat its earlier answer.
        EXPECT_EQ(component.FindPackageDefinitionFile(name, 260), 0) << other;
    }

    writePackageFile("qv000003.xml", "<tvk_package/>");
    // Prefix and extension count in either case, so this is a second package file.
    writePackageFile("QV000004.XML", "<tvk_package/>");
    EXPECT_EQ(component.FindPackageDefinitionFile(name, 260), 0);
    ASSERT_NE(component.GetPackageFile(), nullptr);
    // The names are given in order with case ignored. In plain byte order QV000004.XML would come
    // first, as 'Q' sorts before 'q'.
    EXPECT_EQ(component.GetPackageFile()->failure(),
              "More than one component XML file: .\\qv000003.xml and .\\QV000004.XML; a package holds one");
    std::filesystem::remove(package_.path() / "QV000004.XML");
    std::filesystem::create_directory(package_.path() / "qv000000.xml");
    EXPECT_EQ(component.FindPackageDefinitionFile(name, 260), 0);
    // The folder was made last but is named first: the order follows the names, not the time they
    // were made.
    EXPECT_EQ(component.GetPackageFile()->failure(),
              "More than one component XML file: .\\qv000000.xml and .\\qv000003.xml; a package holds one");
}

// The package file is read once: the properties come from the bytes read
// when it was found, whatever the file holds afterwards.
TEST_F(BaseComponentTest, ThePropertiesComeFromTheBytesReadWhenThePackageFileWasFound) {
    writePackageFile("qv000001.xml", "<tvk_package><version value='5.20'/></tvk_package>");
    CBaseComponent component;
    char16_t name[260];
    ASSERT_EQ(component.FindPackageDefinitionFile(name, 260), 1);
    writePackageFile("qv000001.xml", "<tvk_package><version value='9.99'/></tvk_package>");
    // The disk now says 9.99. Opening the file again by this name would give that version, so the
    // call has to use the bytes kept by FindPackageDefinitionFile.
    ASSERT_EQ(component.ReadPackageDefinition(name), 0);
    char16_t text[16];
    ASSERT_EQ(component.GetNewVersion(text, 16), 1);
    EXPECT_EQ(std::u16string(text), u"5.20");
}

// The installer reads the package file as well and takes the first of two
// elements where this reader takes another: a file that repeats an element
// both read as one is no package definition (the installer says where),
// so no property answers from it. Lists may repeat.
TEST_F(BaseComponentTest, APackageFileThatRepeatsAnElementReadAsOneIsNoPackageDefinition) {
    // Used twice in one sw_keys_and it is a repeat and refused; once in each of two groups it is
    // allowed.
    const std::string key = "<sw_key name='A'><sw_key_expectedpath>x</sw_key_expectedpath></sw_key>";
    // A body and the expected answer of FindPackageDefinitionFile. The first row shows that
    // repeats need not be neighbours. The last row holds what may repeat: groups of keys,
    // translations of a name, and a version below an element this reader does not know.
    struct Case {
        std::string body;
        int found;
    } cases[] = {
        {"<version value='5.20'/><name/><version value='5.30'/>", 0},
        {"<filename>a.exe</filename><filename>b.exe</filename>", 0},
        {"<name/><name/>", 0},
        {"<description/><description/>", 0},
        {"<sw_keys><sw_keys_and>" + key + key + "</sw_keys_and></sw_keys>", 0},
        {"<installation><install><reboot_required value='no'/><reboot_required value='yes'/></install></installation>",
         0},
        {"<prerequisites><required_diskspace size_kb='1'/><required_diskspace size_kb='2'/></prerequisites>", 0},
        {"<version value='5.20'/><sw_keys><sw_keys_and>" + key + "</sw_keys_and><sw_keys_and>" + key +
             "</sw_keys_and></sw_keys><name><name_xlate lang='en'>a</name_xlate><name_xlate lang='fr'>b</name_xlate>"
             "</name><other><version value='1'/><version value='2'/></other>",
         1},
    };
    // One component can serve all rows, because only the find step runs and it reads the rewritten
    // file each time.
    CBaseComponent component;
    for (const Case& c : cases) {
        writePackageFile("qv000001.xml", "<tvk_package>" + c.body + "</tvk_package>");
        char16_t name[260];
        EXPECT_EQ(component.FindPackageDefinitionFile(name, 260), c.found) << c.body;
    }

    // Init then leaves the properties unanswered.
    writePackageFile("qv000001.xml", "<tvk_package><version value='5.20'/><version value='5.30'/></tvk_package>");
    // A new component, so that nothing found in the loop above can answer for it.
    CBaseComponent repeated;
    repeated.Init();
    char16_t text[16];
    EXPECT_EQ(repeated.GetNewVersion(text, 16), 0);
}

// Linux names files in UTF-8: a package file named beyond ASCII is the
// same file for the component base as for the installer, read, and named
// once encoded in the verbose log.
TEST_F(BaseComponentTest, APackageFileNamedBeyondAsciiIsReadAndNamedOnce) {
#if defined(_WIN32)
    GTEST_SKIP() << "narrow file names are the code page's on Windows";
#else
    // C3 BC and E6 97 A5 are one character each in UTF-8. The log has to show these same bytes;
    // encoded a second time, C3 BC would become C3 83 C2 BC.
    const std::string name = "qv\xC3\xBC\xE6\x97\xA5.xml";
    writePackageFile(name, "<tvk_package><version value='1.0'/></tvk_package>");
    CBaseComponent component;
    platform::setCommandLineForTesting(u"host.exe /verbose_log");
    EXPECT_EQ(component.Init(), 1);
    char16_t text[16];
    EXPECT_EQ(component.GetNewVersion(text, 16), 1);
    const std::string log = withoutHeaders(verboseLog());
    EXPECT_NE(log.find("    - Reading package definition file " + name + "... "), std::string::npos) << log;
#endif
}

// A package file is read only when it is a regular file of sane size,
// reached by its own name: a well-formed definition one byte beyond the
// largest is not taken (nor read), one of exactly the largest is; a named
// pipe is never waited for, a folder or a symbolic link never read, and the
// reason names the file.
TEST_F(BaseComponentTest, APackageFileBeyondTheLargestOrNotAFileIsNotRead) {
    CBaseComponent component;
    char16_t name[260];
    // The limit itself and one byte more, so that a comparison off by one fails on one side or the
    // other.
    for (const std::uint64_t size : {kLargestPackageFile, kLargestPackageFile + 1}) {
        const std::string open = "<tvk_package>", close = "</tvk_package>";
        // Spaces inside the element bring the file to exactly the wanted size and keep it
        // well-formed, so only the size can decide.
        writePackageFile("qv000001.xml", open + std::string(size - open.size() - close.size(), ' ') + close);
        EXPECT_EQ(component.FindPackageDefinitionFile(name, 260), size <= kLargestPackageFile ? 1 : 0) << size;
    }
    // The cases below make their own object under this same name.
    std::filesystem::remove(package_.path() / "qv000001.xml");

    // make puts something other than a readable package file at the path, and failure is the end
    // of the message expected for it.
    struct Case {
        std::function<void(const std::filesystem::path&)> make;
        std::string failure;
    };
    std::vector<Case> cases = {
        {[&](const std::filesystem::path& at) {
             writePackageFile(at.filename().string(), "<tvk_package/>");
             // 150 << 20 is 157286400, the size the message has to give. The file begins as a
             // valid definition and is only made longer.
             std::filesystem::resize_file(at, 150u << 20);
         },
         "is too large: 157286400 bytes, at most 4194304 are read"},
        {[](const std::filesystem::path& at) { std::filesystem::create_directory(at); },
         "could not be opened: " + platform::fileErrorText(EISDIR)},
    };
#if !defined(_WIN32)
    // Lies beside the package folder, not in it: a valid qv.xml inside would itself count as a
    // package file, and the link case would fail for the wrong reason.
    const std::filesystem::path outside = package_.path().parent_path() / (package_.path().filename().string() + "-x");
    std::filesystem::create_directory(outside);
    writePackageFile("../" + outside.filename().string() + "/qv.xml", "<tvk_package/>");
    // Opening a pipe for reading waits until someone writes. A reader that opened it without
    // looking first would hang here instead of failing.
    cases.push_back({[](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
                     "is not a regular file"});
    // The target is a valid definition, so the case passes only if the link itself is refused.
    cases.push_back({[&](const std::filesystem::path& at) { std::filesystem::create_symlink(outside / "qv.xml", at); },
                     "is a symbolic link, which is not followed"});
    // A link to itself cannot be resolved. Getting the same reason as above shows that the link is
    // recognised without being followed.
    cases.push_back({[](const std::filesystem::path& at) { std::filesystem::create_symlink(at.filename(), at); },
                     "is a symbolic link, which is not followed"});
#endif
    for (const Case& c : cases) {
        const std::filesystem::path at = package_.path() / "qv000001.xml";
        c.make(at);
        EXPECT_EQ(component.FindPackageDefinitionFile(name, 260), 0) << c.failure;
        const PackageFile read = PackageFile::read(".");
        EXPECT_FALSE(read.isRead());
        // Found but not read is a state of its own: the name was there, and failure() says why it
        // was not taken. An empty folder is a different case.
        EXPECT_TRUE(read.isFound());
        EXPECT_EQ(read.failure(), "Component XML file .\\qv000001.xml " + c.failure);
        // The next case makes its object under the same name, and mkfifo and create_symlink fail
        // when the name is taken.
        std::filesystem::remove(at);
    }
#if !defined(_WIN32)
    // Not inside the package folder, so it has to be removed separately.
    std::filesystem::remove_all(outside);
#endif
}

TEST_F(BaseComponentTest, RequiredDiskSpaceIsReadFromTheLeadingDigits) {
    struct Case {
        const char* sizeKb;
        std::uint32_t kilobytes;
    };
    // Only digits at the very start count: "12kb" stops at the k and gives 12, while a sign or a
    // space in front gives 0. A number beyond 32 bits is held at the largest value and does not
    // wrap round.
    const Case cases[] = {{"2048", 2048},     {"12kb", 12}, {"-5", 0},          {"+5", 0},
                          {" 5", 0},          {"kb", 0},    {"", 0},            {"4294967295", 0xFFFFFFFFu},
                          {"99999999999", 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        // The name does not look like a package file's. ReadPackageDefinition takes the name it is
        // given; only the search goes by the pattern.
        writePackageFile("size.xml", std::string("<tvk_package><prerequisites><required_diskspace size_kb=\"") +
                                         c.sizeKb + "\"/></prerequisites></tvk_package>");
        // Made anew for each size, as a second ReadPackageDefinition on one component gives 1 and
        // reads nothing.
        CBaseComponent component;
        ASSERT_EQ(component.ReadPackageDefinition(u"size.xml"), 0) << c.sizeKb;
        EXPECT_EQ(component.GetRequiredDiskSpace(), c.kilobytes) << c.sizeKb;
    }
}

TEST_F(BaseComponentTest, ReadPackageDefinitionStatuses) {
    writePackageFile("broken.xml", "<tvk_package>");
    writePackageFile("good.xml", "<tvk_package><version value=\"2\"/></tvk_package>");
    writePackageFile("again.xml", "<tvk_package><version value=\"3\"/></tvk_package>");
    {
        CBaseComponent component;
        // A null name is refused before the reader is attached, since the next call still gets as
        // far as opening its file. The failed open does attach it, and so the good file after it
        // is turned away with 1.
        EXPECT_EQ(component.ReadPackageDefinition(nullptr), 4);
        EXPECT_EQ(component.ReadPackageDefinition(u"missing.xml"), kXmlLoadOpenFailed);
        EXPECT_EQ(component.ReadPackageDefinition(u"good.xml"), 1);  // the reader stays attached
    }
    {
        CBaseComponent component;
        // Needs a component of its own: after any earlier attempt on a file the answer would be 1,
        // not the parse error.
        EXPECT_EQ(component.ReadPackageDefinition(u"broken.xml"), kXmlLoadNotWellFormed);
    }
    CBaseComponent component;
    EXPECT_EQ(component.ReadPackageDefinition(u"good.xml"), 0);
    EXPECT_EQ(component.ReadPackageDefinition(u"again.xml"), 1);  // the first document is kept
    char16_t text[8];
    ASSERT_EQ(component.GetNewVersion(text, 8), 1);
    EXPECT_EQ(std::u16string(text), u"2");
    EXPECT_EQ(component.ReadInstallXml(nullptr), 4);
    // Gives the open error and not 1, although this component already holds a package definition:
    // install.xml has a reader of its own.
    EXPECT_EQ(component.ReadInstallXml(u"missing.xml"), kXmlLoadOpenFailed);
}

TEST_F(BaseComponentTest, InstallXmlFollowsTheSystemVersion) {
    copyPackage({"install.xml"});
    // The system version decides which element of install.xml is read. At 5.2 it is the one naming
    // old.inf, with the legacy install type; at 4 there is no matching element and the general
    // inf_file is used.
    useMachine(R"({"os": {"major": 5, "minor": 2}})");
    CBaseComponent component;
    EXPECT_EQ(component.ReadInstallXml(u"install.xml"), 0);
    EXPECT_EQ(std::u16string(component.GetInfFile()), u"old.inf");
    EXPECT_EQ(component.GetInstallType(), kInstallTypeLegacy);
    EXPECT_EQ(component.GetInfSection().str(), u"");  // missing attributes leave fields unchanged
    useMachine(R"({"os": {"major": 4}})");
    CBaseComponent nt4;  // no inf_file_nt4: inf_file
    EXPECT_EQ(nt4.ReadInstallXml(u"install.xml"), 0);
    EXPECT_EQ(std::u16string(nt4.GetInfFile()), u"VorelPqi.inf");
    // The inf_file here is complete, so the empty result below comes from the name of the top
    // element alone.
    writePackageFile("other.xml", "<tvk_other><inf_information><inf_file filename=\"x.inf\"/></inf_information></tvk_other>");
    CBaseComponent other;
    EXPECT_EQ(other.ReadInstallXml(u"other.xml"), 0);  // another top element reads as empty
    EXPECT_EQ(std::u16string(other.GetInfFile()), u"");
}

TEST_F(BaseComponentTest, SoftwareKeysFallBackToTheServiceControlManager) {
    testsupport::ScratchDir root;
    std::filesystem::create_directories(root.path() / "System32" / "drivers");
    std::ofstream(root.path() / "System32" / "drivers" / "Found.sys") << "x";
    // The service's path begins with \SystemRoot, and this variable is what it resolves to. It has
    // to be set before the keys are read, or Found.sys would not be looked for in the scratch
    // folder.
    platform::setEnv("SystemRoot", root.str());
    useMachine(R"({"services": [{"name": "Found", "binaryPath": "\\SystemRoot\\System32\\drivers\\Found.sys"}]})");
    // The first path has no closing backslash and the second has one; both have to give exactly
    // one between folder and file name.
    writePackageFile("keys.xml", R"(<tvk_package><sw_keys>
        <sw_keys_and><sw_key name="Missing.sys"><sw_key_expectedpath>%PKGTEST_DRIVERS%\sub</sw_key_expectedpath></sw_key></sw_keys_and>
        <sw_keys_and><sw_key name="Found.sys"><sw_key_expectedpath>%PKGTEST_DRIVERS%\</sw_key_expectedpath></sw_key></sw_keys_and>
        <sw_keys_and><sw_key><sw_key_expectedpath>C:\never\</sw_key_expectedpath></sw_key></sw_keys_and>
        <other_entry/>
      </sw_keys></tvk_package>)");
    CBaseComponent component;
    platform::setCommandLineForTesting(u"host.exe /verbose_log");
    // Init is not called here, so the log is opened by hand, with verbose logging switched on
    // first.
    component.GetSetupLog()->EnableVerbose();
    component.GetSetupLog()->Open();
    ASSERT_EQ(component.ReadPackageDefinition(u"keys.xml"), 0);
    // Child order: Missing, other_entry (no sw_key: skipped), the entry
    // without a name (it keeps "Missing.sys"), then Found.
    std::string drivers = drivers_.str();
    // The first candidate, sub\Missing.sys, stays the target until something better is found. That
    // is why the second "not found" line still names it, although the entry just read gave
    // C:\never\Missing.sys. Found.sys is missing from the drivers folder too, but its service
    // leads to an existing file.
    EXPECT_EQ(withoutHeaders(verboseLog()),
              "    - filename Missing.sys\r\n"
              "    - sw_key_expectedpath " + drivers + "\\sub\\Missing.sys\r\n"
              "    - Driver path from component xml " + drivers + "\\sub\\Missing.sys\r\n"
              "    - Driver path not found in service control manager database " + drivers + "\\sub\\Missing.sys\r\n"
              "    - filename Missing.sys\r\n"
              "    - sw_key_expectedpath C:\\never\\Missing.sys\r\n"
              "    - Driver path from component xml C:\\never\\Missing.sys\r\n"
              "    - Driver path not found in service control manager database " + drivers + "\\sub\\Missing.sys\r\n"
              "    - filename Found.sys\r\n"
              "    - sw_key_expectedpath " + drivers + "\\Found.sys\r\n"
              "    - Driver path from component xml " + drivers + "\\Found.sys\r\n"
              "    - Driver path from service control manager database " + root.str() + "\\System32\\drivers\\Found.sys\r\n");
    // The path from the service replaces the kept first candidate.
    EXPECT_EQ(platform::toUtf8(component.GetTargetFile().str()), root.str() + "\\System32\\drivers\\Found.sys");
}

TEST_F(BaseComponentTest, SoftwareKeyKeepsTheFirstCandidate) {
    writePackageFile("keys.xml", R"(<tvk_package><sw_keys><sw_keys_and><sw_key name="Nowhere.sys">
        <sw_key_expectedpath>%PKGTEST_DRIVERS%</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys></tvk_package>)");
    CBaseComponent component;
    ASSERT_EQ(component.ReadPackageDefinition(u"keys.xml"), 0);
    // Neither the file nor a service exists, yet the target is not left empty: it keeps the
    // expected path.
    EXPECT_EQ(platform::toUtf8(component.GetTargetFile().str()), drivers_.str() + "\\Nowhere.sys");
}

TEST_F(BaseComponentTest, MessagesAndLanguages) {
    // The index picks the column of the message table. Codes are two letters in either case, and
    // whatever is not known gives 0, English; "fra" is not shortened to "fr".
    EXPECT_EQ(LanguageIndex(u"FR"), 1);
    EXPECT_EQ(LanguageIndex(u"it"), 2);
    EXPECT_EQ(LanguageIndex(u"De"), 3);
    EXPECT_EQ(LanguageIndex(u"es"), 4);
    EXPECT_EQ(LanguageIndex(u"ja"), 5);
    EXPECT_EQ(LanguageIndex(u"en"), 0);
    EXPECT_EQ(LanguageIndex(u"fra"), 0);
    EXPECT_EQ(LanguageIndex(nullptr), 0);
    CBaseComponent component;
    // The French entry of this message holds the English text, so this shows the wording, not a
    // fallback.
    EXPECT_EQ(std::u16string(component.GetLocalizedMessage(LegacyMessage::InstallError, u"fr")),
              u"An error occurred during installation.");
    EXPECT_EQ(std::u16string(component.GetLocalizedMessage(LegacyMessage::InstallError, u"JA")),
              std::u16string(LegacyMessageText(LegacyMessage::InstallError, 5)));
    EXPECT_EQ(std::u16string(LegacyMessageText(LegacyMessage::OsNotSupported, 0)), u"The OS is not supported.\r\n");
    EXPECT_EQ(std::u16string(LegacyMessageText(LegacyMessage::NoDiskSpace, 2)),
              std::u16string(LegacyMessageText(LegacyMessage::NoDiskSpace, 0)));  // Italian repeats English
    // Italian does have texts of its own, so the match with English above holds for that message
    // and not for the language.
    EXPECT_NE(std::u16string(LegacyMessageText(LegacyMessage::DeviceInstallFailed, 2)),
              std::u16string(LegacyMessageText(LegacyMessage::DeviceInstallFailed, 0)));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(std::u16string(LegacyMessageText(LegacyMessage::ShellExecuteError, i)),
                  u"An error occurred during the ShellExecute command.");
    for (auto key : {LegacyMessage::OsNotSupported, LegacyMessage::NoDiskSpace, LegacyMessage::MarkedForRemoval})
        for (int i = 0; i < 6; ++i) {
            std::u16string t = LegacyMessageText(key, i);
            // These messages end in a line break in all six languages. With a text shorter than
            // two characters the subtraction wraps round and substr throws, so an empty entry
            // fails the test as well.
            EXPECT_EQ(t.substr(t.size() - 2), u"\r\n");
        }
}

}  // namespace
