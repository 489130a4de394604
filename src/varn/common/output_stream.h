#pragma once
// Byte sinks of the debug log.
#include <cstddef>
#include <cstdio>
#include <string>

namespace Common {

class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Writes exactly length bytes.
    virtual void write(const void* bytes, std::size_t length) = 0;
    void write(const std::string& text) { write(text.data(), text.size()); }
    void write(const char* text);
};

// A file opened in binary mode: "ab" (append) or "wb" (emptied). Line ends
// are written as they are given. Every write is flushed at once, so the file
// is complete after each message. A file that cannot be opened gives a
// stream that swallows every write (refusal says why); write errors are
// ignored.
class OutputStreamToFile : public OutputStream {
public:
    OutputStreamToFile(const std::string& path, bool append);
    ~OutputStreamToFile() override;
    OutputStreamToFile(const OutputStreamToFile&) = delete;
    OutputStreamToFile& operator=(const OutputStreamToFile&) = delete;

    using OutputStream::write;
    void write(const void* bytes, std::size_t length) override;
    bool isOpen() const { return file_ != nullptr; }
    // Why the file was not opened: the safe open's words.
    const std::string& refusal() const { return refusal_; }

private:
    std::FILE* file_ = nullptr;
    std::string refusal_;
};

}  // namespace Common
