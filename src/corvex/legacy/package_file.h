#pragma once
// The package's own description file: read by the component base as the
// package definition (its properties) and by the installer as the component
// document (what it flashes with).
#include <cstdint>
#include <string>
#include <string_view>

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

// True when the package file may hold the element name at most once below
// an element at parentPath: the names of the elements on the way down from
// the document element, joined by "/" ("" for the document element's own
// children, "sw_keys/sw_keys_and" for every alternative's). These are the
// elements the readers look up by name and take one of: a second one would
// be read by one reader and not by the other (the component base takes
// another one than the installer), so both refuse a file that repeats one.
bool IsSinglePackageElement(std::string_view parentPath, std::string_view name);
// True when an element at path (as above) holds such single elements, or
// leads to elements that do: a reader looks no deeper than these.
bool LeadsToSinglePackageElements(std::string_view path);
