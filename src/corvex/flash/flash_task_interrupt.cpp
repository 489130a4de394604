// The run's handling of signals: FlashTask::installInterruptHandler and
// FlashTask::restoreInterruptHandler.
#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

#include "corvex/flash/flash_task.h"
#include "corvex/runtime/common_signal_handler.h"
#include "corvex/runtime/flash_interrupt.h"
#include "platform/module_objects.h"
#include "platform/signals.h"

namespace Corvex {
namespace {

// The process-wide handler object of each signal a run handles, in the
// order of CommonSignalHandler::handledSignals, and how many brackets are
// open. Host thread only. Freed at the unload, by when the last bracket
// has closed.
struct RunSignals {
    RunSignals() {
        for (const CommonSignalHandler::HandledSignal& handled : CommonSignalHandler::handledSignals())
            handlers.push_back(std::make_unique<CommonSignalHandler>(handled.signal));
    }
    std::vector<std::unique_ptr<CommonSignalHandler>> handlers;
    int open = 0;
};

RunSignals& runSignals() {
    static auto& signals = platform::untilUnload(new RunSignals());
    return signals;
}

}  // namespace

void FlashTask::installInterruptHandler() {
    RunSignals& run = runSignals();
    if (run.open++ > 0) return;
    setFlashInterrupted(false);
    setInterruptHandlersInForce(true);
    // Each handler takes over in one step: no moment is left with the
    // default action in force. One the system refuses stays as it was.
    const std::span<const CommonSignalHandler::HandledSignal> handled = CommonSignalHandler::handledSignals();
    for (std::size_t i = 0; i < handled.size(); ++i) {
        try {
            run.handlers[i]->saveSignalHandler(handled[i].duringRun);
        } catch (const std::exception&) {
        }
    }
    platform::watchConsoleEnd(&flashInterruptCallback);
}

void FlashTask::restoreInterruptHandler() {
    RunSignals& run = runSignals();
    if (run.open == 0) throw CommonSignalHandler::InvalidPreviousHandlerException(__FILE__, __LINE__);
    if (--run.open > 0) return;
    setFlashInterrupted(false);
    platform::unwatchConsoleEnd();
    setInterruptHandlersInForce(false);
    for (const std::unique_ptr<CommonSignalHandler>& handler : run.handlers) {
        if (!handler->isSaved()) continue;
        try {
            handler->restoreSignalHandler();
        } catch (const std::exception&) {
        }
    }
}

void FlashTask::onInterrupt(int signalNumber) { flashInterruptCallback(signalNumber); }

}  // namespace Corvex
