// A module the platform tests load and unload: it owns objects until its
// unload (platform::untilUnload), each of which writes its tag at the end of
// the caller's text when it is deleted, and keeps itself loaded on request.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/module.h"
#include "platform/process.h"

#if defined(_WIN32)
#define OWNING_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define OWNING_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

bool attach() { return true; }
void detach() {}

// Deleted with the module's other objects; without a text to write to it
// ends the process with status 3, so that a deletion is seen from outside.
struct Tagged {
    char* text;
    char tag;
    Tagged(char* into, char name) : text(into), tag(name) {}
    Tagged(const Tagged&) = delete;
    Tagged& operator=(const Tagged&) = delete;
    ~Tagged() {
        if (text == nullptr) std::_Exit(3);
        const std::size_t end = std::strlen(text);
        text[end] = tag;
        text[end + 1] = '\0';
    }
};

}  // namespace

CORVEX_MODULE_ENTRY(attach, detach)

OWNING_MODULE_EXPORT void owningModuleOwn(char* text, char tag) {
    corvexModuleEnsureAttached();
    platform::untilUnload(new Tagged(text, tag));
}

OWNING_MODULE_EXPORT unsigned owningModuleObjects() { return platform::moduleObjectCount(); }

OWNING_MODULE_EXPORT void owningModuleKeepLoaded() { platform::keepThisModuleLoaded(); }
