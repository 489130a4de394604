// The devices an array controller lists (CISS REPORT PHYSICAL LUNS and
// REPORT LOGICAL LUNS, extended format), and the addresses built from a
// number alone.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "varn/commands/retry_rule.h"
#include "varn/commands/scsi_command.h"
#include "varn/common/debug_log.h"
#include "varn/common/failed_request.h"
#include "varn/sysmod/command_entry_points.h"
#include "varn/sysmod/device_node.h"
#include "varn/sysmod/devices_behind_controllers.h"

namespace Interface::SysMod::Discovery {
namespace {

constexpr std::uint8_t kReportPhysicalLuns = 0xC3;
constexpr std::uint8_t kReportLogicalLuns = 0xC2;
constexpr std::uint8_t kReportLogicalLunsSis = 0xC4;
constexpr std::uint8_t kExtendedPhysical = 0x02;
constexpr std::uint8_t kExtendedLogical = 0x01;
constexpr std::uint32_t kReportTimeout = 1000;
constexpr std::uint8_t kScsiGood = 0x00;

DeviceAddressFields split(const std::string& address) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    return fields;
}

// 28 empty fields but the controller's base identifier and node path.
DeviceAddressFields behind(const DeviceAddressFields& controller) {
    DeviceAddressFields fields;
    fields[FieldBaseId] = controller[FieldBaseId];
    fields[FieldNodePath] = controller[FieldNodePath];
    return fields;
}

// Writes two digits a byte, high half first and in the order of the bytes: 0x0A 0xF3 gives "0AF3",
// and the 8 address bytes of an entry give 16 digits.
std::string upperHex(const std::uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// Reads four bytes, most significant first: 00 00 00 30 gives 48. The casts come before the shifts
// because a promoted int could not hold a first byte of 0x80 or more shifted by 24.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// One report request into the buffer (its size is the allocation length).
// True when it was delivered and the controller answered GOOD; received
// is what the road says came back, never more than the buffer.
bool sendReport(const std::string& address, std::uint8_t opcode, std::uint8_t format,
                std::vector<std::uint8_t>& buffer, std::size_t& received) {
    // The allocation length goes into CDB bytes 6 to 9, most significant first; a buffer of 8
    // bytes gives 00 00 00 08. Resizing the buffer is therefore how readReport chooses how much to
    // ask for.
    auto allocation = static_cast<std::uint32_t>(buffer.size());
    std::uint8_t cdb[12] = {opcode,
                            format,
                            0,
                            0,
                            0,
                            0,
                            static_cast<std::uint8_t>(allocation >> 24),
                            static_cast<std::uint8_t>(allocation >> 16),
                            static_cast<std::uint8_t>(allocation >> 8),
                            static_cast<std::uint8_t>(allocation),
                            0,
                            0};
    std::uint8_t sense[32] = {};
    Command::SCSIRequest request;
    request.direction = DataIn;
    request.timeout = kReportTimeout;
    request.cdb = cdb;
    request.cdbLength = sizeof cdb;
    request.data = buffer.data();
    request.dataLength = allocation;
    request.sense = sense;
    request.senseLength = sizeof sense;
    // A CHECK CONDITION leaves no list in the buffer. The retry rule
    // remembers the controller by the address the list is asked of.
    RetryRule rule(ioRetryClock(), address, scsiCommandKey(request));
    // Drops what an earlier request left, so that the failure DiscoverCISSPhysicalDevices picks up
    // afterwards belongs to this report.
    Common::forgetFailedRequest();
    if (!sendRequestByTheRule(rule, request, [&] { return Command::SendSCSICommand(address, request); }) ||
        request.scsiStatus != kScsiGood) {
        // The sense length in the request is capped at the local array, since the request was
        // handed out by reference and its length may have changed.
        noteFailedScsiRequest(request, sense, std::min<std::uint32_t>(request.senseLength, sizeof sense));
        return false;
    }
    // The buffer's size is the last bound: whatever the send left in the request's two lengths,
    // parsing that trusts received stays inside the buffer.
    received = std::min<std::size_t>({request.transferred, request.dataLength, buffer.size()});
    return true;
}

// The two-step report: the 8-byte header first, then the whole list. The
// buffer keeps the reply; entries is the number of whole entries it holds.
// A list the reply's end cuts (fewer entries came than it announces, as far
// as they were asked for) is not read: a device past the cut is not gone.
// False when the list holds no entry; `empty` tells a list that came back
// and holds none from one that could not be read.
// A report that came back GOOD and cut short of what it holds: the request
// it gave up on, with the bytes that came.
void noteCutReport(std::uint8_t opcode, std::size_t received) {
    Common::noteFailedRequest(Common::cutReply("scsi", opcode, -1, received));
}

// On each false return entries is 0. On true, entry i starts at kCISSReportHeader + i *
// kCISSReportEntry in reply for every i below entries, which is what both discovery loops rely on.
bool readReport(const std::string& address, std::uint8_t opcode, std::uint8_t format,
                std::vector<std::uint8_t>& reply, std::size_t& entries, bool* empty = nullptr) {
    entries = 0;
    if (empty) *empty = false;
    // The buffer is just the header here, so the first request fetches the announced length
    // without the list.
    reply.assign(kCISSReportHeader, 0);
    std::size_t received = 0;
    if (!sendReport(address, opcode, format, reply, received)) return false;
    // The announced length fills the first four bytes; with fewer received, the zeros of the
    // buffer would pass for an empty list.
    if (received < 4) {
        noteCutReport(opcode, received);
        return false;
    }
    std::size_t announced = be32(reply.data());
    // Only an announced length of exactly 0 is an empty list. A length above 0 but below one entry
    // also returns false, yet leaves empty false, so the caller treats the list as unread.
    if (announced / kCISSReportEntry == 0) {
        if (empty) *empty = announced == 0;
        return false;
    }
    // The second request asks for the whole list, but never for more than
    // one entry per device number.
    std::size_t length = std::min(announced, kCISSReportEntry * kCISSReportMaxEntries);
    // Replaces the header reply with zeros, so nothing of the first answer can be taken for part
    // of the second.
    reply.assign(length + kCISSReportHeader, 0);
    if (!sendReport(address, opcode, format, reply, received)) return false;
    entries = CISSReportEntryCount(reply.data(), received);
    // The length is read again because the list may change between the requests, and is capped at
    // what was asked for. With 24-byte entries and an 8-byte header: 48 bytes asked for, 72 now
    // announced and 32 received make 2 entries expected but 1 held, so the whole list is dropped.
    if (entries < std::min<std::size_t>(be32(reply.data()), length) / kCISSReportEntry) {
        entries = 0;
        noteCutReport(opcode, received);
    }
    return entries != 0;
}

}  // namespace

// Counts whole entries, limited by both the announced length and the bytes that came. With 24-byte
// entries and an 8-byte header, 72 announced and 56 received leave 48 held, so 2.
std::size_t CISSReportEntryCount(const std::uint8_t* reply, std::size_t received) {
    if (received < 4) return 0;
    std::size_t announced = be32(reply);
    // The comparison keeps the unsigned subtraction from wrapping to a huge count when the reply
    // ends inside the header.
    std::size_t held = received > kCISSReportHeader ? received - kCISSReportHeader : 0;
    return std::min(announced, held) / kCISSReportEntry;
}

// Reads up to byte 17 of the entry, so the caller must pass a whole one. False means the entry is
// to be skipped, and device then has no kind, key or number set by this call.
bool DecodeCISSPhysicalEntry(const std::uint8_t* entry, CISSPhysicalDevice& device) {
    std::uint8_t type = entry[16];
    // Decided before the test of byte 3, so an entry of this type is never skipped; its number is
    // byte 0 alone.
    if (type == 7) {
        device.kind = "EXTERNAL_ARRAY_CONTROLLER";
        device.key = KeyExternalArrayController;
        device.number = entry[0];
        return true;
    }
    if (entry[3] & 0x3F) return false;
    // The low six bits of byte 7 count from 1, hence the 256 taken off: byte 7 = 0x41 and byte 6 =
    // 5 give 1 * 256 + 5 - 256 = 5.
    device.number = static_cast<std::uint16_t>((entry[7] & 0x3F) * 256 + entry[6] - 256);
    switch (type) {
    case 1:
    case 2:
    case 9:
        // These three types share one branch; bit 0 of byte 17 alone tells a tape drive from a
        // physical drive.
        if (entry[17] & 0x01) {
            device.kind = "TAPE_DRIVE";
            device.key = KeyTapeDrive;
        } else {
            device.kind = "PHYSICAL_DRIVE";
            device.key = KeyPhysicalDrive;
        }
        break;
    case 5:
        device.kind = "EXPANDER";
        device.key = KeyExpander;
        break;
    case 6:
        device.kind = "SEP";
        device.key = KeySep;
        break;
    default:
        device.kind = "UNKNOWN";
        // A type without a case is still reported and counted, filed under its raw type value
        // instead of a named key.
        device.key = type;
        break;
    }
    return true;
}

// The entry's first 8 bytes become the device's own protocol address, while the controller's moves
// to the parent field, so the address says both where to send and through what.
std::string BuildCISSPhysicalAddress(const DeviceAddressFields& controller, const std::uint8_t* entry,
                                     const CISSPhysicalDevice& device) {
    DeviceAddressFields fields = behind(controller);
    fields[FieldProtocol] = controller[FieldProtocol];
    fields[FieldProtocolAddress] = "CISS:" + upperHex(entry, 8);
    fields[FieldParentProtocolAddress] = controller[FieldProtocolAddress];
    fields[FieldDeviceKind] = device.kind;
    fields[FieldDeviceNumber] = std::to_string(device.number);
    return JoinDeviceAddress(fields);
}

std::string BuildCISSLogicalAddress(const DeviceAddressFields& controller, const std::uint8_t* entry,
                                    bool& external) {
    DeviceAddressFields fields = behind(controller);
    fields[FieldProtocol] = controller[FieldProtocol];
    fields[FieldProtocolAddress] = "CISS:" + upperHex(entry, 8);
    fields[FieldParentProtocolAddress] = controller[FieldProtocolAddress];
    // Low byte first, unlike the lengths in the report header: bytes 05 01 give 5 + 256 = 261.
    fields[FieldDeviceNumber] = std::to_string(entry[0] | entry[1] << 8);
    const std::uint8_t* identifier = entry + 8;
    fields[FieldDeviceIdentifier] = upperHex(identifier, 16);
    external = entry[4] == 1;
    if (external) {
        fields[FieldDeviceKind] = "EXTERNAL_LOGICAL_DEVICE";
        if (controller[FieldPciSubsystemId] == kExternalArrayBridgeSubsystem) {
            std::uint8_t reversed[16];
            // Reverses the bytes inside each group of four and keeps the groups in order: position
            // 0 takes byte 3, position 5 takes byte 6. The result replaces the identifier set
            // above.
            for (std::size_t i = 0; i < 16; ++i) reversed[i] = identifier[(i & ~std::size_t{3}) + 3 - (i & 3)];
            fields[FieldDeviceIdentifier] = upperHex(reversed, 16);
        }
    } else {
        fields[FieldDeviceKind] = "LOCAL_LOGICAL_DEVICE";
    }
    return JoinDeviceAddress(fields);
}

// Both containers are emptied first, even if the report then fails. The result counts external and
// local entries together; 0 can mean an empty list or an unread one, as readReport's empty flag is
// not asked for.
unsigned DiscoverLogicalDevices(const std::string& address, Common::list<std::string>& external,
                                LogicalDeviceAddresses& local) {
    external.clear();
    local.clear();
    DeviceAddressFields controller = split(address);
    std::uint8_t opcode =
        Common::toUInt16(controller[FieldProtocol]) == ProtocolSis ? kReportLogicalLunsSis : kReportLogicalLuns;
    std::vector<std::uint8_t> reply;
    std::size_t entries = 0;
    if (!readReport(address, opcode, kExtendedLogical, reply, entries)) return 0;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = reply.data() + kCISSReportHeader + i * kCISSReportEntry;
        bool isExternal = false;
        std::string device = BuildCISSLogicalAddress(controller, entry, isExternal);
        // External devices keep the order of the list. Local ones are keyed by the same two-byte
        // number that BuildCISSLogicalAddress puts into the address, so key and address agree.
        if (isExternal) external.push_back(device);
        else local.insert(Common::pair<unsigned short, std::string>(
                 static_cast<unsigned short>(entry[0] | entry[1] << 8), device));
    }
    return static_cast<unsigned>(entries);
}

// Builds the address from the number without asking the controller: number 3 gives "BMIC:3". The
// container is not cleared, and a number already in it keeps its address and returns 0.
unsigned DiscoverLocalLogicalDrives(const std::string& address, std::uint16_t number,
                                    LogicalDeviceAddresses& drives) {
    if (drives.find(number) != drives.end()) return 0;
    DeviceAddressFields controller = split(address);
    DeviceAddressFields fields = behind(controller);
    fields[FieldProtocol] = controller[FieldProtocol];
    fields[FieldProtocolAddress] = "BMIC:" + std::to_string(number);
    fields[FieldParentProtocolAddress] = controller[FieldProtocolAddress];
    fields[FieldDeviceKind] = "LOCAL_LOGICAL_DRIVE";
    fields[FieldDeviceNumber] = std::to_string(number);
    drives.insert(Common::pair<unsigned short, std::string>(number, JoinDeviceAddress(fields)));
    return 1;
}

// Sends no request, so true says only that an address was appended, not that a device answers
// there. The protocol address is a bare "CISS:" because no entry supplied its 8 bytes; kind and
// parent stay empty.
bool DiscoverMaskedPhysicalDevice(const std::string& address, std::uint16_t number,
                                  Common::list<std::string>& devices) {
    DeviceAddressFields controller = split(address);
    if (controller[FieldDeviceKind] != "ARRAY_CONTROLLER") return false;
    DeviceAddressFields fields = behind(controller);
    fields[FieldProtocol] = std::to_string(ProtocolNone);
    fields[FieldProtocolAddress] = "CISS:";
    fields[FieldDeviceNumber] = std::to_string(number);
    devices.push_back(JoinDeviceAddress(fields));
    return true;
}

}  // namespace Interface::SysMod::Discovery

using namespace Interface::SysMod;

namespace {

// Keeping and looking up both build their key here; a change to the text in only one of them would
// lose the kept request.
std::string deviceListKey(const std::string& address) { return "device list " + address; }

}  // namespace

std::optional<Common::FailedRequest> UnreadDeviceListRequest(const std::string& address) {
    return Common::failedRequestOf(deviceListKey(address));
}

void KeepUnreadDeviceListRequest(const std::string& address, const std::optional<Common::FailedRequest>& failed) {
    Common::keepFailedRequestOf(deviceListKey(address), failed);
}

// Adds to the container without clearing it; DiscoverUnmaskedPhysicalDevices does that beforehand.
unsigned DiscoverCISSPhysicalDevices(const std::string& address, PhysicalDeviceContainer& devices) {
    std::vector<std::uint8_t> reply;
    std::size_t entries = 0;
    bool empty = false;
    const bool read = Discovery::readReport(address, Discovery::kReportPhysicalLuns, Discovery::kExtendedPhysical,
                                            reply, entries, &empty);
    // A controller without devices answers an empty list: that is read.
    KeepUnreadDeviceListRequest(address, read || empty ? std::nullopt : Common::lastFailedRequest());
    if (!read) {
        // Leaves the controller's address as a marker, so that a caller can tell an unread list
        // from a controller without devices; both return 0.
        if (!empty) devices[KeyUnreadDeviceList].push_back(address);
        return 0;
    }
    DeviceAddressFields controller;
    SplitDeviceAddress(address, controller);
    unsigned count = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = reply.data() + Discovery::kCISSReportHeader + i * Discovery::kCISSReportEntry;
        Discovery::CISSPhysicalDevice device;
        // Skipped entries are neither stored nor counted, so the result can be lower than the
        // number of entries in the report.
        if (!Discovery::DecodeCISSPhysicalEntry(entry, device)) continue;
        devices[device.key].push_back(Discovery::BuildCISSPhysicalAddress(controller, entry, device));
        ++count;
    }
    return count;
}

unsigned DiscoverUnmaskedPhysicalDevices(const std::string& address, PhysicalDeviceContainer& devices) {
    devices.clear();
    Common::debugLog(Common::DebugDiscovery, "Entered DiscoverUnmaskedPhysicalDevices");
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    // Any kind other than "ARRAY_CONTROLLER", an empty one included, takes the CSMI road. On the
    // CISS road the marker of an unread list is not counted, so 0 may come with a container that
    // is not empty.
    unsigned count = fields[FieldDeviceKind] == "ARRAY_CONTROLLER" ? DiscoverCISSPhysicalDevices(address, devices)
                                                                   : DiscoverCSMIPhysicalDevices(address, devices);
    Common::debugLog(Common::DebugDiscovery, "DiscoverUnmaskedPhysicalDevices discovered %d devices",
                     static_cast<int>(count));
    return count;
}
