#pragma once
// Runs the tasks of a TaskQueue on a fixed number of worker threads and
// supervises them from the calling thread: every period (2 s) it looks at
// each worker, marks a worker whose task has been silent for longer than the
// task's time-out, kills it at the next poll ("Thread N @ location Timed
// Out; Killing..." on standard error), replaces dead workers, and returns
// when every worker has finished.
//
// A killed worker's thread is abandoned, not stopped: it may still be inside
// its task. The worker object is kept alive for it (never freed), the module
// is kept loaded for the rest of the process, and the tasks it was running
// are listed by getAbandonedTasks(); their owner must not free them while
// isAbandonedTaskInUse says that the thread is still inside.
//
// Lock order: a worker's lock, then the queue's lock, then a task's lock.
#include <atomic>
#include <cstdint>
#include <vector>

#include "corvex/runtime/common_mutex.h"
#include "corvex/runtime/common_thread.h"
#include "corvex/runtime/non_copyable.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "corvex/runtime/synchronizable_base.h"
#include "corvex/runtime/task_interface.h"
#include "corvex/runtime/task_queue.h"
#include "platform/clock.h"

namespace Corvex {

template <class Thread>
class TaskPool;

template <class Thread>
class TaskWorker : public NonCopyable, public SynchronizableBase<CommonMutex> {
public:
    CORVEX_RUNTIME_EXCEPTION(InvalidNullQueueException, RuntimeExceptionBase, "NULL pointer for queue of tasks");

    // States: single values, tested as masks.
    enum : std::int32_t {
        RUNNING = 1,
        IDLE = 2,
        DONE = 4,
        JOINED = 8,
        TIMED_OUT = 16,
        DEAD = 32,
        FINISHED = DONE | JOINED | DEAD,
    };

    explicit TaskWorker(TaskQueue* queue) : queue_(queue) {}
    ~TaskWorker() override = default;

    // Makes the worker idle and starts its thread on the worker loop.
    void start();
    // Waits for the worker's thread to end and releases it.
    void join() { thread_.join(); }
    // Returns the previous state.
    std::int32_t setState(std::int32_t state);
    std::int32_t getState();
    TaskInterface* getCurrentTask();
    // True when the worker took a task from the queue and did not run it.
    bool skippedTask() const { return skipped_.load(); }

private:
    friend class TaskPool<Thread>;

    static std::uint32_t entry(void* argument);
    void work();

    TaskQueue* queue_;
    TaskInterface* current_ = nullptr;
    std::int32_t state_ = IDLE;
    Thread thread_;
    std::atomic<bool> skipped_{false};
    // Set when the pool let the thread go (a kill): the thread may still be
    // inside this object, so it is never freed.
    bool killed_ = false;
};

template <class Thread>
class TaskPool : public NonCopyable {
public:
    CORVEX_RUNTIME_EXCEPTION(InvalidNullTaskQueueException, RuntimeExceptionBase, "Task queue NULL");
    CORVEX_RUNTIME_EXCEPTION(FailedAllocateTaskWorkerException, RuntimeExceptionBase,
                             "Failed to allocate memory for task workers");

    static constexpr std::uint32_t kDefaultPeriodMs = 2000;

    // clock and periodMs set the supervisor's poll (tests pass a fake clock).
    TaskPool(std::int32_t workerCount, bool enforceTimeouts, platform::Clock& clock = platform::systemClock(),
             std::uint32_t periodMs = kDefaultPeriodMs);
    ~TaskPool() override;

    // Runs every task of queue. True when no worker timed out or died and no
    // task was left queued or unrun.
    bool run(TaskQueue* queue);

    // Tasks whose worker was killed during the last run; their abandoned
    // threads may still use them.
    const std::vector<TaskInterface*>& getAbandonedTasks() const { return abandoned_; }
    // True while the thread of a worker that a pool killed (in any run of
    // the process) is still inside task: the thread leaves it for good once
    // the task's run has returned and the worker has let the task go.
    static bool isAbandonedTaskInUse(const TaskInterface* task);

protected:
    using Worker = TaskWorker<Thread>;

    void createWorkers();
    bool supervise();
    void joinWorkers();
    void destroyWorker(Worker* worker);
    void destroyWorkers();

private:
    struct Memory {
        TaskInterface* previous = nullptr;
        TaskInterface* current = nullptr;
        std::uint64_t beats = 0;
        double idleSeconds = 0.0;
    };

    void kill(Worker* worker);
    // False when no worker could be allocated for the slot.
    bool replace(std::size_t slot, Memory& memory);
    bool allFinished();
    // One look at every slot, elapsed seconds after the last: a lost worker
    // fails the run and gets a successor; a slot that cannot get one is given
    // up. False when the run has failed.
    bool poll(std::vector<Memory>& memory, double elapsed);
    // True when the worker timed out (it is killed here) or died.
    bool isLost(Worker& worker, Memory& seen, double elapsed);
    // Follows the heartbeats of a running worker's task; marks the worker
    // timed out (when timeouts are enforced) once the same task has not beaten
    // for longer than its timeout.
    void watchTask(Worker& worker, Memory& seen, double elapsed);

    TaskQueue* queue_ = nullptr;
    std::int32_t workerCount_;
    bool enforceTimeouts_;
    platform::Clock& clock_;
    std::uint32_t periodMs_;
    std::vector<Worker*> workers_;
    std::vector<TaskInterface*> abandoned_;
};

extern template class TaskWorker<CommonThread>;
extern template class TaskPool<CommonThread>;

}  // namespace Corvex
