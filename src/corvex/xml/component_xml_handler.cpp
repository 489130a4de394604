/*
 * Turns a package's description document into checked values. The parse overloads let the base
 * class build the element tree and then run validate, so the getters can read from a tree whose
 * required tags were present. The getters keep no copies: each goes back to the tree from its
 * root, and a later parse changes what they answer. Image versions come from firmware files in a
 * directory, with the package's own version as the fallback.
 */
#include "corvex/xml/component_xml_handler.h"

#include "corvex/image/firmware_file_finder.h"
#include "corvex/runtime/directory.h"

namespace Corvex {
namespace {

// validate demands this path and getComponentType reads it, so the two cannot drift apart.
const char kExpectedPath[] = "/sw_keys/sw_keys_and/sw_key/sw_key_expectedpath";

// The file and line recorded are those of this helper, the same for every refusal, so the detail
// text has to tell which tag was at fault.
[[noreturn]] void missing(const std::string& detail) {
    throw Xml::XmlHandlerBase::InvalidOrMissingTagException(__FILE__, __LINE__) << detail;
}

// True when one of the elements at path has lang "en" and a text.
bool hasEnglishText(const Xml::XmlHandlerElement& root, const char* path) {
    bool found = false;
    // Elements sharing a path are numbered from 0, and the first index without an element ends the
    // loop.
    for (unsigned i = 0; root.hasElement(path, i); ++i) {
        const Xml::XmlHandlerElement& entry = root.getElement(path, i);
        if (entry.getAttributeValue("lang") == "en" && !entry.getValue().empty()) found = true;
    }
    return found;
}

// The component name taken from the file name becomes part of log and
// document file names: the file name must be a plain name, nothing that
// leads out of the folder it is put in.
bool isPlainFileName(const std::string& name) {
    // Two dots in a row are refused anywhere, not just as a path step: "a..b.exe" fails, "a.b.exe"
    // passes.
    return name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos;
}

}  // namespace

const char* const ComponentXmlHandler::kFixedCategory = "2900214";

void ComponentXmlHandler::parse(FileManager::FileInterface& file) {
    // The qualified call is needed: a plain parse(file) would call this override again without
    // end. Validation has to follow it, since it reads the tree that the base class builds.
    Xml::XmlHandlerBase::parse(file);
    validate();
}

void ComponentXmlHandler::parse(const std::string& text) {
    Xml::XmlHandlerBase::parse(text);
    validate();
}

void ComponentXmlHandler::parseBytes(std::string_view bytes) {
    Xml::XmlHandlerBase::parseBytes(bytes);
    validate();
}

void ComponentXmlHandler::validate() const {
    const Xml::XmlHandlerElement& root = getElement("/");
    if (root.getElementValue("filename").empty()) missing("Element Value At: /filename");
    if (root.getElementValue(kExpectedPath).empty()) missing(std::string("Element Value At: ") + kExpectedPath);
    // The check of the expected path above looks at its first occurrence; this loop covers every
    // alternative, so a later one lacking its key name or path is refused too. The message does
    // not say which alternative failed.
    for (unsigned i = 0; root.hasElement("sw_keys/sw_keys_and", i); ++i) {
        const Xml::XmlHandlerElement& alternative = root.getElement("sw_keys/sw_keys_and", i);
        if (alternative.getAttributeValue("sw_key/name").empty()) {
            missing("Attribute 'name' at: sw_keys/sw_keys_and/sw_key");
        }
        if (alternative.getElementValue("sw_key/sw_key_expectedpath").empty()) {
            missing(std::string("Element Value At: ") + kExpectedPath);
        }
    }
    if (!hasEnglishText(root, "name/name_xlate")) missing("Element Value At: /name/name_xlate");
    if (!hasEnglishText(root, "alt_name/alt_name_xlate")) missing("Element Value At: /alt_name/alt_name_xlate");
    if (root.getAttributeValue("version/value").empty()) missing("Attribute Value At: /version/value");
    if (root.getAttributeValue("category/key").empty()) missing("Attribute Value At: /category/key");
    // The check is made on the value getFileName returns, the first word, because that is what
    // callers receive: of "cp1.exe extra" only "cp1.exe" is examined.
    const std::string fileName = getFileName();
    if (!isPlainFileName(fileName)) {
        missing("Invalid component XML file: the file name \"" + fileName +
                "\" is not a plain name: it must hold no \"\\\", \"/\", \":\" or \"..\"");
    }
}

std::string ComponentXmlHandler::getVersion() const {
    return Xml::getAttributeValueAs<std::string>(getElement("/"), "version/value");
}

bool ComponentXmlHandler::hasFixedCategory() const {
    // kFixedCategory is a plain character pointer; the std::string on the left makes this a
    // comparison of text and not of addresses.
    return Xml::getAttributeValueAs<std::string>(getElement("/"), "category/key") == kFixedCategory;
}

std::string ComponentXmlHandler::getFileName() const {
    return Xml::getElementValueAs<std::string>(getElement("/"), "filename");
}

std::string ComponentXmlHandler::getImageVersion(const hal::DeviceBase* device,
                                                 const std::vector<std::string>& directories) const {
    for (const std::string& directory : directories) {
        const std::string version = getImageVersion(device, directory);
        if (!version.empty()) return version;
    }
    return getVersion();
}

std::string ComponentXmlHandler::getImageVersion(const hal::DeviceBase* device, const std::string& directory) const {
    FileManager::Directory listing(directory.c_str());
    // The package version goes into the file search as well as serving as the fallback when the
    // chosen name yields no version.
    const std::string version = firmwareFileVersion(findFirmwareFile(listing, device, getVersion()));
    return version.empty() ? getVersion() : version;
}

std::string ComponentXmlHandler::getComponentType() const {
    return Xml::getElementValueAs<std::string>(getElement("/"), kExpectedPath);
}

std::string ComponentXmlHandler::localized(const std::string& path, const std::string& language) const {
    const Xml::XmlHandlerElement& root = getElement("/");
    for (unsigned i = 0; root.hasElement(path, i); ++i) {
        const Xml::XmlHandlerElement& entry = root.getElement(path, i);
        // The first entry with the language ends the search even if its text is empty, so an empty
        // result can mean an empty entry as well as no entry.
        if (entry.getAttributeValue("lang") == language) return entry.getValue();
    }
    return {};
}

std::string ComponentXmlHandler::getLocalizedName(const std::string& language) const {
    return localized("name/name_xlate", language);
}

std::string ComponentXmlHandler::getLocalizedAltName(const std::string& language) const {
    return localized("alt_name/alt_name_xlate", language);
}

}  // namespace Corvex
