#include "corvex/runtime/task_pool.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <new>

#include "corvex/runtime/common_lock.h"
#include "platform/module_objects.h"
#include "platform/process.h"

namespace Corvex {
namespace {

// The workers that a pool killed, kept for the life of the process: their
// threads may still be running inside them and their tasks. A pool that kills
// a worker keeps its module loaded, and this list with it; otherwise the list
// is empty and goes when the module unloads (platform::untilUnload).
template <class Thread>
struct KilledWorkers {
    std::mutex mutex;
    std::vector<TaskWorker<Thread>*> workers;
};

template <class Thread>
KilledWorkers<Thread>& killedWorkers() {
    static auto& killed = platform::untilUnload(new KilledWorkers<Thread>());
    return killed;
}

}  // namespace

// ---------------------------------------------------------------- worker

template <class Thread>
void TaskWorker<Thread>::start() {
    if (queue_ == nullptr)
        throw InvalidNullQueueException(__FILE__, __LINE__) << "Tried to start worker without a queue";
    setState(IDLE);
    thread_.start(&TaskWorker::entry, this);
}

template <class Thread>
std::int32_t TaskWorker<Thread>::setState(std::int32_t state) {
    CommonLock lock(this, true);
    std::int32_t previous = state_;
    state_ = state;
    return previous;
}

template <class Thread>
std::int32_t TaskWorker<Thread>::getState() {
    CommonLock lock(this, true);
    return state_;
}

template <class Thread>
TaskInterface* TaskWorker<Thread>::getCurrentTask() {
    CommonLock lock(this, true);
    return current_;
}

template <class Thread>
std::uint32_t TaskWorker<Thread>::entry(void* argument) {
    auto* worker = static_cast<TaskWorker*>(argument);
    try {
        worker->work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Thread died: %s\n", e.what());
        try {
            worker->setState(DEAD);
        } catch (...) {
        }
    } catch (...) {
        std::fprintf(stderr, "Thread died without any explanation\n");
        try {
            worker->setState(DEAD);
        } catch (...) {
        }
    }
    return 0;
}

template <class Thread>
void TaskWorker<Thread>::work() {
    if (queue_ == nullptr) {
        setState(DONE);
        return;
    }
    try {
        for (;;) {
            if ((getState() & IDLE) == 0) break;
            // Never hold our own lock and the queue's together.
            TaskInterface* task = queue_->pop();
            bool run = false;
            {
                CommonLock lock(this, true);
                current_ = task;
                if (task == nullptr) break;
                if (state_ & IDLE) state_ = RUNNING;
                task->reset();
                run = (state_ & RUNNING) != 0;
            }
            if (run) {
                // A standard exception is reported and the worker goes on; an
                // exception of any other type ends the worker's thread (entry
                // reports it and marks the worker dead, so it is replaced).
                try {
                    task->run();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "Tasks should not throw exceptions\n!%s\n", e.what());
                }
                try {
                    task->beat();
                } catch (const std::exception&) {
                    std::fputs("WARNING: Failed to beat heart of worker\n", stderr);
                }
            } else {
                skipped_ = true;
            }
            CommonLock lock(this, true);
            current_ = nullptr;
            if (state_ & RUNNING) state_ = IDLE;
        }
    } catch (const std::exception& e) {
        setState(DEAD);
        std::fprintf(stderr, "Tasks should not throw exceptions\n!%s\n", e.what());
    }
    CommonLock lock(this, true);
    if ((state_ & (JOINED | DEAD)) == 0) state_ = DONE;
}

// ------------------------------------------------------------------ pool

template <class Thread>
TaskPool<Thread>::TaskPool(std::int32_t workerCount, bool enforceTimeouts, platform::Clock& clock,
                           std::uint32_t periodMs)
    : workerCount_(workerCount), enforceTimeouts_(enforceTimeouts), clock_(clock), periodMs_(periodMs) {}

template <class Thread>
TaskPool<Thread>::~TaskPool() {
    try {
        destroyWorkers();
    } catch (...) {
    }
}

template <class Thread>
bool TaskPool<Thread>::run(TaskQueue* queue) {
    if (queue == nullptr) throw InvalidNullTaskQueueException(__FILE__, __LINE__);
    queue_ = queue;
    abandoned_.clear();
    if (queue->empty()) {
        queue_ = nullptr;
        return true;
    }
    // The supervision and the workers pace the scaled clock: what they do
    // between their waits takes the product time it takes on the machine.
    platform::PacingScope pacing;
    try {
        createWorkers();
        for (Worker* worker : workers_) worker->start();
        bool result = supervise();
        joinWorkers();
        destroyWorkers();
        queue_ = nullptr;
        return result;
    } catch (...) {
        joinWorkers();
        destroyWorkers();
        queue_ = nullptr;
        throw;
    }
}

template <class Thread>
void TaskPool<Thread>::createWorkers() {
    destroyWorkers();
    for (std::int32_t i = 0; i < workerCount_; ++i) {
        Worker* worker = new (std::nothrow) Worker(queue_);
        if (worker == nullptr) throw FailedAllocateTaskWorkerException(__FILE__, __LINE__);
        workers_.push_back(worker);
    }
}

template <class Thread>
void TaskPool<Thread>::joinWorkers() {
    for (Worker* worker : workers_) {
        if (worker == nullptr) continue;
        try {
            if (worker->getState() & (Worker::JOINED | Worker::DEAD)) continue;
            worker->join();
            worker->setState(Worker::JOINED);
        } catch (const std::exception&) {
        }
    }
}

template <class Thread>
void TaskPool<Thread>::destroyWorker(Worker* worker) {
    if (worker == nullptr) return;
    try {
        if (worker->getState() & Worker::DEAD) {
            // A killed worker's thread may still be running inside it: keep
            // it. One that died of its own failure is ending: wait for it.
            if (worker->killed_) return;
            worker->join();
        }
        delete worker;
    } catch (const std::exception&) {
    }
}

template <class Thread>
void TaskPool<Thread>::destroyWorkers() {
    for (Worker* worker : workers_) destroyWorker(worker);
    workers_.clear();
}

template <class Thread>
void TaskPool<Thread>::kill(Worker* worker) {
    // The caller holds the worker's lock; the queue's lock is taken without
    // rethrow while the thread is let go.
    CommonLock queueLock(static_cast<SynchronizableInterface*>(queue_), false);
    std::string line = "Thread " + std::to_string(worker->thread_.getThreadId());
    if (worker->current_ != nullptr) {
        line += " @ ";
        line += worker->current_->getLastLocation();
        abandoned_.push_back(worker->current_);
    }
    line += " Timed Out; Killing...\n";
    std::fputs(line.c_str(), stderr);
    // The thread goes on in this module's code: an unload of the module by
    // its host must leave it in place.
    platform::keepThisModuleLoaded();
    worker->thread_.kill();
    worker->killed_ = true;
    worker->state_ = Worker::DEAD;
    // Taken with the worker's lock held; the in-use test takes the worker
    // locks only after it has let this one go.
    KilledWorkers<Thread>& killed = killedWorkers<Thread>();
    std::lock_guard<std::mutex> registry(killed.mutex);
    killed.workers.push_back(worker);
}

template <class Thread>
bool TaskPool<Thread>::isAbandonedTaskInUse(const TaskInterface* task) {
    if (task == nullptr) return false;
    std::vector<Worker*> workers;
    {
        KilledWorkers<Thread>& killed = killedWorkers<Thread>();
        std::lock_guard<std::mutex> registry(killed.mutex);
        workers = killed.workers;
    }
    for (Worker* worker : workers) {
        // The worker's thread lets its task go under this lock, after the
        // task's run and its last beat.
        if (worker->getCurrentTask() == task) return true;
    }
    return false;
}

template <class Thread>
bool TaskPool<Thread>::replace(std::size_t slot, Memory& memory) {
    destroyWorker(workers_[slot]);
    workers_[slot] = nullptr;
    memory = Memory();
    Worker* worker = new (std::nothrow) Worker(queue_);
    if (worker == nullptr) return false;
    workers_[slot] = worker;
    worker->start();
    return true;
}

template <class Thread>
bool TaskPool<Thread>::allFinished() {
    for (Worker* worker : workers_) {
        if (worker == nullptr) return false;
        const std::int32_t state = worker->getState();
        if ((state & Worker::FINISHED) == 0) return false;
        // A worker that died after this poll's scan, with tasks still
        // queued, is replaced at the next poll like any other dead worker.
        if ((state & Worker::DEAD) != 0 && !queue_->empty()) return false;
    }
    return true;
}

template <class Thread>
void TaskPool<Thread>::watchTask(Worker& worker, Memory& seen, double elapsed) {
    seen.current = worker.current_;
    if (seen.current == nullptr) return;
    const std::uint64_t beats = seen.current->getBeats();
    const double timeout = seen.current->getTimeout();
    if (seen.current != seen.previous || beats != seen.beats) {
        seen.beats = beats;
        seen.idleSeconds = 0.0;
        return;
    }
    if (timeout > 0 && seen.idleSeconds > timeout && enforceTimeouts_) worker.state_ = Worker::TIMED_OUT;
    seen.idleSeconds += elapsed;
}

template <class Thread>
bool TaskPool<Thread>::isLost(Worker& worker, Memory& seen, double elapsed) {
    CommonLock lock(&worker, true);
    seen.previous = seen.current;
    switch (worker.state_) {
    case Worker::TIMED_OUT:
        kill(&worker);
        return true;
    case Worker::DEAD:
        return true;
    case Worker::RUNNING:
        watchTask(worker, seen, elapsed);
        return false;
    default:
        return false;
    }
}

template <class Thread>
bool TaskPool<Thread>::poll(std::vector<Memory>& memory, double elapsed) {
    bool result = true;
    for (std::size_t slot = 0; slot < workers_.size();) {
        Worker* worker = workers_[slot];
        const bool lost = worker != nullptr && isLost(*worker, memory[slot], elapsed);
        if (lost) result = false;
        if ((worker != nullptr && !lost) || replace(slot, memory[slot])) {
            ++slot;
            continue;
        }
        // No memory for a replacement: carry on with fewer workers.
        result = false;
        workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(slot));
        memory.erase(memory.begin() + static_cast<std::ptrdiff_t>(slot));
    }
    return result;
}

template <class Thread>
bool TaskPool<Thread>::supervise() {
    bool result = true;
    std::vector<Memory> memory(workers_.size());
    do {
        const std::uint64_t before = clock_.monotonicMs();
        clock_.sleepMs(periodMs_);
        const double elapsed = static_cast<double>(clock_.monotonicMs() - before) / 1000.0;
        if (!poll(memory, elapsed)) result = false;
    } while (!allFinished());
    // Tasks left in the queue (no worker, or the last worker ended while
    // tasks were queued) or taken and never run make the run a failure.
    if (!queue_->empty()) result = false;
    for (Worker* worker : workers_) {
        if (worker != nullptr && worker->skippedTask()) result = false;
    }
    return result;
}

template class TaskWorker<CommonThread>;
template class TaskPool<CommonThread>;

}  // namespace Corvex
