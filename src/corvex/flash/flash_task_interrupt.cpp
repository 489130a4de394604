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
    // default action in force. One the system refuses stays as it was, and
    // so does a signal the process ignores: the host chose to go on.
    const std::span<const CommonSignalHandler::HandledSignal> handled = CommonSignalHandler::handledSignals();
    for (std::size_t i = 0; i < handled.size(); ++i) {
        try {
            run.handlers[i]->takeOverSignal(handled[i].duringRun);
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
    // Only where the run's handler is still in force: one the host
    // installed meanwhile is its own choice, and stays.
    for (const std::unique_ptr<CommonSignalHandler>& handler : run.handlers) {
        try {
            handler->giveBackSignal();
        } catch (const std::exception&) {
        }
    }
}

void FlashTask::onInterrupt(int signalNumber) { flashInterruptCallback(signalNumber); }

}  // namespace Corvex
