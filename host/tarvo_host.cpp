// tarvo-host: a stand-in for the update manager. It loads corvexfw from
// beside itself, calls GetInterfaceVersion, the eight properties and
// Install, prints every answer and exits with a code a shell can test:
//   0  updated (Install answered 1)
//   1  fatal: Install answered 0, or the library did not load, lacks an
//      export, or the host's own options or package folder were unusable,
//      or its standard output did not take the answers
//   2  reboot required (Install answered 2)
//   3  not attempted (Install answered 3, or --properties-only)
//
//   tarvo-host [library options] [-- host options]
//
// The library reads the host's command line itself, so its options stand
// before "--". Host options:
//   --package DIR        change to the package folder before loading
//   --buffer N           message buffer length in characters (default 4096)
//   --properties-only    do not call Install
//   --library PATH       load this library instead of the one beside the host
//
// Where the simulator traces its requests (CORVEX_SIM_TRACE names a file),
// the host marks Install's answer there as it returns: the line
// "answered status=N" goes after every request the run sent before its
// answer, so that a reader of the trace knows what came after it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "corvexfw.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

// The host's exit codes.
enum ExitCode : int { Updated = 0, Fatal = 1, RebootRequired = 2, NotAttempted = 3 };

// Install's status (the update manager's 0 to 3) as an exit code.
int exitCodeOf(std::int32_t status) {
    switch (status) {
    case 1: return Updated;
    case 2: return RebootRequired;
    case 3: return NotAttempted;
    default: return Fatal;  // 0, and anything the interface does not know
    }
}

struct HostOptions {
    std::string package;
    std::string library;
    std::uint32_t buffer = 4096;
    bool propertiesOnly = false;
};

constexpr const char* kPropertyNames[] = {
    "", "TVKPROP_NAME", "TVKPROP_DESCRIPTION", "TVKPROP_VERSIONCURRENT", "TVKPROP_VERSIONNEW",
    "TVKPROP_INSTALLSTATE", "TVKPROP_SUPPORTSILENTINSTALL", "TVKPROP_SUPPORTSILENTUPDATE",
    "TVKPROP_SUPPORTDOWNGRADE"};

// False once a line could not be written, or when standard output was
// closed: the host has then not reported.
bool reported = true;
// Install's answer as the host printed it ("Install: status N" and
// "Message: ..."), for standard error when standard output did not take it.
std::string installAnswer;

void out(const std::string& text) {
    if (!platform::writeStdout(text + "\n")) reported = false;
}

std::string printable(const corvexfw_wchar* text, std::size_t max) {
    std::u16string s;
    for (std::size_t i = 0; i < max && text[i]; ++i) s.push_back(text[i]);
    return platform::toUtf8(s);
}

bool parseHostOptions(int argc, char** argv, HostOptions& options) {
    int i = 1;
    while (i < argc && std::strcmp(argv[i], "--") != 0) ++i;
    for (++i; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--package") {
            if (!value(options.package)) return false;
        } else if (arg == "--library") {
            if (!value(options.library)) return false;
        } else if (arg == "--buffer") {
            std::string n;
            if (!value(n)) return false;
            char* end = nullptr;
            unsigned long v = std::strtoul(n.c_str(), &end, 10);
            if (end == n.c_str() || *end || v > 1u << 20) return false;
            options.buffer = static_cast<std::uint32_t>(v);
        } else if (arg == "--properties-only") {
            options.propertiesOnly = true;
        } else {
            return false;
        }
    }
    return true;
}

std::string directoryOf(const std::string& path) {
    auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Marks Install's answer in the simulator's trace, when there is one. The
// simulator writes each line whole as its request is handled; the mark is
// one write after the last of them. A trace that cannot be written loses the
// mark, not the run.
void markAnswerInTrace(std::int32_t status) {
    const std::optional<std::string> trace = platform::getEnv("CORVEX_SIM_TRACE");
    if (!trace || trace->empty()) return;
    std::FILE* file = platform::openFile(*trace, "ab");
    if (!file) return;
    const std::string line = "answered status=" + std::to_string(status) + "\n";
    platform::writeFile(file, line.data(), line.size());
    platform::closeFile(file);
}

void queryProperty(GetPropertyFn getProperty, std::uint32_t id) {
    std::string name = std::string("GetProperty(") + std::to_string(id) + " " + kPropertyNames[id] + ")";
    if (id <= 4) {
        std::vector<corvexfw_wchar> text(1024, 0);
        int32_t rc = getProperty(id, text.data(), static_cast<uint32_t>(text.size()), nullptr);
        out(name + ": returned " + std::to_string(rc) + (rc ? ", \"" + printable(text.data(), text.size()) + "\"" : ""));
    } else if (id == 5) {
        struct {
            std::uint32_t state;
            corvexfw_wchar message[1024];
        } record{};
        int32_t rc = getProperty(id, &record, sizeof record, nullptr);
        out(name + ": returned " + std::to_string(rc) +
            (rc ? ", state " + std::to_string(record.state) + ", \"" + printable(record.message, 1024) + "\"" : ""));
    } else {
        std::uint32_t value = 0;
        int32_t rc = getProperty(id, &value, sizeof value, nullptr);
        out(name + ": returned " + std::to_string(rc) + (rc ? ", " + std::to_string(value) : ""));
    }
}

int runHost(int argc, char** argv) {
    HostOptions options;
    if (!parseHostOptions(argc, argv, options)) {
        platform::writeStderr(
            "usage: tarvo-host [library options] [-- [--package DIR] [--buffer N] [--properties-only] "
            "[--library PATH]]\n");
        return Fatal;
    }
    std::string library = options.library.empty()
                              ? directoryOf(platform::executablePath()) + "/" + platform::sharedLibraryName("corvexfw")
                              : options.library;
    if (!options.package.empty() && !platform::setCurrentDirectory(options.package)) {
        platform::writeStderr("tarvo-host: cannot enter package folder " + options.package + "\n");
        return Fatal;
    }

    platform::DynamicLibrary corvex(library);
    if (!corvex.loaded()) {
        platform::writeStderr("tarvo-host: cannot load " + library + ": " + corvex.error() + "\n");
        return Fatal;
    }
    out("Loaded " + library);

    auto getInterfaceVersion = reinterpret_cast<GetInterfaceVersionFn>(corvex.symbol("GetInterfaceVersion"));
    auto getProperty = reinterpret_cast<GetPropertyFn>(corvex.symbol("GetProperty"));
    auto install = reinterpret_cast<InstallFn>(corvex.symbol("Install"));

    if (getInterfaceVersion) {
        int32_t version = 0;
        int32_t rc = getInterfaceVersion(&version);
        out("GetInterfaceVersion: returned " + std::to_string(rc) + ", version " + std::to_string(version));
    } else {
        out("GetInterfaceVersion: not exported");
    }

    if (getProperty) {
        for (std::uint32_t id = 1; id <= 8; ++id) queryProperty(getProperty, id);
    } else {
        out("GetProperty: not exported");
    }

    if (!getInterfaceVersion || !getProperty) return Fatal;
    if (options.propertiesOnly) return NotAttempted;
    if (!install) {
        out("Install: not exported");
        return Fatal;
    }
    std::vector<corvexfw_wchar> message(options.buffer + 1, 0);
    int32_t status = install(0, 0, options.buffer ? message.data() : nullptr, options.buffer, nullptr);
    markAnswerInTrace(status);
    installAnswer = "Install: status " + std::to_string(status) + "\nMessage: " +
                    printable(message.data(), options.buffer) + "\n";
    out("Install: status " + std::to_string(status));
    out("Message: " + printable(message.data(), options.buffer));
    return exitCodeOf(status);
}

}  // namespace

int main(int argc, char** argv) {
    // Before the library loads: a file it opens must not take the place of
    // a closed standard stream, or the answers printed below would land in
    // that file. A closed standard output takes no answers.
    if (platform::openClosedStandardStreams() & platform::StandardOutput) reported = false;
    const int code = runHost(argc, argv);
    // Answers the host could not print were not reported: whatever Install
    // said, that is fatal; standard error still tells what it said.
    if (!reported) {
        platform::writeStderr("tarvo-host: cannot write to standard output, the answers were not reported\n" +
                              installAnswer);
        return Fatal;
    }
    return code;
}
