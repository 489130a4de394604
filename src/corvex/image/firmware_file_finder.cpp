/*
 * Turns hexadecimal-coded firmware file names into key and value fields, and uses those fields to
 * choose one image from a folder listing for a device. The search first parses every matching name
 * into a map keyed by full path, then tries product match, kind match and lone file in that order.
 * The first two steps hand their candidates to one shared tie-break, which returns a path or
 * throws, so a tie never falls through to a weaker step.
 */
#include "corvex/image/firmware_file_finder.h"

#include <vector>

#include "corvex/devices/flash_device_base.h"
#include "corvex/runtime/directory.h"
#include "corvex/runtime/file_handler.h"
#include "corvex/runtime/text_helpers.h"

const char* const kFirmwareFileSuffix = ".fw";
const char* const kFirmwareTypeCtrl = "ctrl";
const char* const kFirmwareTypeDisk = "disk";
const char* const kFirmwareTypeSep = "sep";

namespace {

const char kTypeKey = 't';
const char kProductKey = 'i';
const char kVersionKey = 'v';

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One byte from two characters; a pair that does not begin with a
// hexadecimal digit gives 0.
char pairByte(const std::string& pair) {
    // The 0 acts in the parser just like a written 00: it ends an open field, or is skipped where
    // a key is expected.
    if (!isHexDigit(pair[0])) return 0;
    return static_cast<char>(static_cast<unsigned>(Corvex::toInt(pair, 16)) & 0xFFu);
}

bool isFirmwareFile(const std::string& name) { return Corvex::endsWith(name, kFirmwareFileSuffix, false); }

// The 't' field names the kind of flash device this one is.
bool typeMatches(const FirmwareFileFields& fields, const hal::DeviceBase* device) {
    auto type = fields.find(kTypeKey);
    // Without a kind field or a device nothing matches, so a null device can only get the lone
    // file that names no kind.
    if (type == fields.end() || device == nullptr) return false;
    if (type->second == kFirmwareTypeCtrl) return dynamic_cast<const hal::FlashDevice::Ctrl*>(device) != nullptr;
    if (type->second == kFirmwareTypeDisk) return dynamic_cast<const hal::FlashDevice::Disk*>(device) != nullptr;
    if (type->second == kFirmwareTypeSep) return dynamic_cast<const hal::FlashDevice::SEP*>(device) != nullptr;
    return false;
}

}  // namespace

FirmwareFileFields parseFirmwareFileName(const std::string& name) {
    std::string text = FileManager::baseName(name, "");
    const std::size_t dot = text.find('.');
    // Cutting at the first dot drops the suffix, so a dot inside a value has to be written as 2e.
    if (dot != std::string::npos) text.resize(dot);

    FirmwareFileFields fields;
    bool haveKey = false;
    char key = 0;
    std::string value;
    // For "746469736b0076312e32", 74 opens 't', the next four bytes give "disk" and 00 stores it;
    // 76 then opens 'v' with "1.2".
    for (std::size_t at = 0; at + 1 < text.size(); at += 2) {
        const char byte = pairByte(text.substr(at, 2));
        if (!haveKey) {
            if (byte == 0) continue;  // no key here
            key = byte;
            value.clear();
            haveKey = true;
        } else if (byte == 0) {
            // A key followed directly by 00 is stored with an empty value, and still counts as
            // present in later lookups.
            fields[key] = value;
            haveKey = false;
        } else {
            value += byte;
        }
    }
    // Stores a last field that the name ended without a 00, such as the version in the example
    // above.
    if (haveKey) fields[key] = value;
    return fields;
}

std::string firmwareFileVersion(const std::string& name) {
    const FirmwareFileFields fields = parseFirmwareFileName(name);
    auto version = fields.find(kVersionKey);
    return version == fields.end() ? std::string() : version->second;
}

namespace {

// The one of several fitting files that carries the package's version.
std::string packagesImage(const std::vector<const std::pair<const std::string, FirmwareFileFields>*>& fitting,
                          const hal::DeviceBase* device, const std::string& packageVersion) {
    // A single candidate wins without its version being compared.
    if (fitting.size() == 1) return fitting.front()->first;
    std::vector<std::string> carrying;
    std::string named;
    for (std::size_t i = 0; i < fitting.size(); ++i) {
        const auto& [path, fields] = *fitting[i];
        if (i != 0) named += i + 1 == fitting.size() ? " and " : ", ";
        named += Corvex::escapeControlCharacters(path);
        const auto version = fields.find(kVersionKey);
        // An empty package version matches nothing, so several candidates then always end in the
        // exception.
        if (!packageVersion.empty() && version != fields.end() && version->second == packageVersion) {
            carrying.push_back(path);
        }
    }
    if (carrying.size() == 1) return carrying.front();
    throw AmbiguousFirmwareFileException(__FILE__, __LINE__)
        << "Firmware images " << named << " fit " << (device ? device->getDisplayName() : std::string("the device"))
        << ", and " << (carrying.empty() ? "none" : "more than one") << " of them carries the package's version "
        << (packageVersion.empty() ? std::string("(none)") : packageVersion);
}

}  // namespace

std::string findFirmwareFile(FileManager::Directory& listing, const hal::DeviceBase* device,
                             const std::string& packageVersion) {
    // Every firmware file of the folder, by full path.
    std::map<std::string, FirmwareFileFields> files;
    const std::string folder = listing.getPath();
    listing.open();
    std::string name;
    while (listing.next(name)) {
        if (!isFirmwareFile(name)) continue;
        files[FileManager::joinPath(2, folder.c_str(), name.c_str())] = parseFirmwareFileName(name);
    }

    const std::string product = device ? device->getProductId() : std::string();
    std::vector<const std::pair<const std::string, FirmwareFileFields>*> fitting;
    for (const auto& file : files) {
        if (!typeMatches(file.second, device)) continue;
        auto id = file.second.find(kProductKey);
        // The pointers stay valid because the map is not changed after the listing has been read.
        if (id != file.second.end() && id->second == product) fitting.push_back(&file);
    }
    if (!fitting.empty()) return packagesImage(fitting, device, packageVersion);
    for (const auto& file : files) {
        // A file naming a different product id is left out here.
        if (typeMatches(file.second, device) && file.second.count(kProductKey) == 0) fitting.push_back(&file);
    }
    if (!fitting.empty()) return packagesImage(fitting, device, packageVersion);
    // A lone file serves any device only when it does not name another
    // kind: a disk image must never reach a controller.
    if (files.size() == 1) {
        const auto& [path, fields] = *files.begin();
        // The product id is not compared at this step.
        if (fields.count(kTypeKey) == 0 || typeMatches(fields, device)) return path;
    }
    return {};
}
