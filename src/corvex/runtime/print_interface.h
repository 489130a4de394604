#pragma once
// The printf-style output entry shared by the log streams, the file handler
// and the debug tracer.
#include <cstdarg>
#include <cstdint>

#if defined(__GNUC__)
#define CORVEX_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define CORVEX_PRINTF_FORMAT(fmt, args)
#endif

namespace Corvex {

class PrintInterface {
public:
    virtual ~PrintInterface() = default;

    // A null buffer or a negative length gives 0; otherwise the bytes up to
    // the first zero byte go to the text write.
    virtual std::int32_t write(const char* buffer, std::int32_t length);
    // The number of characters written, or -1.
    virtual std::int32_t write(const char* text) = 0;

    // Formats (in a buffer of 1024 bytes, doubled until the text fits) and
    // hands the bytes to the buffer write; -1 for a null format or a
    // formatting error.
    virtual std::int32_t vprintf(const char* format, va_list args);
    virtual std::int32_t printf(const char* format, ...) CORVEX_PRINTF_FORMAT(2, 3);
};

}  // namespace Corvex
