#pragma once
// Scoped lock over a SynchronizableInterface, and the guarded block written
// with it:
//
//     CORVEX_GUARDED(&mutex) {
//         ... runs exactly once, under the lock ...
//     }
//
// The lock is released when the block ends, also by an exception.
#include <cstdint>

#include "corvex/runtime/non_copyable.h"
#include "corvex/runtime/synchronizable_base.h"

namespace Corvex {

class CommonLock : public NonCopyable {
public:
    // Locks target (when not null). A standard exception from the lock is
    // swallowed unless rethrow is set.
    explicit CommonLock(SynchronizableInterface* target, bool rethrow = true);
    explicit CommonLock(SynchronizableInterface& target, bool rethrow = true) : CommonLock(&target, rethrow) {}
    // Unlocks what the constructor locked; never throws.
    ~CommonLock() override;

    // The guarded block's pass counter: 1 until the block has run once.
    bool pass() const { return passes_ == 1; }
    void endPass() { passes_ = 0; }

private:
    SynchronizableInterface* target_;
    std::int32_t passes_ = 1;
    bool rethrow_;
    bool locked_ = false;
};

}  // namespace Corvex

#define CORVEX_GUARDED_CONCAT2(a, b) a##b
#define CORVEX_GUARDED_CONCAT(a, b) CORVEX_GUARDED_CONCAT2(a, b)
#define CORVEX_GUARDED(target)                                                                           \
    for (::Corvex::CommonLock CORVEX_GUARDED_CONCAT(corvexGuard_, __LINE__)((target), true);            \
         CORVEX_GUARDED_CONCAT(corvexGuard_, __LINE__).pass();                                           \
         CORVEX_GUARDED_CONCAT(corvexGuard_, __LINE__).endPass())
