// corvex-library-cycles: an update manager that loads the library once per
// package, in one process. Each cycle loads the library, asks
// GetInterfaceVersion and the eight properties (the load takes the
// inventory), calls Install (which flashes) and unloads the library again;
// then it prints one line:
//
//   cycle <n>: install <status>, loaded after unload <yes|no>, heap <bytes>
//
// where heap is what the process's heap holds in use once the library is
// gone (platform::heapInUse). It exits 0 once every cycle ran, 1 when the
// library did not load or lacks an export.
//
//   corvex-library-cycles [library options] [-- --library PATH --cycles N]
//
// The library reads the process's command line itself, so its options stand
// before "--", as with tarvo-host.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corvexfw.h"
#include "platform/process.h"

namespace {

struct Options {
    std::string library;
    unsigned cycles = 1;
};

bool parse(int argc, char** argv, Options& options) {
    int i = 1;
    while (i < argc && std::strcmp(argv[i], "--") != 0) ++i;
    for (++i; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        if (arg == "--library") {
            options.library = argv[++i];
        } else if (arg == "--cycles") {
            options.cycles = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            return false;
        }
    }
    return !options.library.empty() && options.cycles > 0;
}

// One load, inventory, Install and unload; the status Install answered, or
// -1 when the library did not serve.
std::int32_t cycle(const std::string& path) {
    platform::DynamicLibrary library(path);
    if (!library.loaded()) {
        platform::writeStderr("corvex-library-cycles: cannot load " + path + ": " + library.error() + "\n");
        return -1;
    }
    auto getInterfaceVersion = reinterpret_cast<GetInterfaceVersionFn>(library.symbol("GetInterfaceVersion"));
    auto getProperty = reinterpret_cast<GetPropertyFn>(library.symbol("GetProperty"));
    auto install = reinterpret_cast<InstallFn>(library.symbol("Install"));
    if (!getInterfaceVersion || !getProperty || !install) {
        platform::writeStderr("corvex-library-cycles: " + path + " lacks an export\n");
        return -1;
    }
    std::int32_t version = 0;
    getInterfaceVersion(&version);
    for (std::uint32_t id = 1; id <= 8; ++id) {
        // Large enough for every answer: texts, the install-state record and
        // the yes/no values.
        std::vector<corvexfw_wchar> answer(2048, 0);
        getProperty(id, answer.data(), static_cast<std::uint32_t>(answer.size()), nullptr);
    }
    std::vector<corvexfw_wchar> message(4096, 0);
    return install(0, 0, message.data(), static_cast<std::uint32_t>(message.size()), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        platform::writeStderr("usage: corvex-library-cycles [library options] -- --library PATH [--cycles N]\n");
        return 1;
    }
    for (unsigned n = 1; n <= options.cycles; ++n) {
        const std::int32_t status = cycle(options.library);
        if (status < 0) return 1;
        const bool loaded = platform::libraryLoaded(options.library);
        platform::writeStdout("cycle " + std::to_string(n) + ": install " + std::to_string(status) +
                              ", loaded after unload " + (loaded ? "yes" : "no") + ", heap " +
                              std::to_string(platform::heapInUse()) + "\n");
    }
    return 0;
}
