// Feeds arbitrary bytes to the simulator's scenario reader and its state
// store: the input is a scenario JSON text, optionally followed by a zero
// byte and the text of the state file the devices read their lasting state
// from (CORVEX_SIM_STATE).
//
// A scenario either loads or is refused with a clear error: one that names
// the scenario's member at fault, the scenario's JSON, the state file or
// the state entry, never a bare library message or a crash. A scenario that
// loads loads again over the state its devices saved (the next run of the
// same machine).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>


#include "scratch_file.h"
#include "sim/machine.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\n---\n%s\n---\n", what, text.c_str());
    std::abort();
}

const std::filesystem::path& stateFile() { return scratchFile("scenario_state_fuzz", ".json"); }

bool isClearError(const std::string& error) {
    for (std::string_view start : {"scenario member \"", "the scenario is not a JSON object", "the scenario does not parse",
                                   "simulator state ", "state entry \""})
        if (error.compare(0, start.size(), start) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {

    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t zero = input.find('\0');
    const std::string scenario = input.substr(0, zero);
    std::string statePath;
    std::error_code ignored;
    std::filesystem::remove(stateFile(), ignored);
    if (zero != std::string::npos) {
        statePath = stateFile().string();
        std::FILE* file = std::fopen(statePath.c_str(), "wb");
        const std::string state = input.substr(zero + 1);
        if (!file || std::fwrite(state.data(), 1, state.size(), file) != state.size() || std::fclose(file) != 0)
            fail("cannot write the state", "");
    }

    std::string error;
    auto machine = sim::Machine::fromJson(scenario, error, statePath);
    if (!machine) {
        if (!isClearError(error)) fail(("unclear error: " + error).c_str(), input);
        return 0;
    }
    machine.reset();
    if (statePath.empty()) return 0;
    auto again = sim::Machine::fromJson(scenario, error, statePath);
    if (!again) fail(("the machine does not load over its own state: " + error).c_str(), input);
    return 0;
}
