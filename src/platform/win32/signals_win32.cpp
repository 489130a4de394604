// Signal handlers through the C runtime, and the console's end, on Windows.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>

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

namespace {

std::atomic<void (*)(int)> consoleEndNotice{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        void (*notice)(int) = consoleEndNotice.load();
        if (notice == nullptr) return FALSE;
        notice(SIGINT);
        // Returning would let the system end the process at once: it ends
        // when its host exits, or when the system stops waiting for it.
        for (;;) ::Sleep(INFINITE);
    }
    default:
        // Ctrl+C and Ctrl+Break reach the C runtime's signals.
        return FALSE;
    }
}

}  // namespace

void watchConsoleEnd(void (*notice)(int)) {
    consoleEndNotice.store(notice);
    ::SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

void unwatchConsoleEnd() {
    ::SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    consoleEndNotice.store(nullptr);
}

}  // namespace platform
