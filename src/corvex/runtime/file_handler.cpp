/*
 * Reads and writes files through buffered C streams, and joins, splits and converts path texts.
 * Opens go through openSafely, which stores the stream in handle_ and sets closed_ to 0;
 * releaseHandle undoes both. Reading, writing and positioning first ask isOpen, which looks at the
 * disk again, so a stream whose file has vanished refuses work but is held until the next open,
 * close or destruction. Writes flush before they return, and the reason for a failed open or write
 * is kept for getLastErrorText.
 */
#include "corvex/runtime/file_handler.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace FileManager {

FileInterface::FileInterface(const char* path, std::int32_t mode) : path_(path ? path : ""), mode_(mode) {}

std::int32_t FileInterface::write(const char* text) {
    if (!text) return -1;
    return write(text, static_cast<std::int32_t>(std::strlen(text)));
}

void FileInterface::setPath(const char* path) {
    if (path) path_ = path;
}

bool FileInterface::exists() const { return !path_.empty() && fileExists(path_); }

std::string FileInterface::getPath() const { return path_; }

bool FileInterface::isReadable() const { return exists() && closedFlag() == 0 && (mode_ & ModeRead); }

bool FileInterface::isWritable() const {
    return exists() && closedFlag() == 0 && (mode_ & (ModeWrite | ModeAppend));
}

FileHandler::FileHandler(const char* path, std::int32_t mode) : FileInterface(path, mode) {}

FileHandler::~FileHandler() { releaseHandle(); }

// The order of the tests decides when several bits are set: ModeRead with ModeWrite (0x03) gives
// "w+b", but with ModeAppend added (0x07) it is "a+b", because the write bit is not looked at once
// append is set.
std::string FileHandler::openText(std::int32_t mode) {
    const bool r = mode & ModeRead, w = mode & ModeWrite, a = mode & ModeAppend;
    std::string text;
    if (r && a) text = "a+";
    else if (a) text = "a";
    else if (r && w) text = "w+";
    else if (r) text = "r";
    else if (w) text = "w";
    else return {};
    return text + "b";
}

// False also when there was no stream. The handle is dropped even if the close reports an error,
// so that no later call closes the same stream twice.
bool FileHandler::releaseHandle() {
    bool ok = false;
    if (handle_) ok = platform::closeFile(handle_) == 0;
    handle_ = nullptr;
    closed_ = 1;
    return ok;
}

// The stream must not be null, since fflush would then flush every open output stream. lastError_
// changes only on failure, so the error of a short write noted just before survives a flush that
// succeeds.
bool FileHandler::flush() {
    errno = 0;
    const bool flushed = std::fflush(handle_) == 0;
    if (!flushed) lastError_ = errno;
    if (std::ferror(handle_)) std::clearerr(handle_);
    return flushed;
}

std::int32_t FileHandler::write(const char* buffer, std::int32_t length) {
    if (!buffer || length < 0 || !isOpen()) return -1;
    errno = 0;
    const std::size_t n = platform::writeFile(handle_, buffer, static_cast<std::size_t>(length));
    lastError_ = n < static_cast<std::size_t>(length) ? errno : 0;
    // What the stream only buffered is written once the flush succeeds.
    if (!flush()) return -1;
    return static_cast<std::int32_t>(n);
}

std::int32_t FileHandler::write(const char* text) {
    if (!text || !isOpen()) return -1;
    const std::size_t length = std::strlen(text);
    errno = 0;
    // The text counts as one block, whole or not at all. An empty text is a written block, so it
    // records no error, though its result of 0 is the same number a failed write gives.
    std::size_t blocks = length == 0 ? 1 : (platform::writeFile(handle_, text, length) == length ? 1 : 0);
    lastError_ = blocks == 1 ? 0 : errno;
    if (!flush()) return 0;
    return blocks == 1 ? static_cast<std::int32_t>(length) : 0;
}

std::string FileHandler::getLastErrorText() const {
    if (!lastRefusal_.empty()) return lastRefusal_;
    return lastError_ == 0 ? std::string() : platform::fileErrorText(lastError_);
}

bool FileHandler::isOpen() const { return exists() && closed_ == 0; }

bool FileHandler::open(const char* path, std::int32_t mode) {
    if (isOpen()) return false;
    // A stream left over from a file that vanished from disk.
    releaseHandle();
    if (mode != -1) mode_ = mode;
    // The open text's access, through the safe open: never a link at the
    // name, never waiting, only a regular file, and written only when it
    // has no other name.
    const std::string text = openText(mode_);
    platform::FileUse use;
    if (text == "a+b") use = platform::FileUse::ReadAppend;
    else if (text == "ab") use = platform::FileUse::Append;
    else if (text == "w+b") use = platform::FileUse::ReadRewrite;
    else if (text == "rb") use = platform::FileUse::Read;
    else if (text == "wb") use = platform::FileUse::Rewrite;
    else return false;
    return openSafely(path, mode_, static_cast<int>(use), false, UINT64_MAX);
}

// A refusal by the platform leaves the handler closed but with the new mode and path already
// stored, so getPath names the file that failed and reopen tries it again.
bool FileHandler::openSafely(const char* path, std::int32_t mode, int use, bool followLinks, std::uint64_t largest) {
    if (isOpen()) return false;
    releaseHandle();
    mode_ = mode;
    setPath(path);
    const platform::OpenedFile opened =
        platform::openRegularFile(toNativePath(path_), static_cast<platform::FileUse>(use),
                                  followLinks ? platform::FileLinks::Followed : platform::FileLinks::NotFollowed,
                                  largest);
    lastError_ = opened.error;
    lastRefusal_ = opened.file ? std::string() : opened.refusal;
    if (!opened.file) return false;
    handle_ = opened.file;
    closed_ = 0;
    // Where an append stream stands before its first write is up to the C library; this seek makes
    // tell start from the end of the file.
    if (mode_ & ModeAppend) platform::seekFile(handle_, 0, SEEK_END);
    return true;
}

bool FileHandler::openForReading(const char* path, std::uint64_t largest, bool followLinks) {
    return openSafely(path, ModeRead | ModeBinary, static_cast<int>(platform::FileUse::Read), followLinks, largest);
}

bool FileHandler::openForWriting(const char* path, bool rewrite) {
    return rewrite ? openSafely(path, ModeWrite | ModeTruncate | ModeBinary,
                                static_cast<int>(platform::FileUse::Rewrite), false, UINT64_MAX)
                   : openSafely(path, ModeAppend | ModeBinary, static_cast<int>(platform::FileUse::Append), false,
                                UINT64_MAX);
}

// The result of close is ignored, so a handler that is not open is opened all the same. Reopening
// with -1 after ModeWrite alone empties the file again.
bool FileHandler::reopen(std::int32_t mode) {
    close();
    return open(path_.c_str(), mode);
}

bool FileHandler::close() {
    // Asked before the release, which marks the handler closed. If the file has vanished, the
    // answer is false although the stream is closed.
    const bool wasOpen = isOpen();
    const bool closed = releaseHandle();
    return wasOpen && closed;
}

std::int64_t FileHandler::tell() {
    if (!isOpen()) return -1;
    return platform::filePosition(handle_);
}

// The origin numbers are not the C library's SEEK constants and must not be mixed with them.
// Negative offsets are refused for every origin, so moving back takes origin 1 and an absolute
// offset.
std::int32_t FileHandler::seek(std::int64_t offset, std::int32_t origin) {
    if (!isOpen() || offset < 0) return -1;
    int whence;
    switch (origin) {
        case 0: whence = SEEK_CUR; break;
        case 1: whence = SEEK_SET; break;
        case 2: whence = SEEK_END; break;
        default: return -1;
    }
    const int result = platform::seekFile(handle_, offset, whence);
    if (result != 0) std::clearerr(handle_);
    return result;
}

void FileHandler::rewind() {
    if (isOpen()) std::rewind(handle_);
}

// Measures by moving to the end and back; if the old position could not be read, the stream stays
// at the end.
std::int64_t FileHandler::size() {
    if (!isOpen()) return -1;
    const std::int64_t position = platform::filePosition(handle_);
    platform::seekFile(handle_, 0, SEEK_END);
    const std::int64_t end = platform::filePosition(handle_);
    if (position >= 0) platform::seekFile(handle_, position, SEEK_SET);
    return end;
}

std::int32_t FileHandler::read(char* buffer, std::int32_t length) {
    if (!buffer) {
        throw InvalidNullBufferException(__FILE__, __LINE__) << "When reading from " << path_;
    }
    if (!isOpen() || length < 0) return -1;
    const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(length), handle_);
    if (std::ferror(handle_)) std::clearerr(handle_);
    return static_cast<std::int32_t>(n);
}

std::string FileHandler::readAll() {
    if (!isOpen()) return {};
    const std::int64_t total = size();
    const std::int64_t position = tell();
    if (total < 0 || position < 0 || position >= total) return {};
    // The limit is on what is left, not on the file's size: with 3000000000 bytes and the position
    // at 2000000000, the remaining 1000000000 are read.
    if (total - position > kMaxWholeRead) {
        throw FileTooLargeException(__FILE__, __LINE__)
            << path_ << " holds " << static_cast<std::uint64_t>(total - position) << " bytes to read; at most "
            << static_cast<std::uint64_t>(kMaxWholeRead) << " are read whole";
    }
    std::vector<char> buffer(static_cast<std::size_t>(total - position), '\0');
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), handle_);
    if (std::ferror(handle_)) std::clearerr(handle_);
    std::fflush(handle_);
    return std::string(buffer.data(), n);
}

bool fileExists(const std::string& path) {
    if (path.empty()) return false;
    // A look, never an open: opening a named pipe waits for a writer, and a
    // log its writer may not read is there all the same.
    const platform::FileKind kind = platform::fileKind(toNativePath(path));
    return kind == platform::FileKind::Regular || kind == platform::FileKind::Other;
}

bool deleteFile(const std::string& path) {
    if (!fileExists(path)) return false;
    return platform::removeFile(toNativePath(path));
}

// The arguments after count must be that many char pointers, as nothing checks them. Separators
// are not merged: "a", null and "b" give two backslashes between a and b.
std::string joinPath(int count, ...) {
    if (count <= 0) return "\\";
    va_list args;
    va_start(args, count);
    std::string out;
    for (int i = 0; i < count; ++i) {
        const char* part = va_arg(args, const char*);
        if (i > 0) out += '\\';
        if (part) out += part;
    }
    va_end(args);
    return out;
}

// The suffix is looked for anywhere in the field, not just at its end: C:/logs/run.log.txt with
// .log gives run. A path ending in a separator gives an empty text.
std::string baseName(const std::string& path, const std::string& suffix) {
    const std::string native = toNativePath(path);
    const std::size_t slash = native.rfind('\\');
    std::string field = slash == std::string::npos ? native : native.substr(slash + 1);
    if (!suffix.empty()) {
        const std::size_t at = field.rfind(suffix);
        if (at != std::string::npos) field.resize(at);
    }
    return field;
}

std::string toNativePath(const std::string& path) {
    std::string out = path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

}  // namespace FileManager
