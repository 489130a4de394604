/*
 * Checks the text, formatting, file and version helpers of the legacy layer, with no fixture
 * shared between the tests. The text tests compare wide results with literals, and the folder test
 * works on real files below a scratch folder. The version tests join two sources: size and time
 * come from a file on disk, version numbers and names from a simulated machine, which has to be
 * installed before Read is called. Both of them call resetMachine at their end, so that later
 * tests do not inherit that machine.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "corvex/legacy/file_version.h"
#include "corvex/legacy/legacy_helpers.h"
#include "corvex/legacy/str.h"
#include "corvex/legacy/wide_format.h"
#include "platform/process.h"
#include "platform/simulated_machine.h"
#include "platform/text.h"
#include "scratch_dir.h"
#include "sim/machine.h"

namespace {

std::u16string w(const std::string& s) { return platform::fromUtf8(s); }

TEST(WideFormat, FollowsTheWindowsWideRules) {
    // The texts are formatted while the array is built, so the loop below only compares. Two
    // expected values need a thought: -1 read by %u wraps to 2^32 - 1 = 4294967295, and the width
    // in %05d counts the sign, so -12 becomes a minus and four digits.
    struct Case {
        std::u16string expected;
        std::u16string got;
    } cases[] = {
        {u"abc", FormatWide(u"%s", u"abc")},
        {u"narrow", FormatWide(u"%S", "narrow")},
        {u"narrow", FormatWide(u"%hs", "narrow")},
        {u"[  ab]", FormatWide(u"[%4s]", u"ab")},
        {u"[ab  ]", FormatWide(u"[%-4s]", u"ab")},
        {u"[a]", FormatWide(u"[%.1s]", u"abc")},
        {u"0x09", FormatWide(u"0x%02X", 9u)},
        {u"-42|42|+7", FormatWide(u"%d|%i|%+d", -42, 42, 7)},
        {u"4294967295", FormatWide(u"%u", -1)},
        {u"ff|FF|0xff", FormatWide(u"%x|%X|%#x", 255, 255, 255)},
        {u"00012", FormatWide(u"%05d", 12)},
        {u"-0012", FormatWide(u"%05d", -12)},
        {u"12345678901", FormatWide(u"%I64d", 12345678901LL)},
        {u"100%", FormatWide(u"%d%%", 100)},
        {u"x=Z", FormatWide(u"x=%c", u'Z')},
        {u"(null)", FormatWide(u"%s", static_cast<const char16_t*>(nullptr))},
        // Missing arguments print nothing or 0; nothing is read past them.
        {u"a=0 b=", FormatWide(u"a=%d b=%s")},
        // Text given where a number is asked for prints 0.
        {u"0", FormatWide(u"%d", u"text")},
        // A text holding conversions is data when passed for "%s".
        {u"%s %d %n", FormatWide(u"%s", u"%s %d %n")},
    };
    // Both sides are turned into UTF-8 so that a failure prints narrow text.
    for (const auto& c : cases) EXPECT_EQ(platform::toUtf8(c.got), platform::toUtf8(c.expected));
}

TEST(CStr, TextOperations) {
    // The cast gives the null a pointer type, which picks the text constructor; a null text counts
    // as an empty one.
    CStr empty(static_cast<const char16_t*>(nullptr));
    EXPECT_TRUE(empty.IsEmpty());
    CStr s(u"Hello World");
    EXPECT_EQ(s.CompareNoCase(u"hello world"), 0);
    // A text that is only the beginning of the other is not equal to it, and neither is a null.
    EXPECT_NE(s.CompareNoCase(u"hello"), 0);
    EXPECT_NE(s.CompareNoCase(nullptr), 0);
    EXPECT_EQ(s.FindNoCase(u"WORLD"), 6);
    EXPECT_EQ(s.FindNoCase(u"planet"), -1);
    EXPECT_EQ(s.Mid(6, 5).str(), u"World");
    // A count past the end is clipped to what is left, and a start past the end gives an empty
    // text.
    EXPECT_EQ(s.Mid(6, 50).str(), u"World");
    EXPECT_TRUE(s.Mid(60, 2).IsEmpty());
    CStr up(s);
    up.MakeUpper();
    EXPECT_EQ(up.str(), u"HELLO WORLD");
    up.MakeLower();
    EXPECT_EQ(up.str(), u"hello world");
}

TEST(CStr, BufferRoundTrip) {
    CStr s(u"abcdef");
    // The size counts the terminator: 4 leaves room for "abc" and its null, so "def" is lost for
    // good.
    char16_t* b = s.GetBuffer(4);
    EXPECT_EQ(std::u16string(b), u"abc");  // at most size - 1 characters
    b[0] = u'x';
    s.ReleaseBuffer();
    EXPECT_EQ(s.str(), u"xbc");
    // Size 0 keeps the present text: three characters and a terminator, so index 3 is the last
    // unit that may be written.
    b = s.GetBuffer(0);
    EXPECT_EQ(std::u16string(b), u"xbc");
    b[0] = u'1';
    b[1] = u'2';
    b[2] = u'3';
    b[3] = u'4';  // the terminator is overwritten: the text stops at the buffer's end
    s.ReleaseBuffer();
    EXPECT_EQ(s.str(), u"1234");
    s.GetBuffer(10);
    // A given length wins over the search for a terminator: "1234" is cut to its first two
    // characters.
    s.ReleaseBuffer(2);
    EXPECT_EQ(s.str(), u"12");
}

TEST(LegacyHelpers, BoundedCopies) {
    char16_t five[5];
    // A copy that does not fit still leaves a terminated text: four characters and the null fill
    // the five units, and the result tells that the rest was dropped.
    EXPECT_EQ(CopyBounded(five, 5, u"0123456789"), kCopyInsufficientBuffer);
    EXPECT_EQ(std::u16string(five), u"0123");
    EXPECT_EQ(CopyBounded(five, 5, u"ab"), kCopyOk);
    // "ab" and "cd" with the terminator take exactly five units, the largest append that still
    // succeeds.
    EXPECT_EQ(AppendBounded(five, 5, u"cd"), kCopyOk);
    EXPECT_EQ(std::u16string(five), u"abcd");
    EXPECT_EQ(AppendBounded(five, 5, u"e"), kCopyInsufficientBuffer);
    EXPECT_EQ(std::u16string(five), u"abcd");
    EXPECT_EQ(CopyBounded(five, 0, u"x"), kCopyInvalidArgument);
    // The array has five units, so a size this large must be refused before anything is written by
    // it.
    EXPECT_EQ(CopyBounded(five, 0x80000000u, u"x"), kCopyInvalidArgument);
    // Appending has to find the end of the present text first. With no null in the two units it
    // gives up instead of searching beyond the size.
    char16_t full[2] = {u'a', u'b'};  // no terminator inside the size
    EXPECT_EQ(AppendBounded(full, 2, u"c"), kCopyInvalidArgument);
}

TEST(LegacyHelpers, HardwareIds) {
    // Eight digits split into vendor 9005 and device 028F; sixteen add the subsystem. Other
    // lengths, such as the nine digits and the empty text below, give an empty id.
    EXPECT_EQ(MakeHardwareId(CStr(u"9005028F")).str(), u"PCI\\VEN_9005&DEV_028F");
    // The subsystem field holds the subsystem device id before its vendor id.
    EXPECT_EQ(MakeHardwareId(CStr(u"9005028F1D5A0600")).str(), u"PCI\\VEN_9005&DEV_028F&SUBSYS_06001D5A");
    EXPECT_TRUE(MakeHardwareId(CStr(u"9005028F1")).IsEmpty());
    EXPECT_TRUE(MakeHardwareId(CStr()).IsEmpty());
}

TEST(LegacyHelpers, FindNoCaseIndex) {
    EXPECT_EQ(FindNoCaseIndex(u"/VERBOSE_LOG /x", u"/verbose_log"), 0);
    // "host.exe " is nine characters long, so the switch starts at index 9.
    EXPECT_EQ(FindNoCaseIndex(u"host.exe /No_Overwrite", u"/no_overwrite"), 9);
    // An empty search text is not found, unlike with std::string::find, which would return 0.
    EXPECT_EQ(FindNoCaseIndex(u"abc", u""), -1);
    EXPECT_EQ(FindNoCaseIndex(u"ab", u"abc"), -1);
    EXPECT_EQ(FindNoCaseIndex(u"abc", u"x"), -1);
}

TEST(LegacyHelpers, TrimTrailingWhitespace) {
    std::u16string t = u"Pro Liant \t\r\n";
    TrimTrailingWhitespace(t);
    EXPECT_EQ(t, u"Pro Liant");
    // The text is cut to 254 characters even though it has no whitespace to trim.
    std::u16string longText(300, u'x');
    TrimTrailingWhitespace(longText);
    EXPECT_EQ(longText.size(), 254u);
}

TEST(LegacyHelpers, FoldersAndFiles) {
    testsupport::ScratchDir dir;
    // Both kinds of separator are mixed on purpose. The last part is taken for a file name, so a,
    // b and c become folders and setup.log is not created.
    std::u16string file = w(dir.str()) + u"\\a\\b/c\\setup.log";
    CreateDirectoryPath(file.c_str());
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "c"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a" / "b" / "c" / "setup.log"));
    CreateDirectoryPath(u"");  // nothing
    std::ofstream(dir.file("x.txt")) << "x";
    EXPECT_EQ(FileExists(w(dir.file("x.txt")).c_str()), 1);
    EXPECT_EQ(FileExists(w(dir.str()).c_str()), 0);  // a folder
    EXPECT_EQ(FileExists(w(dir.file("missing")).c_str()), 0);
    EXPECT_GT(GetFreeDiskSpace(w(dir.str()).c_str()), 0u);

    char16_t folder[kLegacyPathChars];
    EXPECT_EQ(GetModuleDirectory(folder, kLegacyPathChars), 1);
    std::string exe = platform::executablePath();
    // The folder comes without a closing separator, as substr stops just before the last one.
    EXPECT_EQ(platform::toUtf8(folder), exe.substr(0, exe.find_last_of("/\\")));

    char16_t time[16];
    ASSERT_EQ(GetLocalTimeText(time, 16), 1);
    std::u16string t(time);
    ASSERT_EQ(t.size(), 8u);
    EXPECT_EQ(t[2], u':');
    // The text "hh:mm:ss" has eight characters and needs a ninth unit for the terminator, so a
    // buffer of 8 is refused.
    EXPECT_EQ(GetLocalTimeText(time, 8), 0);
}

TEST(CFileVersion, ReadsVersionResourceAndComparesVersions) {
    // A relative name is read from the executable's folder.
    std::string exe = platform::executablePath();
    std::string folder = exe.substr(0, exe.find_last_of("/\\"));
    std::string name = "legacy_version_probe.sys";
    // Ten bytes on disk, which GetFileSize must report below; the simulated version entry carries
    // no size.
    std::ofstream(folder + "/" + name) << "0123456789";
    auto m = std::make_shared<sim::Machine>();
    sim::FileVersion fv;
    fv.path = folder + "\\" + name;
    fv.fileVersionMs = 0x00020001;
    fv.fileVersionLs = 0x00040003;
    fv.productVersionMs = 0x00020001;
    fv.productVersionLs = 0x00000000;
    fv.companyName = "Vendor";
    fv.internalName = "probe";
    m->addFileVersion(fv);
    platform::useSimulatedMachine(m);

    CFileVersion v;
    v.Read(w(name).c_str());
    EXPECT_EQ(v.GetPath().str(), w(folder + "\\" + name));
    EXPECT_EQ(v.GetFileSize(), 10u);
    EXPECT_TRUE(v.HasVersion());
    EXPECT_EQ(v.GetFileVersionText().str(), u"2.1.4.3");
    EXPECT_EQ(v.GetProductVersionText().str(), u"2.1.0.0");
    EXPECT_EQ(v.GetCompanyName().str(), u"Vendor");
    EXPECT_EQ(v.GetInternalName().str(), u"probe");
    EXPECT_FALSE(v.GetDateText().IsEmpty());

    CFileVersion older(0, 0, 0x00020001, 0x00040002, 0, 0, u"x", 0, 0);
    CFileVersion same(0, 0, 0x00020001, 0x00040003, 0, 0, u"x", 0, 0);
    CFileVersion newerHigh(0, 0, 0x00030000, 0, 0, 0, u"x", 0, 0);
    EXPECT_TRUE(v.IsNewerThan(older));
    EXPECT_FALSE(v.IsNewerThan(same));
    EXPECT_TRUE(v.IsSameVersion(same));
    EXPECT_TRUE(newerHigh.IsNewerThan(v));
    EXPECT_FALSE(older.IsNewerThan(v));

    // A file without a version resource: only its time tells.
    std::remove((folder + "/" + name).c_str());
    testsupport::ScratchDir dir;
    std::ofstream(dir.file("plain.bin")) << "x";
    CFileVersion plain;
    plain.Read(w(dir.file("plain.bin")).c_str());
    // HasVersion is true without any version numbers, because the file's time is enough; callers
    // that need the numbers have to look at the version text.
    EXPECT_TRUE(plain.HasVersion());
    EXPECT_TRUE(plain.GetFileVersionText().IsEmpty());
    CFileVersion none;
    none.Read(w(dir.file("missing.bin")).c_str());
    EXPECT_FALSE(none.HasVersion());
    platform::resetMachine();
}

// The file is looked at through an open of a regular file alone, made
// without waiting: a folder or a named pipe at the path is no file, with no
// size and no time (so no version), and the look returns at once.
TEST(CFileVersion, OnlyARegularFileHasASizeAndATime) {
    // This machine has no version entries, so only the look at the disk can give a result.
    platform::useSimulatedMachine(std::make_shared<sim::Machine>());
    testsupport::ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "folder.sys");
    std::vector<std::string> names = {"folder.sys"};
#if !defined(_WIN32)
    // Opening a pipe for reading normally waits for a writer. None ever comes here, so a waiting
    // open would hang the test.
    ASSERT_EQ(::mkfifo(dir.file("pipe.sys").c_str(), 0600), 0);
    names.push_back("pipe.sys");
#endif
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        CFileVersion version;
        version.Read(w(dir.file(name)).c_str());
        EXPECT_FALSE(version.HasVersion());
        EXPECT_EQ(version.GetFileSize(), 0u);
        EXPECT_TRUE(version.GetDateText().IsEmpty());
    }
    platform::resetMachine();
}

}  // namespace
