/*
 * Screens a listed name for path separators, then opens it through the platform layer and takes
 * its facts from the open handle, reporting a refusal through the failure text and errno.
 */
#include "corvex/runtime/package_entry.h"

#include <cerrno>

namespace FileManager {

std::string packageNameFault(const std::string& name) {
    const std::size_t at = name.find_first_of("\\/");
    if (at == std::string::npos) return {};
    return "holds \"" + name.substr(at, 1) + "\", a path separator, which no package file's name may hold";
}

std::FILE* openPackageFile(const std::string& folder, const std::string& name, platform::FileFacts& facts,
                           std::string& failure) {
    facts = {};
    failure = packageNameFault(name);
    if (!failure.empty()) {
        // Clears a stale error number from some earlier call.
        errno = 0;
        return nullptr;
    }
    std::FILE* file = platform::openFolderEntryForReading(folder, name);
    if (!file) {
        // Saved first, since building the text below may change errno.
        const int error = errno;
        failure = error == ELOOP ? "is a symbolic link, which is not followed"
                                 : "could not be opened: " + platform::fileErrorText(error);
        errno = error;
        return nullptr;
    }
    facts = platform::openFileFacts(file);
    return file;
}

}  // namespace FileManager
