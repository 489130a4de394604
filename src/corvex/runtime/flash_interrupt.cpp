#include "corvex/runtime/flash_interrupt.h"

#include "platform/process.h"

namespace Corvex {

namespace {

// Written from the signal context: a lock-free atomic.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupted flag must be lock-free");

// The notice goes out with its terminating zero byte: 80 bytes.
constexpr char kNotice[] = "\nInterrupt detected, please wait while any active flash operations complete...\n";
static_assert(sizeof kNotice == 80, "notice length");

}  // namespace

extern "C" void flashInterruptCallback(int) {
    interrupted.store(true);
    platform::writeStderrRaw(kNotice, sizeof kNotice);
}

bool isFlashInterrupted() { return interrupted.load(); }

void setFlashInterrupted(bool value) { interrupted.store(value); }

}  // namespace Corvex
