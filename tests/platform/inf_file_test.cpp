/*
 * Writes small INF files into a scratch directory, loads them with platform::InfFile and checks
 * the sections, keys and fields it hands back. The tests cover the text syntax, UTF-16 input and
 * the kinds of directory entry that load refuses. Lookups follow a load confirmed by ASSERT_TRUE,
 * because several findLine results are dereferenced without a null check.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "platform/inf_file.h"
#include "platform/text.h"
#include "scratch_dir.h"

namespace {

TEST(InfFile, SectionsLinesFieldsAndStrings) {
    testsupport::ScratchDir dir;
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // load opens it. Binary mode keeps \r\n from being widened on Windows.
    std::ofstream(dir.file("a.inf"), std::ios::binary)
        << "; comment\r\n"
           "[Version]\r\n"
           "Signature = \"$Windows NT$\" ; trailing comment\r\n"
           "CatalogFile=%Cat%\r\n"
           "[Files]\r\n"
           "drv.sys,,,2\r\n"
           "\"quoted, name.sys\" , src.sys\r\n"
           "long = one, \\\r\n"
           "  two\r\n"
           "[strings]\r\n"
           "Cat = \"pkg.cat\"\r\n"
           "[version]\r\n"
           "Extra = \"say \"\"hi\"\"\"\r\n";
    platform::InfFile inf;
    ASSERT_TRUE(inf.load(platform::fromUtf8(dir.file("a.inf"))));
    // The later [version] adds no fourth name: it merges into [Version], whose first spelling is
    // kept.
    EXPECT_EQ(inf.sectionNames(), (std::vector<std::u16string>{u"Version", u"Files", u"strings"}));
    const platform::InfLine* sig = inf.findLine(u"VERSION", u"signature");
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(sig->fields, (std::vector<std::u16string>{u"$Windows NT$"}));
    EXPECT_EQ(inf.findLine(u"Version", u"CatalogFile")->fields[0], u"pkg.cat");
    EXPECT_EQ(inf.findLine(u"Version", u"Extra")->fields[0], u"say \"hi\"");
    const auto* files = inf.section(u"files");
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ((*files)[0].key, u"");
    // A line without "=" has an empty key, and empty fields count: "drv.sys,,,2" gives four.
    EXPECT_EQ((*files)[0].fields, (std::vector<std::u16string>{u"drv.sys", u"", u"", u"2"}));
    EXPECT_EQ((*files)[1].fields, (std::vector<std::u16string>{u"quoted, name.sys", u"src.sys"}));
    // The trailing backslash joins the next line, whose indentation is dropped.
    EXPECT_EQ((*files)[2].fields, (std::vector<std::u16string>{u"one", u"two"}));
    EXPECT_EQ(inf.section(u"Missing"), nullptr);
    EXPECT_FALSE(inf.load(platform::fromUtf8(dir.file("missing.inf"))));
}

TEST(InfFile, ReadsUtf16Files) {
    testsupport::ScratchDir dir;
    std::u16string text = u"\uFEFF[Version]\r\nProvider=Corvex\r\n";
    std::string bytes;
    // The low byte goes first, so U+FEFF is written as FF FE, the little-endian byte order mark,
    // on any host.
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    std::ofstream(dir.file("u.inf"), std::ios::binary) << bytes;
    platform::InfFile inf;
    ASSERT_TRUE(inf.load(platform::fromUtf8(dir.file("u.inf"))));
    EXPECT_EQ(inf.findLine(u"Version", u"Provider")->fields[0], u"Corvex");
}

// Read as every file the library reads: only a regular file at the name,
// never through a link there, and without waiting on a named pipe. What is
// there instead reads as no INF file, and a previous load leaves nothing.
TEST(InfFile, OnlyARegularFileAtItsNameIsRead) {
    testsupport::ScratchDir dir;
    std::ofstream(dir.file("real.inf"), std::ios::binary) << "[Version]\r\nProvider=Corvex\r\n";
    std::filesystem::create_directory(dir.path() / "folder.inf");
    std::vector<std::string> names = {"folder.inf"};
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo(dir.file("pipe.inf").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.path() / "real.inf", dir.path() / "link.inf");
    names.insert(names.end(), {"pipe.inf", "link.inf"});
#endif
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        platform::InfFile inf;
        // Loading a good file first fills the object, so the empty list below proves that the
        // failed load cleared it.
        ASSERT_TRUE(inf.load(platform::fromUtf8(dir.file("real.inf"))));
        EXPECT_FALSE(inf.load(platform::fromUtf8(dir.file(name))));
        EXPECT_EQ(inf.sectionNames(), std::vector<std::u16string>{});
    }
}

}  // namespace
