/*
 * Pins down the text helpers with inputs and expected outputs: trimming, searching, replacing,
 * splitting, number conversion, hex dumps, escaping, natural ordering and narrowing. The helpers
 * are free functions and the tests share no state, so they may run in any order. Many inputs sit
 * at a boundary, such as a number just too large or the characters on either side of an escaped
 * range, so a moved bound fails at one row.
 */
#include "corvex/runtime/text_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>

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
    // The last argument says whether case matters: "ab" starts with "AB" when it is false and not
    // when it is true.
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
    // The scan goes on behind the inserted text, so three letters become six. Searching the
    // inserted text again would never end.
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
        // A set of single characters, not one separator string: " ;" splits "a b;c" at the space
        // and at the semicolon. An empty set leaves the text whole.
        const char* separators;
        // Keeps the empty fields between adjacent separators and at either end. Empty text still
        // gives no fields, rather than one empty field.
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
    // Text without a number in the given base reads 0, and so does a number that does not fit,
    // such as 99999999999 below. A caller cannot tell either from a real 0.
    EXPECT_EQ(toInt("ff", 10), 0);
    // Leading blanks and a sign are read, and reading stops at the first character that is not a
    // digit.
    EXPECT_EQ(toInt("  -12abc", 10), -12);
    EXPECT_EQ(toInt("99999999999", 10), 0);
    EXPECT_EQ(toUnsigned("none"), 0u);
    EXPECT_EQ(toUnsigned(" 42 rest"), 42u);
    EXPECT_EQ(toUnsigned("4294967296"), 0u);
    EXPECT_EQ(toHexString(255, true), "FF");
    EXPECT_EQ(toHexString(255, false), "ff");
    EXPECT_EQ(toHexString(0, true), "0");
    // A negative number is shown in 64-bit two's complement, so -1 gives sixteen F digits.
    EXPECT_EQ(toHexString(-1, true), "FFFFFFFFFFFFFFFF");
}

TEST(TextHelpers, HexDigits) {
    EXPECT_EQ(hexDigits(0), 1);
    EXPECT_EQ(hexDigits(15), 1);
    EXPECT_EQ(hexDigits(16), 2);
    // The magnitude is counted without the sign: 255 is FF, two digits. INT32_MIN has no positive
    // 32-bit counterpart, so its magnitude 80000000h cannot be had by negating a signed 32-bit
    // value.
    EXPECT_EQ(hexDigits(-255), 2);
    EXPECT_EQ(hexDigits(INT32_MIN), 8);
}

TEST(TextHelpers, HexDumpOfTwentyBytes) {
    std::vector<unsigned char> bytes(20);
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(0x41 + i);
    // Neither 00h nor 7Fh is printable, so both show as "." in the text column.
    bytes[1] = 0x00;
    bytes[19] = 0x7F;
    // Each row lists its bytes from right to left, while the text column runs left to right. The
    // offset column is as wide as the last row's offset: 20 bytes end in the row at 10h, so two
    // digits. The short last row is padded on both sides of the offset to keep the columns
    // aligned.
    const std::string expected =
        "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 |    | 0123456789ABCDEF\n"
        "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | -- | ----------------\n"
        "50 4F 4E 4D 4C 4B 4A 49 48 47 46 45 44 43 00 41 | 00 | A.CDEFGHIJKLMNOP\n"
        "                                    7F 53 52 51 | 10 | QRS.            \n";
    EXPECT_EQ(hexDump(bytes.data(), 20), expected);
}

TEST(TextHelpers, HexDumpOfOneFullRowAndEmptyInput) {
    std::vector<unsigned char> bytes(16, 0x20);
    // Sixteen bytes fill one row at offset 0, so the offset column has one digit; a width taken
    // from the size, 10h, would have two.
    const std::string dump = hexDump(bytes.data(), 16);
    EXPECT_EQ(dump,
              "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 |   | 0123456789ABCDEF\n"
              "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | - | ----------------\n"
              "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 | 0 |                 \n");
    // No data, by null pointer or by zero length, gives empty text without the header.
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

// Outside text shown in a line: every control and format character is
// escaped, the characters on either side of each class's bounds stay. UTF-8 is read a character at a
// time; text that is not UTF-8 a byte at a time, its bytes 80h-9Fh being C1
// controls then, whatever UTF-8 stands beside them.
TEST(TextHelpers, EscapeControlCharacters) {
    struct Case {
        const char* what;
        std::string text;
        // Characters to leave alone although they would be escaped, like the tab in the second
        // case.
        std::string kept;
        std::string shown;
    } cases[] = {
        {"C0 and DEL", std::string("a\x00\x01\n\r\x1b\x1f \x7f~", 10), "", "a\\x00\\x01\\x0a\\x0d\\x1b\\x1f \\x7f~"},
        {"a kept tab", "a\tb\nc", "\t", "a\tb\\x0ac"},
        {"C1 and its bounds", "\xC2\x80 \xC2\x85 \xC2\x9B \xC2\x9F \xC2\xA0", "", "\\x80 \\x85 \\x9b \\x9f \xC2\xA0"},
        {"the Arabic letter mark", "\xD8\x9B\xD8\x9C\xD8\x9D", "", "\xD8\x9B\\u061c\xD8\x9D"},
        {"the joiner and the marks beside it", "\xE2\x80\x8D\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\x90", "",
         "\\u200d\\u200e\\u200f\xE2\x80\x90"},
        {"the zero-width space and the space before it", "\xE2\x80\x8A\xE2\x80\x8B\xE2\x80\x8C", "",
         "\xE2\x80\x8A\\u200b\\u200c"},
        {"the soft hyphen and its bounds", "\xC2\xAC\xC2\xAD\xC2\xAE", "", "\xC2\xAC\\xad\xC2\xAE"},
        {"the Arabic number signs", "\xD7\xBF\xD8\x80\xD8\x85\xD8\x86", "", "\xD7\xBF\\u0600\\u0605\xD8\x86"},
        {"the word joiner and the invisible operators", "\xE2\x81\x9F\xE2\x81\xA0\xE2\x81\xA4\xE2\x81\xA5",
         "", "\xE2\x81\x9F\\u2060\\u2064\xE2\x81\xA5"},
        {"the byte order mark", "\xEF\xBB\xBE\xEF\xBB\xBF\xEF\xBC\x80", "", "\xEF\xBB\xBE\\ufeff\xEF\xBC\x80"},
        {"the interlinear annotations and the replacement character", "\xEF\xBF\xB8\xEF\xBF\xB9\xEF\xBF\xBB\xEF\xBF\xBD",
         "", "\xEF\xBF\xB8\\ufff9\\ufffb\xEF\xBF\xBD"},
        {"the tags beyond the basic plane", "\xF3\xA0\x80\x81\xF3\xA0\x81\x81\xF3\xA0\x81\xBF\xF3\xA0\x84\x80", "",
         "\\U000e0001\\U000e0041\\U000e007f\xF3\xA0\x84\x80"},
        {"the musical formatting marks", "\xF0\x9D\x85\xB2\xF0\x9D\x85\xB3\xF0\x9D\x85\xBA\xF0\x9D\x85\xBB", "",
         "\xF0\x9D\x85\xB2\\U0001d173\\U0001d17a\xF0\x9D\x85\xBB"},
        {"the separators and embeddings",
         "\xE2\x80\xA7\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA\xE2\x80\xAE\xE2\x80\xAF", "",
         "\xE2\x80\xA7\\u2028\\u2029\\u202a\\u202e\xE2\x80\xAF"},
        {"the isolates and the deprecated formats", "\xE2\x81\xA5\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xAA\xE2\x81\xAF\xE2\x81\xB0", "",
         "\xE2\x81\xA5\\u2066\\u2069\\u206a\\u206f\xE2\x81\xB0"},
        {"text beyond the basic plane and Latin letters stay", "\xF0\x9F\x98\x80 \xC3\xBC\xE6\x97\xA5", "",
         "\xF0\x9F\x98\x80 \xC3\xBC\xE6\x97\xA5"},
        {"not UTF-8: bytes 80h-9Fh", "QV1\x85\x9B\xE9\xA0\xFF.xml", "", "QV1\\x85\\x9b\xE9\xA0\xFF.xml"},
        {"not UTF-8: the soft hyphen's byte", "a\xAC\xAD\xAE\xFF", "", "a\xAC\\xad\xAE\xFF"},
        {"not UTF-8: a separator's bytes among them", "\xE2\x80\xA8 \xFF\x1b", "", "\xE2\\x80\xA8 \xFF\\x1b"},
        {"a stray continuation byte", "\xC3\xA9\x85", "", "\xC3\xA9\\x85"},
        {"a cut sequence at the end", "ab\xE2\x80", "", "ab\xE2\\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Backslashes are not escaped themselves, which is why a second pass over the shown text
        // changes nothing.
        const std::string shown = escapeControlCharacters(c.text, c.kept);
        EXPECT_EQ(shown, c.shown);
        // Shown again, it stays as it is.
        EXPECT_EQ(escapeControlCharacters(shown, c.kept), shown);
    }
}

// Lists people read are ordered by the numbers they write: 2 before 10,
// whatever zeros lead; the rest as text; texts that read alike by their
// bytes, so that no two differing texts tie.
TEST(TextHelpers, NaturalOrderReadsNumbersAsNumbers) {
    // The long row of nines does not fit in 64 bits, so comparing numbers must not depend on
    // converting them to such an integer. "02" and "2" have the same value and fall back to their
    // bytes, 30h before 32h, which puts "02" first.
    std::vector<std::string> names = {"Drive number 10", "Drive number 1",  "Drive number 2", "Drive number 11",
                                      "Drive 1I:1:10",   "Drive 1I:1:9",    "Drive number 0", "Enclosure 3",
                                      "Drive number 02", "Drive number 2a", "Drive number",   "Drive 1I:2:1",
                                      "Drive number 99999999999999999999"};
    std::sort(names.begin(), names.end(), naturalLess);
    EXPECT_EQ(names, (std::vector<std::string>{"Drive 1I:1:9", "Drive 1I:1:10", "Drive 1I:2:1", "Drive number",
                                               "Drive number 0", "Drive number 1", "Drive number 02",
                                               "Drive number 2", "Drive number 2a", "Drive number 10",
                                               "Drive number 11", "Drive number 99999999999999999999",
                                               "Enclosure 3"}));
    // std::sort needs a strict order, in which no element is less than itself.
    EXPECT_FALSE(naturalLess("a", "a"));
    EXPECT_TRUE(naturalLess("a", "ab"));
    EXPECT_FALSE(naturalLess("ab", "a"));
}

TEST(TextHelpers, WideAndNarrow) {
    EXPECT_EQ(toWideString("ab"), u"ab");
    EXPECT_EQ(toNarrowString(u"ab"), "ab");
    // Narrowing keeps the low byte: 0141h becomes 41h, which is "A". The loss is not reported.
    EXPECT_EQ(toNarrowString(std::u16string(1, char16_t{0x0141})), "A");
}

}  // namespace
