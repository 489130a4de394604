#pragma once
// What a simulated RAID controller's board reports beyond its identity and
// features (sim/README.md, "Board, cache, subsystem and parameters"): the
// firmware build, tag and revisions of IDENTIFY CONTROLLER (11h), the cache
// and its batteries and backup power in SENSE CONTROLLER CACHE CONFIG
// STATUS (C1h, block 0), serial numbers, driver version, temperatures and
// ports in SENSE SUBSYSTEM INFORMATION (66h), and the settings of SENSE
// CONTROLLER PARAMETERS (64h). Each put function adds its fields to a reply
// another area wrote, from that reply's layout (little-endian), and writes
// no byte beyond the reply as it stands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/scenario_reader.h"

namespace sim::storage {

// IDENTIFY CONTROLLER fields.
struct BoardIdentity {
    std::uint16_t firmwareBuild = 0;       // 190
    std::string firmwareTag;               // 325, 32 characters
    std::string compileStamp;              // 244, 24 characters
    std::string partNumber;                // 293, 32 characters
    bool buildFieldsInvalid = false;       // 286 bit 29
    char hardwareRevision = 'A';           // 40
    std::uint8_t cpldRevision = 0;         // 111
    std::uint8_t cpuRevision = 0;          // 36
    std::string inactiveFirmwareRevision;  // 129, 4 characters
    std::string ddffVersion;               // 148, 4 characters
    std::uint16_t memorySizeMiB = 0;       // word 143
    std::uint32_t maxSafeFullStripeMiB = 0;  // dword 192
    std::uint16_t stripeSizes[3] = {0, 0, 0};  // words 228, 230, 232
    std::uint8_t drivesPerPort = 0;        // 53
    std::uint16_t maxDrivesPerArray = 0;   // word 158
    bool tofu = false;                     // 268 bit 7
    std::uint8_t nvramChecksum = 0;        // 268 bits 0-1
    std::uint8_t recoveryRom = 0;          // 133: 0 image A, 1 image B (bit 0), 2 none (bit 4)
    std::uint8_t licenceKeys = 0;          // 115: 0 none, 1 supported (bit 3), 2 full (bits 3 and 0)
    std::uint8_t pcieGeneration = 0;       // 290
    std::uint8_t pcieWidth = 0;            // 291
    std::uint32_t flags = 0;               // dword 184: the bits of "flags"
    bool cacheAutoRevision = false;        // 121 bits 1 and 2
    bool failSafeCacheSpeed = false;       // 268 bit 27
    bool splitCache = false;               // 268 bit 13; page 1/1 byte 4 bit 1
};

// SENSE CONTROLLER CACHE CONFIG STATUS fields.
struct BoardCache {
    std::optional<std::uint8_t> board;     // 210 (otherwise as the cache operations say)
    std::uint32_t statusFlags = 1;         // dword 32 (bit 0: configured)
    std::uint16_t disableCode = 0;         // word 36
    std::uint16_t readSize = 0, writeSize = 0, totalSize = 0, nonBatterySize = 0;  // 4, 6, 38, 218
    std::uint8_t sizeShift = 0;            // 217
    std::uint16_t batteryPacks = 0;        // 40
    std::uint16_t chargedBatteries = 0;    // 42
    std::uint16_t failedBatteries = 0;     // 208
    std::optional<std::uint16_t> batteriesToCharge;  // 228, reported with an extended length of 232 at 24
    std::uint8_t autoRevision = 0;         // 221
    bool dirty = false;                    // 250 bit 0
    bool noBatteryWriteCache = false;      // 15 bit 1
    bool waitingForRoom = false;           // 15 bit 2
    bool canWaitForRoom = false;           // 230 bit 2
    bool mayRecoverModule = false;         // 230 bit 5
    std::uint8_t ratios[4] = {0, 0, 0, 0};  // 224 to 227: current read, write, default read, write
    std::uint16_t overrideMiB[2] = {0, 0};  // 269, 271
    std::uint16_t parityErrors[2] = {0, 0};  // 44, 46
    // Backup power and green backup (232 to 247, 256).
    bool greenBackupReported = false;      // page 1/1 byte 4 bit 4
    std::uint8_t backupPowerType = 0;      // 256
    std::uint8_t backupPowerStatus = 0;    // 232
    std::uint16_t backups = 0;             // 233
    std::uint32_t lastBackup = 0, lastRestore = 0;  // 235, 239
    std::uint8_t greenBackupVersion[2] = {0, 0};  // 243, 244
    std::uint16_t backupHardwareError = 0;  // 245
    std::uint8_t preservation = 0;         // 247
};

// The managed cable of an external port (record 1260 + 40j).
struct BoardCable {
    std::uint32_t flags = 0;     // 0: bit 0 connected, 2 foreign make, 3 link faults,
                                 //    16 firmware unreachable, 17 firmware disabled
    std::string partNumber;      // 4, 16 characters
    std::string revision;        // 20, 2 characters
    std::string serialNumber;    // 22, 16 characters
    std::uint16_t length = 0;    // 38
};

// A port of SENSE SUBSYSTEM INFORMATION: its connector record (PHY map,
// short name), its mode record (SAS address, connection, mode, modes
// supported, rate limit, boot flag), its long name and managed cable, and
// its pending mode in SENSE CONTROLLER PARAMETERS (207 + connection).
struct BoardPort {
    std::uint8_t mode = 0;      // 0 RAID, 1 HBA, 2 mixed, 255 none
    std::uint8_t supports = 1;  // bit 0 RAID, 1 HBA, 2 mixed
    std::uint64_t phyMap = 0;   // connector record 0
    std::string name;           // connector record 8, 2 characters
    std::string longName;       // 1584 + 8i / 1648 + 8j, 8 characters
    std::vector<std::uint8_t> sasAddress;       // mode record 0, 8 bytes
    std::optional<std::uint8_t> connection;     // mode record 8 (absent: the port number)
    std::uint8_t rateLimit = 0;                 // mode record 11
    bool boot = false;                          // mode record 12 bit 0
    std::optional<std::uint8_t> pendingMode;    // absent: the current mode
    std::optional<BoardCable> cable;            // external ports only
};

struct BoardSubsystem {
    std::vector<std::uint8_t> wwn;          // 36, 8 bytes
    std::string hostSerialNumber;           // 4, 32 characters
    std::string cacheSerialNumber;          // 76
    std::string driverVersion;              // 1712, 32 characters
    std::uint8_t temperatures[3] = {0, 0, 0};  // 1220 controller, 1221 cache module, 1222 supercapacitor
    std::vector<BoardPort> internalPorts;   // count 492, records at 708 (8 at most)
    std::vector<BoardPort> externalPorts;   // count 493, records at 964 (8 at most)
    std::uint16_t moduleMemory[2] = {0, 0};  // 1256 data width, 1258 transfer rate
};

// SENSE CONTROLLER PARAMETERS fields.
struct BoardParameters {
    std::uint8_t postPromptTimeout = 0;    // 120
    std::vector<std::uint8_t> bootVolumes[2];  // 156, 172 (16 bytes each)
    std::uint8_t policyBits = 0;           // byte 5
    std::uint16_t queueDepth = 0;          // 6
    bool elevatorSortOff = false;          // 10
    std::uint8_t rebuildPriority = 0;      // 14
    std::uint8_t expandPriority = 0;       // 15
    std::uint8_t driveFlags = 0;           // 125: bit 0 DWC, 6 SMART, 7 predictive spare
    bool manualRebuild = false;            // 196 bit 2 (valid length 512 at 188)
    std::uint32_t policyFlags = 0;         // 200
    std::uint16_t flexibleLatency = 0;     // 204
    std::uint8_t dwcPolicies[6] = {0, 0, 0, 0, 0, 0};  // 280 to 285
    std::uint8_t sanitizeLock = 0;         // 279
    std::uint8_t portModeChange = 0;       // 278
};

struct ControllerBoard {
    BoardIdentity identity;
    BoardCache cache;
    BoardSubsystem subsystem;
    BoardParameters parameters;
};

// The "board" member of a "raidController" entry (absent: a board that
// reports nothing beyond the zero records).
ControllerBoard readControllerBoard(ScenarioObject& entry);

void putBoardIdentity(std::vector<std::uint8_t>& reply, const ControllerBoard& board);
// Sets the board's bits in byte 4 of page 1/1 of a feature-pages reply
// (split cache bit 1, green backup status bit 4).
void putBoardPages(std::vector<std::uint8_t>& reply, const ControllerBoard& board);
void putBoardCache(std::vector<std::uint8_t>& reply, const ControllerBoard& board);
void putBoardSubsystem(std::vector<std::uint8_t>& reply, const ControllerBoard& board);
void putBoardParameters(std::vector<std::uint8_t>& reply, const ControllerBoard& board);

}  // namespace sim::storage
