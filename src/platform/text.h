#pragma once
// Narrow and wide text at the operating-system boundary. Wide text is UTF-16
// on every system (char16_t), never wchar_t.
#include <string>
#include <string_view>

namespace platform {

// One 16-bit unit per byte, as the product converts its ASCII texts.
std::u16string widen(std::string_view text);
// The low byte of every unit.
std::string narrow(std::u16string_view text);

// UTF-8 <-> UTF-16 for texts that come from the host system (file names,
// the process command line on POSIX).
std::u16string fromUtf8(std::string_view text);
std::string toUtf8(std::u16string_view text);

// True when the bytes are well-formed UTF-8: no stray or missing
// continuation bytes, no overlong forms, no surrogates, nothing beyond
// U+10FFFF.
bool isValidUtf8(std::string_view text);

// The product's narrow texts are ASCII, the host system's (paths,
// environment values and command-line arguments: UTF-8) or those of its
// XML documents (one byte per character, Latin-1). This widens one of them
// for a wide interface: as UTF-8 when it is valid UTF-8, else one unit per
// byte. ASCII comes out as widen gives it.
std::u16string widenProductText(std::string_view text);

// Equal but for the case of letters, as Windows compares names (environment
// variables, INF sections and keys, services, file names). Wide texts fold
// the letters of Latin-1 (A-Z and U+00C0-U+00DE but U+00D7 against a-z and
// U+00E0-U+00FE but U+00F7); narrow texts, which may hold UTF-8, fold ASCII
// letters only.
bool equalsNoCase(std::u16string_view a, std::u16string_view b);
bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace platform
