#pragma once
// The lock and unlock operations of every lockable framework object, and a
// wrapper that makes an object lockable by embedding a lock of type M.

namespace Corvex {

class SynchronizableInterface {
public:
    virtual ~SynchronizableInterface() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

template <class M>
class SynchronizableBase : public SynchronizableInterface {
public:
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }
    // 0 when the lock was taken, 1 when another thread holds it: no wait
    // (for a lock type that can try).
    int tryLock() { return mutex_.tryLock(); }

protected:
    M mutex_;
};

}  // namespace Corvex
