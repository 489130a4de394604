#include "corvex/runtime/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace Corvex;
using Fields = std::vector<std::string>;

TEST(TextHelpers, TrimAndCase) {
    EXPECT_EQ(trim(" \t \t"), "");
    EXPECT_EQ(trim("\t a b \n"), "a b");
    EXPECT_EQ(trimLeft("  a "), "a ");
    EXPECT_EQ(trimRight("  a \r\n"), "  a");
    EXPECT_EQ(toUpper("abZ1-"), "ABZ1-");
}

TEST(TextHelpers, SearchPrefixAndSuffix) {
    EXPECT_TRUE(startsWith("ab", "AB", false));
    EXPECT_FALSE(startsWith("ab", "AB", true));
    EXPECT_TRUE(startsWith("abc", "", true));
    EXPECT_FALSE(startsWith("a", "ab", false));
    EXPECT_TRUE(endsWith("abc", "", true));
    EXPECT_FALSE(endsWith("bc", "abc", false));
    EXPECT_TRUE(endsWith("file.XML", ".xml", false));
    EXPECT_FALSE(endsWith("file.XML", ".xml", true));
    EXPECT_TRUE(contains("Hello", "ELL", false));
    EXPECT_FALSE(contains("Hello", "ELL", true));
}

TEST(TextHelpers, ReplaceAllReplacesEachOccurrenceOnce) {
    EXPECT_EQ(replaceAll("one\ntwo\n", "\n", "\r\n"), "one\r\ntwo\r\n");
    EXPECT_EQ(replaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(replaceAll("abab", "ab", ""), "");
    std::string text = "a-b-c";
    replaceAllInPlace(text, "-", "+");
    EXPECT_EQ(text, "a+b+c");
}

TEST(TextHelpers, SplitAndJoin) {
    struct Case {
        const char* text;
        const char* separators;
        bool keepEmpty;
        Fields fields;
    };
    const Case cases[] = {
        {"a,,b", ",", true, {"a", "", "b"}},
        {"a,,b", ",", false, {"a", "b"}},
        {"a,", ",", true, {"a", ""}},
        {"a,", ",", false, {"a"}},
        {"", ",", true, {}},
        {"a,b", "", false, {"a,b"}},
        {"a b;c", " ;", false, {"a", "b", "c"}},
        {",a", ",", true, {"", "a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.text, c.separators, c.keepEmpty), c.fields) << c.text;
    EXPECT_EQ(join(Fields{"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(join(Fields{"a", "b"}, '\t'), "a\tb");
    EXPECT_EQ(join(Fields{}, ","), "");
}

TEST(TextHelpers, NumberConversions) {
    EXPECT_EQ(Corvex::toString(std::uint32_t{4294967295u}), "4294967295");
    EXPECT_EQ(Corvex::toString(std::int32_t{-5}), "-5");
    EXPECT_EQ(Corvex::toString(std::uint64_t{1} << 40), "1099511627776");
    EXPECT_EQ(toInt("ff", 16), 255);
    EXPECT_EQ(toInt("ff", 10), 0);
    EXPECT_EQ(toInt("  -12abc", 10), -12);
    EXPECT_EQ(toInt("99999999999", 10), 0);
    EXPECT_EQ(toUnsigned("none"), 0u);
    EXPECT_EQ(toUnsigned(" 42 rest"), 42u);
    EXPECT_EQ(toUnsigned("4294967296"), 0u);
    EXPECT_EQ(toHexString(255, true), "FF");
    EXPECT_EQ(toHexString(255, false), "ff");
    EXPECT_EQ(toHexString(0, true), "0");
    EXPECT_EQ(toHexString(-1, true), "FFFFFFFFFFFFFFFF");
}

TEST(TextHelpers, HexDigits) {
    EXPECT_EQ(hexDigits(0), 1);
    EXPECT_EQ(hexDigits(15), 1);
    EXPECT_EQ(hexDigits(16), 2);
    EXPECT_EQ(hexDigits(-255), 2);
    EXPECT_EQ(hexDigits(INT32_MIN), 8);
}

TEST(TextHelpers, HexDumpOfTwentyBytes) {
    std::vector<unsigned char> bytes(20);
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(0x41 + i);
    bytes[1] = 0x00;
    bytes[19] = 0x7F;
    const std::string expected =
        "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 |    | 0123456789ABCDEF\n"
        "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | -- | ----------------\n"
        "50 4F 4E 4D 4C 4B 4A 49 48 47 46 45 44 43 00 41 | 00 | A.CDEFGHIJKLMNOP\n"
        "                                    7F 53 52 51 | 10 | QRS.            \n";
    EXPECT_EQ(hexDump(bytes.data(), 20), expected);
}

TEST(TextHelpers, HexDumpOfOneFullRowAndEmptyInput) {
    std::vector<unsigned char> bytes(16, 0x20);
    const std::string dump = hexDump(bytes.data(), 16);
    EXPECT_EQ(dump,
              "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 |   | 0123456789ABCDEF\n"
              "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | - | ----------------\n"
              "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 | 0 |                 \n");
    EXPECT_EQ(hexDump(nullptr, 4), "");
    EXPECT_EQ(hexDump(bytes.data(), 0), "");
}

TEST(TextHelpers, HexDumpOffsetsAreZeroFilledToTheLastRowWidth) {
    std::vector<unsigned char> bytes(257, 0xFF);
    const std::string dump = hexDump(bytes.data(), 257);
    // 17 rows, last offset 0x100: three digits.
    EXPECT_NE(dump.find("| 000 | ................\n"), std::string::npos);
    EXPECT_NE(dump.find("| 0F0 | "), std::string::npos);
    EXPECT_NE(dump.find("FF | 100 | .               \n"), std::string::npos);
}

TEST(TextHelpers, WideAndNarrow) {
    EXPECT_EQ(toWideString("ab"), u"ab");
    EXPECT_EQ(toNarrowString(u"ab"), "ab");
    EXPECT_EQ(toNarrowString(std::u16string(1, char16_t{0x0141})), "A");
}

}  // namespace
