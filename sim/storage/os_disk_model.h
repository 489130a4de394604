#pragma once
// The operating system's view of one disk: the node of its disk interface
// path and the I/O controls the disk class driver answers on it, from the
// disk's state:
//
//   2D1080h IOCTL_STORAGE_GET_DEVICE_NUMBER      device type 7 (disk), the disk number, partition 0
//   2D1400h IOCTL_STORAGE_QUERY_PROPERTY         property 0 (device descriptor: vendor, product,
//                                                revision, serial, bus type), 2 (the device's
//                                                identifiers), 6 (access alignment), 49 and 50
//                                                (NVMe identify data and log pages, when the
//                                                disk's device is an NVMe controller); exists queries
//   70000h  IOCTL_DISK_GET_DRIVE_GEOMETRY        cylinders, media type, tracks, sectors, bytes per sector
//   7405Ch  IOCTL_DISK_GET_LENGTH_INFO           the length in bytes
//   70050h  IOCTL_DISK_GET_DRIVE_LAYOUT_EX       the partition table; error 122 until every entry fits
//   4D014h  IOCTL_SCSI_PASS_THROUGH_DIRECT       to the device behind the adapter the disk is
//   4D008h  IOCTL_SCSI_MINIPORT, "FIRMWARE"      the storage stack's firmware download and
//                                                activate requests of an NVMe disk
//                                                (firmware_requests.cpp)
//
// Every reply is encoded from the published layouts (little-endian, x64),
// written here without the product's records. A control the disk does not
// know answers error 1; a handle opened without the access a control code
// asks for (bits 14 and 15: 1 read, 2 write) answers error 5.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/storage/adapter_model.h"
#include "sim/storage/target_directory.h"

namespace sim::storage {

// I/O control codes of disks and volumes.
enum : std::uint32_t {
    kIoctlStorageGetDeviceNumber = 0x002D1080,
    kIoctlStorageQueryProperty = 0x002D1400,
    kIoctlDiskGetDriveGeometry = 0x00070000,
    kIoctlDiskGetLengthInfo = 0x0007405C,
    kIoctlDiskGetDriveLayoutEx = 0x00070050,
    kIoctlVolumeGetVolumeDiskExtents = 0x00560000,
};

enum : std::uint32_t {
    kErrorAccessDenied = 5,
    kErrorNotSupported = 50,
    kErrorInsufficientBuffer = 122,
    kErrorMoreData = 234,
};

// CreateFileA's access bits.
enum : std::uint32_t {
    kAccessRead = 0x80000000,
    kAccessWrite = 0x40000000,
};

// Whether a handle opened with the access may send the control code.
bool accessAllows(std::uint32_t access, std::uint32_t controlCode);

using Guid = std::array<std::uint8_t, 16>;  // memory order (the first three fields little-endian)

// One identifier of the storage device id descriptor, and of the disk's
// device identification page (VPD 83h) alike.
struct DiskIdentifier {
    std::uint32_t codeSet = 1;       // 1 binary, 2 ASCII, 3 UTF-8
    std::uint32_t type = 3;          // 2 EUI-64, 3 NAA, 8 SCSI name string ...
    std::uint32_t association = 0;   // 0 device (logical unit), 1 port, 2 target
    std::vector<std::uint8_t> bytes;
};

struct DiskPartition {
    std::uint32_t number = 0;
    std::uint64_t offset = 0;        // bytes
    std::uint64_t length = 0;        // bytes
    std::uint8_t mbrType = 0;        // MBR: the partition type (42h: a dynamic disk's data)
    bool bootable = false;           // MBR
    Guid gptType{};                  // GPT
    Guid gptId{};
    std::uint64_t gptAttributes = 0;
    std::u16string name;             // GPT: at most 36 characters
};

struct DiskLayout {
    enum class Style : std::uint32_t { Mbr = 0, Gpt = 1, Raw = 2 };
    Style style = Style::Raw;
    std::uint32_t mbrSignature = 0;
    Guid diskId{};                   // GPT
    std::vector<DiskPartition> partitions;
};

struct DiskGeometryInfo {
    std::uint64_t cylinders = 0;
    std::uint32_t mediaType = 12;    // fixed media
    std::uint32_t tracksPerCylinder = 255;
    std::uint32_t sectorsPerTrack = 63;
    std::uint32_t bytesPerSector = 512;
};

struct DiskInfo {
    std::string name;                // label in traces and faults
    std::string instanceId;          // device instance id (a child of its adapter's node)
    std::string interfacePath;       // disk device interface path
    std::uint32_t number = 0;        // the disk number (\\.\PhysicalDriveN)
    // The storage device descriptor.
    std::optional<std::string> vendor;  // none: offset 0
    std::string product;
    std::string revision;
    std::optional<std::string> serialNumber;
    std::uint32_t busType = 1;       // STORAGE_BUS_TYPE
    std::uint8_t deviceType = 0;     // SCSI peripheral device type
    bool removable = false;
    // The storage device id descriptor; none: property 2 is not supported.
    std::optional<std::vector<DiskIdentifier>> identifiers;
    // Capacity as the class driver reports it.
    DiskGeometryInfo geometry;
    std::uint64_t length = 0;        // bytes
    std::uint32_t physicalSectorSize = 512;  // access alignment
    DiskLayout layout;
    // The disk's address in the pass-through's answer (path, target, lun).
    ScsiAddress address;
    // The version and size the protocol data descriptor of properties 49
    // and 50 reports (the published record's 48; another number stands for
    // a driver that answers with another form).
    std::uint32_t protocolDescriptorVersion = 48;
};

class OsDiskModel {
public:
    // devices and device (may be null) belong to the disk's adapter: the
    // device answers the SCSI pass-through on the disk's node.
    OsDiskModel(DiskInfo info, TargetDirectory* devices, PlacedDevice* device);

    const DiskInfo& info() const { return info_; }
    DiskInfo& info() { return info_; }
    // Answers one I/O control on a node opened with the access.
    bool ioControl(IoControl& request, std::uint32_t access);

private:
    bool deviceNumber(IoControl& r);
    bool queryProperty(IoControl& r);
    bool queryNvmeProtocolData(IoControl& r);
    bool geometry(IoControl& r);
    bool length(IoControl& r);
    bool driveLayout(IoControl& r);
    bool ataPassThrough(IoControl& r);
    bool scsiPassThrough(IoControl& r);
    bool firmwareRequest(IoControl& r);

    DiskInfo info_;
    TargetDirectory* devices_;
    PlacedDevice* device_;
    // A firmware image was downloaded through the node and not committed.
    bool downloadPending_ = false;
};

// Encoders of the disk class driver's answers, each named after the layout
// it writes.
std::vector<std::uint8_t> encodeStorageDeviceNumber(std::uint32_t deviceType, std::uint32_t number,
                                                    std::uint32_t partition);
std::vector<std::uint8_t> encodeStorageDeviceDescriptor(const DiskInfo& disk);
std::vector<std::uint8_t> encodeStorageDeviceIdDescriptor(const std::vector<DiskIdentifier>& identifiers);
std::vector<std::uint8_t> encodeStorageAccessAlignmentDescriptor(std::uint32_t logicalSector,
                                                                 std::uint32_t physicalSector);
std::vector<std::uint8_t> encodeDiskGeometry(const DiskGeometryInfo& geometry);
std::vector<std::uint8_t> encodeLengthInformation(std::uint64_t length);
// STORAGE_PROTOCOL_DATA_DESCRIPTOR: version and size, the protocol-specific
// data (40 bytes, as asked for, with the data offset and the length of the
// data returned), the data at 8 + its offset.
struct ProtocolSpecificData {
    std::uint32_t protocolType = 0, dataType = 0, requestValue = 0, requestSubValue = 0;
    std::uint32_t dataOffset = 0, dataLength = 0;
};
std::vector<std::uint8_t> encodeStorageProtocolDataDescriptor(std::uint32_t version, const ProtocolSpecificData& asked,
                                                              const std::vector<std::uint8_t>& data);
// DRIVE_LAYOUT_INFORMATION_EX with every entry (MBR tables list their
// entries in groups of four, the unused ones empty).
std::vector<std::uint8_t> encodeDriveLayoutInformationEx(const DiskLayout& layout);

}  // namespace sim::storage
