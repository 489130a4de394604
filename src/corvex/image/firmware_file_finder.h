#pragma once
// Picks the firmware image file for a device from a folder listing, by the
// file names alone.
//
// A firmware file's name ends in ".fw" (any case). The part of its last path
// component before the first "." is read two characters at a time as
// hexadecimal bytes, which form fields: a key byte, the value bytes, and a
// 00 byte that ends the field (the last field may end with the name). The
// keys read here are 't' (device kind: "ctrl", "disk" or "sep"), 'i' (the
// product id) and 'v' (the image's firmware version).
//
// Example: "747365700069413142320076312e3230.fw" is a SEP image for product
// A1B2 with version 1.20.
#include <map>
#include <string>

#include "corvex/runtime/runtime_exception_base.h"

namespace FileManager {
class Directory;
}

namespace hal {
class DeviceBase;
}

// The suffix of firmware files and the kind words of the 't' field.
extern const char* const kFirmwareFileSuffix;
extern const char* const kFirmwareTypeCtrl;
extern const char* const kFirmwareTypeDisk;
extern const char* const kFirmwareTypeSep;

// Fields of a firmware file name, by key.
using FirmwareFileFields = std::map<char, std::string>;

// The fields of a file name or path. A key that occurs twice keeps its later
// value; a 00 byte where a key is expected is skipped; a single hexadecimal
// character left over at the end is ignored.
FirmwareFileFields parseFirmwareFileName(const std::string& name);

// The version field of a file name or path; empty when it has none.
std::string firmwareFileVersion(const std::string& name);

// More than one firmware file fits a device equally, and the package's
// version does not tell which one is the package's: the detail names them.
CORVEX_RUNTIME_EXCEPTION(AmbiguousFirmwareFileException, Corvex::RuntimeExceptionBase,
                         "Cannot tell which firmware image to use");

// The full path (the listing's path and the name joined with "\") of the
// firmware file for device, or the empty text when none fits. The listing
// is restarted from its first entry. The ".fw" files whose kind and product
// id match the device come first; then those whose kind matches and that
// have no product id field; then the only ".fw" file when there is exactly
// one and it names no kind or the device's kind (a lone image of another
// kind serves no device). When more than one file fits at the same step,
// the one whose version field is packageVersion is the package's and wins;
// when none or more than one is, AmbiguousFirmwareFileException names them
// (ordered by full path byte by byte) and the device: a stray image beside
// the package's is never taken in its place.
std::string findFirmwareFile(FileManager::Directory& listing, const hal::DeviceBase* device,
                             const std::string& packageVersion = std::string());
