#pragma once
// Host services with UTF-16 texts, as the legacy component layer calls them:
// the environment, files and folders named by wide paths, wildcard listing
// of a folder, free disk space, and the conversion of wide text to the
// system's ANSI code page for plain-text logs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Environment (names without regard to case).
std::optional<std::u16string> getEnvWide(std::u16string_view name);
bool setEnvWide(std::u16string_view name, std::u16string_view value);
// Replaces every %NAME% by the variable's value; unknown names stay as written.
std::u16string expandEnvironmentStringsWide(std::u16string_view text);

// The text in the system's ANSI code page (UTF-8 on POSIX).
std::string toAnsi(std::u16string_view text);

// Files and folders. Paths are Windows paths, mapped as files.h says.
bool fileExistsWide(std::u16string_view path);       // an existing file that is not a folder
bool directoryExistsWide(std::u16string_view path);
bool createDirectoryWide(std::u16string_view path);  // one level; false when it exists or fails
// Copies a file, replacing the target unless failIfExists.
bool copyFileWide(std::u16string_view from, std::u16string_view to, bool failIfExists);
// Clears read-only and similar attributes of a file.
bool setFileNormalWide(std::u16string_view path);
// Last write time of a file, seconds since 1970 UTC.
std::optional<std::int64_t> lastWriteTimeWide(std::u16string_view path);

// The names (without folder) of the entries of a folder that match a
// "folder\pattern" search ("*" and "?", any letter case), in the order a
// Windows file system lists them, as FindFirstFile/FindNextFile give them.
// A pattern without a folder searches the current folder.
std::vector<std::u16string> findFilesWide(std::u16string_view search);

// Bytes free and available to the caller on the volume holding the folder.
std::optional<std::uint64_t> diskFreeBytesWide(std::u16string_view folder);

}  // namespace platform
