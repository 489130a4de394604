#pragma once
// The storage enclosures (boxes) a RAID controller reports (sim/README.md,
// "Enclosure boxes"): IDENTIFY CONTROLLER (11h) byte 160 counts them, and
// SENSE BUS PARAMETERS (65h, block field = box index + 256 × selector) of a
// listed box index answers the box's data (little-endian; texts padded with
// NULs unless said):
//   8 vendor (8)   16 product (16, blank-padded)   32 firmware (4)   36 = 1
//   105 box number   107 faults   108 temperature flags   109 monitored flags
//   128 u16 flags (bit 0 external)   214 short port name (2)
//   216 bay map (16 bytes; controllers of more than 128 drives: the u16 at
//   405 gives the offset of a map of (drives + 7) / 8 bytes at 1400)
//   232 tape map (16 bytes; past 128 drives the u16 at 407 gives the offset
//   of a map of (drives + 7) / 8 bytes right after the extended bay map)
//   266 drive bays   267 number of listed expanders   268 serial (24)
//   324 SEP count   325 + i backplane type of SEP i
//   341 + 2i u16 device number of SEP i   373 + 2k u16 expander number k
//   423 path mask (bit 0)   425 current path 0   426 short name of path 0
//   442 box number on path 0   1210 long name of path 0 (8, blank-padded)
// A box index the scenario does not list answers a zero record.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {
class ScenarioObject;
}

namespace sim::storage {

class BmicHandlerTable;

struct EnclosureBox {
    std::uint8_t boxIndex = 0;
    std::uint8_t box = 1;
    std::string vendor = "KAVEL";
    std::string product = "KV ENC 8 SFF";
    std::string revision = "0100";
    std::string serial;
    std::string port = "1I";       // short name, two characters
    std::string longPort;          // long connector name; empty: none
    bool external = false;
    std::uint8_t bays = 8;
    std::vector<std::uint16_t> drives;  // the drive numbers in its bays
    std::vector<std::uint16_t> seps;    // device numbers of its SEPs
    std::vector<std::uint16_t> tapes;   // device numbers of the tape drives in it
    std::vector<std::uint16_t> expanders;  // expander device numbers listed for it (at most 16)
    std::uint8_t backplaneType = 3;     // reported type of each SEP
    std::uint8_t faults = 0, temperature = 0, monitored = 0;
};

struct ControllerEnclosures {
    std::vector<EnclosureBox> boxes;
};

// The scenario member "enclosureBoxes" of a RAID controller.
ControllerEnclosures readControllerEnclosures(ScenarioObject& entry);

// 11h byte 160 and the box data of 65h (after the areas that answer them).
void addBmicEnclosureHandlers(BmicHandlerTable& table);

}  // namespace sim::storage
