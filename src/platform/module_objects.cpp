#include "platform/module_objects.h"

#include <atomic>

#if defined(_WIN32) && defined(__GLIBCXX__)
namespace __gnu_cxx {
// Frees the C++ runtime's emergency exception pool.
void __freeres() noexcept;
}  // namespace __gnu_cxx
#endif

namespace platform {
namespace {

// One object the module owns, in a list from the newest to the oldest.
struct Owned {
    void* object;
    void (*destroy)(void*);
    Owned* older;
};

// Constant-initialised and trivially destroyed: they stay valid through the
// exit handlers and the unload hook alike.
std::atomic<Owned*> newest{nullptr};
std::atomic<unsigned> owned{0};
std::atomic<bool> kept{false};
std::atomic<bool> exiting{false};

// A static with a destructor, registered as the module's other statics are.
// At the process exit the exit handlers destroy it before the loader runs the
// modules' unload hooks; at an unload of the module alone the loader runs the
// unload hook first and destroys the module's statics after it. So it has
// been destroyed at the unload hook only when the process is exiting.
struct ExitWatch {
    ExitWatch() = default;
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
    ~ExitWatch() { exiting.store(true); }
};

}  // namespace

namespace detail {

void ownUntilUnload(void* object, void (*destroy)(void*)) {
    static ExitWatch watch;
    auto* entry = new Owned{object, destroy, newest.load()};
    while (!newest.compare_exchange_weak(entry->older, entry)) {
    }
    ++owned;
}

}  // namespace detail

void releaseModuleObjects() {
    if (kept.load() || exiting.load()) return;
    // A destructor may make an object of its own on the way: it goes too.
    for (Owned* entry = newest.exchange(nullptr); entry != nullptr; entry = newest.exchange(nullptr)) {
        while (entry != nullptr) {
            Owned* older = entry->older;
            entry->destroy(entry->object);
            delete entry;
            --owned;
            entry = older;
        }
    }
#if defined(_WIN32) && defined(__GLIBCXX__)
    // A DLL carries its own copy of the C++ runtime (linked statically),
    // whose emergency exception pool is taken when the DLL loads and is not
    // given back at its unload otherwise.
    __gnu_cxx::__freeres();
#endif
}

void keepModuleObjects() { kept.store(true); }

bool moduleObjectsKept() { return kept.load(); }

void noteProcessExiting() { exiting.store(true); }

bool processExiting() { return exiting.load(); }

unsigned moduleObjectCount() { return owned.load(); }

}  // namespace platform
