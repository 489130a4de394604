#include "corvex/runtime/log_stream_base.h"

#include <cstring>

#include "corvex/runtime/common_thread.h"
#include "corvex/runtime/text_helpers.h"

namespace Corvex {

LogStreamBase::LogStreamBase() : timeSource_(&systemTime()) {}

std::int32_t LogStreamBase::write(const char* buffer, std::int32_t length) {
    if (!buffer || length < 0) return -1;
    // A flash task the task pool gave up writes nothing more: its thread may
    // go on after the run has answered and its last lines are written. What
    // it would have written is taken and dropped.
    if (CommonThread::currentThreadKilled()) return length;
    return output(std::string(buffer, static_cast<std::size_t>(length)));
}

std::int32_t LogStreamBase::write(const char* text) {
    if (!text) return -1;
    return write(text, static_cast<std::int32_t>(std::strlen(text)));
}

void LogStreamBase::append(const std::string& text) { kept_ += text; }

std::string LogStreamBase::getContents() const { return kept_; }

std::int32_t LogStreamBase::output(const std::string& text) {
    append(formatText(text));
    return static_cast<std::int32_t>(text.size());
}

// A carriage return before a line feed is dropped, every line feed is
// written as a carriage return and a line feed, any other control character
// but a tab is shown escaped (escapeControlCharacters: outside text that
// reached a log line neither ends it, nor reorders it, nor drives the
// terminal that shows it), and with time stamps on every line that starts
// in this text (a line feed followed by more text, or the first character
// when the kept text ends a line) gets the stamp in front.
std::string LogStreamBase::formatText(const std::string& original) {
    // The whole text at once: it is widened at once where it goes on.
    const std::string text = escapeControlCharacters(original, "\t\r\n");
    const bool stamped = timestamp_ && !text.empty();
    const std::string prefix = stamped ? "[ " + CommonTime(*timeSource_).toString() + " ] " : std::string();
    bool lineStart = stamped && (kept_.empty() || kept_.back() == '\n');

    std::string out;
    out.reserve(text.size() + text.size() / 8 + prefix.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (lineStart) {
            out += prefix;
            lineStart = false;
        }
        if (c == '\n') {
            out += "\r\n";
            lineStart = stamped;
        } else if (c == '\r') {
            out += escapeControlCharacters(std::string(1, c));
        } else {
            out += c;
        }
    }
    return out;
}

LogStreamBase& LogStreamBase::operator<<(const std::string& text) {
    write(text.data(), static_cast<std::int32_t>(text.size()));
    return *this;
}

LogStreamBase& LogStreamBase::operator<<(const char* text) {
    if (text) write(text);
    return *this;
}

}  // namespace Corvex
