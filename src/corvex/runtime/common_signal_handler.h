#pragma once
// Swaps the process's handler for a signal (the interrupt signal, Ctrl+C)
// while devices are flashed, and puts the previous one back afterwards:
// whole, as the host had it (on POSIX systems its flags and the signals it
// blocks too).
//
// Around a flash run:
//     setFlashInterrupted(false);
//     handler.saveSignalHandler();
//     handler.installInterruptHandler();
//     ... run the task pool ...
//     setFlashInterrupted(false);
//     handler.restoreSignalHandler();   // also when the run throws
//
// The signals a run handles, and what it does with each while it runs, are
// handledSignals(); FlashTask::installInterruptHandler swaps them all.
#include <csignal>
#include <cstdint>
#include <span>

#include "corvex/runtime/non_copyable.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "platform/signals.h"

namespace Corvex {

class CommonSignalHandler : public NonCopyable {
public:
    CORVEX_RUNTIME_EXCEPTION(FailedSetSignalHandlerException, RuntimeExceptionBase,
                             "Failed to modify the signal handler");
    CORVEX_RUNTIME_EXCEPTION(InvalidPreviousHandlerException, RuntimeExceptionBase,
                             "The old signal handler has not been initialized");

    using SignalFunction = void (*)(int);

    // A signal a run handles and the handler it has while the run lasts:
    // the flash interrupt callback for the signals that would end the
    // process at the operator's or the system's request (the interrupt,
    // termination, hang-up and quit; Ctrl+Break on Windows), SIG_IGN for
    // the broken pipe (an output whose reader went away fails its write
    // instead of ending the process).
    struct HandledSignal {
        std::int32_t signal;
        SignalFunction duringRun;
    };
    // Those of them this system has.
    static std::span<const HandledSignal> handledSignals();

    explicit CommonSignalHandler(std::int32_t signalNumber = SIGINT);
    // Gives back the handler kept by saveSignalHandler when one is still
    // kept (giveBackSignal: only while the one installed is still in
    // force); otherwise leaves the signal as it is. Nothing leaves it.
    ~CommonSignalHandler() override;

    // Installs handler for the signal and returns the one in force before.
    static SignalFunction setSignalHandler(std::int32_t signalNumber, SignalFunction handler);
    // Installs the handler field and keeps the handler it replaced, whole.
    void saveSignalHandler();
    // The same with handler as the handler field: handler takes over from
    // the one in force in one step.
    void saveSignalHandler(SignalFunction handler);
    // Installs the flash interrupt callback.
    void installInterruptHandler();
    // Puts back the handler kept by saveSignalHandler, whole.
    void restoreSignalHandler();
    // A run's take-over: as saveSignalHandler(handler), unless the process
    // ignores the signal (the host set SIG_IGN, or inherited it from its
    // parent), which then stays ignored and nothing is kept. True when
    // handler went in.
    bool takeOverSignal(SignalFunction handler);
    // A run's give-back: puts back what takeOverSignal kept, whole, only
    // while the handler it installed is still in force; a handler the host
    // installed since stays. Either way nothing is kept afterwards. True
    // when the kept one went back; false, too, when nothing was kept.
    bool giveBackSignal();
    void setDefaultHandler();

    bool isSaved() const { return saved_; }
    std::int32_t signalNumber() const { return signal_; }

private:
    // Installs handler and answers what it replaced.
    platform::SignalDisposition install(SignalFunction handler) const;

    std::int32_t signal_;
    bool saved_ = false;
    SignalFunction handler_ = SIG_DFL;
    platform::SignalDisposition previous_{};
};

}  // namespace Corvex
