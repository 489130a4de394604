// The slim lock and condition variable behind platform::Lock and
// platform::Condition.
#include <windows.h>

#include <chrono>

#include "platform/sync.h"

namespace platform {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {

PSRWLOCK srw(void*& native) { return reinterpret_cast<PSRWLOCK>(&native); }

}  // namespace

void Lock::lock() { ::AcquireSRWLockExclusive(srw(native_)); }

bool Lock::try_lock() { return ::TryAcquireSRWLockExclusive(srw(native_)) != FALSE; }

void Lock::unlock() { ::ReleaseSRWLockExclusive(srw(native_)); }

void Condition::notify_all() { ::WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&native_)); }

void Condition::wait(std::unique_lock<Lock>& lock) {
    ::SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&native_), srw(lock.mutex()->native_),
                                INFINITE, 0);
}

std::cv_status Condition::wait_until(std::unique_lock<Lock>& lock, std::chrono::steady_clock::time_point until) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::cv_status::timeout;
    // Whole milliseconds, rounded up so as not to wake before its time; a
    // wait of 49 days or more wakes early, and its caller waits again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const DWORD timeout = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    if (::SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&native_), srw(lock.mutex()->native_),
                                    timeout, 0)) {
        return std::cv_status::no_timeout;
    }
    return std::chrono::steady_clock::now() < until ? std::cv_status::no_timeout : std::cv_status::timeout;
}

}  // namespace platform
