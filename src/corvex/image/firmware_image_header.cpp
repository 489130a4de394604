#include "corvex/image/firmware_image_header.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "corvex/devices/flash_device_base.h"
#include "corvex/runtime/text_helpers.h"
#include "corvex/runtime/version_base.h"

namespace {

constexpr char kMark[] = "CVXFWIMG";
constexpr std::size_t kMarkSize = sizeof kMark - 1;
constexpr std::size_t kRevisionOffset = 12;
constexpr std::size_t kRevisionSize = 8;
// The mark, the length and the revision: what the check reads.
constexpr std::size_t kHeaderRead = kRevisionOffset + kRevisionSize;

int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The byte of two hexadecimal digits at text[at], or -1.
int hexByte(const std::uint8_t* text, std::uint64_t size, std::uint64_t at) {
    if (at + 2 > size) return -1;
    const int high = hexValue(text[at]);
    const int low = hexValue(text[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Whether the image is S-record text: after at most two line ends, "S" and
// the digit of a record type.
bool isSRecordText(const std::uint8_t* data, std::uint64_t size, std::uint64_t& start) {
    start = 0;
    while (start < 2 && start < size && (data[start] == '\r' || data[start] == '\n')) ++start;
    return start + 1 < size && data[start] == 'S' && data[start + 1] >= '0' && data[start + 1] <= '9';
}

// Calls visit(address, data, length) with each data record (S1, S2, S3)
// of S-record text from start, until a termination record (S7, S8, S9) or
// the end of the text: each record "S", its type, two hexadecimal digits of
// its count and the count's bytes (the address, the data, a checksum that
// makes their sum FFh), then at most one carriage return and one line feed.
// False, with why, for text that is no such records.
template <class Visit>
bool forEachSRecord(const std::uint8_t* text, std::uint64_t size, std::uint64_t at, std::string& why, Visit visit) {
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t record = 1; at < size; ++record) {
        const std::string where = "its record " + std::to_string(record);
        if (text[at] != 'S' || at + 1 >= size) {
            why = where + " does not begin with \"S\"";
            return false;
        }
        const std::uint8_t type = text[at + 1];
        const int count = hexByte(text, size, at + 2);
        if (count < 0) {
            why = where + " has no count";
            return false;
        }
        const std::uint64_t fields = at + 4;
        if (fields + 2 * static_cast<std::uint64_t>(count) > size) {
            why = where + " runs past the end of the image";
            return false;
        }
        unsigned sum = static_cast<unsigned>(count);
        bytes.clear();
        for (int i = 0; i < count; ++i) {
            const int byte = hexByte(text, size, fields + 2 * static_cast<std::uint64_t>(i));
            if (byte < 0) {
                why = where + " holds a character that is no hexadecimal digit";
                return false;
            }
            sum += static_cast<unsigned>(byte);
            bytes.push_back(static_cast<std::uint8_t>(byte));
        }
        if (count == 0 || (sum & 0xFF) != 0xFF) {
            why = where + " does not add up to its checksum";
            return false;
        }
        const int addressBytes = type == '1' || type == '9' ? 2 : type == '2' || type == '8' ? 3
                               : type == '3' || type == '7' ? 4 : 0;
        if (addressBytes == 0 && type != '0' && type != '5' && type != '6') {
            why = where + " is of no record type (S" + std::string(1, static_cast<char>(type)) + ")";
            return false;
        }
        if (count < addressBytes + 1) {
            why = where + " is shorter than its address";
            return false;
        }
        if (type >= '7') return true;
        if (addressBytes > 0) {
            std::uint64_t address = 0;
            for (int i = 0; i < addressBytes; ++i) address = address << 8 | bytes[static_cast<std::size_t>(i)];
            const std::size_t data = static_cast<std::size_t>(addressBytes);
            visit(address, bytes.data() + data, bytes.size() - data - 1);
        }
        at = fields + 2 * static_cast<std::uint64_t>(count);
        if (at < size && text[at] == '\r') ++at;
        if (at < size && text[at] == '\n') ++at;
    }
    return true;
}

// The first kHeaderRead bytes of the image S-record text describes: from
// the lowest address its data records place a byte at, where the image
// starts. False, with why, for text that is no S-record text or leaves
// one of them unplaced.
bool readSRecordHeader(const std::uint8_t* text, std::uint64_t size, std::uint64_t start, std::uint8_t* header,
                       std::string& why) {
    std::uint64_t base = UINT64_MAX;
    const bool records = forEachSRecord(text, size, start, why, [&](std::uint64_t address, const std::uint8_t*,
                                                                     std::size_t length) {
        if (length > 0) base = std::min(base, address);
    });
    if (!records) return false;
    if (base == UINT64_MAX) {
        why = "its records place no data";
        return false;
    }
    std::vector<bool> placed(kHeaderRead, false);
    forEachSRecord(text, size, start, why, [&](std::uint64_t address, const std::uint8_t* data, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint64_t offset = address - base + i;
            if (offset >= kHeaderRead) break;
            header[offset] = data[i];
            placed[offset] = true;
        }
    });
    if (std::find(placed.begin(), placed.end(), false) != placed.end()) {
        why = "its records leave a byte of the header unplaced (the first " + std::to_string(kHeaderRead) +
              " bytes from the lowest address, " + std::to_string(base) + ")";
        return false;
    }
    return true;
}

bool isPadding(char c) { return c == ' ' || c == '\0'; }

}  // namespace

FirmwareImageHeader readFirmwareImageHeader(const std::uint8_t* data, std::uint64_t size) {
    FirmwareImageHeader header;
    if (data == nullptr || size == 0) {
        header.fault = "is empty: it carries no header";
        return header;
    }
    std::uint8_t bytes[kHeaderRead] = {};
    std::uint64_t start = 0;
    if (isSRecordText(data, size, start)) {
        std::string why;
        if (!readSRecordHeader(data, size, start, bytes, why)) {
            header.fault = "is S-record text that carries no header: " + why;
            return header;
        }
    } else {
        if (std::memcmp(data, kMark, std::min<std::uint64_t>(size, kMarkSize)) != 0) {
            header.fault = std::string("does not begin with the mark ") + kMark + " of a firmware image's header";
            return header;
        }
        if (size < kHeaderRead) {
            header.fault = "ends within its header, before the end of its revision: " + std::to_string(size) +
                           (size == 1 ? " byte" : " bytes");
            return header;
        }
        std::memcpy(bytes, data, kHeaderRead);
    }
    if (std::memcmp(bytes, kMark, kMarkSize) != 0) {
        header.fault = std::string("does not begin with the mark ") + kMark + " of a firmware image's header";
        return header;
    }
    header.read = true;
    header.revision.assign(reinterpret_cast<const char*>(bytes + kRevisionOffset), kRevisionSize);
    return header;
}

std::string firmwareImageRevisionFault(const std::string& revision, const std::string& version) {
    const bool printable = !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    const bool exact = printable && version.size() <= revision.size() && revision.compare(0, version.size(), version) == 0 &&
                       std::all_of(revision.begin() + static_cast<std::ptrdiff_t>(version.size()), revision.end(), isPadding);
    if (exact) return {};
    // What it carries: the field without the padding at its end.
    std::string carried = revision;
    while (!carried.empty() && isPadding(carried.back())) carried.pop_back();
    const std::string shownVersion = Corvex::escapeControlCharacters(version);
    if (!printable || version.size() > revision.size()) {
        return "cannot carry the package's version " + shownVersion + ": a header's revision holds " +
               std::to_string(revision.size()) + " printable ASCII characters";
    }
    if (carried.empty()) return "carries a blank firmware revision, not the package's version " + shownVersion;
    // Another form of the version ("05.20", " 5.20", "ZJ5.20" for 5.20),
    // which the version rules would read as the version, is not it: a
    // device reports the field as it stands (or its first four characters).
    const bool anotherForm = Corvex::SimpleVersion(carried).compare(Corvex::SimpleVersion(version)) == 0 ||
                             Corvex::ZJDriveVersion(carried).compare(Corvex::ZJDriveVersion(version)) == 0;
    return "carries firmware " + Corvex::escapeControlCharacters(carried) + ", not the package's version " +
           shownVersion + (anotherForm ? " as the package writes it" : "");
}

std::string firmwareImageHeaderFault(const std::uint8_t* data, std::uint64_t size, const std::string& version) {
    const FirmwareImageHeader header = readFirmwareImageHeader(data, size);
    return header.read ? firmwareImageRevisionFault(header.revision, version) : header.fault;
}

bool firmwareImagesCarryTheHeader(const hal::DeviceBase* device) {
    return dynamic_cast<const hal::FlashDevice::Ctrl*>(device) != nullptr ||
           dynamic_cast<const hal::FlashDevice::Disk*>(device) != nullptr ||
           dynamic_cast<const hal::FlashDevice::SEP*>(device) != nullptr;
}
