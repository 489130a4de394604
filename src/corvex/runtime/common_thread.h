#pragma once
// The framework's thread handle: starts a function on a new thread, waits
// for it, or kills it. A kill abandons the thread: it is marked dead and let
// go without waiting; it is never stopped mid-flight, so whatever it can
// reach must stay alive (the caller keeps such objects instead of freeing
// them).
#include <cstdint>
#include <memory>

#include "corvex/runtime/non_copyable.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "platform/thread.h"

namespace Corvex {

class CommonThread : public NonCopyable {
public:
    CORVEX_RUNTIME_EXCEPTION(FailedCreateThreadException, RuntimeExceptionBase, "Failed to create thread");
    CORVEX_RUNTIME_EXCEPTION(FailedJoinThreadException, RuntimeExceptionBase, "Failed to join thread");
    CORVEX_RUNTIME_EXCEPTION(FailedKillThreadException, RuntimeExceptionBase, "Failed to kill thread");

    using Entry = std::uint32_t (*)(void* argument);

    CommonThread() = default;
    // Does nothing to a running thread: it goes on by itself.
    ~CommonThread() override;

    // Creates the thread suspended, records its id, then resumes it.
    // Returns the thread's suspend count before the resume (1).
    virtual std::uint32_t start(Entry entry, void* argument);
    // Waits without time limit until the thread has ended and releases it.
    virtual void join();
    // Abandons the thread (marked dead, let go, not stopped) and releases it.
    virtual void kill();

    std::uint64_t getThreadId() const { return threadId_; }
    static std::uint64_t currentThreadId();
    // True on a thread that was killed (and on the threads it started): it
    // goes on, but reaches no device any more and must start nothing new.
    static bool currentThreadKilled();

private:
    std::uint64_t threadId_ = 0;
    std::unique_ptr<platform::Thread> handle_;
};

}  // namespace Corvex
