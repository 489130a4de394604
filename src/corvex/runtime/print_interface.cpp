/*
 * Funnels formatted and raw output into the one text write a subclass supplies. printf passes its
 * arguments to vprintf, which formats into a growing buffer and calls the buffer write.
 */
#include "corvex/runtime/print_interface.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Corvex {

std::int32_t PrintInterface::write(const char* buffer, std::int32_t length) {
    if (!buffer || length < 0) return 0;
    // The copy adds the closing zero that buffer need not have.
    std::string text(buffer, static_cast<std::size_t>(length));
    const std::size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return write(text.c_str());
}

std::int32_t PrintInterface::vprintf(const char* format, va_list args) {
    if (!format) return -1;
    std::vector<char> buffer(1024, '\0');
    for (;;) {
        va_list copy;
        // vsnprintf uses up its va_list, so each pass needs a fresh copy.
        va_copy(copy, args);
        const int needed = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (needed < 0) return -1;
        // needed leaves out the closing zero: 1023 characters fit in 1024 bytes, 1024 take another
        // pass with 2048.
        if (static_cast<std::size_t>(needed) < buffer.size())
            return write(buffer.data(), static_cast<std::int32_t>(needed));
        if (buffer.size() > (static_cast<std::size_t>(INT32_MAX) / 2)) return -1;
        buffer.assign(buffer.size() * 2, '\0');
    }
}

std::int32_t PrintInterface::printf(const char* format, ...) {
    if (!format) return -1;
    va_list args;
    va_start(args, format);
    const std::int32_t result = vprintf(format, args);
    va_end(args);
    return result;
}

}  // namespace Corvex
