// The storage records, control codes and interface classes of the platform
// layer against the Windows SDK's own definitions.
#include <windows.h>
#include <initguid.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/storage_io.h"
#include "platform/storage_records.h"

namespace {

#define EXPECT_SAME_FIELD(ours, theirs, ourField, theirField)                \
    EXPECT_EQ(offsetof(ours, ourField), offsetof(theirs, theirField)) << #ourField; \
    EXPECT_EQ(sizeof(ours::ourField), sizeof(theirs::theirField)) << #ourField

TEST(StorageRecords, SrbIoControl) {
    EXPECT_EQ(sizeof(platform::SrbIoControl), sizeof(SRB_IO_CONTROL));
    EXPECT_SAME_FIELD(platform::SrbIoControl, SRB_IO_CONTROL, headerLength, HeaderLength);
    EXPECT_SAME_FIELD(platform::SrbIoControl, SRB_IO_CONTROL, signature, Signature);
    EXPECT_SAME_FIELD(platform::SrbIoControl, SRB_IO_CONTROL, timeout, Timeout);
    EXPECT_SAME_FIELD(platform::SrbIoControl, SRB_IO_CONTROL, controlCode, ControlCode);
    EXPECT_SAME_FIELD(platform::SrbIoControl, SRB_IO_CONTROL, returnCode, ReturnCode);
    EXPECT_SAME_FIELD(platform::SrbIoControl, SRB_IO_CONTROL, length, Length);
}

TEST(StorageRecords, ScsiPassThroughDirect) {
    using Theirs = SCSI_PASS_THROUGH_DIRECT;
    using Ours = platform::ScsiPassThroughDirect;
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
    EXPECT_SAME_FIELD(Ours, Theirs, dataBuffer, DataBuffer);
    EXPECT_SAME_FIELD(Ours, Theirs, senseInfoOffset, SenseInfoOffset);
    EXPECT_SAME_FIELD(Ours, Theirs, cdb, Cdb);
}

TEST(StorageRecords, AtaPassThroughDirect) {
    using Theirs = ATA_PASS_THROUGH_DIRECT;
    using Ours = platform::AtaPassThroughDirect;
    EXPECT_EQ(sizeof(Ours), sizeof(Theirs));
    EXPECT_SAME_FIELD(Ours, Theirs, length, Length);
    EXPECT_SAME_FIELD(Ours, Theirs, ataFlags, AtaFlags);
    EXPECT_SAME_FIELD(Ours, Theirs, pathId, PathId);
    EXPECT_SAME_FIELD(Ours, Theirs, targetId, TargetId);
    EXPECT_SAME_FIELD(Ours, Theirs, lun, Lun);
    EXPECT_SAME_FIELD(Ours, Theirs, reservedAsUchar, ReservedAsUchar);
    EXPECT_SAME_FIELD(Ours, Theirs, dataTransferLength, DataTransferLength);
    EXPECT_SAME_FIELD(Ours, Theirs, timeOutValue, TimeOutValue);
    EXPECT_SAME_FIELD(Ours, Theirs, reservedAsUlong, ReservedAsUlong);
    EXPECT_SAME_FIELD(Ours, Theirs, dataBuffer, DataBuffer);
    EXPECT_SAME_FIELD(Ours, Theirs, previousTaskFile, PreviousTaskFile);
    EXPECT_SAME_FIELD(Ours, Theirs, currentTaskFile, CurrentTaskFile);
    EXPECT_EQ(platform::kAtaFlagsDriveReadyRequired, ATA_FLAGS_DRDY_REQUIRED);
    EXPECT_EQ(platform::kAtaFlagsDataIn, ATA_FLAGS_DATA_IN);
    EXPECT_EQ(platform::kAtaFlagsDataOut, ATA_FLAGS_DATA_OUT);
    EXPECT_EQ(platform::kAtaFlags48BitCommand, ATA_FLAGS_48BIT_COMMAND);
}

TEST(StorageRecords, StorageQueriesAndDeviceNumbers) {
    EXPECT_EQ(sizeof(platform::StoragePropertyQuery), sizeof(STORAGE_PROPERTY_QUERY));
    EXPECT_EQ(offsetof(platform::StoragePropertyQuery, queryType), offsetof(STORAGE_PROPERTY_QUERY, QueryType));
    EXPECT_EQ(offsetof(platform::StoragePropertyQuery, additionalParameters),
              offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters));
    EXPECT_EQ(sizeof(platform::StorageDeviceNumber), sizeof(STORAGE_DEVICE_NUMBER));
    EXPECT_SAME_FIELD(platform::StorageDeviceNumber, STORAGE_DEVICE_NUMBER, deviceType, DeviceType);
    EXPECT_SAME_FIELD(platform::StorageDeviceNumber, STORAGE_DEVICE_NUMBER, deviceNumber, DeviceNumber);
    EXPECT_SAME_FIELD(platform::StorageDeviceNumber, STORAGE_DEVICE_NUMBER, partitionNumber, PartitionNumber);
}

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
    static_assert(sizeof(platform::Guid) == sizeof(GUID));
    EXPECT_EQ(std::memcmp(&platform::kStoragePortInterface, &GUID_DEVINTERFACE_STORAGEPORT, sizeof(GUID)), 0);
    EXPECT_EQ(std::memcmp(&platform::kDiskInterface, &GUID_DEVINTERFACE_DISK, sizeof(GUID)), 0);
}

}  // namespace
