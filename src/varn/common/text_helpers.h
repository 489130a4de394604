#pragma once
// Conversions between device data and attribute texts. None of them throws;
// a text that is not a number gives 0 or the digits read so far, and the
// decimal readers wrap in their result's width (callers rely on that).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Common {

// Decimal text to integer: leading white space skipped, one optional sign,
// digits up to the first other character, computed modulo the width.
std::int8_t toInt8(const std::string& text);
std::uint8_t stringToUInt8(const std::string& text);
std::uint16_t toUInt16(const std::string& text);
// The 16-bit unsigned reading widened, so "-1" gives 65535.
std::int32_t toUInt16AsInt(const std::string& text);
std::uint64_t toUInt64(const std::string& text);
std::int64_t toInt64(const std::string& text);
// Decimal text to a signed 32-bit number: leading white space skipped, one
// optional sign, digits up to the first other character; no digits give 0;
// the arithmetic wraps at 32 bits.
std::int32_t stringToInt(const std::string& text);

// Decimal text of a number: no leading zeros or blanks, a minus sign only
// for negative signed values; a double prints six digits after the point.
template <class T>
std::string toString(T value);
template <> std::string toString<std::int32_t>(std::int32_t value);
template <> std::string toString<std::uint8_t>(std::uint8_t value);
template <> std::string toString<unsigned short>(unsigned short value);
template <> std::string toString<std::uint32_t>(std::uint32_t value);
template <> std::string toString<std::uint64_t>(std::uint64_t value);
template <> std::string toString<double>(double value);

// White space as the C library sees it, or the zero byte.
bool isSpaceOrNul(char c);
std::string trimLeft(const std::string& text);
std::string trimRight(const std::string& text);
std::string trim(const std::string& text);
// Only a to z change.
std::string toUpper(const std::string& text);
// The text with every control character (01h to 1Fh and 7Fh) and every
// byte beyond ASCII (80h to FFh) turned into a blank; NUL bytes stay as
// they are (the field readers end a text there). Texts a device reports
// (ASCII fields by their standards: a serial number, a model, a revision)
// pass through it before they become attributes, log lines or device
// address fields: a byte beyond ASCII there would be read as a character
// of whatever encoding its reader assumes, a control or format one among
// them.
std::string blankControlCharacters(std::string text);

// Two upper-case hexadecimal digits.
std::string byteToHex(std::uint8_t byte);
// byteToHex of each byte with the separator between neighbours; empty for a
// null pointer or a count of 0.
std::string toHexString(const std::uint8_t* bytes, std::size_t count, const std::string& separator);
// The last two hexadecimal digits of the text (after an optional "0x" or
// "x"), read from the end until a character that is no digit.
std::uint8_t hexToByte(const std::string& text);
// Pieces of two characters from the start (a last single one on its own),
// each read with hexToByte.
std::vector<std::uint8_t> hexToBytes(const std::string& text);
// The unsigned value of a hexadecimal text: leading white space and an
// optional "0x" skipped, digits of either case up to the first other
// character, computed modulo 2^32; no digits give 0.
std::uint32_t hexToUInt(const std::string& text);

// Status of parseHex32.
enum ParseHexStatus : int {
    ParseHexOk = 0,
    ParseHexEmpty = 1,
    ParseHexTooLong = 2,
    ParseHexNotADigit = 4,
};
// At most eight hexadecimal digits, no prefix. On a character that is no
// digit the output holds the value of the digits after it.
int parseHex32(const std::string& text, std::uint32_t& out);

// year-month-day from (year << 16) | (month << 8) | day.
std::string packedDateToString(std::uint32_t packed);
// The same from four bytes: two of year (big-endian), month, day.
std::string packedDateToString(const std::uint8_t bytes[4]);
// The decimal digits and full stops of the bytes, in order (only the low 16
// bits of the count are used).
std::string asciiVersionToString(const std::uint8_t* bytes, std::uint32_t count);
// The nearest multiple of 5 (remainders 1 and 2 down, 3 and 4 up).
std::uint8_t roundToMultipleOf5(std::uint8_t value);
// Full path of the host process's executable (at most 259 characters);
// empty when it cannot be read.
std::string getModulePath();

// Bounded scan: as sscanf, but every %s, %c and %[ conversion that stores
// takes the size of its buffer (a size_t) after the buffer pointer. Answers
// the number of fields stored, or -1 when the text ends before the first
// conversion, as sscanf does. A text that does not fit its buffer stops the
// scan (the buffer is left empty).
int sscanf(const char* text, const char* format, ...);

// Bounded copy and append. Answer 0, or an error number with the
// destination emptied (EINVAL for a null pointer or size 0, ERANGE when the
// result does not fit). The trailing source-file argument is ignored.
int safeMemcpy(void* destination, std::size_t destinationSize, const void* source, std::size_t count,
               const char* sourceFile = nullptr);
int safeStrcpy(char* destination, std::size_t destinationSize, const char* source, const char* sourceFile = nullptr);
int safeStrcat(char* destination, std::size_t destinationSize, const char* source, const char* sourceFile = nullptr);
int safeStrncpy(char* destination, std::size_t destinationSize, const char* source, std::size_t count,
                const char* sourceFile = nullptr);
int safeStrncat(char* destination, std::size_t destinationSize, const char* source, std::size_t count,
                const char* sourceFile = nullptr);

}  // namespace Common
