/* corvex-library-cycles-c: an update manager written in C, which loads the
 * library once per package in one process. No C++ runtime is in the process
 * before the library brings its own: whatever of the library that runtime
 * binds to would keep the library loaded after its unload. Each cycle loads
 * the library, asks GetInterfaceVersion and the eight properties (the load
 * takes the inventory), calls Install and unloads the library again; then it
 * prints one line:
 *
 *   cycle <n>: install <status>, loaded after unload <yes|no>, heap <bytes>, refused <k>, message <text>
 *
 * heap: what the process's heap holds in use once the library is gone (0
 * where the system does not tell); text: Install's message with its line
 * ends written as " | ". With --retry-refused, a cycle whose Install answers
 * that an earlier run's flash tasks are still stuck is tried again (the
 * library unloaded and loaded again) until it runs; refused tells how many
 * times it was refused first. It exits 0 once every cycle ran, 1 when the
 * library did not load or lacks an export.
 *
 *   corvex-library-cycles-c [library options] -- --library PATH [--cycles N] [--retry-refused]
 *
 * The library reads the process's command line itself, so its options stand
 * before "--". */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <malloc.h>
#include <sched.h>
#endif

#include "corvexfw.h"

#define MESSAGE_UNITS 4096

static const char kStuck[] = "The flash tasks of an earlier run are still stuck";

struct Options {
    const char* library;
    unsigned cycles;
    int retryRefused;
};

static int parse(int argc, char** argv, struct Options* options) {
    int i = 1;
    options->library = NULL;
    options->cycles = 1;
    options->retryRefused = 0;
    while (i < argc && strcmp(argv[i], "--") != 0) ++i;
    for (++i; i < argc; ++i) {
        if (strcmp(argv[i], "--retry-refused") == 0) {
            options->retryRefused = 1;
        } else if (strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            options->library = argv[++i];
        } else if (strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
            options->cycles = (unsigned)strtoul(argv[++i], NULL, 10);
        } else {
            return 0;
        }
    }
    return options->library != NULL && options->cycles > 0;
}

#if defined(_WIN32)
typedef HMODULE Library;
static Library loadLibrary(const char* path) { return LoadLibraryA(path); }
static void unloadLibrary(Library library) { FreeLibrary(library); }
static void* symbolOf(Library library, const char* name) { return (void*)GetProcAddress(library, name); }
static int stillLoaded(const char* path) { return GetModuleHandleA(path) != NULL; }
static void yieldProcessor(void) { SwitchToThread(); }
static uint64_t heapInUse(void) {
    /* Every heap of the process, the C runtime's among them. */
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    uint64_t total = 0;
    DWORD i;
    for (i = 0; i < count && i < 64; ++i) {
        PROCESS_HEAP_ENTRY entry;
        if (!HeapLock(heaps[i])) continue;
        memset(&entry, 0, sizeof entry);
        while (HeapWalk(heaps[i], &entry))
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}
#else
typedef void* Library;
static Library loadLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void unloadLibrary(Library library) { dlclose(library); }
static void* symbolOf(Library library, const char* name) { return dlsym(library, name); }
static int stillLoaded(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == NULL) return 0;
    dlclose(handle);
    return 1;
}
static void yieldProcessor(void) { sched_yield(); }
static uint64_t heapInUse(void) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    /* Blocks in use in the arenas and blocks mapped on their own. */
    struct mallinfo2 heap = mallinfo2();
    return (uint64_t)heap.uordblks + heap.hblkhd;
#else
    return 0;
#endif
}
#endif

/* Install's message, ASCII, its line ends as " | ". */
static void printable(const corvexfw_wchar* message, char* text, size_t size) {
    size_t n = 0;
    size_t i;
    for (i = 0; message[i] != 0 && n + 4 < size; ++i) {
        if (message[i] == '\r') continue;
        if (message[i] == '\n') {
            memcpy(text + n, " | ", 3);
            n += 3;
        } else {
            text[n++] = message[i] < 128 ? (char)message[i] : '?';
        }
    }
    text[n] = '\0';
}

/* One load, inventory, Install and unload; the status Install answered,
 * or -1 when the library did not serve. */
static int32_t cycle(const char* path, corvexfw_wchar* message) {
    GetInterfaceVersionFn getInterfaceVersion;
    GetPropertyFn getProperty;
    InstallFn install;
    int32_t version = 0;
    int32_t status;
    uint32_t id;
    Library library = loadLibrary(path);
    if (library == NULL) {
        fprintf(stderr, "corvex-library-cycles-c: cannot load %s\n", path);
        return -1;
    }
    getInterfaceVersion = (GetInterfaceVersionFn)symbolOf(library, "GetInterfaceVersion");
    getProperty = (GetPropertyFn)symbolOf(library, "GetProperty");
    install = (InstallFn)symbolOf(library, "Install");
    if (getInterfaceVersion == NULL || getProperty == NULL || install == NULL) {
        fprintf(stderr, "corvex-library-cycles-c: %s lacks an export\n", path);
        unloadLibrary(library);
        return -1;
    }
    getInterfaceVersion(&version);
    for (id = 1; id <= 8; ++id) {
        /* Large enough for every answer: texts, the install-state record and
         * the yes/no values. */
        corvexfw_wchar answer[2048];
        memset(answer, 0, sizeof answer);
        getProperty(id, answer, 2048, NULL);
    }
    memset(message, 0, MESSAGE_UNITS * sizeof *message);
    status = install(0, 0, message, MESSAGE_UNITS, NULL);
    unloadLibrary(library);
    return status;
}

int main(int argc, char** argv) {
    static corvexfw_wchar message[MESSAGE_UNITS];
    static char text[4 * MESSAGE_UNITS];
    struct Options options;
    unsigned n;
    if (!parse(argc, argv, &options)) {
        fprintf(stderr, "usage: corvex-library-cycles-c [library options] -- --library PATH [--cycles N] "
                        "[--retry-refused]\n");
        return 1;
    }
    for (n = 1; n <= options.cycles; ++n) {
        unsigned long refused = 0;
        int32_t status = cycle(options.library, message);
        if (status < 0) return 1;
        printable(message, text, sizeof text);
        while (options.retryRefused && strstr(text, kStuck) != NULL) {
            ++refused;
            yieldProcessor();
            status = cycle(options.library, message);
            if (status < 0) return 1;
            printable(message, text, sizeof text);
        }
        printf("cycle %u: install %d, loaded after unload %s, heap %llu, refused %lu, message %s\n", n, (int)status,
               stillLoaded(options.library) ? "yes" : "no", (unsigned long long)heapInUse(), refused, text);
        fflush(stdout);
    }
    return 0;
}
