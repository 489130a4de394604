#include "varn/common/output_stream.h"

#include <cstring>

#include "platform/files.h"

namespace Common {

void OutputStream::write(const char* text) {
    if (text != nullptr) write(text, std::strlen(text));
}

// A file the library writes (its debug log): opened without waiting, never
// through a symbolic link, only a regular one, created exclusively when
// missing.
OutputStreamToFile::OutputStreamToFile(const std::string& path, bool append) {
    const platform::OpenedFile opened = platform::openRegularFile(
        path, append ? platform::FileUse::Append : platform::FileUse::Rewrite, platform::FileLinks::NotFollowed);
    file_ = opened.file;
    refusal_ = opened.refusal;
}

OutputStreamToFile::~OutputStreamToFile() {
    if (file_ != nullptr) platform::closeFile(file_);
}

void OutputStreamToFile::write(const void* bytes, std::size_t length) {
    if (file_ == nullptr || length == 0) return;
    std::fwrite(bytes, 1, length, file_);
    std::fflush(file_);
}

}  // namespace Common
