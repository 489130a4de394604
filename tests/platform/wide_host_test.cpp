/*
 * Exercises the UTF-16 host calls against a real scratch directory and the process environment.
 * Paths are joined with backslashes on every platform, so the calls have to accept that separator.
 * The second test is one sequence: the file it creates is the source of the later copies, and
 * "sub" must exist before them.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/wide_host.h"
#include "scratch_dir.h"

namespace {

TEST(WideHost, FindsFilesLikeFindFirstFile) {
    testsupport::ScratchDir dir;
    for (const char* n : {"qv2.xml", "QV1.XML", "qvx.txt", "a.xml", "install.xml"}) std::ofstream(dir.file(n)) << "x";
    std::u16string folder = platform::fromUtf8(dir.str());
    // The match ignores case and the result is ordered: QV1.XML comes first although qv2.xml was
    // created before it.
    EXPECT_EQ(platform::findFilesWide(folder + u"\\qv*.xml"), (std::vector<std::u16string>{u"QV1.XML", u"qv2.xml"}));
    // The name comes back as spelled on disk, not as in the pattern.
    EXPECT_EQ(platform::findFilesWide(folder + u"\\INSTALL.XML"), (std::vector<std::u16string>{u"install.xml"}));
    EXPECT_TRUE(platform::findFilesWide(folder + u"\\none*.xml").empty());
    EXPECT_TRUE(platform::findFilesWide(folder + u"\\missing\\*").empty());
}

TEST(WideHost, EnvironmentAndFiles) {
    platform::setEnvWide(u"CORVEX_WIDE_TEST", u"caf\u00e9");
    EXPECT_EQ(platform::getEnvWide(u"corvex_wide_test").value_or(u""), u"caf\u00e9");
    // An unknown variable stays in the text with its percent signs.
    EXPECT_EQ(platform::expandEnvironmentStringsWide(u"[%CORVEX_WIDE_TEST%][%NO_SUCH_VAR_X%]"),
              u"[caf\u00e9][%NO_SUCH_VAR_X%]");
    platform::unsetEnv("CORVEX_WIDE_TEST");
    EXPECT_FALSE(platform::getEnvWide(u"CORVEX_WIDE_TEST"));
    EXPECT_FALSE(platform::setEnvWide(u"", u"x"));

    testsupport::ScratchDir dir;
    std::u16string folder = platform::fromUtf8(dir.str());
    std::u16string file = folder + u"\\f\u00fcr.txt";
    std::FILE* f =
        platform::openRegularFileWide(file, platform::FileUse::Create, platform::FileLinks::NotFollowed).file;
    ASSERT_NE(f, nullptr);
    std::fputs("abc", f);
    // Closing flushes the buffered "abc" before the file is copied.
    platform::closeFile(f);
    EXPECT_TRUE(platform::fileExistsWide(file));
    EXPECT_FALSE(platform::fileExistsWide(folder));
    EXPECT_TRUE(platform::directoryExistsWide(folder));
    EXPECT_TRUE(platform::createDirectoryWide(folder + u"\\sub"));
    EXPECT_FALSE(platform::createDirectoryWide(folder + u"\\sub"));
    EXPECT_TRUE(platform::copyFileWide(file, folder + u"\\sub\\copy.txt", false));
    // With true as the last argument an existing target makes the copy fail; with false it is
    // replaced.
    EXPECT_FALSE(platform::copyFileWide(file, folder + u"\\sub\\copy.txt", true));
    EXPECT_TRUE(platform::copyFileWide(file, folder + u"\\sub\\copy.txt", false));
    EXPECT_TRUE(platform::lastWriteTimeWide(file).has_value());
    EXPECT_FALSE(platform::lastWriteTimeWide(folder + u"\\missing").has_value());
    EXPECT_TRUE(platform::diskFreeBytesWide(folder).has_value());
    EXPECT_EQ(platform::toAnsi(u"plain"), "plain");
}

}  // namespace
