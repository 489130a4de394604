#pragma once
// The process-wide trace sink. Its state (lock, trace text, enable flag and
// the attached log stream) belongs to the process; the main component
// attaches its log file stream to it and takes it out again.
#include <cstdint>
#include <string>

#include "corvex/runtime/log_stream_base.h"
#include "corvex/runtime/print_interface.h"

namespace Corvex {

class DebugTracer : public PrintInterface {
public:
    ~DebugTracer() override = default;

    using PrintInterface::write;
    // A null text answers 0; a text not ending in a line feed gets one. The
    // answer is the length printed. Printing happens only while tracing is
    // enabled.
    std::int32_t write(const char* text) override;

    // Stores the attached stream (not owned) and returns the previous one.
    static LogStreamBase* setLogStream(LogStreamBase* stream);
    static LogStreamBase* getLogStream();
    static void setEnabled(bool enabled);
    static std::string getTraceText();

private:
    void print(const std::string& text);
};

}  // namespace Corvex
