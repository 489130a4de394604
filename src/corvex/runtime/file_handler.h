#pragma once
// Files over the platform's buffered file streams, and the path helpers.
//
// Paths may be written with "/" or "\"; every path is turned into the
// native form (each "/" replaced by "\") just before the platform is called.
#include <cstdint>
#include <cstdio>
#include <string>

#include "corvex/runtime/io_base.h"
#include "corvex/runtime/print_interface.h"

namespace FileManager {

// Mode bits of a file.
enum : std::int32_t {
    ModeRead = 0x01,
    ModeWrite = 0x02,
    ModeAppend = 0x04,     // the open positions at the end
    ModeBinary = 0x08,     // untranslated bytes
    ModeTruncate = 0x20,   // carried in the mode; the open text does not depend on it
};

class FileInterface : public Corvex::OutputInterface,
                      public Corvex::PrintInterface,
                      public Corvex::InputStreamableInterface {
public:
    CORVEX_RUNTIME_EXCEPTION(FileTooLargeException, Corvex::RuntimeExceptionBase, "File too large to read");

    // The most bytes a whole read (readAll) takes into memory: what a signed
    // 32-bit length can count.
    static constexpr std::int64_t kMaxWholeRead = 0x7FFFFFFF;

    FileInterface(const char* path, std::int32_t mode);
    ~FileInterface() override = default;

    // A null buffer gives -1; otherwise the buffer write with the length.
    std::int32_t write(const char* text) override;
    std::int32_t write(const char* buffer, std::int32_t length) override = 0;

    // A null path leaves the path unchanged.
    virtual void setPath(const char* path);
    // True when the path is not empty and names a file that can be read.
    virtual bool exists() const;
    virtual std::string getPath() const;
    virtual bool isOpen() const = 0;
    virtual bool open(const char* path, std::int32_t mode) = 0;
    virtual bool reopen(std::int32_t mode) = 0;
    virtual bool close() = 0;
    // Positions and sizes are 64-bit.
    virtual std::int64_t tell() = 0;
    virtual std::int32_t seek(std::int64_t offset, std::int32_t origin) = 0;
    virtual void rewind() = 0;
    virtual std::int64_t size() = 0;
    virtual bool isReadable() const;
    virtual bool isWritable() const;

    std::int32_t getMode() const { return mode_; }

protected:
    // 0 while a file is open, 1 otherwise.
    virtual std::uint32_t closedFlag() const = 0;

    std::string path_;
    std::int32_t mode_;
};

class FileHandler : public FileInterface {
public:
    explicit FileHandler(const char* path = nullptr, std::int32_t mode = ModeRead);
    ~FileHandler() override;

    FileHandler(const FileHandler&) = delete;
    FileHandler& operator=(const FileHandler&) = delete;

    // -1 for a null buffer or a file that is not open; otherwise writes,
    // flushes and returns the number of bytes written, or -1 when the flush
    // fails (the bytes then never reached the file).
    std::int32_t write(const char* buffer, std::int32_t length) override;
    // -1 for null or a file that is not open; the text's length when it was
    // written whole and flushed, 0 when not.
    std::int32_t write(const char* text) override;

    // Open: the path names an existing file and the handler opened it. A file
    // deleted from disk while open counts as not open.
    bool isOpen() const override;
    // False when a file is already open or the mode gives no open text.
    // A mode of -1 keeps the current mode; a null path the current path.
    // Opened the safe way (the platform's openRegularFile) with the access
    // of the open text: without waiting, never through a symbolic link at
    // the name, only a regular file, one to write only when it has no
    // other name; a missing file to write is created exclusively, and
    // "w" empties one only once it has been judged. False when refused:
    // getLastErrorText says why.
    bool open(const char* path, std::int32_t mode) override;
    bool reopen(std::int32_t mode) override;
    // Opens an existing regular file of at most largest bytes for reading,
    // the safe way (the platform's openRegularFile): without waiting, judged
    // on the open handle, and through a symbolic link only with followLinks.
    // False when it is refused: getLastErrorText says why ("Permission
    // denied", "not a regular file", "too large: ...").
    bool openForReading(const char* path, std::uint64_t largest, bool followLinks);
    // Opens a file the library writes in a folder of its own (a log), the
    // safe way: never through a symbolic link, only a regular file, a
    // missing one created exclusively; appended to, or with rewrite emptied
    // once judged. False when it is refused: getLastErrorText says why.
    bool openForWriting(const char* path, bool rewrite);
    // True only when an open file was closed without error.
    bool close() override;
    std::int64_t tell() override;
    // origin 0: from the current position, 1: from the start, 2: from the end.
    std::int32_t seek(std::int64_t offset, std::int32_t origin) override;
    void rewind() override;
    std::int64_t size() override;
    std::FILE* getHandle() const { return handle_; }
    // The system's words for why the last open or write of this handler
    // failed ("No space left on device", "Not a directory"), or why a safe
    // open refused the file; empty after one that succeeded, or when the
    // system gave no reason.
    std::string getLastErrorText() const;
    // The C library's error number behind it (ENOENT ...); 0 when there is
    // none, or the refusal was not the system's.
    int getLastErrorNumber() const { return lastError_; }

    std::int32_t read(char* buffer, std::int32_t length) override;
    // The rest of the file from the current position; FileTooLargeException
    // when that is more than kMaxWholeRead bytes.
    std::string readAll() override;

    // The text handed to the platform's open for a mode: "a+", "a", "w+", "r"
    // or "w" (first match), always followed by "b"; empty when no access bit
    // is set. Files are never opened with line-end translation: the log
    // streams write their carriage-return line-feed pairs themselves.
    static std::string openText(std::int32_t mode);

protected:
    std::uint32_t closedFlag() const override { return closed_; }

private:
    // Closes the platform stream if there is one, whether or not the file
    // still exists.
    bool releaseHandle();
    // Flushes the open stream; the error indicator is cleared afterwards.
    bool flush();
    // openForReading and openForWriting: the platform's safe open with this
    // handler's mode.
    bool openSafely(const char* path, std::int32_t mode, int use, bool followLinks, std::uint64_t largest);

    std::FILE* handle_ = nullptr;
    std::uint32_t closed_ = 1;
    int lastError_ = 0;  // the C library's error number of the last failed open or write
    std::string lastRefusal_;  // why the last safe open refused the file, when not lastError_
};

// False for an empty path; otherwise true when the path names a file (not
// a folder). The path is looked at without opening it: a named pipe put
// there holds nobody, and a file its caller may only write exists too.
bool fileExists(const std::string& path);
// False when fileExists fails; otherwise whether the file was deleted.
bool deleteFile(const std::string& path);
// count texts (null counts as empty) joined by single "\"; a count of 0 or
// less gives "\".
std::string joinPath(int count, ...);
// The last "\"-separated field of the native path, cut before the last
// occurrence of suffix when suffix is not empty and occurs in it.
std::string baseName(const std::string& path, const std::string& suffix);
// Every "/" replaced by "\".
std::string toNativePath(const std::string& path);

}  // namespace FileManager
