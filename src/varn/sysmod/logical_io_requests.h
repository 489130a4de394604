#pragma once
// Blocks of a logical drive read or written: READ(16)/WRITE(16) addressed
// to the logical drive (protocols 0, 7, 8), or the BMIC logical-drive read
// (20h) and write (30h) addressed to its controller (protocols 2, 4).
// SendLogicalIOCommand (request_workers.h) chooses; these build the CDBs.
#include <cstdint>
#include <string>

namespace Interface::SysMod::Command {

// 88h (direction 0) or 8Ah (any other direction), the LBA and the block
// count, most significant byte first.
void BuildLogicalIOCDB(std::uint32_t direction, std::uint64_t lba, std::uint32_t blocks, std::uint8_t cdb[16]);

// 26h/20h (direction 0) or 27h/30h: the logical drive's number in bytes 1
// (low) and 9 (high), LBA bits 31-0 in 2 to 5 and 63-32 in 10 to 13, the
// block count's bits 15-0 in 7 and 8 and 31-16 in 14 and 15.
void BuildBMICLogicalDriveCDB(std::uint32_t direction, std::uint16_t logicalDrive, std::uint64_t lba,
                              std::uint32_t blocks, std::uint8_t cdb[16]);

// The logical drive's number from its protocol address: the first two LUN
// bytes (little-endian) of "CISS:<16 hexadecimal digits>", the decimal
// number of "BMIC:<n>", otherwise 0.
std::uint16_t LogicalDriveNumber(const std::string& protocolAddress);

}  // namespace Interface::SysMod::Command
