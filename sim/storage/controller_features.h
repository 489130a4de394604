#pragma once
// The optional features a simulated RAID controller reports beyond its
// identity (sim/README.md, "Controller features"): RAID features, erase and
// sanitize, dual domain and zoning, I/O acceleration, power modes, OEM
// flags, management interfaces, SSD caching and the smaller feature pages.
//
// Each named flag of the scenario's "controllerFeatures.flags" list sets one
// bit of a feature page of SENSE FEATURE PAGES (61h) and, where the
// controller also reports it without feature pages, bits of IDENTIFY
// CONTROLLER (11h). The other members give the replies of GET TOTAL BOARD
// POWER (EDh), GET POWER MODE (EEh block 1), GET DEFAULT POWER MODE (EEh
// block 3), the management-interface senses (80h blocks 00010000h I2C,
// 00020000h MCTP, 00060000h out-of-band messaging) and SENSE CONTROLLER
// CACHE RAM INFO (C1h page 3, CDB byte 1 = 1). A controller without
// "controllerFeatures" reports none of this: its replies stay as before.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/scenario_reader.h"

namespace sim::storage {

struct SsdCacheAlgorithm {
    std::uint8_t type = 1;
    std::uint8_t bytesPerCacheLine = 0;
    std::uint16_t fixedHeaderSize = 0;
    std::uint8_t dataVolumesPerCacheVolume = 0;
    std::uint8_t maxCacheVolumeBits = 0;
    std::uint8_t maxDataVolumeBits = 0;
};

struct OutOfBandSide {
    std::uint8_t interface = 0;  // 1 PBSI, 2 MCTP, 255 disabled, 0 unknown
    std::uint8_t flags = 0;
    std::uint8_t slaveAddress = 0;
};

struct ControllerFeatures {
    bool present = false;               // the scenario has "controllerFeatures"
    std::vector<std::string> flags;     // names of kFeatureBits (controller_features.cpp)
    bool has(const std::string& flag) const;

    // Power (EDh, EEh).
    std::uint32_t boardPower = 0;
    std::uint32_t operationalMode = 4;
    std::uint32_t configuredMode = 4;
    std::uint32_t powerWarnings = 0;
    bool survivalEnabledNow = false;    // EEh block 1 byte 12 bit 1
    std::uint8_t defaultMode = 4;       // EEh block 3 byte 0

    std::uint32_t rebootReasons = 0;    // identify 527
    std::uint8_t portRateLimitDefault = 0;  // page 5/1 byte 6
    std::uint8_t portRateLimitBitmap = 0;   // page 5/1 byte 7
    std::uint16_t nvmeMaxStripSizeKb = 0;   // page 13/1 word 6
    std::uint8_t manufacturingDataFormat = 0;  // page 14/8 byte 4

    // SSD caching: page 1/2 byte 6 and identify 125 (version), page 1/2
    // dwords 7, 11, 15, 19 (KB), and C1h page 3.
    std::uint8_t ssdCachingVersion = 0;
    std::uint32_t ssdMaxStripKb = 0, ssdMinStripKb = 0, ssdMaxStripeKb = 0, ssdMinStripeKb = 0;
    std::uint32_t ssdMemoryUsed = 0, ssdMemoryAvailable = 0;
    std::vector<SsdCacheAlgorithm> ssdAlgorithms;

    // Management interfaces (80h).
    OutOfBandSide activeOutOfBand, pendingOutOfBand;
    std::uint8_t i2cAddress = 0;
    std::uint8_t i2cClock = 0;          // bits 0-2 clock code, bit 3 stretching
    std::uint8_t mctp[4] = {0, 0, 0, 0};  // EID, bus, device, function
};

// The "controllerFeatures" member of a "raidController" entry.
ControllerFeatures readControllerFeatures(ScenarioObject& entry);

// ORs the identify bits of the flags, the SSD caching version and the
// reboot reasons into an IDENTIFY CONTROLLER record (bytes beyond its end
// are left out).
void putFeatureIdentity(std::vector<std::uint8_t>& reply, const ControllerFeatures& features, bool parityRaid);
// Merges the feature pages into a SENSE FEATURE PAGES reply: a page already
// there gets the bits ORed in and grows to the longer length; others are
// appended; the total length at 2 covers them all. Pages that would run
// past the reply's end are left out.
void putFeaturePages(std::vector<std::uint8_t>& reply, const ControllerFeatures& features, bool parityRaid);

// The records of EDh (4 bytes), EEh block 1 (17) and block 3 (1), 80h (256)
// by block, C1h page 3 (512).
std::vector<std::uint8_t> encodeBoardPower(const ControllerFeatures& features);
std::vector<std::uint8_t> encodePowerMode(const ControllerFeatures& features);
std::vector<std::uint8_t> encodeDefaultPowerMode(const ControllerFeatures& features);
std::vector<std::uint8_t> encodeManagementInterface(const ControllerFeatures& features, std::uint32_t block);
std::vector<std::uint8_t> encodeSsdCacheRamInfo(const ControllerFeatures& features);

}  // namespace sim::storage
