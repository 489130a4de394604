#include "corvex/runtime/flash_interrupt.h"

#include <cerrno>
#include <csignal>
#include <cstddef>

#include "platform/process.h"
#include "platform/signals.h"

namespace Corvex {

namespace {

// Written from the signal context: a lock-free atomic.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupted flag must be lock-free");
// Read by the callback (Windows).
std::atomic<bool> handlersInForce{false};

// The notice's 79 characters; its terminating zero stays behind.
constexpr char kNotice[] = "\nInterrupt detected, please wait while any active flash operations complete...\n";
constexpr std::size_t kNoticeLength = sizeof kNotice - 1;
static_assert(kNoticeLength == 79, "notice length");

}  // namespace

extern "C" void flashInterruptCallback(int signalNumber) {
    // The code the signal interrupted may be about to read errno: the
    // write below (and the handler's reinstall) must not change it.
    const int savedError = errno;
    interrupted.store(true);
#if defined(_WIN32)
    // The C runtime there puts the default action back before it calls a
    // handler: a second Ctrl+C would end the process mid-flash.
    if (handlersInForce.load()) {
        platform::SignalDisposition replaced;
        int error = 0;
        platform::setSignalHandler(signalNumber, &flashInterruptCallback, replaced, error);
    }
#else
    (void)signalNumber;
#endif
    platform::writeStderrRaw(kNotice, kNoticeLength);
    errno = savedError;
}

bool isFlashInterrupted() { return interrupted.load(); }

void setFlashInterrupted(bool value) { interrupted.store(value); }

bool interruptHandlersInForce() { return handlersInForce.load(); }

void setInterruptHandlersInForce(bool inForce) { handlersInForce.store(inForce); }

}  // namespace Corvex
