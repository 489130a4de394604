/*
 * Turns texts into numbers and back, cleans up device texts, and copies or scans with a bound on
 * text buffers. The decimal readers share one template, readDecimal, and the narrow unsigned
 * printers go through the 32-bit one; hexToBytes, toHexString and the date texts are likewise
 * built from smaller helpers. sscanf hands one conversion at a time to std::sscanf and keeps its
 * own place in the text. The safe functions measure first and write the result after, so a failure
 * leaves no half-copied text.
 */
#include "varn/common/text_helpers.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/process.h"

namespace Common {

namespace {

// Reads an optional sign and decimal digits in the width of T, wrapping.
template <class T>
T readDecimal(const std::string& text) {
    using U = std::make_unsigned_t<T>;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The arithmetic is unsigned, where wrapping is defined, while signed overflow would not be.
    // For 8 bits "300" goes 3, 30, 300 - 256 = 44.
    U value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = static_cast<U>(value * 10u + static_cast<U>(text[i] - '0'));
    // Subtracting from 0 gives the two's complement: "-1" read as 16 bits unsigned becomes 65535.
    if (negative) value = static_cast<U>(0u - value);
    return static_cast<T>(value);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string twoDigits(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u", value);
    return buffer;
}

}  // namespace

std::int8_t toInt8(const std::string& text) { return readDecimal<std::int8_t>(text); }
std::uint8_t stringToUInt8(const std::string& text) { return readDecimal<std::uint8_t>(text); }
std::uint16_t toUInt16(const std::string& text) { return readDecimal<std::uint16_t>(text); }
std::int32_t toUInt16AsInt(const std::string& text) { return static_cast<std::int32_t>(toUInt16(text)); }
std::uint64_t toUInt64(const std::string& text) { return readDecimal<std::uint64_t>(text); }
std::int64_t toInt64(const std::string& text) { return readDecimal<std::int64_t>(text); }
std::int32_t stringToInt(const std::string& text) { return readDecimal<std::int32_t>(text); }

template <>
std::string toString<std::int32_t>(std::int32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}
template <>
std::string toString<std::uint8_t>(std::uint8_t value) {
    return toString<std::uint32_t>(value);
}
template <>
std::string toString<unsigned short>(unsigned short value) {
    return toString<std::uint32_t>(value);
}
template <>
std::string toString<std::uint32_t>(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u", value);
    return buffer;
}
template <>
std::string toString<std::uint64_t>(std::uint64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
    return buffer;
}
template <>
std::string toString<double>(double value) {
    // The largest double has 309 digits before the point; with sign, point, six decimals and the
    // end byte that is 318, so 512 holds any value.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

// The cast matters: isspace is undefined for a negative char, which bytes from 80h up are where
// char is signed.
bool isSpaceOrNul(char c) { return c == '\0' || std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimLeft(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && isSpaceOrNul(text[i])) ++i;
    return text.substr(i);
}

std::string trimRight(const std::string& text) {
    std::size_t n = text.size();
    while (n > 0 && isSpaceOrNul(text[n - 1])) --n;
    return text.substr(0, n);
}

std::string trim(const std::string& text) { return trimLeft(trimRight(text)); }

std::string blankControlCharacters(std::string text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte != 0 && byte < 0x20) || byte >= 0x7F) c = ' ';
    }
    return text;
}

std::string toUpper(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string byteToHex(std::uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    // The braces build a string of two characters, one for each half: A7h gives index 10, 'A', and
    // index 7, '7'.
    return std::string{digits[byte >> 4], digits[byte & 0x0F]};
}

std::string toHexString(const std::uint8_t* bytes, std::size_t count, const std::string& separator) {
    std::string out;
    if (bytes == nullptr) return out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) out += separator;
        out += byteToHex(bytes[i]);
    }
    return out;
}

std::uint8_t hexToByte(const std::string& text) {
    std::string digits = text;
    // The prefix goes only when something follows it. A lone "0x" stays, and its last character,
    // being no digit, makes the result 0.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.erase(0, 2);
    else if (digits.size() > 1 && (digits[0] == 'x' || digits[0] == 'X'))
        digits.erase(0, 1);
    int low = 0;
    int high = 0;
    std::size_t n = digits.size();
    if (n >= 1) {
        // Read from the end: "1F" gives 15 + 16 * 1 = 31, "G5" gives 5, and "5G" gives 0 because
        // the last character already fails.
        int d = hexDigit(digits[n - 1]);
        if (d >= 0) {
            low = d;
            if (n >= 2) {
                int e = hexDigit(digits[n - 2]);
                if (e >= 0) high = e;
            }
        }
    }
    return static_cast<std::uint8_t>(low + 16 * high);
}

std::vector<std::uint8_t> hexToBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) bytes.push_back(hexToByte(text.substr(i, 2)));
    return bytes;
}

std::uint32_t hexToUInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        int d = hexDigit(text[i]);
        if (d < 0) break;
        // Earlier digits shift out at the top, so of "123456789" the last eight remain, 23456789h.
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return value;
}

int parseHex32(const std::string& text, std::uint32_t& out) {
    out = 0;
    if (text.empty()) return ParseHexEmpty;
    if (text.size() > 8) return ParseHexTooLong;
    std::uint32_t weight = 1;
    // Goes from the last digit to the first, testing i before lowering it, which lets an unsigned
    // index stop at 0. "1G2F" adds 15 and 32, then stops at G with 47 in the output.
    for (std::size_t i = text.size(); i-- > 0;) {
        int d = hexDigit(text[i]);
        if (d < 0) return ParseHexNotADigit;
        out += static_cast<std::uint32_t>(d) * weight;
        weight <<= 4;
    }
    return ParseHexOk;
}

std::string packedDateToString(std::uint32_t packed) {
    // 07E5030Ch gives "2021-03-12". The parts are not checked, so 0 gives "0-00-00".
    return std::to_string(packed >> 16) + "-" + twoDigits((packed >> 8) & 0xFF) + "-" + twoDigits(packed & 0xFF);
}

std::string packedDateToString(const std::uint8_t bytes[4]) {
    std::uint32_t packed = (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
                           (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
    return packedDateToString(packed);
}

std::string asciiVersionToString(const std::uint8_t* bytes, std::uint32_t count) {
    std::string out;
    if (bytes == nullptr) return out;
    std::uint16_t n = static_cast<std::uint16_t>(count);
    for (std::uint16_t i = 0; i < n; ++i) {
        char c = static_cast<char>(bytes[i]);
        if ((c >= '0' && c <= '9') || c == '.') out += c;
    }
    return out;
}

std::uint8_t roundToMultipleOf5(std::uint8_t value) {
    unsigned remainder = value % 5u;
    if (remainder <= 2) return static_cast<std::uint8_t>(value - remainder);
    // The sum stays within 8 bits: 253 has remainder 3 and goes to 255, the largest multiple that
    // fits.
    return static_cast<std::uint8_t>(value + (5u - remainder));
}

std::string getModulePath() {
    std::string path = platform::executablePath();
    if (path.size() > 259) return {};
    return path;
}

// Each turn of the loop cuts out one conversion with the literal text before it, appends %n and
// runs std::sscanf from pos. The %n tells how much text was used, and pos moves on by that. For
// "12:ab" with "%d:%s" the first turn uses 2 characters; the second scans ":%s%n" and uses 3.
// Literal text after the last conversion is not compared, as the count is settled by then.
int sscanf(const char* text, const char* format, ...) {
    if (text == nullptr || format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    std::size_t pos = 0;
    int stored = 0;
    const char* f = format;
    while (*f != '\0') {
        // The literal text before the next conversion ("%%" stays literal).
        std::string piece;
        while (*f != '\0' && !(f[0] == '%' && f[1] != '%')) {
            if (f[0] == '%') {
                piece += "%%";
                f += 2;
            } else {
                piece += *f++;
            }
        }
        if (*f == '\0') break;
        std::string directive = "%";
        ++f;
        bool suppress = false;
        if (*f == '*') {
            suppress = true;
            directive += *f++;
        }
        std::size_t width = 0;
        while (*f >= '0' && *f <= '9') {
            width = width * 10 + static_cast<std::size_t>(*f - '0');
            directive += *f++;
        }
        while (*f != '\0' && std::strchr("hljztLI", *f) != nullptr) directive += *f++;
        char conversion = *f;
        if (conversion == '\0') break;
        directive += *f++;
        if (conversion == '[') {
            if (*f == '^') directive += *f++;
            // A ] right after [ or [^ belongs to the set and does not close it.
            if (*f == ']') directive += *f++;
            while (*f != '\0' && *f != ']') directive += *f++;
            if (*f == '\0') break;
            directive += *f++;
        }
        const char* rest = text + pos;
        // Stays -1 unless the scan got as far as %n, past the whole conversion.
        int consumed = -1;
        std::string scan = piece + directive + "%n";
        if (conversion == 'n') {
            int literal = -1;
            std::string lit = piece + "%n";
            // Literal text must match before a %n too. No conversion is counted here, so the
            // return value says nothing, and literal staying -1 marks the mismatch.
            std::sscanf(rest, lit.c_str(), &literal);
            if (literal < 0) break;
            pos += static_cast<std::size_t>(literal);
            if (!suppress) *va_arg(args, int*) = static_cast<int>(pos);
            continue;
        }
        int result;
        if (suppress) {
            result = std::sscanf(rest, scan.c_str(), &consumed);
        } else if (conversion == 's' || conversion == 'c' || conversion == '[') {
            char* buffer = va_arg(args, char*);
            std::size_t size = va_arg(args, std::size_t);
            // A %s or %[ can take no more than the text that remains, so this holds it with its
            // end byte whatever the caller's size.
            std::string temporary(std::strlen(rest) + 2, '\0');
            result = std::sscanf(rest, scan.c_str(), temporary.data(), &consumed);
            if (result == 1 && consumed >= 0) {
                std::size_t length = conversion == 'c' ? (width == 0 ? 1 : width) : std::strlen(temporary.c_str());
                // %c writes no end byte, the others do: "abc" read by %s needs 4 bytes.
                std::size_t needed = conversion == 'c' ? length : length + 1;
                if (buffer == nullptr || needed > size) {
                    if (buffer != nullptr && size > 0) buffer[0] = '\0';
                    break;
                }
                std::memcpy(buffer, temporary.data(), length);
                if (conversion != 'c') buffer[length] = '\0';
            }
        } else {
            void* target = va_arg(args, void*);
            result = std::sscanf(rest, scan.c_str(), target, &consumed);
        }
        if (result == EOF) {
            va_end(args);
            return stored == 0 ? -1 : stored;
        }
        if (result < 1 && !suppress) break;
        // A suppressed conversion has result 0 whether it matched or not, so consumed is what
        // tells them apart.
        if (consumed < 0) {
            if (!suppress && result == 1) ++stored;
            break;
        }
        pos += static_cast<std::size_t>(consumed);
        if (!suppress) ++stored;
    }
    va_end(args);
    return stored;
}

int safeMemcpy(void* destination, std::size_t destinationSize, const void* source, std::size_t count, const char*) {
    // Tested first, so copying nothing succeeds even with null pointers and leaves the destination
    // as it is.
    if (count == 0) return 0;
    if (destination == nullptr || destinationSize == 0) return EINVAL;
    if (source == nullptr) {
        std::memset(destination, 0, destinationSize);
        return EINVAL;
    }
    if (count > destinationSize) {
        // The whole destination is cleared, so no earlier bytes can pass for the copy.
        std::memset(destination, 0, destinationSize);
        return ERANGE;
    }
    // memmove, as the two ranges may overlap.
    std::memmove(destination, source, count);
    return 0;
}

int safeStrcpy(char* destination, std::size_t destinationSize, const char* source, const char*) {
    if (destination == nullptr || destinationSize == 0) return EINVAL;
    if (source == nullptr) {
        destination[0] = '\0';
        return EINVAL;
    }
    std::size_t length = std::strlen(source);
    // The end byte counts: 8 bytes hold a text of at most 7 characters.
    if (length + 1 > destinationSize) {
        destination[0] = '\0';
        return ERANGE;
    }
    std::memmove(destination, source, length + 1);
    return 0;
}

int safeStrcat(char* destination, std::size_t destinationSize, const char* source, const char*) {
    if (destination == nullptr || destinationSize == 0) return EINVAL;
    if (source == nullptr) {
        destination[0] = '\0';
        return EINVAL;
    }
    // The search stops at destinationSize; reaching it means the destination has no end byte, and
    // there is nothing to append to.
    std::size_t used = strnlen(destination, destinationSize);
    std::size_t length = std::strlen(source);
    if (used == destinationSize || used + length + 1 > destinationSize) {
        destination[0] = '\0';
        return used == destinationSize ? EINVAL : ERANGE;
    }
    std::memmove(destination + used, source, length + 1);
    return 0;
}

int safeStrncpy(char* destination, std::size_t destinationSize, const char* source, std::size_t count, const char*) {
    if (destination == nullptr || destinationSize == 0) return EINVAL;
    if (source == nullptr) {
        destination[0] = '\0';
        // With nothing to copy a null source is no error, and the result is the empty text.
        return count == 0 ? 0 : EINVAL;
    }
    // Looks at no more than count characters, so the source needs no end byte if it has that many.
    // Three of "abcdef" need 4 bytes.
    std::size_t length = strnlen(source, count);
    if (length + 1 > destinationSize) {
        destination[0] = '\0';
        return ERANGE;
    }
    std::memmove(destination, source, length);
    destination[length] = '\0';
    return 0;
}

int safeStrncat(char* destination, std::size_t destinationSize, const char* source, std::size_t count, const char*) {
    if (destination == nullptr || destinationSize == 0) return EINVAL;
    if (source == nullptr) {
        destination[0] = '\0';
        return count == 0 ? 0 : EINVAL;
    }
    std::size_t used = strnlen(destination, destinationSize);
    if (used == destinationSize) {
        destination[0] = '\0';
        return EINVAL;
    }
    std::size_t length = strnlen(source, count);
    if (used + length + 1 > destinationSize) {
        destination[0] = '\0';
        return ERANGE;
    }
    std::memmove(destination + used, source, length);
    destination[used + length] = '\0';
    return 0;
}

}  // namespace Common
