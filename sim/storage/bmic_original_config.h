#pragma once
// The original configurations a RAID controller keeps of logical drives
// whose drives are being changed (sim/README.md, "Original
// configurations"): SENSE LOGICAL DRIVE CONFIGURATION (50h) of such a
// logical drive sets byte 57 bit 1, and SENSE ORIGINAL LOGICAL DRIVE
// CONFIGURATION (55h) answers a configuration record whose data-drive map
// holds the original drives (4-byte map at 46, 16-byte map at 98; past 128
// physical drives a map of (drives + 7) / 8 bytes after the record, its
// offset in the 16-bit field at 250 and the record's length at 256). A
// configuration the scenario marks "configured" also counts its data drives
// in the 16-bit field at 10, which marks a configured logical drive.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace sim {
class ScenarioObject;
}

namespace sim::storage {

class BmicHandlerTable;

struct OriginalConfigurations {
    // Logical drive number -> the data drives of its original configuration.
    std::map<std::uint16_t, std::vector<std::uint16_t>> dataDrives;
    // The logical drives whose original configuration reads as configured.
    std::set<std::uint16_t> configured;
};

// The scenario member "originalConfigurations" of a RAID controller.
OriginalConfigurations readOriginalConfigurations(ScenarioObject& entry, std::uint16_t maxPhysicalDrives);

// Byte 57 of 50h and the drive map of 55h (after the areas that answer them).
void addBmicOriginalConfigHandlers(BmicHandlerTable& table);

}  // namespace sim::storage
