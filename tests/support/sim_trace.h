#pragma once
// Reading the simulator's trace file (CORVEX_SIM_TRACE) back in tests.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// The lines of the trace; none when there is no file.
inline std::vector<std::string> simTraceLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The CDBs (hexadecimal, without the data and the outcome that follow) the
// named simulated device received, in order.
inline std::vector<std::string> receivedCdbs(const std::string& path, const std::string& device) {
    std::vector<std::string> out;
    const std::string prefix = "  scsi " + device + " cdb=";
    for (const std::string& line : simTraceLines(path)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string cdb = line.substr(prefix.size());
        out.push_back(cdb.substr(0, std::min(cdb.find(" out="), cdb.find(" ->"))));
    }
    return out;
}

}  // namespace testsupport
