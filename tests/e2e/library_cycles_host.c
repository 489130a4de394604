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
 * With --late-handlers the host installs a plain handler of its own for
 * SIGINT and SIGTERM in each cycle once GetInterfaceVersion has answered
 * (the library loaded, its run's handlers in force), and after each cycle
 * prints
 *
 *   late handlers: after install <check>, after unload <check>
 *
 * where a check is "ok" or the signals whose handler is not the host's.
 *
 * With --host-signals (POSIX systems) the host first sets its own handling
 * of SIGTERM, SIGHUP, SIGQUIT, SIGINT and SIGPIPE: a handler that takes the
 * signal's information, on an alternate stack, with SIGUSR1 and SIGUSR2
 * blocked while it runs. After each cycle it prints
 *
 *   signals: after install <check>, after unload <check>, sigqueue <check>
 *
 * where a check is "ok" or what differs from the host's own: a signal's
 * handler, flags or mask after Install answered and after the unload, and
 * what its handler got of a sigqueue(SIGTERM) it then sends itself.
 *
 *   corvex-library-cycles-c [library options] -- --library PATH [--cycles N] [--retry-refused] [--host-signals]
 *                           [--interrupt-at-load] [--late-handlers]
 *
 * With --interrupt-at-load (POSIX systems) the host raises SIGINT in each
 * cycle right after GetInterfaceVersion, the first call, with which a shared
 * object's load begins, and before the properties: an operator's Ctrl+C
 * during the load.
 *
 * The library reads the process's command line itself, so its options stand
 * before "--". */
#include <signal.h>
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
#include <signal.h>
#include <unistd.h>
#endif

#include "corvexfw.h"

#define MESSAGE_UNITS 4096

static const char kStuck[] = "The flash tasks of an earlier run are still stuck";

struct Options {
    const char* library;
    unsigned cycles;
    int retryRefused;
    int hostSignals;
    int interruptAtLoad;
    int lateHandlers;
};

static int parse(int argc, char** argv, struct Options* options) {
    int i = 1;
    options->library = NULL;
    options->cycles = 1;
    options->retryRefused = 0;
    options->hostSignals = 0;
    options->interruptAtLoad = 0;
    options->lateHandlers = 0;
    while (i < argc && strcmp(argv[i], "--") != 0) ++i;
    for (++i; i < argc; ++i) {
        if (strcmp(argv[i], "--retry-refused") == 0) {
            options->retryRefused = 1;
        } else if (strcmp(argv[i], "--host-signals") == 0) {
            options->hostSignals = 1;
        } else if (strcmp(argv[i], "--interrupt-at-load") == 0) {
            options->interruptAtLoad = 1;
        } else if (strcmp(argv[i], "--late-handlers") == 0) {
            options->lateHandlers = 1;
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

#define CHECK_TEXT 512

static void append(char* text, const char* more) {
    size_t n = strlen(text);
    if (n + strlen(more) + 2 >= CHECK_TEXT) return;
    if (n > 0) strcat(text, " ");
    strcat(text, more);
}

/* The host's handlers installed after the load (--late-handlers). */
static const int kLateSignals[] = {SIGINT, SIGTERM};
static const char* const kLateSignalNames[] = {"SIGINT", "SIGTERM"};
#define LATE_SIGNALS (sizeof kLateSignals / sizeof kLateSignals[0])
static int watchLateHandlers;
static char lateAfterInstall[CHECK_TEXT];
static volatile sig_atomic_t lateCalls;

static void lateHandler(int signal) {
    (void)signal;
    lateCalls = lateCalls + 1;
}

static void setLateHandlers(void (*handler)(int)) {
    size_t i;
    for (i = 0; i < LATE_SIGNALS; ++i) signal(kLateSignals[i], handler);
}

/* "ok", or the signals whose handler is not lateHandler: read by putting
 * lateHandler in, the one a check expects. */
static void checkLateHandlers(char* text) {
    size_t i;
    text[0] = '\0';
    for (i = 0; i < LATE_SIGNALS; ++i) {
        if (signal(kLateSignals[i], lateHandler) != lateHandler) {
            char part[64];
            snprintf(part, sizeof part, "%s handler", kLateSignalNames[i]);
            append(text, part);
        }
    }
    if (text[0] == '\0') strcpy(text, "ok");
}

#if !defined(_WIN32)
/* The host's own handling of signals. */
static const int kHostSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGPIPE};
static const char* const kHostSignalNames[] = {"SIGTERM", "SIGHUP", "SIGQUIT", "SIGINT", "SIGPIPE"};
#define HOST_SIGNALS (sizeof kHostSignals / sizeof kHostSignals[0])
/* Each disposition as the system told it once the host had set it. */
static struct sigaction hostActions[HOST_SIGNALS];
static char alternateStack[64 * 1024];
/* What the host's handler got last. */
static volatile sig_atomic_t seenCalls;
static volatile sig_atomic_t seenSignal;
static volatile sig_atomic_t seenCode;
static volatile sig_atomic_t seenValue;
static volatile sig_atomic_t seenPid;
static volatile sig_atomic_t seenOnStack;

/* The probe's address tells the stack the handler runs on: kept out of
 * AddressSanitizer's instrumentation, whose fake stack (for its checks of
 * uses after return) would hold the probe elsewhere. */
#if defined(__GNUC__)
__attribute__((no_sanitize_address))
#endif
static void hostHandler(int signal, siginfo_t* info, void* context) {
    char probe = 0;
    (void)context;
    seenSignal = signal;
    seenCode = info->si_code;
    seenValue = info->si_value.sival_int;
    seenPid = (sig_atomic_t)info->si_pid;
    seenOnStack = &probe >= alternateStack && &probe < alternateStack + sizeof alternateStack;
    seenCalls = seenCalls + 1;
}

static int setHostSignals(void) {
    stack_t stack;
    size_t i;
    memset(&stack, 0, sizeof stack);
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    if (sigaltstack(&stack, NULL) != 0) return 0;
    for (i = 0; i < HOST_SIGNALS; ++i) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = hostHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGUSR1);
        sigaddset(&action.sa_mask, SIGUSR2);
        if (sigaction(kHostSignals[i], &action, NULL) != 0 || sigaction(kHostSignals[i], NULL, &hostActions[i]) != 0)
            return 0;
    }
    return 1;
}

/* "ok", or each signal's part that differs from the host's own. */
static void checkHostSignals(char* text) {
    size_t i;
    text[0] = '\0';
    for (i = 0; i < HOST_SIGNALS; ++i) {
        struct sigaction now;
        char part[96];
        int signal;
        int maskDiffers = 0;
        if (sigaction(kHostSignals[i], NULL, &now) != 0) {
            snprintf(part, sizeof part, "%s unreadable", kHostSignalNames[i]);
            append(text, part);
            continue;
        }
        if ((now.sa_flags & SA_SIGINFO) == 0 || now.sa_sigaction != hostActions[i].sa_sigaction) {
            snprintf(part, sizeof part, "%s handler", kHostSignalNames[i]);
            append(text, part);
        }
        if (now.sa_flags != hostActions[i].sa_flags) {
            snprintf(part, sizeof part, "%s flags 0x%x not 0x%x", kHostSignalNames[i], (unsigned)now.sa_flags,
                     (unsigned)hostActions[i].sa_flags);
            append(text, part);
        }
        for (signal = 1; signal < NSIG; ++signal)
            if (sigismember(&now.sa_mask, signal) != sigismember(&hostActions[i].sa_mask, signal)) maskDiffers = 1;
        if (maskDiffers) {
            snprintf(part, sizeof part, "%s mask", kHostSignalNames[i]);
            append(text, part);
        }
    }
    if (text[0] == '\0') strcpy(text, "ok");
}

/* Sends the process SIGTERM with value by sigqueue: "ok" when the host's
 * handler got it with its information, on the alternate stack. */
static void queueTermination(int value, char* text) {
    union sigval sent;
    sig_atomic_t before = seenCalls;
    unsigned long tries;
    char part[96];
    text[0] = '\0';
    sent.sival_int = value;
    if (sigqueue(getpid(), SIGTERM, sent) != 0) {
        strcpy(text, "failed");
        return;
    }
    /* A signal the process sends itself is taken before sigqueue returns
     * unless another thread takes it: then it comes a moment later. */
    for (tries = 0; seenCalls == before && tries < 100000000ul; ++tries) sched_yield();
    if (seenCalls == before) {
        strcpy(text, "not taken");
        return;
    }
    if (seenSignal != SIGTERM) append(text, "signal");
    if (seenCode != SI_QUEUE) {
        snprintf(part, sizeof part, "code %d", (int)seenCode);
        append(text, part);
    }
    if (seenValue != value) {
        snprintf(part, sizeof part, "value %d", (int)seenValue);
        append(text, part);
    }
    if (seenPid != (sig_atomic_t)getpid()) append(text, "sender");
    if (!seenOnStack) append(text, "stack");
    if (text[0] == '\0') strcpy(text, "ok");
}

/* Set with --host-signals: the check of the host's own handling of signals
 * once Install has answered. */
static int watchHostSignals;
static char afterInstall[CHECK_TEXT];
/* Set with --interrupt-at-load. */
static int interruptAtLoad;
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
    Library library;
    /* Each cycle's load finds the default action: only the host's later
     * handler is to be found after it. */
    if (watchLateHandlers) setLateHandlers(SIG_DFL);
    library = loadLibrary(path);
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
#if !defined(_WIN32)
    if (interruptAtLoad) raise(SIGINT);
#endif
    if (watchLateHandlers) setLateHandlers(lateHandler);
    for (id = 1; id <= 8; ++id) {
        /* Large enough for every answer: texts, the install-state record and
         * the yes/no values. */
        corvexfw_wchar answer[2048];
        memset(answer, 0, sizeof answer);
        getProperty(id, answer, 2048, NULL);
    }
    memset(message, 0, MESSAGE_UNITS * sizeof *message);
    status = install(0, 0, message, MESSAGE_UNITS, NULL);
    if (watchLateHandlers) checkLateHandlers(lateAfterInstall);
#if !defined(_WIN32)
    if (watchHostSignals) checkHostSignals(afterInstall);
#endif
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
                        "[--retry-refused] [--host-signals] [--interrupt-at-load] [--late-handlers]\n");
        return 1;
    }
    if (options.interruptAtLoad) {
#if defined(_WIN32)
        fprintf(stderr, "corvex-library-cycles-c: --interrupt-at-load is for POSIX systems\n");
        return 1;
#else
        interruptAtLoad = 1;
#endif
    }
    if (options.hostSignals) {
#if defined(_WIN32)
        fprintf(stderr, "corvex-library-cycles-c: --host-signals is for POSIX systems\n");
        return 1;
#else
        if (!setHostSignals()) {
            fprintf(stderr, "corvex-library-cycles-c: cannot set the host's signal handlers\n");
            return 1;
        }
        watchHostSignals = 1;
#endif
    }
    watchLateHandlers = options.lateHandlers;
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
        if (watchLateHandlers) {
            char afterUnload[CHECK_TEXT];
            checkLateHandlers(afterUnload);
            printf("late handlers: after install %s, after unload %s\n", lateAfterInstall, afterUnload);
        }
#if !defined(_WIN32)
        if (watchHostSignals) {
            char afterUnload[CHECK_TEXT];
            char queued[CHECK_TEXT];
            checkHostSignals(afterUnload);
            queueTermination((int)(1000 + n), queued);
            printf("signals: after install %s, after unload %s, sigqueue %s\n", afterInstall, afterUnload, queued);
        }
#endif
        fflush(stdout);
    }
    return 0;
}
