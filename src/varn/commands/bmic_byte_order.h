#pragma once
// Byte order of the controller records. Controllers keep their records
// little-endian; each record with multi-byte integers has a list of those
// fields, and its routine turns them to host order when a reply arrives and
// back to controller order before a record is sent. On a little-endian host
// both directions leave the bytes as they are.
#include <cstddef>
#include <cstdint>
#include <span>

// The records that carry multi-byte fields; None for the others.
enum class RecordOrder : std::uint8_t {
    None,
    IdentifyController,         // _IDENTIFY_CONTROLLER (11h)
    IdentifyLogicalDrive,       // identify-logical-drive reply (10h)
    IdentifyPhysicalDrive,      // identify-physical-drive reply (15h)
    PassThroughSpecialInquiry,  // special inquiry reply (92h)
    SenseBusParameters,         // _SENSE_BUS_PARAMETERS (65h)
    CacheConfigStatus,          // _CACHE_CONFIG_STATUS (C1h, cache configuration status)
    ControllerParameters,       // controller-parameters reply (64h)
    LogicalDriveConfig,         // _LOGICAL_DRIVE_CONFIG (50h, 51h, 55h)
    LogicalDriveStatus,         // _LOGICAL_DRIVE_STATUS (12h)
    MNPStatistics,              // MNP statistics reply (A0h)
    MNPStatus,                  // MNP status reply (72h)
    MaintenanceOperation,       // _MAINTENANCE_OPERATION and the expansion-ability reply (16h, 17h, 59h)
    SurfaceStatus,              // _SURFACE_STATUS (70h)
};

inline constexpr std::size_t kRecordOrderCount = 14;  // None and the 13 records

// Which way a record is converted.
enum class ByteOrderDirection : std::uint8_t {
    ToHost = 0,        // a reply, after it arrived
    ToController = 2,  // a record, before it is sent
};

// One multi-byte integer of a record.
struct RecordField {
    std::uint16_t offset;
    std::uint8_t width;  // 2, 4 or 8 bytes
};

// The multi-byte fields of a record (none for RecordOrder::None).
std::span<const RecordField> recordFields(RecordOrder record);

// Reverses the bytes of every field of the record that lies wholly inside
// the buffer.
void swapRecordFields(RecordOrder record, std::uint8_t* data, std::size_t length);

// Converts a record between controller and host byte order: the swap on a
// big-endian host, nothing on a little-endian one.
void convertRecordByteOrder(RecordOrder record, std::uint8_t* data, std::size_t length,
                            ByteOrderDirection direction);
