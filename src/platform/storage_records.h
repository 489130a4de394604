#pragma once
// Binary records that cross the storage I/O boundary, laid out as Windows
// lays them out on x64 (little-endian; pointers are 8 bytes). The product
// fills them, the Win32 backend hands them to the system unchanged, and the
// simulated machine reads them from the raw bytes.
#include <cstddef>
#include <cstdint>

namespace platform {

// The header of every IOCTL_SCSI_MINIPORT buffer (SRB_IO_CONTROL).
struct SrbIoControl {
    std::uint32_t headerLength;   // 28
    std::uint8_t signature[8];    // driver interface, zero-terminated when shorter
    std::uint32_t timeout;        // seconds
    std::uint32_t controlCode;
    std::uint32_t returnCode;     // written by the driver
    std::uint32_t length;         // bytes after the header
};

// IOCTL_SCSI_PASS_THROUGH_DIRECT's record (SCSI_PASS_THROUGH_DIRECT); the
// product puts a 32-byte sense area right behind it (SenseInfoOffset 56).
struct ScsiPassThroughDirect {
    std::uint16_t length;         // 56
    std::uint8_t scsiStatus;
    std::uint8_t pathId;
    std::uint8_t targetId;
    std::uint8_t lun;
    std::uint8_t cdbLength;
    std::uint8_t senseInfoLength;
    std::uint8_t dataIn;          // 0 out, 1 in, 2 unspecified
    std::uint32_t dataTransferLength;
    std::uint32_t timeOutValue;
    void* dataBuffer;
    std::uint32_t senseInfoOffset;
    std::uint8_t cdb[16];
};

// IOCTL_ATA_PASS_THROUGH_DIRECT's record (ATA_PASS_THROUGH_DIRECT).
struct AtaPassThroughDirect {
    std::uint16_t length;         // 48
    std::uint16_t ataFlags;
    std::uint8_t pathId;
    std::uint8_t targetId;
    std::uint8_t lun;
    std::uint8_t reservedAsUchar;
    std::uint32_t dataTransferLength;
    std::uint32_t timeOutValue;
    std::uint32_t reservedAsUlong;
    void* dataBuffer;
    std::uint8_t previousTaskFile[8];
    std::uint8_t currentTaskFile[8];
};

// IOCTL_STORAGE_QUERY_PROPERTY's input (STORAGE_PROPERTY_QUERY).
struct StoragePropertyQuery {
    std::uint32_t propertyId;     // 0 device, 2 device id, 5 miniport ... 49 adapter protocol-specific
    std::uint32_t queryType;      // 0 standard, 1 exists
    std::uint8_t additionalParameters[4];
};

// IOCTL_STORAGE_GET_DEVICE_NUMBER's output (STORAGE_DEVICE_NUMBER).
struct StorageDeviceNumber {
    std::uint32_t deviceType;
    std::uint32_t deviceNumber;
    std::uint32_t partitionNumber;
};

static_assert(sizeof(SrbIoControl) == 28);
static_assert(offsetof(SrbIoControl, signature) == 4);
static_assert(offsetof(SrbIoControl, timeout) == 12);
static_assert(offsetof(SrbIoControl, controlCode) == 16);
static_assert(offsetof(SrbIoControl, returnCode) == 20);
static_assert(offsetof(SrbIoControl, length) == 24);

static_assert(sizeof(StoragePropertyQuery) == 12);
static_assert(offsetof(StoragePropertyQuery, queryType) == 4);
static_assert(offsetof(StoragePropertyQuery, additionalParameters) == 8);

static_assert(sizeof(StorageDeviceNumber) == 12);
static_assert(offsetof(StorageDeviceNumber, deviceNumber) == 4);
static_assert(offsetof(StorageDeviceNumber, partitionNumber) == 8);

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(ScsiPassThroughDirect) == 56);
static_assert(offsetof(ScsiPassThroughDirect, scsiStatus) == 2);
static_assert(offsetof(ScsiPassThroughDirect, pathId) == 3);
static_assert(offsetof(ScsiPassThroughDirect, lun) == 5);
static_assert(offsetof(ScsiPassThroughDirect, cdbLength) == 6);
static_assert(offsetof(ScsiPassThroughDirect, senseInfoLength) == 7);
static_assert(offsetof(ScsiPassThroughDirect, dataIn) == 8);
static_assert(offsetof(ScsiPassThroughDirect, dataTransferLength) == 12);
static_assert(offsetof(ScsiPassThroughDirect, timeOutValue) == 16);
static_assert(offsetof(ScsiPassThroughDirect, dataBuffer) == 24);
static_assert(offsetof(ScsiPassThroughDirect, senseInfoOffset) == 32);
static_assert(offsetof(ScsiPassThroughDirect, cdb) == 36);

static_assert(sizeof(AtaPassThroughDirect) == 48);
static_assert(offsetof(AtaPassThroughDirect, ataFlags) == 2);
static_assert(offsetof(AtaPassThroughDirect, pathId) == 4);
static_assert(offsetof(AtaPassThroughDirect, dataTransferLength) == 8);
static_assert(offsetof(AtaPassThroughDirect, timeOutValue) == 12);
static_assert(offsetof(AtaPassThroughDirect, reservedAsUlong) == 16);
static_assert(offsetof(AtaPassThroughDirect, dataBuffer) == 24);
static_assert(offsetof(AtaPassThroughDirect, previousTaskFile) == 32);
static_assert(offsetof(AtaPassThroughDirect, currentTaskFile) == 40);
#endif

}  // namespace platform
