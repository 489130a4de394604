/*
 * Reads single facts out of the one-text device address and converts between that text and its
 * array of 28 fields. Getters that need one field walk the separators to it, while those that need
 * two or more split the whole record first. The protocol address is then taken apart by its
 * "CSMI:" or "CISS:" prefix, and a wrong prefix or absent field ends in 0, an empty text or the
 * kind for everything else. The functions share no state, and only the platform check goes outside
 * its arguments, to the registry.
 */
#include "varn/sysmod/device_address.h"

#include <cctype>
#include <cstring>

#include "platform/storage_io.h"
#include "varn/common/text_helpers.h"

namespace Interface::SysMod {
namespace {

// Its length, 2, is written out as a number where field() and SplitDeviceAddress step past a
// separator, so a change here must be made there too.
const char kSeparator[] = "\r\n";

// Field index of the address as SplitDeviceAddress gives it, found without
// splitting the others.
std::string field(const std::string& address, std::size_t index) {
    std::size_t position = 0;
    // Each turn steps over one separator: in "A\r\nB\r\nC", index 2 moves position from 0 to 3 to
    // 6 and yields "C". A record with too few separators yields an empty text, just as
    // SplitDeviceAddress leaves such a field empty.
    for (std::size_t i = 0; i < index; ++i) {
        std::size_t separator = address.find(kSeparator, position);
        if (separator == std::string::npos) return {};
        position = separator + 2;
    }
    std::size_t end = address.find(kSeparator, position);
    return address.substr(position, end == std::string::npos ? std::string::npos : end - position);
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A character that is no hexadecimal digit counts as 0, so callers cannot tell it from a real
// zero.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// The phy number of a "CSMI:<phy>:..." text; 0 without the second colon.
std::uint8_t csmiPhy(const std::string& text) {
    if (!startsWith(text, "CSMI:")) return 0;
    // The search starts at 5, past the colon of the prefix. In "CSMI:12:50" the second colon is at
    // 7, so the two characters from 5 on, "12", are the phy.
    std::size_t colon = text.find(':', 5);
    if (colon == std::string::npos) return 0;
    return Common::stringToUInt8(text.substr(5, colon - 5));
}

// What follows the second colon of a "CSMI:" text.
std::string afterSecondColon(const std::string& text) {
    std::size_t colon = text.find(':', 5);
    return colon == std::string::npos ? std::string() : text.substr(colon + 1);
}

}  // namespace

std::string JoinDeviceAddress(const DeviceAddressFields& fields) {
    std::string address;
    // Empty fields get their separator too, so the result holds 27 separators and each field keeps
    // its index when split again.
    for (std::size_t i = 0; i < kDeviceAddressFields; ++i) {
        if (i != 0) address += kSeparator;
        // Fields carry device texts; a CR or LF in one would shift the rest.
        address += Common::blankControlCharacters(fields[i]);
    }
    return address;
}

void SplitDeviceAddress(const std::string& address, DeviceAddressFields& fields) {
    // A short record returns early from the loop, so without this clearing a reused array would
    // keep texts of the previous address.
    for (auto& f : fields) f.clear();
    std::size_t position = 0;
    for (std::size_t index = 0; index < kDeviceAddressFields; ++index) {
        std::size_t separator = address.find(kSeparator, position);
        if (separator == std::string::npos) {
            fields[index] = address.substr(position);
            return;
        }
        fields[index] = address.substr(position, separator - position);
        position = separator + 2;
    }
}

std::string GetBaseId(const std::string& address) { return field(address, FieldBaseId); }

std::uint16_t GetDeviceNumber(const std::string& address) {
    return Common::toUInt16(field(address, FieldDeviceNumber));
}

std::uint8_t GetDeviceKind(const std::string& address) {
    std::string kind = field(address, FieldDeviceKind);
    if (kind == "PHYSICAL_DRIVE") return KindPhysicalDrive;
    if (kind == "TAPE_DRIVE") return KindTapeDrive;
    if (kind == "EXPANDER") return KindExpander;
    if (kind == "SEP") return KindSep;
    return KindOther;
}

std::uint8_t GetCISSDeviceNumber(const std::string& address) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    const std::string& protocolAddress = fields[FieldProtocolAddress];
    if (!startsWith(protocolAddress, "CISS:")) return 0;
    // Zeroed first because hexTextToBytes leaves the bytes it has no digits for untouched.
    std::uint8_t lun[8] = {};
    hexTextToBytes(protocolAddress.substr(5), lun, sizeof lun);
    const std::string& kind = fields[FieldDeviceKind];
    if (kind == "LOCAL_LOGICAL_DEVICE" || kind == "EXTERNAL_LOGICAL_DEVICE") return lun[2];
    // The mask drops the top two bits of the byte: 43h gives 3.
    return lun[3] & 0x3F;
}

std::uint8_t GetCSMIPhyIdentifier(const std::string& address) { return csmiPhy(field(address, FieldProtocolAddress)); }

std::uint8_t GetParentCSMIPhyIdentifier(const std::string& address) {
    return csmiPhy(field(address, FieldParentProtocolAddress));
}

std::string GetParentCSMISASAddress(const std::string& address) {
    std::string parent = field(address, FieldParentProtocolAddress);
    if (!startsWith(parent, "CSMI:")) return {};
    return afterSecondColon(parent);
}

std::string GetProtocolAddressValue(const std::string& address) {
    std::string protocolAddress = field(address, FieldProtocolAddress);
    if (startsWith(protocolAddress, "CSMI:")) return afterSecondColon(protocolAddress);
    if (startsWith(protocolAddress, "CISS:")) return protocolAddress.substr(5);
    return {};
}

void GetProtocolAddressBytes(const std::string& address, std::uint8_t bytes[8]) {
    hexTextToBytes(GetProtocolAddressValue(address), bytes, 8);
}

bool IsSameDevice(const std::string& first, const std::string& second) {
    DeviceAddressFields a, b;
    SplitDeviceAddress(first, a);
    SplitDeviceAddress(second, b);
    // Both texts must match exactly; differences in other fields, such as slot or device number,
    // do not count.
    return a[FieldBaseId] == b[FieldBaseId] && a[FieldProtocolAddress] == b[FieldProtocolAddress];
}

bool IsCellPlatform() {
    auto names = platform::storageIo().localMachineSubKeys("HARDWARE\\ACPI\\DSDT\\ZJ");
    // No list of sub-keys counts as not being this platform.
    if (!names) return false;
    for (const std::string& name : *names) {
        if (name.size() < 4) continue;
        std::string head = Common::toUpper(name.substr(0, 4));
        if (head == "CELL") return true;
    }
    return false;
}

std::size_t hexTextToBytes(const std::string& text, std::uint8_t* bytes, std::size_t size) {
    // Halving drops an odd last digit, and the cap keeps the writes inside the caller's buffer: 17
    // digits with size 8 give 8 bytes.
    std::size_t count = text.size() / 2;
    if (count > size) count = size;
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(hexDigit(text[2 * i]) << 4 | hexDigit(text[2 * i + 1]));
    return count;
}

const char* ProtocolName(std::uint16_t protocol) {
    // Numbers without a case, ProtocolNone (9) among them, give "Unknown".
    switch (protocol) {
    case ProtocolCiss: return "CISS";
    case ProtocolCissPqi: return "CISS_PQI";
    case ProtocolSis: return "SIS";
    case ProtocolCsmi: return "CSMI";
    case ProtocolCsmiPqi: return "CSMI_PQI";
    case ProtocolScsi: return "SCSI";
    case ProtocolEsxZjsa: return "ESXnZJSA";
    case ProtocolEsxPqi: return "ESXnPQI";
    default: return "Unknown";
    }
}

namespace Command {

bool IsExpander(const std::string& address) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    if (fields[FieldDeviceKind] != "EXPANDER") return false;
    std::uint16_t protocol = Common::toUInt16(fields[FieldProtocol]);
    // These are ProtocolCissPqi, ProtocolSis, ProtocolCsmiPqi and ProtocolEsxPqi; an expander
    // reached by plain CISS (0) or CSMI (3) gives false.
    return protocol == 1 || protocol == 2 || protocol == 4 || protocol == 8;
}

}  // namespace Command

}  // namespace Interface::SysMod
