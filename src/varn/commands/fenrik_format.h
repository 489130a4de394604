#pragma once
// The Fenrik image: the self-contained buffer a RAID controller takes to
// update the firmware of one of its drives itself, at once or at the next
// start. This header is the one definition of its bytes; every builder and
// reader of the product writes and reads through these records and helpers.
//
//   offset              size               block
//   0                   48                 DDFF_HEADER
//   48                  44                 DDFF_STATUS
//   92                  112                DDFF_REQUEST (fixed part)
//   204                 40 x count         instructions (DDFF_SCSI_INST / DDFF_CTRL_INST)
//   204 + 40 x count    dwDataSize         data area
//
// Integers are little-endian and unsigned. Text fields have a fixed width,
// no terminating zero, and are padded with blanks unless a field says
// otherwise; a longer text is cut to the width. The request block as the
// header sees it (dwRequestSize) is the fixed part plus every instruction.
// Each block carries a CRC-32 (zlib's crc32 started from 0) in the header;
// the header's own CRC covers its bytes 12 to 47 and is computed last.
//
// The records are copied byte for byte (memcpy) into and out of an image,
// so their in-memory layout must be the image's: every field sits at its
// natural alignment, nothing needs packing, and the host is little-endian.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

static_assert(std::endian::native == std::endian::little,
              "Fenrik records are copied as they lie in memory: little-endian hosts only");

struct DDFF_HEADER {
    std::uint32_t dwSignature;      // 436C4272h, bytes 72h 42h 6Ch 43h
    std::uint32_t dwHeaderSize;     // 48
    std::uint32_t dwCRC;            // CRC-32 of header bytes 12 to 47
    std::uint32_t dwStatusOffset;   // 48
    std::uint32_t dwStatusSize;     // 44
    std::uint32_t dwStatusCRC;      // CRC-32 of the status block
    std::uint32_t dwRequestOffset;  // 92
    std::uint32_t dwRequestSize;    // 112 + 40 x instruction count
    std::uint32_t dwRequestCRC;     // CRC-32 of the request block and its instructions
    std::uint32_t dwDataOffset;     // dwRequestOffset + dwRequestSize; 0 without data
    std::uint32_t dwDataSize;       // size of the data area
    std::uint32_t dwDataCRC;        // CRC-32 of the data area (0 without data)
};

struct DDFF_STATUS {
    std::uint32_t dwFixedSize;          // 44
    std::uint32_t dwGlobalStatus;       // 0 as built
    std::uint32_t dwStatus;             // 1 as built
    std::uint32_t dwRequestDate;        // year << 16 | month << 8 | day (local time of the build)
    std::uint32_t dwRequestTime;        // hour << 16 | minute << 8 | second
    std::uint32_t dwUpdateDate;         // the controller's; 0 as built
    std::uint32_t dwUpdateTime;         // the controller's; 0 as built
    char sOldRomVersion[4];             // the drive's firmware revision before the update
    std::uint32_t dwInstructionOffset;  // the controller's; 0 as built
    std::uint8_t bScsiTargetId;         // the drive's SCSI address and the outcome: the controller's
    std::uint8_t bScsiBus;
    std::uint8_t bScsiLun;
    std::uint8_t reserved;
    std::uint8_t bCamStatus;
    std::uint8_t bSenseKey;
    std::uint8_t bASC;
    std::uint8_t bASCQ;
};

struct DDFF_REQUEST {
    std::uint32_t dwFixedSize;         // 112: also where the first instruction starts
    std::uint32_t dwFlags;             // Ddff::requestFlag*
    char sComponentName[32];           // the software that built the image
    char sComponentVersion[4];         // compared with sDeviceFWRevision for dwFlags
    char sComponentROMVersion[4];
    char sMinimumEngineVersion[4];     // "0101" SAS, "0102" SATA
    char sDeviceVendorId[8];           // model characters 1 to 8
    char sDeviceProductId[16];         // model characters 9 to 24
    char sDeviceFWRevision[4];         // the drive's current revision
    char sDeviceSerialNumber[20];      // padded with zero bytes, not blanks
    std::uint32_t dwInstructionOff;    // 112: first instruction, from the start of the request
    std::uint32_t dwInstructionCount;
    std::uint32_t dwInstructionSize;   // 40
};

// A SCSI command the controller sends to the drive.
struct DDFF_SCSI_INST {
    std::uint8_t bTag;                   // 53h "S"
    std::uint8_t bTimeout;
    std::uint16_t wFlags;
    std::uint32_t dwSCSIParameterFlags;  // transfer flags
    std::uint32_t dwDataOffset;          // inside the data area
    std::uint32_t dwDataLength;          // for REQUEST SENSE the allocation length
    std::uint16_t wRepeatCount;
    std::uint16_t wRepeatDelay;
    std::uint8_t bKey;                   // expected sense
    std::uint8_t bASC;
    std::uint8_t bASCQ;
    std::uint8_t bCDBLength;             // 6, 10, 12 or 16
    std::uint8_t bCDB[16];               // zero-padded
};

// An action of the controller itself.
struct DDFF_CTRL_INST {
    std::uint8_t bTag;  // 43h "C"
    std::uint8_t bTimeout;
    std::uint16_t wFlags;
    std::uint32_t dwReserved004;
    std::uint32_t dwDataOffset;
    std::uint32_t dwDataLength;
    std::uint16_t wRepeatCount;
    std::uint16_t wRepeatDelay;
    std::uint8_t bReserved020[3];
    std::uint8_t bCommandLength;  // 1 + parameter bytes in use
    std::uint8_t bCommand;        // Ddff::ctrlCommand*
    std::uint8_t bParameters[15];
};

#define CORVEX_DDFF_AT(record, field, offset) \
    static_assert(offsetof(record, field) == (offset), #record "." #field " lies at " #offset)

static_assert(sizeof(DDFF_HEADER) == 48);
CORVEX_DDFF_AT(DDFF_HEADER, dwSignature, 0);
CORVEX_DDFF_AT(DDFF_HEADER, dwHeaderSize, 4);
CORVEX_DDFF_AT(DDFF_HEADER, dwCRC, 8);
CORVEX_DDFF_AT(DDFF_HEADER, dwStatusOffset, 12);
CORVEX_DDFF_AT(DDFF_HEADER, dwStatusSize, 16);
CORVEX_DDFF_AT(DDFF_HEADER, dwStatusCRC, 20);
CORVEX_DDFF_AT(DDFF_HEADER, dwRequestOffset, 24);
CORVEX_DDFF_AT(DDFF_HEADER, dwRequestSize, 28);
CORVEX_DDFF_AT(DDFF_HEADER, dwRequestCRC, 32);
CORVEX_DDFF_AT(DDFF_HEADER, dwDataOffset, 36);
CORVEX_DDFF_AT(DDFF_HEADER, dwDataSize, 40);
CORVEX_DDFF_AT(DDFF_HEADER, dwDataCRC, 44);

static_assert(sizeof(DDFF_STATUS) == 44);
CORVEX_DDFF_AT(DDFF_STATUS, dwFixedSize, 0);
CORVEX_DDFF_AT(DDFF_STATUS, dwGlobalStatus, 4);
CORVEX_DDFF_AT(DDFF_STATUS, dwStatus, 8);
CORVEX_DDFF_AT(DDFF_STATUS, dwRequestDate, 12);
CORVEX_DDFF_AT(DDFF_STATUS, dwRequestTime, 16);
CORVEX_DDFF_AT(DDFF_STATUS, dwUpdateDate, 20);
CORVEX_DDFF_AT(DDFF_STATUS, dwUpdateTime, 24);
CORVEX_DDFF_AT(DDFF_STATUS, sOldRomVersion, 28);
CORVEX_DDFF_AT(DDFF_STATUS, dwInstructionOffset, 32);
CORVEX_DDFF_AT(DDFF_STATUS, bScsiTargetId, 36);
CORVEX_DDFF_AT(DDFF_STATUS, bScsiBus, 37);
CORVEX_DDFF_AT(DDFF_STATUS, bScsiLun, 38);
CORVEX_DDFF_AT(DDFF_STATUS, reserved, 39);
CORVEX_DDFF_AT(DDFF_STATUS, bCamStatus, 40);
CORVEX_DDFF_AT(DDFF_STATUS, bSenseKey, 41);
CORVEX_DDFF_AT(DDFF_STATUS, bASC, 42);
CORVEX_DDFF_AT(DDFF_STATUS, bASCQ, 43);

static_assert(sizeof(DDFF_REQUEST) == 112);
CORVEX_DDFF_AT(DDFF_REQUEST, dwFixedSize, 0);
CORVEX_DDFF_AT(DDFF_REQUEST, dwFlags, 4);
CORVEX_DDFF_AT(DDFF_REQUEST, sComponentName, 8);
CORVEX_DDFF_AT(DDFF_REQUEST, sComponentVersion, 40);
CORVEX_DDFF_AT(DDFF_REQUEST, sComponentROMVersion, 44);
CORVEX_DDFF_AT(DDFF_REQUEST, sMinimumEngineVersion, 48);
CORVEX_DDFF_AT(DDFF_REQUEST, sDeviceVendorId, 52);
CORVEX_DDFF_AT(DDFF_REQUEST, sDeviceProductId, 60);
CORVEX_DDFF_AT(DDFF_REQUEST, sDeviceFWRevision, 76);
CORVEX_DDFF_AT(DDFF_REQUEST, sDeviceSerialNumber, 80);
CORVEX_DDFF_AT(DDFF_REQUEST, dwInstructionOff, 100);
CORVEX_DDFF_AT(DDFF_REQUEST, dwInstructionCount, 104);
CORVEX_DDFF_AT(DDFF_REQUEST, dwInstructionSize, 108);

static_assert(sizeof(DDFF_SCSI_INST) == 40);
CORVEX_DDFF_AT(DDFF_SCSI_INST, bTag, 0);
CORVEX_DDFF_AT(DDFF_SCSI_INST, bTimeout, 1);
CORVEX_DDFF_AT(DDFF_SCSI_INST, wFlags, 2);
CORVEX_DDFF_AT(DDFF_SCSI_INST, dwSCSIParameterFlags, 4);
CORVEX_DDFF_AT(DDFF_SCSI_INST, dwDataOffset, 8);
CORVEX_DDFF_AT(DDFF_SCSI_INST, dwDataLength, 12);
CORVEX_DDFF_AT(DDFF_SCSI_INST, wRepeatCount, 16);
CORVEX_DDFF_AT(DDFF_SCSI_INST, wRepeatDelay, 18);
CORVEX_DDFF_AT(DDFF_SCSI_INST, bKey, 20);
CORVEX_DDFF_AT(DDFF_SCSI_INST, bASC, 21);
CORVEX_DDFF_AT(DDFF_SCSI_INST, bASCQ, 22);
CORVEX_DDFF_AT(DDFF_SCSI_INST, bCDBLength, 23);
CORVEX_DDFF_AT(DDFF_SCSI_INST, bCDB, 24);

static_assert(sizeof(DDFF_CTRL_INST) == 40);
CORVEX_DDFF_AT(DDFF_CTRL_INST, bTag, 0);
CORVEX_DDFF_AT(DDFF_CTRL_INST, bTimeout, 1);
CORVEX_DDFF_AT(DDFF_CTRL_INST, wFlags, 2);
CORVEX_DDFF_AT(DDFF_CTRL_INST, dwReserved004, 4);
CORVEX_DDFF_AT(DDFF_CTRL_INST, dwDataOffset, 8);
CORVEX_DDFF_AT(DDFF_CTRL_INST, dwDataLength, 12);
CORVEX_DDFF_AT(DDFF_CTRL_INST, wRepeatCount, 16);
CORVEX_DDFF_AT(DDFF_CTRL_INST, wRepeatDelay, 18);
CORVEX_DDFF_AT(DDFF_CTRL_INST, bReserved020, 20);
CORVEX_DDFF_AT(DDFF_CTRL_INST, bCommandLength, 23);
CORVEX_DDFF_AT(DDFF_CTRL_INST, bCommand, 24);
CORVEX_DDFF_AT(DDFF_CTRL_INST, bParameters, 25);

#undef CORVEX_DDFF_AT

namespace Ddff {

inline constexpr std::uint32_t signature = 0x436C4272;

inline constexpr std::uint32_t headerSize = sizeof(DDFF_HEADER);
inline constexpr std::uint32_t statusOffset = headerSize;
inline constexpr std::uint32_t statusSize = sizeof(DDFF_STATUS);
inline constexpr std::uint32_t requestOffset = statusOffset + statusSize;
inline constexpr std::uint32_t requestFixedSize = sizeof(DDFF_REQUEST);
inline constexpr std::uint32_t instructionSize = sizeof(DDFF_SCSI_INST);
// Header, status and request: everything before the first instruction.
inline constexpr std::uint32_t fixedSize = requestOffset + requestFixedSize;
// A buffer that starts with the status block (a controller's status reply)
// holds the status and the request's fixed part.
inline constexpr std::uint32_t headerlessFixedSize = statusSize + requestFixedSize;
static_assert(requestOffset == 92 && fixedSize == 204 && headerlessFixedSize == 156);
static_assert(sizeof(DDFF_CTRL_INST) == instructionSize);

// The header CRC covers the header from dwStatusOffset to its end.
inline constexpr std::uint32_t headerCrcStart = offsetof(DDFF_HEADER, dwStatusOffset);
static_assert(headerCrcStart == 12);

// dwStatus as built.
inline constexpr std::uint32_t statusAsBuilt = 1;

// dwFlags of the request.
inline constexpr std::uint32_t requestFlagDowngrade = 0x02;  // component version below the drive's
inline constexpr std::uint32_t requestFlagSameVersion = 0x04;
inline constexpr std::uint32_t requestFlagImmediate = 0x10;  // the caller's option: activate at once

// Instruction tags.
inline constexpr std::uint8_t scsiTag = 0x53;  // "S"
inline constexpr std::uint8_t ctrlTag = 0x43;  // "C"

// Controller commands (bCommand) and their parameter bytes.
inline constexpr std::uint8_t ctrlCommandSleep = 1;             // delay, 16-bit little-endian
inline constexpr std::uint8_t ctrlCommandBusDeviceReset = 2;    // no parameters
inline constexpr std::uint8_t ctrlParameterCapacity = sizeof(DDFF_CTRL_INST::bParameters);

// dwSCSIParameterFlags of a WRITE BUFFER, and what the caller's option adds
// to the activating one.
inline constexpr std::uint32_t scsiParameterDataOut = 0x04;
inline constexpr std::uint32_t scsiParameterImmediate = 0x60;

// Date and time words of the status block.
constexpr std::uint32_t encodeDate(unsigned year, unsigned month, unsigned day) {
    return (year & 0xFFFF) << 16 | (month & 0xFF) << 8 | (day & 0xFF);
}
constexpr std::uint32_t encodeTime(unsigned hour, unsigned minute, unsigned second) {
    return (hour & 0xFF) << 16 | (minute & 0xFF) << 8 | (second & 0xFF);
}

// The header's fields as every image starts: the signature, the header's
// size, and where the status block and the request's fixed part lie (no
// instruction counted yet).
inline void setFixedHeaderFields(DDFF_HEADER& header) {
    header.dwSignature = signature;
    header.dwHeaderSize = headerSize;
    header.dwStatusOffset = statusOffset;
    header.dwStatusSize = statusSize;
    header.dwRequestOffset = requestOffset;
    header.dwRequestSize = requestFixedSize;
}

// Fills a text field with the pad byte, then copies at most its width of
// the text over it.
template <std::size_t N>
void putText(char (&field)[N], std::string_view text, char pad = ' ') {
    std::memset(field, pad, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

// A field of a record, for readers that walk the records field by field
// (text dumps). Numbers are little-endian.
struct Field {
    const char* name;
    std::uint32_t offset;
    std::uint32_t width;
    bool text;
};

#define CORVEX_DDFF_NUMBER(record, field) \
    Field { #field, offsetof(record, field), sizeof(record::field), false }
#define CORVEX_DDFF_TEXT(record, field) \
    Field { #field, offsetof(record, field), sizeof(record::field), true }

inline constexpr Field headerFields[] = {
    CORVEX_DDFF_NUMBER(DDFF_HEADER, dwSignature),     CORVEX_DDFF_NUMBER(DDFF_HEADER, dwHeaderSize),
    CORVEX_DDFF_NUMBER(DDFF_HEADER, dwCRC),           CORVEX_DDFF_NUMBER(DDFF_HEADER, dwStatusOffset),
    CORVEX_DDFF_NUMBER(DDFF_HEADER, dwStatusSize),    CORVEX_DDFF_NUMBER(DDFF_HEADER, dwStatusCRC),
    CORVEX_DDFF_NUMBER(DDFF_HEADER, dwRequestOffset), CORVEX_DDFF_NUMBER(DDFF_HEADER, dwRequestSize),
    CORVEX_DDFF_NUMBER(DDFF_HEADER, dwRequestCRC),    CORVEX_DDFF_NUMBER(DDFF_HEADER, dwDataOffset),
    CORVEX_DDFF_NUMBER(DDFF_HEADER, dwDataSize),      CORVEX_DDFF_NUMBER(DDFF_HEADER, dwDataCRC),
};

inline constexpr Field statusFields[] = {
    CORVEX_DDFF_NUMBER(DDFF_STATUS, dwFixedSize),   CORVEX_DDFF_NUMBER(DDFF_STATUS, dwGlobalStatus),
    CORVEX_DDFF_NUMBER(DDFF_STATUS, dwStatus),      CORVEX_DDFF_NUMBER(DDFF_STATUS, dwRequestDate),
    CORVEX_DDFF_NUMBER(DDFF_STATUS, dwRequestTime), CORVEX_DDFF_NUMBER(DDFF_STATUS, dwUpdateDate),
    CORVEX_DDFF_NUMBER(DDFF_STATUS, dwUpdateTime),  CORVEX_DDFF_TEXT(DDFF_STATUS, sOldRomVersion),
    CORVEX_DDFF_NUMBER(DDFF_STATUS, dwInstructionOffset), CORVEX_DDFF_NUMBER(DDFF_STATUS, bScsiTargetId),
    CORVEX_DDFF_NUMBER(DDFF_STATUS, bScsiBus),      CORVEX_DDFF_NUMBER(DDFF_STATUS, bScsiLun),
    CORVEX_DDFF_NUMBER(DDFF_STATUS, reserved),      CORVEX_DDFF_NUMBER(DDFF_STATUS, bCamStatus),
    CORVEX_DDFF_NUMBER(DDFF_STATUS, bSenseKey),     CORVEX_DDFF_NUMBER(DDFF_STATUS, bASC),
    CORVEX_DDFF_NUMBER(DDFF_STATUS, bASCQ),
};

inline constexpr Field requestFields[] = {
    CORVEX_DDFF_NUMBER(DDFF_REQUEST, dwFixedSize),         CORVEX_DDFF_NUMBER(DDFF_REQUEST, dwFlags),
    CORVEX_DDFF_TEXT(DDFF_REQUEST, sComponentName),        CORVEX_DDFF_TEXT(DDFF_REQUEST, sComponentVersion),
    CORVEX_DDFF_TEXT(DDFF_REQUEST, sComponentROMVersion),  CORVEX_DDFF_TEXT(DDFF_REQUEST, sMinimumEngineVersion),
    CORVEX_DDFF_TEXT(DDFF_REQUEST, sDeviceVendorId),       CORVEX_DDFF_TEXT(DDFF_REQUEST, sDeviceProductId),
    CORVEX_DDFF_TEXT(DDFF_REQUEST, sDeviceFWRevision),     CORVEX_DDFF_TEXT(DDFF_REQUEST, sDeviceSerialNumber),
    CORVEX_DDFF_NUMBER(DDFF_REQUEST, dwInstructionOff),    CORVEX_DDFF_NUMBER(DDFF_REQUEST, dwInstructionCount),
    CORVEX_DDFF_NUMBER(DDFF_REQUEST, dwInstructionSize),
};

// bCDB is one field here; a dump may split it at the CDB length.
inline constexpr Field scsiInstructionFields[] = {
    CORVEX_DDFF_NUMBER(DDFF_SCSI_INST, bTag),         CORVEX_DDFF_NUMBER(DDFF_SCSI_INST, bTimeout),
    CORVEX_DDFF_NUMBER(DDFF_SCSI_INST, wFlags),       CORVEX_DDFF_NUMBER(DDFF_SCSI_INST, dwSCSIParameterFlags),
    CORVEX_DDFF_NUMBER(DDFF_SCSI_INST, dwDataOffset), CORVEX_DDFF_NUMBER(DDFF_SCSI_INST, dwDataLength),
    CORVEX_DDFF_NUMBER(DDFF_SCSI_INST, wRepeatCount), CORVEX_DDFF_NUMBER(DDFF_SCSI_INST, wRepeatDelay),
    CORVEX_DDFF_NUMBER(DDFF_SCSI_INST, bKey),         CORVEX_DDFF_NUMBER(DDFF_SCSI_INST, bASC),
    CORVEX_DDFF_NUMBER(DDFF_SCSI_INST, bASCQ),        CORVEX_DDFF_NUMBER(DDFF_SCSI_INST, bCDBLength),
    CORVEX_DDFF_NUMBER(DDFF_SCSI_INST, bCDB),
};

inline constexpr Field ctrlInstructionFields[] = {
    CORVEX_DDFF_NUMBER(DDFF_CTRL_INST, bTag),           CORVEX_DDFF_NUMBER(DDFF_CTRL_INST, bTimeout),
    CORVEX_DDFF_NUMBER(DDFF_CTRL_INST, wFlags),         CORVEX_DDFF_NUMBER(DDFF_CTRL_INST, dwReserved004),
    CORVEX_DDFF_NUMBER(DDFF_CTRL_INST, dwDataOffset),   CORVEX_DDFF_NUMBER(DDFF_CTRL_INST, dwDataLength),
    CORVEX_DDFF_NUMBER(DDFF_CTRL_INST, wRepeatCount),   CORVEX_DDFF_NUMBER(DDFF_CTRL_INST, wRepeatDelay),
    CORVEX_DDFF_NUMBER(DDFF_CTRL_INST, bReserved020),   CORVEX_DDFF_NUMBER(DDFF_CTRL_INST, bCommandLength),
    CORVEX_DDFF_NUMBER(DDFF_CTRL_INST, bCommand),       CORVEX_DDFF_NUMBER(DDFF_CTRL_INST, bParameters),
};

#undef CORVEX_DDFF_NUMBER
#undef CORVEX_DDFF_TEXT

// Every field table covers its record from start to end without a gap.
template <std::size_t N>
constexpr bool coversRecord(const Field (&fields)[N], std::uint32_t recordSize) {
    std::uint32_t next = 0;
    for (const Field& field : fields) {
        if (field.offset != next) return false;
        next += field.width;
    }
    return next == recordSize;
}
static_assert(coversRecord(headerFields, headerSize));
static_assert(coversRecord(statusFields, statusSize));
static_assert(coversRecord(requestFields, requestFixedSize));
static_assert(coversRecord(scsiInstructionFields, instructionSize));
static_assert(coversRecord(ctrlInstructionFields, instructionSize));

// A record read from or written to a byte buffer at an offset. The caller
// guarantees that the record lies inside the buffer.
template <class Record>
Record load(const std::uint8_t* bytes, std::size_t offset) {
    Record record;
    std::memcpy(&record, bytes + offset, sizeof record);
    return record;
}
template <class Record>
void store(std::uint8_t* bytes, std::size_t offset, const Record& record) {
    std::memcpy(bytes + offset, &record, sizeof record);
}

// What every instruction record holds besides its own part, as an
// instruction keeps it.
struct InstructionFields {
    std::uint8_t tag = 0;
    std::uint8_t timeout = 0;
    std::uint16_t flags = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t dataLength = 0;
    std::uint16_t repeatCount = 0;
    std::uint16_t repeatDelay = 0;

    // Every field but the tag to 0.
    void clearAllButTag() { *this = InstructionFields{tag}; }
};

// The record of a SCSI instruction: the common fields, the transfer flags,
// the expected sense and the CDB (cdbLength bytes, at most 16; the rest of
// the field zero).
DDFF_SCSI_INST scsiInstruction(const InstructionFields& fields, std::uint32_t parameterFlags, std::uint8_t key,
                               std::uint8_t asc, std::uint8_t ascq, const std::uint8_t* cdb,
                               std::uint8_t cdbLength);

// The record of a controller instruction: the common fields, the command
// length and code, and the parameter bytes.
DDFF_CTRL_INST ctrlInstruction(const InstructionFields& fields, std::uint8_t commandLength, std::uint8_t command,
                               const std::uint8_t (&parameters)[ctrlParameterCapacity]);

// Appends a 16-bit parameter, low byte first, after the count bytes in use
// and advances the count; false, with nothing changed, when fewer than two
// bytes are free.
bool appendParameter(std::uint8_t (&parameters)[ctrlParameterCapacity], std::uint8_t& count, std::uint16_t value);

// zlib's CRC-32 of the bytes, started from 0.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length);

// Computes the four CRCs of an image in place: the status block's, the
// request block's (dwRequestSize bytes from dwRequestOffset), the data
// area's (dwDataSize bytes from dwDataOffset), then the header's. False,
// with nothing written, when the header places a block outside the length.
bool updateChecksums(std::uint8_t* image, std::size_t length);

}  // namespace Ddff
