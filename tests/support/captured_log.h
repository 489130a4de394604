#pragma once
// A debug-log stream for tests that keeps what it is given.
#include <cstddef>
#include <string>

#include "varn/common/output_stream.h"

namespace testsupport {

class CapturedLog : public Common::OutputStream {
public:
    using Common::OutputStream::write;
    void write(const void* bytes, std::size_t length) override {
        text.append(static_cast<const char*>(bytes), length);
    }
    // How often needle stands in the text.
    int count(const std::string& needle) const {
        int n = 0;
        for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
        return n;
    }
    std::string text;
};

}  // namespace testsupport
