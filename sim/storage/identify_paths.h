#pragma once
// The multi-path section of an IDENTIFY PHYSICAL DRIVE (15h) reply, shared by
// the devices a controller identifies with their paths (expanders, tape
// drives): for path p = 0 to 7, the short connector name at 1739 + 2p (two
// characters, zero-filled), the box at 1755 + p and the long connector name at
// 1951 + 8p (eight characters, blank-padded).
#include <cstdint>
#include <string>
#include <vector>

namespace sim {
class ScenarioObject;
}

namespace sim::storage {

struct IdentifyPath {
    std::string port;      // two characters
    std::string longName;  // up to 8 characters
    std::uint8_t box = 0;
};

// The entry's "paths" (each with "port", "longName", "box"); more than eight
// stop the load.
std::vector<IdentifyPath> readIdentifyPaths(ScenarioObject& entry);

// Writes the paths into a 3072-byte identify reply.
void putIdentifyPaths(std::vector<std::uint8_t>& reply, const std::vector<IdentifyPath>& paths);

}  // namespace sim::storage
