#pragma once
// The pacing of the scaled clock (platform/clock.h) as the platform's waits
// and threads see it. Not for use outside src/platform.
#include <chrono>
#include <cstdint>
#include <memory>

namespace platform::pacing {

// One paced thread.
struct Pacer;
using PacerRef = std::shared_ptr<Pacer>;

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
// condition, a join).
class UntimedWait {
public:
    UntimedWait();
    ~UntimedWait();
    UntimedWait(const UntimedWait&) = delete;
    UntimedWait& operator=(const UntimedWait&) = delete;

private:
    Pacer* pacer_;
};

// While it lives, the calling thread waits for ms of product time at most,
// or for something else that may end its wait first (a condition). slice()
// tells how long to wait for that something next, in real time: zero once
// the product time has come.
class TimedWait {
public:
    explicit TimedWait(std::uint32_t ms);
    ~TimedWait();
    TimedWait(const TimedWait&) = delete;
    TimedWait& operator=(const TimedWait&) = delete;

    std::chrono::steady_clock::duration slice() const;

private:
    Pacer* pacer_;
    double target_;
};

}  // namespace platform::pacing
