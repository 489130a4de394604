#include "corvex/runtime/common_lock.h"

#include <exception>

namespace Corvex {

CommonLock::CommonLock(SynchronizableInterface* target, bool rethrow) : target_(target), rethrow_(rethrow) {
    if (target_ == nullptr) return;
    try {
        target_->lock();
        locked_ = true;
    } catch (const std::exception&) {
        if (rethrow_) throw;
    }
}

CommonLock::~CommonLock() {
    if (target_ == nullptr || !locked_) return;
    try {
        target_->unlock();
    } catch (...) {
    }
}

}  // namespace Corvex
