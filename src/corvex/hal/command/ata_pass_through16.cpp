/*
 * Turns ATA register values into a 16-byte SCSI CDB that carries the command to the drive.
 * Constructors and derived descriptors go through build, which has validate refuse bad
 * combinations by exception before it touches a byte. build writes only the CDB, so a command that
 * moves data must also set segmentSize, as ATAIdentifyDevice does.
 */
#include "corvex/hal/command/ata_pass_through16.h"

#include <cstring>

namespace hal {
namespace {

constexpr std::uint8_t protocolNonData = 3;
constexpr std::uint8_t protocolPioIn = 4;
constexpr std::uint8_t protocolPioOut = 5;
constexpr std::uint8_t protocolUdmaIn = 10;
constexpr std::uint8_t protocolUdmaOut = 11;

[[noreturn]] void refuse(const char* detail) {
    throw CDBInterface::InvalidCDBParametersException(__FILE__, __LINE__) << detail;
}

}  // namespace

// The virtual build call resolves to this class's own version during construction. Derived
// descriptors that use this constructor start out holding this reset CDB until their own build
// replaces it.
ATAPassThrough16::ATAPassThrough16() { build(0, 0, 0, 0x08, false, protocolNonData, false, 0); }

// Changes nothing and reports by throwing; the command code itself is not examined, hence the
// unnamed parameter.
void ATAPassThrough16::validate(std::uint16_t features, std::uint16_t count, std::uint64_t lba, std::uint8_t,
                                bool extend, std::uint8_t protocol, bool byteBlock, std::uint32_t byteCount) {
    if (protocol != protocolNonData && protocol != protocolPioIn && protocol != protocolPioOut &&
        protocol != protocolUdmaIn && protocol != protocolUdmaOut) {
        refuse("Unrecognized eProtocol value");
    }
    if (protocol == protocolNonData && byteCount != 0) refuse("Non-zero byte count with protocol that does not transfer data");
    if (protocol != protocolNonData && byteCount == 0) refuse("Zero byte count with protocol that transfers data");
    if (extend) {
        if (lba >= (std::uint64_t{1} << 48)) refuse("LBA value out of range for a 48b ATA command");
    } else {
        if (features > 0xFF) refuse("Feature value out of range for a 28b ATA command");
        if (count > 0xFF) refuse("Count value out of range for a 28b ATA command");
        if (lba >= (std::uint64_t{1} << 28)) refuse("LBA value out of range for a 28b ATA command");
    }
    if (byteBlock) {
        if (byteCount % 512 != 0) {
            refuse("Block-oriented command byte count not an integral number of 512-byte blocks");
        }
        // A larger byte count is accepted, a smaller one is not: count 8 needs at least 4096
        // bytes.
        if (byteCount < std::uint64_t{count} * 512) {
            refuse("Block-oriented command byte count less than value calculated from block count");
        }
    }
    // Block commands have already passed a stricter test, so this one matters for the rest. A
    // non-data command has byteCount 0 and therefore must have count 0 too.
    if (byteCount < count) refuse("Byte count parameter must be greater than or equal to count parameter");
}

void ATAPassThrough16::build(std::uint16_t features, std::uint16_t count, std::uint64_t lba, std::uint8_t command,
                             bool extend, std::uint8_t protocol, bool byteBlock, std::uint32_t byteCount) {
    validate(features, count, lba, command, extend, protocol, byteBlock, byteCount);
    // Clearing first removes an earlier command's bytes, since the 28-bit path below does not
    // write the previous-register bytes.
    std::memset(cdb_, 0, sizeof(cdb_));
    cdb_[0] = 0x85;
    // The protocol sits above the extend bit: PIO data-in (4) gives 08h, or 09h for a 48-bit
    // command.
    cdb_[1] = static_cast<std::uint8_t>((protocol << 1) | (extend ? 1 : 0));
    const bool fromDevice = protocol == protocolPioIn || protocol == protocolUdmaIn;
    // Direction, block units and "length is in the count field" are separate bits; IDENTIFY DEVICE
    // sets all three, giving 0Eh.
    cdb_[2] = static_cast<std::uint8_t>((fromDevice ? 0x08 : 0) | (byteBlock ? 0x04 : 0) | (byteCount != 0 ? 0x02 : 0));
    if (extend) {
        cdb_[3] = static_cast<std::uint8_t>(features >> 8);
        cdb_[5] = static_cast<std::uint8_t>(count >> 8);
        cdb_[7] = static_cast<std::uint8_t>(lba >> 24);
        cdb_[9] = static_cast<std::uint8_t>(lba >> 32);
        cdb_[11] = static_cast<std::uint8_t>(lba >> 40);
    }
    cdb_[4] = static_cast<std::uint8_t>(features);
    cdb_[6] = static_cast<std::uint8_t>(count);
    cdb_[8] = static_cast<std::uint8_t>(lba);
    cdb_[10] = static_cast<std::uint8_t>(lba >> 8);
    cdb_[12] = static_cast<std::uint8_t>(lba >> 16);
    cdb_[14] = command;
}

ATAIdentifyDevice::ATAIdentifyDevice() {
    build(0, 1, 0, 0xEC, false, 4, true, 512);
    segmentSize = 512;
}

}  // namespace hal
