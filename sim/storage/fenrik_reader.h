#pragma once
// The simulated RAID controller's reader of a Fenrik image: the buffer a
// host hands to the controller (BMIC 36h, in 32 KiB chunks) so that the
// controller updates one of its drives itself. The reader checks the image
// as the controller's firmware would (header, the four CRC-32s, the request
// block and every instruction) and turns a good one into the pending update
// the controller keeps; a bad one is refused with the answer the controller
// gives for a bad parameter list.
//
// Written from the image's layout tables, independently of the product's
// builder, so that a layout fault on either side shows up as a refusal.
//
//   offset              size               block
//   0                   48                 header
//   48                  44                 status
//   92                  112                request (fixed part)
//   204                 40 x count         instructions
//   92 + request size   data size          data
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::storage {

// The standard CRC-32 (reflected, polynomial 04C11DB7h, initial value
// FFFFFFFFh, final complement) that guards the image's blocks.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length);

struct FenrikInstruction {
    enum class Kind {
        Empty,       // a slot of 40 zero bytes
        Scsi,        // tag "S": a command for the drive
        Controller,  // tag "C": an action of the controller
    };
    Kind kind = Kind::Empty;
    std::uint8_t timeout = 0;
    std::uint16_t flags = 0;
    std::uint32_t dataOffset = 0;  // inside the data area
    std::uint32_t dataLength = 0;
    std::uint16_t repeatCount = 0;
    std::uint16_t repeatDelay = 0;
    // Scsi.
    std::uint32_t transferFlags = 0;
    std::uint8_t senseKey = 0;  // the sense the drive is expected to answer
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    std::vector<std::uint8_t> cdb;
    // Controller.
    std::uint8_t command = 0;  // 1 sleep, 2 bus device reset
    std::vector<std::uint8_t> parameters;
};

// A checked image: what the controller keeps as a drive's pending update.
struct FenrikImage {
    std::uint32_t requestDate = 0;  // year << 16 | month << 8 | day
    std::uint32_t requestTime = 0;  // hour << 16 | minute << 8 | second
    std::uint32_t status = 0;
    std::string oldRomVersion;      // texts as they stand, blanks kept
    std::uint32_t flags = 0;        // 2 downgrade, 4 same version, 10h activate at once
    std::string componentName;
    std::string componentVersion;
    std::string componentRomVersion;
    std::string minimumEngineVersion;
    std::string vendorId;
    std::string productId;
    std::string firmwareRevision;
    std::string serialNumber;       // up to the first zero byte
    std::vector<FenrikInstruction> instructions;
    std::vector<std::uint8_t> data;
    // The image itself, without whatever padding followed it in the transfer.
    std::vector<std::uint8_t> bytes;
};

enum class FenrikFault {
    None,
    Truncated,                // fewer bytes than the header describes (or than a header)
    BadSignature,
    BadLayout,                // a size or offset other than the format's
    HeaderCrc,
    StatusCrc,
    RequestCrc,
    DataCrc,
    InstructionCountPastEnd,  // more instructions than the request block holds
    BadInstruction,           // unknown tag, CDB length, command, or data outside the data area
};

const char* faultName(FenrikFault fault);

struct FenrikReadResult {
    FenrikFault fault = FenrikFault::None;
    std::string reason;     // one line for traces
    std::size_t offset = 0; // where in the image the fault was found
    FenrikImage image;      // filled when accepted

    bool accepted() const { return fault == FenrikFault::None; }
};

// Reads the image at the start of the bytes; bytes after the image (the
// zero padding of the last chunk) are allowed.
FenrikReadResult readFenrikImage(const std::uint8_t* bytes, std::size_t length);

// How the controller refuses an image: the command that hands it over ends
// with CHECK CONDITION, sense key ILLEGAL REQUEST (5h) and additional sense
// INVALID FIELD IN PARAMETER LIST (26h/00h); on the CISS road the controller
// reports command status 00FFh with it, which the product reads as
// "invalid field in parameter list".
struct FenrikRefusal {
    static constexpr std::uint8_t scsiStatus = 0x02;
    static constexpr std::uint16_t cissCommandStatus = 0x00FF;
    static constexpr std::uint8_t senseKey = 0x05;
    static constexpr std::uint8_t asc = 0x26;
    static constexpr std::uint8_t ascq = 0x00;
};

// The refusal's sense data, fixed format (18 bytes).
std::vector<std::uint8_t> encodeRefusalSense();

}  // namespace sim::storage
