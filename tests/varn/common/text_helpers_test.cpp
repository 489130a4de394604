/*
 * Pins down the text helpers at their edges: numbers too large for their type, empty input, zero
 * bytes, bytes beyond ASCII and buffers that are too small. Most tests walk a table of inputs and
 * expected results, and none depends on another. The plain number readers give 0 when they find no
 * digits, while parseHex32 reports a status. The bounded scan and copies answer through their
 * return value and leave an emptied target when a text does not fit.
 */
#include "varn/common/text_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(DecimalReaders, WrapInTheirWidth) {
    struct Case {
        const char* text;
        long long int8;
        unsigned uint8;
        unsigned uint16;
        // Cut to unsigned 16 bits before it becomes an int, so "-1" gives 65535 and not -1.
        int uint16AsInt;
        unsigned long long uint64;
        long long int64;
    };
    // The readers skip leading blanks, take one sign and stop at the first character that is no
    // digit. The value then keeps its low bits: 300 is 12Ch, of which 8 bits leave 2Ch, or 44.
    // 2^64 leaves 0 in every width. A sign followed by a blank or a second sign has no digits, so
    // it reads as 0.
    const Case cases[] = {
        {"", 0, 0, 0, 0, 0, 0},
        {"abc", 0, 0, 0, 0, 0, 0},
        {"12ab", 12, 12, 12, 12, 12, 12},
        {"  +42xyz", 42, 42, 42, 42, 42, 42},
        {"300", 44, 44, 300, 300, 300, 300},
        {"-1", -1, 255, 65535, 65535, 18446744073709551615ull, -1},
        {"65536", 0, 0, 0, 0, 65536, 65536},
        {"\t-128", -128, 128, 65408, 65408, 18446744073709551488ull, -128},
        {"18446744073709551616", 0, 0, 0, 0, 0, 0},
        {"- 5", 0, 0, 0, 0, 0, 0},
        {"+-5", 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Common::toInt8(c.text), c.int8);
        EXPECT_EQ(Common::stringToUInt8(c.text), c.uint8);
        EXPECT_EQ(Common::toUInt16(c.text), c.uint16);
        EXPECT_EQ(Common::toUInt16AsInt(c.text), c.uint16AsInt);
        EXPECT_EQ(Common::toUInt64(c.text), c.uint64);
        EXPECT_EQ(Common::toInt64(c.text), c.int64);
    }
}

TEST(NumberTexts, HaveNoPaddingAndSignOnlyWhenSigned) {
    EXPECT_EQ(Common::toString<unsigned short>(0), "0");
    EXPECT_EQ(Common::toString<unsigned short>(65535), "65535");
    // Written as a difference because 2147483648 does not fit in a 32-bit int, and the minus is
    // applied only after the literal is read.
    EXPECT_EQ(Common::toString<std::int32_t>(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(Common::toString<std::uint8_t>(255), "255");
    EXPECT_EQ(Common::toString<std::uint32_t>(4294967295u), "4294967295");
    EXPECT_EQ(Common::toString<std::uint64_t>(18446744073709551615ull), "18446744073709551615");
    EXPECT_EQ(Common::toString<double>(1.5), "1.500000");
}

TEST(Trim, StripsBlanksAndZeroBytesAtTheEndsOnly) {
    // The length is given because a string built from the literal alone would end at its first
    // zero byte.
    EXPECT_EQ(Common::trim(std::string("  \0 \0", 5)), "");
    EXPECT_EQ(Common::trim(std::string(" a b\0\0", 6)), "a b");
    EXPECT_EQ(Common::trimLeft(" \tx "), "x ");
    EXPECT_EQ(Common::trimRight(" x\r\n"), " x");
    EXPECT_TRUE(Common::isSpaceOrNul('\0'));
    EXPECT_TRUE(Common::isSpaceOrNul('\v'));
    EXPECT_FALSE(Common::isSpaceOrNul('x'));
    // Only a to z change; a byte beyond ASCII must pass through as it is.
    EXPECT_EQ(Common::toUpper("abz-AZ_\xe9"), "ABZ-AZ_\xe9");
}

TEST(DeviceTexts, ControlCharactersAndBytesBeyondAsciiBecomeBlanks) {
    struct Case {
        const char* what;
        // Each replaced byte gives one blank, so the length stays: the three bytes of the UTF-8
        // separator become three blanks. That literal is split because a hex escape takes in all
        // hex digits after it, and would swallow the 02.
        std::string text, expected;
    } cases[] = {
        {"plain text stays", "ZT00000001", "ZT00000001"},
        {"line feed and carriage return", "naa.5000\nB5A0\r", "naa.5000 B5A0 "},
        {"tab, escape, delete and the other C0 codes", "A\tB\x1b[2JC\x7f\x01\x1f", "A B [2JC   "},
        {"NUL stays for the field readers", std::string("AB\0C", 4), std::string("AB\0C", 4)},
        {"bytes above 7Fh", "R\xe9v\x80\xff", "R v  "},
        {"a line separator in UTF-8", "ZT0\xe2\x80\xa8" "02", "ZT0   02"},
        {"the last ASCII character and the first byte beyond it", "~\x7f\x80", "~  "},
        {"blanks and printable punctuation stay", " ~!@ ", " ~!@ "},
    };
    for (const Case& c : cases) EXPECT_EQ(Common::blankControlCharacters(c.text), c.expected) << c.what;
}

TEST(HexTexts, BytesToText) {
    const std::uint8_t bytes[] = {0x01, 0xAB};
    EXPECT_EQ(Common::byteToHex(0x0F), "0F");
    EXPECT_EQ(Common::toHexString(bytes, 2, ":"), "01:AB");
    EXPECT_EQ(Common::toHexString(bytes, 2, ""), "01AB");
    EXPECT_EQ(Common::toHexString(bytes, 0, ":"), "");
    EXPECT_EQ(Common::toHexString(nullptr, 2, ":"), "");
}

TEST(HexTexts, HexToByteReadsTheLastTwoDigits) {
    struct Case {
        const char* text;
        unsigned value;
    };
    // Only the last two characters count, so "1234" gives 34h. A character that is no digit is
    // dropped in front of a digit, as in "G5", but makes the result 0 when it comes last, as in
    // "5G".
    const Case cases[] = {
        {"0x1F", 0x1F}, {"0X1f", 0x1F}, {"x7", 0x07}, {"X", 0}, {"0x", 0},  {"1234", 0x34},
        {"A", 0x0A},    {"G5", 0x05},   {"5G", 0},    {"", 0},  {"0xG", 0}, {"ff", 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Common::hexToByte(c.text), c.value);
    }
    // With an odd number of digits the last one makes a byte of its own, here 00h.
    EXPECT_EQ(Common::hexToBytes("0A0B0"), (std::vector<std::uint8_t>{0x0A, 0x0B, 0x00}));
    EXPECT_EQ(Common::hexToBytes("0A0B0C"), (std::vector<std::uint8_t>{0x0A, 0x0B, 0x0C}));
    EXPECT_TRUE(Common::hexToBytes("").empty());
}

TEST(HexTexts, HexToUIntReadsDigitsUpToTheFirstOther) {
    EXPECT_EQ(Common::hexToUInt("0F"), 0x0Fu);
    EXPECT_EQ(Common::hexToUInt("  0x1aB2"), 0x1AB2u);
    EXPECT_EQ(Common::hexToUInt("15G0"), 0x15u);
    EXPECT_EQ(Common::hexToUInt(""), 0u);
    EXPECT_EQ(Common::hexToUInt("123456789"), 0x23456789u);  // modulo 2^32
}

TEST(HexTexts, ParseHex32Statuses) {
    struct Case {
        const char* text;
        int status;
        std::uint32_t value;
    };
    // After a bad character the value holds the digits behind it: "0x12" leaves 12h, and "12 "
    // leaves 0 because nothing follows the blank. Callers must therefore go by the status, not the
    // value.
    const Case cases[] = {
        {"deadBEEF", Common::ParseHexOk, 0xDEADBEEF},
        {"0", Common::ParseHexOk, 0},
        {"", Common::ParseHexEmpty, 0},
        {"123456789", Common::ParseHexTooLong, 0},
        {"0x12", Common::ParseHexNotADigit, 0x12},
        {"12 ", Common::ParseHexNotADigit, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a value no row expects, so a refusal that left the output untouched would
        // show.
        std::uint32_t out = 77;
        EXPECT_EQ(Common::parseHex32(c.text, out), c.status);
        EXPECT_EQ(out, c.value);
    }
}

TEST(OtherConversions, DatesVersionsAndRounding) {
    // The year is the high 16 bits, then a byte each for month and day: 07E7h is 2023, 0Ah is 10,
    // 0Bh is 11. A month of 0 is printed, not refused.
    EXPECT_EQ(Common::packedDateToString(0x07E70A0Bu), "2023-10-11");
    EXPECT_EQ(Common::packedDateToString(0x07E70005u), "2023-00-05");
    const std::uint8_t big[4] = {0x07, 0xE7, 0x01, 0x1F};
    EXPECT_EQ(Common::packedDateToString(big), "2023-01-31");

    const char version[] = "1.02 A";
    EXPECT_EQ(Common::asciiVersionToString(reinterpret_cast<const std::uint8_t*>(version), 6), "1.02");
    // Only the low 16 bits of the count are used.
    EXPECT_EQ(Common::asciiVersionToString(reinterpret_cast<const std::uint8_t*>(version), 0x10002), "1.");

    struct Case {
        unsigned in, out;
    };
    // Halves do not occur between whole numbers: 2 goes down and 3 goes up. 255 is itself a
    // multiple of 5, so rounding up from 253 stays within the byte.
    const Case rounding[] = {{0, 0}, {1, 0}, {2, 0}, {3, 5}, {4, 5}, {5, 5}, {252, 250}, {253, 255}, {254, 255}, {255, 255}};
    for (const Case& c : rounding) EXPECT_EQ(Common::roundToMultipleOf5(static_cast<std::uint8_t>(c.in)), c.out) << c.in;

    std::string path = Common::getModulePath();
    EXPECT_FALSE(path.empty());
    EXPECT_LE(path.size(), 259u);
}

TEST(BoundedScan, TakesBufferSizesForTexts) {
    int number = 0;
    char word[8] = "x";
    char letters[3] = {};
    // Each text conversion takes two arguments, the buffer and its size; a number takes only its
    // pointer. %2c writes no terminating zero, so the check below reads exactly two characters.
    EXPECT_EQ(Common::sscanf("42 abc XY", "%d %s %2c", &number, word, sizeof word, letters, sizeof letters), 3);
    EXPECT_EQ(number, 42);
    EXPECT_STREQ(word, "abc");
    EXPECT_EQ(std::string(letters, 2), "XY");

    unsigned a = 0, b = 0;
    EXPECT_EQ(Common::sscanf("7.9%", "%u.%u%%", &a, &b), 2);
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(b, 9u);

    // A text longer than its buffer stops the scan and leaves the buffer empty.
    char small[4] = "zz";
    int after = -5;
    EXPECT_EQ(Common::sscanf("toolong 5", "%s %d", small, sizeof small, &after), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(after, -5);

    // Input that ends before the first conversion gives -1, while input that is there but does not
    // fit gives 0.
    EXPECT_EQ(Common::sscanf("", "%d", &number), -1);
    EXPECT_EQ(Common::sscanf("x", "%d", &number), 0);
    char set[8] = {};
    // The starred conversion stores nothing, so it takes no buffer or size and is not counted.
    EXPECT_EQ(Common::sscanf("abc123", "%*[a-z]%[0-9]", set, sizeof set), 1);
    EXPECT_STREQ(set, "123");
}

TEST(BoundedCopies, RefuseWhatDoesNotFit) {
    // Six bytes hold five characters and the terminating zero: "hello" just fits, "hello!" does
    // not and leaves an empty text.
    char buffer[6] = "abcde";
    EXPECT_EQ(Common::safeStrcpy(buffer, sizeof buffer, "hello"), 0);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(Common::safeStrcpy(buffer, sizeof buffer, "hello!"), ERANGE);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(Common::safeStrcpy(buffer, sizeof buffer, "ab", __FILE__), 0);
    EXPECT_EQ(Common::safeStrcat(buffer, sizeof buffer, "cde"), 0);
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(Common::safeStrcat(buffer, sizeof buffer, "f"), ERANGE);
    EXPECT_STREQ(buffer, "");
    // The count limits what is copied, so a source longer than the buffer is accepted when the
    // part taken fits.
    EXPECT_EQ(Common::safeStrncpy(buffer, sizeof buffer, "abcdefgh", 3), 0);
    EXPECT_STREQ(buffer, "abc");
    // Three characters and two more fill the buffer with its zero; the single character tried next
    // is one too many.
    EXPECT_EQ(Common::safeStrncat(buffer, sizeof buffer, "defgh", 2), 0);
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(Common::safeStrncat(buffer, sizeof buffer, "x", 1), ERANGE);
    EXPECT_EQ(Common::safeStrcpy(nullptr, 4, "a"), EINVAL);

    unsigned char bytes[4] = {1, 2, 3, 4};
    const unsigned char source[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(Common::safeMemcpy(bytes, sizeof bytes, source, 2), 0);
    EXPECT_EQ(bytes[1], 9);
    EXPECT_EQ(bytes[2], 3);
    // Five bytes into four are refused as a whole, and the target is cleared: the first byte goes
    // from 9 to 0.
    EXPECT_EQ(Common::safeMemcpy(bytes, sizeof bytes, source, 5), ERANGE);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(Common::safeMemcpy(bytes, sizeof bytes, nullptr, 1), EINVAL);
}

}  // namespace
