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

// Equal but for the case of letters, as Windows compares names (environment
// variables, INF sections and keys, services, file names). Wide texts fold
// the letters of Latin-1 (A-Z and U+00C0-U+00DE but U+00D7 against a-z and
// U+00E0-U+00FE but U+00F7); narrow texts, which may hold UTF-8, fold ASCII
// letters only.
bool equalsNoCase(std::u16string_view a, std::u16string_view b);
bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace platform
