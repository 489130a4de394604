#pragma once
// The controller's maintenance record (sim/README.md, "Maintenance record
// and locate LEDs"): the host reads it with BMIC 17h and writes it back
// with 16h; the controller lights the locate LED of each drive whose entry
// has bit 0 set, for the record's duration in tenths of a second (1 means
// no time: the LEDs that stay lit are the ones the host marks while the
// duration it wrote last is running).
//
// Record layout (little-endian, 512 bytes unless the scenario gives more):
//   0    u32  duration in tenths of a second, plus 1
//   4    u32  the time the identify blink has run so far (0 after a write)
//   8    one byte per drive for controllers of up to 128 drives (bit 0: LED on)
//   264  u16  where the per-drive bytes lie on controllers of more than 128 drives
//   268  u32  the record's length
#include <cstdint>
#include <set>
#include <vector>

namespace sim {
class ScenarioObject;
}

namespace sim::storage {

struct MaintenanceRecord {
    std::uint32_t length = 512;
    std::uint32_t duration = 1;
    // The time the blink has run, reported at 4.
    std::uint32_t elapsed = 0;
    // The offset the controller reports at 264 (0: none). A controller of
    // more than 128 drives keeps its per-drive bytes there.
    std::uint16_t entriesOffset = 0;
    // Drives whose locate LED is lit.
    std::set<std::uint16_t> lit;
    // How many times the host wrote the record.
    unsigned writes = 0;
};

// "maintenance": {"length", "duration", "elapsed", "entriesOffset", "lit": [drive numbers]}.
MaintenanceRecord readMaintenanceRecord(ScenarioObject& controllerEntry, std::uint16_t maxPhysicalDrives);

}  // namespace sim::storage
