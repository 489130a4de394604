#pragma once
// A log stream that also hands every formatted text, widened, to a callback
// (the setup log in this component). ASCII text is widened one 16-bit unit
// per byte; a text with the host system's UTF-8 in it (a path below a
// system drive named in any language) is decoded, so that it reaches the
// callback encoded once.
#include "corvex/runtime/common_mutex.h"
#include "corvex/runtime/log_stream_base.h"
#include "corvex/runtime/non_copyable.h"
#include "platform/text.h"

namespace Corvex {

template <class M>
class FunctionLogStream : public SafeLogStreamBase<M>, public NonCopyable {
public:
    using Callback = void (*)(const char16_t* text);

    CORVEX_RUNTIME_EXCEPTION(FailedSetFunctionException, LogStreamBase::LogStreamException, "");

    FunctionLogStream() = default;

    // Stores the callback (null clears it).
    virtual void setFunction(Callback callback) {
        rethrowAs<FailedSetFunctionException>([&] {
            CORVEX_GUARDED(&this->mutex_) { callback_ = callback; }
        });
    }

    // Formats and keeps the text and, when a callback is set, calls it with
    // the formatted text; the callback runs under the stream's lock.
    std::int32_t output(const std::string& text) override {
        rethrowAs<LogStreamBase::FailedWriteException>([&] {
            CORVEX_GUARDED(&this->mutex_) {
                const std::string formatted = this->formatText(text);
                this->append(formatted);
                if (callback_) {
                    const std::u16string wide = platform::widenProductText(formatted);
                    callback_(wide.c_str());
                }
            }
        });
        return static_cast<std::int32_t>(text.size());
    }

private:
    Callback callback_ = nullptr;
};

}  // namespace Corvex
