#pragma once
// The package's own description file: read by the component base as the
// package definition (its properties) and by the installer as the component
// document (what it flashes with).
#include <cstdint>
#include <string>
#include <string_view>

// The largest package file either reader takes into memory: a package file
// holds a few KiB.
extern const std::uint64_t kLargestPackageFile;

// The package file of a folder, read once, whole, into memory: the
// component base answers the properties from these bytes and the installer
// flashes by them, so that both always speak of the same package.
class PackageFile {
public:
    // Lists folder once and reads its package file: the one entry whose
    // name begins with "qv" and ends with ".xml" in any letter case, folders
    // and other kinds included. It is opened by its listed name, without
    // waiting and not through a link, judged on the open handle (a regular
    // file of at most kLargestPackageFile bytes) and read through it.
    // Nothing is read when the folder lists no such entry, more than one,
    // or one whose name holds a path separator.
    static PackageFile read(const std::string& folder);

    // The bytes were read: the package file is readable.
    bool isRead() const { return read_; }
    // Exactly one entry was listed (whether or not it could be read).
    bool isFound() const { return !name_.empty(); }
    // The entry's name as the folder lists it, and folder "\" name.
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    // Why nothing was read, one sentence naming the file or files: "Could
    // not find a QVXXXXXX.xml component XML file", "More than one component
    // XML file: .\QV000001.xml and .\QV100520.xml; a package holds one",
    // "Component XML file .\QV100520.xml is not a regular file" and the
    // like. Empty once read.
    const std::string& failure() const { return failure_; }
    // The whole file as it was read.
    const std::string& bytes() const { return bytes_; }

private:
    bool read_ = false;
    std::string name_;
    std::string path_;
    std::string failure_;
    std::string bytes_;
};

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

class CTvkXMLReader;

// Why the component base takes no package definition from a loaded
// document, in words that follow "the package file": "has the document
// element <x>, not <tvk_package>", "repeats the element <version>, which
// it may hold once". Empty when it takes one. The installer refuses what the
// component base does not take.
std::string PackageDefinitionRefusal(const CTvkXMLReader& reader);

// The package's version as the property TVKPROP_VERSIONNEW answers it: the
// whole value of tvk_package's version; null without one.
const char16_t* PackageDefinitionVersion(const CTvkXMLReader& reader);
