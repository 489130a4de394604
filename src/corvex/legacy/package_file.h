#pragma once
// The package's own description file: read by the component base as the
// package definition (its properties) and by the installer as the component
// document (what it flashes with).
#include <cstdint>
#include <string>

// The name of the package file in folder: the first file, in the order the
// file system lists the folder, whose name begins with "qv" and ends with
// ".xml" in any letter case. Both readers take this one file and no other,
// so that the properties and the update always speak of the same package.
// Empty when the folder has no such file.
std::string FindPackageFileName(const std::string& folder);

// The largest package file either reader takes into memory: a package file
// holds a few KiB.
extern const std::uint64_t kLargestPackageFile;

// Why the package file at path (a native or Windows path) must not be read:
// "is not a regular file" (a named pipe or a device, whose open could wait
// for ever) or "is too large: <n> bytes, at most <m> are read". Empty when
// it may be read, or when there is nothing there (the readers report that
// themselves). The file is not opened.
std::string unreadablePackageFileReason(const std::string& path);
