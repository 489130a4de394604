#include "sim/storage/raid_configuration.h"

#include <algorithm>

namespace sim::storage {
namespace {

// Reply lengths and the places of their fields.
constexpr std::size_t kIdentifyControllerLength = 1024;
constexpr std::size_t kFeaturePagesLength = 1024;
constexpr std::size_t kLogicalDriveConfigLength = 1024;
constexpr std::size_t kLogicalDriveStatusLength = 3584;
constexpr std::size_t kIdentifyPhysicalDriveLength = 3072;

// A drive map: the 4-byte map, the 16-byte map, the field that holds the
// offset of the extended map.
struct MapPlace {
    std::size_t small;
    std::size_t legacy;
    std::size_t extendedField;
};
constexpr MapPlace kPresentDrives{18, 54, 162};        // identify controller
constexpr MapPlace kConfigDataDrives{46, 98, 250};     // logical-drive configuration
constexpr MapPlace kConfigSpareDrives{52, 114, 252};
constexpr MapPlace kStatusFailedDrives{1, 539, 1004};  // logical-drive status
constexpr MapPlace kStatusActiveSpares{494, 827, 1008};

void putLe(std::vector<std::uint8_t>& reply, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) reply[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void setBit(std::vector<std::uint8_t>& reply, std::size_t offset, std::uint16_t drive) {
    reply[offset + drive / 8] |= static_cast<std::uint8_t>(1u << (drive % 8));
}

// Writes the drive set in the forms the controller's drive count calls for;
// an extended map goes at the end of the reply.
void putDriveMap(std::vector<std::uint8_t>& reply, const MapPlace& place, const std::vector<std::uint16_t>& drives,
                 std::uint16_t maxPhysicalDrives) {
    for (std::uint16_t drive : drives) {
        if (drive < 32) setBit(reply, place.small, drive);
        if (drive < 128) setBit(reply, place.legacy, drive);
    }
    if (maxPhysicalDrives <= 128) return;
    std::size_t at = reply.size();
    reply.resize(at + (maxPhysicalDrives + 7u) / 8u, 0);
    putLe(reply, place.extendedField, at, 2);
    for (std::uint16_t drive : drives)
        if (drive < maxPhysicalDrives) setBit(reply, at, drive);
}

// The drives that hold data (not redundancy) for the size of a logical drive.
std::uint16_t dataDriveCount(const RaidLogicalDrive& drive) {
    int n = static_cast<int>(drive.dataDrives.size());
    int groups = drive.groupMapping == 7 ? std::max<int>(drive.parityGroups, 1) : 1;
    int count = n;
    switch (drive.faultTolerance) {
        case 1:
        case 3:
            count = n - groups;
            break;
        case 2:
            count = n / 2;
            break;
        case 4:
            count = n / 2 - 1;
            break;
        case 5:
            count = n - 2 * groups;
            break;
        case 6:
            count = n / 3;
            break;
        default:
            break;
    }
    return static_cast<std::uint16_t>(std::max(count, 1));
}

}  // namespace

const RaidLogicalDrive* RaidConfiguration::findLogicalDrive(std::uint16_t number) const {
    for (const RaidLogicalDrive& drive : logicalDrives)
        if (drive.number == number) return &drive;
    return nullptr;
}

const RaidPhysicalDrive* RaidConfiguration::findPhysicalDrive(std::uint16_t number) const {
    for (const RaidPhysicalDrive& drive : physicalDrives)
        if (drive.number == number) return &drive;
    return nullptr;
}

std::vector<std::uint8_t> encodeIdentifyController(const RaidConfiguration& configuration) {
    std::vector<std::uint8_t> reply(kIdentifyControllerLength, 0);
    std::size_t configured = configuration.logicalDrives.size();
    if (configured < 255) {
        reply[0] = static_cast<std::uint8_t>(configured);
    } else {
        reply[0] = 255;
        putLe(reply, 154, configured, 2);
    }
    if (configuration.raidAdm) reply[123] |= 0x02;
    putLe(reply, 152, configuration.maxLogicalDrives, 2);
    putLe(reply, 156, configuration.maxPhysicalDrives, 2);
    // Flags: bit 0 no parity RAID; bit 20 the fields from 240 on are valid.
    putLe(reply, 184, (configuration.parityRaid ? 0u : 1u) | 1u << 20, 4);
    if (configuration.featurePages) putLe(reply, 268, 1u << 31, 4);
    reply[292] = configuration.controllerMode;
    std::vector<std::uint16_t> present;
    for (const RaidPhysicalDrive& drive : configuration.physicalDrives) present.push_back(drive.number);
    putDriveMap(reply, kPresentDrives, present, configuration.maxPhysicalDrives);
    // The whole reply's length, and how many of its bytes are valid.
    putLe(reply, 196, reply.size(), 4);
    putLe(reply, 240, reply.size(), 4);
    return reply;
}

std::vector<std::uint8_t> encodeFeaturePages(const RaidConfiguration& configuration) {
    std::vector<std::uint8_t> reply(kFeaturePagesLength, 0);
    // One page: 2, subpage 1, eight bytes of RAID features.
    constexpr std::size_t page = 4;
    reply[page] = 2;
    reply[page + 1] = 1;
    putLe(reply, page + 2, 8, 2);
    std::uint32_t features = (configuration.raidAdm ? 1u << 10 : 0u) | (configuration.raid5 ? 1u << 3 : 0u);
    putLe(reply, page + 8, features, 4);
    putLe(reply, 2, page + 4 + 8, 2);
    return reply;
}

std::vector<std::uint8_t> encodeLogicalDriveConfig(const RaidConfiguration& configuration, std::uint16_t number) {
    std::vector<std::uint8_t> reply(kLogicalDriveConfigLength, 0);
    const RaidLogicalDrive* drive = configuration.findLogicalDrive(number);
    if (drive != nullptr) {
        std::uint16_t dataDrives = dataDriveCount(*drive);
        std::uint64_t usable = drive->blocksPerDrive * dataDrives;
        reply[6] = drive->groupMapping;
        putLe(reply, 10, dataDrives, 2);
        reply[12] = drive->faultTolerance;
        putLe(reply, 14, drive->drivesForFaultTolerance, 2);
        putLe(reply, 16, usable, 8);
        putLe(reply, 24, 512, 2);
        reply[26] = static_cast<std::uint8_t>((drive->roamingSpares ? 0x01 : 0) | (drive->ioBypass ? 0x08 : 0));
        reply[29] = drive->parityGroups;
        putLe(reply, 50, drive->stripeSize, 2);
        putLe(reply, 66, std::min<std::uint64_t>(drive->dataOffset, 0xFFFFFFFFu), 4);
        putLe(reply, 74, std::min<std::uint64_t>(usable, 0xFFFFFFFFu), 4);
        putLe(reply, 78, std::min<std::uint64_t>(drive->blocksPerDrive, 0xFFFFFFFFu), 4);
        putLe(reply, 234, drive->dataOffset, 8);
        putLe(reply, 242, drive->blocksPerDrive, 8);
        putDriveMap(reply, kConfigDataDrives, drive->dataDrives, configuration.maxPhysicalDrives);
        putDriveMap(reply, kConfigSpareDrives, drive->spareDrives, configuration.maxPhysicalDrives);
    }
    putLe(reply, 256, reply.size(), 4);
    return reply;
}

std::vector<std::uint8_t> encodeLogicalDriveStatus(const RaidConfiguration& configuration, std::uint16_t number) {
    std::vector<std::uint8_t> reply(kLogicalDriveStatusLength, 0);
    const RaidLogicalDrive* drive = configuration.findLogicalDrive(number);
    if (drive != nullptr) {
        reply[0] = drive->status;
        if (drive->erasing) reply[538] |= 0x80;
        putDriveMap(reply, kStatusFailedDrives, drive->failedDrives, configuration.maxPhysicalDrives);
        putDriveMap(reply, kStatusActiveSpares, drive->activeSpareDrives, configuration.maxPhysicalDrives);
    } else {
        reply[0] = 2;  // not configured
    }
    putLe(reply, 1020, reply.size(), 4);
    return reply;
}

std::vector<std::uint8_t> encodeIdentifyPhysicalDrive(const RaidPhysicalDrive& drive) {
    std::vector<std::uint8_t> reply(kIdentifyPhysicalDriveLength, 0);
    putLe(reply, 2, drive.blockSize, 2);
    if (drive.hardDisk) reply[103] |= 0x01;
    putLe(reply, 116, drive.rotationRate, 4);
    reply[120] = drive.deviceType;
    if (drive.solidState) reply[1222] |= 0x20;
    static constexpr std::uint32_t kSmrBits[] = {0, 1u << 11, 1u << 12, 1u << 13};
    putLe(reply, 1932, kSmrBits[drive.smr & 3], 4);
    return reply;
}

}  // namespace sim::storage
