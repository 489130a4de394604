/*
 * Trims, compares, searches, splits, escapes and renders text, with no state kept between calls.
 * The larger functions build on the smaller ones: a caseless search upper-cases copies of both
 * texts, a suffix test is a prefix test on reversed copies, and the dump takes the width of its
 * offset column from the digit counter. Escaping decodes one character at a time, looks it up in a
 * table of ranges and writes either its original bytes or its code. The UTF-8 check and the wide
 * conversions are left to the platform layer.
 */
#include "corvex/runtime/text_helpers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>

#include "platform/text.h"

namespace Corvex {

namespace {

// The character functions of the C library take values of unsigned char, so a negative char must
// be cast first.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

template <class T>
T readNumber(const std::string& text, bool hex) {
    std::istringstream stream(text);
    // The global locale might accept digit grouping; with the classic one "1,234" reads as 1
    // everywhere.
    stream.imbue(std::locale::classic());
    if (hex) stream >> std::hex;
    T value{};
    stream >> value;
    // On overflow the stream stores the nearest limit and fails, so value can't be returned as it
    // is: "80000000" read as hexadecimal into 32 signed bits gives 0.
    if (stream.fail()) return T{};
    return value;
}

}  // namespace

std::string trimLeft(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    // For text that is all white space start equals the size, which substr accepts and answers
    // with an empty string.
    return text.substr(start);
}

std::string trimRight(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && isSpace(text[end - 1])) --end;
    return text.substr(0, end);
}

std::string trim(const std::string& text) { return trimLeft(trimRight(text)); }

namespace {

// Characters beyond the C0 and C1 controls that show nothing of their own
// yet change the text shown around them: Unicode's format characters
// (general category Cf: the soft hyphen, the zero-width space and joiners,
// the bidirectional marks, embeddings and isolates, the byte order mark,
// the tags ...), so that two texts that differ by one never look the same;
// and the line and paragraph separators (Zl, Zp), which start a line.
bool isFormatCharacter(char32_t character) {
    // The ranges must stay in ascending order without overlap, because the search stops at the
    // first one that begins above the character.
    static constexpr struct {
        char32_t first;
        char32_t last;
    } kRanges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& range : kRanges) {
        // For example, 2065h lies past 2060h-2064h and below 2066h, so it is settled here as not
        // found.
        if (character < range.first) return false;
        if (character <= range.last) return true;
    }
    return false;
}

// "\x" and two digits up to FFh, "\u" and four up to FFFFh, "\U" and
// eight beyond.
void appendEscaped(std::string& out, char32_t character) {
    static const char kDigits[] = "0123456789abcdef";
    const int digits = character > 0xFFFF ? 8 : character > 0xFF ? 4 : 2;
    out += character > 0xFFFF ? "\\U" : character > 0xFF ? "\\u" : "\\x";
    // Starts at the highest digit, so leading zeros are written: 0Ah uses shifts 4 and 0 and gives
    // "0a".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(character >> shift) & 0x0F];
}

}  // namespace

std::string escapeControlCharacters(const std::string& text, const std::string& kept) {
    // Text that is not UTF-8 is read one character a byte, as the wide
    // interfaces widen it: its bytes 80h-9Fh are C1 controls then.
    const bool utf8 = platform::isValidUtf8(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            // The kept set is consulted for ASCII controls alone; the branches for higher
            // characters escape whatever it holds.
            if ((byte < 0x20 || byte == 0x7F) && kept.find(text[i]) == std::string::npos) {
                appendEscaped(out, byte);
            } else {
                out += text[i];
            }
            continue;
        }
        if (!utf8) {
            // Each byte a character of its own value (U+0080-U+00FF).
            if (byte <= 0x9F || isFormatCharacter(byte)) {
                appendEscaped(out, byte);
            } else {
                out += text[i];
            }
            continue;
        }
        // One character of valid UTF-8: its lead byte tells its length.
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        // The mask strips the length bits of the lead byte, and each following byte adds six bits:
        // E2 80 AE gives 2, then 80h, then 202Eh. Reading ahead stays inside the text because it
        // was found valid above.
        char32_t character = byte & (byte >= 0xF0 ? 0x07 : byte >= 0xE0 ? 0x0F : 0x1F);
        for (std::size_t k = 1; k < length; ++k)
            character = (character << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (character <= 0x9F || isFormatCharacter(character)) {
            appendEscaped(out, character);
        } else {
            out.append(text, i, length);
        }
        // The loop's own increment steps over the remaining byte.
        i += length - 1;
    }
    return out;
}

bool naturalLess(const std::string& one, const std::string& other) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < one.size() && j < other.size()) {
        if (digit(one[i]) && digit(other[j])) {
            // Two numbers: without their leading zeros, the longer is the
            // larger, and of two as long the first digit that differs tells.
            std::size_t endOne = i, endOther = j;
            while (endOne < one.size() && digit(one[endOne])) ++endOne;
            while (endOther < other.size() && digit(other[endOther])) ++endOther;
            // Stops one digit before the end of the run, so "000" keeps a single zero and still
            // has a length to compare.
            std::size_t startOne = i, startOther = j;
            while (startOne + 1 < endOne && one[startOne] == '0') ++startOne;
            while (startOther + 1 < endOther && other[startOther] == '0') ++startOther;
            const std::size_t lengthOne = endOne - startOne, lengthOther = endOther - startOther;
            // "2" against "10" has lengths 1 and 2, so 2 comes first. No value is computed, so
            // runs of any length can't overflow.
            if (lengthOne != lengthOther) return lengthOne < lengthOther;
            const int order = one.compare(startOne, lengthOne, other, startOther, lengthOther);
            if (order != 0) return order < 0;
            // Equal numbers may have runs of different length ("07" and "7"), so the two positions
            // advance separately from here on.
            i = endOne;
            j = endOther;
            continue;
        }
        // Compared as unsigned, so bytes from 80h up sort after ASCII whether or not char is
        // signed.
        if (one[i] != other[j])
            return static_cast<unsigned char>(one[i]) < static_cast<unsigned char>(other[j]);
        ++i;
        ++j;
    }
    // One text ran out first, and the one that ended goes first: "a" before "a1".
    if (i < one.size() || j < other.size()) return j < other.size() && i >= one.size();
    // Texts that differ just in leading zeros get here; the byte order puts "07" before "7", so
    // two different texts never count as equal in a sorted container.
    return one < other;
}

std::string toUpper(const std::string& text) {
    std::string result(text);
    for (char& c : result) c = upper(c);
    return result;
}

bool contains(const std::string& text, const std::string& part, bool caseSensitive) {
    if (caseSensitive) return text.find(part) != std::string::npos;
    return toUpper(text).find(toUpper(part)) != std::string::npos;
}

bool startsWith(const std::string& text, const std::string& prefix, bool caseSensitive) {
    // Keeps text[i] in range below; an empty prefix matches any text.
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char t = text[i];
        char p = prefix[i];
        if (caseSensitive) {
            if (t != p) return false;
        } else if (t != lower(p) && t != upper(p)) {
            return false;
        }
    }
    return true;
}

bool endsWith(const std::string& text, const std::string& suffix, bool caseSensitive) {
    return startsWith(std::string(text.rbegin(), text.rend()), std::string(suffix.rbegin(), suffix.rend()),
                      caseSensitive);
}

void replaceAllInPlace(std::string& text, const std::string& pattern, const std::string& replacement) {
    // An empty pattern would be found at every position, and the loop would never end.
    if (pattern.empty()) return;
    std::size_t position = 0;
    while (!text.empty()) {
        position = text.find(pattern, position);
        if (position == std::string::npos) break;
        text.replace(position, pattern.size(), replacement);
        // Skips what was inserted, so replacing "a" by "aa" ends.
        position += replacement.size();
    }
}

std::string replaceAll(const std::string& text, const std::string& pattern, const std::string& replacement) {
    std::string result(text);
    replaceAllInPlace(result, pattern, replacement);
    return result;
}

std::vector<std::string> split(const std::string& text, const std::string& separators, bool keepEmpty) {
    std::vector<std::string> fields;
    if (text.empty()) return fields;
    if (separators.empty()) {
        fields.push_back(text);
        return fields;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (separators.find(text[i]) == std::string::npos) continue;
        std::string field = text.substr(start, i - start);
        if (keepEmpty || !field.empty()) fields.push_back(field);
        start = i + 1;
        // A separator in last place leaves nothing for the check after the loop, so its empty
        // field is added here: "a," gives "a" and "".
        if (start == text.size() && keepEmpty) fields.emplace_back();
    }
    if (start < text.size()) fields.push_back(text.substr(start));
    return fields;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += separator;
        result += parts[i];
    }
    return result;
}

std::string join(const std::vector<std::string>& parts, char separator) {
    return join(parts, std::string(1, separator));
}

std::string toString(std::uint32_t value) { return std::to_string(value); }
std::string toString(std::int32_t value) { return std::to_string(value); }
std::string toString(std::uint64_t value) { return std::to_string(value); }

std::uint32_t toUnsigned(const std::string& text) { return readNumber<std::uint32_t>(text, false); }

std::int32_t toInt(const std::string& text, int base) { return readNumber<std::int32_t>(text, base == 16); }

std::string toHexString(std::int64_t value, bool upperCase) {
    // Room for the 16 digits of a 64-bit value and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, upperCase ? "%llX" : "%llx",
                  static_cast<unsigned long long>(static_cast<std::uint64_t>(value)));
    return text;
}

int hexDigits(std::int32_t value) {
    // Widened before the sign changes, as -2147483648 has no positive counterpart in 32 bits; its
    // magnitude 80000000h gives 8 digits.
    std::uint64_t magnitude = value < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(value))
                                        : static_cast<std::uint64_t>(value);
    int digits = 1;
    while (magnitude >= 16) {
        magnitude >>= 4;
        ++digits;
    }
    return digits;
}

std::string hexDump(const void* buffer, std::uint32_t length) {
    if (buffer == nullptr || length == 0) return std::string();
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    // Rounds up to whole rows: 20 bytes take (20 + 15) / 16 = 2.
    const std::uint32_t rows = (length + 15) / 16;
    // The last row has the largest offset, so its width suits all rows; with 2 rows that is 10h, 2
    // digits.
    const int width = hexDigits(static_cast<std::int32_t>((rows - 1) * 16));
    static const char digits[] = "0123456789ABCDEF";

    std::string text;
    text += "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 | ";
    text.append(static_cast<std::size_t>(width), ' ');
    text += " | 0123456789ABCDEF\n";
    text += "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | ";
    text.append(static_cast<std::size_t>(width), '-');
    text += " | ----------------\n";

    for (std::uint32_t row = 0; row < rows; ++row) {
        const std::uint32_t offset = row * 16;
        const std::uint32_t count = std::min<std::uint32_t>(16, length - offset);
        // Bytes run from high to low, so a short row lacks its leftmost cells: with 4 bytes left,
        // 12 blank cells of three characters come first.
        for (std::uint32_t i = count; i < 16; ++i) text += "   ";
        // Tests before decrementing, so the unsigned index visits count - 1 down to 0 and stops.
        for (std::uint32_t i = count; i-- > 0;) {
            unsigned char b = bytes[offset + i];
            text += digits[b >> 4];
            text += digits[b & 0x0F];
            text += ' ';
        }
        text += "| ";
        // Writes leading zeros to the fixed width, so the first row of a two-digit column shows
        // "00".
        for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) text += digits[(offset >> shift) & 0x0F];
        text += " | ";
        for (std::uint32_t i = 0; i < count; ++i) {
            unsigned char b = bytes[offset + i];
            text += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
        }
        text.append(16 - count, ' ');
        text += '\n';
    }
    return text;
}

std::u16string toWideString(const std::string& text) { return platform::widen(text); }

std::string toNarrowString(const std::u16string& text) { return platform::narrow(text); }

}  // namespace Corvex
