// The main component: load failures reported by Install, the message handed
// to the host, a repeated Install, the clean-up mapping once, and the two
// hardware properties with unusable buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "corvex/installer/component_main.h"
#include "installer_test_support.h"
#include "platform/environment.h"

namespace {

using Corvex::ComponentMain;

const char16_t kNotAttempted[] =
    u"Update not attempted (or interrupted). All selected devices are either up-to-date or have newer versions "
    u"installed.";

class ComponentMainTest : public ::testing::Test {
protected:
    ComponentMainTest() : previous_(platform::getEnv("systemdrive")) {
        platform::setEnv("systemdrive", package.systemDrive());
    }
    ~ComponentMainTest() override {
        ComponentMain::destroyInstance();
        if (previous_) {
            platform::setEnv("systemdrive", *previous_);
        } else {
            platform::unsetEnv("systemdrive");
        }
    }

    ComponentMain& load() {
        ComponentMain* main = ComponentMain::getOrCreate();
        const char* arguments[] = {"tarvo.exe"};
        main->initialize(1, arguments);
        return *main;
    }

    std::u16string install(ComponentMain& main, std::uint32_t length, std::int32_t& status) {
        std::u16string buffer(length + 1, u'#');
        status = main.Install(0, 0, buffer.data(), length, nullptr);
        return buffer.substr(0, buffer.find(u'\0'));
    }

    installertest::PackageFolder package;

private:
    std::optional<std::string> previous_;
};

TEST_F(ComponentMainTest, LoadFailureIsReportedOnceAndRepeatedInstallAnswersTheSame) {
    ComponentMain& main = load();
    EXPECT_FALSE(main.isInitialised());
    EXPECT_EQ(main.getExitStatus(), 106);

    // Unusable buffers get nothing and answer 0.
    EXPECT_EQ(main.GetInstallState(nullptr, 4, nullptr), 0);
    std::uint16_t small = 0x5A5A;
    EXPECT_EQ(main.GetInstallState(&small, sizeof small, nullptr), 0);
    EXPECT_EQ(small, 0x5A5A);
    std::uint32_t state = 0;
    EXPECT_EQ(main.GetInstallState(&state, sizeof state, nullptr), 1);
    EXPECT_EQ(state, 8u);

    // A buffer too small for the first line takes as much of it as fits,
    // and the terminating zero.
    std::int32_t status = -1;
    std::u16string buffer(6, u'#');
    status = main.Install(0, 0, buffer.data(), 5, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(buffer, std::u16string(u"A fa\0#", 6));

    // The status's sentence first, naming the log that holds the refusal
    // (no engineering log was written); no device was judged, so nothing
    // is said of devices.
    const std::string setupLog = package.systemDrive() + "\\tvksystem\\log\\tvksetup.log";
    const std::u16string expected = u"A fatal error occurred. See " + std::u16string(setupLog.begin(), setupLog.end()) +
                                    u" for details.\r\n\tCould not find a QVXXXXXX.xml component XML file\r\n";
    // A second call neither runs nor maps again: the same answer.
    EXPECT_EQ(install(main, 1024, status), expected);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(main.getExitStatus(), 106);
    // The unload's clean-up after an Install changes nothing.
    main.exitCleanup();
    EXPECT_EQ(install(main, 1024, status), expected);
    EXPECT_EQ(main.getMappedStatus(), 0);
}

TEST_F(ComponentMainTest, EmptyInventoryRunEndsNotAttemptedAndLengthZeroWritesNothing) {
    package.write("QV123456.xml", installertest::componentDocument());
    ComponentMain& main = load();
    ASSERT_TRUE(main.isInitialised()) << main.getMessage();

    char16_t version[3] = {u'#', u'#', u'#'};
    EXPECT_EQ(main.GetCurrentVersion(version, 0), 0);
    EXPECT_EQ(version[0], u'#');
    EXPECT_EQ(main.GetCurrentVersion(version, 3), 1);
    EXPECT_EQ(std::u16string(version), u"\t\t");

    char16_t untouched = u'#';
    EXPECT_EQ(main.Install(0, 0, &untouched, 0, nullptr), 3);
    EXPECT_EQ(untouched, u'#');
    std::int32_t status = -1;
    EXPECT_EQ(install(main, 1024, status), std::u16string(kNotAttempted) + u"\r\n");
    EXPECT_EQ(status, 3);
    EXPECT_EQ(main.getExitStatus(), 3);
}

TEST_F(ComponentMainTest, InstallStateWithoutCandidatesReadsTheExitStatusAsItStands) {
    // Before the clean-up the internal status decides, after it the update
    // manager's status: a successful load (0) maps to 1, a failed one (106)
    // to 0.
    struct Case {
        bool withComponentDocument;
        std::uint32_t before;
        std::uint32_t after;
    };
    for (const Case& c : {Case{true, 6u, 8u}, Case{false, 8u, 6u}}) {
        if (c.withComponentDocument) {
            package.write("QV123456.xml", installertest::componentDocument());
        } else {
            std::filesystem::remove(package.packagePath("QV123456.xml"));
        }
        ComponentMain& main = load();
        std::uint32_t state = 0;
        EXPECT_EQ(main.GetInstallState(&state, sizeof state, nullptr), 1);
        EXPECT_EQ(state, c.before) << c.withComponentDocument;
        main.exitCleanup();
        EXPECT_EQ(main.GetInstallState(&state, sizeof state, nullptr), 1);
        EXPECT_EQ(state, c.after) << c.withComponentDocument;
        ComponentMain::destroyInstance();
    }
}

TEST_F(ComponentMainTest, TheCleanUpNamesTheLogFileAlsoWhenNoneWasBound) {
    package.write("QV123456.xml", installertest::componentDocument());
    // The file named after "See log at ": none after help (the log was never
    // bound), the engineering log after a load.
    struct Case {
        const char* option;
        std::string named;
    };
    const std::string engineering = package.systemDrive() + "\\tvksystem\\log\\QV123456_";
    for (const Case& c : {Case{"/?", ""}, Case{nullptr, engineering}}) {
        ComponentMain* main = ComponentMain::getOrCreate();
        const char* arguments[] = {"tarvo.exe", c.option};
        main->initialize(c.option ? 2 : 1, arguments);
        main->exitCleanup();
        const std::string logged = main->getLogger().getFileStream().getContents();
        const std::size_t at = logged.find("See log at ");
        ASSERT_NE(at, std::string::npos) << logged;
        const std::size_t start = at + std::string("See log at ").size();
        const std::string named = logged.substr(start, logged.find_first_of("\r\n", start) - start);
        EXPECT_EQ(named.substr(0, c.named.size()), c.named) << logged;
        EXPECT_EQ(named.empty(), c.named.empty()) << logged;
        ComponentMain::destroyInstance();
    }
}

TEST_F(ComponentMainTest, UnloadWithoutInstallMapsOnce) {
    package.write("QV123456.xml", installertest::componentDocument());
    ComponentMain& main = load();
    main.exitCleanup();
    main.exitCleanup();
    EXPECT_TRUE(main.isMapped());
    EXPECT_EQ(main.getMappedStatus(), 1);
    EXPECT_EQ(main.getMessage(), "Selected devices updated successfully.\n");
}

// A message longer than any buffer: standard output takes the summary
// whole, the host's buffer as many whole lines as fit and, last, how many
// it left out and that the engineering log holds them.
TEST_F(ComponentMainTest, ALongMessageIsWrittenWholeAndTheBufferTakesWholeLines) {
    package.write("QV123456.xml", installertest::componentDocument());
    ComponentMain& main = load();
    ASSERT_TRUE(main.isInitialised()) << main.getMessage();
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
        lines.push_back("Device " + std::to_string(i) + ": a line of its own, long enough that a hundred of them fill "
                        "more than four thousand bytes");
        main.getLogger().addAnswerLine(lines.back());
    }
    testing::internal::CaptureStdout();
    std::int32_t status = -1;
    const std::u16string text = install(main, 4096, status);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 3);
    ASSERT_GT(out.size(), 8192u);
    EXPECT_EQ(out.substr(out.size() - lines.back().size() - 1), lines.back() + "\n");
    const std::u16string sentence = kNotAttempted;
    EXPECT_NE(out.find("Exit Status: 3\n" + std::string(sentence.begin(), sentence.end()) + "\n" + lines[0] + "\n"),
              std::string::npos)
        << out;
    // The buffer: the sentence, then the lines in order, each whole, as many
    // as fit with the shortest line that counts the others ("N more") and
    // the terminating zero; then the fullest form of that line that fits.
    std::u16string expected = std::u16string(kNotAttempted) + u"\r\n";
    std::size_t said = 0;
    for (const std::string& line : lines) {
        const std::u16string wide = std::u16string(line.begin(), line.end()) + u"\r\n";
        if (expected.size() + wide.size() + std::u16string(u"62 more\r\n").size() > 4095) break;
        expected += wide;
        ++said;
    }
    const std::string left = std::to_string(lines.size() - said);
    for (const std::u16string notice : {u" more lines did not fit here: the engineering log holds them\r\n",
                                        u" more lines did not fit\r\n", u" more\r\n"}) {
        if (expected.size() + left.size() + notice.size() > 4095) continue;
        expected += std::u16string(left.begin(), left.end()) + notice;
        break;
    }
    EXPECT_EQ(text, expected);
    EXPECT_GT(text.size(), 4000u);
}

// The disk fills as the engineering log takes the load's lines, and the
// host asks for nothing before Install: the engineering log was cut, and
// the setup log, written without a failure up to then, cannot take the
// refusal either. The message sends nobody to a log.
TEST_F(ComponentMainTest, ADiskThatFillsWithTheEngineeringLogSendsNobodyToALog) {
    package.write("QV123456.xml", installertest::componentDocument());
    // What the logs hold at the end of a load with room.
    ASSERT_TRUE(load().isInitialised());
    ComponentMain::destroyInstance();
    const std::uintmax_t loaded = std::filesystem::file_size(package.logFolder() / "tvksetup.log");
    std::filesystem::remove_all(package.logFolder());
    platform::setEnv("CORVEX_DISK_QUOTA_FOLDER", package.logFolder().string());
    platform::setEnv("CORVEX_DISK_QUOTA_BYTES", std::to_string(loaded + 64));
    ComponentMain& main = load();
    platform::unsetEnv("CORVEX_DISK_QUOTA_FOLDER");
    platform::unsetEnv("CORVEX_DISK_QUOTA_BYTES");
    EXPECT_FALSE(main.isInitialised());
    std::int32_t status = -1;
    const std::u16string text = install(main, 4096, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, std::u16string(u"A fatal error occurred. No log holds the details.\r\n"
                                   u"Failed to write to stream\r\n\tNo space left on device\r\n"))
        << std::string(text.begin(), text.end());
}

// The properties and the installer take the package from the same bytes:
// two package files refuse the load naming both (no property answers from
// either), and so does a document the properties would read otherwise.
TEST_F(ComponentMainTest, PropertiesAndTheInstallerReadTheSamePackageFile) {
    package.write("qv100001.xml", installertest::componentDocument("QV100001.exe", "1.10"));
    package.write("QV100002.xml", installertest::componentDocument("QV100002.exe", "2.20"));
    ComponentMain& main = load();
    EXPECT_FALSE(main.isInitialised());
    EXPECT_EQ(main.getExitStatus(), 106);
    EXPECT_EQ(main.getMessage(),
              "\n\tMore than one component XML file: .\\qv100001.xml and .\\QV100002.xml; a package holds one\n");
    char16_t version[16] = {};
    EXPECT_EQ(main.GetProperty(TVKPROP_VERSIONNEW, version, 16, nullptr), 0);
}

TEST_F(ComponentMainTest, ADocumentWhoseVersionThePropertiesReadOtherwiseRefusesTheLoad) {
    // U+0132 and U+0130: cut to bytes they read "20".
    package.write("QV123456.xml", installertest::componentDocument("QV123456.exe", "5.\xC4\xB2\xC4\xB0"));
    ComponentMain& main = load();
    EXPECT_FALSE(main.isInitialised());
    EXPECT_EQ(main.getExitStatus(), 106);
    EXPECT_NE(main.getMessage().find("the version \"5.\xC4\xB2\xC4\xB0\" is not one word of ASCII characters"),
              std::string::npos)
        << main.getMessage();
}

// A system drive too long for the setup log's path: the load fails with the
// path named, and no log lands at a cut path.
TEST_F(ComponentMainTest, ASetupLogPathThatDoesNotFitFailsTheLoad) {
    package.write("QV123456.xml", installertest::componentDocument());
    const std::string drive = (std::filesystem::path(package.systemDrive()) / std::string(250, 's')).string();
    platform::setEnv("systemdrive", drive);
    ComponentMain& main = load();
    EXPECT_FALSE(main.isInitialised());
    EXPECT_EQ(main.getExitStatus(), 106);
    EXPECT_EQ(main.getMessage(), "\n\tLog path longer than 259 characters: " + drive + "\\tvksystem\\log\\\n");
    EXPECT_TRUE(std::filesystem::is_empty(package.systemDrive()));
}

}  // namespace
