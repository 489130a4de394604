#pragma once
// The library's locks. Despite their names they work within the process
// only. Lock order: the device-tree lock before any device lock; the
// debug-log lock last, held only while one message is written.
#include <cstdint>

#include "platform/thread.h"
#include "varn/common/non_copyable.h"

namespace Common::Synchronization {

// A plain lock. The thread that holds it may lock it again and must unlock
// as often.
class ProcessMutex : public NonCopyable {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    platform::RecursiveMutex mutex_;
};

// A lock with its own nesting depth: the outermost lock holds the
// underlying lock once, inner locks only count. The depth is changed only by
// the thread that holds the lock.
class RecursiveProcessMutex : public NonCopyable {
public:
    void lock() {
        mutex_.lock();
        if (++depth_ > 1) mutex_.unlock();
    }
    void unlock() {
        if (depth_ == 0) return;  // not held: nothing to release
        if (depth_-- == 1) mutex_.unlock();
    }
    std::uint64_t depth() const { return depth_; }

private:
    platform::RecursiveMutex mutex_;
    std::uint64_t depth_ = 0;
};

// Holds a ProcessMutex or RecursiveProcessMutex for its lifetime.
template <class M>
class ScopedMutexLock : public NonCopyable {
public:
    explicit ScopedMutexLock(M& mutex) : mutex_(&mutex) { mutex_->lock(); }
    explicit ScopedMutexLock(M* mutex) : mutex_(mutex) {
        if (mutex_) mutex_->lock();
    }
    ~ScopedMutexLock() override {
        if (mutex_) mutex_->unlock();
    }

private:
    M* mutex_;
};

}  // namespace Common::Synchronization
