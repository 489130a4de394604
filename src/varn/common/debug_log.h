#pragma once
// The library's debug log: its own diagnostic trace, apart from the
// component's logs.
//
// Each message carries a category mask and goes to every registered stream
// whose mask shares a bit with it. Lines read "[", the local time as
// "%Y-%m-%d %H:%M:%S", "] ", the text and "\n". With no stream registered
// (the normal case) every call returns at once and formats nothing.
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "varn/common/output_stream.h"
#include "varn/common/shared_ptr.h"

namespace Common {

// Categories.
enum DebugCategory : std::int32_t {
    DebugGeneral = 0x0001,         // general; "Performing Operation: " lines
    DebugFlash = 0x0002,           // firmware flashing
    DebugReenumerate = 0x0004,     // reenumeration passes and devices
    DebugDiscovery = 0x0008,       // discovered controllers, enclosures, volumes ...
    DebugBmic = 0x0010,            // BMIC controller commands
    DebugAddress = 0x0020,         // device addresses, device nodes, transport errors
    DebugCsmi = 0x0040,            // CSMI requests
    DebugNvme = 0x0100,            // NVMe driver requests
    DebugRescanFilter = 0x1000,    // bus rescans and operation-filter decisions
    DebugRawDump = 0x2000,         // raw request and reply dumps
};

// A formatted message is cut to this many characters.
inline constexpr std::size_t debugLogMessageLimit = 2047;

// Registers a stream for the categories of the mask. There is no removal;
// registrations are made during initialisation, before other threads log.
void addDebugOutputStream(std::int32_t mask, Common::shared_ptr<OutputStream> stream);
bool isDebugLogEnabled();

// printf-style message of the categories of the mask.
void debugLog(std::int32_t mask, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// debugLog of the general category.
void debugLogDefault(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Hexadecimal dump: a header, a rule and one row per 16 bytes, each line a
// stamped message.
void debugHexDump(std::int32_t mask, const void* bytes, std::int32_t count);
// Writes one message: the stamp when asked, the text, "\n" when asked.
void debugLogWrite(std::int32_t mask, const std::string& text, bool stamp, bool newline);

// A text that no line may show (a licence key): from now on every
// occurrence in a message is written as asterisks. Empty texts are ignored.
void addDebugLogSecret(const std::string& text);

// Where the stamps' local time comes from (tests fix it); null restores the
// platform's local time.
void setDebugLogTimeSource(platform::LocalTime (*source)());
// Drops every registration (tests only).
void resetDebugLogForTesting();

}  // namespace Common
