#pragma once
// Log streams: text sinks with one formatting step (carriage-return
// line-feed line ends, an optional local-time prefix per line), a memory of
// everything written, and a printf-style entry.
//
// LogStreamBase keeps text in memory only; SafeLogStreamBase<M> adds a lock
// around each output. FunctionLogStream, FileLogStream and OutputLogStream
// (in their own headers) add the callback, the file and the text stream.
#include <cstdint>
#include <string>

#include "corvex/runtime/common_lock.h"
#include "corvex/runtime/common_time.h"
#include "corvex/runtime/io_base.h"
#include "corvex/runtime/print_interface.h"
#include "corvex/runtime/runtime_exception_base.h"

namespace Corvex {

class LogStreamBase : public OutputInterface, public PrintInterface {
public:
    CORVEX_RUNTIME_EXCEPTION_FAMILY(LogStreamException, RuntimeExceptionBase);
    CORVEX_RUNTIME_EXCEPTION(FailedWriteException, LogStreamException, "Failed to write to stream");

    LogStreamBase();
    ~LogStreamBase() override = default;

    // Copies the bytes into a text and outputs it; -1 for a null buffer or
    // a negative length, otherwise output's result.
    std::int32_t write(const char* buffer, std::int32_t length) override;
    // -1 for null; otherwise the buffer form with the text's length.
    std::int32_t write(const char* text) override;

    // Adds text unchanged to the kept text.
    virtual void append(const std::string& text);
    // Everything output so far, as formatted.
    virtual std::string getContents() const;
    // The sink every write reaches: formats the text, keeps the result and
    // returns the length of the given text.
    virtual std::int32_t output(const std::string& text);
    // Line ends become carriage-return line-feed pairs; with time stamps on,
    // every line that starts in this text gets "[ Jan 5 09:03:07 ] " in front.
    virtual std::string formatText(const std::string& text);

    LogStreamBase& operator<<(const std::string& text);
    LogStreamBase& operator<<(const char* text);

    void setTimestamp(bool on) { timestamp_ = on; }
    bool getTimestamp() const { return timestamp_; }
    // The clock the time stamps read (the system's unless replaced); it must
    // outlive the stream.
    void setTimeSource(TimeInterface& source) { timeSource_ = &source; }

protected:
    std::string kept_;
    bool timestamp_ = false;
    TimeInterface* timeSource_;
};

// A log stream whose output runs under its own lock.
template <class M>
class SafeLogStreamBase : public LogStreamBase {
public:
    std::int32_t output(const std::string& text) override {
        rethrowAs<FailedWriteException>([&] {
            CORVEX_GUARDED(&mutex_) { LogStreamBase::output(text); }
        });
        return static_cast<std::int32_t>(text.size());
    }

protected:
    M mutex_;
};

}  // namespace Corvex
