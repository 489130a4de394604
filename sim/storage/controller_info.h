#pragma once
// What a simulated RAID controller reports about its features and states
// (sim/README.md, "The RAID controller"): the fields of IDENTIFY CONTROLLER
// (11h) and the feature pages (61h) that carry them, and the replies of
// SENSE EXPANSION ABILITY (59h), SENSE SUBSYSTEM INFORMATION (66h, its
// present power), SENSE CONTROLLER CACHE CONFIG STATUS (C1h, block 0),
// SENSE CONTROLLER PARAMETERS (64h), SENSE SURFACE STATUS (70h) and SENSE
// MNP STATUS (72h). Each encoder writes its reply from the layout of that
// reply (little-endian).
#include <cstdint>
#include <string>
#include <vector>

#include "sim/scenario_reader.h"

namespace sim::storage {

// The firmware features the controller reports, by the names of the
// scenario's "firmwareFeatures" list.
enum class FirmwareFeature : std::uint8_t {
    SignedFirmwareRequired,   // page 12/1 byte 5 bit 5
    SignedFirmwareBypass,     // page 12/1 byte 6 bit 0
    Vod,                      // page 12/1 byte 5 bit 0; identify 118 bits 2 and 3
    Ace,                      // page 12/1 byte 5 bit 1; identify 118 bits 4 and 5
    Vomu2,                    // identify 122 bits 0 and 1
    MoveLun,                  // page 12/1 byte 5 bit 3 and byte 6 bit 1; identify 122 bits 2 and 3
    LunProfiling,             // page 12/1 byte 5 bit 4 and byte 6 bit 2; identify 122 bits 4 and 5
    InconsistencyEventNotification,  // page 12/1 byte 4 bit 4; identify 268 bit 4
    DiagnosticMode,           // page 12/1 byte 4 bit 0; identify 41 bit 1
    DcacheErrorHandling,      // page 12/1 byte 5 bit 6; identify 286 bit 20
    IcacheErrorHandling,      // page 12/1 byte 5 bit 7; identify 286 bit 21
    ClearNvram,               // page 12/1 byte 7 bit 0
    FamilyId,                 // page 12/1 byte 7 bit 1
    MissingDriveCount,        // page 12/1 byte 7 bit 2
    FlashControllerOnce,      // page 12/1 byte 7 bit 6
    DebugToken,               // page 12/1 byte 7 bit 7
    PersistentEventLog,       // page 12/1 byte 11 bit 0
    PersistentEventLogPolicyChange,  // page 12/1 byte 11 bit 7
    UbmCapsField,             // page 12/1 byte 12 bit 0
    UbmFirmwareChunking,      // page 12/1 byte 12 bit 1
    HardwareSecurityCommand,  // page 12/1 byte 12 bit 2
    Count
};

// What SENSE EXPANSION ABILITY reports: byte 0 bits 0 to 3, bit 5 of the
// word at 0, the transformation cache size in the word at 4.
struct ExpansionAbilities {
    bool volumeExpansion = false;
    bool stripeMigration = false;
    bool raidMigration = false;
    bool volumeExtension = false;
    bool powerlessTransformation = false;
    std::uint32_t transformationCacheSize = 0;
};

// The HBA mode byte of identify 237 and of 64h byte 123: bit 3 HBA, bit 2
// HBA mixed.
enum class HbaModeRequest : std::uint8_t { Raid = 0x00, Mixed = 0x04, Hba = 0x08, HbaAndMixed = 0x0C };

struct ControllerInfo {
    std::uint32_t features = 0;  // bit n: FirmwareFeature n
    bool has(FirmwareFeature f) const { return (features >> static_cast<unsigned>(f) & 1u) != 0; }

    std::string familyId;                // identify 389, 32 characters
    bool expansionReported = false;      // identify 184 bit 22, page 4/1 byte 4 bit 0
    ExpansionAbilities expansion;
    bool cacheOperations = true;         // page 1/1 byte 4 bit 2; identify 286 bit 7 clear; C1h byte 210
    bool dirtyCacheNeedsDowngrade = false;  // identify 286 bit 28
    bool unsupportedZmrMode = false;     // identify 268 bit 8
    bool pmsRunning = false;             // identify 102 bit 10
    std::uint8_t minorHardwareRevision = 0;  // identify 556
    std::uint32_t currentPowerMw = 0;    // subsystem information 1580

    // Port modes: identify 184 bit 25 (HBA), 286 bits 5 (Pellor) and 12
    // (HBA mixed); the mode in force (identify 237) and the one requested
    // for the next start (64h byte 123).
    bool hbaSupported = false;
    bool pellorSupported = false;
    bool mixedSupported = false;
    HbaModeRequest hbaModeInForce = HbaModeRequest::Raid;
    HbaModeRequest hbaModeRequested = HbaModeRequest::Raid;
    // The large write cache bypass threshold: page 1/1 byte 4 bit 3 and
    // 64h dword 224 (0 is sent as it stands).
    bool bypassThresholdSupported = false;
    std::uint32_t bypassThreshold = 0;

    // Online firmware activation: page 14/6 byte 5 bits 0 to 2, byte 6.
    bool ofaSupported = false;
    bool ofaEnabled = false;
    bool ofaSoftReset = false;
    std::uint8_t ofaVersion = 0;
};

// The members of a "raidController" entry about its features and states:
// "firmwareFeatures", "familyId", "expansionAbilities", "cacheOperations",
// "dirtyCacheNeedsDowngrade", "unsupportedZmrMode", "pmsRunning",
// "minorHardwareRevision", "currentPowerMw", "ofa", "hbaModes",
// "largeWriteCacheBypassThreshold".
ControllerInfo readControllerInfo(ScenarioObject& entry);

// Writes the identify fields of the info into a record of at least 1024
// bytes: 41, 102, 118, 122, 184 bits 22 and 25, 237, 268 bits 4 and 8, 286
// bits 5, 7, 12, 20, 21 and 28, 389, 556.
void putControllerInfoIdentity(std::vector<std::uint8_t>& reply, const ControllerInfo& info);
// Appends the info's feature pages (4/1, 1/1, 12/1 and, with OFA support,
// 14/6) to a feature-pages reply at the offset, each a 4-byte header (page,
// subpage, 16-bit data length) and its data; answers the offset after them.
std::size_t putControllerInfoPages(std::vector<std::uint8_t>& reply, std::size_t at, const ControllerInfo& info);

// The record (without its length field) of 59h, 66h's present power, C1h,
// 64h, 72h.
std::vector<std::uint8_t> encodeExpansionAbility(const ControllerInfo& info);
void putSubsystemPower(std::vector<std::uint8_t>& reply, const ControllerInfo& info);
std::vector<std::uint8_t> encodeCacheConfigStatus(const ControllerInfo& info);
std::vector<std::uint8_t> encodeControllerParameters(const ControllerInfo& info);
std::vector<std::uint8_t> encodeMnpStatus(const ControllerInfo& info);

}  // namespace sim::storage
