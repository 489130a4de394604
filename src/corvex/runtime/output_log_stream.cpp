/*
 * Passes text unchanged to the attached stream, turning a missing stream or a failed write into an
 * exception.
 */
#include "corvex/runtime/output_log_stream.h"

namespace Corvex {

std::int32_t OutputLogStream::output(const std::string& text) {
    if (!stream_) throw FailedWriteException(__FILE__, __LINE__);
    stream_->write(text.data(), static_cast<std::streamsize>(text.size()));
    // A failure left over from an earlier write throws too, as nothing here clears it.
    if (stream_->fail() || stream_->bad()) throw FailedWriteException(__FILE__, __LINE__);
    return static_cast<std::int32_t>(text.size());
}

}  // namespace Corvex
