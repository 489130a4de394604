/*
 * Runs a plain function on a platform thread owned through handle_. start fills handle_, join and
 * kill empty it, and the destructor abandons whatever is left instead of waiting.
 */
#include "corvex/runtime/common_thread.h"

#include <cerrno>
#include <new>

namespace Corvex {

CommonThread::~CommonThread() {
    // Never wait here: a thread that was neither joined nor killed keeps
    // running on its own.
    if (handle_) handle_->abandon();
}

std::uint32_t CommonThread::start(Entry entry, void* argument) {
    if (entry == nullptr) throw FailedCreateThreadException(__FILE__, __LINE__) << "Null Function Pointer";
    auto handle = std::unique_ptr<platform::Thread>(new (std::nothrow) platform::Thread());
    if (!handle || !handle->start([entry, argument] { entry(argument); }, true)) {
        throw FailedCreateThreadException(__FILE__, __LINE__)
            << "Exit with exit code " << static_cast<std::int32_t>(errno);
    }
    // Reached only once the new thread exists, so a failed start leaves an earlier thread and its
    // id as they were.
    if (handle_) handle_->abandon();
    threadId_ = handle->id();
    handle_ = std::move(handle);
    // Resumed last, so that threadId_ and handle_ are set before entry runs.
    handle_->resume();
    return 1;
}

void CommonThread::join() {
    if (!handle_ || !handle_->join()) {
        throw FailedJoinThreadException(__FILE__, __LINE__)
            << "Exit with exit code " << static_cast<std::int32_t>(handle_ ? errno : EINVAL);
    }
    // A failed join throws before this and keeps the handle.
    handle_.reset();
}

void CommonThread::kill() {
    if (!handle_) throw FailedKillThreadException(__FILE__, __LINE__);
    handle_->abandon();
    handle_.reset();
}

std::uint64_t CommonThread::currentThreadId() { return platform::currentThreadId(); }

bool CommonThread::currentThreadKilled() { return platform::currentThreadAbandoned(); }

}  // namespace Corvex
