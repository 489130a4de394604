// Signal dispositions on POSIX systems: sigaction, whole.
#include <signal.h>

#include <cerrno>

#include "platform/signals.h"

namespace platform {

// Fills previous with the disposition that was in force, which restoreSignalDisposition can put
// back later. SA_RESTART lets many system calls the handler interrupts resume instead of failing
// with EINTR. error is written only on failure.
bool setSignalHandler(int signal, SignalHandler handler, SignalDisposition& previous, int& error) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(signal, &action, &previous.action) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool restoreSignalDisposition(int signal, const SignalDisposition& saved, int& error) {
    if (::sigaction(signal, &saved.action, nullptr) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// Looks before it installs, so success has two forms: true with taken false means the signal was
// left alone, and only taken tells the caller that there is something to give back.
bool takeOverSignal(int signal, SignalHandler handler, SignalDisposition& previous, bool& taken, int& error) {
    taken = false;
    if (::sigaction(signal, nullptr, &previous.action) != 0) {
        error = errno;
        return false;
    }
    // An ignored signal stays ignored, as nohup arranges for SIGHUP.
    if (handlerOf(previous) == SIG_IGN) return true;
    if (!setSignalHandler(signal, handler, previous, error)) return false;
    taken = true;
    return true;
}

bool giveBackSignal(int signal, SignalHandler ours, const SignalDisposition& saved, bool& restored, int& error) {
    restored = false;
    SignalDisposition current;
    if (::sigaction(signal, nullptr, &current.action) != 0) {
        error = errno;
        return false;
    }
    // Another handler was installed since, and putting saved back would undo it; this answers true
    // with restored still false.
    if (handlerOf(current) != ours) return true;
    if (!restoreSignalDisposition(signal, saved, error)) return false;
    restored = true;
    return true;
}

SignalHandler handlerOf(const SignalDisposition& disposition) {
    // The function's address either way: the two members share it.
    if ((disposition.action.sa_flags & SA_SIGINFO) != 0)
        return reinterpret_cast<SignalHandler>(reinterpret_cast<void (*)()>(disposition.action.sa_sigaction));
    return disposition.action.sa_handler;
}

void watchConsoleEnd(void (*)(int)) {}

void unwatchConsoleEnd() {}

}  // namespace platform
