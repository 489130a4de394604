#pragma once
// A thread-safe first-in first-out queue of task pointers. The queue never
// owns its tasks: removing entries or destroying the queue deletes none.
#include <cstdint>
#include <deque>
#include <exception>

#include "corvex/runtime/common_condition_variable.h"
#include "corvex/runtime/common_lock.h"
#include "corvex/runtime/common_mutex.h"
#include "corvex/runtime/non_copyable.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "corvex/runtime/synchronizable_base.h"
#include "corvex/runtime/task_interface.h"

namespace Corvex {

template <class T>
class QueueInterface : public NonCopyable {
public:
    virtual void push(T* item) = 0;
    // The front item, or null when the queue is empty (never waits).
    virtual T* pop() = 0;
    virtual std::uint32_t size() = 0;
    virtual bool empty() = 0;
    virtual void clear() = 0;
};

template <class M, class CV, class T>
class SafeQueueBase : public SynchronizableBase<M>, public QueueInterface<T> {
public:
    CORVEX_RUNTIME_EXCEPTION(QueueException, RuntimeExceptionBase, "Error accessing task queue");

    void push(T* item) override {
        guarded([&] {
            items_.push_back(item);
            condition_.notifyAll();
        });
    }
    T* pop() override {
        return guarded([&]() -> T* {
            if (items_.empty()) return nullptr;
            T* item = items_.front();
            items_.pop_front();
            return item;
        });
    }
    std::uint32_t size() override {
        return guarded([&] { return static_cast<std::uint32_t>(items_.size()); });
    }
    bool empty() override {
        return guarded([&] { return items_.empty(); });
    }
    void clear() override {
        guarded([&] { items_.clear(); });
    }
    // Waits while the queue is empty, then removes and returns the front item.
    virtual T* waitAndPop() {
        return guarded([&] {
            while (items_.empty()) condition_.wait(&this->mutex_);
            T* item = items_.front();
            items_.pop_front();
            return item;
        });
    }

protected:
    // Runs body under the queue's mutex; a standard exception escaping it
    // leaves as QueueException with the caught text as detail.
    template <class Body>
    auto guarded(Body body) -> decltype(body()) {
        CommonLock lock(static_cast<SynchronizableInterface*>(this), true);
        try {
            return body();
        } catch (const std::exception& caught) {
            throw QueueException(__FILE__, __LINE__) << std::string(caught.what());
        }
    }

private:
    std::deque<T*> items_;
    CV condition_;
};

class TaskQueue : public SafeQueueBase<CommonMutex, CommonConditionVariable, TaskInterface> {
public:
    // Refuses a null task (QueueException, "Invalid NULL pointer to task").
    void push(TaskInterface* task) override;
};

}  // namespace Corvex
