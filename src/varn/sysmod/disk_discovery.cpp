/*
 * Finds the disks below an adapter in the system's device tree and turns each one into a device
 * address. DiscoverIDEChannels walks the child nodes and hands their instance ids to DiscoverDisk,
 * which looks up the disk interface path and lets readDisk query the opened node. The raw replies
 * go to decoders that take the number of bytes received as their limit and fill the address
 * fields. A disk that fails two readings still enters the list, under an unread address that
 * carries the cause, but is not counted.
 */
#include "varn/sysmod/disk_discovery.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/storage_io.h"
#include "platform/storage_records.h"
#include "platform/text.h"
#include "varn/commands/data_direction.h"
#include "varn/common/text_helpers.h"
#include "varn/sysmod/device_node.h"
#include "varn/sysmod/request_workers.h"

namespace Interface::SysMod::Discovery {
namespace {

using namespace platform;

// Size of the reply buffer for property queries. offsetInRange and the wholeness check in readDisk
// depend on it too, so they move with it.
constexpr std::uint32_t kQueryReplyBytes = 8192;
// Has to agree with the allocation length in the INQUIRY CDB of identifierFromInquiry, where bytes
// 3 and 4 hold 0400h, which is 1024.
constexpr std::uint32_t kVpdReplyBytes = 1024;
constexpr std::size_t kMaxInstanceIdChars = 512;

// A field that does not lie wholly within the reply reads as 0. The decoders rely on this: 0 means
// no identifiers, no next entry or no text offset.
std::uint16_t le16At(const std::uint8_t* p, std::size_t length, std::size_t at) {
    return at + 2 <= length ? static_cast<std::uint16_t>(p[at] | p[at + 1] << 8) : 0;
}

std::uint32_t le32At(const std::uint8_t* p, std::size_t length, std::size_t at) {
    if (at + 4 > length) return 0;
    return std::uint32_t(p[at]) | std::uint32_t(p[at + 1]) << 8 | std::uint32_t(p[at + 2]) << 16 |
           std::uint32_t(p[at + 3]) << 24;
}

// A zero-terminated text at the offset, ending at the reply's end at the
// latest; control characters read as blanks.
std::string textAt(const std::uint8_t* reply, std::size_t length, std::size_t offset) {
    std::string text;
    for (std::size_t i = offset; i < length && reply[i] != 0; ++i) text.push_back(static_cast<char>(reply[i]));
    return Common::blankControlCharacters(text);
}

std::string hexOf(const std::uint8_t* bytes, std::size_t count) { return Common::toHexString(bytes, count, ""); }

// IOCTL_STORAGE_QUERY_PROPERTY, standard query of a property, into a zeroed
// buffer of the size; the bytes that came back, or none (and the system
// error in `error`) on failure.
bool queryProperty(const DeviceNode& node, std::uint32_t property, std::vector<std::uint8_t>& reply,
                   std::uint32_t size, std::uint32_t& returned, std::uint32_t& error) {
    StoragePropertyQuery query{};
    query.propertyId = property;
    query.queryType = kPropertyStandardQuery;
    // Zeroes the whole buffer on each call, since readDisk passes the same vector to two queries
    // and bytes of the first reply must not show through in the second.
    reply.assign(size, 0);
    error = 0;
    returned = 0;
    if (!storageIo().ioControl(node.handle(), kIoctlStorageQueryProperty, &query, sizeof query, reply.data(), size,
                               returned, error))
        return false;
    // Callers use this count as the bound for reading the buffer, so it may not exceed the
    // buffer's size.
    returned = std::min(returned, size);
    return true;
}

// Field 18 from the disk's device identification page, asked for by a
// standard INQUIRY through the operating system's pass-through.
std::string identifierFromInquiry(const DeviceAddressFields& fields) {
    // The pass-through needs a node opened for reading and writing.
    DeviceNode node(fields, false);
    if (!node.isOpen()) return {};
    // INQUIRY with the EVPD bit set, asking for page 83h (device identification).
    std::uint8_t cdb[6] = {0x12, 0x01, 0x83, 0x04, 0x00, 0x00};
    std::vector<std::uint8_t> page(kVpdReplyBytes, 0);
    std::uint8_t sense[32] = {};
    Command::SCSIRequest request;
    request.direction = DataIn;
    request.cdb = cdb;
    request.cdbLength = sizeof cdb;
    request.data = page.data();
    request.dataLength = kVpdReplyBytes;
    request.sense = sense;
    request.senseLength = sizeof sense;
    Command::SCSIRoute route{ProtocolScsi, {}, {}, "STORAGE_VOLUME"};
    // A failure gives an empty identifier only; readDisk goes on and the disk is still listed as
    // read.
    if (!Command::SendSCSIRequest(node, route, request)) return {};
    return deviceIdentifierFromVpdPage(page.data(), std::min<std::size_t>(request.dataLength, page.size()));
}

// Folds related buses together: SATA counts as ATA and SAS as SCSI. Whatever has no case of its
// own, USB for instance, becomes OTHER.
const char* busText(std::uint32_t busType) {
    switch (busType) {
    case kBusTypeAta:
    case kBusTypeSata: return "ATA";
    case kBusTypeScsi:
    case kBusTypeSas: return "SCSI";
    case kBusTypeRaid: return "RAID";
    case kBusTypeNvme: return "NVME";
    default: return "OTHER";
    }
}

// Offset 0 stands for a text the descriptor does not have. The upper limit is the buffer's last
// index, 8191; textAt applies the tighter limit of the bytes received.
bool offsetInRange(std::uint32_t offset) { return offset >= 1 && offset <= kQueryReplyBytes - 1; }

}  // namespace

// ---- Decoders --------------------------------------------------------------------

std::string deviceIdentifierFromIdDescriptor(const std::uint8_t* reply, std::size_t length) {
    // The bytes before an entry's payload: type, size, next offset and association sit in this
    // fixed part.
    constexpr std::size_t header = offsetof(StorageIdentifier, identifier);
    std::uint32_t count = le32At(reply, length, offsetof(StorageDeviceIdDescriptor, numberOfIdentifiers));
    // The identifiers that lie wholly within the reply, in order.
    struct Id {
        std::uint32_t type, association;
        // Points into the caller's reply without copying, so an Id is valid only while that reply
        // is.
        const std::uint8_t* bytes;
        std::size_t size;
    };
    std::vector<Id> ids;
    std::size_t at = offsetof(StorageDeviceIdDescriptor, identifiers);
    for (std::uint32_t i = 0; i < count && at + header <= length; ++i) {
        std::size_t size = le16At(reply, length, at + offsetof(StorageIdentifier, identifierSize));
        // An entry that runs past the reply ends the walk altogether, and the entries gathered
        // before it are still used.
        if (at + header + size > length) break;
        ids.push_back({le32At(reply, length, at + offsetof(StorageIdentifier, type)),
                       le32At(reply, length, at + offsetof(StorageIdentifier, association)), reply + at + header,
                       size});
        // The distance counts from the start of this entry, not from the end of its payload.
        // Stopping on 0 matters, as the walk would otherwise read the same entry again until the
        // count ran out.
        std::size_t next = le16At(reply, length, at + offsetof(StorageIdentifier, nextOffset));
        if (next == 0) break;
        at += next;
    }

    std::string identifier;
    // Each fitting name overwrites the one before, and a port-associated one ends the search. Two
    // device names A and B give B; A, port name P, then B give P.
    for (const Id& id : ids) {
        if (id.type != kStorageIdTypeFcphName || (id.size != 8 && id.size != 16)) continue;
        identifier = hexOf(id.bytes, id.size);
        if (id.association == kStorageIdAssocPort) break;
    }
    // An NAA name wins even when a name string or EUI-64 stands earlier in the reply.
    if (!identifier.empty()) return identifier;
    for (const Id& id : ids) {
        if (id.type == kStorageIdTypeScsiNameString) {
            // Cuts the name at its first zero byte. Without one the search stops at the payload's
            // end, so no terminator is needed.
            const auto* end = std::find(id.bytes, id.bytes + id.size, std::uint8_t{0});
            return std::string(id.bytes, end);
        }
        if (id.type == kStorageIdTypeEui64) return hexOf(id.bytes, id.size);
    }
    return {};
}

std::string deviceIdentifierFromVpdPage(const std::uint8_t* page, std::size_t length) {
    if (length < 4) return {};
    // The page length is big-endian and does not count the four header bytes.
    std::size_t pageLength = std::size_t(page[2]) << 8 | page[3];
    // The page must end before the last byte received: with 1024 bytes, a page length of 1019
    // passes and 1020 gives no identifier. The length check above keeps length - 4 from wrapping
    // around.
    if (pageLength >= length - 4) return {};
    std::size_t end = 4 + pageLength;
    for (std::size_t at = 4; at + 4 <= end;) {
        std::size_t size = page[at + 3];
        if (at + 4 + size > end) break;
        // Compares the whole byte, so association and type must both fit: 03h is an NAA name of
        // the logical unit, while 13h, an NAA name of a port, is passed over. A designator at
        // offset 4 with size 8 puts the next one at 16.
        if (page[at + 1] == 0x03) return hexOf(page + at + 4, size);
        at += 4 + size;
    }
    return {};
}

void readDeviceDescriptor(const std::uint8_t* reply, std::size_t length, DeviceAddressFields& fields) {
    // Set ahead of the offset checks, so the bus is filled in even when product and serial number
    // are left alone.
    fields[FieldDiskBus] = busText(le32At(reply, length, offsetof(StorageDeviceDescriptor, busType)));
    std::uint32_t vendorOffset = le32At(reply, length, offsetof(StorageDeviceDescriptor, vendorIdOffset));
    std::uint32_t productOffset = le32At(reply, length, offsetof(StorageDeviceDescriptor, productIdOffset));
    std::uint32_t serialOffset = le32At(reply, length, offsetof(StorageDeviceDescriptor, serialNumberOffset));
    // One bad offset drops both texts. The vendor alone may be missing, shown by offset 0.
    if (!offsetInRange(productOffset) || !offsetInRange(serialOffset) ||
        (vendorOffset != 0 && !offsetInRange(vendorOffset)))
        return;
    std::string vendor = vendorOffset != 0 ? Common::trim(textAt(reply, length, vendorOffset)) : std::string();
    // Pads the vendor to the eight columns it has in INQUIRY data, so "ATA" is followed by five
    // blanks before the product. A longer vendor is not cut.
    if (vendor.size() < 8) vendor.resize(8, ' ');
    fields[FieldProduct] = Common::trim(vendor + Common::trim(textAt(reply, length, productOffset)));
    fields[FieldSerialNumber] = Common::trim(textAt(reply, length, serialOffset));
}

// ---- Discovery ----------------------------------------------------------------------

bool channelMatches(const std::string& channelLocation, const std::string& channelDeviceId) {
    if (channelLocation.empty()) return false;
    // "Channel 1" leaves "1", which equals the tail of a device id ending in "&0&1". A location of
    // eight characters or fewer leaves an empty text.
    std::string channel = channelLocation.size() > 8 ? channelLocation.substr(8) : std::string();
    std::size_t amp = channelDeviceId.rfind('&');
    std::string tail = amp == std::string::npos ? channelDeviceId : channelDeviceId.substr(amp + 1);
    return channel == tail;
}

bool findDiskInterfacePath(const std::string& instanceId, std::string& path) {
    StorageIo& io = storageIo();
    std::vector<std::u16string> interfaces;
    if (io.deviceInterfaces(kDiskInterface, interfaces) != kCrSuccess) return false;
    for (const std::u16string& candidate : interfaces) {
        std::u16string id;
        // An interface whose instance id cannot be read is passed over, so that one bad entry does
        // not hide the disk being looked for.
        if (io.interfaceInstanceId(candidate, id) != kCrSuccess) continue;
        if (equalsNoCase(toUtf8(id), instanceId)) {
            path = toUtf8(candidate);
            return true;
        }
    }
    return false;
}

namespace {

// One reading of a disk's node, device number, identifier and descriptor
// into the fields; false, and what failed in `why`, when the node did not
// open or the number or the descriptor did not come.
bool readDisk(DeviceAddressFields& fields, std::string& why) {
    // The fields must already hold the node path. identifierFromInquiry opens a node of its own,
    // because its pass-through needs a different kind of opening from this one.
    DeviceNode node(fields, true);
    if (!node.isOpen()) {
        why = "its disk node did not open (error " + std::to_string(node.lastError()) + ")";
        return false;
    }
    StorageIo& io = storageIo();

    StorageDeviceNumber number{};
    std::uint32_t returned = 0, error = 0;
    if (!io.ioControl(node.handle(), kIoctlStorageGetDeviceNumber, nullptr, 0, &number, sizeof number, returned,
                      error)) {
        why = "IOCTL_STORAGE_GET_DEVICE_NUMBER failed (error " + std::to_string(error) + ")";
        return false;
    }
    // The record starts zeroed, so a short reply taken as whole could pass for disk number 0 and
    // name the wrong drive.
    if (returned < sizeof number) {
        why = "IOCTL_STORAGE_GET_DEVICE_NUMBER came back with " + std::to_string(returned) + " of " +
              std::to_string(sizeof number) + " bytes";
        return false;
    }
    // Stored before the later queries, so that a disk failing at its descriptor still has its
    // number and drive path in the unread address.
    fields[FieldDeviceNumber] = std::to_string(number.deviceNumber);
    fields[FieldDiskDevicePath] = "\\\\.\\PhysicalDrive" + fields[FieldDeviceNumber];

    std::vector<std::uint8_t> reply;
    // INQUIRY is tried only when the query itself fails; a reply without a usable identifier
    // leaves the field empty. Neither case fails the reading.
    if (queryProperty(node, kStorageDeviceIdProperty, reply, kQueryReplyBytes, returned, error))
        fields[FieldDeviceIdentifier] = deviceIdentifierFromIdDescriptor(reply.data(), returned);
    else
        fields[FieldDeviceIdentifier] = identifierFromInquiry(fields);

    if (!queryProperty(node, kStorageDeviceProperty, reply, kQueryReplyBytes, returned, error)) {
        why = "IOCTL_STORAGE_QUERY_PROPERTY for its device descriptor failed (error " + std::to_string(error) + ")";
        return false;
    }
    // The descriptor is whole when its fixed part and the size it gives
    // itself (as much of it as the buffer holds) came; a cut one would give
    // the disk no bus, product or serial number.
    std::uint32_t whole = offsetof(StorageDeviceDescriptor, rawPropertiesLength);
    // The size field counts only once the bytes before deviceType, which include it, have come. A
    // descriptor giving its size as 200 needs 200 bytes, and one giving 9000 needs 8192, the most
    // the buffer holds.
    if (returned >= offsetof(StorageDeviceDescriptor, deviceType))
        whole = std::max(whole, std::min(le32At(reply.data(), returned, offsetof(StorageDeviceDescriptor, size)),
                                         kQueryReplyBytes));
    if (returned < whole) {
        why = "IOCTL_STORAGE_QUERY_PROPERTY for its device descriptor came back with " + std::to_string(returned) +
              " of " + std::to_string(whole) + " bytes";
        return false;
    }
    readDeviceDescriptor(reply.data(), returned, fields);
    return true;
}

}  // namespace

bool DiscoverDisk(const std::string& instanceId, Common::list<std::string>& disks) {
    DeviceAddressFields fields;
    // Writes the path straight into the field that DeviceNode opens from, so this has to come
    // before any reading.
    if (!findDiskInterfacePath(instanceId, fields[FieldNodePath])) return false;
    fields[FieldBaseId] = instanceId;
    fields[FieldUnknownMarker] = "UNKNOWN";
    fields[FieldProtocol] = "5";

    // A disk whose reading failed is read once more before it is given up:
    // then it is listed as a disk that could not be read, never left out as
    // though it were not there.
    std::string why;
    for (int reading = 0; reading < 2; ++reading) {
        // Each reading starts from a fresh copy, so nothing from a failed first one mixes into the
        // second.
        DeviceAddressFields read = fields;
        if (readDisk(read, why)) {
            disks.push_back(JoinDeviceAddress(read));
            return true;
        }
        // Keeps what the last reading did get, to go with `why`, which that same reading wrote
        // last.
        if (reading == 1) fields = read;
    }
    disks.push_back(unreadDiskAddress(fields, why));
    // False although an address was appended: callers count disks that were read, not entries in
    // the list.
    return false;
}

std::string unreadDiskAddress(const DeviceAddressFields& disk, const std::string& why) {
    DeviceAddressFields fields;
    // Only what locates the disk is carried over. A field that was never read is copied as it
    // stands, empty.
    for (DeviceAddressField kept : {FieldBaseId, FieldNodePath, FieldDiskDevicePath, FieldDeviceNumber})
        fields[kept] = disk[kept];
    fields[FieldAdapterStatus] = why;
    fields[FieldDeviceKind] = kUnreadDiskKind;
    return JoinDeviceAddress(fields);
}

bool isUnreadDisk(const std::string& address) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    return fields[FieldDeviceKind] == kUnreadDiskKind;
}

unsigned DiscoverIDEChannels(const std::string& adapterAddress, Common::list<std::string>& disks) {
    disks.clear();
    // The cache is keyed by disk number, and after a change of disks a number may belong to
    // another disk, so old entries must not outlive a new walk.
    clearVolumeCache();
    DeviceAddressFields adapter;
    SplitDeviceAddress(adapterAddress, adapter);
    std::u16string adapterId = fromUtf8(adapter[FieldBaseId]);
    if (adapterId.size() > kMaxInstanceIdChars) adapterId.resize(kMaxInstanceIdChars);

    StorageIo& io = storageIo();
    DevNode node = 0;
    // An adapter whose node is not found gives 0 and an empty list, the same answer as an adapter
    // with no disks.
    if (io.locateDevNode(adapterId, node) != kCrSuccess) return 0;

    auto idOf = [&io](DevNode n, std::string& id) {
        std::u16string wide;
        if (io.deviceId(n, wide) != kCrSuccess) return false;
        id = toUtf8(wide);
        return true;
    };
    unsigned count = 0;
    DevNode child = 0;
    // The step to the next sibling sits in the loop header, so each `continue` below still moves
    // on. The current child serves as both input and output of that step.
    for (bool more = io.firstChild(node, child) == kCrSuccess; more; more = io.nextSibling(child, child) == kCrSuccess) {
        std::string childId;
        if (!idOf(child, childId)) continue;
        // A child that is not an IDE channel is tried as a disk itself. If it has no disk
        // interface, DiscoverDisk appends nothing and the walk goes on.
        if (childId.find("IDECHANNEL") == std::string::npos) {
            if (DiscoverDisk(childId, disks)) ++count;
            continue;
        }
        // An IDE channel: the disks of the adapter's own channel.
        DevNode disk = 0;
        for (bool inner = io.firstChild(child, disk) == kCrSuccess; inner;
             inner = io.nextSibling(disk, disk) == kCrSuccess) {
            std::string diskId;
            // The match tests the channel's id, not the disk's, so a channel other than the
            // adapter's own adds none of its disks.
            if (!idOf(disk, diskId) || !channelMatches(adapter[FieldIdeChannel], childId)) continue;
            if (DiscoverDisk(diskId, disks)) ++count;
        }
    }
    // Can be smaller than the list's size, as unread disks are listed but not counted.
    return count;
}

}  // namespace Interface::SysMod::Discovery
