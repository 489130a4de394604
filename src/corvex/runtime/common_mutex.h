#pragma once
// The framework's mutex. Re-entrant for its owning thread, like a Windows
// critical section: every lock needs its own unlock.
#include "corvex/runtime/non_copyable.h"
#include "corvex/runtime/synchronizable_base.h"
#include "platform/thread.h"

namespace Corvex {

class CommonMutexInterface : public SynchronizableInterface {
public:
    // 0 when the mutex was taken, 1 when another thread holds it (no wait).
    virtual int tryLock() = 0;
    // The native lock; condition variables wait on it.
    virtual platform::RecursiveMutex* getHandle() = 0;
};

template <class Native>
class CommonMutexBase : public CommonMutexInterface, public NonCopyable {
protected:
    Native native_;
};

class CommonMutex : public CommonMutexBase<platform::RecursiveMutex> {
public:
    CommonMutex() = default;
    ~CommonMutex() override = default;
    void lock() override { native_.lock(); }
    void unlock() override { native_.unlock(); }
    int tryLock() override { return native_.tryLock() ? 0 : 1; }
    platform::RecursiveMutex* getHandle() override { return &native_; }
};

}  // namespace Corvex
