// Install's message: the order of its lines, repeated lines said once, and
// what the host's buffer takes of it (UTF-16 units, whole lines only).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvex/installer/install_message.h"

namespace {

using Corvex::composeInstallMessage;
using Corvex::hostMessageText;

const char kFatal[] = "A fatal error occurred. See engineering log for details.";

// The lines a run of a hundred drives gathers: the task's message (two
// lines per drive), then the status's sentence, then the summary's counts.
std::string hundredDriveLines() {
    std::string text = "\n";
    for (int drive = 0; drive < 58; ++drive) text += "Cancelled queued flashes, if any\nThe device status is no longer OK.\n";
    text += "Flash failed\n";
    return text + kFatal + "\n58 flash attempts failed\nReboot needed to activate 42 new FW images\n";
}

TEST(InstallMessage, TheSentenceAndTheCountsComeFirstAndARepeatedLineIsSaidOnceWithHowMany) {
    const std::string composed = composeInstallMessage(
        hundredDriveLines(), kFatal, {"58 flash attempts failed", "Reboot needed to activate 42 new FW images"});
    EXPECT_EQ(composed, std::string(kFatal) +
                            "\n58 flash attempts failed\nReboot needed to activate 42 new FW images\n"
                            "Cancelled queued flashes, if any (58 times)\n"
                            "The device status is no longer OK. (58 times)\n"
                            "Flash failed\n");
}

// Nothing is added that the lines do not hold, any kind of line is handled
// alike, and blank lines (the first among them) go.
TEST(InstallMessage, OnlyTheLinesGivenAreOrderedAndBlankLinesGo) {
    struct Case {
        const char* what;
        std::string text;
        std::string sentence;
        std::vector<std::string> counts;
        std::string composed;
    } cases[] = {
        {"a blank first line", "\nUpdate not attempted\n", "Update not attempted", {}, "Update not attempted\n"},
        {"no sentence among the lines", "line one\n\n  \nline two  \n", kFatal, {"1 flash attempt failed"},
         "line one\nline two\n"},
        {"a count the lines do not hold", "Done.\nA\n", "Done.", {"7 new FW images have been activated"},
         "Done.\nA\n"},
        {"a line of a kind nobody listed, three times", "X held\nDone.\nX held\n3 left\nX held", "Done.", {"3 left"},
         "Done.\n3 left\nX held (3 times)\n"},
        {"an indented detail keeps its indent", "\n\tCould not find it\nDone.\n", "Done.", {},
         "Done.\n\tCould not find it\n"},
        {"a count given twice is said once", "n\n2 failed\nDone.\n2 failed\n", "Done.", {"2 failed", "2 failed"},
         "Done.\n2 failed\nn\n"},
        {"no sentence at all (an answer to help)", "usage\n  /a   first\n  /b   second\n", "", {},
         "usage\n  /a   first\n  /b   second\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(composeInstallMessage(c.text, c.sentence, c.counts), c.composed);
    }
}

// The text's UTF-8 arrives as UTF-16 units, a surrogate pair beyond the
// basic plane; bytes that are not UTF-8 arrive one unit each.
TEST(InstallMessage, TheHostGetsUtf16UnitsOfTheText) {
    const std::u16string units = hostMessageText("drive \xC3\xBC\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\n", 4096);
    EXPECT_EQ(units, (std::u16string{u'd', u'r', u'i', u'v', u'e', u' ', 0x00FC, 0x65E5, 0x672C, u' ', 0xD83D,
                                     0xDE00, u'\r', u'\n'}));
    EXPECT_EQ(hostMessageText("Latin \xE9\n", 4096), (std::u16string{u'L', u'a', u't', u'i', u'n', u' ', 0x00E9,
                                                                       u'\r', u'\n'}));
}

// The buffer takes whole lines with their line ends, as many as leave room
// for the terminating zero: the first line of a 60-unit buffer is the
// status's sentence, whole.
TEST(InstallMessage, TheBufferTakesWholeLinesOnly) {
    const std::string message = std::string(kFatal) + "\n58 flash attempts failed\n\xF0\x9F\x98\x80\n";
    const std::u16string fatal = std::u16string(kFatal, kFatal + sizeof kFatal - 1) + u"\r\n";
    struct Case {
        std::uint32_t capacity;
        std::u16string text;
    } cases[] = {
        {0, u""},
        {1, u""},
        {static_cast<std::uint32_t>(fatal.size()), u""},  // the line and its end, but no room for the zero
        {static_cast<std::uint32_t>(fatal.size() + 1), fatal},
        {60, fatal},
        {static_cast<std::uint32_t>(fatal.size() + 26 + 1), fatal + u"58 flash attempts failed\r\n"},
        // The surrogate pair and its line end need four units, not three.
        {static_cast<std::uint32_t>(fatal.size() + 26 + 4), fatal + u"58 flash attempts failed\r\n"},
        {static_cast<std::uint32_t>(fatal.size() + 26 + 5),
         fatal + u"58 flash attempts failed\r\n" + std::u16string{0xD83D, 0xDE00, u'\r', u'\n'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(hostMessageText(message, c.capacity), c.text);
    }
    // A last line without its line feed ends without a line end.
    EXPECT_EQ(hostMessageText("a\nb", 10), u"a\r\nb");
}

}  // namespace
