/*
 * Turns the system's storage port interfaces into device address texts, sorted into array
 * controllers, CSMI adapters, NVMe devices and others. For an interface, the device node's
 * properties fill the first fields, the predicate names the kind, and the kind decides which
 * driver requests add status, serial number and PCI location. The device kind text left at the end
 * selects the list. Requests that fail are tried once more; if the identity still cannot be read,
 * field 10 gets the reason and the failed request is kept under the node path. Defaults are
 * written before the kind-specific steps, which overwrite them, so that order matters.
 */
#include "varn/sysmod/storage_adapter_discovery.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "platform/module_objects.h"
#include "platform/storage_io.h"
#include "platform/storage_records.h"
#include "platform/text.h"
#include "varn/common/debug_log.h"
#include "varn/common/failed_request.h"
#include "varn/common/text_helpers.h"

namespace Interface::SysMod::Discovery {
namespace {

// ---- Reading texts as the system's scanf patterns read them -----------------

class Scanner {
public:
    // Holds a reference, so the text must outlive the scanner. The reads move one shared cursor
    // and do not put it back on failure; callers chain them with && and give up at the first that
    // fails.
    explicit Scanner(const std::string& text) : text_(text) {}

    // The exact characters.
    bool literal(const char* expected) {
        // A mismatch leaves the cursor behind the characters that did match.
        for (; *expected; ++expected, ++at_)
            if (at_ >= text_.size() || text_[at_] != *expected) return false;
        return true;
    }
    // Any amount of white space, also none (a blank in a pattern).
    void spaces() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    // "%d": white space, an optional sign, decimal digits (saturating).
    bool decimal(long long& value) {
        spaces();
        bool negative = false;
        if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) negative = text_[at_++] == '-';
        if (!digitAt(at_)) return false;
        value = 0;
        while (digitAt(at_)) {
            // Once the value reaches 10^12 further digits are consumed but not added, so it stays
            // below 10^13 and cannot overflow, while the cursor still ends behind the number.
            if (value < 1000000000000LL) value = value * 10 + (text_[at_] - '0');
            ++at_;
        }
        if (negative) value = -value;
        return true;
    }
    // "%u" without a sign.
    bool unsignedDecimal(unsigned long long& value) {
        spaces();
        if (at_ < text_.size() && text_[at_] == '+') ++at_;
        if (!digitAt(at_)) return false;
        value = 0;
        while (digitAt(at_)) {
            if (value < 10000000000000ULL) value = value * 10 + unsigned(text_[at_] - '0');
            ++at_;
        }
        return true;
    }
    // "%4x": white space, then one to four hexadecimal digits.
    bool hex4(unsigned& value) {
        spaces();
        int digits = 0;
        value = 0;
        // Stopping after four digits lets two calls in a row split an eight-digit group such as
        // 33334444 into 3333h and 4444h.
        while (digits < 4 && at_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[at_]))) {
            char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text_[at_])));
            value = value * 16 + unsigned(c <= '9' ? c - '0' : c - 'A' + 10);
            ++at_;
            ++digits;
        }
        return digits > 0;
    }
    // "%99s": white space, then at most max characters up to the next blank.
    bool word(std::string& out, std::size_t max) {
        spaces();
        std::size_t start = at_;
        while (at_ < text_.size() && at_ - start < max && !std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
        // A word longer than max is cut there, and its remainder is what the next read sees.
        out = text_.substr(start, at_ - start);
        return !out.empty();
    }

private:
    bool digitAt(std::size_t i) const { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; }

    const std::string& text_;
    std::size_t at_ = 0;
};

// The digit count is a minimum: 3 with two digits gives "03", but a wider value is not cut, so
// callers mask or pass values that fit.
std::string hexText(unsigned value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
    return buffer;
}

// ---- Reply records ----------------------------------------------------------

std::uint16_t word16(const std::vector<std::uint8_t>& reply, std::size_t offset) {
    // A field past the end of the reply reads as 0, as in the two readers below, so a short reply
    // gives zeros and not a failure.
    if (offset + 2 > reply.size()) return 0;
    return static_cast<std::uint16_t>(reply[offset] | reply[offset + 1] << 8);
}

std::uint32_t word32(const std::vector<std::uint8_t>& reply, std::size_t offset) {
    if (offset + 4 > reply.size()) return 0;
    return std::uint32_t(reply[offset]) | std::uint32_t(reply[offset + 1]) << 8 |
           std::uint32_t(reply[offset + 2]) << 16 | std::uint32_t(reply[offset + 3]) << 24;
}

std::uint8_t byteAt(const std::vector<std::uint8_t>& reply, std::size_t offset) {
    return offset < reply.size() ? reply[offset] : 0;
}

// A zero-terminated text of at most size bytes; control characters read as
// blanks.
std::string textAt(const std::vector<std::uint8_t>& reply, std::size_t offset, std::size_t size) {
    std::string text;
    // Bounded by the reply as well as by the field, because the text may fill its field without a
    // terminating zero.
    for (std::size_t i = offset; i < reply.size() && i < offset + size && reply[i] != 0; ++i)
        text.push_back(static_cast<char>(reply[i]));
    return Common::blankControlCharacters(text);
}

// Four 16-bit numbers written a.b-c.d (firmware and option ROM revisions).
std::string revisionText(const std::vector<std::uint8_t>& reply, std::size_t offset) {
    return std::to_string(word16(reply, offset)) + "." + std::to_string(word16(reply, offset + 2)) + "-" +
           std::to_string(word16(reply, offset + 4)) + "." + std::to_string(word16(reply, offset + 6));
}

// Segment, bus, device and function as ten hexadecimal digits.
std::string pciLocationText(unsigned segment, const std::vector<std::uint8_t>& reply) {
    // Segment 0, bus 81h, device 0 and function 1 give "0000810001".
    return hexText(segment, 4) + hexText(byteAt(reply, 20), 2) + hexText(byteAt(reply, 21), 2) +
           hexText(byteAt(reply, 22), 2);
}

// CSMI driver information: the driver name, then major, minor, build and release.
constexpr std::size_t kDriverName = 0, kDriverNameSize = 81, kDriverRevision = 162;
// CSMI controller status: the status word and the failure code.
constexpr std::size_t kControllerStatus = 0, kFailureCode = 8;
// CSMI controller configuration.
constexpr std::size_t kSlotNumber = 16, kSegmentValid = 24, kMakerSegment = 26, kSerialNumber = 52,
                      kSerialNumberSize = 81, kFirmwareRevision = 134, kOptionRomRevision = 142, kSegment = 172;

std::string controllerStatusText(const std::vector<std::uint8_t>& reply) {
    // "OK" is the one text that lets the configuration be read afterwards. A reply too short for
    // the status word reads as 0 and so becomes "UNKNOWN".
    switch (word32(reply, kControllerStatus)) {
    case 1: return "OK";
    case 2: {
        std::uint16_t code = word16(reply, kFailureCode);
        // A failure code of 12h gives "FAILED:0012"; a code of 0 adds nothing, so the bare text is
        // used.
        return code == 0 ? "FAILED" : "FAILED:" + hexText(code, 4);
    }
    case 3: return "OFFLINE";
    case 4: return "POWEROFF";
    default: return "UNKNOWN";
    }
}

// ---- The requests an adapter's identity read gave up on ----------------------

// The request that left the adapter of that node without its identity; none
// forgets the one an earlier discovery kept.
void keepUnreadIdentityRequest(const std::string& nodePath, const std::optional<Common::FailedRequest>& failed) {
    // The prefix and node path form the key, which unreadIdentityRequest must build in the same
    // way to find the entry.
    Common::keepFailedRequestOf("identity " + nodePath, failed);
}

// ---- Configuration manager --------------------------------------------------

std::string textProperty(platform::DevNode node, platform::DeviceProperty property) {
    std::u16string value;
    // A property that cannot be read comes back as an empty text, so callers cannot tell it from
    // one that is empty.
    if (platform::storageIo().textProperty(node, property, value) != platform::kCrSuccess) return {};
    return platform::toUtf8(value);
}

std::string firstHardwareId(platform::DevNode node) {
    std::vector<std::u16string> ids;
    if (platform::storageIo().textListProperty(node, platform::DeviceProperty::HardwareIds, ids) !=
            platform::kCrSuccess ||
        ids.empty())
        return {};
    // Windows lists hardware IDs from the most to the least specific, so for a PCI device the
    // first one carries the subsystem numbers that parseHardwareId needs.
    return platform::toUtf8(ids.front());
}

void readSlotText(platform::DevNode node, DeviceAddressFields& fields) {
    std::uint32_t number = 0;
    // A missing number and 0 both leave the field alone, so the caller's "UNKNOWN" stands.
    if (platform::storageIo().numberProperty(node, platform::DeviceProperty::UINumber, number) !=
            platform::kCrSuccess ||
        number == 0)
        return;
    fields[FieldSlot] = slotText(number, IsCellPlatform());
}

// IOCTL_STORAGE_QUERY_PROPERTY asks whether the adapter has a miniport
// property. A driver without one answers "not supported" (or "invalid
// function"); a node that cannot be opened, or any other error, reads
// nothing: the property is unread, and why says what failed.
enum class MiniportProperty { Exists, Absent, Unread };

// Opens the node for this one query and closes it again before judging the result. On Unread, why
// holds the reason; for the other two results it is not written.
MiniportProperty queryMiniportProperty(const DeviceAddressFields& fields, std::string& why) {
    platform::StorageIo& io = platform::storageIo();
    std::uint32_t error = 0;
    platform::StorageHandle handle =
        io.openNode(fields[FieldNodePath], platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
                    platform::kOpenExisting, 0, error);
    platform::StoragePropertyQuery query = {};
    query.propertyId = 5;  // StorageMiniportProperty
    query.queryType = 1;   // PropertyExistsQuery
    // The query that failed, as the thread keeps it (a node that did not
    // open sent none: nothing is kept).
    const auto failed = [&] {
        // The lambda captures by reference, so it reports the error as it stands when called,
        // after the query.
        const platform::RequestWait wait{
            platform::requestTimeoutSeconds(platform::kIoctlStorageQueryProperty, &query, sizeof query), {}};
        noteFailedIoControl(platform::kIoctlStorageQueryProperty, "", -1, error, platform::effectiveTimeoutSeconds(wait));
    };
    // Comes before the check of the handle, so that a node that did not open cannot leave an older
    // request to be kept as the reason.
    Common::forgetFailedRequest();
    if (handle == platform::kInvalidStorageHandle) {
        why = "its node could not be opened (error " + std::to_string(error) + ")";
        return MiniportProperty::Unread;
    }
    std::uint8_t out[512] = {};
    std::uint32_t returned = 0;
    // The bytes in out are not looked at; for an existence query the success of the call is the
    // answer.
    bool exists = io.ioControl(handle, platform::kIoctlStorageQueryProperty, &query, sizeof query, out, sizeof out,
                               returned, error);
    io.closeNode(handle);
    if (exists) return MiniportProperty::Exists;
    if (error == platform::kErrorNotSupported || error == platform::kErrorInvalidFunction)
        return MiniportProperty::Absent;
    why = "its storage property query failed (error " + std::to_string(error) + ")";
    failed();
    return MiniportProperty::Unread;
}

// Whether the adapter has a miniport property; a query that read nothing
// is asked once more, and when that reads nothing either, field 10 says so.
bool hasMiniportProperty(DeviceAddressFields& fields) {
    std::string why;
    MiniportProperty property = queryMiniportProperty(fields, why);
    if (property == MiniportProperty::Unread) property = queryMiniportProperty(fields, why);
    // Still unread after the second try: the request kept is that of the second try, or none if
    // the node did not open. The function then answers false, so the driver details are skipped
    // but the adapter is still listed.
    if (property == MiniportProperty::Unread) {
        fields[FieldUnreadIdentity] = why;
        keepUnreadIdentityRequest(fields[FieldNodePath], Common::lastFailedRequest());
    }
    return property == MiniportProperty::Exists;
}

// ---- Filling an adapter's address -------------------------------------------

const char* deviceKindText(EnStorageAdapterType kind) {
    // The text chosen here later selects the list in DiscoverStorageAdapters, so an adapter with
    // the wrong driver is listed among the array controllers.
    switch (kind) {
    case AdapterArrayController:
    case AdapterSisController:
    case AdapterPqiController:
    case AdapterWrongDriverController: return "ARRAY_CONTROLLER";
    case AdapterCsmiHba: return "CSMI_HBA";
    case AdapterNvme: return "NVME_DEVICE";
    default: return "DUMB_HBA";
    }
}

const std::string kControllerProtocolAddress = "CISS:0000000000000000";

// Expects field defaults to be in place already: it overwrites some of them and leaves the others.
// The driver details read afterwards may in turn replace the driver fields.
void fillByKind(EnStorageAdapterType kind, platform::DevNode node, DeviceAddressFields& fields) {
    fields[FieldDeviceKind] = deviceKindText(kind);
    switch (kind) {
    case AdapterArrayController:
        fields[FieldProtocol] = "0";
        fields[FieldProtocolAddress] = kControllerProtocolAddress;
        // Replaces the "NO" that discovery wrote just before, so this must run after the defaults.
        if (fields[FieldDriver] == "ZJCISSS3") fields[FieldRuvaloSupport] = "YES:ENABLED";
        break;
    case AdapterSisController:
        fields[FieldProtocol] = "2";
        fields[FieldDriverFile] = "archba.sys";
        fields[FieldDriverVersion] = textProperty(node, platform::DeviceProperty::DriverVersion);
        break;
    case AdapterPqiController:
        fields[FieldProtocol] = "4";
        fields[FieldProtocolAddress] = kControllerProtocolAddress;
        break;
    case AdapterWrongDriverController:
        // With no reply to name the driver file, the service name stands in for it.
        fields[FieldDriverFile] = fields[FieldDriver];
        fields[FieldDriverVersion] = textProperty(node, platform::DeviceProperty::DriverVersion);
        fields[FieldAdapterStatus] = "BAD_DRIVER";
        break;
    case AdapterCsmiHba:
    // Nothing to add for these two: the driver version the caller took from the device node stays.
    case AdapterNvme: break;
    default:
        fields[FieldDriverFile] = fields[FieldDriver];
        fields[FieldDriverVersion] = textProperty(node, platform::DeviceProperty::DriverVersion);
        break;
    }
}

// What of the driver details could not be read: the node, the driver
// information, the controller status or its configuration.
struct DetailsRead {
    // Can be false while unread is empty: a failed driver information request alone is worth a
    // second pass, but does not make the identity unread.
    bool whole = true;   // every request sent was answered
    std::string unread;  // what failed that leaves the adapter without its identity
    std::optional<Common::FailedRequest> request;  // the request that failed so
};

// Driver name and version, controller status and, for a good controller,
// its configuration, from the driver's CSMI interface.
DetailsRead readDriverDetailsOnce(EnStorageAdapterType kind, DeviceAddressFields& fields,
                                  AdapterDriverRequests& requests) {
    DetailsRead read;
    DeviceNode node(fields, false);
    // Chooses the request family. Array controllers use the "TVKCSMI" signature, the other kinds
    // that get here use "CSMIALL", and the configuration record is read differently for each.
    bool maker = kind == AdapterArrayController;
    std::vector<std::uint8_t> reply;
    const char* signature = maker ? "TVKCSMI" : "CSMIALL";
    const auto failed = [&](const std::string& what) {
        read.whole = false;
        if (!read.unread.empty()) return;
        read.unread = node.isOpen() ? std::string("its ") + signature + " " + what + " request failed"
                                    : "its node could not be opened (error " + std::to_string(node.lastError()) + ")";
        read.request = Common::lastFailedRequest();
    };

    if (requests.driverInfo(node, maker, reply)) {
        fields[FieldDriverFile] = textAt(reply, kDriverName, kDriverNameSize);
        fields[FieldDriverVersion] = std::to_string(word16(reply, kDriverRevision)) + "." +
                                     std::to_string(word16(reply, kDriverRevision + 2)) + "." +
                                     std::to_string(word16(reply, kDriverRevision + 4)) + "." +
                                     std::to_string(word16(reply, kDriverRevision + 6));
    } else {
        // Without it the driver goes unnamed; the adapter keeps its identity.
        read.whole = false;
    }
    // Set before the status request, so a failed request leaves "UNKNOWN" and the check below ends
    // the pass.
    fields[FieldAdapterStatus] = "UNKNOWN";
    // Runs even when the driver information failed; with an empty file name the version comes back
    // unchanged.
    fields[FieldDriverVersion] = readDriverFileVersion(fields[FieldDriverFile], fields[FieldDriverVersion]);

    // Emptied so that nothing of the previous record can be read as part of the next one.
    reply.clear();
    if (requests.controllerStatus(node, maker, reply))
        fields[FieldAdapterStatus] = controllerStatusText(reply);
    else
        failed("controller status");
    // A controller that reports a state such as "OFFLINE" has answered, so the pass still counts
    // as whole, though serial number and PCI location stay unfilled.
    if (fields[FieldAdapterStatus] != "OK") return read;

    reply.clear();
    if (!requests.controllerConfig(node, maker, reply)) {
        failed("controller configuration");
        return read;
    }
    if (maker) {
        if (fields[FieldDriver] == "ZJSA3") fields[FieldSlot] = "S:" + std::to_string(word16(reply, kSlotNumber));
        std::string serial = textAt(reply, kSerialNumber, kSerialNumberSize);
        // Ten zeros are taken as no serial number and stored as an empty text.
        fields[FieldSerialNumber] = serial == "0000000000" ? std::string() : serial;
        // The segment counts when its valid word is not 0; otherwise the location starts with
        // "0000".
        unsigned segment = word16(reply, kSegmentValid) != 0 ? word16(reply, kMakerSegment) : 0;
        fields[FieldPciLocation] = pciLocationText(segment, reply);
    } else {
        fields[FieldSerialNumber] = textAt(reply, kSerialNumber, kSerialNumberSize);
        // This record form has its segment at offset 172 and without a valid word, unlike the one
        // above.
        fields[FieldPciLocation] = pciLocationText(word16(reply, kSegment), reply);
        // A PQI controller also comes through this branch, but its firmware and option ROM fields
        // are left alone.
        if (kind == AdapterCsmiHba) {
            fields[FieldFirmwareVersion] = revisionText(reply, kFirmwareRevision);
            fields[FieldOptionRomVersion] = revisionText(reply, kOptionRomRevision);
        }
    }
    return read;
}

// The driver details; when a request failed, all of them once more from the
// fields as they were. When the adapter's status or configuration is still
// not read, field 10 says what failed.
void readDriverDetails(EnStorageAdapterType kind, DeviceAddressFields& fields, AdapterDriverRequests& requests) {
    const DeviceAddressFields before = fields;
    DetailsRead read = readDriverDetailsOnce(kind, fields, requests);
    if (read.whole) return;
    fields = before;
    read = readDriverDetailsOnce(kind, fields, requests);
    // Empty when the second pass was whole, or when it lacked nothing but the driver information.
    if (read.unread.empty()) return;
    fields[FieldUnreadIdentity] = read.unread;
    keepUnreadIdentityRequest(fields[FieldNodePath], read.request);
}

// Narrows whatever the predicate supplied to the kinds handled here; any other value becomes
// AdapterOther.
EnStorageAdapterType handledKind(EnStorageAdapterType kind) {
    switch (kind) {
    case AdapterArrayController:
    case AdapterSisController:
    case AdapterPqiController:
    case AdapterWrongDriverController:
    case AdapterCsmiHba:
    case AdapterNvme: return kind;
    default: return AdapterOther;
    }
}

void logDiscovered(const char* what, const DeviceAddressFields& fields) {
    Common::debugLog(Common::DebugDiscovery, "Discovered %s. BaseID: %s. Node: %s. Driver ID: %s", what,
                     fields[FieldBaseId].c_str(), fields[FieldNodePath].c_str(), fields[FieldDriver].c_str());
}

// An IDE channel takes its controller's identity; its own location stays in field 27.
void takeIdeControllerIdentity(platform::DevNode node, DeviceAddressFields& fields, std::string& location) {
    platform::StorageIo& io = platform::storageIo();
    platform::DevNode parent = 0;
    // Both lookups come before the first write, so a failure leaves the channel's own identity and
    // location intact.
    if (io.parentOf(node, parent) != platform::kCrSuccess) return;
    std::u16string id;
    if (io.deviceId(parent, id) != platform::kCrSuccess) return;
    fields[FieldDescription] = textProperty(parent, platform::DeviceProperty::DeviceDesc);
    fields[FieldBaseId] = platform::toUtf8(id);
    // Overwrites the caller's text, so the PCI location is then formatted from the controller and
    // not from the channel.
    location = textProperty(parent, platform::DeviceProperty::LocationInfo);
    // The result is not checked: if the parent's ID cannot be parsed, the PCI fields keep what the
    // channel's own ID gave.
    parseHardwareId(firstHardwareId(parent),
                    Common::toUpper(textProperty(parent, platform::DeviceProperty::Service)), fields);
}

}  // namespace

// Takes the same node path text as field FieldNodePath held during discovery. The entry is dropped
// when a later discovery reaches that adapter again.
std::optional<Common::FailedRequest> unreadIdentityRequest(const std::string& nodePath) {
    return Common::failedRequestOf("identity " + nodePath);
}

// ---- The driver table ---------------------------------------------------------

const AdapterDriverTable& adapterDriverTable() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static const AdapterDriverTable& table = platform::untilUnload(new AdapterDriverTable([] {
        AdapterDriverTable t;
        // Service names are in upper case because discovery upper-cases the service before it
        // stores it in the driver field.
        const std::pair<const char*, EnStorageAdapterType> rows[] = {
            {"ZJCISSS2", AdapterArrayController},   {"ZJCISSS3", AdapterArrayController},
            {"ZJAHCISR", AdapterArrayController},   {"ZJSA2", AdapterArrayController},
            {"ZJSA3", AdapterArrayController},      {"VORELDQ", AdapterArrayController},
            {"VORELDQA", AdapterArrayController},   {"VORELDQ2", AdapterArrayController},
            {"VORELDQ2A", AdapterArrayController},  {"VORELSWR", AdapterArrayController},
            {"ZJSAMD", AdapterArrayController},     {"ZJCISSS", AdapterArrayController},
            {"ARCHBA", AdapterSisController},       {"LSI_SAS2", AdapterCsmiHba},
            {"PMCPQIS", AdapterPqiController},      {"VORELPQI", AdapterPqiController},
            {"VORELSAMD", AdapterPqiController},    {"IANVME", AdapterNvme},
            {"NVME", AdapterNvme},                  {"STORNVME", AdapterNvme},
        };
        for (const auto& [service, kind] : rows) t.insert(Common::pair<std::string, EnStorageAdapterType>(service, kind));
        return t;
    }()));
    return table;
}

bool lookupAdapterDriver(const std::string& service, EnStorageAdapterType& kind) {
    const AdapterDriverTable& table = adapterDriverTable();
    auto found = table.find(service);
    // An unlisted service leaves kind as the caller set it.
    if (found == table.end()) return false;
    kind = found->second;
    return true;
}

bool StorageAdapterDiscoveryPredicate::accept(const DeviceAddressFields&, EnStorageAdapterType& kind) {
    // Does not consult the driver table: with this predicate the adapters are all accepted as
    // AdapterOther and end in the list of others.
    kind = AdapterOther;
    return true;
}

// ---- Texts ----------------------------------------------------------------------

std::string formatPciLocation(const std::string& location) {
    Scanner scan(location);
    long long bus = 0, device = 0, function = 0;
    // The comma operator skips blanks and then yields the result of the literal. "PCI bus 3,
    // device 31, function 2" gives "FFFF031F02", where the leading FFFF stands for the segment,
    // which the text does not carry.
    bool read = scan.literal("PCI") && (scan.spaces(), scan.literal("bus")) && scan.decimal(bus) &&
                scan.literal(",") && (scan.spaces(), scan.literal("device")) && scan.decimal(device) &&
                scan.literal(",") && (scan.spaces(), scan.literal("function")) && scan.decimal(function);
    if (!read) return "FFFFFFFFFF";
    // Keeps the low byte so that each part has exactly two digits; a bus of 256 would show as
    // "00".
    return "FFFF" + hexText(unsigned(bus & 0xFF), 2) + hexText(unsigned(device & 0xFF), 2) +
           hexText(unsigned(function & 0xFF), 2);
}

bool parseHardwareId(const std::string& hardwareId, const std::string& service, DeviceAddressFields& fields) {
    Scanner scan(hardwareId);
    unsigned vendor = 0, device = 0, subsystem = 0, subsystemVendor = 0;
    // The subsystem part holds the device number first and the vendor second, and is stored the
    // other way round. "PCI\VEN_1111&DEV_2222&SUBSYS_33334444" gives "11112222" and "44443333".
    if (scan.literal("PCI\\VEN_") && scan.hex4(vendor) && scan.literal("&DEV_") && scan.hex4(device) &&
        scan.literal("&SUBSYS_") && scan.hex4(subsystem) && scan.hex4(subsystemVendor)) {
        fields[FieldPciId] = hexText(vendor, 4) + hexText(device, 4);
        fields[FieldPciSubsystemId] = hexText(subsystemVendor, 4) + hexText(subsystem, 4);
        return true;
    }
    // An IDE channel has no PCI ID of its own. The zeros keep it from being skipped, and its
    // controller's numbers may replace them later.
    if (service == "ATAPI") {
        fields[FieldPciId] = "00000000";
        fields[FieldPciSubsystemId] = "00000000";
        return true;
    }
    // The fields are untouched here, and discovery drops the adapter on this answer.
    return false;
}

std::string slotText(std::uint32_t number, bool cellPlatform) {
    if (number == 0) return "UNKNOWN";
    std::string digits = std::to_string(number);
    if (!cellPlatform) return "S:" + digits;
    // Padding to five digits fixes the positions cut below: 12345 gives "C:0:0:1:2:3:45", and 123
    // becomes 00123 and gives "C:0:0:0:0:1:23". A longer number does not fit the scheme and reads
    // as unknown.
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    if (digits.size() > 5) return "C:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN";
    return "C:0:0:" + digits.substr(0, 1) + ":" + digits.substr(1, 1) + ":" + digits.substr(2, 1) + ":" +
           digits.substr(3, 2);
}

std::string readDriverFileVersion(const std::string& driverFile, const std::string& version) {
    // The name comes from the driver's own reply: only a bare file name is
    // looked up, so that no reply can point the lookup anywhere else.
    if (driverFile.empty() || driverFile.find_first_of("\\/:") != std::string::npos ||
        driverFile.find("..") != std::string::npos)
        return version;
    platform::StorageIo& io = platform::storageIo();
    std::string folder = io.windowsDirectory();
    if (folder.empty()) return version;
    std::optional<std::string> fileVersion = io.fileVersionText(folder + "\\system32\\drivers\\" + driverFile);
    if (!fileVersion) return version;

    const char* passWord = nullptr;
    // This search just settles the spelling; the scan below still requires the word to be the
    // second one in the text.
    if (fileVersion->find("Pass") != std::string::npos) passWord = "Pass";
    else if (fileVersion->find("pass") != std::string::npos) passWord = "pass";
    if (!passWord) return version;
    Scanner scan(*fileVersion);
    std::string first;
    unsigned long long pass = 0;
    if (scan.word(first, 99) && (scan.spaces(), scan.literal(passWord)) && scan.unsignedDecimal(pass) && pass != 0)
        return version + " Pass " + std::to_string(pass);
    return version;
}

// ---- Discovery --------------------------------------------------------------------

unsigned DiscoverStorageAdapters(Common::list<std::string>& arrayControllers, Common::list<std::string>& csmiAdapters,
                                 Common::list<std::string>& nvmeAdapters, Common::list<std::string>& otherAdapters,
                                 StorageAdapterDiscoveryPredicate& predicate) {
    // Supplies the miniport's own requests; the overload below lets a caller pass different ones.
    return DiscoverStorageAdapters(arrayControllers, csmiAdapters, nvmeAdapters, otherAdapters, predicate,
                                   miniportAdapterDriverRequests());
}

unsigned DiscoverStorageAdapters(Common::list<std::string>& arrayControllers, Common::list<std::string>& csmiAdapters,
                                 Common::list<std::string>& nvmeAdapters, Common::list<std::string>& otherAdapters,
                                 StorageAdapterDiscoveryPredicate& predicate, AdapterDriverRequests& requests) {
    adapterDriverTable();
    platform::StorageIo& io = platform::storageIo();
    std::vector<std::u16string> interfaces;
    // A failed enumeration answers 0, the same as a system without adapters. The four lists are
    // appended to and not cleared.
    if (io.deviceInterfaces(platform::kStoragePortInterface, interfaces) != platform::kCrSuccess) return 0;

    unsigned count = 0;
    for (const std::u16string& path : interfaces) {
        // An empty path ends the walk, whereas an interface whose node cannot be found is merely
        // skipped.
        if (path.empty()) break;
        std::u16string instanceId;
        if (io.interfaceInstanceId(path, instanceId) != platform::kCrSuccess) continue;

        DeviceAddressFields fields;
        platform::DevNode node = 0;
        if (io.locateDevNode(instanceId, node) != platform::kCrSuccess) continue;

        fields[FieldBaseId] = textProperty(node, platform::DeviceProperty::InstanceId);
        fields[FieldNodePath] = platform::toUtf8(path);
        std::string hardwareId = firstHardwareId(node);
        fields[FieldDriver] = Common::toUpper(textProperty(node, platform::DeviceProperty::Service));
        // Drops adapters that are neither PCI nor ATAPI before the predicate sees them or any
        // request is sent for them.
        if (!parseHardwareId(hardwareId, fields[FieldDriver], fields)) continue;

        EnStorageAdapterType kind = AdapterOther;
        if (!predicate.accept(fields, kind)) continue;
        kind = handledKind(kind);

        // What an earlier discovery could not read of it is read afresh.
        keepUnreadIdentityRequest(fields[FieldNodePath], std::nullopt);
        fields[FieldRuvaloSupport] = "NO";
        fields[FieldSlot] = "UNKNOWN";
        readSlotText(node, fields);
        fields[FieldDriverVersion] = textProperty(node, platform::DeviceProperty::DriverVersion);

        fillByKind(kind, node, fields);
        // The kind is tested first because hasMiniportProperty opens the node and may write field
        // 10; other kinds must not get that far.
        if ((kind == AdapterArrayController || kind == AdapterPqiController || kind == AdapterCsmiHba) &&
            hasMiniportProperty(fields))
            readDriverDetails(kind, fields, requests);

        if (kind == AdapterSisController) {
            // A search that failed (field 10 says what failed) is no answer
            // that the controller has no virtual SEP: it is asked once more,
            // and still failing, the controller is one whose status could
            // not be read, never a plain adapter.
            bool found = requests.findVirtualSEP(fields);
            // Field 10 separates a failed search from a plain "none"; the search clears it on
            // entry, so after the second try it describes that try alone.
            if (!found && !fields[FieldUnreadIdentity].empty()) found = requests.findVirtualSEP(fields);
            if (!found && !fields[FieldUnreadIdentity].empty())
                keepUnreadIdentityRequest(fields[FieldNodePath], Common::lastFailedRequest());
            if (found || !fields[FieldUnreadIdentity].empty()) {
                // After a failed search the controller keeps its kind, but without "OK", since
                // nothing confirmed its state.
                if (found) fields[FieldAdapterStatus] = "OK";
                fields[FieldPciLocation] = formatPciLocation(textProperty(node, platform::DeviceProperty::LocationInfo));
            } else {
                // Changing the kind text here is enough to send the adapter to the list of others,
                // as the text is read after this block.
                fields[FieldDeviceKind] = "DUMB_HBA";
                Common::debugLog(Common::DebugDiscovery, "Virtual SEP node was not found");
            }
            fields[FieldDiskDevicePath].clear();
            fields[FieldDescription] = textProperty(node, platform::DeviceProperty::DeviceDesc);
        }
        if (kind == AdapterWrongDriverController)
            fields[FieldPciLocation] = formatPciLocation(textProperty(node, platform::DeviceProperty::LocationInfo));

        // Refers to the field itself, read once the steps above have settled it; the branches
        // below do not change it.
        const std::string& deviceKind = fields[FieldDeviceKind];
        if (deviceKind == "ARRAY_CONTROLLER") {
            fields[FieldDescription] = textProperty(node, platform::DeviceProperty::DeviceDesc);
            logDiscovered("Quorin/HBA Controller", fields);
            // The address is joined into one text here, so a field has to be filled before this
            // call to be part of it.
            arrayControllers.push_back(JoinDeviceAddress(fields));
        } else if (deviceKind == "CSMI_HBA") {
            logDiscovered("CSMI HBA Controller", fields);
            csmiAdapters.push_back(JoinDeviceAddress(fields));
        } else if (deviceKind == "NVME_DEVICE") {
            logDiscovered("NVME Device", fields);
            fields[FieldDiskDevicePath].clear();
            fields[FieldDescription] = textProperty(node, platform::DeviceProperty::DeviceDesc);
            fields[FieldPciLocation] = formatPciLocation(textProperty(node, platform::DeviceProperty::LocationInfo));
            nvmeAdapters.push_back(JoinDeviceAddress(fields));
        } else {
            fields[FieldDiskDevicePath].clear();
            fields[FieldDescription] = textProperty(node, platform::DeviceProperty::DeviceDesc);
            std::string location = textProperty(node, platform::DeviceProperty::LocationInfo);
            // "Channel 0" matches; a shorter or empty location compares unequal and is treated as
            // an ordinary one.
            if (location.compare(0, 8, "Channel ") == 0) {
                // Saved before the next call, which may replace the location with the
                // controller's.
                fields[FieldIdeChannel] = location;
                takeIdeControllerIdentity(node, fields, location);
            }
            // An empty location leaves the field as it is; a text that cannot be parsed writes
            // "FFFFFFFFFF".
            if (!location.empty()) fields[FieldPciLocation] = formatPciLocation(location);
            otherAdapters.push_back(JoinDeviceAddress(fields));
        }
        // Counts adapters that were put in a list; those skipped by a continue above are not
        // included.
        ++count;
    }
    return count;
}

}  // namespace Interface::SysMod::Discovery
