#include "corvex/runtime/log_stream_base.h"

#include <cstring>

namespace Corvex {

LogStreamBase::LogStreamBase() : timeSource_(&systemTime()) {}

std::int32_t LogStreamBase::write(const char* buffer, std::int32_t length) {
    if (!buffer || length < 0) return -1;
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

namespace {

void insertAfterLineFeeds(std::string& text, const std::string& prefix) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1 + prefix.size()))
        text.insert(at + 1, prefix);
}

}  // namespace

std::string LogStreamBase::formatText(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }

    if (timestamp_ && !out.empty()) {
        const std::string prefix = "[ " + CommonTime(*timeSource_).toString() + " ] ";
        if (out.back() != '\n') {
            insertAfterLineFeeds(out, prefix);
        } else if (out.size() > 1) {
            out.pop_back();
            insertAfterLineFeeds(out, prefix);
            out += '\n';
        }
        if (kept_.empty() || kept_.back() == '\n') out.insert(0, prefix);
    }

    std::string result;
    result.reserve(out.size() + 16);
    for (char c : out) {
        if (c == '\n') result += '\r';
        result += c;
    }
    return result;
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
