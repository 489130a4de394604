/*
 * Formats diagnostic text and sends it to two process-wide streams, one for the running trace and
 * one for the setup log. The variadic functions fetch their stream from the shared references on
 * each call and pass it to one helper, which drops the text when the stream is null. The dump
 * functions test for an open trace first, so a closed one costs no formatting, and then write
 * through the same path.
 */
#include "corvex/hal/bridge_trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "corvex/hal/storage_api_references.h"
#include "corvex/runtime/log_stream_base.h"
#include "corvex/runtime/text_helpers.h"
#include "platform/thread.h"

namespace hal {
namespace {

void writeTo(Corvex::LogStreamBase* stream, const char* format, va_list args) {
    if (stream == nullptr) return;
    stream->vprintf(format, args);
}

}  // namespace

unsigned traceThreadId() { return static_cast<unsigned>(platform::currentThreadId()); }

bool bridgeTraceOpen() { return storageApiReferences().trace != nullptr; }

void bridgeTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeTo(storageApiReferences().trace, format, args);
    va_end(args);
}

void bridgeSetupLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeTo(storageApiReferences().failureCopy, format, args);
    va_end(args);
}

// The first write uses up its argument list, so the second stream needs its own copy, taken before
// either write.
void bridgeTraceBoth(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    writeTo(storageApiReferences().trace, format, args);
    writeTo(storageApiReferences().failureCopy, format, copy);
    va_end(copy);
    va_end(args);
}

void traceByteDump(const char* name, const std::uint8_t* bytes, unsigned count) {
    if (!bridgeTraceOpen() || bytes == nullptr) return;
    std::string line;
    char text[64];
    std::snprintf(text, sizeof text, "%u: %s[00:%02d] ", traceThreadId(), name, static_cast<int>(count) - 1);
    line += text;
    for (unsigned i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, "%02X ", bytes[i]);
        line += text;
    }
    line += "\n";
    // Passed through "%s" so that a percent sign in the name is not read as a conversion.
    bridgeTrace("%s", line.c_str());
}

void traceSenseWords(const std::uint8_t* sense, std::uint32_t length) {
    if (!bridgeTraceOpen() || sense == nullptr) return;
    // Integer division leaves out a trailing partial word: 18 bytes give 4 words, and the last 2
    // bytes are not shown.
    const std::uint32_t words = length / 4;
    auto word = [&](std::uint32_t j) {
        return static_cast<std::uint32_t>(sense[4 * j]) | static_cast<std::uint32_t>(sense[4 * j + 1]) << 8 |
               static_cast<std::uint32_t>(sense[4 * j + 2]) << 16 | static_cast<std::uint32_t>(sense[4 * j + 3]) << 24;
    };
    // The value words, one past the last index, stands for "no non-zero word found". Zero words
    // before the last non-zero one are still printed.
    std::uint32_t last = words;
    for (std::uint32_t j = 0; j < words; ++j)
        if (word(j) != 0) last = j;
    if (last == words) return;
    for (std::uint32_t j = 0; j <= last; ++j) {
        bridgeTrace("    senseData %02d:%02d ..... 0x%08X\n", static_cast<int>(4 * j + 3), static_cast<int>(4 * j),
                    word(j));
    }
}

void traceReplyDump(const std::uint8_t* bytes, std::uint64_t length) {
    if (!bridgeTraceOpen() || bytes == nullptr) return;
    // The minimum is taken in 64 bits before narrowing, so a length of 0x100000000 gives 64 and
    // not 0.
    const auto shown = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 64));
    bridgeTrace("\n%s\n", Corvex::hexDump(bytes, shown).c_str());
}

std::string hexText(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace hal
