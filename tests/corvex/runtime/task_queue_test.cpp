/*
 * Exercises the task queue and the heartbeat side of its tasks. The queue works on plain pointers,
 * so the tests keep tasks on the stack and check that order is kept, null is refused and no task
 * is destroyed by clearing or dropping the queue. One test hands a task to a consumer thread
 * through waitAndPop. The rest check beat counting, which needs no queue.
 */
#include "corvex/runtime/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/thread.h"

namespace {

using namespace Corvex;

class CountedTask : public SafeTask<CommonMutex> {
public:
    // The counter is optional; when given, it must outlive the task, since the destructor writes
    // through it.
    explicit CountedTask(int* destroyed = nullptr) : SafeTask(30.0), destroyed_(destroyed) {}
    ~CountedTask() override {
        if (destroyed_ != nullptr) ++*destroyed_;
    }
    void run() override {}

private:
    int* destroyed_;
};

TEST(TaskQueue, FirstInFirstOutAndPopNeverWaits) {
    TaskQueue queue;
    EXPECT_EQ(queue.pop(), nullptr);
    EXPECT_TRUE(queue.empty());
    CountedTask a, b, c;
    queue.push(&a);
    queue.push(&b);
    queue.push(&c);
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.pop(), &a);
    EXPECT_EQ(queue.pop(), &b);
    EXPECT_EQ(queue.pop(), &c);
    EXPECT_EQ(queue.pop(), nullptr);
}

TEST(TaskQueue, NullTaskIsRefusedAndNothingIsQueued) {
    TaskQueue queue;
    try {
        queue.push(nullptr);
        FAIL();
    } catch (const TaskQueue::QueueException& e) {
        EXPECT_STREQ(e.what(), "Error accessing task queue\n\tInvalid NULL pointer to task");
    }
    EXPECT_TRUE(queue.empty());
}

TEST(TaskQueue, NeverDeletesItsTasks) {
    int destroyed = 0;
    CountedTask a(&destroyed), b(&destroyed);
    {
        TaskQueue queue;
        queue.push(&a);
        queue.push(&b);
        // Clearing a filled queue and, further down, destroying one that still holds a task are
        // the places where a delete could happen. The counter is read while a and b are still in
        // scope.
        queue.clear();
        EXPECT_EQ(queue.size(), 0u);
        queue.push(&a);
    }
    EXPECT_EQ(destroyed, 0);
}

TEST(TaskQueue, WaitAndPopBlocksUntilAPush) {
    TaskQueue queue;
    CountedTask task;
    std::atomic<TaskInterface*> got{nullptr};
    std::atomic<bool> waiting{false};
    platform::Thread consumer;
    ASSERT_TRUE(consumer.start([&] {
        // Set before the call, so the push may come before the consumer really blocks; waitAndPop
        // has to return the task in either order.
        waiting = true;
        got = queue.waitAndPop();
    }));
    while (!waiting) std::this_thread::yield();
    EXPECT_EQ(got.load(), nullptr);  // nothing pushed yet: it cannot have returned
    queue.push(&task);
    ASSERT_TRUE(consumer.join());
    EXPECT_EQ(got.load(), &task);
    EXPECT_TRUE(queue.empty());
}

TEST(SafeTask, BeatsCountAndKeepTimeoutAndLocation) {
    CountedTask task;  // time-out 30
    EXPECT_EQ(task.getBeats(), 0u);
    // A negative time-out keeps the old one, here 30, while the 0.0 further down is a real value
    // and replaces it.
    EXPECT_EQ(task.beat(-1.0, "f.cpp", 9), 1u);
    EXPECT_EQ(task.getTimeout(), 30.0);
    EXPECT_EQ(task.getLastLocation(), "f.cpp:9");
    // A beat without a location clears the last one, so an old file and line are not reported.
    EXPECT_EQ(task.beat(), 2u);
    EXPECT_EQ(task.getLastLocation(), "");
    EXPECT_EQ(task.beat("g.cpp", 3), 3u);
    EXPECT_EQ(task.getLastLocation(), "g.cpp:3");
    EXPECT_EQ(task.beat(600.0), 4u);
    EXPECT_EQ(task.getTimeout(), 600.0);
    EXPECT_EQ(task.getLastLocation(), "");
    EXPECT_EQ(task.beat(0.0), 5u);
    EXPECT_EQ(task.getTimeout(), 0.0);
    task.reset();
    EXPECT_EQ(task.getBeats(), 0u);
    EXPECT_EQ(task.beat(), 1u);
}

TEST(HeartbeatStub, DoesNothing) {
    HeartbeatStub stub;
    EXPECT_EQ(stub.beat(5.0, "f", 1), 0u);
    EXPECT_EQ(stub.beat(), 0u);
    EXPECT_EQ(stub.getBeats(), 0u);
    EXPECT_EQ(stub.getTimeout(), 0.0);
    EXPECT_EQ(stub.getLastLocation(), "");
}

}  // namespace
