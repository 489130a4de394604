#pragma once
// A plain lock and a condition for the platform's own waits (the scaled
// clock, threads, ConditionVariable).
//
// Elsewhere they are std::mutex and std::condition_variable. On Windows they
// are the system's slim lock and condition variable: MinGW's std::mutex and
// std::condition_variable wait on semaphores and events, and under Wine every
// such wait and wake-up is a round trip to its server (a wait woken by
// another thread takes 0.3 ms there, 25 us on these).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

#if defined(_WIN32)

class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock();
    bool try_lock();
    void unlock();

private:
    friend class Condition;
    void* native_ = nullptr;  // an SRWLOCK, unlocked
};

class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    void notify_all();
    void wait(std::unique_lock<Lock>& lock);
    template <class Done>
    void wait(std::unique_lock<Lock>& lock, Done done) {
        while (!done()) wait(lock);
    }
    // Until a notification or `until`, a millisecond late at most.
    std::cv_status wait_until(std::unique_lock<Lock>& lock, std::chrono::steady_clock::time_point until);
    template <class Rep, class Period>
    std::cv_status wait_for(std::unique_lock<Lock>& lock, std::chrono::duration<Rep, Period> time) {
        return wait_until(lock, std::chrono::steady_clock::now() +
                                    std::chrono::ceil<std::chrono::steady_clock::duration>(time));
    }

private:
    void* native_ = nullptr;  // a CONDITION_VARIABLE
};

#else

using Lock = std::mutex;
using Condition = std::condition_variable;

#endif

}  // namespace platform
