// Install's message: the order of its lines, repeated lines said once, and
// what the host's buffer takes of it (UTF-16 units, whole lines only).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "corvex/installer/install_message.h"
#include "host_message_cut.h"

namespace {

using Corvex::composeInstallMessage;
using Corvex::hostMessageText;
using Corvex::writeHostMessage;

const char kFatal[] = "A fatal error occurred. See engineering log for details.";

std::u16string units(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The lines a run of a hundred drives gathers: the task's message (a
// failure and its detail per drive), then the status's sentence, then the
// summary's counts.
std::string hundredDriveLines() {
    std::string text = "\n";
    for (int drive = 0; drive < 58; ++drive) text += "Cancelled queued flashes, if any\n\tThe device status is no longer OK.\n";
    text += "Flash failed\n";
    return text + kFatal + "\n58 flash attempts failed\nReboot needed to activate 42 new FW images\n";
}

TEST(InstallMessage, TheSentenceAndTheCountsComeFirstAndARepeatedBlockIsSaidOnceWithHowMany) {
    const std::string composed = composeInstallMessage(
        hundredDriveLines(), kFatal, {"58 flash attempts failed", "Reboot needed to activate 42 new FW images"});
    EXPECT_EQ(composed, std::string(kFatal) +
                            "\n58 flash attempts failed\nReboot needed to activate 42 new FW images\n"
                            "Cancelled queued flashes, if any (58 times)\n"
                            "\tThe device status is no longer OK.\n"
                            "Flash failed\n");
}

// A line is folded only with the block it stands in (a line and the
// indented lines after it): no reason is said apart from its device, and
// none is taken from a device whose block differs.
TEST(InstallMessage, FoldingKeepsEachLineInItsBlock) {
    struct Case {
        const char* what;
        std::string text;
        std::string sentence;
        std::string composed;
    } cases[] = {
        {"two devices, one reason each, alike",
         "Drive 1I:1:1 failed: Cancelled queued flashes, if any\n\tThe device status is no longer OK.\n"
         "Drive 1I:1:2 failed: Cancelled queued flashes, if any\n\tThe device status is no longer OK.\n",
         "",
         "Drive 1I:1:1 failed: Cancelled queued flashes, if any\n\tThe device status is no longer OK.\n"
         "Drive 1I:1:2 failed: Cancelled queued flashes, if any\n\tThe device status is no longer OK.\n"},
        {"one head, details that differ",
         "The device could not be read again\n\tPD:12 failed\nThe device could not be read again\n\tPD:13 failed\n", "",
         "The device could not be read again\n\tPD:12 failed\nThe device could not be read again\n\tPD:13 failed\n"},
        {"a block with more details than its twin", "A\n\tx\nA\n\tx\n\ty\nA\n\tx\n", "",
         "A (2 times)\n\tx\nA\n\tx\n\ty\n"},
        {"a head alone and the same head with a detail", "A\nA\n\tx\nA\n", "", "A (2 times)\nA\n\tx\n"},
        {"the details of the sentence stand by themselves", "Done.\n\tx\nB\n\tx\n", "Done.", "Done.\n\tx\nB\n\tx\n"},
        {"a detail with no line before it, twice", "\tlost\nB\n\tlost\n\tlost\n", "", "\tlost\nB\n\tlost\n\tlost\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(composeInstallMessage(c.text, c.sentence, {}), c.composed);
    }
}

// Text from outside (a file name, a path) keeps to its line: its control
// characters are shown escaped, a tab and UTF-8 stay as they are. A line
// feed in such a text has to be escaped where it is taken in (the message
// cannot tell it from its own).
TEST(InstallMessage, ControlCharactersWithinALineAreShownEscaped) {
    EXPECT_EQ(composeInstallMessage("Done.\nImage .\\QV1\x1b[31m\rX\x7f\x01.xml \xC3\xBC\tend\n", "Done.", {}),
              "Done.\nImage .\\QV1\\x1b[31m\\x0dX\\x7f\\x01.xml \xC3\xBC\tend\n");
    // A line separator would start a line in the host's renderer; a C1 or a
    // bidirectional control would drive or reorder it. Each line is read as
    // the host's buffer widens it: a line that is not UTF-8 a byte at a time.
    const std::string message =
        composeInstallMessage("Done.\nImage QV1\xE2\x80\xA8Update done.\xC2\x85\xE2\x80\xAE\xC2\x9B.xml\n"
                              "Image QV2\x9B\xE9\xC2\x85.xml\n",
                              "Done.", {});
    EXPECT_EQ(message, "Done.\nImage QV1\\u2028Update done.\\x85\\u202e\\x9b.xml\nImage QV2\\x9b\xE9\xC2\\x85.xml\n");
    const std::u16string units = hostMessageText(message, 4096, "the engineering log");
    for (const char16_t unit : units) EXPECT_FALSE((unit >= 0x80 && unit <= 0x9F) || unit == 0x2028 || unit == 0x202E);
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
        {"a leading line before the counts", "x\n2 failed\nDone.\nStopped before any flash: a, b\n", "Done.",
         {"Stopped before any flash: a, b", "2 failed"}, "Done.\nStopped before any flash: a, b\n2 failed\nx\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(composeInstallMessage(c.text, c.sentence, c.counts), c.composed);
    }
}

// The text's UTF-8 arrives as UTF-16 units, a surrogate pair beyond the
// basic plane; bytes that are not UTF-8 arrive one unit each.
TEST(InstallMessage, TheHostGetsUtf16UnitsOfTheText) {
    const std::u16string units =
        hostMessageText("drive \xC3\xBC\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\n", 4096, "the engineering log");
    EXPECT_EQ(units, (std::u16string{u'd', u'r', u'i', u'v', u'e', u' ', 0x00FC, 0x65E5, 0x672C, u' ', 0xD83D,
                                     0xDE00, u'\r', u'\n'}));
    EXPECT_EQ(hostMessageText("Latin \xE9\n", 4096, "the engineering log"),
              (std::u16string{u'L', u'a', u't', u'i', u'n', u' ', 0x00E9, u'\r', u'\n'}));
}

// The buffer takes whole lines with their line ends, as many as leave room
// for the terminating zero; a first line that does not fit whole is cut at a
// character; lines left out are counted on the last line that fits: every
// whole line that leaves room for a notice is kept, and the notice is the
// fullest form that fits after them (saying where the lines stand).
TEST(InstallMessage, TheBufferTakesWholeLinesAndSaysWhatItLeftOut) {
    const std::string reboot = "A reboot is required to complete update.";
    const std::string drive = "Drive 1I:1:2 (Vorel R4210 in Slot 1) was not flashed: The device could not be read";
    const std::u16string sentence = units(reboot + "\r\n");                 // 42 units
    const std::u16string count = units("58 flash attempts failed\r\n");     // 26
    const std::u16string line = units(drive + "\r\n");                      // 84
    const std::u16string pair = {0xD83D, 0xDE00, u'\r', u'\n'};           // 4
    const std::string message = reboot + "\n58 flash attempts failed\n" + drive + "\n\xF0\x9F\x98\x80\n";
    const auto left = [](int n) {
        return units(std::to_string(n) + " more lines did not fit here: the engineering log holds them\r\n");
    };
    const auto size = [](const std::u16string& text) { return static_cast<std::uint32_t>(text.size()); };
    struct Case {
        const char* what;
        std::uint32_t capacity;
        std::u16string text;
    } cases[] = {
        {"no buffer", 0, u""},
        {"room for the zero alone", 1, u""},
        {"one unit and the zero", 2, u"A"},
        {"the sentence cut at a character", 30, units(reboot.substr(0, 29))},
        {"the sentence without its line end", 41, units(reboot)},
        {"the sentence and half its line end", 42, units(reboot)},
        {"the sentence whole, no room to say more", size(sentence) + 1, sentence},
        {"the count fits, no notice after it: a short one in its place", size(sentence + count) + 1,
         sentence + units("3 more lines did not fit\r\n")},
        {"the count kept before the full notice would fit: a shorter one after it", size(sentence + left(3)) + 1,
         sentence + count + units("2 more lines did not fit\r\n")},
        {"the count and the shortest notice", size(sentence + count) + 9, sentence + count + units("2 more\r\n")},
        {"the count and the notice", size(sentence + count + left(2)) + 1, sentence + count + left(2)},
        {"all but the zero: the notice in place of the drive", size(sentence + count + line + pair),
         sentence + count + left(2)},
        {"everything", size(sentence + count + line + pair) + 1, sentence + count + line + pair},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hostMessageText(message, c.capacity, "the engineering log"), c.text);
    }
    // A last line without its line feed ends without a line end.
    EXPECT_EQ(hostMessageText("a\nb", 10, "the engineering log"), u"a\r\nb");
    // A device's line is not kept without its reasons: the notice takes the
    // place of both where they do not fit with one.
    const std::string device = reboot + "\nDrive 1I:1:1 failed\n\tSenseDeferredUpdateStatus failed\n" + drive + "\n";
    const std::u16string failedBlock = units("Drive 1I:1:1 failed\r\n\tSenseDeferredUpdateStatus failed\r\n");
    EXPECT_EQ(hostMessageText(device, size(sentence + failedBlock) + 8, "the engineering log"), sentence + left(3));
    EXPECT_EQ(hostMessageText(device, size(sentence + left(3)) + 30, "the engineering log"),
              sentence + failedBlock + units("1 more line did not fit\r\n"));
    // The same where the full notice, naming a longer holder, fits nowhere:
    // a shorter one after as many lines as leave room for it.
    const std::string setupLog = "C:\\tvksystem\\log\\tvksetup.log";
    const std::u16string failed = units("Drive 1I:1:1 failed\r\n\tSenseDeferredUpdateStatus failed\r\n");
    EXPECT_EQ(hostMessageText(device, size(sentence + failed) + 9, setupLog), sentence + failed + units("1 more\r\n"));
    EXPECT_EQ(hostMessageText(device, size(sentence + failed) + 8, setupLog),
              sentence + units("3 more lines did not fit\r\n"));
}

// A cut never falls between the two units of a surrogate pair, and the line
// that counts what a message no log holds left out says so.
TEST(InstallMessage, ACutKeepsSurrogatePairsWholeAndNamesNoLogWhereNoneHoldsTheRest) {
    const std::string smiles = "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\n";  // two pairs
    EXPECT_EQ(hostMessageText(smiles, 3, ""), (std::u16string{0xD83D, 0xDE00}));
    EXPECT_EQ(hostMessageText(smiles, 4, ""), (std::u16string{0xD83D, 0xDE00}));
    EXPECT_EQ(hostMessageText(smiles, 5, ""), (std::u16string{0xD83D, 0xDE00, 0xD83D, 0xDE00}));
    const std::string refused = "Refused.\n" + std::string(60, 'x') + "\n";
    EXPECT_EQ(hostMessageText(refused, 58, ""), u"Refused.\r\n1 more line did not fit here; no log holds it\r\n");
    EXPECT_EQ(hostMessageText(refused, 57, ""), u"Refused.\r\n1 more line did not fit\r\n");
    EXPECT_EQ(hostMessageText(refused, 19, ""), u"Refused.\r\n1 more\r\n");
    EXPECT_EQ(hostMessageText(refused, 18, ""), u"Refused.\r\n");
    EXPECT_EQ(hostMessageText("Refused.\n" + std::string(100, 'x') + "\ny\n", 100, "C:\\tvksystem\\log\\tvksetup.log"),
              u"Refused.\r\n2 more lines did not fit here: C:\\tvksystem\\log\\tvksetup.log holds them\r\n");
}

// Every buffer size from 0 to past the whole message, for the messages a
// host meets: the demo's update, the help (one line and its details), a
// refusal of one line, a load refused with its detail, a hundred drives
// each with its reason, and text beyond the basic plane. At every size the
// buffer holds whole lines of the message in order and its terminating
// zero; lines left out are counted by the last line whenever even the
// shortest notice has room, no line that could stand before the notice is
// left out, and no surrogate pair is split.
TEST(InstallMessage, EveryBufferSizeTakesWholeLinesAndCountsTheRest) {
    std::string help = "QV100520.exe - Kavel Storage Firmware (Demo)\n    Component Version: 5.20\n"
                       "    Component Build: 1\n    ZERIVAR Version: 6.30.8.0\n";
    for (const char* option : {"/e, /rewrite", "/g, /downgrade", "/f[orce]", "    /force-ignore-bad-dev-status",
                               "    /force-ignore-timeouts", "/h[elp]", "/?", "/s[ilent]", "    /version", "/d [ARG]",
                               "    /deferred", "    /verbose_log", "/u <ARG>"})
        help += "  " + (option + std::string(34, ' ')).substr(0, 34) + "Does what the option says for the devices\n";
    std::string hundred = std::string(kFatal) + "\n100 flash attempts failed\n";
    for (int drive = 1; drive <= 100; ++drive) {
        hundred += "Drive 1I:" + std::to_string((drive - 1) / 25 + 1) + ":" + std::to_string((drive - 1) % 25 + 1) +
                   " (Vorel R4210 in Slot 1), checked again: The device could not be read again\n"
                   "\tOPERATION_READ_PHYSICAL_DRIVE_INFO on AC:840004071,PD:" + std::to_string(drive) + ".0 failed\n";
    }
    const struct Case {
        const char* what;
        std::string message;
        std::string holder;
    } cases[] = {
        {"the demo's update",
         "A reboot is required to complete update.\n2 new FW images have been activated\n"
         "Reboot needed to activate 5 new FW images\nDeferred flashes will be performed on next system reboot\n",
         "the engineering log"},
        {"the help", help, "C:\\tvksystem\\log\\tvksetup.log"},
        {"a refusal", "Another firmware update is running on this machine: this run was refused and changed nothing.\n",
         ""},
        {"a load refused with its detail",
         "A fatal error occurred. No log holds the details.\n\tThe environment variable systemdrive is empty or not set: "
         "the logs have no folder (%systemdrive%\\tvksystem\\log)\n",
         ""},
        {"a hundred drives", hundred, "the engineering log"},
        {"blocks and text beyond the basic plane",
         "Done \xF0\x9F\x98\x80\xF0\x9F\x98\x80.\n\tdetail \xF0\x9F\x98\x80\nA \xF0\x9F\x98\x80\n\tx\n\ty\nB\nC\n\tz\n"
         "\xF0\x9F\x98\x80\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string whole = hostMessageText(c.message, 1u << 20, c.holder);
        testsupport::expectSoundCutsAtEverySize(whole, c.holder, [&](char16_t* buffer, std::uint32_t capacity) {
            writeHostMessage(buffer, capacity, c.message, c.holder);
        });
    }
}

// What reaches the host's buffer ends with a terminating zero; nothing is
// written into a missing buffer or one of no length.
TEST(InstallMessage, TheHostsBufferGetsTheTextAndItsZero) {
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    writeHostMessage(buffer, 6, "Refused.\n", "");
    EXPECT_EQ(std::u16string(buffer, 6), (std::u16string{u'R', u'e', u'f', u'u', u's', 0}));
    EXPECT_EQ(buffer[6], u'#');
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    writeHostMessage(buffer, 0, "Refused.\n", "");
    EXPECT_EQ(buffer[0], u'#');
    writeHostMessage(nullptr, 8, "Refused.\n", "");
}

}  // namespace
