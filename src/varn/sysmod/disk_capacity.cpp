// A disk's capacity and geometry: the class driver's geometry, length and
// access alignment, then READ CAPACITY (16) through the pass-through.
#include <cstring>

#include "platform/storage_io.h"
#include "platform/storage_records.h"
#include "varn/sysmod/device_node.h"
#include "varn/sysmod/disk_discovery.h"

namespace Interface::SysMod::Discovery {
namespace {

using namespace platform;

// Upper bound on attempts that DeviceIoControlWithRetry gets for the one pass-through request
// below.
constexpr std::uint32_t kPassThroughTries = 10;
// Both the size of the data buffer and the allocation length in the CDB. It is written to the
// single CDB byte 13, so it has to stay below 256.
constexpr std::uint32_t kReadCapacityBytes = 32;
// The bytes of READ CAPACITY (16) data read here: the last block address
// (0-7), the block length (8-11) and the physical block exponent (13).
constexpr std::uint32_t kReadCapacityUsedBytes = 14;
constexpr std::uint8_t kScsiGood = 0x00;

std::uint64_t big64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

// Each byte is widened to 32 bits before its shift; a plain p[0] << 24 would shift into the sign
// bit of int for bytes of 80h and above.
std::uint32_t big32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Zero needs its own test because 0 & anything is 0. For 4096 (1000h) the value less one is FFFh,
// the two share no bit, and the answer is true.
bool powerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Runs three separate queries, and a failed one leaves the others to go on. The geometry comes
// first because the block count and the physical block size are both worked out from its sector
// size.
void readGeometry(const DeviceNode& node, DiskCapacityInfo& c) {
    StorageIo& io = storageIo();
    std::uint32_t returned = 0, error = 0;
    DiskGeometry geometry{};
    if (io.ioControl(node.handle(), kIoctlDiskGetDriveGeometry, nullptr, 0, &geometry, sizeof geometry, returned,
                     error) &&
        returned >= sizeof geometry) {
        c.cylinders = static_cast<std::uint64_t>(geometry.cylinders);
        c.tracksPerCylinder = geometry.tracksPerCylinder;
        c.sectorsPerTrack = geometry.sectorsPerTrack;
        c.blockSize = geometry.bytesPerSector;
        c.flags |= CapacityBlockSize | CapacityCylinders | CapacityTracksPerCylinder | CapacitySectorsPerTrack;
    }
    GetLengthInformation length{};
    if (io.ioControl(node.handle(), kIoctlDiskGetLengthInfo, nullptr, 0, &length, sizeof length, returned, error) &&
        returned >= sizeof length) {
        if (c.blockSize == 0) c.blockSize = 512;
        c.blocks = static_cast<std::uint64_t>(length.length) / c.blockSize;
        c.flags |= CapacityBlocks;
    }
    // The logical size is the starting value; the alignment query below can only raise it.
    if (c.flags & CapacityBlockSize) {
        c.physicalBlockSize = c.blockSize;
        c.flags |= CapacityPhysicalBlockSize;
    }
    StoragePropertyQuery query{};
    query.propertyId = kStorageAccessAlignmentProperty;
    query.queryType = kPropertyStandardQuery;
    StorageAccessAlignmentDescriptor alignment{};
    // The reply must reach the end of bytesPerPhysicalSector. From 512, a reported 4096 is taken,
    // while 4100 (no power of two) and 512 (not larger) change nothing.
    if (io.ioControl(node.handle(), kIoctlStorageQueryProperty, &query, sizeof query, &alignment, sizeof alignment,
                     returned, error) &&
        returned >= offsetof(StorageAccessAlignmentDescriptor, bytesPerPhysicalSector) + 4 &&
        c.physicalBlockSize != 0 && alignment.bytesPerPhysicalSector > c.physicalBlockSize &&
        powerOfTwo(alignment.bytesPerPhysicalSector))
        c.physicalBlockSize = alignment.bytesPerPhysicalSector;
}

// READ CAPACITY (16); its data counts only when the request came back whole
// and the device answered GOOD with the bytes read here.
void readCapacity16(const DeviceNode& node, DiskCapacityInfo& c) {
    ScsiPassThroughDirectWithSense spt{};
    std::uint8_t data[kReadCapacityBytes] = {};
    // The length covers the pass-through record alone, without the sense buffer that follows it in
    // the wrapper; senseInfoOffset tells the driver where that buffer lies.
    spt.sptd.length = sizeof(ScsiPassThroughDirect);
    spt.sptd.cdbLength = 16;
    spt.sptd.senseInfoLength = sizeof spt.sense;
    spt.sptd.dataIn = 1;
    spt.sptd.dataTransferLength = sizeof data;
    spt.sptd.timeOutValue = 1;
    spt.sptd.dataBuffer = data;
    spt.sptd.senseInfoOffset = offsetof(ScsiPassThroughDirectWithSense, sense);
    // 9Eh with service action 10h is READ CAPACITY (16). Byte 13 is the lowest byte of its
    // four-byte big-endian allocation length; bytes 10 to 12 stay 0.
    spt.sptd.cdb[0] = 0x9E;
    spt.sptd.cdb[1] = 0x10;
    spt.sptd.cdb[13] = kReadCapacityBytes;
    std::uint32_t returned = 0, error = 0;
    if (!DeviceIoControlWithRetry(node, kIoctlScsiPassThroughDirect, &spt, sizeof spt, &spt, sizeof spt,
                                  returned, error, kPassThroughTries))
        return;
    // Without the record back, its status and count are the request's own.
    if (returned < sizeof(ScsiPassThroughDirect)) return;
    // After completion dataTransferLength holds the bytes really moved, so a short answer is
    // dropped before byte 13 is looked at.
    if (spt.sptd.scsiStatus != kScsiGood || spt.sptd.dataTransferLength < kReadCapacityUsedBytes) return;
    // The device gives the address of its last block, counted from 0: 1953525167 means 1953525168
    // blocks. This replaces the count taken from the length query.
    c.blocks = big64(data) + 1;
    if (std::uint8_t exponent = data[13] & 0x0F)
        c.physicalBlockSize = std::uint64_t(big32(data + 8)) << exponent;
    // The request was sent with these three at zero; the values stored here are those in the
    // record that came back.
    c.pathId = spt.sptd.pathId;
    c.targetId = spt.sptd.targetId;
    c.lun = spt.sptd.lun;
    c.flags |= CapacityBlocks | CapacityPathId | CapacityTargetId | CapacityLun;
}

}  // namespace

// Clearing the flags first means a reused record shows no old value as read. A node that does not
// open still answers true, with flags 0 as the only sign. The geometry has to be read before READ
// CAPACITY, whose results overwrite it.
bool ReadDiskCapacity(const std::string& diskAddress, DiskCapacityInfo& capacity) {
    capacity.flags = 0;
    DeviceAddressFields fields;
    SplitDeviceAddress(diskAddress, fields);
    DeviceNode node(fields, false);
    if (!node.isOpen()) return true;
    readGeometry(node, capacity);
    readCapacity16(node, capacity);
    return true;
}

}  // namespace Interface::SysMod::Discovery
