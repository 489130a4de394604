#pragma once
// Files and folders. The product writes Windows paths ("\" separators,
// "C:"-style drive prefixes); on POSIX every "\" becomes "/" and the rest
// is kept, so "C:\x\y.log" is the relative path "C:/x/y.log".
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The path as the host system spells it.
std::string nativePath(std::string_view path);

// fopen with the path mapped; mode as for fopen. nullptr on failure.
std::FILE* openFile(std::string_view path, const char* mode);
// The system's words for an error number (errno) of the C library's file
// calls: "No space left on device", "Not a directory".
std::string fileErrorText(int error);
// fclose of a file openFile (or openFileWide) opened.
int closeFile(std::FILE* file);
// fwrite of size bytes: the number of bytes written.
//
// A small disk for tests, where none can be mounted: with
// CORVEX_DISK_QUOTA_FOLDER naming a folder and CORVEX_DISK_QUOTA_BYTES a
// number, the files opened in that folder (not below it) together hold at
// most that many bytes. A write that would take them past it writes what
// fits and fails as on a full disk (errno ENOSPC). The variables are read
// when a file is opened.
std::size_t writeFile(std::FILE* file, const void* data, std::size_t size);
// Called by the platform's openers with each file they opened.
void noteOpenedFile(std::FILE* file, std::string_view path);
// ftell and fseek with 64-bit positions (the C ones are 32-bit on Windows).
// filePosition answers -1 on failure; seekFile answers 0 or, on failure, -1.
std::int64_t filePosition(std::FILE* file);
int seekFile(std::FILE* file, std::int64_t offset, int whence);

// What a path names, learnt without opening it for reading (opening a
// named pipe or a device can wait or have effects of its own).
enum class FileKind { Missing, Regular, Directory, Other };
struct FileFacts {
    FileKind kind = FileKind::Missing;
    std::uint64_t size = 0;  // bytes, for a regular file
};
// Missing also when the path cannot be looked at.
FileFacts fileFacts(std::string_view path);

// True when the path does not lead from the working folder. On POSIX it
// begins with a separator ("\" or "/"). On Windows it begins with a
// separator (the current drive's root, or "\\server\share") or with a drive
// letter, ":" and a separator: "C:" alone and "C:x" lead from the working
// folder of drive C.
bool isAbsolutePath(std::string_view path);

// Opens a file for reading in binary mode without ever waiting: a named
// pipe without a writer, or a device, opens at once rather than holding the
// caller (tell them apart with openFileFacts before reading). nullptr when
// the path cannot be opened or names a folder. Close it with closeFile.
std::FILE* openFileForReading(std::string_view path);
// What the file an open handle holds is: its kind and size come from the
// handle, not from a path, so they stay true of what is read through it
// whatever the path names by then. Missing for a null or unusable handle.
FileFacts openFileFacts(std::FILE* file);

// Tests: a function called with the path, as given, before every look the
// platform takes at a file by its path (the openers, fileFacts,
// pathExists, isDirectory, isRegularFile, fileSize), so that a test can
// change what the path names between two looks. nullptr removes it.
using PathLookHook = void (*)(std::string_view path);
void setPathLookHookForTesting(PathLookHook hook);
// Calls the hook, when one is set (the platform's own implementations).
void notePathLook(std::string_view path);

bool pathExists(std::string_view path);
bool isDirectory(std::string_view path);
bool isRegularFile(std::string_view path);
// Creates one folder. True when it was created; false when it exists or fails.
bool createDirectory(std::string_view path);
// As createDirectory; when the folder could not be created, reason gets the
// system's words for why ("Read-only file system", "Permission denied"),
// else it is emptied.
bool createDirectory(std::string_view path, std::string& reason);
// Empty when the folder's entries can be listed; otherwise the system's
// words for why not ("Permission denied").
std::string folderListingFailure(std::string_view path);
// Empty when the file opens for reading (openFileForReading); otherwise the
// system's words for why not, or "cannot be opened" where the system gave
// none.
std::string fileReadingFailure(std::string_view path);
bool removeFile(std::string_view path);
// Size in bytes, or -1 when the file cannot be read.
std::int64_t fileSize(std::string_view path);
// Reads a whole file. False when it cannot be opened or read.
bool readWholeFile(std::string_view path, std::string& contents);
std::string currentDirectory();
bool setCurrentDirectory(std::string_view path);

struct DirectoryEntry {
    std::string name;
    bool directory = false;
    std::uint64_t size = 0;
};

// The entries of a folder in the order the Windows file system lists them:
// "." and ".." first, then the names ordered by their upper-cased text
// (byte by byte), names equal but for case in byte order. Empty when the
// folder cannot be read.
std::vector<DirectoryEntry> listDirectory(std::string_view path);

// True when name matches a "*" and "?" pattern, ignoring ASCII case.
bool matchWildcard(std::string_view pattern, std::string_view name);

}  // namespace platform
