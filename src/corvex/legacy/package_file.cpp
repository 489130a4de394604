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
