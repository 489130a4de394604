// The storage records, control codes and interface classes of the platform
// layer against the Windows SDK's own definitions.
#include <windows.h>
#include <initguid.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <diskguid.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/storage_io.h"
#include "platform/storage_records.h"

namespace {

// Compares one member of a platform record with its SDK counterpart by offset and by size, since a
// member can start in the right place and still have the wrong width. It takes the two type names
// first, then the two member names. It expands to two statements with the last semicolon left to
// the caller, so an unbraced if would govern only the offset check. The stringized platform member
// name labels a failure, and EXPECT_EQ lets the remaining members still be compared.
#define EXPECT_SAME_FIELD(ours, theirs, ourField, theirField)                \
    EXPECT_EQ(offsetof(ours, ourField), offsetof(theirs, theirField)) << #ourField; \
    EXPECT_EQ(sizeof(ours::ourField), sizeof(theirs::theirField)) << #ourField

// The record is a header in a buffer handed to the driver as raw bytes, so position matters and
// names do not. With 4-byte integers and an 8-byte signature, the members fall at 0, 4, 12, 16, 20
// and 24, for a total of 28 bytes.
TEST(StorageRecords, SrbIoControl) {
    EXPECT_EQ(sizeof(platform::SrbIoControl), sizeof(SRB_IO_CONTROL));
    EXPECT_SAME_FIELD(platform::SrbIoControl, SRB_IO_CONTROL, headerLength, HeaderLength);
    EXPECT_SAME_FIELD(platform::SrbIoControl, SRB_IO_CONTROL, signature, Signature);
    EXPECT_SAME_FIELD(platform::SrbIoControl, SRB_IO_CONTROL, timeout, Timeout);
    EXPECT_SAME_FIELD(platform::SrbIoControl, SRB_IO_CONTROL, controlCode, ControlCode);
    EXPECT_SAME_FIELD(platform::SrbIoControl, SRB_IO_CONTROL, returnCode, ReturnCode);
    EXPECT_SAME_FIELD(platform::SrbIoControl, SRB_IO_CONTROL, length, Length);
}

// This record holds a pointer, so its layout depends on the target's pointer width, and the test
// proves only the width it is built for. The local aliases keep the macro calls short and are
// scoped to the test, which lets other tests reuse the same two names.
TEST(StorageRecords, ScsiPassThroughDirect) {
    using Theirs = SCSI_PASS_THROUGH_DIRECT;
    using Ours = platform::ScsiPassThroughDirect;
    // The total size also covers tail padding, which member checks cannot see. In a 64-bit build
    // the 16-byte cdb starts at 36 and ends at 52, and pointer alignment rounds the record up to
    // 56. A 32-bit build gives 44.
    EXPECT_EQ(sizeof(Ours), sizeof(Theirs));
    EXPECT_SAME_FIELD(Ours, Theirs, length, Length);
    EXPECT_SAME_FIELD(Ours, Theirs, scsiStatus, ScsiStatus);
    EXPECT_SAME_FIELD(Ours, Theirs, pathId, PathId);
    EXPECT_SAME_FIELD(Ours, Theirs, targetId, TargetId);
    EXPECT_SAME_FIELD(Ours, Theirs, lun, Lun);
    EXPECT_SAME_FIELD(Ours, Theirs, cdbLength, CdbLength);
    EXPECT_SAME_FIELD(Ours, Theirs, senseInfoLength, SenseInfoLength);
    EXPECT_SAME_FIELD(Ours, Theirs, dataIn, DataIn);
    EXPECT_SAME_FIELD(Ours, Theirs, dataTransferLength, DataTransferLength);
    EXPECT_SAME_FIELD(Ours, Theirs, timeOutValue, TimeOutValue);
    // In a 64-bit build timeOutValue ends at 20 but the pointer needs 8-byte alignment, so
    // dataBuffer starts at 24 after 4 bytes of padding. Declaring it as a 32-bit integer would
    // shift it and the members behind it.
    EXPECT_SAME_FIELD(Ours, Theirs, dataBuffer, DataBuffer);
    EXPECT_SAME_FIELD(Ours, Theirs, senseInfoOffset, SenseInfoOffset);
    EXPECT_SAME_FIELD(Ours, Theirs, cdb, Cdb);
}

// Same approach as for the SCSI record, again with a pointer in the middle. In a 64-bit build
// dataBuffer sits at 24, the two 8-byte task files at 32 and 40, and the record ends at 48; a
// 32-bit build ends at 40.
TEST(StorageRecords, AtaPassThroughDirect) {
    using Theirs = ATA_PASS_THROUGH_DIRECT;
    using Ours = platform::AtaPassThroughDirect;
    EXPECT_EQ(sizeof(Ours), sizeof(Theirs));
    EXPECT_SAME_FIELD(Ours, Theirs, length, Length);
    EXPECT_SAME_FIELD(Ours, Theirs, ataFlags, AtaFlags);
    EXPECT_SAME_FIELD(Ours, Theirs, pathId, PathId);
    EXPECT_SAME_FIELD(Ours, Theirs, targetId, TargetId);
    EXPECT_SAME_FIELD(Ours, Theirs, lun, Lun);
    // The reserved members are compared too because they hold space: this single byte fills offset
    // 7, so that dataTransferLength begins at 8.
    EXPECT_SAME_FIELD(Ours, Theirs, reservedAsUchar, ReservedAsUchar);
    EXPECT_SAME_FIELD(Ours, Theirs, dataTransferLength, DataTransferLength);
    EXPECT_SAME_FIELD(Ours, Theirs, timeOutValue, TimeOutValue);
    EXPECT_SAME_FIELD(Ours, Theirs, reservedAsUlong, ReservedAsUlong);
    EXPECT_SAME_FIELD(Ours, Theirs, dataBuffer, DataBuffer);
    EXPECT_SAME_FIELD(Ours, Theirs, previousTaskFile, PreviousTaskFile);
    EXPECT_SAME_FIELD(Ours, Theirs, currentTaskFile, CurrentTaskFile);
    // These flags are single bits meant to be combined with OR in ataFlags. A 48-bit command that
    // reads data, for example, carries 8 | 2 = 10, so a wrong constant would ask for a different
    // transfer rather than fail to compile.
    EXPECT_EQ(platform::kAtaFlagsDriveReadyRequired, ATA_FLAGS_DRDY_REQUIRED);
    EXPECT_EQ(platform::kAtaFlagsDataIn, ATA_FLAGS_DATA_IN);
    EXPECT_EQ(platform::kAtaFlagsDataOut, ATA_FLAGS_DATA_OUT);
    EXPECT_EQ(platform::kAtaFlags48BitCommand, ATA_FLAGS_48BIT_COMMAND);
}

// Covers the query sent with the storage property control code and the 12-byte answer that
// identifies a device by type, number and partition.
TEST(StorageRecords, StorageQueriesAndDeviceNumbers) {
    EXPECT_EQ(sizeof(platform::StoragePropertyQuery), sizeof(STORAGE_PROPERTY_QUERY));
    EXPECT_EQ(offsetof(platform::StoragePropertyQuery, queryType), offsetof(STORAGE_PROPERTY_QUERY, QueryType));
    // The parameters are a one-byte placeholder array at offset 8, where the data of a particular
    // query begins. The structure itself is padded from 9 to 12 bytes, so its size must not be
    // used as the start of that data.
    EXPECT_EQ(offsetof(platform::StoragePropertyQuery, additionalParameters),
              offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters));
    EXPECT_EQ(sizeof(platform::StorageDeviceNumber), sizeof(STORAGE_DEVICE_NUMBER));
    EXPECT_SAME_FIELD(platform::StorageDeviceNumber, STORAGE_DEVICE_NUMBER, deviceType, DeviceType);
    EXPECT_SAME_FIELD(platform::StorageDeviceNumber, STORAGE_DEVICE_NUMBER, deviceNumber, DeviceNumber);
    EXPECT_SAME_FIELD(platform::StorageDeviceNumber, STORAGE_DEVICE_NUMBER, partitionNumber, PartitionNumber);
}

// The braces give each pair of records its own scope, so Ours and Theirs can be defined again for
// the next pair.
TEST(StorageRecords, ProtocolSpecificQueries) {
    {
        using Theirs = STORAGE_PROTOCOL_SPECIFIC_DATA;
        using Ours = platform::StorageProtocolSpecificData;
        // Ten 4-byte members make 40 bytes without padding. The later request sub-values are part
        // of that length, so leaving them out of the platform record would change both this size
        // and that of the descriptor that embeds it.
        EXPECT_EQ(sizeof(Ours), sizeof(Theirs));
        EXPECT_SAME_FIELD(Ours, Theirs, protocolType, ProtocolType);
        EXPECT_SAME_FIELD(Ours, Theirs, dataType, DataType);
        EXPECT_SAME_FIELD(Ours, Theirs, requestValue, ProtocolDataRequestValue);
        EXPECT_SAME_FIELD(Ours, Theirs, requestSubValue, ProtocolDataRequestSubValue);
        EXPECT_SAME_FIELD(Ours, Theirs, dataOffset, ProtocolDataOffset);
        EXPECT_SAME_FIELD(Ours, Theirs, dataLength, ProtocolDataLength);
        EXPECT_SAME_FIELD(Ours, Theirs, fixedReturnData, FixedProtocolReturnData);
        EXPECT_SAME_FIELD(Ours, Theirs, requestSubValue2, ProtocolDataRequestSubValue2);
        EXPECT_SAME_FIELD(Ours, Theirs, requestSubValue3, ProtocolDataRequestSubValue3);
        EXPECT_SAME_FIELD(Ours, Theirs, requestSubValue4, ProtocolDataRequestSubValue4);
    }
    {
        using Theirs = STORAGE_PROTOCOL_DATA_DESCRIPTOR;
        using Ours = platform::StorageProtocolDataDescriptor;
        EXPECT_EQ(sizeof(Ours), sizeof(Theirs));
        EXPECT_SAME_FIELD(Ours, Theirs, version, Version);
        EXPECT_SAME_FIELD(Ours, Theirs, size, Size);
        // The embedded record follows two 4-byte members, so it starts at 8 and the descriptor is
        // 48 bytes long. Its size is compared here as well as its position.
        EXPECT_SAME_FIELD(Ours, Theirs, protocolSpecific, ProtocolSpecificData);
    }
    // The query puts the protocol-specific record where the additional
    // parameters begin.
    EXPECT_EQ(offsetof(platform::StorageProtocolQuery, protocolSpecific),
              offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters));
    // The SDK defines these values as enumerators, so they are converted to unsigned integers and
    // compared as plain numbers with the platform constants.
    EXPECT_EQ(platform::kStorageAdapterProtocolSpecificProperty, unsigned(StorageAdapterProtocolSpecificProperty));
    EXPECT_EQ(platform::kStorageDeviceProtocolSpecificProperty, unsigned(StorageDeviceProtocolSpecificProperty));
    EXPECT_EQ(platform::kProtocolTypeNvme, unsigned(ProtocolTypeNvme));
    EXPECT_EQ(platform::kNvmeDataTypeIdentify, unsigned(NVMeDataTypeIdentify));
    EXPECT_EQ(platform::kNvmeDataTypeLogPage, unsigned(NVMeDataTypeLogPage));
}

// Checks the descriptors returned for property queries. Several end in a one-element array that
// stands for data of variable length, so the offset of that last member matters as much as the
// size of the structure.
TEST(StorageRecords, DiskDescriptors) {
    {
        using Theirs = STORAGE_DEVICE_DESCRIPTOR;
        using Ours = platform::StorageDeviceDescriptor;
        EXPECT_EQ(sizeof(Ours), sizeof(Theirs));
        EXPECT_SAME_FIELD(Ours, Theirs, version, Version);
        EXPECT_SAME_FIELD(Ours, Theirs, size, Size);
        EXPECT_SAME_FIELD(Ours, Theirs, deviceType, DeviceType);
        EXPECT_SAME_FIELD(Ours, Theirs, deviceTypeModifier, DeviceTypeModifier);
        EXPECT_SAME_FIELD(Ours, Theirs, removableMedia, RemovableMedia);
        EXPECT_SAME_FIELD(Ours, Theirs, commandQueueing, CommandQueueing);
        // The four string members hold byte offsets from the start of the descriptor, not
        // pointers, so they stay 4 bytes wide in both 32-bit and 64-bit builds.
        EXPECT_SAME_FIELD(Ours, Theirs, vendorIdOffset, VendorIdOffset);
        EXPECT_SAME_FIELD(Ours, Theirs, productIdOffset, ProductIdOffset);
        EXPECT_SAME_FIELD(Ours, Theirs, productRevisionOffset, ProductRevisionOffset);
        EXPECT_SAME_FIELD(Ours, Theirs, serialNumberOffset, SerialNumberOffset);
        EXPECT_SAME_FIELD(Ours, Theirs, busType, BusType);
        EXPECT_SAME_FIELD(Ours, Theirs, rawPropertiesLength, RawPropertiesLength);
        // The raw bytes start at 36 while the structure is padded to 40. Code that began reading
        // at sizeof would skip the first 3 bytes after the placeholder as well as the placeholder
        // itself.
        EXPECT_SAME_FIELD(Ours, Theirs, rawDeviceProperties, RawDeviceProperties);
    }
    {
        using Theirs = STORAGE_DEVICE_ID_DESCRIPTOR;
        using Ours = platform::StorageDeviceIdDescriptor;
        EXPECT_EQ(sizeof(Ours), sizeof(Theirs));
        EXPECT_SAME_FIELD(Ours, Theirs, numberOfIdentifiers, NumberOfIdentifiers);
        // The identifiers start at 12, after three 4-byte members. They are packed records of
        // varying length, declared as a byte array, so they cannot be indexed as an array of
        // StorageIdentifier.
        EXPECT_SAME_FIELD(Ours, Theirs, identifiers, Identifiers);
    }
    {
        using Theirs = STORAGE_IDENTIFIER;
        using Ours = platform::StorageIdentifier;
        EXPECT_EQ(sizeof(Ours), sizeof(Theirs));
        EXPECT_SAME_FIELD(Ours, Theirs, codeSet, CodeSet);
        EXPECT_SAME_FIELD(Ours, Theirs, type, Type);
        // The identifier's size and the distance to the next identifier are 16-bit values at 8 and
        // 10. Widening either to 32 bits would push association from 12 and the identifier bytes
        // from 16.
        EXPECT_SAME_FIELD(Ours, Theirs, identifierSize, IdentifierSize);
        EXPECT_SAME_FIELD(Ours, Theirs, nextOffset, NextOffset);
        EXPECT_SAME_FIELD(Ours, Theirs, association, Association);
        EXPECT_SAME_FIELD(Ours, Theirs, identifier, Identifier);
        EXPECT_EQ(platform::kStorageIdTypeEui64, static_cast<std::uint32_t>(StorageIdTypeEUI64));
        EXPECT_EQ(platform::kStorageIdTypeFcphName, static_cast<std::uint32_t>(StorageIdTypeFCPHName));
        EXPECT_EQ(platform::kStorageIdTypeScsiNameString, static_cast<std::uint32_t>(StorageIdTypeScsiNameString));
        EXPECT_EQ(platform::kStorageIdAssocPort, static_cast<std::uint32_t>(StorageIdAssocPort));
    }
    {
        using Theirs = STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR;
        using Ours = platform::StorageAccessAlignmentDescriptor;
        EXPECT_EQ(sizeof(Ours), sizeof(Theirs));
        // Four 4-byte members precede this one, so the logical sector size is at 16, the physical
        // size at 20 and the sector alignment offset at 24, in a record of 28 bytes.
        EXPECT_SAME_FIELD(Ours, Theirs, bytesPerLogicalSector, BytesPerLogicalSector);
        EXPECT_SAME_FIELD(Ours, Theirs, bytesPerPhysicalSector, BytesPerPhysicalSector);
        EXPECT_SAME_FIELD(Ours, Theirs, bytesOffsetForSectorAlignment, BytesOffsetForSectorAlignment);
    }
    EXPECT_EQ(platform::kStorageDeviceProperty, static_cast<std::uint32_t>(StorageDeviceProperty));
    EXPECT_EQ(platform::kStorageDeviceIdProperty, static_cast<std::uint32_t>(StorageDeviceIdProperty));
    EXPECT_EQ(platform::kStorageAccessAlignmentProperty, static_cast<std::uint32_t>(StorageAccessAlignmentProperty));
    EXPECT_EQ(platform::kBusTypeSas, static_cast<std::uint32_t>(BusTypeSas));
    EXPECT_EQ(platform::kBusTypeSata, static_cast<std::uint32_t>(BusTypeSata));
    EXPECT_EQ(platform::kBusTypeRaid, static_cast<std::uint32_t>(BusTypeRAID));
    EXPECT_EQ(platform::kBusTypeNvme, static_cast<std::uint32_t>(BusTypeNvme));
}

// Follows the disk structures from geometry through partitions to volume extents. Many members are
// 64-bit, and their 8-byte alignment creates gaps that a packed or reordered platform record would
// lose.
TEST(StorageRecords, DiskGeometryLayoutAndVolumeExtents) {
    EXPECT_EQ(sizeof(platform::DiskGeometry), sizeof(DISK_GEOMETRY));
    EXPECT_SAME_FIELD(platform::DiskGeometry, DISK_GEOMETRY, cylinders, Cylinders);
    EXPECT_SAME_FIELD(platform::DiskGeometry, DISK_GEOMETRY, mediaType, MediaType);
    EXPECT_SAME_FIELD(platform::DiskGeometry, DISK_GEOMETRY, tracksPerCylinder, TracksPerCylinder);
    EXPECT_SAME_FIELD(platform::DiskGeometry, DISK_GEOMETRY, sectorsPerTrack, SectorsPerTrack);
    EXPECT_SAME_FIELD(platform::DiskGeometry, DISK_GEOMETRY, bytesPerSector, BytesPerSector);
    EXPECT_EQ(platform::kFixedMedia, static_cast<std::uint32_t>(FixedMedia));
    EXPECT_EQ(sizeof(platform::GetLengthInformation), sizeof(GET_LENGTH_INFORMATION));

    // The size is the stride between entries of a drive layout, so an error here would misplace
    // each partition after the first. The common part takes 32 bytes and the larger GPT variant
    // 112, which gives 144.
    EXPECT_EQ(sizeof(platform::PartitionInformationEx), sizeof(PARTITION_INFORMATION_EX));
    EXPECT_SAME_FIELD(platform::PartitionInformationEx, PARTITION_INFORMATION_EX, partitionStyle, PartitionStyle);
    EXPECT_SAME_FIELD(platform::PartitionInformationEx, PARTITION_INFORMATION_EX, startingOffset, StartingOffset);
    EXPECT_SAME_FIELD(platform::PartitionInformationEx, PARTITION_INFORMATION_EX, partitionLength, PartitionLength);
    EXPECT_SAME_FIELD(platform::PartitionInformationEx, PARTITION_INFORMATION_EX, partitionNumber, PartitionNumber);
    EXPECT_SAME_FIELD(platform::PartitionInformationEx, PARTITION_INFORMATION_EX, rewritePartition, RewritePartition);
    // The MBR and GPT variants share one union, so both offsets are 32, and partitionStyle tells
    // which one applies. Their members are compared separately below, with offsets counted from
    // the start of the variant.
    EXPECT_EQ(offsetof(platform::PartitionInformationEx, mbr), offsetof(PARTITION_INFORMATION_EX, Mbr));
    EXPECT_EQ(offsetof(platform::PartitionInformationEx, gpt), offsetof(PARTITION_INFORMATION_EX, Gpt));
    EXPECT_SAME_FIELD(platform::PartitionInformationMbr, PARTITION_INFORMATION_MBR, partitionType, PartitionType);
    EXPECT_SAME_FIELD(platform::PartitionInformationMbr, PARTITION_INFORMATION_MBR, bootIndicator, BootIndicator);
    EXPECT_SAME_FIELD(platform::PartitionInformationMbr, PARTITION_INFORMATION_MBR, hiddenSectors, HiddenSectors);
    EXPECT_SAME_FIELD(platform::PartitionInformationGpt, PARTITION_INFORMATION_GPT, partitionType, PartitionType);
    EXPECT_SAME_FIELD(platform::PartitionInformationGpt, PARTITION_INFORMATION_GPT, partitionId, PartitionId);
    EXPECT_SAME_FIELD(platform::PartitionInformationGpt, PARTITION_INFORMATION_GPT, attributes, Attributes);
    // The name is 36 UTF-16 units, 72 bytes, in a fixed array, so the size check matters here: a
    // different character width would change the stride of the entries.
    EXPECT_SAME_FIELD(platform::PartitionInformationGpt, PARTITION_INFORMATION_GPT, name, Name);

    EXPECT_EQ(sizeof(platform::DriveLayoutInformationEx), sizeof(DRIVE_LAYOUT_INFORMATION_EX));
    EXPECT_SAME_FIELD(platform::DriveLayoutInformationEx, DRIVE_LAYOUT_INFORMATION_EX, partitionStyle, PartitionStyle);
    EXPECT_SAME_FIELD(platform::DriveLayoutInformationEx, DRIVE_LAYOUT_INFORMATION_EX, partitionCount, PartitionCount);
    EXPECT_EQ(offsetof(platform::DriveLayoutInformationEx, mbr), offsetof(DRIVE_LAYOUT_INFORMATION_EX, Mbr));
    EXPECT_EQ(offsetof(platform::DriveLayoutInformationEx, gpt), offsetof(DRIVE_LAYOUT_INFORMATION_EX, Gpt));
    // Entries begin at 48: 8 bytes for style and count, then the 40-byte GPT variant of the union,
    // even on an MBR disk. One entry is included in the structure, so its size is 48 + 144 = 192,
    // which is also where a second entry would start.
    EXPECT_EQ(offsetof(platform::DriveLayoutInformationEx, partitionEntry),
              offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry));
    EXPECT_SAME_FIELD(platform::DriveLayoutInformationGpt, DRIVE_LAYOUT_INFORMATION_GPT, diskId, DiskId);
    EXPECT_SAME_FIELD(platform::DriveLayoutInformationGpt, DRIVE_LAYOUT_INFORMATION_GPT, startingUsableOffset,
                      StartingUsableOffset);
    EXPECT_SAME_FIELD(platform::DriveLayoutInformationGpt, DRIVE_LAYOUT_INFORMATION_GPT, maxPartitionCount,
                      MaxPartitionCount);
    EXPECT_EQ(platform::kPartitionStyleMbr, static_cast<std::uint32_t>(PARTITION_STYLE_MBR));
    EXPECT_EQ(platform::kPartitionStyleGpt, static_cast<std::uint32_t>(PARTITION_STYLE_GPT));
    EXPECT_EQ(platform::kPartitionStyleRaw, static_cast<std::uint32_t>(PARTITION_STYLE_RAW));
    // Compares the SDK's GUID with its bytes as they lie in memory: the first three fields have
    // their low byte first, the last eight bytes keep their written order. The length of 16 leaves
    // out the literal's terminating zero.
    EXPECT_EQ(std::memcmp(&PARTITION_LDM_DATA_GUID, "\xA0\x60\x9B\xAF\x31\x14\x62\x4F\xBC\x68\x33\x11\x71\x4A\x69\xAD", 16), 0);

    EXPECT_EQ(sizeof(platform::DiskExtent), sizeof(DISK_EXTENT));
    EXPECT_SAME_FIELD(platform::DiskExtent, DISK_EXTENT, diskNumber, DiskNumber);
    EXPECT_SAME_FIELD(platform::DiskExtent, DISK_EXTENT, startingOffset, StartingOffset);
    EXPECT_SAME_FIELD(platform::DiskExtent, DISK_EXTENT, extentLength, ExtentLength);
    // The extent count takes 4 bytes, and 4 more of padding bring the first 24-byte extent to
    // offset 8. The structure holds one extent in 32 bytes; a volume spread over two needs 56.
    EXPECT_EQ(sizeof(platform::VolumeDiskExtents), sizeof(VOLUME_DISK_EXTENTS));
    EXPECT_SAME_FIELD(platform::VolumeDiskExtents, VOLUME_DISK_EXTENTS, numberOfDiskExtents, NumberOfDiskExtents);
    EXPECT_SAME_FIELD(platform::VolumeDiskExtents, VOLUME_DISK_EXTENTS, extents, Extents);
}

// Control codes pack device type, access, function and transfer method into one number, so a slip
// in one part yields a different request. The property query, for instance, is 0x2D << 16 | 0x500
// << 2 = 0x2D1400.
TEST(StorageRecords, ControlCodesAndInterfaceClasses) {
    EXPECT_EQ(platform::kIoctlScsiMiniport, static_cast<std::uint32_t>(IOCTL_SCSI_MINIPORT));
    EXPECT_EQ(platform::kIoctlScsiPassThroughDirect, static_cast<std::uint32_t>(IOCTL_SCSI_PASS_THROUGH_DIRECT));
    EXPECT_EQ(platform::kIoctlAtaPassThroughDirect, static_cast<std::uint32_t>(IOCTL_ATA_PASS_THROUGH_DIRECT));
    EXPECT_EQ(platform::kIoctlScsiRescanBus, static_cast<std::uint32_t>(IOCTL_SCSI_RESCAN_BUS));
    EXPECT_EQ(platform::kIoctlStorageQueryProperty, static_cast<std::uint32_t>(IOCTL_STORAGE_QUERY_PROPERTY));
    EXPECT_EQ(platform::kIoctlStorageGetDeviceNumber, static_cast<std::uint32_t>(IOCTL_STORAGE_GET_DEVICE_NUMBER));
    EXPECT_EQ(platform::kIoctlDiskGetDriveLayoutEx, static_cast<std::uint32_t>(IOCTL_DISK_GET_DRIVE_LAYOUT_EX));
    EXPECT_EQ(platform::kIoctlDiskGetDriveGeometry, static_cast<std::uint32_t>(IOCTL_DISK_GET_DRIVE_GEOMETRY));
    EXPECT_EQ(platform::kIoctlDiskGetLengthInfo, static_cast<std::uint32_t>(IOCTL_DISK_GET_LENGTH_INFO));
    EXPECT_EQ(platform::kIoctlVolumeGetVolumeDiskExtents,
              static_cast<std::uint32_t>(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS));
    // Checked at compile time because the comparisons below read sizeof(GUID) bytes from both
    // objects; a smaller platform Guid would otherwise be read past its end.
    static_assert(sizeof(platform::Guid) == sizeof(GUID));
    // The two GUID types are unrelated, so they are compared as bytes, which works because the 16
    // bytes contain no padding. The SDK objects exist in this translation unit because initguid.h
    // is included before the headers that declare them; keep that order.
    EXPECT_EQ(std::memcmp(&platform::kStoragePortInterface, &GUID_DEVINTERFACE_STORAGEPORT, sizeof(GUID)), 0);
    EXPECT_EQ(std::memcmp(&platform::kDiskInterface, &GUID_DEVINTERFACE_DISK, sizeof(GUID)), 0);
}

}  // namespace
