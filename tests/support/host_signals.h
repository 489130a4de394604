#pragma once
// A host's own handling of signals, as a host that takes each signal's
// information sets it up (POSIX systems): a handler of its own, its flags
// and the signals it blocks while it runs. For tests that check it comes
// back whole.
#if !defined(_WIN32)
#include <signal.h>

#include <atomic>
#include <string>

namespace testsupport {

// What the host's handler saw last.
struct HostSignalSeen {
    std::atomic<int> calls{0};
    std::atomic<int> signal{0};
    std::atomic<int> code{0};
    std::atomic<int> value{0};
};

inline HostSignalSeen& hostSignalSeen() {
    static HostSignalSeen seen;
    return seen;
}

extern "C" inline void hostSignalHandler(int signal, siginfo_t* info, void*) {
    HostSignalSeen& seen = hostSignalSeen();
    seen.signal.store(signal);
    seen.code.store(info->si_code);
    seen.value.store(info->si_value.sival_int);
    seen.calls.fetch_add(1);
}

inline struct sigaction dispositionOf(int signal) {
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    return action;
}

// The host's handler for the signal: with the signal's information, on the
// alternate stack, restarting, SIGUSR1 and SIGUSR2 blocked while it runs.
// Answers the disposition as the system then tells it.
inline struct sigaction installHostHandler(int signal) {
    struct sigaction action {};
    action.sa_sigaction = &hostSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGUSR1);
    sigaddset(&action.sa_mask, SIGUSR2);
    ::sigaction(signal, &action, nullptr);
    return dispositionOf(signal);
}

// What differs between two dispositions: empty when the handler, the flags
// and the blocked signals are the same.
inline std::string dispositionDifference(const struct sigaction& expected, const struct sigaction& actual) {
    std::string difference;
    const bool info = (expected.sa_flags & SA_SIGINFO) != 0;
    const void* expectedHandler =
        info ? reinterpret_cast<const void*>(expected.sa_sigaction) : reinterpret_cast<const void*>(expected.sa_handler);
    const void* actualHandler = (actual.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<const void*>(actual.sa_sigaction)
                                                                     : reinterpret_cast<const void*>(actual.sa_handler);
    if (expectedHandler != actualHandler) difference += " handler";
    if (expected.sa_flags != actual.sa_flags)
        difference += " flags " + std::to_string(actual.sa_flags) + " not " + std::to_string(expected.sa_flags);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&expected.sa_mask, signal) != sigismember(&actual.sa_mask, signal))
            difference += " blocks " + std::to_string(signal);
    }
    return difference;
}

}  // namespace testsupport
#endif
