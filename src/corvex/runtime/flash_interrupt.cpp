#include "corvex/runtime/flash_interrupt.h"

#include <csignal>
#include <cstddef>

#include "corvex/runtime/interrupt_guard.h"
#include "platform/process.h"

namespace Corvex {

namespace {

// Written from the signal context: a lock-free atomic.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupted flag must be lock-free");

// The notice's 79 characters; its terminating zero stays behind.
constexpr char kNotice[] = "\nInterrupt detected, please wait while any active flash operations complete...\n";
constexpr std::size_t kNoticeLength = sizeof kNotice - 1;
static_assert(kNoticeLength == 79, "notice length");

}  // namespace

extern "C" void flashInterruptCallback(int signalNumber) {
    interrupted.store(true);
#if defined(_WIN32)
    // The C runtime there puts the default action back before it calls a
    // handler: a second Ctrl+C would end the process mid-flash.
    if (InterruptGuard::active()) std::signal(signalNumber, &flashInterruptCallback);
#else
    (void)signalNumber;
#endif
    platform::writeStderrRaw(kNotice, kNoticeLength);
}

bool isFlashInterrupted() { return interrupted.load(); }

void setFlashInterrupted(bool value) { interrupted.store(value); }

}  // namespace Corvex
