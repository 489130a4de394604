#pragma once
// A log stream that writes raw, unformatted text into a text stream its
// owner provides. Nothing is kept in memory and no lock is taken.
#include <ostream>

#include "corvex/runtime/log_stream_base.h"
#include "corvex/runtime/non_copyable.h"

namespace Corvex {

class OutputLogStream : public LogStreamBase, public NonCopyable {
public:
    CORVEX_RUNTIME_EXCEPTION(FailedWriteException, RuntimeExceptionBase, "Failed to write data to terminal stream");

    explicit OutputLogStream(std::ostream* stream = nullptr) : stream_(stream) {}

    void setStream(std::ostream* stream) { stream_ = stream; }
    std::ostream* getStream() const { return stream_; }

    // Raises FailedWriteException when no stream is attached or the stream
    // reports a failed or bad state after the write.
    std::int32_t output(const std::string& text) override;

private:
    std::ostream* stream_;
};

}  // namespace Corvex
