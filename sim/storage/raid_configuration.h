#pragma once
// What a simulated RAID controller reports about itself, its logical drives
// and its physical drives, and the encoders of the controller replies that
// carry it: identify controller (11h), the feature pages (61h), a logical
// drive's configuration (50h) and status (12h), and identify physical drive
// (15h). Each encoder writes its reply from the byte layout of that reply.
//
// Drive sets travel as bitmaps (bit n = drive n): a 4-byte map of drives 0
// to 31, a 16-byte map of drives 0 to 127, and, on a controller with more
// than 128 physical drives, a map of (count + 7) / 8 bytes placed after the
// reply's fixed part, whose offset a 16-bit field of the reply holds; the
// reply's length field then counts it in.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/scenario_reader.h"

namespace sim::storage {

struct RaidPhysicalDrive {
    std::uint16_t number = 0;        // the drive's bit in every drive map
    std::uint8_t deviceType = 2;     // 1 SATA, 2 SAS, 9 NVMe (identify byte 120)
    std::uint32_t rotationRate = 0;  // 1: solid state; 0 with hardDisk false: unknown media
    bool hardDisk = false;           // identify byte 103, bit 0
    bool solidState = false;         // identify byte 1222, bit 5
    std::uint16_t blockSize = 512;
    std::uint8_t smr = 0;            // 0 none, 1 host aware, 2 host managed, 3 device managed
};

struct RaidLogicalDrive {
    std::uint16_t number = 0;
    std::uint8_t faultTolerance = 0;         // configuration byte 12
    std::uint8_t groupMapping = 2;           // byte 6: 2 one group, 7 parity groups
    std::uint16_t drivesForFaultTolerance = 0;
    std::uint8_t parityGroups = 0;           // byte 29
    std::vector<std::uint16_t> dataDrives;
    std::vector<std::uint16_t> spareDrives;
    std::vector<std::uint16_t> failedDrives;
    std::vector<std::uint16_t> activeSpareDrives;
    std::uint8_t status = 0;                 // status byte 0
    bool erasing = false;                    // status byte 538, bit 7
    bool roamingSpares = false;              // configuration byte 26, bit 0
    bool ioBypass = false;                   // byte 26, bit 3
    std::uint64_t dataOffset = 0;            // blocks; beyond 32 bits the wide field carries it
    std::uint64_t blocksPerDrive = 0;
    std::uint16_t stripeSize = 512;          // blocks
};

struct RaidConfiguration {
    std::uint16_t maxLogicalDrives = 32;
    std::uint16_t maxPhysicalDrives = 128;
    bool parityRaid = true;       // identify dword 184, bit 0 clear
    bool raidAdm = false;         // identify byte 123 bit 1, feature page 2/1 bit 10
    bool raid5 = true;            // feature page 2/1, bit 3
    bool featurePages = false;    // identify dword 268, bit 31
    std::uint8_t controllerMode = 0;  // identify byte 292: 0 RAID, 1 HBA
    std::vector<RaidLogicalDrive> logicalDrives;
    std::vector<RaidPhysicalDrive> physicalDrives;

    const RaidLogicalDrive* findLogicalDrive(std::uint16_t number) const;
    const RaidPhysicalDrive* findPhysicalDrive(std::uint16_t number) const;
};

// The configuration members of a "raidController" entry (sim/README.md).
RaidConfiguration readRaidConfiguration(ScenarioObject& entry);

std::vector<std::uint8_t> encodeIdentifyController(const RaidConfiguration& configuration);
std::vector<std::uint8_t> encodeFeaturePages(const RaidConfiguration& configuration);
// A number without a logical drive has an all-zero configuration (field 10
// = 0: not configured).
std::vector<std::uint8_t> encodeLogicalDriveConfig(const RaidConfiguration& configuration, std::uint16_t number);
std::vector<std::uint8_t> encodeLogicalDriveStatus(const RaidConfiguration& configuration, std::uint16_t number);
std::vector<std::uint8_t> encodeIdentifyPhysicalDrive(const RaidPhysicalDrive& drive);

}  // namespace sim::storage
