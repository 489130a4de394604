// A module the platform tests load and unload: it counts the calls of
// keptModuleCount for as long as it stays loaded, and keeps itself loaded
// on request.
#include "platform/process.h"

#if defined(_WIN32)
#define KEPT_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define KEPT_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
int calls = 0;
}  // namespace

KEPT_MODULE_EXPORT int keptModuleCount() { return ++calls; }

KEPT_MODULE_EXPORT void keptModuleKeepLoaded() { platform::keepThisModuleLoaded(); }
