#pragma once
// The storage API bridge's trace: lines for the component log file (the
// bridge trace stream) and, for failures, the setup log (the failure-copy
// stream), both from the process-wide references. A null stream is closed:
// nothing is formatted or written for it.
#include <cstdint>
#include <string>

#include "corvex/runtime/print_interface.h"

namespace hal {

// The calling thread's id as the trace lines print it ("%u").
unsigned traceThreadId();

bool bridgeTraceOpen();
// printf-style writes to the bridge trace, to the setup log, or to both.
void bridgeTrace(const char* format, ...) CORVEX_PRINTF_FORMAT(1, 2);
void bridgeSetupLog(const char* format, ...) CORVEX_PRINTF_FORMAT(1, 2);
void bridgeTraceBoth(const char* format, ...) CORVEX_PRINTF_FORMAT(1, 2);

// "%u: <name>[00:%02d] " with the thread id and count - 1, then "%02X " for
// each byte and a line break (bridge trace only).
void traceByteDump(const char* name, const std::uint8_t* bytes, unsigned count);

// The sense buffer as little-endian 32-bit words, length / 4 of them, up to
// the last word that is not 0: "    senseData %02d:%02d ..... 0x%08X\n"
// with the word's last and first byte numbers. Nothing for all zeros.
void traceSenseWords(const std::uint8_t* sense, std::uint32_t length);

// The hexadecimal dump of the first min(length, 64) bytes as "\n%s\n".
void traceReplyDump(const std::uint8_t* bytes, std::uint64_t length);

// "0x" texts of the labels: upper-case digits, no leading zeros.
std::string hexText(std::uint64_t value);

}  // namespace hal
