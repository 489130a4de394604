#pragma once
// The pacing of the scaled clock (platform/clock.h) as the platform's waits
// and threads see it. Not for use outside src/platform.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform::pacing {

// One paced thread.
struct Pacer;
using PacerRef = std::shared_ptr<Pacer>;

// The paced threads waiting on one condition (a condition variable's
// waiters), under the clock's own lock.
using Waiters = std::vector<Pacer*>;
// Every paced thread waiting on the condition is at work from now on, though
// the system has yet to run it: the clock runs no faster for a thread that
// was told to go on and has not been given a processor. It counts as at work
// until its wait ends (a lock it takes on the way out is part of that).
// then, when given, runs under the clock's lock after that: a wait that
// begins meanwhile begins after it. With keep, the waiters stay on the list
// (a lock's, for waitAgain).
void wake(Waiters& waiters, const std::function<void()>& then = {}, bool keep = false);
// The woken threads still on the list (a lock's, that another thread took
// first) wait again: they are not at work.
void waitAgain(Waiters& waiters);
// How many paced threads are at work (for tests).
int pacedThreadsAtWork();

// A pacer for a thread about to be started by the calling thread, at work
// from now on: null when the calling thread does not pace the clock.
PacerRef forNewThread();
// Makes pacer the calling thread's (at the start of the new thread's body,
// which holds it until it ends; null: none).
void bind(Pacer* pacer);
// The thread of pacer paces the clock no more (its body ended, or it was
// abandoned: from then on it waits as a thread that does not pace).
void leave(Pacer& pacer);

// While it lives, the calling thread waits without a time limit (a lock, a
// condition, a join); on, when given, is the condition's list of waiters.
class UntimedWait {
public:
    explicit UntimedWait(Waiters* on = nullptr);
    ~UntimedWait();
    UntimedWait(const UntimedWait&) = delete;
    UntimedWait& operator=(const UntimedWait&) = delete;

private:
    Pacer* pacer_;
    Waiters* on_;
};

// While it lives, the calling thread waits for ms of product time at most,
// or for something else that may end its wait first (a condition). slice()
// tells how long to wait for that something next, in real time: zero once
// the product time has come.
class TimedWait {
public:
    explicit TimedWait(std::uint32_t ms, Waiters* on = nullptr);
    ~TimedWait();
    TimedWait(const TimedWait&) = delete;
    TimedWait& operator=(const TimedWait&) = delete;

    std::chrono::steady_clock::duration slice() const;
    // Whether a wake() of its condition ended the wait.
    bool woken() const;

private:
    Pacer* pacer_;
    Waiters* on_;
    double target_;
};

}  // namespace platform::pacing
