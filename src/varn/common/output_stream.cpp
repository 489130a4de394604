#include "varn/common/output_stream.h"

#include <cstring>

#include "platform/files.h"

namespace Common {

void OutputStream::write(const char* text) {
    if (text != nullptr) write(text, std::strlen(text));
}

OutputStreamToFile::OutputStreamToFile(const std::string& path, bool append)
    : file_(platform::openFile(path, append ? "ab" : "wb")) {}

OutputStreamToFile::~OutputStreamToFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void OutputStreamToFile::write(const void* bytes, std::size_t length) {
    if (file_ == nullptr || length == 0) return;
    std::fwrite(bytes, 1, length, file_);
    std::fflush(file_);
}

}  // namespace Common
