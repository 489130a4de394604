// The scaled clock paced by the threads of a run (platform/clock.h): while a
// paced thread is at work the clock runs at the speed of real time, however
// long the machine takes for that work; only while every paced thread waits
// does it run as many times faster as the scale says, and never past the
// first of their waits' ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/clock_pacing.h"
#include "platform/thread.h"

namespace {

using Steady = std::chrono::steady_clock;

class ScaledClock : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = platform::timeScale();
        platform::setTimeScale(1000.0);
    }
    void TearDown() override { platform::setTimeScale(saved_); }

    // Work of the calling thread (no wait) that lasts at least ms of real
    // time; the product time the clock advanced meanwhile, and the real.
    static void work(double ms, double& product, double& real) {
        const std::uint64_t before = platform::monotonicMs();
        const Steady::time_point start = Steady::now();
        volatile std::uint64_t sum = 0;
        while (std::chrono::duration<double, std::milli>(Steady::now() - start).count() < ms) sum = sum + 1;
        real = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
        product = static_cast<double>(platform::monotonicMs() - before);
    }

private:
    double saved_ = 1.0;
};

TEST_F(ScaledClock, WithoutAPacedThreadEverythingRunsAsScaled) {
    EXPECT_FALSE(platform::pacesClock());
    double product = 0;
    double real = 0;
    work(5, product, real);
    EXPECT_GE(product, 999 * real - 2) << real;
}

// The work of a paced thread costs the product time it costs the machine:
// a machine a hundred times slower makes it a hundred times longer, never
// a thousand times.
TEST_F(ScaledClock, APacedThreadAtWorkHoldsTheClockToRealTime) {
    platform::PacingScope paced;
    EXPECT_TRUE(platform::pacesClock());
    double product = 0;
    double real = 0;
    work(20, product, real);
    EXPECT_LE(product, real + 2) << real;
    EXPECT_GE(product + 2, real) << real;
}

// A thread that a paced thread starts paces the clock too: the clock is
// held while the child works, though its parent waits for it.
TEST_F(ScaledClock, AThreadStartedByAPacedThreadPacesTheClock) {
    platform::PacingScope paced;
    double product = 0;
    double real = 0;
    platform::Thread child;
    ASSERT_TRUE(child.start([&] {
        EXPECT_TRUE(platform::pacesClock());
        work(20, product, real);
    }));
    EXPECT_TRUE(child.join());
    EXPECT_LE(product, real + 2) << real;
}

// While every paced thread waits, the clock runs fast up to the end of the
// first wait: the sleeps end in the order of their product times, each at
// its product time, whatever the machine's speed.
TEST_F(ScaledClock, PacedSleepsEndInTheOrderOfTheirProductTimes) {
    platform::PacingScope paced;
    std::vector<std::uint64_t> ends(3);
    std::atomic<int> order{0};
    std::vector<int> places(3);
    const std::uint64_t start = platform::monotonicMs();
    std::vector<platform::Thread> sleepers(3);
    const std::uint32_t lengths[] = {30000, 10000, 20000};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sleepers[i].start([&, i] {
            platform::sleepMs(lengths[i]);
            ends[i] = platform::monotonicMs() - start;
            places[i] = order++;
        }));
    }
    for (platform::Thread& sleeper : sleepers) EXPECT_TRUE(sleeper.join());
    EXPECT_EQ(places, (std::vector<int>{2, 0, 1}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(ends[i], lengths[i]);
        // Each end comes before the next sleep's: what separates them is
        // the time the threads took to wake, at the speed of real time.
        EXPECT_LT(ends[i], lengths[i] + 5000u) << i;
    }
}

// A thread that waits for a lock another paced thread holds while it works
// does not hold the clock; the holder does.
TEST_F(ScaledClock, AContendedLockIsAWaitAndItsHolderAtWorkHoldsTheClock) {
    platform::PacingScope paced;
    platform::RecursiveMutex lock;
    std::atomic<bool> held{false};
    double product = 0;
    double real = 0;
    platform::Thread holder;
    platform::Thread waiter;
    ASSERT_TRUE(holder.start([&] {
        lock.lock();
        held = true;
        work(20, product, real);
        lock.unlock();
    }));
    while (!held) platform::sleepMs(0);
    ASSERT_TRUE(waiter.start([&] {
        lock.lock();
        lock.unlock();
    }));
    EXPECT_TRUE(holder.join());
    EXPECT_TRUE(waiter.join());
    EXPECT_LE(product, real + 2) << real;
}

// The holder's last unlock of a contended lock ends its waiter's wait: the
// waiter is at work from then on, though the system has yet to run it, so
// the clock runs no faster meanwhile. An unlock that leaves the lock held
// (its holder took it twice) ends no wait.
TEST_F(ScaledClock, AContendedLockLetGoHasItsWaiterAtWorkAtOnce) {
    platform::PacingScope paced;
    for (int round = 0; round < 20; ++round) {
        platform::RecursiveMutex lock;
        std::atomic<bool> release{false};
        lock.lock();
        lock.lock();
        platform::Thread waiter;
        ASSERT_TRUE(waiter.start([&] {
            lock.lock();
            // At work until told.
            while (!release) std::this_thread::yield();
            lock.unlock();
        }));
        // The waiter in its lock: this thread alone is at work.
        while (platform::pacing::pacedThreadsAtWork() != 1) std::this_thread::yield();
        lock.unlock();
        EXPECT_EQ(platform::pacing::pacedThreadsAtWork(), 1) << round;
        lock.unlock();
        EXPECT_EQ(platform::pacing::pacedThreadsAtWork(), 2) << round;
        release = true;
        EXPECT_TRUE(waiter.join());
    }
}

// Of two threads that a last unlock woke, the one the other beat to the
// lock waits again: while the winner sleeps with the lock held, every paced
// thread waits, and the clock runs fast.
TEST_F(ScaledClock, AWokenWaiterThatLostTheLockWaitsAgain) {
    platform::PacingScope paced;
    platform::RecursiveMutex lock;
    lock.lock();
    std::atomic<int> taken{0};
    double sleptReal = 0;
    const auto body = [&] {
        lock.lock();
        if (taken++ == 0) {
            const Steady::time_point start = Steady::now();
            platform::sleepMs(5000);
            sleptReal = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
        }
        lock.unlock();
    };
    platform::Thread first;
    platform::Thread second;
    ASSERT_TRUE(first.start(body));
    ASSERT_TRUE(second.start(body));
    // Both in their lock: this thread alone is at work.
    while (platform::pacing::pacedThreadsAtWork() != 1) std::this_thread::yield();
    lock.unlock();
    EXPECT_TRUE(first.join());
    EXPECT_TRUE(second.join());
    EXPECT_LT(sleptReal, 2500.0);
}

// A thread that joins another is at work from the other's end on, though
// the system has yet to run it: a paced thread that watches meanwhile never
// finds itself alone at work.
TEST_F(ScaledClock, AJoinerIsAtWorkFromTheEndOfTheThreadItJoins) {
    platform::PacingScope paced;
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> joined{false};
        std::atomic<int> fewest{99};
        platform::Thread watcher;
        platform::Thread ending;
        ASSERT_TRUE(watcher.start([&] {
            for (;;) {
                const int atWork = platform::pacing::pacedThreadsAtWork();
                // Counted only while this thread's own join is still to come.
                if (joined) break;
                fewest = std::min(fewest.load(), atWork);
            }
        }));
        // It ends once this thread waits in its join.
        ASSERT_TRUE(ending.start([&] {
            while (platform::pacing::pacedThreadsAtWork() != 2) std::this_thread::yield();
        }));
        EXPECT_TRUE(ending.join());
        joined = true;
        EXPECT_TRUE(watcher.join());
        EXPECT_GE(fewest.load(), 2) << round;
    }
}

// A thread that the condition it waits on tells to go on is at work from
// that moment, though the system has yet to run it: the clock does not run
// fast meanwhile. Here the waiter cannot run (the notifier keeps the lock
// it must take again) while the notifier sleeps: the sleep lasts its
// product time in real time. Once the waiter has gone on, the clock runs
// fast again while every paced thread waits.
TEST_F(ScaledClock, ANotifiedWaiterHoldsTheClockUntilItRuns) {
    platform::PacingScope paced;
    for (const bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "waitFor" : "wait");
        platform::RecursiveMutex lock;
        platform::ConditionVariable condition;
        bool waiting = false;  // under lock
        bool told = false;
        platform::Thread waiter;
        ASSERT_TRUE(waiter.start([&] {
            lock.lock();
            waiting = true;
            while (!told) timed ? static_cast<void>(condition.waitFor(lock, 1000000)) : condition.wait(lock);
            lock.unlock();
        }));
        // The waiter lets the lock go only in its wait.
        lock.lock();
        while (!waiting) {
            lock.unlock();
            platform::sleepMs(0);
            lock.lock();
        }
        told = true;
        condition.notifyOne();
        // Real milliseconds of a sleep of ms.
        const auto sleepTakes = [](std::uint32_t ms) {
            const Steady::time_point start = Steady::now();
            platform::sleepMs(ms);
            return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
        };
        EXPECT_GE(sleepTakes(50), 45.0);
        lock.unlock();
        EXPECT_TRUE(waiter.join());
        EXPECT_LT(sleepTakes(2000), 1000.0);
    }
}

// An abandoned thread paces the clock no more: what it still does is no
// part of the paced run.
TEST_F(ScaledClock, AnAbandonedThreadPacesTheClockNoMore) {
    platform::PacingScope paced;
    std::atomic<bool> abandoned{false};
    std::atomic<bool> done{false};
    double product = 0;
    double real = 0;
    platform::Thread worker;
    ASSERT_TRUE(worker.start([&] {
        while (!abandoned) {
        }
        // On a busy machine this thread may work before the other has
        // begun its wait: a few rounds, the later ones within the wait.
        for (int round = 0; round < 10; ++round) {
            work(5, product, real);
            if (product >= 100 * real) break;
        }
        done = true;
    }));
    worker.abandon();
    abandoned = true;
    // This thread waits (a second at a time); the abandoned one works: the
    // clock runs fast.
    while (!done) platform::sleepMs(1000);
    EXPECT_GE(product, 100 * real) << real;
}

}  // namespace
