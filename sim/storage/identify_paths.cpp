/*
 * Loads a device's path list from its scenario entry and lays those paths into an identify reply
 * at fixed offsets, one slot per path in list order.
 */
#include "sim/storage/identify_paths.h"

#include "sim/scenario_reader.h"

namespace sim::storage {
namespace {

constexpr std::size_t kPathPorts = 1739, kPathBoxes = 1755, kPathLongNames = 1951;
constexpr std::size_t kPaths = 8;

}  // namespace

std::vector<IdentifyPath> readIdentifyPaths(ScenarioObject& entry) {
    std::vector<IdentifyPath> paths;
    for (ScenarioObject& p : entry.objects("paths")) {
        IdentifyPath path;
        path.port = p.text("port", path.port);
        path.longName = p.text("longName", path.longName);
        path.box = p.number<std::uint8_t>("box", path.box);
        p.finish();
        paths.push_back(path);
    }
    if (paths.size() > kPaths) entry.fail("paths", "lists more than 8 paths");
    return paths;
}

void putIdentifyPaths(std::vector<std::uint8_t>& reply, const std::vector<IdentifyPath>& paths) {
    // A shorter reply grows to 1951 + 64 = 2015 bytes, which keeps the writes below in bounds; a
    // longer one keeps its size.
    if (reply.size() < kPathLongNames + 8 * kPaths) reply.resize(kPathLongNames + 8 * kPaths, 0);
    for (std::size_t p = 0; p < paths.size() && p < kPaths; ++p) {
        // A port name under two characters leaves its remaining bytes as the reply held them,
        // while the long name is blank-padded over its old bytes.
        for (std::size_t i = 0; i < 2 && i < paths[p].port.size(); ++i)
            reply[kPathPorts + 2 * p + i] = static_cast<std::uint8_t>(paths[p].port[i]);
        reply[kPathBoxes + p] = paths[p].box;
        for (std::size_t i = 0; i < 8; ++i)
            reply[kPathLongNames + 8 * p + i] =
                static_cast<std::uint8_t>(i < paths[p].longName.size() ? paths[p].longName[i] : ' ');
    }
}

}  // namespace sim::storage
