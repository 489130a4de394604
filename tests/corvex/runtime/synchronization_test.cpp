/*
 * Exercises the mutex, condition variable, recursive mutex and scoped lock, mostly by looking at a
 * lock from a second thread. That is needed because the locks are reentrant: the holder's own
 * attempt succeeds and proves nothing about whether the lock is free. Results come back through
 * captured locals, which are read after a join or are atomic where both threads are running.
 * CountingLock replaces a real lock where calls must be counted or made to fail.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "corvex/runtime/common_condition_variable.h"
#include "corvex/runtime/common_lock.h"
#include "corvex/runtime/common_mutex.h"
#include "corvex/runtime/common_recursive_mutex.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

using namespace Corvex;

// Runs body on another thread and waits for it.
template <class Body>
void onOtherThread(Body body) {
    // The join before returning keeps the caller's captured locals alive for the whole run of body
    // and makes its writes visible afterwards. A failed assertion here leaves only this helper,
    // not the calling test.
    platform::Thread t;
    ASSERT_TRUE(t.start(body));
    ASSERT_TRUE(t.join());
}

TEST(CommonMutex, TryLockAnswersZeroWhenTakenAndOneWhenBusy) {
    CommonMutex m;
    EXPECT_EQ(m.tryLock(), 0);
    // Neither answer of tryLock is -1, so a body that never ran cannot pass for a result.
    int fromOther = -1;
    onOtherThread([&] { fromOther = m.tryLock(); });
    EXPECT_EQ(fromOther, 1);
    m.unlock();
    onOtherThread([&] {
        fromOther = m.tryLock();
        if (fromOther == 0) m.unlock();
    });
    EXPECT_EQ(fromOther, 0);
}

TEST(CommonMutex, IsReentrantForItsOwner) {
    CommonMutex m;
    m.lock();
    m.lock();
    // A successful tryLock by the owner adds a level too: two locks and this one make three, and
    // the two unlocks below leave one.
    EXPECT_EQ(m.tryLock(), 0);
    m.unlock();
    m.unlock();
    int fromOther = -1;
    onOtherThread([&] { fromOther = m.tryLock(); });
    EXPECT_EQ(fromOther, 1);  // one level still held
    m.unlock();
}

TEST(CommonConditionVariable, WaitReleasesTheMutexUntilNotified) {
    CommonMutex m;
    CommonConditionVariable cv;
    bool ready = false;
    // Held before the thread starts, so the notification cannot come before the wait: the thread
    // blocks on the mutex until wait() releases it. The same mutex guards the plain bool, and the
    // loop rechecks it after a wakeup without cause.
    m.lock();
    platform::Thread t;
    ASSERT_TRUE(t.start([&] {
        m.lock();
        ready = true;
        cv.notifyAll();
        m.unlock();
    }));
    while (!ready) EXPECT_EQ(cv.wait(&m), 0);
    m.unlock();
    EXPECT_TRUE(t.join());
}

TEST(CommonConditionVariable, WaitWithoutMutexThrows) {
    CommonConditionVariable cv;
    try {
        cv.wait(nullptr);
        FAIL();
    } catch (const CommonConditionVariableInterface::FailedWaitConditionVarException& e) {
        EXPECT_STREQ(e.what(), "Failed to wait on condition variable\n\tNULL Mutex Pointer");
    }
}

using RecursiveMutex = CommonRecursiveMutex<CommonMutex, CommonConditionVariable>;

TEST(CommonRecursiveMutex, OtherThreadWaitsForTheLastUnlock) {
    RecursiveMutex m;
    m.lock();
    m.lock();
    m.lock();
    EXPECT_EQ(m.recursionCount(), 3);

    std::atomic<bool> acquired{false};
    std::atomic<int> countSeen{0};
    platform::Thread t;
    ASSERT_TRUE(t.start([&] {
        m.lock();
        acquired = true;
        countSeen = m.recursionCount();
        m.unlock();
    }));
    m.unlock();
    m.unlock();
    // Still ours: one level left, whatever the other thread has done.
    EXPECT_EQ(m.recursionCount(), 1);
    EXPECT_FALSE(acquired.load());
    m.unlock();
    ASSERT_TRUE(t.join());
    EXPECT_TRUE(acquired.load());
    // The count starts afresh for the new owner: one lock gives 1, with nothing left over from the
    // three levels before.
    EXPECT_EQ(countSeen.load(), 1);
    EXPECT_EQ(m.recursionCount(), 0);
}

TEST(CommonRecursiveMutex, UnlockByNonOwnerChangesNothing) {
    RecursiveMutex m;
    m.lock();
    m.lock();
    onOtherThread([&] { m.unlock(); });
    EXPECT_EQ(m.recursionCount(), 2);
    m.unlock();
    m.unlock();
    m.unlock();  // not owned: ignored
    EXPECT_EQ(m.recursionCount(), 0);
    // Had the ignored unlock taken the count below zero, this lock would not bring it to 1.
    m.lock();
    EXPECT_EQ(m.recursionCount(), 1);
    m.unlock();
}

// A thread that waits for the lock in slices is told after each slice that
// ends with the lock still held (by the owner, who waits on something else
// meanwhile), never once it has the lock, and has it once the owner lets go;
// for its owner it is taken again at once.
TEST(CommonRecursiveMutex, LockWaitingTellsTheWaiterWhileTheLockIsHeld) {
    // Makes the platform clock run a thousand times faster so the waits cost little real time. The
    // scale reaches beyond this test, so it is set back to 1 at the end.
    platform::setTimeScale(1000);
    RecursiveMutex m;
    m.lock();
    std::atomic<int> told{0};
    std::atomic<bool> acquired{false};
    int toldOnceAcquired = -1;
    platform::Thread t;
    ASSERT_TRUE(t.start([&] {
        m.lockWaiting(100, [&] { ++told; });
        acquired = true;
        // Taken between the two lockWaiting calls, so the later comparison with told shows that
        // the second call, made by the owner, reported no wait. It is a plain int because the test
        // reads it after the join.
        toldOnceAcquired = told.load();
        m.lockWaiting(100, [&] { ++told; });  // its own: taken again at once
        m.unlock();
        m.unlock();
    }));
    while (told.load() < 3) platform::sleepMs(10);
    EXPECT_FALSE(acquired.load());
    m.unlock();
    ASSERT_TRUE(t.join());
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(told.load(), toldOnceAcquired);
    EXPECT_EQ(m.recursionCount(), 0);
    platform::setTimeScale(1);
}

// A failing lock() throws before it counts, while unlock() counts before it throws, so the tests
// can see an unlock whose exception was swallowed.
class CountingLock : public SynchronizableInterface {
public:
    void lock() override {
        if (failLock) throw std::runtime_error("lock failed");
        ++locks;
    }
    void unlock() override {
        ++unlocks;
        throw std::runtime_error("unlock failed");  // must not leave the destructor
    }
    bool failLock = false;
    int locks = 0;
    int unlocks = 0;
};

TEST(CommonLock, GuardedBlockRunsOnceUnderTheLock) {
    CountingLock target;
    int runs = 0;
    CORVEX_GUARDED(&target) {
        EXPECT_EQ(target.locks, 1);
        EXPECT_EQ(target.unlocks, 0);
        ++runs;
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(target.unlocks, 1);
}

TEST(CommonLock, NullTargetLocksNothingAndBlockStillRuns) {
    int runs = 0;
    CORVEX_GUARDED(static_cast<SynchronizableInterface*>(nullptr)) { ++runs; }
    EXPECT_EQ(runs, 1);
}

TEST(CommonLock, ThrowingBlockReleasesTheLock) {
    CommonMutex m;
    EXPECT_THROW(
        {
            CORVEX_GUARDED(&m) { throw std::runtime_error("x"); }
        },
        std::runtime_error);
    // Asked from another thread, because this one would get 0 from the reentrant mutex even if the
    // block had left it locked.
    int fromOther = -1;
    onOtherThread([&] {
        fromOther = m.tryLock();
        if (fromOther == 0) m.unlock();
    });
    EXPECT_EQ(fromOther, 0);
}

TEST(CommonLock, LockFailureIsSwallowedOnlyWithoutRethrow) {
    CountingLock target;
    target.failLock = true;
    EXPECT_THROW(CommonLock(&target, true), std::runtime_error);
    {
        CommonLock quiet(&target, false);
        // True although the lock was not taken, so pass() does not tell a caller that the target
        // is held.
        EXPECT_TRUE(quiet.pass());
    }
    EXPECT_EQ(target.unlocks, 0);  // nothing was locked, nothing is unlocked
}

}  // namespace
