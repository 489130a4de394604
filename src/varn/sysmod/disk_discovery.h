#pragma once
// The disks that the operating system presents below an adapter (disks on
// IDE channels, and on host bus adapters whose drives the system sees
// directly), each named by a device address, and three questions about such
// a disk: its partitions, the mount points of each partition, and its
// capacity and geometry.
//
// Disk address fields: 3 the disk's device instance id, 4 its disk
// interface path, 6 serial number, 16 "\\.\PhysicalDrive" + disk number,
// 18 device identifier, 19 disk number, 20 "5" (SCSI), 22 bus text, 25
// product text, 26 "UNKNOWN"; every other field is empty.
//
// The volume cache (disk number -> starting offset of a volume extent ->
// the volume's path names joined by ",") lives for the process. It is
// emptied by every DiscoverIDEChannels and filled on demand by the
// mount-point lookup; like the other process-wide tables of this layer it
// has no lock of its own: the callers hold the tree lock.
#include <cstddef>
#include <cstdint>
#include <string>

#include "varn/common/list.h"
#include "varn/sysmod/device_address.h"

namespace Interface::SysMod::Discovery {

// One partition of a disk.
struct DiskExtentInfo {
    std::string style;           // "MBR", "GPT" or "UNKNOWN": the drive layout's partition style
    std::string partitionGuid;   // GPT: the partition id's 16 bytes as 32 upper-case hexadecimal digits, memory order
    std::string typeGuid;        // GPT: the partition type in the same form
    std::uint32_t number = 0;    // the layout entry's partition number
    std::uint64_t offset = 0;    // starting offset, bytes
    std::uint64_t length = 0;    // bytes
    std::string mountPoints;     // from the volume cache; empty when none
    std::string name;            // GPT: the partition name (UTF-8)
    bool dynamic = false;        // MBR type 42h, or the GPT LDM data partition type
};

// DiskCapacityInfo::flags: which values were read.
enum DiskCapacityFlag : std::uint16_t {
    CapacityBlocks = 0x0001,
    CapacityBlockSize = 0x0002,
    CapacityPhysicalBlockSize = 0x0004,
    CapacityCylinders = 0x0008,
    CapacityTracksPerCylinder = 0x0010,
    CapacitySectorsPerTrack = 0x0020,
    CapacityPathId = 0x0040,
    CapacityTargetId = 0x0080,
    CapacityLun = 0x0100,
};

// A disk's capacity and geometry; a value counts only when its flag is set.
struct DiskCapacityInfo {
    std::uint16_t flags = 0;
    std::uint64_t blocks = 0;
    std::uint64_t blockSize = 0;          // bytes
    std::uint64_t physicalBlockSize = 0;  // bytes
    std::uint64_t cylinders = 0;
    std::uint32_t tracksPerCylinder = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint8_t pathId = 0;
    std::uint8_t targetId = 0;
    std::uint8_t lun = 0;
};

// Empties the list and the volume cache, then appends the address of every
// disk below the adapter's device node (field 3): its children, and on an
// IDE controller the children of the channel that the adapter's field 27
// names. Answers the number of disks read; the list holds the unread
// addresses of the disks that could not be read besides (DiscoverDisk).
unsigned DiscoverIDEChannels(const std::string& adapterAddress, Common::list<std::string>& disks);
// Builds the address of the disk with the device instance id and appends
// it; false when no disk address was appended. A disk without a disk
// interface is no disk: nothing is appended. A disk whose node does not
// open, or whose device number or descriptor does not come, is read once
// more; when that fails too its unread address (unreadDiskAddress) is
// appended in its place, and the answer is false.
bool DiscoverDisk(const std::string& instanceId, Common::list<std::string>& disks);

// The kind (field 23) of the address of a disk that could not be read.
inline constexpr const char* kUnreadDiskKind = "UNREAD_DISK";
// The address of a disk found but not read: fields 3 and 4 of the disk,
// 16 and 19 when its device number was read, 9 what failed, 23
// kUnreadDiskKind; every other field is empty.
std::string unreadDiskAddress(const DeviceAddressFields& disk, const std::string& why);
// Whether the address is one of a disk that could not be read.
bool isUnreadDisk(const std::string& address);
// Appends one element per partition of non-zero length, with its mount
// points; answers the number appended.
unsigned DiscoverDiskExtents(const std::string& diskAddress, Common::list<DiskExtentInfo>& extents);
// Fills the record with what could be read (the flags say what); always true.
bool ReadDiskCapacity(const std::string& diskAddress, DiskCapacityInfo& capacity);
// The partitions of a disk (DiscoverDiskExtents into a new list).
Common::list<DiskExtentInfo> GetDiskExtents(const std::string& diskAddress);

// ---- The steps, for the layer itself and its tests -------------------------------

// The UTF-8 path of the present disk interface whose device's instance id
// equals the given one without regard to case; false when none does.
bool findDiskInterfacePath(const std::string& instanceId, std::string& path);
// True when the text after the first eight characters ("Channel ") of the
// channel location equals the text after the last "&" of the channel's
// device id (the whole id when it has none). An empty location matches no
// channel.
bool channelMatches(const std::string& channelLocation, const std::string& channelDeviceId);
// Fills the mount points of the partitions from the volume cache, reading
// every volume first when the cache knows nothing of the disk.
void assignMountPoints(std::int32_t diskNumber, Common::list<DiskExtentInfo>& extents);
// Empties the volume cache and drops its lookup memory.
void clearVolumeCache();

// ---- Decoders; each reads only the bytes that came back -----------------------------

// Field 18 from a storage device id descriptor: the last NAA identifier of 8
// or 16 bytes up to the first such port-associated one, else the first SCSI
// name string (as text) or EUI-64 (hexadecimal); empty when none.
std::string deviceIdentifierFromIdDescriptor(const std::uint8_t* reply, std::size_t length);
// Field 18 from a device identification VPD page: the first designator of a
// logical unit's NAA type (byte 1 = 03h), when the page length is below the
// bytes returned less 4; empty otherwise.
std::string deviceIdentifierFromVpdPage(const std::uint8_t* page, std::size_t length);
// Fields 22 (bus), 25 (product) and 6 (serial number) from a storage device
// descriptor; 25 and 6 only when the product and serial offsets, and a
// vendor offset that is not 0, lie in 1 to 8191.
void readDeviceDescriptor(const std::uint8_t* reply, std::size_t length, DeviceAddressFields& fields);
// One element per entry of a drive layout of non-zero, non-negative length
// (none for a RAW layout); answers the number appended.
unsigned decodeDriveLayout(const std::uint8_t* layout, std::size_t length, Common::list<DiskExtentInfo>& extents);

}  // namespace Interface::SysMod::Discovery
