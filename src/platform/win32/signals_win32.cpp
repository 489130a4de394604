// Signal handlers through the C runtime, and the console's end, on Windows.
#include <windows.h>

#include <cerrno>
#include <csignal>

#include "platform/module_objects.h"
#include "platform/signals.h"

namespace platform {

bool setSignalHandler(int signal, SignalHandler handler, SignalDisposition& previous, int& error) {
    errno = 0;
    const SignalHandler replaced = std::signal(signal, handler);
    if (replaced == SIG_ERR) {
        error = errno;
        return false;
    }
    previous.handler = replaced;
    return true;
}

bool restoreSignalDisposition(int signal, const SignalDisposition& saved, int& error) {
    errno = 0;
    if (std::signal(signal, saved.handler) == SIG_ERR) {
        error = errno;
        return false;
    }
    return true;
}

SignalHandler handlerOf(const SignalDisposition& disposition) { return disposition.handler; }

bool takeOverSignal(int signal, SignalHandler handler, SignalDisposition& previous, bool& taken, int& error) {
    taken = false;
    // The C runtime tells the handler in force only by replacing it: the
    // signal is ignored for that moment, so an ignored one never acts.
    if (!setSignalHandler(signal, SIG_IGN, previous, error)) return false;
    if (previous.handler == SIG_IGN) return true;
    SignalDisposition ignored;
    if (!setSignalHandler(signal, handler, ignored, error)) {
        restoreSignalDisposition(signal, previous, error);
        return false;
    }
    taken = true;
    return true;
}

bool giveBackSignal(int signal, SignalHandler ours, const SignalDisposition& saved, bool& restored, int& error) {
    restored = false;
    SignalDisposition current;
    if (!setSignalHandler(signal, saved.handler, current, error)) return false;
    if (current.handler == ours || current.handler == SIG_DFL) {
        restored = true;
        return true;
    }
    // The host's own since: back in force.
    return restoreSignalDisposition(signal, current, error);
}

namespace {

// Constant-initialised and trivially destroyed: in place through the exit
// and the unload alike.
SRWLOCK watchLock = SRWLOCK_INIT;
CONDITION_VARIABLE watchChanged = CONDITION_VARIABLE_INIT;
// Guarded by watchLock. The notice of the watch in force (null: none); the
// watch's number, which each unwatch moves on; the system's threads inside
// the watch.
void (*watchNotice)(int) = nullptr;
unsigned watchNumber = 0;
unsigned threadsInside = 0;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        // Ctrl+C and Ctrl+Break reach the C runtime's signals.
        return FALSE;
    }
    ::AcquireSRWLockExclusive(&watchLock);
    void (*notice)(int) = watchNotice;
    const unsigned watch = watchNumber;
    if (notice == nullptr) {
        ::ReleaseSRWLockExclusive(&watchLock);
        return FALSE;
    }
    ++threadsInside;
    ::ReleaseSRWLockExclusive(&watchLock);
    notice(SIGINT);
    // Returning would let the system end the process at once: held until
    // the watch ends (the run has answered, or the library goes).
    ::AcquireSRWLockExclusive(&watchLock);
    while (watchNumber == watch) ::SleepConditionVariableSRW(&watchChanged, &watchLock, INFINITE, 0);
    --threadsInside;
    ::WakeAllConditionVariable(&watchChanged);
    ::ReleaseSRWLockExclusive(&watchLock);
    // The process's next handler (the host's, or the system's) takes it.
    return FALSE;
}

}  // namespace

void watchConsoleEnd(void (*notice)(int)) {
    ::AcquireSRWLockExclusive(&watchLock);
    watchNotice = notice;
    ::ReleaseSRWLockExclusive(&watchLock);
    ::SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

void unwatchConsoleEnd() {
    // The held threads go first: the system may hold its lock of the
    // handler list while it calls them, which removing the handler takes.
    ::AcquireSRWLockExclusive(&watchLock);
    if (watchNotice != nullptr) {
        watchNotice = nullptr;
        ++watchNumber;
    }
    ::WakeAllConditionVariable(&watchChanged);
    // When the process ends, its other threads are gone already, wherever
    // they were.
    while (threadsInside > 0 && !processExiting())
        ::SleepConditionVariableSRW(&watchChanged, &watchLock, INFINITE, 0);
    ::ReleaseSRWLockExclusive(&watchLock);
    ::SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
}

int consoleEventForTesting(unsigned long event) { return onConsoleEvent(event); }

}  // namespace platform
