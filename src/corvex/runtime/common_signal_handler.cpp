#include "corvex/runtime/common_signal_handler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "corvex/runtime/flash_interrupt.h"

namespace Corvex {

CommonSignalHandler::CommonSignalHandler(std::int32_t signalNumber) : signal_(signalNumber) {}

CommonSignalHandler::~CommonSignalHandler() {
    try {
        setDefaultHandler();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to set signal to default:\n%s", e.what());
    } catch (...) {
        std::fprintf(stderr, "Failed to set signal to default");
    }
}

CommonSignalHandler& CommonSignalHandler::interruptSignal() {
    static CommonSignalHandler handler(SIGINT);
    return handler;
}

CommonSignalHandler::SignalFunction CommonSignalHandler::setSignalHandler(std::int32_t signalNumber,
                                                                         SignalFunction handler) {
    errno = 0;
    SignalFunction previous = std::signal(signalNumber, handler);
    if (previous == SIG_ERR) {
        const int error = errno;
        throw FailedSetSignalHandlerException(__FILE__, __LINE__)
            << "Signal: " << signalNumber << " (" << signalNumber << ")\n"
            << std::string(std::strerror(error)) << "\n";
    }
    return previous;
}

void CommonSignalHandler::saveSignalHandler() {
    previous_ = setSignalHandler(signal_, handler_);
    saved_ = true;
}

void CommonSignalHandler::installInterruptHandler() {
    handler_ = &flashInterruptCallback;
    setSignalHandler(signal_, handler_);
}

void CommonSignalHandler::restoreSignalHandler() {
    if (!saved_) throw InvalidPreviousHandlerException(__FILE__, __LINE__);
    handler_ = previous_;
    setSignalHandler(signal_, handler_);
    saved_ = false;
}

void CommonSignalHandler::setDefaultHandler() {
    handler_ = SIG_DFL;
    setSignalHandler(signal_, handler_);
}

}  // namespace Corvex
