#pragma once
// A condition variable that waits on a CommonMutex.
#include <cstdint>

#include "corvex/runtime/common_mutex.h"
#include "corvex/runtime/non_copyable.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "platform/thread.h"

namespace Corvex {

class CommonConditionVariableInterface : public NonCopyable {
public:
    CORVEX_RUNTIME_EXCEPTION(FailedWaitConditionVarException, RuntimeExceptionBase,
                             "Failed to wait on condition variable");

    // The caller holds mutex; sleeps without time limit, releasing it while
    // asleep. Returns 0.
    virtual int wait(CommonMutex* mutex) = 0;
    virtual int notifyOne() = 0;
    virtual int notifyAll() = 0;
};

class CommonConditionVariable : public CommonConditionVariableInterface {
public:
    CommonConditionVariable() = default;
    ~CommonConditionVariable() override = default;
    int wait(CommonMutex* mutex) override;
    // wait, for ms of product time at most: false when the time ran out.
    bool waitFor(CommonMutex* mutex, std::uint32_t ms);
    int notifyOne() override;
    int notifyAll() override;

private:
    platform::ConditionVariable native_;
};

}  // namespace Corvex
