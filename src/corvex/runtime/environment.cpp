#include "corvex/runtime/environment.h"

#include "platform/environment.h"
#include "platform/module_objects.h"

namespace SystemInterface {

bool Environment::isSet(const char* name) { return name && platform::getEnv(name).has_value(); }

std::optional<std::string> Environment::get(const char* name) {
    if (!name) return std::nullopt;
    return platform::getEnv(name);
}

int Environment::set(const char* name, const char* value, bool overwrite) {
    if (!name) return -1;
    // Names the system cannot store.
    if (!*name || std::string(name).find('=') != std::string::npos) return -1;
    if (!overwrite && isSet(name)) return 0;
    // As on Windows, "name=" with nothing after it removes the variable.
    if (!value || !*value) {
        platform::unsetEnv(name);
    } else {
        platform::setEnv(name, value);
    }
    return 0;
}

int Environment::unset(const char* name) { return set(name, "", true); }

// Kept through the process exit: the library's unload runs after the
// process's exit handlers and still names its log files. Freed when the
// library unloads (platform::untilUnload).
Environment& environment() {
    static auto& instance = platform::untilUnload(new Environment());
    return instance;
}

}  // namespace SystemInterface
