#pragma once
// A simulated RAID controller's configuration: its RAID capabilities and
// mode, its physical drives and its logical drives, and the encoders of the
// replies that carry them: the fields of IDENTIFY CONTROLLER (11h) that
// report them, the feature pages (61h), a logical drive's configuration
// (50h) and status (12h), and IDENTIFY PHYSICAL DRIVE (15h). Each encoder
// writes its reply from the byte layout of that reply.
//
// Drive sets travel as bitmaps (bit n = drive n): a 4-byte map of drives 0
// to 31, a 16-byte map of drives 0 to 127, and, on a controller with more
// than 128 physical drives, a map of (count + 7) / 8 bytes placed after the
// reply's fixed part, whose offset a 16-bit field of the reply holds.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/scenario_reader.h"
#include "sim/storage/bmic_identify.h"
#include "sim/storage/ciss_lun_reports.h"
#include "sim/storage/physical_drive_identity.h"

namespace sim::storage {

struct RaidPhysicalDrive {
    std::uint16_t number = 0;        // the drive's bit in every drive map
    std::uint8_t deviceType = 2;     // 1 SATA, 2 SAS, 9 NVMe (identify byte 120)
    std::uint32_t rotationRate = 0;  // 1: solid state; 0 with hardDisk false: unknown media
    bool hardDisk = false;           // identify byte 103, bit 0
    bool solidState = false;         // identify byte 1222, bit 5
    std::uint16_t blockSize = 512;
    std::uint8_t smr = 0;            // 0 none, 1 host aware, 2 host managed, 3 device managed
    std::uint8_t luns = 1;           // logical units (identify byte 1763)
    std::uint64_t blocks = 1u << 21;     // identify 4 (FFFFFFFFh and 122 beyond 32 bits)
    std::uint32_t reservedBlocks = 0;    // identify 8
    std::uint64_t reservedAreaLba = 0;   // identify 130: first block of the reserved-information area
    std::uint32_t reservedAreaBlocks = 0;  // identify 138: its size in blocks
    bool usable = true;                  // identify byte 103 bit 0 (with a known media)
    std::uint8_t failureReason = 0;      // identify byte 102
    bool erasing = false;                // identify byte 1222 bit 4
    std::uint8_t blockExponent = 0;      // identify byte 1795: 2^e logical blocks a physical block
    std::uint32_t managedSedFlags = 0;   // identify 2554: bit 0 managed SED, 13 Opal, 14 Enterprise
    // False: the controller lists the drive but does not offer it to RAID:
    // it is outside the identify map of present drives, its LUN entry is
    // flagged like a tape drive's, and it answers the special inquiry (92h).
    bool offeredToRaid = true;
    PhysicalDriveIdentity identity;      // physical_drive_identity.h: model, serial, firmware, ids ...
    std::uint32_t identifyReads = 0;     // IDENTIFY PHYSICAL DRIVE replies sent so far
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
    std::vector<std::uint16_t> replacedDrives;   // the drive each active spare replaces (status 843, 1012)
    std::uint8_t status = 0;                 // status byte 0
    bool erasing = false;                    // status byte 538, bit 7
    bool roamingSpares = false;              // configuration byte 26, bit 0
    bool ioBypass = false;                   // byte 26, bit 3
    std::uint64_t blocks = 0;                // usable blocks (configuration 16 and 74)
    std::uint32_t blockSize = 512;           // bytes (configuration 24)
    std::uint64_t dataOffset = 0;            // blocks; beyond 32 bits the wide field carries it
    std::uint64_t blocksPerDrive = 0;
    std::uint16_t stripeSize = 512;          // blocks
    std::uint8_t layoutCode = 0;             // configuration byte 82
    // A rebuild or another progress: the drive being rebuilt (status 987,
    // FFh none, and 1002, FFFFh none), every drive of the rebuild (the
    // replace-drive map at 490, 811 and 1006) and the blocks still to do
    // (421; FFFFFFFFh there and 988 beyond 32 bits).
    std::uint16_t rebuildingDrive = 0xFFFF;
    std::vector<std::uint16_t> rebuildDrives;
    std::uint64_t blocksLeft = 0;
    // Blocks the work moves on by each time the host reads the drive's
    // status (bmic_volume_progress.cpp); 0: it stands still.
    std::uint64_t blocksPerStatusRead = 0;
};

struct RaidConfiguration {
    bool parityRaid = true;       // identify dword 184, bit 0 clear
    bool raidAdm = false;         // identify byte 123 bit 1, feature page 2/1 bit 10
    bool raid5 = true;            // feature page 2/1, bit 3
    bool featurePages = false;    // identify dword 268, bit 31
    std::uint8_t controllerMode = 0;  // identify byte 292: 0 RAID, 1 HBA
    // The logical drives were listed (not only counted): every number
    // below the controller's maximum answers, an unlisted one as not
    // configured. The list is read with the logical drives' own members
    // (logical_drive_model.cpp).
    bool logicalDrivesListed = false;
    std::vector<RaidLogicalDrive> logicalDrives;
    std::vector<RaidPhysicalDrive> physicalDrives;

    const RaidLogicalDrive* findLogicalDrive(std::uint16_t number) const;
    const RaidPhysicalDrive* findPhysicalDrive(std::uint16_t number) const;
    RaidPhysicalDrive* findPhysicalDrive(std::uint16_t number);
};

// The configuration members of a "raidController" entry (sim/README.md)
// but its logical drives, after its identity.
RaidConfiguration readRaidConfiguration(ScenarioObject& entry, const ControllerIdentity& identity);
// The RAID members of one entry of a controller's "logicalDrives" list,
// whose number, usable blocks and block size the logical drive's own reader
// took (logical_drive_model.h); the entry is left unfinished.
RaidLogicalDrive readRaidLogicalDrive(ScenarioObject& entry, std::uint16_t number, std::uint64_t blocks,
                                      std::uint32_t blockSize, const ControllerIdentity& limits);

// Without the scenario's physical LUNs, a physical LUN for each physical
// drive of the configuration.
void addConfiguredPhysicalLuns(const RaidConfiguration& configuration, bool physicalGiven, CissLunLists& luns);

// Writes the configuration's fields into an identify-controller record of
// at least 1024 bytes: RAID capabilities (123, 184), feature pages (268),
// the controller mode (292) and the map of present drives (18, 54, 162).
void putRaidIdentity(std::vector<std::uint8_t>& reply, const RaidConfiguration& configuration,
                     std::uint16_t maxPhysicalDrives);
std::vector<std::uint8_t> encodeFeaturePages(const RaidConfiguration& configuration);
// The record of a logical drive, not configured (all zero) for a number
// without one; the record's own length field is left to the caller.
std::vector<std::uint8_t> encodeLogicalDriveConfig(const RaidConfiguration& configuration,
                                                   std::uint16_t maxPhysicalDrives, std::uint16_t number);
std::vector<std::uint8_t> encodeLogicalDriveStatus(const RaidConfiguration& configuration,
                                                   std::uint16_t maxPhysicalDrives, std::uint16_t number);
std::vector<std::uint8_t> encodeIdentifyPhysicalDrive(const RaidPhysicalDrive& drive);

}  // namespace sim::storage
