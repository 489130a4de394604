#pragma once
// A log stream that also hands every formatted text, widened, to a callback
// (the setup log in this component). ASCII text is widened one 16-bit unit
// per byte; a text with the host system's UTF-8 in it (a path below a
// system drive named in any language) is decoded, so that it reaches the
// callback encoded once.
#include <cstdint>
#include <map>
#include <string>

#include "corvex/runtime/common_mutex.h"
#include "corvex/runtime/log_stream_base.h"
#include "corvex/runtime/non_copyable.h"
#include "platform/text.h"
#include "platform/thread.h"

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
    // the formatted text; the callback runs under the stream's lock. A
    // thread with an open block adds the text to its block instead.
    std::int32_t output(const std::string& text) override {
        rethrowAs<LogStreamBase::FailedWriteException>([&] {
            CORVEX_GUARDED(&this->mutex_) {
                const auto block = blocks_.find(platform::currentThreadId());
                if (block != blocks_.end()) {
                    block->second += text;
                } else {
                    writeText(text);
                }
            }
        });
        return static_cast<std::int32_t>(text.size());
    }

    // A block of the calling thread's lines: from openBlock on, what the
    // thread writes is kept, and closeBlock writes it in one piece, so that
    // no other thread's line stands inside it. Blocks do not nest: opening
    // one on a thread that has one keeps what it holds.
    void openBlock() {
        CORVEX_GUARDED(&this->mutex_) { blocks_.try_emplace(platform::currentThreadId()); }
    }
    void closeBlock() { closeBlockOf(platform::currentThreadId()); }
    // Writes the block a thread left open (one given up inside it); nothing
    // for a thread without one.
    void closeBlockOf(std::uint64_t thread) {
        rethrowAs<LogStreamBase::FailedWriteException>([&] {
            CORVEX_GUARDED(&this->mutex_) {
                const auto block = blocks_.find(thread);
                if (block != blocks_.end()) {
                    const std::string text = std::move(block->second);
                    blocks_.erase(block);
                    if (!text.empty()) writeText(text);
                }
            }
        });
    }

private:
    void writeText(const std::string& text) {
        const std::string formatted = this->formatText(text);
        this->append(formatted);
        if (callback_) {
            const std::u16string wide = platform::widenProductText(formatted);
            callback_(wide.c_str());
        }
    }

    Callback callback_ = nullptr;
    // The open blocks, by thread.
    std::map<std::uint64_t, std::string> blocks_;
};

}  // namespace Corvex
