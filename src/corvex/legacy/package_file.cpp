/*
 * Finds the single component XML file of a package folder, reads it whole into memory and judges
 * whether its document can serve as a package definition. PackageFile::read reports each problem
 * as text in failure_ and sets read_ only as its last step, so bytes are present only when that
 * flag is. Once a CTvkXMLReader has loaded those bytes, PackageDefinitionRefusal walks the tree
 * with the two path tests built on kSingles, and PackageDefinitionVersion takes the version from
 * the same kind of tree.
 */
#include "corvex/legacy/package_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "corvex/legacy/tvk_xml_reader.h"
#include "corvex/runtime/file_handler.h"
#include "corvex/runtime/package_entry.h"
#include "corvex/runtime/text_helpers.h"
#include "platform/files.h"
#include "platform/text.h"

const std::uint64_t kLargestPackageFile = 4 * 1024 * 1024;

namespace {

// ".\\a.xml and .\\b.xml", ".\\a.xml, .\\b.xml and .\\c.xml".
std::string listed(const std::vector<std::string>& paths) {
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The last path is joined with "and", the ones between with a comma; a single path gets
        // neither.
        if (i != 0) text += i + 1 == paths.size() ? " and " : ", ";
        text += Corvex::escapeControlCharacters(paths[i]);
    }
    return text;
}

}  // namespace

// Runs through the checks from cheap to costly and returns at the first that fails, with the
// reason in failure_. Names are gathered completely before choosing, because two candidates are an
// error and not a matter of listing order.
PackageFile PackageFile::read(const std::string& folder) {
    PackageFile package;
    std::vector<std::string> names;
    for (const platform::DirectoryEntry& entry : platform::listDirectory(folder)) {
        if (Corvex::startsWith(entry.name, "qv", false) && Corvex::endsWith(entry.name, ".xml", false)) {
            names.push_back(entry.name);
        }
    }
    auto pathOf = [&](const std::string& name) { return FileManager::joinPath(2, folder.c_str(), name.c_str()); };
    if (names.empty()) {
        package.failure_ = "Could not find a QVXXXXXX.xml component XML file";
        // A folder that cannot be listed says why.
        const std::string unlisted = platform::folderListingFailure(folder);
        if (!unlisted.empty()) package.failure_ += ": the package folder cannot be read (" + unlisted + ")";
        return package;
    }
    if (names.size() > 1) {
        std::vector<std::string> paths;
        for (const std::string& name : names) paths.push_back(pathOf(name));
        package.failure_ = "More than one component XML file: " + listed(paths) + "; a package holds one";
        return package;
    }
    package.name_ = names.front();
    package.path_ = pathOf(package.name_);
    const std::string what = "Component XML file " + Corvex::escapeControlCharacters(package.path_) + " ";

    platform::FileFacts facts;
    std::string failure;
    FileManager::PlatformFile file(FileManager::openPackageFile(folder, package.name_, facts, failure));
    if (!file) {
        package.failure_ = what + failure;
        return package;
    }
    // The kind is tested before the size, as a size says how much to read only for a regular file.
    if (facts.kind != platform::FileKind::Regular) {
        package.failure_ = what + "is not a regular file";
        return package;
    }
    // The limit is tested before the buffer is allocated, so an oversized file costs no memory.
    // Exactly 4 MiB is still read.
    if (facts.size > kLargestPackageFile) {
        package.failure_ = what + "is too large: " + std::to_string(facts.size) + " bytes, at most " +
                           std::to_string(kLargestPackageFile) + " are read";
        return package;
    }
    std::string bytes(static_cast<std::size_t>(facts.size), '\0');
    // An empty file skips the read and passes with no bytes; it is then up to the XML check to
    // refuse it.
    const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (got != bytes.size()) {
        // Saved at once, since the calls that build the message could change errno.
        const int error = errno;
        package.failure_ = what + "could not be read" +
                           (std::ferror(file.get()) ? ": " + platform::fileErrorText(error) : ": it was cut short");
        return package;
    }
    package.bytes_ = std::move(bytes);
    package.read_ = true;
    return package;
}

namespace {

// Paths start below tvk_package, so an empty parent means its direct children. Elements missing
// from this table, such as sw_keys_and, may repeat.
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

// Tells the walk whether a branch can still hold a listed element. The slash test keeps to whole
// names: "installation" leads to "installation/install", but "install" doesn't, because the
// character after those seven is "a".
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

namespace {

// The element below node (at path) that repeats one the package file may
// hold once; null when none does.
const CTvkXMLNode* repeatedSingleElement(const CTvkXMLNode* node, const std::string& path) {
    // The list is new for each parent element, so two supported_devices_and may each hold a
    // supported_device, but one of them can't hold two.
    std::vector<std::string> seen;
    for (const CTvkXMLNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetType() != kXmlNodeElement) continue;
        const std::string name = platform::toUtf8(child->GetName());
        if (IsSinglePackageElement(path, name)) {
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) return child;
            seen.push_back(name);
        }
        const std::string below = path.empty() ? name : path + "/" + name;
        // Going down only where the table has entries limits the recursion to the depth of its
        // paths, however deeply the document is nested elsewhere.
        if (LeadsToSinglePackageElements(below)) {
            if (const CTvkXMLNode* repeated = repeatedSingleElement(child, below)) return repeated;
        }
    }
    return nullptr;
}

}  // namespace

// Returns the end of a sentence, to be put after the file's name, or the empty text when the
// document is accepted. The loaded state is tested first because the later steps search the tree.
std::string PackageDefinitionRefusal(const CTvkXMLReader& reader) {
    if (!reader.IsLoaded()) return "is not a well-formed document";
    const CTvkXMLNode* package = reader.FindChild(nullptr, u"tvk_package");
    if (!package) {
        const CTvkXMLNode* root = reader.GetRoot() ? reader.GetRoot()->GetFirstChild() : nullptr;
        return "has the document element <" + (root ? platform::toUtf8(root->GetName()) : std::string()) +
               ">, not <tvk_package>";
    }
    // Read two ways (by the component base and by the installer), a
    // repeated element could answer one version and flash another.
    if (const CTvkXMLNode* repeated = repeatedSingleElement(package, "")) {
        return "repeats the element <" + platform::toUtf8(repeated->GetName()) + ">, which it may hold once";
    }
    return {};
}

// Null stands for a missing package, version element or value attribute alike, so callers must
// test the result before using it as text.
const char16_t* PackageDefinitionVersion(const CTvkXMLReader& reader) {
    const CTvkXMLNode* package = reader.FindChild(nullptr, u"tvk_package");
    const CTvkXMLNode* version = package ? reader.FindChild(package, u"version") : nullptr;
    return version ? version->GetAttribute(u"value") : nullptr;
}
