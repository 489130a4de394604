#pragma once
// Swaps the process's handler for a signal (the interrupt signal, Ctrl+C)
// while devices are flashed, and puts the previous handler back afterwards.
//
// Around a flash run:
//     setFlashInterrupted(false);
//     handler.saveSignalHandler();
//     handler.installInterruptHandler();
//     ... run the task pool ...
//     setFlashInterrupted(false);
//     handler.restoreSignalHandler();   // also when the run throws
#include <csignal>
#include <cstdint>

#include "corvex/runtime/non_copyable.h"
#include "corvex/runtime/runtime_exception_base.h"

namespace Corvex {

class CommonSignalHandler : public NonCopyable {
public:
    CORVEX_RUNTIME_EXCEPTION(FailedSetSignalHandlerException, RuntimeExceptionBase,
                             "Failed to modify the signal handler");
    CORVEX_RUNTIME_EXCEPTION(InvalidPreviousHandlerException, RuntimeExceptionBase,
                             "The old signal handler has not been initialized");

    using SignalFunction = void (*)(int);

    explicit CommonSignalHandler(std::int32_t signalNumber = SIGINT);
    // Puts the default action back; nothing leaves the destructor.
    ~CommonSignalHandler() override;

    // The process-wide handler object for the interrupt signal.
    static CommonSignalHandler& interruptSignal();

    // Installs handler for the signal and returns the one in force before.
    static SignalFunction setSignalHandler(std::int32_t signalNumber, SignalFunction handler);
    // Installs the handler field and keeps the handler it replaced.
    void saveSignalHandler();
    // Installs the flash interrupt callback.
    void installInterruptHandler();
    // Puts back the handler kept by saveSignalHandler.
    void restoreSignalHandler();
    void setDefaultHandler();

    bool isSaved() const { return saved_; }

private:
    std::int32_t signal_;
    bool saved_ = false;
    SignalFunction handler_ = SIG_DFL;
    SignalFunction previous_ = SIG_DFL;
};

}  // namespace Corvex
