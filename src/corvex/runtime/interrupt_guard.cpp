/*
 * Counts the living guards and swaps signal handlers only when that count leaves zero or returns
 * to it. The first guard clears the interrupted flag and runs install, which stores each earlier
 * handler in saved; the last one clears the flag again and runs restore, which puts back those
 * that were stored. A signal whose handler cannot be set is skipped and the others still go on.
 * Only the count is atomic, so the rest of saved relies on guards staying on one thread.
 */
#include "corvex/runtime/interrupt_guard.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <exception>

#include "corvex/runtime/common_signal_handler.h"
#include "corvex/runtime/flash_interrupt.h"
#include "platform/process.h"

namespace Corvex {
namespace {

// The signals taken as an interrupt, where the system has them.
constexpr int kInterrupts[] = {
    SIGINT,
#ifdef SIGTERM
    SIGTERM,
#endif
#ifdef SIGHUP
    SIGHUP,
#endif
#ifdef SIGQUIT
    SIGQUIT,
#endif
#ifdef SIGBREAK
    SIGBREAK,
#endif
};
constexpr std::size_t kInterruptCount = sizeof kInterrupts / sizeof kInterrupts[0];

struct Saved {
    // Read by the interrupt callback (Windows): lock-free.
    std::atomic<int> guards{0};
    CommonSignalHandler::SignalFunction interrupts[kInterruptCount] = {};
    // True only while the entry of interrupts at the same index came from install; without it
    // restore would set a null entry for a signal that was never taken.
    bool installed[kInterruptCount] = {};
#ifdef SIGPIPE
    CommonSignalHandler::SignalFunction brokenPipe = SIG_DFL;
    bool pipeIgnored = false;
#endif
};

// Constant-initialised, trivially destroyed: nothing to destroy at unload.
Saved saved;
static_assert(std::atomic<int>::is_always_lock_free, "the guard count is read from a signal handler");

// Each handler is swapped in one step, so that no moment is left with the
// default action in force.
void install() {
    for (std::size_t i = 0; i < kInterruptCount; ++i) {
        try {
            saved.interrupts[i] = CommonSignalHandler::setSignalHandler(kInterrupts[i], &flashInterruptCallback);
            saved.installed[i] = true;
        } catch (const std::exception&) {
            saved.installed[i] = false;
        }
    }
#ifdef SIGPIPE
    try {
        saved.brokenPipe = CommonSignalHandler::setSignalHandler(SIGPIPE, SIG_IGN);
        saved.pipeIgnored = true;
    } catch (const std::exception&) {
        saved.pipeIgnored = false;
    }
#endif
    platform::watchConsoleEnd(&flashInterruptCallback);
}

void restore() {
    platform::unwatchConsoleEnd();
    for (std::size_t i = 0; i < kInterruptCount; ++i) {
        if (!saved.installed[i]) continue;
        try {
            CommonSignalHandler::setSignalHandler(kInterrupts[i], saved.interrupts[i]);
        } catch (const std::exception&) {
        }
        saved.installed[i] = false;
    }
#ifdef SIGPIPE
    if (saved.pipeIgnored) {
        try {
            CommonSignalHandler::setSignalHandler(SIGPIPE, saved.brokenPipe);
        } catch (const std::exception&) {
        }
        saved.pipeIgnored = false;
    }
#endif
}

}  // namespace

InterruptGuard::InterruptGuard() {
    // The old count decides: 0 to 1 installs, 1 to 2 returns at once. An inner guard thus neither
    // wipes an interrupt already flagged nor saves our own callback as the earlier handler.
    if (saved.guards++ > 0) return;
    // Cleared before the handlers go in, so a signal caught by them is not wiped.
    setFlashInterrupted(false);
    install();
}

InterruptGuard::~InterruptGuard() {
    if (--saved.guards > 0) return;
    setFlashInterrupted(false);
    restore();
}

bool InterruptGuard::active() { return saved.guards.load() > 0; }

}  // namespace Corvex
