#pragma once
// The demo package and what the demo server keeps of a run, for the tests
// that run tarvo-host against them.
#include <filesystem>
#include <regex>
#include <string>

#include "build_path.h"
#include "text_file.h"

namespace e2e {

// A copy of the demo package's files in folder.
inline void copyDemoPackage(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(buildPath(CORVEX_DEMO_PACKAGE)))
        if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
}

// A device's entry of the simulator's state file, blanks folded: what the
// simulated device kept of the runs; empty when it kept nothing.
inline std::string deviceStateEntry(const std::filesystem::path& stateFile, const std::string& key) {
    const std::string state = testsupport::readFile(stateFile);
    const std::size_t at = state.find("\"" + key + "\"");
    if (at == std::string::npos) return {};
    const std::size_t end = state.find('}', at);
    return std::regex_replace(state.substr(at, end - at + 1), std::regex(R"(\s+)"), " ");
}

}  // namespace e2e
