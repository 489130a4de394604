#pragma once
// Load and unload of the product's shared library.
//
// CORVEX_MODULE_ENTRY(attach, detach) wires bool attach() and void detach()
// to the system's library load and unload, and defines
// corvexModuleEnsureAttached(), which every export calls first. Use it once,
// in the shared library's own sources.
//
// On Windows attach runs from DllMain's process attach, after the runtime has
// constructed every static object of the library. A shared object has no such
// point: its constructors run in link order, and the entry's own object comes
// before the rooms' archives, so an attach run from a constructor would reach
// code whose static objects are not built yet. There attach runs once, on the
// first call of an export, which is the first thing a host does after loading
// the library.
//
// After detach, the unload hook deletes what the module owns until its unload
// (platform::releaseModuleObjects): on Windows only when the library is freed,
// not when the process ends (DllMain's third argument is then not null, which
// the hook tells platform::noteProcessExiting before detach runs).
#include "platform/module_objects.h"

#if defined(_WIN32)
#define CORVEX_MODULE_ENTRY(attach, detach)                                                      \
    extern "C" int __stdcall DllMain(void*, unsigned long reason, void* processEnding) {         \
        if (reason == 1) return (attach)() ? 1 : 0;                                              \
        if (reason == 0) {                                                                       \
            if (processEnding != nullptr) platform::noteProcessExiting();                        \
            (detach)();                                                                          \
            platform::releaseModuleObjects();                                                    \
        }                                                                                        \
        return 1;                                                                                \
    }                                                                                            \
    static void corvexModuleEnsureAttached() {}
#else
#define CORVEX_MODULE_ENTRY(attach, detach)                                                      \
    static void corvexModuleEnsureAttached() {                                                   \
        static const bool attached = (attach)();                                                 \
        (void)attached;                                                                          \
    }                                                                                            \
    __attribute__((destructor)) static void corvexModuleDetach() {                               \
        (detach)();                                                                              \
        platform::releaseModuleObjects();                                                        \
    }
#endif
