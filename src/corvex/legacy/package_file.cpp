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

namespace {

const struct {
    const char* parent;
    const char* name;
} kSingles[] = {
    {"", "filename"},
    {"", "name"},
    {"", "alt_name"},
    {"", "description"},
    {"", "version"},
    {"", "category"},
    {"", "sw_keys"},
    {"", "installation"},
    {"", "prerequisites"},
    {"sw_keys/sw_keys_and", "sw_key"},
    {"sw_keys/sw_keys_and/sw_key", "sw_key_expectedpath"},
    {"installation", "install"},
    {"installation/install", "install_caps"},
    {"installation/install", "reboot_required"},
    {"prerequisites", "required_diskspace"},
    {"prerequisites", "supported_devices"},
    {"prerequisites", "supported_operating_systems"},
    {"prerequisites/supported_devices/supported_devices_and", "supported_device"},
};

}  // namespace

bool IsSinglePackageElement(std::string_view parentPath, std::string_view name) {
    for (const auto& single : kSingles) {
        if (parentPath == single.parent && name == single.name) return true;
    }
    return false;
}

bool LeadsToSinglePackageElements(std::string_view path) {
    for (const auto& single : kSingles) {
        const std::string_view parent = single.parent;
        if (parent == path) return true;
        if (parent.size() > path.size() && parent.compare(0, path.size(), path) == 0 && parent[path.size()] == '/') {
            return true;
        }
    }
    return false;
}
