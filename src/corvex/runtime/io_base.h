#pragma once
// The small interfaces of the framework's I/O classes: an output chain
// (IOBase, WriteInterface, OutputStreamableInterface, OutputInterface) and
// an input chain (IOBase, ReadInterface, InputStreamableInterface).
#include <cstdint>
#include <string>

#include "corvex/runtime/runtime_exception_base.h"

namespace Corvex {

class IOBase {
public:
    CORVEX_RUNTIME_EXCEPTION(InvalidNullBufferException, RuntimeExceptionBase,
                             "Cannot read/write from/to a NULL buffer");

    virtual ~IOBase() = default;
};

class WriteInterface : public IOBase {
public:
    // Writes length bytes; the number written, or -1.
    virtual std::int32_t write(const char* buffer, std::int32_t length) = 0;
};

class OutputStreamableInterface : public WriteInterface {
public:
    using WriteInterface::write;
    // Writes a zero-terminated text; -1 for null.
    virtual std::int32_t write(const char* text) = 0;
};

class OutputInterface : public OutputStreamableInterface {};

class ReadInterface : public IOBase {
public:
    // Reads up to length bytes; the number read, or -1.
    virtual std::int32_t read(char* buffer, std::int32_t length) = 0;
};

class InputStreamableInterface : public ReadInterface {
public:
    // Reads the rest with readAll and copies at most length bytes of it.
    std::int32_t read(char* buffer, std::int32_t length) override;
    // Everything from the current position to the end.
    virtual std::string readAll() = 0;
};

}  // namespace Corvex
