/*
 * Swaps one signal's handler through the platform layer and keeps enough to put the old one back.
 * handler_ is the function this object puts in force, previous_ is what it replaced, and previous_
 * counts only while saved_ is true. saveSignalHandler or takeOverSignal fills it;
 * restoreSignalHandler, giveBackSignal or the destructor uses it up. A refused platform call
 * becomes an exception through refuse, which the destructor prints to stderr instead of passing
 * on.
 */
#include "corvex/runtime/common_signal_handler.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "corvex/runtime/flash_interrupt.h"

namespace Corvex {
namespace {

// Signals the platform does not define drop out at compile time, so the length of the span differs
// between systems.
const CommonSignalHandler::HandledSignal kHandled[] = {
    {SIGINT, &flashInterruptCallback},
#ifdef SIGTERM
    {SIGTERM, &flashInterruptCallback},
#endif
#ifdef SIGHUP
    {SIGHUP, &flashInterruptCallback},
#endif
#ifdef SIGQUIT
    {SIGQUIT, &flashInterruptCallback},
#endif
#ifdef SIGBREAK
    {SIGBREAK, &flashInterruptCallback},
#endif
#ifdef SIGPIPE
    {SIGPIPE, SIG_IGN},
#endif
};

[[noreturn]] void refuse(std::int32_t signal, int error) {
    throw CommonSignalHandler::FailedSetSignalHandlerException(__FILE__, __LINE__)
        << "Signal: " << signal << " (" << signal << ")\n"
        << std::string(std::strerror(error)) << "\n";
}

}  // namespace

std::span<const CommonSignalHandler::HandledSignal> CommonSignalHandler::handledSignals() { return kHandled; }

CommonSignalHandler::CommonSignalHandler(std::int32_t signalNumber) : signal_(signalNumber) {}

CommonSignalHandler::~CommonSignalHandler() {
    // The process may live on after the library (a host that unloads it):
    // what it had in force stays, or comes back.
    if (!saved_) return;
    // giveBackSignal throws when the platform refuses, and an exception leaving a destructor would
    // end the process.
    try {
        giveBackSignal();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to restore the signal handler:\n%s", e.what());
    } catch (...) {
        std::fprintf(stderr, "Failed to restore the signal handler");
    }
}

platform::SignalDisposition CommonSignalHandler::install(SignalFunction handler) const {
    platform::SignalDisposition previous;
    int error = 0;
    if (!platform::setSignalHandler(signal_, handler, previous, error)) refuse(signal_, error);
    return previous;
}

CommonSignalHandler::SignalFunction CommonSignalHandler::setSignalHandler(std::int32_t signalNumber,
                                                                         SignalFunction handler) {
    // The temporary object never saves, so its destructor leaves the new handler in place.
    return platform::handlerOf(CommonSignalHandler(signalNumber).install(handler));
}

void CommonSignalHandler::saveSignalHandler() {
    previous_ = install(handler_);
    saved_ = true;
}

void CommonSignalHandler::saveSignalHandler(SignalFunction handler) {
    handler_ = handler;
    saveSignalHandler();
}

// previous_ and saved_ stay untouched here, so what saveSignalHandler kept is still what a later
// restore puts back.
void CommonSignalHandler::installInterruptHandler() {
    handler_ = &flashInterruptCallback;
    install(handler_);
}

void CommonSignalHandler::restoreSignalHandler() {
    if (!saved_) throw InvalidPreviousHandlerException(__FILE__, __LINE__);
    int error = 0;
    // On a refusal saved_ stays true, so the destructor tries once more.
    if (!platform::restoreSignalDisposition(signal_, previous_, error)) refuse(signal_, error);
    handler_ = platform::handlerOf(previous_);
    saved_ = false;
}

bool CommonSignalHandler::takeOverSignal(SignalFunction handler) {
    platform::SignalDisposition previous;
    bool taken = false;
    int error = 0;
    if (!platform::takeOverSignal(signal_, handler, previous, taken, error)) refuse(signal_, error);
    if (!taken) return false;
    handler_ = handler;
    previous_ = previous;
    saved_ = true;
    return true;
}

bool CommonSignalHandler::giveBackSignal() {
    if (!saved_) return false;
    bool restored = false;
    int error = 0;
    if (!platform::giveBackSignal(signal_, handler_, previous_, restored, error)) refuse(signal_, error);
    // Cleared even when nothing went back: the host's newer handler stays, and the destructor must
    // not try again.
    saved_ = false;
    if (restored) handler_ = platform::handlerOf(previous_);
    return restored;
}

void CommonSignalHandler::setDefaultHandler() {
    handler_ = SIG_DFL;
    install(handler_);
}

}  // namespace Corvex
