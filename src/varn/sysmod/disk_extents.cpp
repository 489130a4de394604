// The partitions of a disk (its drive layout) and the mount points of each,
// through the process-wide volume cache.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/module_objects.h"
#include "platform/storage_io.h"
#include "platform/storage_records.h"
#include "platform/text.h"
#include "varn/common/debug_log.h"
#include "varn/common/map.h"
#include "varn/common/text_helpers.h"
#include "varn/sysmod/device_node.h"
#include "varn/sysmod/disk_discovery.h"

namespace Interface::SysMod::Discovery {
namespace {

using namespace platform;

using VolumeOffsets = Common::map<unsigned long long, std::string>;
using VolumeCache = Common::map<unsigned int, VolumeOffsets>;

// Maps a disk number to a second map, from a volume's starting byte offset on that disk to its
// joined path names. readVolumes fills it, assignMountPoints reads it and clearVolumeCache empties
// it. Nothing here locks it, so callers have to keep these uses from overlapping.
VolumeCache& volumeCache() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static VolumeCache& cache = platform::untilUnload(new VolumeCache());
    return cache;
}

// The drive layout buffer: a header and four entries, grown by four entries
// while the driver answers that it is too small. A driver that never stops
// asking for more is given up at the room of 4096 entries.
constexpr std::uint32_t kLayoutFirstBytes = kDriveLayoutHeaderBytes + 4 * sizeof(PartitionInformationEx);
constexpr std::uint32_t kLayoutGrowthBytes = 4 * sizeof(PartitionInformationEx);
constexpr std::uint32_t kLayoutMostBytes = kDriveLayoutHeaderBytes + 4096 * sizeof(PartitionInformationEx);

constexpr std::uint32_t kExtentTries = 10;
constexpr std::uint32_t kVolumeNamesFirstBytes = 1024;
constexpr std::uint32_t kVolumeNamesMostBytes = 1u << 20;

// {AF9B60A0-1431-4F62-BC68-3311714A69AD} in memory order: the GPT partition
// type of a dynamic disk's data.
constexpr std::uint8_t kLdmDataPartition[16] = {0xA0, 0x60, 0x9B, 0xAF, 0x31, 0x14, 0x62, 0x4F,
                                               0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD};
// The MBR counterpart of kLdmDataPartition: decodeDriveLayout marks a partition dynamic when its
// type byte has this value.
constexpr std::uint8_t kMbrDynamicPartition = 0x42;

// Starts at the highest byte, so each shift makes room for the next lower one: 00 02 followed by
// six zero bytes gives 512. Reading byte by byte also puts no alignment demand on the driver's
// buffer.
std::int64_t le64At(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return static_cast<std::int64_t>(v);
}

std::uint32_t le32At(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The path names of a volume joined by ","; empty when they cannot be had.
std::string volumePathNames(const std::string& volume) {
    std::vector<char> names(kVolumeNamesFirstBytes, 0);
    std::uint32_t needed = 0, error = 0;
    while (!storageIo().volumePathNames(volume, names.data(), static_cast<std::uint32_t>(names.size()), needed,
                                        error)) {
        // Another try is made only when the system asks for more room than the buffer has, up to 1
        // MiB. Because the new size must be larger than the old one, the buffer grows on each turn
        // and the loop ends.
        if (error != kErrorMoreData || needed <= names.size() || needed > kVolumeNamesMostBytes) return {};
        names.assign(needed, 0);
    }
    std::string joined;
    for (std::size_t at = 0; at < names.size() && names[at] != 0;) {
        std::size_t end = at;
        while (end < names.size() && names[end] != 0) ++end;
        if (!joined.empty()) joined += ",";
        joined.append(names.data() + at, end - at);
        at = end + 1;
    }
    return joined;
}

void logExtentFailure(const std::string& volume, std::uint32_t error) {
    Common::debugLog(Common::DebugDiscovery, "GetMountPointInformation failed for volume %s, error = %d\n",
                     volume.c_str(), static_cast<int>(error));
}

// The volume's extents into the cache, each under its disk and starting
// offset with the volume's names.
void cacheVolumeExtents(const std::string& volume, const std::string& names) {
    // Volume names from the system's search end in a backslash. It is dropped because with it the
    // path would mean the root directory, not the volume device that answers the I/O control.
    std::string path = volume.substr(0, volume.size() - 1);
    DeviceNode node(path, true);
    if (!node.isOpen()) return;
    std::vector<std::uint8_t> extents(sizeof(VolumeDiskExtents), 0);
    std::uint32_t returned = 0, error = 0;
    bool ok = DeviceIoControlWithRetry(node, kIoctlVolumeGetVolumeDiskExtents, nullptr, 0, extents.data(),
                                       static_cast<std::uint32_t>(extents.size()), returned, error, kExtentTries);
    if (!ok) {
        logExtentFailure(volume, error);
        // Only this error leaves an extent count at the start of the buffer to size the second try
        // with; after any other there is nothing to go on.
        if (error != kErrorMoreData) return;
        // Room for as many extents as the driver reported.
        std::uint32_t count = le32At(extents.data());
        // Computed in 64 bits, so a large reported count cannot wrap round to a small size before
        // the 16 MiB limit is checked. Two extents ask for 2 * 28 + 4 = 60 bytes.
        std::uint64_t size = std::uint64_t(count) * 28 + 4;
        if (size > (1u << 24)) return;
        extents.assign(static_cast<std::size_t>(size), 0);
        ok = DeviceIoControlWithRetry(node, kIoctlVolumeGetVolumeDiskExtents, nullptr, 0, extents.data(),
                                      static_cast<std::uint32_t>(extents.size()), returned, error, kExtentTries);
        if (!ok) {
            logExtentFailure(volume, error);
            return;
        }
    }
    returned = std::min<std::uint32_t>(returned, static_cast<std::uint32_t>(extents.size()));
    if (returned < offsetof(VolumeDiskExtents, extents)) return;
    // The number of whole extents in the bytes returned. The loop takes the smaller of this and
    // the driver's own count, so a count larger than the answer cannot lead it past the data.
    std::size_t fit = (returned - offsetof(VolumeDiskExtents, extents)) / sizeof(DiskExtent);
    std::size_t count = std::min<std::size_t>(le32At(extents.data()), fit);
    VolumeCache& cache = volumeCache();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = extents.data() + offsetof(VolumeDiskExtents, extents) + i * sizeof(DiskExtent);
        unsigned int disk = le32At(e + offsetof(DiskExtent, diskNumber));
        auto offset = static_cast<unsigned long long>(le64At(e + offsetof(DiskExtent, startingOffset)));
        // A volume spread over several extents is entered once for each, with the same names, so
        // one that spans two disks is found under both. The disk's entry is also what tells
        // assignMountPoints that the volumes have been read.
        cache[disk].insert(Common::pair<unsigned long long, std::string>(offset, names));
    }
}

// Every volume of the system into the cache.
void readVolumes() {
    StorageIo& io = storageIo();
    std::string volume;
    std::uint32_t error = 0;
    VolumeSearch search = io.findFirstVolume(volume, error);
    if (search == kInvalidVolumeSearch) return;
    do {
        // In a do-while loop, continue goes to the condition, so an empty name is passed over and
        // the search still moves on.
        if (volume.empty()) continue;
        cacheVolumeExtents(volume, volumePathNames(volume));
    } while (io.findNextVolume(search, volume, error));
    io.findVolumeClose(search);
}

}  // namespace

// Once a disk is in the cache, its mount points are answered from there. Call this when volumes
// may have changed; the next assignMountPoints then reads them all again.
void clearVolumeCache() { volumeCache().clear(); }

// Appends the used partitions of a layout to the list and returns how many it added. The length
// must be the number of bytes the driver really wrote, since it bounds the entries read. A raw
// disk adds nothing; an unknown style still gives number, offset and length, but no type, name or
// dynamic mark.
unsigned decodeDriveLayout(const std::uint8_t* layout, std::size_t length, Common::list<DiskExtentInfo>& extents) {
    if (length < kDriveLayoutHeaderBytes) return 0;
    std::uint32_t style = le32At(layout + offsetof(DriveLayoutInformationEx, partitionStyle));
    if (style == kPartitionStyleRaw) return 0;
    const char* styleText = style == kPartitionStyleMbr ? "MBR" : style == kPartitionStyleGpt ? "GPT" : "UNKNOWN";
    std::size_t fit = (length - kDriveLayoutHeaderBytes) / sizeof(PartitionInformationEx);
    std::size_t count = std::min<std::size_t>(le32At(layout + offsetof(DriveLayoutInformationEx, partitionCount)), fit);
    unsigned appended = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = layout + kDriveLayoutHeaderBytes + i * sizeof(PartitionInformationEx);
        std::int64_t partitionLength = le64At(e + offsetof(PartitionInformationEx, partitionLength));
        // Unused slots of the partition table are reported with length 0, so the number appended
        // can be lower than the partition count.
        if (partitionLength <= 0) continue;
        DiskExtentInfo info;
        info.style = styleText;
        info.number = le32At(e + offsetof(PartitionInformationEx, partitionNumber));
        info.offset = static_cast<std::uint64_t>(le64At(e + offsetof(PartitionInformationEx, startingOffset)));
        info.length = static_cast<std::uint64_t>(partitionLength);
        // The MBR and GPT details share the same place in the entry, so this one offset serves
        // both; the style decides how the bytes are read.
        const std::uint8_t* specific = e + offsetof(PartitionInformationEx, mbr);
        if (style == kPartitionStyleMbr) {
            info.dynamic = specific[offsetof(PartitionInformationMbr, partitionType)] == kMbrDynamicPartition;
        } else if (style == kPartitionStyleGpt) {
            const std::uint8_t* type = specific + offsetof(PartitionInformationGpt, partitionType);
            // The bytes are written in memory order, not in the usual GUID notation:
            // {AF9B60A0-...} starts with A0 60 9B AF. Text compared with this field must use the
            // same order.
            info.typeGuid = Common::toHexString(type, 16, "");
            info.partitionGuid = Common::toHexString(specific + offsetof(PartitionInformationGpt, partitionId), 16, "");
            info.dynamic = std::memcmp(type, kLdmDataPartition, 16) == 0;
            std::u16string name;
            const std::uint8_t* units = specific + offsetof(PartitionInformationGpt, name);
            // The name field has 36 UTF-16 units and may fill them all without a closing zero, so
            // both the count and the zero end the loop.
            for (std::size_t c = 0; c < 36; ++c) {
                char16_t unit = static_cast<char16_t>(units[2 * c] | units[2 * c + 1] << 8);
                if (unit == 0) break;
                name.push_back(unit);
            }
            info.name = toUtf8(name);
        }
        extents.push_back(std::move(info));
        ++appended;
    }
    return appended;
}

// Fills mountPoints for partitions of one disk. A partition without a matching volume keeps the
// value it had.
void assignMountPoints(std::int32_t diskNumber, Common::list<DiskExtentInfo>& extents) {
    VolumeCache& cache = volumeCache();
    auto disk = static_cast<unsigned int>(diskNumber);
    // A disk missing from the cache makes all volumes be read, not just its own. If it is still
    // missing afterwards it has no volume there, and the next call for it reads them again.
    if (cache.cachedFind(disk) == cache.end()) readVolumes();
    auto found = cache.cachedFind(disk);
    if (found == cache.end()) return;
    const VolumeOffsets& volumes = found->second;
    for (DiskExtentInfo& extent : extents) {
        if (extent.dynamic) {
            // Every volume that begins inside the partition.
            std::string points;
            // The start is compared with the offset first because the subtraction is unsigned.
            // Comparing the difference with the length avoids a sum that could overflow: for
            // offset 1000 and length 500, starts 1000 to 1499 match and 1500 does not.
            for (const auto& [start, names] : volumes)
                if (start >= extent.offset && start - extent.offset < extent.length) points += names + ",";
            if (!points.empty()) {
                points.pop_back();
                extent.mountPoints = points;
            }
        } else {
            // A basic partition holds one volume that begins where the partition begins, so an
            // exact offset is enough.
            auto exact = volumes.find(extent.offset);
            if (exact != volumes.end()) extent.mountPoints = exact->second;
        }
    }
}

// Gathers the partitions in a list of its own, so that assignMountPoints does not touch entries
// the caller already had. If the disk cannot be opened or gives no layout, nothing is appended and
// 0 is returned.
unsigned DiscoverDiskExtents(const std::string& diskAddress, Common::list<DiskExtentInfo>& extents) {
    DeviceAddressFields fields;
    SplitDeviceAddress(diskAddress, fields);
    Common::list<DiskExtentInfo> found;
    {
        DeviceNode node(fields, true);
        if (node.isOpen()) {
            std::vector<std::uint8_t> layout;
            std::uint32_t size = kLayoutFirstBytes, returned = 0, error = 0;
            bool ok = false;
            for (;;) {
                layout.assign(size, 0);
                ok = storageIo().ioControl(node.handle(), kIoctlDiskGetDriveLayoutEx, nullptr, 0, layout.data(), size,
                                           returned, error);
                // Only a buffer reported as too small is worth another try. The limit is tested on
                // the next size, before growing, so the buffer stays within kLayoutMostBytes.
                if (ok || error != kErrorInsufficientBuffer || size + kLayoutGrowthBytes > kLayoutMostBytes) break;
                size += kLayoutGrowthBytes;
            }
            if (ok) decodeDriveLayout(layout.data(), std::min(returned, size), found);
        }
        // The mount points of this disk's partitions only.
        assignMountPoints(Common::stringToInt(fields[FieldDeviceNumber]), found);
    }
    // Counted before the splice, which moves the entries out and leaves the local list empty.
    auto appended = static_cast<unsigned>(found.size());
    extents.splice(extents.end(), found);
    return appended;
}

Common::list<DiskExtentInfo> GetDiskExtents(const std::string& diskAddress) {
    Common::list<DiskExtentInfo> extents;
    DiscoverDiskExtents(diskAddress, extents);
    return extents;
}

}  // namespace Interface::SysMod::Discovery
