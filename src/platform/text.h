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

}  // namespace platform
