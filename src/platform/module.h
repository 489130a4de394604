#pragma once
// Load and unload of the product's shared library.
//
// CORVEX_MODULE_ENTRY(attach, detach) wires bool attach() and void detach()
// to the system's library load and unload: DllMain's process attach and
// detach on Windows, the shared object's constructor and destructor
// elsewhere. Use it once, in the shared library's own sources.
#if defined(_WIN32)
#define CORVEX_MODULE_ENTRY(attach, detach)                                                      \
    extern "C" int __stdcall DllMain(void*, unsigned long reason, void*) {                       \
        if (reason == 1) return (attach)() ? 1 : 0;                                              \
        if (reason == 0) (detach)();                                                             \
        return 1;                                                                                \
    }
#else
#define CORVEX_MODULE_ENTRY(attach, detach)                                                      \
    __attribute__((constructor)) static void corvexModuleAttach() { (void)(attach)(); }          \
    __attribute__((destructor)) static void corvexModuleDetach() { (detach)(); }
#endif
