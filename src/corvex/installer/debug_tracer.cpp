/*
 * Gathers trace text in memory and passes it on to standard error and, if one is attached, to a
 * log stream. A text goes through write, which completes its line, to print, which drops it while
 * tracing is off, as it is at first. Each entry point takes the same lock, so another thread
 * cannot swap the stream during a print.
 */
#include "corvex/installer/debug_tracer.h"

#include <exception>
#include <sstream>

#include "corvex/runtime/common_lock.h"
#include "corvex/runtime/common_mutex.h"
#include "platform/module_objects.h"
#include "platform/process.h"

namespace Corvex {
namespace {

struct TracerState {
    CommonMutex lock;  // re-entrant: printing takes it again
    std::ostringstream text;
    bool enabled = false;
    LogStreamBase* stream = nullptr;
};

// Lives as long as the library: log streams may detach during unload
// (platform::untilUnload).
TracerState& state() {
    static auto& tracer = platform::untilUnload(new TracerState());
    return tracer;
}

}  // namespace

// The owner must detach a stream, with null or another one, before destroying it: print uses the
// stored pointer.
LogStreamBase* DebugTracer::setLogStream(LogStreamBase* stream) {
    CommonLock lock(&state().lock, true);
    LogStreamBase* previous = state().stream;
    state().stream = stream;
    return previous;
}

LogStreamBase* DebugTracer::getLogStream() {
    CommonLock lock(&state().lock, true);
    return state().stream;
}

void DebugTracer::setEnabled(bool enabled) {
    CommonLock lock(&state().lock, true);
    state().enabled = enabled;
}

std::string DebugTracer::getTraceText() {
    CommonLock lock(&state().lock, true);
    return state().text.str();
}

// "abc" answers 4 with the added line feed and "" answers 1, even while tracing is disabled.
std::int32_t DebugTracer::write(const char* text) {
    CommonLock lock(&state().lock, true);
    if (text == nullptr) return 0;
    std::string line = text;
    if (line.empty() || line.back() != '\n') line += '\n';
    print(line);
    return static_cast<std::int32_t>(line.size());
}

void DebugTracer::print(const std::string& text) {
    CommonLock lock(&state().lock, true);
    if (!state().enabled) return;
    try {
        state().text << text;
        state().text.flush();
        platform::writeStderr(text);
        // The stream comes last, so when it throws, the text is already in memory and on standard
        // error.
        if (state().stream) *state().stream << text;
    } catch (const std::exception& caught) {
        platform::writeStderr(std::string("Warning: Exception thrown in debugger: ") + caught.what() + "\n");
    } catch (...) {
        platform::writeStderr("Warning: Exception thrown in debugger\n");
        throw;
    }
}

}  // namespace Corvex
