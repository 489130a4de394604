#include "corvex/runtime/common_condition_variable.h"

namespace Corvex {

int CommonConditionVariable::wait(CommonMutex* mutex) {
    if (mutex == nullptr) throw FailedWaitConditionVarException(__FILE__, __LINE__) << "NULL Mutex Pointer";
    native_.wait(*mutex->getHandle());
    return 0;
}

bool CommonConditionVariable::waitFor(CommonMutex* mutex, std::uint32_t ms) {
    if (mutex == nullptr) throw FailedWaitConditionVarException(__FILE__, __LINE__) << "NULL Mutex Pointer";
    return native_.waitFor(*mutex->getHandle(), ms);
}

int CommonConditionVariable::notifyOne() {
    native_.notifyOne();
    return 0;
}

int CommonConditionVariable::notifyAll() {
    native_.notifyAll();
    return 0;
}

}  // namespace Corvex
