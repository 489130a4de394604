#pragma once
// What a simulated RAID controller reports about its configuration as a
// whole and its background surface analysis (sim/README.md, "Configuration
// status and surface analysis"): identify bytes 30 and 114 and word 234 (why
// the configuration is refused, cache held by locked drives), words 385 and
// 387 (the smallest strip sizes), SENSE SURFACE STATUS (70h: the delay at
// 100, the valid length at 1430, the parallel scans at 1446 and 1447) and
// SENSE MNP STATUS (72h: the delay at 4). Little-endian.
#include <cstdint>
#include <vector>

#include "sim/scenario_reader.h"

namespace sim::storage {

struct ConfigurationStatus {
    std::uint8_t configurationFlags = 0;  // identify 30
    std::uint8_t raidFlags = 0;           // identify 114
    std::uint16_t cacheFlags = 0;         // identify 234
    std::uint16_t minRaid01Strip = 0;     // identify 385
    std::uint16_t minParityStrip = 0;     // identify 387
    std::uint16_t surfaceDelay = 0;       // 70h word 100
    std::uint32_t surfaceValidLength = 0; // 70h dword 1430
    std::uint8_t maxParallelScans = 0;    // 70h byte 1446
    std::uint8_t currentParallelScans = 0;  // 70h byte 1447
    std::uint16_t mnpDelay = 0;           // 72h word 4
};

// The "disabledConfiguration", "minimumStripSizes", "surfaceAnalysis" and
// "mnpDelay" members of a "raidController" entry.
ConfigurationStatus readConfigurationStatus(ScenarioObject& entry);

// Identify 30, 114, 234, 385, 387.
void putConfigurationStatusIdentity(std::vector<std::uint8_t>& reply, const ConfigurationStatus& status);
// The 70h record (7168 bytes, without its length field).
std::vector<std::uint8_t> encodeSurfaceStatus(const ConfigurationStatus& status);
// Writes the MNP delay into a 72h reply of at least 6 bytes.
void putMnpDelay(std::vector<std::uint8_t>& reply, const ConfigurationStatus& status);

}  // namespace sim::storage
