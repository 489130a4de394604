/*
 * Checks how a CommonThread is started, joined and abandoned. The entry functions report back
 * through the object passed as their void pointer: one stores the id seen inside the thread, the
 * other waits for a mutex held by the test. That object lives on the test's stack, so each test
 * waits for its thread to finish with it before returning.
 */
#include "corvex/runtime/common_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/thread.h"

namespace {

using Corvex::CommonThread;

std::uint32_t storeThreadId(void* argument) {
    static_cast<std::atomic<std::uint64_t>*>(argument)->store(CommonThread::currentThreadId());
    return 0;
}

TEST(CommonThread, StartRunsTheEntryAndKnowsItsIdAtOnce) {
    std::atomic<std::uint64_t> seen{0};
    CommonThread thread;
    EXPECT_EQ(thread.start(&storeThreadId, &seen), 1u);
    const std::uint64_t id = thread.getThreadId();
    EXPECT_NE(id, 0u);
    thread.join();
    EXPECT_EQ(seen.load(), id);
    EXPECT_NE(id, CommonThread::currentThreadId());
}

TEST(CommonThread, NullEntryCreatesNothing) {
    CommonThread thread;
    try {
        thread.start(nullptr, nullptr);
        FAIL();
    } catch (const CommonThread::FailedCreateThreadException& e) {
        EXPECT_STREQ(e.what(), "Failed to create thread\n\tNull Function Pointer");
    }
    EXPECT_EQ(thread.getThreadId(), 0u);
    EXPECT_THROW(thread.join(), CommonThread::FailedJoinThreadException);
    EXPECT_THROW(thread.kill(), CommonThread::FailedKillThreadException);
}

TEST(CommonThread, JoinOfAnEndedThreadReturnsAndReleasesIt) {
    std::atomic<std::uint64_t> seen{0};
    CommonThread thread;
    thread.start(&storeThreadId, &seen);
    while (seen.load() == 0) std::this_thread::yield();
    thread.join();
    // The handle is released: a second join has nothing to wait for.
    EXPECT_THROW(thread.join(), CommonThread::FailedJoinThreadException);
}

struct Gate {
    platform::RecursiveMutex mutex;
    std::atomic<bool> done{false};
};

std::uint32_t passGate(void* argument) {
    auto* gate = static_cast<Gate*>(argument);
    gate->mutex.lock();
    gate->mutex.unlock();
    gate->done = true;
    return 0;
}

TEST(CommonThread, KillAbandonsWithoutStoppingOrWaiting) {
    Gate gate;
    // Locked before the start, so the thread cannot pass the gate before the unlock further down.
    gate.mutex.lock();
    {
        CommonThread thread;
        thread.start(&passGate, &gate);
        // A kill that joined would hang here. It gives up the handle too, so the second kill
        // throws.
        thread.kill();  // returns although the thread is blocked
        EXPECT_THROW(thread.kill(), CommonThread::FailedKillThreadException);
    }
    EXPECT_FALSE(gate.done.load());
    // The abandoned thread still uses gate. Setting done is its last access, so the loop below
    // keeps gate alive until then.
    gate.mutex.unlock();
    while (!gate.done.load()) std::this_thread::yield();
}

}  // namespace
