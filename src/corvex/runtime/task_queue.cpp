/*
 * Refuses a null task before the shared queue code can store it and wake waiting threads.
 */
#include "corvex/runtime/task_queue.h"

namespace Corvex {

void TaskQueue::push(TaskInterface* task) {
    if (task == nullptr) {
        CommonLock lock(static_cast<SynchronizableInterface*>(this), true);
        throw QueueException(__FILE__, __LINE__) << "Invalid NULL pointer to task";
    }
    SafeQueueBase::push(task);
}

}  // namespace Corvex
