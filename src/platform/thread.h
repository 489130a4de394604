#pragma once
// Locks and threads.
//
// RecursiveMutex is re-entrant like a Windows critical section, and
// ConditionVariable waits on it (releasing one level of ownership).
// A Thread may start suspended and be resumed; it is never killed: abandon()
// marks it dead and detaches it, and nothing it can reach is freed. An
// abandoned thread stands for one that was stopped: it reaches no device any
// more (currentThreadAbandoned, which the storage I/O controls ask).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sync.h"

namespace platform {

namespace pacing {
struct Pacer;
}  // namespace pacing

class RecursiveMutex {
public:
    // A contended lock is a wait (platform/clock.h: paced threads). The
    // holder's last unlock ends it: a paced thread that waits for the mutex
    // is at work from then on, though the system has yet to run it, until
    // another thread takes the mutex first; then it waits again.
    void lock();
    bool tryLock();
    void unlock();
    // For std::lock_guard and friends.
    bool try_lock() { return tryLock(); }

private:
    std::recursive_mutex mutex_;
    // How many times its owner holds it (touched by the owner only).
    int depth_ = 0;
    // The threads in a contended lock, and the paced ones among them
    // (under the clock's lock).
    std::atomic<int> contending_{0};
    std::vector<pacing::Pacer*> waiters_;
};

// Notified under the mutex its waiters hold. A paced thread it wakes is at
// work from the notification on (platform/clock.h), so notifyOne wakes every
// waiter as notifyAll does: each must check what it waits for, as after any
// wake-up.
class ConditionVariable {
public:
    void wait(RecursiveMutex& mutex);
    // False when the time ran out (ms of scaled product time).
    bool waitFor(RecursiveMutex& mutex, std::uint32_t ms);
    void notifyOne() { notifyAll(); }
    void notifyAll();

private:
    // As std::condition_variable_any: the waiter lets its mutex go under a
    // lock of the variable's own, which a notification takes, so that none
    // falls between the two. Shared: a waiter woken as the variable goes
    // still lets it go.
    std::cv_status waitOn(RecursiveMutex& mutex, std::chrono::steady_clock::duration slice, bool timed);
    std::shared_ptr<Lock> lock_ = std::make_shared<Lock>();
    Condition cv_;
    // The paced threads waiting, under the clock's lock.
    std::vector<pacing::Pacer*> waiters_;
};

std::uint64_t currentThreadId();

// True on a thread whose Thread was abandoned, and on every thread that such
// a thread started through a Thread (before or after it was abandoned):
// what a stopped thread set going stops with it. False on any other thread.
bool currentThreadAbandoned();

class Thread {
public:
    Thread();
    ~Thread();  // joins a started thread that was neither joined nor abandoned
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Creates the thread; with suspended it waits for resume() before running.
    bool start(std::function<void()> body, bool suspended = false);
    void resume();
    // Waits for the thread to end; ms of scaled time, or forever when ms is
    // UINT32_MAX. True when it has ended.
    bool join(std::uint32_t ms = UINT32_MAX);
    // Marks the thread dead and lets it go without waiting; it is not stopped,
    // but from then on currentThreadAbandoned answers true on it.
    void abandon();

    bool started() const;
    bool finished() const;
    bool abandoned() const;
    // The thread's id (as currentThreadId answers it there); valid as soon
    // as start has returned.
    std::uint64_t id() const;

    // What the Thread object and its running body share (thread.cpp).
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform
