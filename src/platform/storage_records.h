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

// What the product hands to IOCTL_SCSI_PASS_THROUGH_DIRECT: the record and
// its sense area, 88 bytes in and out.
struct ScsiPassThroughDirectWithSense {
    ScsiPassThroughDirect sptd;
    std::uint8_t sense[32];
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

// AtaPassThroughDirect::ataFlags.
inline constexpr std::uint16_t kAtaFlagsDriveReadyRequired = 0x01;
inline constexpr std::uint16_t kAtaFlagsDataIn = 0x02;
inline constexpr std::uint16_t kAtaFlagsDataOut = 0x04;
inline constexpr std::uint16_t kAtaFlags48BitCommand = 0x08;

// IOCTL_STORAGE_QUERY_PROPERTY's input (STORAGE_PROPERTY_QUERY).
struct StoragePropertyQuery {
    std::uint32_t propertyId;     // 0 device, 2 device id, 5 miniport ... 49 adapter protocol-specific
    std::uint32_t queryType;      // 0 standard, 1 exists
    std::uint8_t additionalParameters[4];
};

// The protocol-specific part of a property query and of its answer
// (STORAGE_PROTOCOL_SPECIFIC_DATA): what the driver is asked for, and where
// in the buffer the protocol's data lies, counted from this record's start.
struct StorageProtocolSpecificData {
    std::uint32_t protocolType;          // kProtocolType...
    std::uint32_t dataType;              // NVMe: kNvmeDataType...
    std::uint32_t requestValue;          // NVMe identify: the CNS; log page: the log identifier
    std::uint32_t requestSubValue;       // NVMe identify namespace: the namespace id
    std::uint32_t dataOffset;            // from the start of this record
    std::uint32_t dataLength;
    std::uint32_t fixedReturnData;
    std::uint32_t requestSubValue2;
    std::uint32_t requestSubValue3;
    std::uint32_t requestSubValue4;
};

// A query of property 49 or 50 (STORAGE_PROPERTY_QUERY whose additional
// parameters are the protocol-specific record); the protocol's data follows
// the record in the same buffer.
struct StorageProtocolQuery {
    std::uint32_t propertyId;            // kStorageAdapterProtocolSpecificProperty ...
    std::uint32_t queryType;             // kPropertyStandardQuery
    StorageProtocolSpecificData protocolSpecific;
};

// The answer that overlays the query's buffer (STORAGE_PROTOCOL_DATA_DESCRIPTOR):
// the returned data lies at offsetof(protocolSpecific) + its dataOffset.
struct StorageProtocolDataDescriptor {
    std::uint32_t version;               // sizeof(StorageProtocolDataDescriptor)
    std::uint32_t size;                  // the same
    StorageProtocolSpecificData protocolSpecific;
};

// StorageProtocolQuery::propertyId (STORAGE_PROPERTY_ID), protocol and data types.
inline constexpr std::uint32_t kStorageAdapterProtocolSpecificProperty = 49;
inline constexpr std::uint32_t kStorageDeviceProtocolSpecificProperty = 50;
inline constexpr std::uint32_t kProtocolTypeNvme = 3;
inline constexpr std::uint32_t kNvmeDataTypeIdentify = 1;
inline constexpr std::uint32_t kNvmeDataTypeLogPage = 2;

// IOCTL_STORAGE_GET_DEVICE_NUMBER's output (STORAGE_DEVICE_NUMBER).
struct StorageDeviceNumber {
    std::uint32_t deviceType;
    std::uint32_t deviceNumber;
    std::uint32_t partitionNumber;
};

// ---- Disks and volumes ----

// StoragePropertyQuery::propertyId and queryType.
inline constexpr std::uint32_t kStorageDeviceProperty = 0;
inline constexpr std::uint32_t kStorageDeviceIdProperty = 2;
inline constexpr std::uint32_t kStorageMiniportProperty = 5;
inline constexpr std::uint32_t kStorageAccessAlignmentProperty = 6;
inline constexpr std::uint32_t kPropertyStandardQuery = 0;
inline constexpr std::uint32_t kPropertyExistsQuery = 1;

// The answer to property 0 (STORAGE_DEVICE_DESCRIPTOR): this header, then the
// zero-terminated texts at the offsets it gives (0: no such text).
struct StorageDeviceDescriptor {
    std::uint32_t version;
    std::uint32_t size;                  // bytes of the whole descriptor with its texts
    std::uint8_t deviceType;             // SCSI peripheral device type
    std::uint8_t deviceTypeModifier;
    std::uint8_t removableMedia;
    std::uint8_t commandQueueing;
    std::uint32_t vendorIdOffset;
    std::uint32_t productIdOffset;
    std::uint32_t productRevisionOffset;
    std::uint32_t serialNumberOffset;
    std::uint32_t busType;               // kBusType...
    std::uint32_t rawPropertiesLength;
    std::uint8_t rawDeviceProperties[1];
};

// StorageDeviceDescriptor::busType (STORAGE_BUS_TYPE).
inline constexpr std::uint32_t kBusTypeUnknown = 0;
inline constexpr std::uint32_t kBusTypeScsi = 1;
inline constexpr std::uint32_t kBusTypeAtapi = 2;
inline constexpr std::uint32_t kBusTypeAta = 3;
inline constexpr std::uint32_t kBusTypeUsb = 7;
inline constexpr std::uint32_t kBusTypeRaid = 8;
inline constexpr std::uint32_t kBusTypeIscsi = 9;
inline constexpr std::uint32_t kBusTypeSas = 10;
inline constexpr std::uint32_t kBusTypeSata = 11;
inline constexpr std::uint32_t kBusTypeVirtual = 14;
inline constexpr std::uint32_t kBusTypeSpaces = 16;
inline constexpr std::uint32_t kBusTypeNvme = 17;

// The answer to property 2 (STORAGE_DEVICE_ID_DESCRIPTOR): this header, then
// numberOfIdentifiers identifiers from offset 12, each a StorageIdentifier
// header and its bytes, the next one nextOffset bytes further on.
struct StorageDeviceIdDescriptor {
    std::uint32_t version;
    std::uint32_t size;
    std::uint32_t numberOfIdentifiers;
    std::uint8_t identifiers[1];
};

// One identifier of a StorageDeviceIdDescriptor (STORAGE_IDENTIFIER); its
// bytes start at offsetof(StorageIdentifier, identifier).
struct StorageIdentifier {
    std::uint32_t codeSet;               // 1 binary, 2 ASCII, 3 UTF-8
    std::uint32_t type;                  // kStorageIdType...
    std::uint16_t identifierSize;
    std::uint16_t nextOffset;            // from this identifier to the next
    std::uint32_t association;           // kStorageIdAssoc...
    std::uint8_t identifier[1];
};

inline constexpr std::uint32_t kStorageIdCodeSetBinary = 1;
inline constexpr std::uint32_t kStorageIdCodeSetAscii = 2;
inline constexpr std::uint32_t kStorageIdTypeVendorSpecific = 0;
inline constexpr std::uint32_t kStorageIdTypeVendorId = 1;
inline constexpr std::uint32_t kStorageIdTypeEui64 = 2;
inline constexpr std::uint32_t kStorageIdTypeFcphName = 3;  // NAA
inline constexpr std::uint32_t kStorageIdTypeScsiNameString = 8;
inline constexpr std::uint32_t kStorageIdAssocDevice = 0;
inline constexpr std::uint32_t kStorageIdAssocPort = 1;
inline constexpr std::uint32_t kStorageIdAssocTarget = 2;

// The answer to property 6 (STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR), 28 bytes.
struct StorageAccessAlignmentDescriptor {
    std::uint32_t version;
    std::uint32_t size;
    std::uint32_t bytesPerCacheLine;
    std::uint32_t bytesOffsetForCacheAlignment;
    std::uint32_t bytesPerLogicalSector;
    std::uint32_t bytesPerPhysicalSector;
    std::uint32_t bytesOffsetForSectorAlignment;
};

// IOCTL_DISK_GET_DRIVE_GEOMETRY's output (DISK_GEOMETRY), 24 bytes.
struct DiskGeometry {
    std::int64_t cylinders;
    std::uint32_t mediaType;             // 12 fixed media
    std::uint32_t tracksPerCylinder;
    std::uint32_t sectorsPerTrack;
    std::uint32_t bytesPerSector;
};
inline constexpr std::uint32_t kFixedMedia = 12;

// IOCTL_DISK_GET_LENGTH_INFO's output (GET_LENGTH_INFORMATION).
struct GetLengthInformation {
    std::int64_t length;                 // bytes
};

// The partition styles of a drive layout and of its entries (PARTITION_STYLE).
inline constexpr std::uint32_t kPartitionStyleMbr = 0;
inline constexpr std::uint32_t kPartitionStyleGpt = 1;
inline constexpr std::uint32_t kPartitionStyleRaw = 2;

// What an MBR partition entry adds (PARTITION_INFORMATION_MBR).
struct PartitionInformationMbr {
    std::uint8_t partitionType;          // 42h: a dynamic disk's data
    std::uint8_t bootIndicator;
    std::uint8_t recognizedPartition;
    std::uint8_t reserved3;
    std::uint32_t hiddenSectors;
    std::uint8_t partitionId[16];        // a GUID in memory order (newer systems)
};

// What a GPT partition entry adds (PARTITION_INFORMATION_GPT). GUIDs are
// their 16 bytes in memory order.
struct PartitionInformationGpt {
    std::uint8_t partitionType[16];
    std::uint8_t partitionId[16];
    std::uint64_t attributes;
    char16_t name[36];                   // UTF-16, zero-terminated when shorter
};

// One entry of a drive layout (PARTITION_INFORMATION_EX), 144 bytes.
struct PartitionInformationEx {
    std::uint32_t partitionStyle;
    std::uint8_t reserved4[4];
    std::int64_t startingOffset;         // bytes
    std::int64_t partitionLength;        // bytes
    std::uint32_t partitionNumber;
    std::uint8_t rewritePartition;
    std::uint8_t isServicePartition;
    std::uint8_t reserved30[2];
    union {
        PartitionInformationMbr mbr;
        PartitionInformationGpt gpt;
    };
};

struct DriveLayoutInformationMbr {
    std::uint32_t signature;
    std::uint32_t checkSum;
};

struct DriveLayoutInformationGpt {
    std::uint8_t diskId[16];
    std::int64_t startingUsableOffset;
    std::int64_t usableLength;
    std::uint32_t maxPartitionCount;
};

// IOCTL_DISK_GET_DRIVE_LAYOUT_EX's output (DRIVE_LAYOUT_INFORMATION_EX): this
// 48-byte header, then partitionCount entries of 144 bytes. A buffer too
// small for every entry is refused with error 122.
struct DriveLayoutInformationEx {
    std::uint32_t partitionStyle;
    std::uint32_t partitionCount;
    union {
        DriveLayoutInformationMbr mbr;
        DriveLayoutInformationGpt gpt;
    };
    PartitionInformationEx partitionEntry[1];
};
inline constexpr std::uint32_t kDriveLayoutHeaderBytes = 48;

// One piece of a volume on a disk (DISK_EXTENT), 24 bytes.
struct DiskExtent {
    std::uint32_t diskNumber;
    std::uint8_t reserved4[4];
    std::int64_t startingOffset;         // bytes
    std::int64_t extentLength;           // bytes
};

// IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS's output (VOLUME_DISK_EXTENTS): the
// count, then the extents from offset 8. A buffer too small for every extent
// is refused with error 234 after the count was written.
struct VolumeDiskExtents {
    std::uint32_t numberOfDiskExtents;
    std::uint8_t reserved4[4];
    DiskExtent extents[1];
};

// ---- CSMI: the published Common Storage Management Interface for SAS ----
// Control codes (SrbIoControl::controlCode) and the buffers they carry. The
// signature selects the interface: "CSMIALL" or the maker's "TVKCSMI" for the
// information requests, "CSMISAS" for the SAS requests.

inline constexpr std::uint32_t kCsmiGetDriverInfo = 1;
inline constexpr std::uint32_t kCsmiGetControllerConfig = 2;
inline constexpr std::uint32_t kCsmiGetControllerStatus = 3;
inline constexpr std::uint32_t kCsmiGetPhyInfo = 20;
inline constexpr std::uint32_t kCsmiSmpPassThrough = 23;
inline constexpr std::uint32_t kCsmiSspPassThrough = 24;
inline constexpr std::uint32_t kCsmiPauseBackgroundActivity = 37;
inline constexpr std::uint32_t kCsmiResumeBackgroundActivity = 38;

// CSMI return codes (SrbIoControl::returnCode).
inline constexpr std::uint32_t kCsmiStatusSuccess = 0;
inline constexpr std::uint32_t kCsmiStatusFailed = 1;
inline constexpr std::uint32_t kCsmiStatusBadControlCode = 2;
inline constexpr std::uint32_t kCsmiStatusInvalidParameter = 3;

// Driver information (control code 1), 204 bytes.
struct CsmiDriverInfoBuffer {
    SrbIoControl header;
    char name[81];
    char description[81];
    std::uint16_t majorRevision;
    std::uint16_t minorRevision;
    std::uint16_t buildRevision;
    std::uint16_t releaseRevision;
    std::uint16_t csmiMajorRevision;
    std::uint16_t csmiMinorRevision;
    std::uint8_t reserved202[2];
};

// Controller configuration (control code 2, "CSMIALL"), 208 bytes.
struct CsmiControllerConfigBuffer {
    SrbIoControl header;
    std::uint32_t baseIoAddress;
    std::uint32_t baseMemoryAddressLow;
    std::uint32_t baseMemoryAddressHigh;
    std::uint32_t boardId;
    std::uint16_t slotNumber;
    std::uint8_t controllerClass;
    std::uint8_t ioBusType;
    std::uint8_t busNumber;
    std::uint8_t deviceNumber;
    std::uint8_t functionNumber;
    std::uint8_t reserved51[29];
    char serialNumber[81];
    std::uint8_t reserved161;
    std::uint16_t firmwareRevision[4];   // major, minor, build, release
    std::uint16_t optionRomRevision[4];  // the BIOS revision, in the same order
    std::uint8_t reserved178[2];
    std::uint32_t controllerFlags;
    std::uint16_t rromRevision[4];
    std::uint16_t rromBiosRevision[4];
    std::uint16_t pciSegment;            // in the record's reserved bytes
    std::uint8_t reserved202[6];
};

// Controller configuration in the maker's form (control code 2, "TVKCSMI"), 196 bytes.
struct CsmiVendorControllerConfigBuffer {
    SrbIoControl header;
    std::uint8_t reserved28[16];
    std::uint16_t slotNumber;
    std::uint8_t reserved46[2];
    std::uint8_t busNumber;
    std::uint8_t deviceNumber;
    std::uint8_t functionNumber;
    std::uint8_t reserved51;
    std::uint16_t segmentValid;          // the segment counts only when this is not 0
    std::uint16_t pciSegment;
    std::uint8_t reserved56[24];
    char serialNumber[81];
    std::uint8_t reserved161[35];
};

// Controller status (control code 3), 64 bytes.
struct CsmiControllerStatusBuffer {
    SrbIoControl header;
    std::uint32_t status;                // 1 good, 2 failed, 3 offline, 4 powered off
    std::uint32_t offlineReason;
    std::uint16_t failureCode;
    std::uint8_t reserved38[26];
};

// One side of a phy in the phy table (CSMI_SAS_IDENTIFY), 28 bytes.
struct CsmiSasIdentify {
    std::uint8_t deviceType;             // 00h none, 10h end device, 20h edge expander, 30h fanout expander
    std::uint8_t restricted1;
    std::uint8_t initiatorPortProtocol;
    std::uint8_t targetPortProtocol;     // kCsmiProtocol... bits
    std::uint8_t restricted4[8];
    std::uint8_t sasAddress[8];
    std::uint8_t phyIdentifier;
    std::uint8_t signalClass;
    std::uint8_t reserved22[6];
};

// One phy of the phy table (CSMI_SAS_PHY_ENTITY), 64 bytes: the adapter's
// own side, the port, the link rates and the attached side.
struct CsmiSasPhyEntity {
    CsmiSasIdentify identify;
    std::uint8_t portIdentifier;
    std::uint8_t negotiatedLinkRate;
    std::uint8_t minimumLinkRate;
    std::uint8_t maximumLinkRate;
    std::uint8_t phyChangeCount;
    std::uint8_t autoDiscover;
    std::uint8_t phyFeatures;
    std::uint8_t reserved35;
    CsmiSasIdentify attached;
};

inline constexpr std::uint8_t kCsmiEndDevice = 0x10;
inline constexpr std::uint8_t kCsmiEdgeExpander = 0x20;
inline constexpr std::uint8_t kCsmiFanoutExpander = 0x30;
inline constexpr std::uint8_t kCsmiProtocolSata = 0x01;
inline constexpr std::uint8_t kCsmiProtocolSmp = 0x02;
inline constexpr std::uint8_t kCsmiProtocolStp = 0x04;
inline constexpr std::uint8_t kCsmiProtocolSsp = 0x08;
inline constexpr std::size_t kCsmiMaxPhys = 32;

// Phy information (control code 20), 2080 bytes.
struct CsmiPhyInfoBuffer {
    SrbIoControl header;
    std::uint8_t numberOfPhys;
    std::uint8_t reserved29[3];
    CsmiSasPhyEntity phy[kCsmiMaxPhys];
};

// SMP pass-through (control code 23), 2092 bytes.
struct CsmiSmpPassThroughBuffer {
    SrbIoControl header;
    std::uint8_t phyIdentifier;
    std::uint8_t portIdentifier;
    std::uint8_t connectionRate;
    std::uint8_t reserved31;
    std::uint8_t destinationSasAddress[8];
    std::uint32_t requestLength;         // bytes of the request frame from frameType on
    std::uint8_t requestFrameType;
    std::uint8_t requestFunction;
    std::uint8_t requestByte2;
    std::uint8_t requestByte3;
    std::uint8_t request[1016];
    std::uint8_t connectionStatus;
    std::uint8_t reserved1065[3];
    std::uint32_t responseBytes;
    std::uint8_t responseFrameType;
    std::uint8_t responseFunction;
    std::uint8_t functionResult;
    std::uint8_t responseByte3;
    std::uint8_t response[1016];
};

// SSP pass-through (control code 24): these 368 bytes, then the data.
struct CsmiSspPassThroughBuffer {
    SrbIoControl header;
    std::uint8_t phyIdentifier;
    std::uint8_t portIdentifier;         // FFh: any port
    std::uint8_t connectionRate;
    std::uint8_t reserved31;
    std::uint8_t destinationSasAddress[8];
    std::uint8_t lun[8];
    std::uint8_t cdbLength;
    std::uint8_t additionalCdbLength;
    std::uint8_t reserved50[2];
    std::uint8_t cdb[16];
    std::uint32_t flags;                 // kCsmiSsp...
    std::uint8_t additionalCdb[24];
    std::uint32_t dataLength;
    std::uint8_t connectionStatus;
    std::uint8_t sspStatus;
    std::uint8_t reserved102[2];
    std::uint8_t dataPresent;            // kCsmiSspSenseDataPresent: the response holds sense data
    std::uint8_t scsiStatus;
    std::uint8_t responseLength[2];      // big-endian
    std::uint8_t response[256];
    std::uint32_t dataBytes;             // bytes transferred
};

inline constexpr std::uint32_t kCsmiSspRead = 1;
inline constexpr std::uint32_t kCsmiSspWrite = 2;
inline constexpr std::uint32_t kCsmiSspReadWrite = 3;  // the 68h tunnel's form of data both ways
inline constexpr std::uint32_t kCsmiSspUnspecified = 4;
inline constexpr std::uint8_t kCsmiSspSenseDataPresent = 2;
inline constexpr std::uint8_t kCsmiAnyPort = 0xFF;

// Pause or resume of background activity (control codes 37 and 38), 100 bytes.
struct CsmiBackgroundActivityBuffer {
    SrbIoControl header;
    std::uint8_t sasAddress[8];
    std::uint8_t reserved36[64];
};

// ---- CISS pass-through of the maker's array-controller drivers ("TVKCISS", control code 2) ----
// These 148 bytes, then the data (at least 8 bytes).
inline constexpr std::uint32_t kCissPassThrough = 2;
inline constexpr std::uint32_t kCissDirectionRead = 1;
inline constexpr std::uint32_t kCissDirectionWrite = 2;
inline constexpr std::uint32_t kCissDirectionNone = 4;

struct CissPassThroughBuffer {
    SrbIoControl header;
    std::uint8_t lun[8];
    std::uint16_t timeout;               // seconds
    std::uint8_t cdbLength;
    std::uint8_t reserved39;
    std::uint8_t cdb[16];
    std::uint32_t direction;             // kCissDirection...
    std::uint8_t reserved60[16];
    std::uint8_t scsiStatus;
    std::uint8_t reserved77;
    std::uint16_t commandStatus;
    std::uint32_t residualCount;         // the data bytes the transfer did not move (a data under-run)
    std::uint8_t reserved84[8];
    std::uint8_t sense[40];
    std::uint8_t reserved132[16];
};

// ---- The SIS interface ("AACAPI") ----

inline constexpr std::uint32_t kSisProbeAdapter = 0x4203B;
inline constexpr std::uint32_t kSisAdapterProperty = 0x42033;
inline constexpr std::uint32_t kSisSingleByteCommand = 0x4203F;
inline constexpr std::uint32_t kSisSendFib = 0x42260;
inline constexpr std::uint32_t kSisScsiPassThrough = 0x42264;

// The Windows SCSI_REQUEST_BLOCK as 64-bit Windows lays it out (88 bytes).
struct ScsiRequestBlock {
    std::uint16_t length;
    std::uint8_t function;
    std::uint8_t srbStatus;
    std::uint8_t scsiStatus;
    std::uint8_t pathId;
    std::uint8_t targetId;
    std::uint8_t lun;
    std::uint8_t queueTag;
    std::uint8_t queueAction;
    std::uint8_t cdbLength;
    std::uint8_t senseInfoBufferLength;
    std::uint32_t srbFlags;
    std::uint32_t dataTransferLength;
    std::uint32_t timeOutValue;
    std::uint64_t dataBuffer;
    std::uint64_t senseInfoBuffer;
    std::uint64_t nextSrb;
    std::uint64_t originalRequest;
    std::uint64_t srbExtension;
    std::uint32_t internalStatus;
    std::uint32_t reserved;
    std::uint8_t cdb[16];
};

// SRB functions, flags and statuses.
inline constexpr std::uint8_t kSrbFunctionExecuteScsi = 0x00;
inline constexpr std::uint8_t kSrbFunctionIoControl = 0x02;
inline constexpr std::uint32_t kSrbFlagsDisableAutosense = 0x20;
inline constexpr std::uint32_t kSrbFlagsDataIn = 0x40;
inline constexpr std::uint32_t kSrbFlagsDataOut = 0x80;
inline constexpr std::uint8_t kSrbStatusSuccess = 0x01;
inline constexpr std::uint8_t kSrbStatusError = 0x04;
inline constexpr std::uint8_t kSrbStatusTimeout = 0x09;
inline constexpr std::uint8_t kSrbStatusSelectionTimeout = 0x0A;
inline constexpr std::uint8_t kSrbStatusCommandTimeout = 0x0B;
inline constexpr std::uint8_t kSrbStatusDataOverrun = 0x12;  // also a short transfer
inline constexpr std::uint8_t kSrbStatusMask = 0x3F;         // without the queue-frozen and autosense bits
inline constexpr std::uint8_t kSrbStatusAutosenseValid = 0x80;

// SCSI pass-through: the header and the request block (at 28, so on a
// multiple of 4 only), then the sense bytes, then (at sisDataOffset) the data.
#pragma pack(push, 4)
struct SisPassThroughBuffer {
    SrbIoControl header;
    ScsiRequestBlock srb;
};
#pragma pack(pop)
// Where the data of a SIS pass-through lies: after the sense bytes, on a multiple of 8.
constexpr std::uint32_t sisDataOffset(std::uint32_t senseLength) { return (senseLength + 123) & ~7u; }

// The header of a firmware information block (FIB) as the library fills it.
struct SisFib {
    std::uint32_t transferState;
    std::uint16_t command;               // kSisFib...
    std::uint8_t structType;
    std::uint8_t reserved7;
    std::uint16_t size;
    std::uint16_t senderSize;            // FIB bytes copied in and out: 512
    std::uint8_t reserved12[20];
    std::uint8_t data[480];
};
inline constexpr std::uint16_t kSisFibAdapterInfo = 703;
inline constexpr std::uint16_t kSisFibSupplementAdapterInfo = 706;

// FIB exchange (control code 42260h), 2076 bytes.
struct SisFibBuffer {
    SrbIoControl header;
    SisFib fib;
    std::uint8_t reserved540[1536];
};

// Probe and adapter property exchanges (4203Bh, 42033h): one 1052-byte buffer.
struct SisProbeBuffer {
    SrbIoControl header;
    std::uint8_t payload[1024];
};

// The single-byte command (4203Fh), 118 bytes: the byte, then at 30 an
// unaligned request block describing the buffer itself.
#pragma pack(push, 1)
struct SisSingleByteBuffer {
    SrbIoControl header;
    std::uint8_t value;
    std::uint8_t reserved29;
    std::uint16_t srbLength;             // 88
    std::uint8_t srbFunction;            // 2, an I/O control
    std::uint8_t reserved33[13];
    std::uint32_t srbDataTransferLength; // 30
    std::uint8_t reserved50[4];
    std::uint64_t srbDataBuffer;         // the buffer's own address
    std::uint8_t reserved62[56];
};
#pragma pack(pop)

// ---- The NVMe pass-through of the NVMe miniport ("NvmeMini") ----
// These 152 bytes, then the data (NVME_PASS_THROUGH_IOCTL).
inline constexpr std::uint32_t kNvmePassThrough = 0xE0002000;
inline constexpr std::uint32_t kNvmeNoData = 0;
inline constexpr std::uint32_t kNvmeHostToDevice = 1;
inline constexpr std::uint32_t kNvmeDeviceToHost = 2;
inline constexpr std::uint32_t kNvmeBothWays = 3;

struct NvmePassThroughBuffer {
    SrbIoControl header;
    std::uint8_t vendorSpecific[24];
    std::uint8_t command[64];            // the submission queue entry
    std::uint8_t completion[16];         // the completion queue entry, written by the driver
    std::uint32_t direction;             // kNvme...
    std::uint32_t queueId;               // 0: the administration queue
    std::uint32_t dataLength;            // bytes sent after the record (data out and both ways)
    std::uint32_t metadataLength;
    std::uint32_t returnBufferLength;    // bytes the driver may write back, this record included
};

// ---- The storage stack's firmware requests ("FIRMWARE", IOCTL_SCSI_MINIPORT_FIRMWARE) ----
// SRB_IO_CONTROL, FIRMWARE_REQUEST_BLOCK, then (at kFirmwareRequestDataOffset)
// a STORAGE_FIRMWARE_DOWNLOAD with the segment's bytes or a
// STORAGE_FIRMWARE_ACTIVATE. The header's return code is the firmware
// status (kFirmwareStatus...).
inline constexpr std::uint32_t kIoctlScsiMiniportFirmware = 0x001B0780;
inline constexpr std::uint32_t kFirmwareFunctionDownload = 2;
inline constexpr std::uint32_t kFirmwareFunctionActivate = 3;
inline constexpr std::uint32_t kFirmwareRequestFlagController = 0x1;
inline constexpr std::uint32_t kFirmwareRequestFlagLastSegment = 0x2;
inline constexpr std::uint32_t kFirmwareRequestFlagFirstSegment = 0x4;
inline constexpr std::uint32_t kFirmwareStatusSuccess = 0x0;
inline constexpr std::uint32_t kFirmwareStatusPowerCycleRequired = 0x20;
inline constexpr std::uint32_t kFirmwareRequestDataOffset = 56;

struct FirmwareRequestBlock {
    std::uint32_t version;               // 1
    std::uint32_t size;                  // 24
    std::uint32_t function;              // kFirmwareFunction...
    std::uint32_t flags;                 // kFirmwareRequestFlag...
    std::uint32_t dataBufferOffset;      // from the start of the SRB_IO_CONTROL
    std::uint32_t dataBufferLength;
};

struct StorageFirmwareDownload {
    std::uint32_t version;               // 1
    std::uint32_t size;                  // 24
    std::uint64_t offset;                // of the segment in the image, bytes
    std::uint64_t bufferSize;            // the segment's length
    // the segment's bytes follow
};

struct StorageFirmwareActivate {
    std::uint32_t version;               // 1
    std::uint32_t size;                  // 12
    std::uint8_t slotToActivate;
    std::uint8_t reserved[3];
};

static_assert(sizeof(FirmwareRequestBlock) == 24);
static_assert(offsetof(FirmwareRequestBlock, function) == 8);
static_assert(offsetof(FirmwareRequestBlock, flags) == 12);
static_assert(offsetof(FirmwareRequestBlock, dataBufferOffset) == 16);
static_assert(offsetof(FirmwareRequestBlock, dataBufferLength) == 20);
static_assert(sizeof(StorageFirmwareDownload) == 24);
static_assert(offsetof(StorageFirmwareDownload, offset) == 8);
static_assert(offsetof(StorageFirmwareDownload, bufferSize) == 16);
static_assert(sizeof(StorageFirmwareActivate) == 12);
static_assert(offsetof(StorageFirmwareActivate, slotToActivate) == 8);
static_assert(sizeof(SrbIoControl) + sizeof(FirmwareRequestBlock) <= kFirmwareRequestDataOffset);

// ---- The BMIC 68h tunnel: a CSMI buffer without a signature carried as
// the data of CDB 27h ... 68h. The SSP form is 4 bytes longer than the SSP
// pass-through record; its data still starts at 368.
inline constexpr std::uint32_t kTunnelSspExtra = 4;

static_assert(sizeof(SrbIoControl) == 28);
static_assert(offsetof(SrbIoControl, signature) == 4);
static_assert(offsetof(SrbIoControl, timeout) == 12);
static_assert(offsetof(SrbIoControl, controlCode) == 16);
static_assert(offsetof(SrbIoControl, returnCode) == 20);
static_assert(offsetof(SrbIoControl, length) == 24);

static_assert(sizeof(StoragePropertyQuery) == 12);
static_assert(offsetof(StoragePropertyQuery, queryType) == 4);
static_assert(offsetof(StoragePropertyQuery, additionalParameters) == 8);

static_assert(sizeof(StorageProtocolSpecificData) == 40);
static_assert(offsetof(StorageProtocolSpecificData, dataType) == 4);
static_assert(offsetof(StorageProtocolSpecificData, requestValue) == 8);
static_assert(offsetof(StorageProtocolSpecificData, requestSubValue) == 12);
static_assert(offsetof(StorageProtocolSpecificData, dataOffset) == 16);
static_assert(offsetof(StorageProtocolSpecificData, dataLength) == 20);
static_assert(offsetof(StorageProtocolSpecificData, fixedReturnData) == 24);
static_assert(offsetof(StorageProtocolSpecificData, requestSubValue4) == 36);
static_assert(sizeof(StorageProtocolQuery) == 48);
static_assert(offsetof(StorageProtocolQuery, protocolSpecific) == offsetof(StoragePropertyQuery, additionalParameters));
static_assert(sizeof(StorageProtocolDataDescriptor) == 48);
static_assert(offsetof(StorageProtocolDataDescriptor, size) == 4);
static_assert(offsetof(StorageProtocolDataDescriptor, protocolSpecific) == 8);

static_assert(sizeof(StorageDeviceNumber) == 12);
static_assert(offsetof(StorageDeviceNumber, deviceNumber) == 4);
static_assert(offsetof(StorageDeviceNumber, partitionNumber) == 8);

static_assert(sizeof(StorageDeviceDescriptor) == 40);
static_assert(offsetof(StorageDeviceDescriptor, deviceType) == 8);
static_assert(offsetof(StorageDeviceDescriptor, vendorIdOffset) == 12);
static_assert(offsetof(StorageDeviceDescriptor, productIdOffset) == 16);
static_assert(offsetof(StorageDeviceDescriptor, productRevisionOffset) == 20);
static_assert(offsetof(StorageDeviceDescriptor, serialNumberOffset) == 24);
static_assert(offsetof(StorageDeviceDescriptor, busType) == 28);
static_assert(offsetof(StorageDeviceDescriptor, rawPropertiesLength) == 32);
static_assert(offsetof(StorageDeviceDescriptor, rawDeviceProperties) == 36);

static_assert(sizeof(StorageDeviceIdDescriptor) == 16);
static_assert(offsetof(StorageDeviceIdDescriptor, numberOfIdentifiers) == 8);
static_assert(offsetof(StorageDeviceIdDescriptor, identifiers) == 12);
static_assert(sizeof(StorageIdentifier) == 20);
static_assert(offsetof(StorageIdentifier, type) == 4);
static_assert(offsetof(StorageIdentifier, identifierSize) == 8);
static_assert(offsetof(StorageIdentifier, nextOffset) == 10);
static_assert(offsetof(StorageIdentifier, association) == 12);
static_assert(offsetof(StorageIdentifier, identifier) == 16);

static_assert(sizeof(StorageAccessAlignmentDescriptor) == 28);
static_assert(offsetof(StorageAccessAlignmentDescriptor, bytesPerLogicalSector) == 16);
static_assert(offsetof(StorageAccessAlignmentDescriptor, bytesPerPhysicalSector) == 20);

static_assert(sizeof(DiskGeometry) == 24);
static_assert(offsetof(DiskGeometry, mediaType) == 8);
static_assert(offsetof(DiskGeometry, tracksPerCylinder) == 12);
static_assert(offsetof(DiskGeometry, sectorsPerTrack) == 16);
static_assert(offsetof(DiskGeometry, bytesPerSector) == 20);
static_assert(sizeof(GetLengthInformation) == 8);

static_assert(sizeof(PartitionInformationMbr) == 24);
static_assert(offsetof(PartitionInformationMbr, hiddenSectors) == 4);
static_assert(offsetof(PartitionInformationMbr, partitionId) == 8);
static_assert(sizeof(PartitionInformationGpt) == 112);
static_assert(offsetof(PartitionInformationGpt, partitionId) == 16);
static_assert(offsetof(PartitionInformationGpt, attributes) == 32);
static_assert(offsetof(PartitionInformationGpt, name) == 40);
static_assert(sizeof(PartitionInformationEx) == 144);
static_assert(offsetof(PartitionInformationEx, startingOffset) == 8);
static_assert(offsetof(PartitionInformationEx, partitionLength) == 16);
static_assert(offsetof(PartitionInformationEx, partitionNumber) == 24);
static_assert(offsetof(PartitionInformationEx, rewritePartition) == 28);
static_assert(offsetof(PartitionInformationEx, isServicePartition) == 29);
static_assert(offsetof(PartitionInformationEx, mbr) == 32);
static_assert(offsetof(PartitionInformationEx, gpt) == 32);
static_assert(sizeof(DriveLayoutInformationGpt) == 40);
static_assert(offsetof(DriveLayoutInformationGpt, startingUsableOffset) == 16);
static_assert(offsetof(DriveLayoutInformationGpt, maxPartitionCount) == 32);
static_assert(sizeof(DriveLayoutInformationEx) == kDriveLayoutHeaderBytes + sizeof(PartitionInformationEx));
static_assert(offsetof(DriveLayoutInformationEx, partitionCount) == 4);
static_assert(offsetof(DriveLayoutInformationEx, mbr) == 8);
static_assert(offsetof(DriveLayoutInformationEx, gpt) == 8);
static_assert(offsetof(DriveLayoutInformationEx, partitionEntry) == kDriveLayoutHeaderBytes);

static_assert(sizeof(DiskExtent) == 24);
static_assert(offsetof(DiskExtent, startingOffset) == 8);
static_assert(offsetof(DiskExtent, extentLength) == 16);
static_assert(sizeof(VolumeDiskExtents) == 32);
static_assert(offsetof(VolumeDiskExtents, extents) == 8);

static_assert(sizeof(CsmiDriverInfoBuffer) == 204);
static_assert(offsetof(CsmiDriverInfoBuffer, name) == 28);
static_assert(offsetof(CsmiDriverInfoBuffer, description) == 109);
static_assert(offsetof(CsmiDriverInfoBuffer, majorRevision) == 190);
static_assert(offsetof(CsmiDriverInfoBuffer, releaseRevision) == 196);

static_assert(sizeof(CsmiControllerConfigBuffer) == 208);
static_assert(offsetof(CsmiControllerConfigBuffer, slotNumber) == 28 + 16);
static_assert(offsetof(CsmiControllerConfigBuffer, busNumber) == 28 + 20);
static_assert(offsetof(CsmiControllerConfigBuffer, functionNumber) == 28 + 22);
static_assert(offsetof(CsmiControllerConfigBuffer, serialNumber) == 28 + 52);
static_assert(offsetof(CsmiControllerConfigBuffer, firmwareRevision) == 28 + 134);
static_assert(offsetof(CsmiControllerConfigBuffer, optionRomRevision) == 28 + 142);
static_assert(offsetof(CsmiControllerConfigBuffer, controllerFlags) == 28 + 152);
static_assert(offsetof(CsmiControllerConfigBuffer, pciSegment) == 28 + 172);

static_assert(sizeof(CsmiVendorControllerConfigBuffer) == 196);
static_assert(offsetof(CsmiVendorControllerConfigBuffer, slotNumber) == 28 + 16);
static_assert(offsetof(CsmiVendorControllerConfigBuffer, busNumber) == 28 + 20);
static_assert(offsetof(CsmiVendorControllerConfigBuffer, segmentValid) == 28 + 24);
static_assert(offsetof(CsmiVendorControllerConfigBuffer, pciSegment) == 28 + 26);
static_assert(offsetof(CsmiVendorControllerConfigBuffer, serialNumber) == 28 + 52);

static_assert(sizeof(CsmiControllerStatusBuffer) == 64);
static_assert(offsetof(CsmiControllerStatusBuffer, status) == 28);
static_assert(offsetof(CsmiControllerStatusBuffer, failureCode) == 28 + 8);

static_assert(sizeof(CsmiSasIdentify) == 28);
static_assert(offsetof(CsmiSasIdentify, sasAddress) == 12);
static_assert(offsetof(CsmiSasIdentify, phyIdentifier) == 20);
static_assert(sizeof(CsmiSasPhyEntity) == 64);
static_assert(offsetof(CsmiSasPhyEntity, portIdentifier) == 28);
static_assert(offsetof(CsmiSasPhyEntity, negotiatedLinkRate) == 29);
static_assert(offsetof(CsmiSasPhyEntity, attached) == 36);
static_assert(offsetof(CsmiSasPhyEntity, attached) + offsetof(CsmiSasIdentify, targetPortProtocol) == 39);
static_assert(offsetof(CsmiSasPhyEntity, attached) + offsetof(CsmiSasIdentify, sasAddress) == 48);
static_assert(sizeof(CsmiPhyInfoBuffer) == 2080);
static_assert(offsetof(CsmiPhyInfoBuffer, numberOfPhys) == 28);
static_assert(offsetof(CsmiPhyInfoBuffer, phy) == 32);

static_assert(sizeof(CsmiSmpPassThroughBuffer) == 2092);
static_assert(offsetof(CsmiSmpPassThroughBuffer, destinationSasAddress) == 32);
static_assert(offsetof(CsmiSmpPassThroughBuffer, requestLength) == 40);
static_assert(offsetof(CsmiSmpPassThroughBuffer, requestFrameType) == 44);
static_assert(offsetof(CsmiSmpPassThroughBuffer, request) == 48);
static_assert(offsetof(CsmiSmpPassThroughBuffer, connectionStatus) == 1064);
static_assert(offsetof(CsmiSmpPassThroughBuffer, responseBytes) == 1068);
static_assert(offsetof(CsmiSmpPassThroughBuffer, responseFrameType) == 1072);
static_assert(offsetof(CsmiSmpPassThroughBuffer, response) == 1076);

static_assert(sizeof(CsmiSspPassThroughBuffer) == 368);
static_assert(offsetof(CsmiSspPassThroughBuffer, destinationSasAddress) == 32);
static_assert(offsetof(CsmiSspPassThroughBuffer, lun) == 40);
static_assert(offsetof(CsmiSspPassThroughBuffer, cdbLength) == 48);
static_assert(offsetof(CsmiSspPassThroughBuffer, cdb) == 52);
static_assert(offsetof(CsmiSspPassThroughBuffer, flags) == 68);
static_assert(offsetof(CsmiSspPassThroughBuffer, dataLength) == 96);
static_assert(offsetof(CsmiSspPassThroughBuffer, connectionStatus) == 100);
static_assert(offsetof(CsmiSspPassThroughBuffer, sspStatus) == 101);
static_assert(offsetof(CsmiSspPassThroughBuffer, dataPresent) == 104);
static_assert(offsetof(CsmiSspPassThroughBuffer, scsiStatus) == 105);
static_assert(offsetof(CsmiSspPassThroughBuffer, responseLength) == 106);
static_assert(offsetof(CsmiSspPassThroughBuffer, response) == 108);
static_assert(offsetof(CsmiSspPassThroughBuffer, dataBytes) == 364);

static_assert(sizeof(CsmiBackgroundActivityBuffer) == 100);
static_assert(offsetof(CsmiBackgroundActivityBuffer, sasAddress) == 28);

static_assert(sizeof(CissPassThroughBuffer) == 148);
static_assert(offsetof(CissPassThroughBuffer, lun) == 28);
static_assert(offsetof(CissPassThroughBuffer, timeout) == 36);
static_assert(offsetof(CissPassThroughBuffer, cdbLength) == 38);
static_assert(offsetof(CissPassThroughBuffer, cdb) == 40);
static_assert(offsetof(CissPassThroughBuffer, direction) == 56);
static_assert(offsetof(CissPassThroughBuffer, scsiStatus) == 76);
static_assert(offsetof(CissPassThroughBuffer, commandStatus) == 78);
static_assert(offsetof(CissPassThroughBuffer, residualCount) == 80);
static_assert(offsetof(CissPassThroughBuffer, sense) == 92);

static_assert(sizeof(NvmePassThroughBuffer) == 152);
static_assert(offsetof(NvmePassThroughBuffer, vendorSpecific) == 28);
static_assert(offsetof(NvmePassThroughBuffer, command) == 52);
static_assert(offsetof(NvmePassThroughBuffer, completion) == 116);
static_assert(offsetof(NvmePassThroughBuffer, direction) == 132);
static_assert(offsetof(NvmePassThroughBuffer, queueId) == 136);
static_assert(offsetof(NvmePassThroughBuffer, dataLength) == 140);
static_assert(offsetof(NvmePassThroughBuffer, metadataLength) == 144);
static_assert(offsetof(NvmePassThroughBuffer, returnBufferLength) == 148);

static_assert(sizeof(ScsiRequestBlock) == 88);
static_assert(offsetof(ScsiRequestBlock, srbStatus) == 3);
static_assert(offsetof(ScsiRequestBlock, scsiStatus) == 4);
static_assert(offsetof(ScsiRequestBlock, pathId) == 5);
static_assert(offsetof(ScsiRequestBlock, cdbLength) == 10);
static_assert(offsetof(ScsiRequestBlock, senseInfoBufferLength) == 11);
static_assert(offsetof(ScsiRequestBlock, srbFlags) == 12);
static_assert(offsetof(ScsiRequestBlock, dataTransferLength) == 16);
static_assert(offsetof(ScsiRequestBlock, timeOutValue) == 20);
static_assert(offsetof(ScsiRequestBlock, dataBuffer) == 24);
static_assert(offsetof(ScsiRequestBlock, internalStatus) == 64);
static_assert(offsetof(ScsiRequestBlock, cdb) == 72);
static_assert(sizeof(SisPassThroughBuffer) == 116);
static_assert(offsetof(SisPassThroughBuffer, srb) == 28);
static_assert(sisDataOffset(32) == 152 && sisDataOffset(0) == 120);

static_assert(sizeof(SisFib) == 512);
static_assert(offsetof(SisFib, command) == 4);
static_assert(offsetof(SisFib, structType) == 6);
static_assert(offsetof(SisFib, size) == 8);
static_assert(offsetof(SisFib, senderSize) == 10);
static_assert(offsetof(SisFib, data) == 32);
static_assert(sizeof(SisFibBuffer) == 2076);
static_assert(offsetof(SisFibBuffer, fib) == 28);
static_assert(sizeof(SisProbeBuffer) == 1052);

static_assert(sizeof(SisSingleByteBuffer) == 118);
static_assert(offsetof(SisSingleByteBuffer, value) == 28);
static_assert(offsetof(SisSingleByteBuffer, srbLength) == 30);
static_assert(offsetof(SisSingleByteBuffer, srbFunction) == 32);
static_assert(offsetof(SisSingleByteBuffer, srbDataTransferLength) == 46);
static_assert(offsetof(SisSingleByteBuffer, srbDataBuffer) == 54);

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(ScsiPassThroughDirectWithSense) == 88);
static_assert(offsetof(ScsiPassThroughDirectWithSense, sense) == 56);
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
