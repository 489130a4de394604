#include "corvex/image/firmware_file_finder.h"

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
    if (!isHexDigit(pair[0])) return 0;
    return static_cast<char>(static_cast<unsigned>(Corvex::toInt(pair, 16)) & 0xFFu);
}

bool isFirmwareFile(const std::string& name) { return Corvex::endsWith(name, kFirmwareFileSuffix, false); }

// The 't' field names the kind of flash device this one is.
bool typeMatches(const FirmwareFileFields& fields, const hal::DeviceBase* device) {
    auto type = fields.find(kTypeKey);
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
    if (dot != std::string::npos) text.resize(dot);

    FirmwareFileFields fields;
    bool haveKey = false;
    char key = 0;
    std::string value;
    for (std::size_t at = 0; at + 1 < text.size(); at += 2) {
        const char byte = pairByte(text.substr(at, 2));
        if (!haveKey) {
            if (byte == 0) continue;  // no key here
            key = byte;
            value.clear();
            haveKey = true;
        } else if (byte == 0) {
            fields[key] = value;
            haveKey = false;
        } else {
            value += byte;
        }
    }
    if (haveKey) fields[key] = value;
    return fields;
}

std::string firmwareFileVersion(const std::string& name) {
    const FirmwareFileFields fields = parseFirmwareFileName(name);
    auto version = fields.find(kVersionKey);
    return version == fields.end() ? std::string() : version->second;
}

std::string findFirmwareFile(FileManager::Directory& listing, const hal::DeviceBase* device) {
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
    for (const auto& [path, fields] : files) {
        if (!typeMatches(fields, device)) continue;
        auto id = fields.find(kProductKey);
        if (id != fields.end() && id->second == product) return path;
    }
    for (const auto& [path, fields] : files) {
        if (typeMatches(fields, device) && fields.count(kProductKey) == 0) return path;
    }
    // A lone file serves any device only when it does not name another
    // kind: a disk image must never reach a controller.
    if (files.size() == 1) {
        const auto& [path, fields] = *files.begin();
        if (fields.count(kTypeKey) == 0 || typeMatches(fields, device)) return path;
    }
    return {};
}
