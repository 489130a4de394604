/*
 * Keeps the parts of an error separate and joins them into text on demand. what() must return a
 * lasting pointer without throwing, so the text is built ahead of time and stored in kept_.
 * Whatever changes the message, location or detail must therefore rebuild kept_ as well.
 * Construction, copying and assignment store the short form, while append() stores the long one.
 */
#include "corvex/runtime/runtime_exception_base.h"

#include <cstdio>

namespace Corvex {

RuntimeExceptionBase::RuntimeExceptionBase(const std::string& message, const std::string& file, std::int32_t line)
    : message_(message), file_(file), line_(line) {
    // During construction this virtual call stays in this class, so a subclass's override does not
    // shape kept_.
    kept_ = getMessage();
}

RuntimeExceptionBase::RuntimeExceptionBase(const RuntimeExceptionBase& other)
    : PrintableInterface(other),
      std::exception(other),
      message_(other.message_),
      file_(other.file_),
      line_(other.line_),
      detail_(other.detail_),
      status_(other.status_) {
    // Rebuilt, not copied, because other.kept_ may be the long form after an append.
    kept_ = getMessage();
}

// A framework exception arriving here has its detail folded into message_, which leaves detail_
// empty for new appends.
RuntimeExceptionBase::RuntimeExceptionBase(const std::exception& caught) : message_(caught.what()) {
    kept_ = getMessage();
}

RuntimeExceptionBase& RuntimeExceptionBase::operator=(const RuntimeExceptionBase& other) {
    if (this != &other) {
        message_ = other.message_;
        file_ = other.file_;
        line_ = other.line_;
        detail_ = other.detail_;
        status_ = other.status_;
        kept_ = getMessage();
    }
    return *this;
}

std::string RuntimeExceptionBase::toString() const { return format(true); }

std::string RuntimeExceptionBase::format(bool withLocation) const {
    try {
        std::string text;
        if (withLocation) {
            std::string location = getLocation();
            // Without this test an unknown location would leave a bare ": " in front of the
            // message.
            if (!location.empty()) {
                text += location;
                text += ": ";
            }
        }
        text += message_;
        if (!detail_.empty()) {
            text += "\n\t";
            text += detail_;
        }
        return text;
    } catch (...) {
        std::fprintf(stderr, "%s:%d: error: unexpected exception building message\n", __FILE__, __LINE__);
        throw;
    }
}

std::string RuntimeExceptionBase::getMessage() const { return format(false); }

std::string RuntimeExceptionBase::getLocation() const {
    try {
        std::string location;
        if (!file_.empty()) {
            location += file_;
            location += ":";
        }
        // A line of -1 means unknown, while 0 is printed: "a.cpp" with 7 gives "a.cpp:7", with -1
        // "a.cpp:".
        if (line_ >= 0) location += std::to_string(line_);
        return location;
    } catch (...) {
        std::fprintf(stderr, "%s:%d: error: unexpected exception building message\n", __FILE__, __LINE__);
        throw;
    }
}

RuntimeExceptionBase& RuntimeExceptionBase::append(const std::string& text) {
    detail_ += text;
    kept_ = toString();
    return *this;
}

RuntimeExceptionBase& RuntimeExceptionBase::operator<<(const char* text) {
    // Building a std::string from a null pointer is undefined, so null appends nothing.
    return append(text != nullptr ? std::string(text) : std::string());
}

RuntimeExceptionBase& RuntimeExceptionBase::operator<<(const std::string& text) { return append(text); }

RuntimeExceptionBase& RuntimeExceptionBase::operator<<(std::int32_t value) { return append(std::to_string(value)); }

RuntimeExceptionBase& RuntimeExceptionBase::operator<<(std::uint32_t value) { return append(std::to_string(value)); }

RuntimeExceptionBase& RuntimeExceptionBase::operator<<(std::uint64_t value) { return append(std::to_string(value)); }

RuntimeExceptionBase& RuntimeExceptionBase::operator<<(const void* pointer) {
    // Sixteen digits and the closing zero: address 0x1F becomes "000000000000001F".
    char text[17];
    std::snprintf(text, sizeof text, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
    return append(text);
}

}  // namespace Corvex
