#pragma once
// A recursive mutex built from a mutex and a condition variable: an owner
// thread and a recursion count. Waiters sleep on the condition variable; an
// unlock by a thread that does not own the mutex changes nothing.
#include <cstdint>

#include "corvex/runtime/common_condition_variable.h"
#include "corvex/runtime/common_mutex.h"
#include "corvex/runtime/non_copyable.h"
#include "corvex/runtime/synchronizable_base.h"
#include "platform/thread.h"

namespace Corvex {

template <class M, class CV>
class CommonRecursiveMutex : public SynchronizableBase<M>, public NonCopyable {
public:
    CommonRecursiveMutex() = default;
    ~CommonRecursiveMutex() override = default;

    void lock() override {
        acquire([this] { condition_.wait(&this->mutex_); });
    }

    // lock(), but while another thread holds the mutex the caller waits in
    // slices of sliceMs of product time, calling whileHeld after each.
    template <class WhileHeld>
    void lockWaiting(std::uint32_t sliceMs, WhileHeld&& whileHeld) {
        acquire([&] {
            if (condition_.waitFor(&this->mutex_, sliceMs) || !owned_) return;
            this->mutex_.unlock();
            try {
                whileHeld();
            } catch (...) {
                this->mutex_.lock();
                throw;
            }
            this->mutex_.lock();
        });
    }

    // 0 when the mutex was taken (or taken again by its owner), 1 when
    // another thread holds it: no wait.
    int tryLock() {
        this->mutex_.lock();
        const std::uint64_t caller = platform::currentThreadId();
        int result = 1;
        if (!owned_ || owner_ == caller) {
            count_ = owned_ ? count_ + 1 : 1;
            owner_ = caller;
            owned_ = true;
            result = 0;
        }
        this->mutex_.unlock();
        return result;
    }

    void unlock() override {
        this->mutex_.lock();
        const std::uint64_t caller = platform::currentThreadId();
        if (owned_ && owner_ == caller) {
            --count_;
            if (count_ < 1) {
                owned_ = false;
                count_ = 0;
                condition_.notifyOne();
            }
        }
        this->mutex_.unlock();
    }

    // For tests and diagnostics: the recursion count (0 when not owned).
    std::int32_t recursionCount() {
        this->mutex_.lock();
        std::int32_t count = count_;
        this->mutex_.unlock();
        return count;
    }

private:
    // Takes the mutex (again, for its owner), calling waitOnce with the
    // inner mutex held while another thread holds it.
    template <class WaitOnce>
    void acquire(WaitOnce&& waitOnce) {
        this->mutex_.lock();
        const std::uint64_t caller = platform::currentThreadId();
        if (owned_ && owner_ == caller) {
            ++count_;
            this->mutex_.unlock();
            return;
        }
        try {
            while (owned_) waitOnce();
        } catch (...) {
            this->mutex_.unlock();
            throw;
        }
        owner_ = caller;
        owned_ = true;
        count_ = 1;
        this->mutex_.unlock();
    }

    CV condition_;
    bool owned_ = false;
    std::int32_t count_ = 0;
    std::uint64_t owner_ = 0;
};

}  // namespace Corvex
