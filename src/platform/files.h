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
// fclose of a file openFile or one of the openers below opened.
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
    std::uint64_t size = 0;   // bytes, for a regular file
    std::uint64_t links = 0;  // the names it has (hard links), for a regular file
    // Which file or folder it is, the same through every name it has (a
    // hard link, a path through "..", a link to a folder on its way, on
    // Windows another letter case): the volume and the file on it (POSIX:
    // the device and the inode; Windows: the volume's serial number and the
    // file's index). Zero for Missing.
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
};
// Missing also when the path cannot be looked at.
FileFacts fileFacts(std::string_view path);
// Its kind alone, as fileFacts gives it: on Windows which file it is asks
// for the volume's serial number, a question to the mount manager.
FileKind fileKind(std::string_view path);
// Whether two looks found one file or folder: both there, and the same.
bool sameFile(const FileFacts& one, const FileFacts& other);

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

// Opening a file the safe way: every file the library reads (the package's
// documents, the selection file) or writes (its logs) is opened so. The open
// never waits (a named pipe or a device opens at once, or fails); what the
// open handle holds is judged before a byte is read or written, and only a
// regular file is kept; unless links are followed, a symbolic link at the
// path's last component is not opened through. A file opened for writing
// must have no name but this one: a hard link, whose other name may stand
// anywhere on its file system, is refused (one only read is taken).
enum class FileUse {
    Read,     // an existing file, for reading
    Append,   // for appending: an existing file as it stands, every write at
              // its end; a missing one is created by this open alone (never
              // one another made in between), and nothing is ever truncated
    Rewrite,  // for writing from its start: created as for Append, or an
              // existing regular file emptied once it has been judged
    Create,   // a new file for writing, made by this open alone: a name
              // already taken (by anything, a link included) is refused
              // with EEXIST and left as it is
    // As Append and Rewrite, and readable too.
    ReadAppend,
    ReadRewrite,
};
// The mode of the C stream over a file opened for that use ("rb", "ab",
// "wb", "a+b", "w+b"), and whether the use writes, and empties the file.
const char* streamModeOf(FileUse use);
bool usedForWriting(FileUse use);
bool usedForRewriting(FileUse use);
enum class FileLinks { NotFollowed, Followed };

struct OpenedFile {
    std::FILE* file = nullptr;  // null when refused; closed with closeFile
    std::uint64_t size = 0;     // bytes the open file holds
    // When refused: the system's error number (errno: EACCES, EISDIR,
    // ENOENT ...), or 0 for a refusal of the opener's own, and why in words:
    // the system's ("Permission denied", "Is a directory") or the opener's
    // ("not a regular file", "a symbolic link, which is not followed", "too
    // large: <n> bytes, at most <m> are read", "a hard link (a file of 2
    // names), which is not written").
    int error = 0;
    std::string refusal;
    bool regular = false;  // a regular file was opened (refused, then, for its size)
};
// Files of more than largest bytes are refused as well.
OpenedFile openRegularFile(std::string_view path, FileUse use, FileLinks links,
                           std::uint64_t largest = UINT64_MAX);
OpenedFile openRegularFileWide(std::u16string_view path, FileUse use, FileLinks links,
                               std::uint64_t largest = UINT64_MAX);

// A whole regular file of at most largest bytes, read through one open as
// above; refusal and error as there, or the read's own when it failed or
// came back short (the file shrank).
struct FileContents {
    std::string bytes;
    bool opened = false;  // a regular file was opened (refused, then, for its size or its read)
    int error = 0;
    std::string refusal;  // empty when read whole
};
FileContents readRegularFile(std::string_view path, std::uint64_t largest, FileLinks links);
FileContents readRegularFileWide(std::u16string_view path, std::uint64_t largest, FileLinks links);

// Why a text taken from outside as the start of a path (an environment
// variable naming a folder) cannot spell that folder on this system; empty
// when it can. On POSIX: a "\" (the product's paths take it for a folder
// separator, so it would name other folders) or bytes that are not UTF-8
// text (the wide paths of the legacy layer cannot spell them).
std::string foreignPathTextFault(std::string_view text);

// The system's open behind openRegularFile and openFileForReading: it never
// waits, opens whatever the path names (a named pipe, a device) but a folder
// (EISDIR), through a symbolic link at the last component only when
// followLinks (otherwise ELOOP), and, for the uses that write, creates a
// missing file exclusively and truncates nothing (for Create, only creates
// one). Null on failure, with the error number (errno) in error.
std::FILE* openWithoutWaiting(std::string_view path, FileUse use, bool followLinks, int& error);
std::FILE* openWithoutWaitingWide(std::u16string_view path, FileUse use, bool followLinks, int& error);
// Empties a regular file open for writing and puts it at its start.
bool emptyOpenFile(std::FILE* file);

// Opens the file that folder's listing names name, for reading in binary
// mode, as openFileForReading does (without waiting; nullptr for a folder),
// with the name taken exactly as it stands: it is never mapped, so on POSIX
// a "\" in it is part of the name, not a separator. A name that holds a
// separator of the host system ("/"; on Windows also "\" and ":"), or is
// "." or "..", opens nothing (EINVAL). A symbolic link (on Windows any
// reparse point) is not followed: it opens nothing (ELOOP). nullptr on
// failure, errno telling why (EISDIR for a folder).
std::FILE* openFolderEntryForReading(std::string_view folder, std::string_view name);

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
// Empty when the path names a folder (through links); otherwise the
// system's words for why not ("No such file or directory", "Not a
// directory").
std::string folderFault(std::string_view path);
bool removeFile(std::string_view path);
// Size in bytes, or -1 when the file cannot be read.
std::int64_t fileSize(std::string_view path);
// Reads a whole regular file, opened as readRegularFile opens it (links
// followed). False when it cannot be opened or read.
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
