#include "corvex/legacy/package_file.h"

#include "corvex/runtime/text_helpers.h"
#include "platform/files.h"

std::string FindPackageFileName(const std::string& folder) {
    for (const platform::DirectoryEntry& entry : platform::listDirectory(folder)) {
        if (entry.directory) continue;
        if (Corvex::startsWith(entry.name, "qv", false) && Corvex::endsWith(entry.name, ".xml", false)) {
            return entry.name;
        }
    }
    return {};
}

const std::uint64_t kLargestPackageFile = 4 * 1024 * 1024;

std::string unreadablePackageFileReason(const std::string& path) {
    const platform::FileFacts facts = platform::fileFacts(path);
    if (facts.kind == platform::FileKind::Other) return "is not a regular file";
    if (facts.kind == platform::FileKind::Regular && facts.size > kLargestPackageFile) {
        return "is too large: " + std::to_string(facts.size) + " bytes, at most " +
               std::to_string(kLargestPackageFile) + " are read";
    }
    return {};
}
