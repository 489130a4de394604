#pragma once
// The SAS expanders a RAID controller reports (sim/README.md, "Expanders"):
// IDENTIFY PHYSICAL DRIVE (15h) addressed to an expander's device number
// answers the expander's 3072-byte identity:
//   12 vendor (8, blank-padded)   20 product (16)   92 firmware (8)
//   112 short connector name (2)   114 box number   142 WWID (8 bytes)
//   1220 box index (255: in no enclosure box)   1736 paths-present bitmap
//   1738 active path   1739 + 2p short name of path p   1755 + p box of path p
//   1951 + 8p long connector name of path p (8), p = 0 to 7
// The expander itself is listed by the controller's physical LUN list
// (a "physicalLuns" entry of type "expander" with the same number).
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/storage/identify_paths.h"

namespace sim {
class ScenarioObject;
}

namespace sim::storage {

struct ExpanderIdentity {
    std::string vendor = "ZT", product = "ZT SAS EXPANDER", firmware = "1.00";
    std::string port = "1I";
    std::uint8_t box = 0;
    std::array<std::uint8_t, 8> wwid{};
    std::uint8_t boxIndex = 255;
    std::uint8_t pathsPresent = 0;
    std::uint8_t activePath = 0;  // any value: a controller may report one past the table
    std::vector<IdentifyPath> paths;  // at most 8
};

struct ControllerExpanders {
    std::map<std::uint16_t, ExpanderIdentity> byNumber;
};

// The scenario member "expanders": a list of {number, vendor, product,
// firmware, port, box, wwid (16 hex digits), boxIndex, pathsPresent,
// activePath, paths: [{port, longName, box}]}.
ControllerExpanders readControllerExpanders(ScenarioObject& entry);
std::vector<std::uint8_t> encodeExpanderIdentity(const ExpanderIdentity& expander);

}  // namespace sim::storage
