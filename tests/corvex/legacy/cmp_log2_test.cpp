#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "corvex/legacy/cmp_log2.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/text.h"
#include "scratch_dir.h"
#include "text_file.h"

namespace {

using testsupport::readFile;

class SetupLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setEnv("systemdrive", dir_.str());
        platform::unsetEnv("CMPLOG2_VERBOSE_FILENAME");
    }
    void TearDown() override {
        platform::unsetEnv("systemdrive");
        platform::unsetEnv("CMPLOG2_VERBOSE_FILENAME");
    }
    std::filesystem::path logFolder() const { return dir_.path() / "tvksystem" / "log"; }
    std::string mainLog() const { return readFile(logFolder() / "tvksetup.log"); }
    std::string verboseLog() const { return readFile(logFolder() / "tvksetup.verbose.log"); }

    testsupport::ScratchDir dir_;
};

TEST_F(SetupLogTest, NamesComeFromTheSystemDrive) {
    CCmpLog2 log;
    EXPECT_EQ(platform::toUtf8(log.GetLogFolder()), dir_.str() + "\\tvksystem\\log\\");
    EXPECT_EQ(platform::toUtf8(log.GetMainLogName()), dir_.str() + "\\tvksystem\\log\\tvksetup.log");
    EXPECT_EQ(platform::toUtf8(log.GetVerboseLogName()), dir_.str() + "\\tvksystem\\log\\tvksetup.verbose.log");
    EXPECT_FALSE(log.IsVerboseEnabled());
}

TEST_F(SetupLogTest, LevelsAndKindsGoWhereTheTableSays) {
    {
        CCmpLog2 log;
        log.EnableVerbose();
        ASSERT_EQ(log.Open(), 0);  // creates the missing folder and its parent
        log.Write(0, kLogKindCritical, u"C:\\src\\base.cpp", 7, u"zero %d\r\n", 0);
        log.Write(1, kLogKindError, u"C:\\src\\dir\\reader.cpp", 42, u"one %s", u"x");
        log.Write(2, kLogKindWarning, nullptr, 0, u"Done.\r\n");
        log.Write(3, kLogKindPlain, u"/src/three.cpp", 3, u"three\r\n");
        log.Write(4, kLogKindWarning, nullptr, 0, u"four\r\n");
        log.Write(5, kLogKindPlain, nullptr, 0, u"never\r\n");
    }
    EXPECT_EQ(mainLog(), "**CRITICAL** - zero 0\r\nthree\r\n**WARNING** - four\r\n");
    std::string verbose = verboseLog();
    std::regex expected(
        "\\[\\d\\d:\\d\\d:\\d\\d\\]::reader\\.cpp\\[42\\] \\*\\*ERROR\\*\\* - one x"
        "\\*\\*WARNING\\*\\* - Done\\.\r\n"
        "\\[\\d\\d:\\d\\d:\\d\\d\\]::three\\.cpp\\[3\\] three\r\n"
        "\\*\\*WARNING\\*\\* - four\r\n");
    EXPECT_TRUE(std::regex_match(verbose, expected)) << verbose;
}

TEST_F(SetupLogTest, WritesAppendToWhatIsThere) {
    std::filesystem::create_directories(logFolder());
    std::ofstream(logFolder() / "tvksetup.log", std::ios::binary) << "old\r\n";
    CCmpLog2 log;
    ASSERT_EQ(log.Open(), 0);
    log.Write(0, 0, nullptr, 0, u"new\r\n");
    EXPECT_EQ(mainLog(), "old\r\nnew\r\n");
}

TEST_F(SetupLogTest, NoVerboseFileUnlessAskedFor) {
    CCmpLog2 log;
    ASSERT_EQ(log.Open(), 0);
    log.Write(1, 0, CMPLOG_HERE, u"hidden\r\n");
    log.Write(3, 0, CMPLOG_HERE, u"shown\r\n");
    EXPECT_EQ(mainLog(), "shown\r\n");
    EXPECT_FALSE(std::filesystem::exists(logFolder() / "tvksetup.verbose.log"));
}

TEST_F(SetupLogTest, EnvironmentNamesTheVerboseFileAsItIs) {
    std::string named = dir_.file("elsewhere.log");
    platform::setEnv("CMPLOG2_VERBOSE_FILENAME", named);
    CCmpLog2 log;
    EXPECT_TRUE(log.IsVerboseEnabled());
    ASSERT_EQ(log.Open(), 0);
    log.Write(2, 0, nullptr, 0, u"to the named file\r\n");
    EXPECT_EQ(readFile(named), "to the named file\r\n");
}

TEST_F(SetupLogTest, SetVerboseFileNamePublishesTheFullName) {
    CCmpLog2 log;
    EXPECT_EQ(log.SetVerboseFileName(u"mine.log"), 1);
    EXPECT_TRUE(log.IsVerboseEnabled());
    auto value = platform::getEnv("CMPLOG2_VERBOSE_FILENAME");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, dir_.str() + "\\tvksystem\\log\\mine.log");
    ASSERT_EQ(log.Open(), 0);
    log.Write(4, 0, nullptr, 0, u"x\r\n");
    EXPECT_EQ(readFile(logFolder() / "mine.log"), "x\r\n");
}

TEST_F(SetupLogTest, ForwardedTextIsData) {
    CCmpLog2 log;
    ASSERT_EQ(log.Open(), 0);
    log.WriteText(0, 0, nullptr, 0, u"100% done %s %d %n\r\n");
    log.Write(0, 0, nullptr, 0, u"%s", u"50% %x\r\n");
    EXPECT_EQ(mainLog(), "100% done %s %d %n\r\n50% %x\r\n");
}

TEST_F(SetupLogTest, UnopenableLogStaysClosed) {
    // A folder where the main log should be: the open fails and writes are dropped.
    std::filesystem::create_directories(logFolder() / "tvksetup.log");
    CCmpLog2 log;
    EXPECT_EQ(log.Open(), kLogOpenFailed);
    log.Write(0, 0, nullptr, 0, u"dropped\r\n");
    log.Close();
    log.Write(0, 0, nullptr, 0, u"dropped too\r\n");
    SUCCEED();
}

// A system drive that leaves the log folder relative would put the logs
// below the working folder (the package): no log path is set, the reason
// is given, and opening creates nothing. "C:" is a drive only on Windows.
TEST_F(SetupLogTest, ARelativeSystemDriveNamesNoLog) {
    struct Case {
        const char* drive;
        bool relative;
    } cases[] = {
#if defined(_WIN32)
        {"C:", false},
#else
        {"C:", true},
#endif
        {".", true},
        {"rel", true},
        {"rel\\sub", true},
        {"C:rel", true},
    };
    const std::string working = platform::currentDirectory();
    ASSERT_TRUE(platform::setCurrentDirectory(dir_.str()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drive);
        platform::setEnv("systemdrive", c.drive);
        CCmpLog2 log;
        if (!c.relative) {
            EXPECT_EQ(platform::toUtf8(log.GetPathError()), "");
            continue;
        }
        EXPECT_EQ(platform::toUtf8(log.GetPathError()),
                  std::string("The environment variable systemdrive is not an absolute path (") + c.drive +
                      "): the logs would go below the working folder (" + c.drive + "\\tvksystem\\log)");
        EXPECT_EQ(std::u16string(log.GetLogFolder()), u"");
        EXPECT_EQ(std::u16string(log.GetMainLogName()), u"");
        EXPECT_EQ(log.Open(), kLogOpenFailed);
        log.Write(3, 0, CMPLOG_HERE, u"nowhere\r\n");
        EXPECT_EQ(log.SetVerboseFileName(u"mine.log"), 0);
        log.Close();
        EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
    }
    ASSERT_TRUE(platform::setCurrentDirectory(working));
}

#if !defined(_WIN32)
// The log folder is the one the variable names or none: a backslash, which
// the paths take for a separator, would put the logs in a folder below a
// part of the name, and bytes that are not UTF-8 would give the wide paths
// of this log another folder than the narrow ones of the others.
TEST_F(SetupLogTest, ASystemDriveThePathsWouldReadOtherwiseNamesNoFolder) {
    struct Case {
        std::string drive;
        std::string error;
    };
    const Case cases[] = {
        {dir_.str() + "/a\\b", "The environment variable systemdrive cannot name the logs' folder (" + dir_.str() +
                                   "/a\\b): it holds a \\, which the paths would take for a folder separator"},
        {dir_.str() + "/x\xff",
         "The environment variable systemdrive cannot name the logs' folder: it is not UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::filesystem::create_directories(c.drive);
        platform::setEnv("systemdrive", c.drive);
        {
            CCmpLog2 log;
            EXPECT_EQ(platform::toUtf8(log.GetPathError()), c.error);
            EXPECT_EQ(std::u16string(log.GetMainLogName()), u"");
            EXPECT_EQ(log.Open(), kLogOpenFailed);
            log.Write(3, 0, CMPLOG_HERE, u"nowhere\r\n");
        }
        std::filesystem::remove_all(c.drive);
        EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
    }
}
#endif

// A log path that does not fit its buffer is never cut short: a cut path
// names another file, here one in the system drive's parent folder.
TEST_F(SetupLogTest, APathThatDoesNotFitNamesNoFile) {
    // A folder of its own below the scratch folder, named as the system names
    // it ("\\" on Linux would be part of the name).
    const std::string drive = (dir_.path() / std::string(250, 'a')).string();
    platform::setEnv("systemdrive", drive);
    {
        CCmpLog2 log;
        EXPECT_EQ(std::u16string(log.GetMainLogName()), u"");
        EXPECT_EQ(platform::toUtf8(log.GetPathError()),
                  "Log path longer than 259 characters: " + drive + "\\tvksystem\\log\\");
        EXPECT_EQ(log.Open(), kLogOpenFailed);
        log.Write(0, 0, nullptr, 0, u"nowhere\r\n");
        EXPECT_EQ(log.SetVerboseFileName(u"mine.log"), 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

    // The verbose file named by the environment is taken as it is, or not at all.
    platform::setEnv("systemdrive", dir_.str());
    platform::setEnv("CMPLOG2_VERBOSE_FILENAME", dir_.str() + "\\" + std::string(250, 'v') + ".log");
    CCmpLog2 log;
    EXPECT_EQ(std::u16string(log.GetVerboseLogName()), u"");
    EXPECT_EQ(log.Open(), kLogOpenFailed);
    log.Write(3, 0, CMPLOG_HERE, u"main only\r\n");
    log.Close();
    EXPECT_EQ(mainLog(), "main only\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);  // tvksystem
}

}  // namespace
