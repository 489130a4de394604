#pragma once
// Process-wide objects of a module (a shared library or a program) that live
// until the module is unloaded.
//
// A function-local static made with untilUnload is built once, on first use,
// and reached as any static is; it is never destroyed by the exit handlers,
// so a thread that still runs while the process exits finds it in place.
// releaseModuleObjects, which the module's unload hook calls once its detach
// has run (CORVEX_MODULE_ENTRY), deletes every such object of the module,
// newest first, as the exit handlers destroy statics; nothing of the module
// runs afterwards. It deletes nothing
//   - once the module was kept loaded (keepThisModuleLoaded): a thread left
//     running in its code may reach any of them for the life of the process;
//   - while the process exits: the exit handlers have destroyed the module's
//     other statics, which the objects' destructors may use, and the memory
//     goes with the process.
// A program that never unloads (the test programs, which link the rooms)
// keeps them for the life of the process.
//
//   static Table& table = platform::untilUnload(new Table());
#include <type_traits>

namespace platform {

namespace detail {
void ownUntilUnload(void* object, void (*destroy)(void*));
}  // namespace detail

template <class T>
T& untilUnload(T* object) {
    detail::ownUntilUnload(const_cast<std::remove_const_t<T>*>(object),
                           [](void* made) { delete static_cast<std::remove_const_t<T>*>(made); });
    return *object;
}

// Deletes the module's objects, newest first, unless the module was kept
// loaded or the process is exiting. Called by the module's unload hook.
void releaseModuleObjects();

// From now on releaseModuleObjects deletes nothing (keepThisModuleLoaded).
void keepModuleObjects();
// True once keepModuleObjects was called: the module stays loaded for the
// rest of the process, and a host that lets it go and loads it again finds
// it as it left it.
bool moduleObjectsKept();

// Told by the module's unload hook when the process is ending rather than
// the module being unloaded alone (Windows: DllMain's third argument);
// processExiting is true from then on, and once the exit handlers have run.
// The process's other threads are gone by then, wherever they were.
void noteProcessExiting();
bool processExiting();

// How many objects the module owns until its unload (tests).
unsigned moduleObjectCount();

}  // namespace platform
