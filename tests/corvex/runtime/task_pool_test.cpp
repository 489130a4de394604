#include "corvex/runtime/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "platform/clock.h"

namespace {

using namespace Corvex;
using Pool = TaskPool<CommonThread>;
using Worker = TaskWorker<CommonThread>;

// A fake clock that hands every sleep to the test, so that the test acts
// between two polls of the supervisor.
class StepClock : public platform::Clock {
public:
    std::uint64_t monotonicMs() override { return fake.monotonicMs(); }
    void sleepMs(std::uint32_t ms) override {
        fake.sleepMs(ms);
        if (onSleep) onSleep(fake.monotonicMs());
    }
    testsupport::FakeClock fake;
    std::function<void(std::uint64_t)> onSleep;
};

// Order of runs, shared by the tasks of one test.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<std::uint64_t> threads;
    void add(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(name);
        threads.push_back(CommonThread::currentThreadId());
    }
};

// Time-out 0: never timed out. The fake clock lets the supervisor poll far
// faster than a real thread runs, so only tasks the test steps itself (the
// gated ones) carry a time-out.
class QuickTask : public SafeTask<CommonMutex> {
public:
    QuickTask(Journal& journal, std::string name, bool throws = false)
        : SafeTask(0.0), journal_(journal), name_(std::move(name)), throws_(throws) {}
    void run() override {
        journal_.add(name_);
        if (throws_) throw std::runtime_error("task failed on purpose");
    }

private:
    Journal& journal_;
    std::string name_;
    bool throws_;
};

// Runs until the test opens its gate; beats only when the test beats it.
class GatedTask : public SafeTask<CommonMutex> {
public:
    explicit GatedTask(double timeout, StepClock* clock = nullptr) : SafeTask(timeout), clock_(clock) {}
    void run() override {
        thread = CommonThread::currentThreadId();
        started = true;
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
        finished = true;
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    std::string getLastLocation() override {
        if (clock_ != nullptr) locationReadAt = clock_->monotonicMs();
        return SafeTask::getLastLocation();
    }
    void waitStarted() {
        while (!started) std::this_thread::yield();
    }

    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<std::uint64_t> thread{0};
    std::atomic<std::uint64_t> locationReadAt{0};

private:
    StepClock* clock_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Tasks whose worker was abandoned: kept for the life of the process, as
// their owner in the product keeps them.
std::vector<std::unique_ptr<GatedTask>>& abandonedTasks() {
    static auto* tasks = new std::vector<std::unique_ptr<GatedTask>>();
    return *tasks;
}

TEST(TaskPool, EmptyQueueAnswersAtOnceWithoutAThread) {
    StepClock clock;
    Pool pool(1, true, clock);
    TaskQueue queue;
    EXPECT_TRUE(pool.run(&queue));
    EXPECT_EQ(clock.fake.sleeps(), 0u);
    try {
        pool.run(nullptr);
        FAIL();
    } catch (const Pool::InvalidNullTaskQueueException& e) {
        EXPECT_STREQ(e.what(), "Task queue NULL");
    }
}

TEST(TaskPool, OneWorkerRunsQuickTasksInOrderOnOneThread) {
    StepClock clock;
    Journal journal;
    QuickTask a(journal, "a"), b(journal, "b"), c(journal, "c");
    TaskQueue queue;
    for (TaskInterface* task : {static_cast<TaskInterface*>(&a), static_cast<TaskInterface*>(&b),
                                static_cast<TaskInterface*>(&c)})
        queue.push(task);
    Pool pool(1, true, clock);
    EXPECT_TRUE(pool.run(&queue));
    EXPECT_EQ(journal.names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(journal.threads[0], journal.threads[1]);
    EXPECT_EQ(journal.threads[1], journal.threads[2]);
    EXPECT_NE(journal.threads[0], CommonThread::currentThreadId());
    EXPECT_GE(clock.fake.sleeps(), 1u);
    EXPECT_EQ(clock.fake.monotonicMs() % Pool::kDefaultPeriodMs, 0u);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(a.getBeats(), 1u);  // reset before the run, one beat after it
}

TEST(TaskPool, ThrowingTaskIsReportedAndTheWorkerGoesOn) {
    StepClock clock;
    Journal journal;
    QuickTask bad(journal, "bad", true), good(journal, "good");
    TaskQueue queue;
    queue.push(&bad);
    queue.push(&good);
    Pool pool(1, true, clock);
    testing::internal::CaptureStderr();
    const bool result = pool.run(&queue);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result);
    EXPECT_NE(err.find("Tasks should not throw exceptions\n!task failed on purpose\n"), std::string::npos);
    EXPECT_EQ(journal.names, (std::vector<std::string>{"bad", "good"}));
    EXPECT_EQ(journal.threads[0], journal.threads[1]);
}

// Throws something that is not a standard exception.
class ForeignThrowTask : public SafeTask<CommonMutex> {
public:
    explicit ForeignThrowTask(Journal& journal) : SafeTask(0.0), journal_(journal) {}
    void run() override {
        journal_.add("foreign");
        throw 42;
    }

private:
    Journal& journal_;
};

TEST(TaskWorker, ForeignExceptionEndsTheWorkerAsDead) {
    Journal journal;
    ForeignThrowTask foreign(journal);
    QuickTask next(journal, "next");
    TaskQueue queue;
    queue.push(&foreign);
    queue.push(&next);
    Worker worker(&queue);
    testing::internal::CaptureStderr();
    worker.start();
    worker.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Thread died without any explanation\n");
    // Dead: the pool replaces it, and the replacement takes the next task.
    EXPECT_EQ(worker.getState(), Worker::DEAD);
    EXPECT_EQ(journal.names, (std::vector<std::string>{"foreign"}));
    EXPECT_EQ(queue.size(), 1u);
}

TEST(TaskPool, AWorkerThatDiesMidQueueIsReplacedAndTheRestRuns) {
    StepClock clock;
    Journal journal;
    ForeignThrowTask foreign(journal);
    QuickTask next(journal, "next");
    TaskQueue queue;
    queue.push(&foreign);
    queue.push(&next);
    Pool pool(1, true, clock);
    testing::internal::CaptureStderr();
    // The worker may die before, during or after any poll's scan: whichever,
    // its replacement runs the task left in the queue.
    EXPECT_FALSE(pool.run(&queue));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(journal.names, (std::vector<std::string>{"foreign", "next"}));
    EXPECT_TRUE(queue.empty());
}

TEST(TaskPool, BeatingTaskIsNeverKilled) {
    StepClock clock;
    auto* task = new GatedTask(5.0);
    clock.onSleep = [&](std::uint64_t now) {
        task->waitStarted();
        task->beat();  // one beat every period
        if (now >= 30000) task->open();
    };
    TaskQueue queue;
    queue.push(task);
    Pool pool(1, true, clock);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(pool.run(&queue));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(task->finished.load());
    EXPECT_TRUE(pool.getAbandonedTasks().empty());
    delete task;  // its worker was joined
}

TEST(TaskPool, SilentTaskIsKilledAtThePollAfterItsTimeOutAndReplaced) {
    StepClock clock;
    Journal journal;
    // The killed worker's thread is abandoned inside the task: the task must
    // outlive it, so it is never freed.
    abandonedTasks().push_back(std::make_unique<GatedTask>(5.0, &clock));
    GatedTask* silent = abandonedTasks().back().get();
    QuickTask next(journal, "next");
    clock.onSleep = [&](std::uint64_t now) {
        if (now == 2000) {
            silent->waitStarted();
            silent->beat("flash.cpp", 12);  // the last beat, seen by the first poll
        }
    };
    TaskQueue queue;
    queue.push(silent);
    queue.push(&next);
    Pool pool(1, true, clock);
    testing::internal::CaptureStderr();
    const bool result = pool.run(&queue);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(result);
    EXPECT_EQ(err, "Thread " + std::to_string(silent->thread.load()) + " @ flash.cpp:12 Timed Out; Killing...\n");
    // Seen at 2 s, idle 6 s > 5 s at the poll of 10 s (marked), killed at 12 s.
    EXPECT_EQ(silent->locationReadAt.load(), 12000u);
    EXPECT_FALSE(silent->finished.load());
    EXPECT_EQ(journal.names, (std::vector<std::string>{"next"}));
    EXPECT_NE(journal.threads[0], silent->thread.load());
    ASSERT_EQ(pool.getAbandonedTasks().size(), 1u);
    EXPECT_EQ(pool.getAbandonedTasks()[0], silent);
    EXPECT_TRUE(Pool::isAbandonedTaskInUse(silent));
    EXPECT_FALSE(Pool::isAbandonedTaskInUse(&next));
    EXPECT_FALSE(Pool::isAbandonedTaskInUse(nullptr));

    silent->open();  // the abandoned thread ends on its own
    while (!silent->finished) std::this_thread::yield();
    // Once the thread has let the task go (after its last beat), the task
    // can be freed under it.
    while (Pool::isAbandonedTaskInUse(silent)) std::this_thread::yield();
    std::erase_if(abandonedTasks(), [&](const std::unique_ptr<GatedTask>& task) { return task.get() == silent; });
}

TEST(TaskPool, WithoutEnforcementASilentTaskRunsToItsEnd) {
    StepClock clock;
    auto* task = new GatedTask(5.0);
    clock.onSleep = [&](std::uint64_t now) {
        task->waitStarted();
        if (now >= 60000) task->open();
    };
    TaskQueue queue;
    queue.push(task);
    Pool pool(1, false, clock);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(pool.run(&queue));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(task->finished.load());
    delete task;
}

TEST(TaskPool, ZeroTimeOutSwitchesSupervisionOff) {
    StepClock clock;
    auto* task = new GatedTask(0.0);
    clock.onSleep = [&](std::uint64_t now) {
        task->waitStarted();
        if (now >= 60000) task->open();
    };
    TaskQueue queue;
    queue.push(task);
    Pool pool(1, true, clock);
    EXPECT_TRUE(pool.run(&queue));
    EXPECT_TRUE(task->finished.load());
    delete task;
}

TEST(TaskPool, NoWorkersLeaveTasksUnrunAndTheRunFails) {
    StepClock clock;
    Journal journal;
    QuickTask task(journal, "never");
    TaskQueue queue;
    queue.push(&task);
    Pool pool(0, true, clock);
    EXPECT_FALSE(pool.run(&queue));
    EXPECT_TRUE(journal.names.empty());
    EXPECT_EQ(clock.fake.sleeps(), 1u);
    EXPECT_EQ(queue.size(), 1u);
}

TEST(TaskWorker, TaskEndingAfterTimeOutMarkEndsTheWorkerAndLeavesTheQueue) {
    Journal journal;
    auto slow = std::make_unique<GatedTask>(5.0);
    QuickTask later(journal, "later");
    TaskQueue queue;
    queue.push(slow.get());
    queue.push(&later);
    Worker worker(&queue);
    worker.start();
    slow->waitStarted();
    EXPECT_EQ(worker.getState(), Worker::RUNNING);
    EXPECT_EQ(worker.getCurrentTask(), slow.get());
    EXPECT_EQ(worker.setState(Worker::TIMED_OUT), Worker::RUNNING);
    slow->open();
    worker.join();
    EXPECT_EQ(worker.getState(), Worker::DONE);
    EXPECT_EQ(worker.getCurrentTask(), nullptr);
    // The later task stays queued: a pool run that ends like this fails (see
    // NoWorkersLeaveTasksUnrunAndTheRunFails for the pool's check).
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_TRUE(journal.names.empty());
}

TEST(TaskWorker, StartWithoutQueueThrows) {
    Worker worker(nullptr);
    try {
        worker.start();
        FAIL();
    } catch (const Worker::InvalidNullQueueException& e) {
        EXPECT_STREQ(e.what(), "NULL pointer for queue of tasks\n\tTried to start worker without a queue");
    }
}

// The pool on the scaled platform clock (a thousand times faster): what a
// task does between its waits takes the product time it takes the machine,
// so a slow or loaded machine never makes a working task silent; a task
// that waits without beating is silent in product time, and is given up
// within its wait, whatever the machine's speed.
class ScaledPool : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = platform::timeScale();
        platform::setTimeScale(1000.0);
    }
    void TearDown() override { platform::setTimeScale(saved_); }

private:
    double saved_ = 1.0;
};

// Works 100 ms of real time without a beat: a hundred seconds of product
// time if the clock ran a thousand times faster through it.
class WorkingTask : public SafeTask<CommonMutex> {
public:
    WorkingTask() : SafeTask(30.0) {}
    void run() override {
        const auto start = std::chrono::steady_clock::now();
        volatile std::uint64_t sum = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100)) sum = sum + 1;
        finished = true;
    }
    std::atomic<bool> finished{false};
};

TEST_F(ScaledPool, ATaskAtWorkIsNeverGivenUpForTheTimeTheMachineTakes) {
    WorkingTask task;
    TaskQueue queue;
    queue.push(&task);
    Pool pool(1, true);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(pool.run(&queue));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(task.finished.load());
}

// Waits a minute in one-second sleeps without a beat (a command retried
// until its deadline): silent for longer than its 30 s, it is given up in
// the middle of its waits, at its first look after the kill.
class SilentWaitingTask : public SafeTask<CommonMutex> {
public:
    static constexpr int kTimeoutSeconds = 30;
    SilentWaitingTask() : SafeTask(kTimeoutSeconds) {}
    void run() override {
        for (int second = 0; second < 60; ++second) {
            if (CommonThread::currentThreadKilled()) {
                givenUpAt = second;
                break;
            }
            platform::sleepMs(1000);
        }
        finished = true;
    }
    std::atomic<int> givenUpAt{-1};
    std::atomic<bool> finished{false};
};

TEST_F(ScaledPool, ATaskThatWaitsSilentlyIsGivenUpWithinItsWait) {
    // Kept: the abandoned thread is inside it until it has finished.
    static SilentWaitingTask* task = new SilentWaitingTask();
    TaskQueue queue;
    queue.push(task);
    Pool pool(1, true);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pool.run(&queue));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Timed Out; Killing..."), std::string::npos);
    while (!task->finished) std::this_thread::yield();
    // The pool sees the task at its first poll and counts its silence from
    // there; the poll at which that silence has passed the task's timeout
    // marks it, and the next poll kills it: at 38 s with a 2 s period. The
    // task looks at each whole second, and a look that falls on the kill's
    // instant may come just before it or just after: the task is given up
    // within a period of the kill, not at one second of it.
    constexpr int kPeriod = static_cast<int>(Pool::kDefaultPeriodMs / 1000);
    constexpr int kKilledAt = (SilentWaitingTask::kTimeoutSeconds / kPeriod + 4) * kPeriod;
    EXPECT_GE(task->givenUpAt.load(), 33);
    EXPECT_LE(task->givenUpAt.load(), kKilledAt + kPeriod);
}

}  // namespace
