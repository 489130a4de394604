#include "sim/storage/os_disk_model.h"

#include <algorithm>
#include <cstring>

#include "sim/storage/bytes.h"
#include "sim/storage/driver_interfaces.h"

namespace sim::storage {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFileDeviceDisk = 7;
// STORAGE_PROPERTY_QUERY: property id at 0, query type at 4 (0 standard, 1 exists).
constexpr std::uint32_t kPropertyDevice = 0;
constexpr std::uint32_t kPropertyDeviceId = 2;
constexpr std::uint32_t kPropertyAccessAlignment = 6;
constexpr std::uint32_t kPropertyAdapterProtocolSpecific = 49;
constexpr std::uint32_t kPropertyDeviceProtocolSpecific = 50;
// STORAGE_PROTOCOL_SPECIFIC_DATA, from offset 8 of the query: protocol type
// 0, data type 4, request value 8, sub-value 12, data offset 16 (from the
// record's start), data length 20; 40 bytes.
constexpr std::uint32_t kProtocolSpecificAt = 8;
constexpr std::uint32_t kProtocolSpecificBytes = 40;
constexpr std::uint32_t kProtocolTypeNvme = 3;
constexpr std::uint32_t kNvmeDataIdentify = 1;
constexpr std::uint32_t kNvmeDataLogPage = 2;
constexpr std::uint8_t kNvmeGetLogPage = 0x02;
constexpr std::uint8_t kNvmeIdentify = 0x06;
constexpr std::uint32_t kNvmeIdentifyBytes = 4096;
constexpr std::uint32_t kCnsNamespace = 0;
constexpr std::uint32_t kAllNamespaces = 0xFFFFFFFF;
constexpr std::uint32_t kQueryStandard = 0;
constexpr std::uint32_t kQueryExists = 1;

void putLe64(std::uint8_t* p, std::uint64_t v) {
    putLe32(p, static_cast<std::uint32_t>(v));
    putLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t align4(std::uint32_t n) { return (n + 3) & ~3u; }

// Hands the first outSize bytes of a reply to the caller; false with 122 when
// not even minimum bytes fit.
bool answer(IoControl& r, const Bytes& reply, std::uint32_t minimum) {
    if (!r.out || r.outSize < minimum) {
        r.error = kErrorInsufficientBuffer;
        return false;
    }
    r.bytesReturned = static_cast<std::uint32_t>(std::min<std::size_t>(reply.size(), r.outSize));
    std::memcpy(r.out, reply.data(), r.bytesReturned);
    return true;
}

// The STORAGE_DESCRIPTOR_HEADER every property answer starts with.
constexpr std::uint32_t kDescriptorHeader = 8;

}  // namespace

bool accessAllows(std::uint32_t access, std::uint32_t controlCode) {
    std::uint32_t needed = (controlCode >> 14) & 3;
    if ((needed & 1) && !(access & kAccessRead)) return false;
    if ((needed & 2) && !(access & kAccessWrite)) return false;
    return true;
}

// ---- Encoders ------------------------------------------------------------------

Bytes encodeStorageDeviceNumber(std::uint32_t deviceType, std::uint32_t number, std::uint32_t partition) {
    Bytes b(12, 0);
    putLe32(&b[0], deviceType);
    putLe32(&b[4], number);
    putLe32(&b[8], partition);
    return b;
}

// STORAGE_DEVICE_DESCRIPTOR: version 0, size 4, device type 8, modifier 9,
// removable 10, command queueing 11, the offsets of the vendor (12),
// product (16), revision (20) and serial number (24) texts, bus type 28, raw
// properties length 32; the 40-byte header, then the zero-terminated texts.
Bytes encodeStorageDeviceDescriptor(const DiskInfo& disk) {
    Bytes b(40, 0);
    auto addText = [&b](std::size_t field, const std::string& text) {
        putLe32(&b[field], static_cast<std::uint32_t>(b.size()));
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
    };
    b[8] = disk.deviceType;
    b[10] = disk.removable ? 1 : 0;
    b[11] = 1;
    if (disk.vendor) addText(12, *disk.vendor);
    addText(16, disk.product);
    addText(20, disk.revision);
    if (disk.serialNumber) addText(24, *disk.serialNumber);
    putLe32(&b[28], disk.busType);
    putLe32(&b[0], 40);
    putLe32(&b[4], static_cast<std::uint32_t>(b.size()));
    return b;
}

// STORAGE_DEVICE_ID_DESCRIPTOR: version 0, size 4, identifier count 8, the
// identifiers from 12. STORAGE_IDENTIFIER: code set 0, type 4, size 8 (16
// bits), offset of the next one 10 (16 bits), association 12, the bytes
// from 16; each starts on a multiple of four.
Bytes encodeStorageDeviceIdDescriptor(const std::vector<DiskIdentifier>& identifiers) {
    Bytes b(12, 0);
    for (const DiskIdentifier& id : identifiers) {
        std::size_t at = b.size();
        std::uint32_t next = align4(16 + static_cast<std::uint32_t>(id.bytes.size()));
        b.resize(at + next, 0);
        putLe32(&b[at], id.codeSet);
        putLe32(&b[at + 4], id.type);
        putLe16(&b[at + 8], static_cast<std::uint16_t>(id.bytes.size()));
        putLe16(&b[at + 10], static_cast<std::uint16_t>(next));
        putLe32(&b[at + 12], id.association);
        if (!id.bytes.empty()) std::memcpy(&b[at + 16], id.bytes.data(), id.bytes.size());
    }
    putLe32(&b[0], 16);
    putLe32(&b[4], static_cast<std::uint32_t>(b.size()));
    putLe32(&b[8], static_cast<std::uint32_t>(identifiers.size()));
    return b;
}

// STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR: version, size, cache line, its
// offset, logical sector (16), physical sector (20), sector alignment offset.
Bytes encodeStorageAccessAlignmentDescriptor(std::uint32_t logicalSector, std::uint32_t physicalSector) {
    Bytes b(28, 0);
    putLe32(&b[0], 28);
    putLe32(&b[4], 28);
    putLe32(&b[8], 64);
    putLe32(&b[16], logicalSector);
    putLe32(&b[20], physicalSector);
    return b;
}

// DISK_GEOMETRY: cylinders (64 bits), media type 8, tracks per cylinder 12,
// sectors per track 16, bytes per sector 20.
Bytes encodeDiskGeometry(const DiskGeometryInfo& g) {
    Bytes b(24, 0);
    putLe64(&b[0], g.cylinders);
    putLe32(&b[8], g.mediaType);
    putLe32(&b[12], g.tracksPerCylinder);
    putLe32(&b[16], g.sectorsPerTrack);
    putLe32(&b[20], g.bytesPerSector);
    return b;
}

Bytes encodeLengthInformation(std::uint64_t length) {
    Bytes b(8, 0);
    putLe64(&b[0], length);
    return b;
}

Bytes encodeStorageProtocolDataDescriptor(std::uint32_t version, const ProtocolSpecificData& asked, const Bytes& data) {
    Bytes b(8 + asked.dataOffset + data.size(), 0);
    putLe32(&b[0], version);
    putLe32(&b[4], version);
    std::uint8_t* p = &b[8];
    putLe32(p, asked.protocolType);
    putLe32(p + 4, asked.dataType);
    putLe32(p + 8, asked.requestValue);
    putLe32(p + 12, asked.requestSubValue);
    putLe32(p + 16, asked.dataOffset);
    putLe32(p + 20, static_cast<std::uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(&b[8 + asked.dataOffset], data.data(), data.size());
    return b;
}

// DRIVE_LAYOUT_INFORMATION_EX: style 0, entry count 4, then at 8 the MBR
// signature or the GPT disk id (16 bytes), first usable offset (24), usable
// length (32) and most entries (40); entries of 144 bytes from 48.
// PARTITION_INFORMATION_EX: style 0, starting offset 8, length 16, number
// 24, rewrite 28; MBR: type 32, boot indicator 33, recognized 34, hidden
// sectors 36; GPT: type 32, id 48, attributes 64, name 72 (36 UTF-16 units).
Bytes encodeDriveLayoutInformationEx(const DiskLayout& layout) {
    const auto style = static_cast<std::uint32_t>(layout.style);
    std::size_t count = layout.style == DiskLayout::Style::Raw ? 0 : layout.partitions.size();
    if (layout.style == DiskLayout::Style::Mbr) count = std::max<std::size_t>(4, (count + 3) / 4 * 4);
    Bytes b(48 + count * 144, 0);
    putLe32(&b[0], style);
    putLe32(&b[4], static_cast<std::uint32_t>(count));
    std::uint64_t end = 0;
    for (const DiskPartition& p : layout.partitions) end = std::max(end, p.offset + p.length);
    if (layout.style == DiskLayout::Style::Mbr) {
        putLe32(&b[8], layout.mbrSignature);
    } else if (layout.style == DiskLayout::Style::Gpt) {
        std::memcpy(&b[8], layout.diskId.data(), 16);
        putLe64(&b[24], 34 * 512);
        putLe64(&b[32], end > 34 * 512 ? end - 34 * 512 : 0);
        putLe32(&b[40], 128);
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* e = &b[48 + i * 144];
        putLe32(e, style);
        if (i >= layout.partitions.size()) continue;  // an unused MBR entry
        const DiskPartition& p = layout.partitions[i];
        putLe64(e + 8, p.offset);
        putLe64(e + 16, p.length);
        putLe32(e + 24, p.number);
        if (layout.style == DiskLayout::Style::Mbr) {
            e[32] = p.mbrType;
            e[33] = p.bootable ? 1 : 0;
            e[34] = p.mbrType != 0 ? 1 : 0;
            putLe32(e + 36, static_cast<std::uint32_t>(p.offset / 512));
        } else {
            std::memcpy(e + 32, p.gptType.data(), 16);
            std::memcpy(e + 48, p.gptId.data(), 16);
            putLe64(e + 64, p.gptAttributes);
            for (std::size_t c = 0; c < p.name.size() && c < 36; ++c) putLe16(e + 72 + 2 * c, p.name[c]);
        }
    }
    return b;
}

// ---- The disk's node ---------------------------------------------------------------

OsDiskModel::OsDiskModel(DiskInfo info, TargetDirectory* devices, PlacedDevice* device)
    : info_(std::move(info)), devices_(devices), device_(device) {}

bool OsDiskModel::ioControl(IoControl& request, std::uint32_t access) {
    request.bytesReturned = 0;
    if (!accessAllows(access, request.controlCode)) {
        request.error = kErrorAccessDenied;
        return false;
    }
    switch (request.controlCode) {
    case kIoctlStorageGetDeviceNumber: return deviceNumber(request);
    case kIoctlStorageQueryProperty: return queryProperty(request);
    case kIoctlDiskGetDriveGeometry: return geometry(request);
    case kIoctlDiskGetLengthInfo: return length(request);
    case kIoctlDiskGetDriveLayoutEx: return driveLayout(request);
    case kIoctlScsiPassThroughDirect: return scsiPassThrough(request);
    case kIoctlAtaPassThroughDirect: return ataPassThrough(request);
    case kIoctlScsiMiniport: return firmwareRequest(request);
    default: request.error = kErrorInvalidFunction; return false;
    }
}

bool OsDiskModel::deviceNumber(IoControl& r) {
    return answer(r, encodeStorageDeviceNumber(kFileDeviceDisk, info_.number, 0), 12);
}

bool OsDiskModel::queryProperty(IoControl& r) {
    if (!r.in || r.inSize < 12) {
        r.error = kErrorInvalidParameter;
        return false;
    }
    std::uint32_t property = le32(r.in), type = le32(r.in + 4);
    bool nvme = devices_ && device_ && device_->nvme;
    bool known = property == kPropertyDevice || property == kPropertyAccessAlignment ||
                 (property == kPropertyDeviceId && info_.identifiers) ||
                 ((property == kPropertyAdapterProtocolSpecific || property == kPropertyDeviceProtocolSpecific) && nvme);
    if (!known || (type != kQueryStandard && type != kQueryExists)) {
        r.error = kErrorNotSupported;
        return false;
    }
    if (type == kQueryExists) return true;
    switch (property) {
    case kPropertyDevice: return answer(r, encodeStorageDeviceDescriptor(info_), kDescriptorHeader);
    case kPropertyDeviceId: return answer(r, encodeStorageDeviceIdDescriptor(*info_.identifiers), kDescriptorHeader);
    case kPropertyAdapterProtocolSpecific:
    case kPropertyDeviceProtocolSpecific: return queryNvmeProtocolData(r);
    default:
        return answer(r, encodeStorageAccessAlignmentDescriptor(info_.geometry.bytesPerSector, info_.physicalSectorSize),
                      kDescriptorHeader);
    }
}

// The NVMe driver turns the request into one admin command to the disk's
// controller: IDENTIFY with the CNS (namespace id the sub-value for CNS 0),
// or GET LOG PAGE of the log identifier for the data length (namespace
// FFFFFFFFh). The data must fit in the caller's buffers where the record
// says it lies.
bool OsDiskModel::queryNvmeProtocolData(IoControl& r) {
    if (r.inSize < kProtocolSpecificAt + kProtocolSpecificBytes) {
        r.error = kErrorInvalidParameter;
        return false;
    }
    const std::uint8_t* in = r.in + kProtocolSpecificAt;
    ProtocolSpecificData asked;
    asked.protocolType = le32(in);
    asked.dataType = le32(in + 4);
    asked.requestValue = le32(in + 8);
    asked.requestSubValue = le32(in + 12);
    asked.dataOffset = le32(in + 16);
    asked.dataLength = le32(in + 20);
    std::uint64_t end = std::uint64_t(kProtocolSpecificAt) + asked.dataOffset + asked.dataLength;
    bool shaped = asked.protocolType == kProtocolTypeNvme && asked.dataOffset >= kProtocolSpecificBytes &&
                  asked.dataLength > 0 && asked.dataLength % 4 == 0 && end <= r.inSize;
    if (asked.dataType == kNvmeDataIdentify) shaped = shaped && asked.dataLength == kNvmeIdentifyBytes;
    else if (asked.dataType != kNvmeDataLogPage) shaped = false;
    if (!shaped) {
        r.error = kErrorInvalidParameter;
        return false;
    }
    if (!r.out || r.outSize < end) {
        r.error = kErrorInsufficientBuffer;
        return false;
    }

    NvmeExchange e;
    e.direction = NvmeExchange::Direction::In;
    e.allocation = asked.dataLength;
    std::uint32_t nsid = 0, cdw10 = 0;
    if (asked.dataType == kNvmeDataIdentify) {
        e.command[0] = kNvmeIdentify;
        cdw10 = asked.requestValue & 0xFF;
        nsid = cdw10 == kCnsNamespace ? asked.requestSubValue : 0;
    } else {
        e.command[0] = kNvmeGetLogPage;
        cdw10 = (asked.requestValue & 0xFF) | ((asked.dataLength / 4 - 1) & 0xFFFF) << 16;
        putLe32(e.command + 44, (asked.dataLength / 4 - 1) >> 16);
        nsid = kAllNamespaces;
    }
    putLe32(e.command + 4, nsid);
    putLe32(e.command + 40, cdw10);
    devices_->setNotes(&r.notes, &r.holdMs);
    devices_->execute(*device_, e);
    devices_->setNotes(nullptr);
    if (e.noResponse || e.statusType != kNvmeTypeGeneric || e.statusCode != kNvmeSuccess) {
        r.error = kErrorIoDevice;
        return false;
    }
    e.dataIn.resize(std::min<std::size_t>(e.dataIn.size(), asked.dataLength));
    Bytes reply = encodeStorageProtocolDataDescriptor(info_.protocolDescriptorVersion, asked, e.dataIn);
    return answer(r, reply, static_cast<std::uint32_t>(reply.size()));
}

bool OsDiskModel::geometry(IoControl& r) { return answer(r, encodeDiskGeometry(info_.geometry), 24); }

bool OsDiskModel::length(IoControl& r) { return answer(r, encodeLengthInformation(info_.length), 8); }

bool OsDiskModel::driveLayout(IoControl& r) {
    Bytes layout = encodeDriveLayoutInformationEx(info_.layout);
    return answer(r, layout, static_cast<std::uint32_t>(layout.size()));
}

bool OsDiskModel::ataPassThrough(IoControl& r) {
    // Like the SCSI pass-through: the disk's own logical unit answers.
    if (!devices_) {
        r.error = kErrorIoDevice;
        return false;
    }
    devices_->setNotes(&r.notes, &r.holdMs);
    bool ok = answerAtaPassThroughDirect(r, *devices_, [this](ScsiAddress&) { return device_; });
    devices_->setNotes(nullptr);
    return ok;
}

bool OsDiskModel::scsiPassThrough(IoControl& r) {
    // The class driver sends the command to its own logical unit, whatever
    // address the request names, and reports that unit's address.
    if (!devices_) {
        r.error = kErrorIoDevice;
        return false;
    }
    devices_->setNotes(&r.notes, &r.holdMs);
    bool ok = answerScsiPassThroughDirect(r, *devices_, [this](ScsiAddress& a) {
        a = info_.address;
        return device_;
    });
    devices_->setNotes(nullptr);
    return ok;
}

}  // namespace sim::storage
