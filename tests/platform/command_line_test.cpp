/*
 * Checks how a command line is split into arguments and joined back, and how the process's own
 * line is replaced. The split is tested first against literal expectations, so the round trip can
 * then use it to judge the join.
 */
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/text.h"

namespace {

using Args = std::vector<std::u16string>;

struct SplitCase {
    const char16_t* line;
    Args expected;
};

TEST(CommandLine, SplitsByTheWindowsRules) {
    // Backslashes count as escapes only before a quote: a\\"b c" gives a\b c, the pair becoming
    // one and the quote opening a quoted part, while a\\\"b gives a\"b, the third making the quote
    // literal.
    const SplitCase cases[] = {
        {u"host.exe", {u"host.exe"}},
        {u"host.exe /s /f", {u"host.exe", u"/s", u"/f"}},
        {u"  host.exe\t/s  ", {u"", u"host.exe", u"/s"}},
        {u"\"C:\\Program Files\\host.exe\" /d out.xml", {u"C:\\Program Files\\host.exe", u"/d", u"out.xml"}},
        {u"h \"a b\" c", {u"h", u"a b", u"c"}},
        {u"h a\\\\b", {u"h", u"a\\\\b"}},
        {u"h a\\\\\"b c\"", {u"h", u"a\\b c"}},
        {u"h a\\\\\\\"b", {u"h", u"a\\\"b"}},
        {u"h \"a\"\"b\"", {u"h", u"a\"b"}},
        {u"h \"\"", {u"h", u""}},
        {u"h \"unterminated arg", {u"h", u"unterminated arg"}},
        {u"C:\\x\\h.exe a", {u"C:\\x\\h.exe", u"a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::splitCommandLine(c.line), c.expected) << platform::toUtf8(c.line);
    }
}

TEST(CommandLine, LeadingBlanksMakeArgumentZeroEmpty) {
    // Argument 0 ends at the first blank, so a leading blank leaves it empty.
    auto args = platform::splitCommandLine(u" x");
    // Stops here on a wrong count, since indexing a shorter list would be out of bounds.
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], u"");
}

TEST(CommandLine, JoinedArgumentsSplitBack) {
    // Covers what a join could lose: an empty argument, blanks, a tab, quotes and backslashes at
    // the end or before a quote.
    const Args samples[] = {
        {u"/usr/bin/tarvo-host", u"/s", u"/d", u"C:\\out dir\\x.xml"},
        {u"host", u"", u"a\"b", u"trailing\\", u"two\\\\", u"mid\\\"q", u"tab\there"},
        {u"path with blank/host", u"--", u"--package", u"."},
    };
    for (const auto& args : samples) {
        EXPECT_EQ(platform::splitCommandLine(platform::joinCommandLine(args)), args);
    }
}

TEST(CommandLine, ProcessLineCanBeReplacedForTests) {
    platform::setCommandLineForTesting(u"host /s");
    EXPECT_EQ(platform::commandLine(), u"host /s");
    // The replacement outlasts one call, so without this later tests would still read host /s.
    platform::setCommandLineForTesting(u"");
    EXPECT_FALSE(platform::splitCommandLine(platform::commandLine()).empty());
}

}  // namespace
