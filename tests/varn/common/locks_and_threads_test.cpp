/*
 * Exercises the mutexes, the thread runner, the thread list and the stopwatch through what a
 * caller can see. The bodies handed to startThread live on the test's stack and are joined before
 * their scope ends; the join also makes a body's plain members readable from the test's thread.
 * Atomic flags serve the one test that looks at a body while its thread may still run. Apart from
 * one reading of the real clock, time comes from a fake one, so elapsed values are exact.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "varn/common/process_mutex.h"
#include "varn/common/stopwatch.h"
#include "varn/common/thread_runner.h"

namespace {

using Common::Synchronization::ProcessMutex;
using Common::Synchronization::RecursiveProcessMutex;
using Common::Synchronization::ScopedMutexLock;
using Common::Synchronization::Threadable;

class LockingBody : public Threadable {
public:
    explicit LockingBody(RecursiveProcessMutex& mutex) : mutex_(mutex) {}
    void operator()() override {
        // Set before the lock is asked for, so the test can wait until the thread has come this
        // far while the mutex is still held.
        trying = true;
        ScopedMutexLock<RecursiveProcessMutex> hold(mutex_);
        acquired = true;
    }
    std::atomic<bool> trying{false};
    std::atomic<bool> acquired{false};

private:
    RecursiveProcessMutex& mutex_;
};

TEST(RecursiveProcessMutex, AnotherThreadGetsItOnlyAfterTheOutermostUnlock) {
    RecursiveProcessMutex mutex;
    mutex.lock();
    mutex.lock();
    mutex.lock();
    EXPECT_EQ(mutex.depth(), 3u);
    LockingBody body(mutex);
    Common::ThreadHandle* handle = Common::startThread(body);
    ASSERT_NE(handle, nullptr);
    while (!body.trying) std::this_thread::yield();
    mutex.unlock();
    mutex.unlock();
    // Two of three unlocks leave depth 1, so the thread must still be shut out; a mutex freed by
    // the first unlock could let it in here.
    EXPECT_FALSE(body.acquired);
    EXPECT_EQ(mutex.depth(), 1u);
    mutex.unlock();
    Common::ThreadHandle::join(handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(body.acquired);
    EXPECT_EQ(mutex.depth(), 0u);
    // An unlock too many changes nothing.
    mutex.unlock();
    EXPECT_EQ(mutex.depth(), 0u);
    ScopedMutexLock<RecursiveProcessMutex> again(mutex);
    EXPECT_EQ(mutex.depth(), 1u);
}

TEST(ProcessMutex, TheHolderMayLockAgain) {
    ProcessMutex mutex;
    ScopedMutexLock<ProcessMutex> outer(mutex);
    // A mutex that refused its own holder would block here for good, so reaching the end is the
    // check.
    ScopedMutexLock<ProcessMutex> inner(&mutex);
    ScopedMutexLock<ProcessMutex> none(static_cast<ProcessMutex*>(nullptr));
    SUCCEED();
}

class RecordingBody : public Threadable {
public:
    void operator()() override { order.push_back(1); }
    void postRun() override { order.push_back(2); }
    // Written by the thread without a lock, so it may be read only after the join.
    std::vector<int> order;
};

TEST(ThreadRunner, RunsTheBodyThenThePostRunHook) {
    RecordingBody body;
    Common::ThreadHandle* handle = Common::startThread(body);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(handle->id(), 0u);
    Common::ThreadHandle::join(handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(body.order, (std::vector<int>{1, 2}));
    Common::ThreadHandle::join(handle);  // an empty handle: nothing happens
    Common::ThreadHandle::detach(handle);
    EXPECT_EQ(handle, nullptr);
}

TEST(ThreadList, AddReplacesTheSameThreadAndJoinAllEmptiesTheCells) {
    RecordingBody first, second;
    auto* cellA = new Common::ThreadList::Cell(Common::startThread(first));
    auto* cellB = new Common::ThreadList::Cell(*cellA);  // the same thread again
    auto* cellC = new Common::ThreadList::Cell(Common::startThread(second));
    auto* emptyCell = new Common::ThreadList::Cell(nullptr);

    Common::ThreadList list;
    list.add(emptyCell);
    list.add(cellA);
    list.add(cellB);
    EXPECT_EQ(list.size(), 2u);  // cellA's entry replaced; the empty cell stays
    list.add(cellC);
    EXPECT_EQ(list.size(), 3u);

    // Joining sets the cells to null but keeps them listed, so the size stays 3.
    list.joinAll();
    EXPECT_EQ(*cellB, nullptr);
    EXPECT_EQ(*cellC, nullptr);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(first.order, (std::vector<int>{1, 2}));
    EXPECT_EQ(second.order, (std::vector<int>{1, 2}));

    delete cellA;  // no longer listed; its handle went with cellB
    list.closeAll();  // frees the listed cells
    EXPECT_EQ(list.size(), 0u);

    Common::ThreadList other;
    Common::ThreadList::Cell kept = nullptr;
    // This cell is on the stack, so the list is emptied with clear; closeAll would delete it.
    other.add(&kept);
    other.clear();
    EXPECT_EQ(other.size(), 0u);
}

TEST(Stopwatch, ReadsTheMonotonicClock) {
    testsupport::FakeClock clock;
    clock.advance(123456);
    Common::Stopwatch watch(clock);
    EXPECT_FLOAT_EQ(watch.elapsedSeconds(), 0.0f);
    clock.advance(1500);
    EXPECT_FLOAT_EQ(watch.elapsedSeconds(), 1.5f);
    Common::Stopwatch real;
    EXPECT_GE(real.elapsedSeconds(), 0.0f);
}

}  // namespace
