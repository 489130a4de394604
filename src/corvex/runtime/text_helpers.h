#pragma once
// Text helpers shared by the framework: trimming, case, search, replacing,
// splitting and joining, number conversions, hexadecimal rendering and dumps,
// and narrow/wide conversion. Characters are classified by C-locale rules.
#include <cstdint>
#include <string>
#include <vector>

namespace Corvex {

std::string trim(const std::string& text);
std::string trimLeft(const std::string& text);
std::string trimRight(const std::string& text);
std::string toUpper(const std::string& text);

// Each control character that kept (ASCII) does not hold, written as "\x"
// and two lower-case hexadecimal digits ("\x0a" for a line feed, "\x85"
// for U+0085), above FFh as "\u" and four ("\u202e"), above FFFFh as "\U"
// and eight ("\U000e0001"): the C0 controls and DEL, the C1 controls
// (U+0080-U+009F), Unicode's format characters (category Cf: the soft
// hyphen U+00AD, the zero-width space and joiners U+200B-U+200D, the
// bidirectional controls U+061C, U+200E, U+200F, U+202A-U+202E and
// U+2066-U+2069, the byte order mark U+FEFF, the tags U+E0001 and
// U+E0020-U+E007F and the rest) and the line and paragraph separators
// (U+2028, U+2029). Text that is not valid UTF-8 is taken a byte a
// character, as the wide interfaces widen it: its bytes 80h-9Fh and ADh
// are escaped, the others kept. Text taken from outside (a file name, a
// path, a word of the command line) shown in a log line or a message so
// keeps to its line, keeps the text around it in its order, and shows
// what it holds: two texts that differ never look the same.
std::string escapeControlCharacters(const std::string& text, const std::string& kept = "");

// Whether one text comes before another in a list people read: runs of
// decimal digits compare as the numbers they write ("Drive number 2"
// before "Drive number 10"), the rest byte by byte; texts that read the
// same number otherwise ("07", "7") by their bytes.
bool naturalLess(const std::string& one, const std::string& other);

// Without caseSensitive both texts are upper-cased before the search.
bool contains(const std::string& text, const std::string& part, bool caseSensitive);
// Without caseSensitive a text character matches the lower- or upper-case
// form of the prefix character.
bool startsWith(const std::string& text, const std::string& prefix, bool caseSensitive);
bool endsWith(const std::string& text, const std::string& suffix, bool caseSensitive);

// Replaces every occurrence of pattern; the search resumes after each
// inserted replacement, so a replacement is never replaced again.
std::string replaceAll(const std::string& text, const std::string& pattern, const std::string& replacement);
void replaceAllInPlace(std::string& text, const std::string& pattern, const std::string& replacement);

// Fields end at any character of separators. Empty fields are kept only with
// keepEmpty (a trailing separator then gives one empty field at the end).
std::vector<std::string> split(const std::string& text, const std::string& separators, bool keepEmpty);
std::string join(const std::vector<std::string>& parts, const std::string& separator);
std::string join(const std::vector<std::string>& parts, char separator);

std::string toString(std::uint32_t value);
std::string toString(std::int32_t value);
std::string toString(std::uint64_t value);

// Read like a text stream: white space skipped, digits as far as they go; no
// digits or a value out of range gives 0.
std::uint32_t toUnsigned(const std::string& text);
// Hexadecimal for base 16, decimal for any other base.
std::int32_t toInt(const std::string& text, int base);

// Hexadecimal without prefix or leading zeros; a negative number shows its
// 64-bit two's-complement pattern.
std::string toHexString(std::int64_t value, bool upperCase);
// Number of hexadecimal digits of the magnitude, at least 1.
int hexDigits(std::int32_t value);

// Multi-line dump, 16 bytes a row, each row's bytes from the highest offset
// down under a ruler "0F 0E ... 00", then the offset and the printable bytes.
std::string hexDump(const void* buffer, std::uint32_t length);

std::u16string toWideString(const std::string& text);
std::string toNarrowString(const std::u16string& text);

}  // namespace Corvex
