#pragma once
// The files of the package folder (its component document and its firmware
// images) are found by listing the folder and opened by the name the
// listing gave, exactly: never through a path made from it, so that no name
// leads out of the folder, and never through a symbolic link, so that no
// byte read comes from elsewhere.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/files.h"

namespace FileManager {

// A file of the platform's openers, closed when it goes.
struct PlatformFileCloser {
    void operator()(std::FILE* file) const {
        if (file) platform::closeFile(file);
    }
};
using PlatformFile = std::unique_ptr<std::FILE, PlatformFileCloser>;

// Why a name the package folder lists cannot be one of the package's
// files: it holds a path separator of either platform ("\" or "/"), so
// that a path made from it would lead elsewhere ("holds "\", a path
// separator, which no package file's name may hold"). Empty when it can.
std::string packageNameFault(const std::string& name);

// Opens the file the package folder lists as name, for reading, without
// waiting (a named pipe opens at once), and looks at it through the open
// handle: facts then tells its kind and size, whatever the name names by
// the time it is read. nullptr when it does not open, and failure says why
// in words that follow the file's path: the name's fault, "is a symbolic
// link, which is not followed", or "could not be opened: " and the
// system's reason ("No such file or directory", "Permission denied", "Is a
// directory"), errno keeping the system's error number (0 for the name's
// fault). Close the file with platform::closeFile.
std::FILE* openPackageFile(const std::string& folder, const std::string& name, platform::FileFacts& facts,
                           std::string& failure);

}  // namespace FileManager
