/*
 * Checks a log that hands each message to the registered streams whose mask shares a bit with it.
 * The streams here keep the output in memory and the clock is fixed, so whole lines, stamps
 * included, can be compared exactly. Registrations and clock are global state, which the fixture
 * resets around each test. The last test uses real files to check appending, emptying and a failed
 * open.
 */
#include "varn/common/debug_log.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/files.h"
#include "scratch_dir.h"

namespace {

// Keeps all output in one string and counts the calls. The using declaration is needed because the
// override would otherwise hide the other write overloads of the base class.
class MemoryStream : public Common::OutputStream {
public:
    using Common::OutputStream::write;
    void write(const void* bytes, std::size_t length) override {
        text.append(static_cast<const char*>(bytes), length);
        ++writes;
    }
    std::string text;
    int writes = 0;
};

platform::LocalTime fixedTime() {
    platform::LocalTime t;
    t.year = 2023;
    t.month = 10;
    t.day = 11;
    t.hour = 14;
    t.minute = 5;
    t.second = 9;
    return t;
}

class DebugLog : public ::testing::Test {
protected:
    void SetUp() override {
        Common::resetDebugLogForTesting();
        Common::setDebugLogTimeSource(&fixedTime);
    }
    // A stream left registered would also receive the messages of the next test.
    void TearDown() override {
        Common::resetDebugLogForTesting();
        Common::setDebugLogTimeSource(nullptr);
    }
    std::shared_ptr<MemoryStream> registered(std::int32_t mask) {
        auto stream = std::make_shared<MemoryStream>();
        Common::addDebugOutputStream(mask, stream);
        return stream;
    }
};

const char kStamp[] = "[2023-10-11 14:05:09] ";

TEST_F(DebugLog, NothingHappensWithoutARegistration) {
    EXPECT_FALSE(Common::isDebugLogEnabled());
    Common::debugLog(0xFFFF, "%d", 1);
    // With no stream registered the call has to end before it reads the bytes, as the pointer is
    // null and the length is 100.
    Common::debugHexDump(0xFFFF, nullptr, 100);
    auto stream = registered(0x0001);
    EXPECT_TRUE(Common::isDebugLogEnabled());
    EXPECT_EQ(stream->text, "");
}

TEST_F(DebugLog, MessagesGoToEveryStreamWhoseMaskSharesABit) {
    auto flash = registered(0x0002);
    auto both = registered(0x0006);
    struct Case {
        std::int32_t mask;
        bool flash, both;
    };
    // 0x0004 shares a bit with 0x0006 but not with 0x0002, and 0x2000 shares none with either.
    const Case cases[] = {{0x0002, true, true}, {0x1FFF, true, true}, {0x0004, false, true}, {0x2000, false, false}};
    for (const Case& c : cases) {
        flash->text.clear();
        both->text.clear();
        Common::debugLog(c.mask, "Reenumerate %s %d", "Complete", c.mask);
        std::string line = std::string(kStamp) + "Reenumerate Complete " + std::to_string(c.mask) + "\n";
        EXPECT_EQ(flash->text, c.flash ? line : "") << c.mask;
        EXPECT_EQ(both->text, c.both ? line : "") << c.mask;
    }
    both->text.clear();
    // The default mask meets neither 0x0002 nor 0x0006; it does reach the stream registered for
    // 0x0001 below.
    Common::debugLogDefault("general");
    EXPECT_EQ(both->text, "");
    auto general = registered(0x0001);
    Common::debugLogDefault("x=%u", 5u);
    EXPECT_EQ(general->text, std::string(kStamp) + "x=5\n");
    // Stamp, text and line end are separate writes.
    EXPECT_EQ(general->writes, 5);
}

TEST_F(DebugLog, WriteHonoursTheStampAndNewlineFlags) {
    auto stream = registered(0x0001);
    // The third argument asks for the stamp and the fourth for the line end, so a and b form one
    // line.
    Common::debugLogWrite(1, "a", false, false);
    Common::debugLogWrite(1, "b", false, true);
    Common::debugLogWrite(1, "c", true, false);
    EXPECT_EQ(stream->text, std::string("ab\n") + kStamp + "c");
}

TEST_F(DebugLog, LongMessagesAreCutTo2047Characters) {
    auto stream = registered(0x0001);
    std::string longText(3000, 'x');
    Common::debugLog(1, "%s", longText.c_str());
    // The limit covers the message text alone: 953 of the 3000 characters are dropped, and stamp
    // and line end still come on top.
    EXPECT_EQ(stream->text, std::string(kStamp) + std::string(2047, 'x') + "\n");
}

TEST_F(DebugLog, HexDumpLayout) {
    auto stream = registered(0x2000);
    const std::string header =
        std::string(kStamp) + "      00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 0123456789ABCDEF\n";
    const std::string rule = std::string(kStamp) + "      " + std::string(64, '-') + "\n";
    // These blanks stand between the hex digits and the text, and stay 48 in rows of 3, 16 and 1
    // bytes.
    const std::string gap(48, ' ');

    const unsigned char three[] = {0x41, 0x42, 0x00};
    Common::debugHexDump(0x2000, three, 3);
    EXPECT_EQ(stream->text, header + rule + kStamp + " 000  41 42 00 " + gap + "AB.\n");

    stream->text.clear();
    unsigned char seventeen[17];
    for (int i = 0; i < 17; ++i) seventeen[i] = static_cast<unsigned char>(0x30 + i);
    // Replaces 0x3F in the last column with a byte that is not printable and shows as a dot. The
    // 17th byte, 0x40, opens a second row, whose offset 010 is hexadecimal.
    seventeen[15] = 0x7F;
    Common::debugHexDump(0x2000, seventeen, 17);
    EXPECT_EQ(stream->text, header + rule + kStamp +
                                " 000  30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 7F " + gap + "0123456789:;<=>.\n" +
                                kStamp + " 010  40 " + gap + "@\n");

    // A zero or negative count gives the two heading lines and no rows.
    for (std::int32_t count : {0, -1}) {
        stream->text.clear();
        Common::debugHexDump(0x2000, three, count);
        EXPECT_EQ(stream->text, header + rule);
    }
    stream->text.clear();
    Common::debugHexDump(0x0001, three, 3);
    EXPECT_EQ(stream->text, "");
}

TEST_F(DebugLog, FileStreamsAppendOrEmptyAndSwallowWritesWhenTheyCannotOpen) {
    testsupport::ScratchDir dir;
    std::string path = dir.str() + "\\zerivar_debug.log";
    {
        // Binary mode keeps the line end a single byte, which the exact comparison below needs.
        std::FILE* f = platform::openFile(path, "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("old\n", f);
        std::fclose(f);
    }
    {
        auto appending = std::make_shared<Common::OutputStreamToFile>(path, true);
        EXPECT_TRUE(appending->isOpen());
        Common::addDebugOutputStream(0x0004, appending);
        Common::debugLog(0x0004, "Reenumerate Start");
        std::string contents;
        ASSERT_TRUE(platform::readWholeFile(path, contents));  // flushed at once
        EXPECT_EQ(contents, std::string("old\n") + kStamp + "Reenumerate Start\n");
    }
    // Drops the registration before the same path is opened again.
    Common::resetDebugLogForTesting();
    {
        Common::OutputStreamToFile truncating(path, false);
        truncating.write("new\n");
    }
    std::string contents;
    ASSERT_TRUE(platform::readWholeFile(path, contents));
    EXPECT_EQ(contents, "new\n");

    // The missing folders are not created: the failed open shows in isOpen, and the write after it
    // has no effect.
    Common::OutputStreamToFile missing(dir.str() + "\\no\\such\\folder\\x.log", true);
    EXPECT_FALSE(missing.isOpen());
    missing.write("ignored");
    EXPECT_FALSE(platform::pathExists(dir.str() + "\\no"));
}

}  // namespace
