#pragma once
// The reserved-information record a RAID controller keeps in a reserved
// area of each of its drives (sim/README.md, "reservedRecord"): the area's
// first block and size are in the controller's IDENTIFY PHYSICAL DRIVE
// reply (130, 8 bytes; 138, 4 bytes), the record lies in the drive's
// blocks there. Layout (big-endian numbers, offsets from the area's start):
//   0 the drive's index in the drive table   4 CRC-32 of bytes 8 to length - 1
//   8 "ZJSA_RIS"   16 version (16-bit)   24 record length (32-bit)
//   4192 serial number of the creating controller (16 characters, NUL-padded)
//   16437 + 28 i box of drive i   16438 + 28 i bay of drive i
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {
class ScenarioObject;
}

namespace sim::storage {

struct ReservedRecord {
    std::uint64_t lba = 0;        // where the record lies on the drive
    std::uint32_t blocks = 0;     // the reserved area's size
    std::uint8_t driveIndex = 0;
    std::uint16_t version = 9;
    std::string signature = "ZJSA_RIS";
    std::string serial;           // the creating controller's, up to 16 characters
    std::vector<std::pair<std::uint8_t, std::uint8_t>> drives;  // box and bay of each table entry
    std::optional<std::uint32_t> length;  // default: the area's bytes
    bool badCrc = false;          // the CRC field does not match
};

// The member "reservedRecord" of a drive entry, if given.
std::optional<ReservedRecord> readReservedRecord(ScenarioObject& entry, std::uint32_t blockLength);

// The area's bytes (blocks × block length), the record at its start.
std::vector<std::uint8_t> encodeReservedRecord(const ReservedRecord& record, std::uint32_t blockLength);

}  // namespace sim::storage
