#pragma once
// Base of every exception the framework throws: a fixed message, the source
// file and line of the throw, a detail text appended piece by piece, and the
// component exit status the exception carries.
//
// Failure classes are declared inside the class whose operation fails, with
// CORVEX_RUNTIME_EXCEPTION (or _STATUS). The thrower builds the exception,
// appends details and throws the result, which is a copy:
//
//     throw FailedJoinThreadException(__FILE__, __LINE__) << "Exit with exit code " << error;
//
// The copy's what() is the short form (message, "\n\t", detail); toString()
// is the long form with "file:line: " in front.
#include <cstdint>
#include <exception>
#include <string>

#include "corvex/runtime/printable_interface.h"

namespace Corvex {

class RuntimeExceptionBase : public PrintableInterface, public std::exception {
public:
    RuntimeExceptionBase(const std::string& message, const std::string& file, std::int32_t line);
    RuntimeExceptionBase(const RuntimeExceptionBase& other);
    // Wraps a caught exception: its what() text becomes the message; no
    // location, no detail, status 0.
    explicit RuntimeExceptionBase(const std::exception& caught);
    RuntimeExceptionBase& operator=(const RuntimeExceptionBase& other);
    ~RuntimeExceptionBase() override = default;

    // Long form: "location: message" plus "\n\t" and the detail when there is one.
    std::string toString() const override;
    virtual std::string format(bool withLocation) const;
    // Short form: the message plus "\n\t" and the detail when there is one.
    virtual std::string getMessage() const;
    // "file:line", "file:", "line" or empty, depending on what is known.
    virtual std::string getLocation() const;

    const char* what() const noexcept override { return kept_.c_str(); }

    // Appenders: each adds the value's text to the detail (no separator) and
    // makes what() the long form.
    RuntimeExceptionBase& operator<<(const char* text);
    RuntimeExceptionBase& operator<<(const std::string& text);
    RuntimeExceptionBase& operator<<(std::int32_t value);
    RuntimeExceptionBase& operator<<(std::uint32_t value);
    RuntimeExceptionBase& operator<<(std::uint64_t value);
    // 16 upper-case hexadecimal digits, zero-filled, no prefix.
    RuntimeExceptionBase& operator<<(const void* pointer);

    const std::string& message() const { return message_; }
    const std::string& file() const { return file_; }
    std::int32_t line() const { return line_; }
    const std::string& detail() const { return detail_; }
    std::int32_t getStatus() const { return status_; }

protected:
    void setStatus(std::int32_t status) { status_ = status; }

private:
    RuntimeExceptionBase& append(const std::string& text);

    std::string message_;
    std::string file_;
    std::int32_t line_ = -1;
    std::string detail_;
    std::string kept_;
    std::int32_t status_ = 0;
};

// Runs body; any standard exception that escapes it (framework exceptions
// included) leaves as a new Failure built from it: message = the caught
// what() text, no location. Used by guarded public operations so that
// callers only see the failure classes of the class they called.
template <class Failure, class Body>
auto rethrowAs(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& caught) {
        throw Failure(caught);
    }
}

}  // namespace Corvex

// A failure class derived from Base (RuntimeExceptionBase or a family base)
// with a fixed message and status (also its kStatus). Without a line
// argument the class records the line of its declaration.
#define CORVEX_RUNTIME_EXCEPTION_STATUS(Name, Base, Message, Status)                                \
    class Name : public Base {                                                                      \
    public:                                                                                         \
        static constexpr std::int32_t kStatus = Status;                                             \
        explicit Name(const std::string& file, std::int32_t line = __LINE__) : Base(Message, file, line) {\
            this->setStatus(Status);                                                                \
        }                                                                                           \
        explicit Name(const std::exception& caught) : Base(caught) { this->setStatus(Status); }     \
        Name(const ::Corvex::RuntimeExceptionBase& other) : Base(other) {}                          \
        Name(const Name& other) = default;                                                          \
        Name& operator=(const Name& other) = default;                                               \
        template <class CorvexAppended_>                                                            \
        Name& operator<<(const CorvexAppended_& value) {                                            \
            ::Corvex::RuntimeExceptionBase::operator<<(value);                                      \
            return *this;                                                                           \
        }                                                                                           \
    }

#define CORVEX_RUNTIME_EXCEPTION(Name, Base, Message) CORVEX_RUNTIME_EXCEPTION_STATUS(Name, Base, Message, 0)

// A family base without a message of its own: its subclasses give theirs.
#define CORVEX_RUNTIME_EXCEPTION_FAMILY(Name, Base)                                                 \
    class Name : public Base {                                                                      \
    public:                                                                                         \
        Name(const std::string& message, const std::string& file, std::int32_t line)                \
            : Base(message, file, line) {}                                                          \
        explicit Name(const std::exception& caught) : Base(caught) {}                               \
        Name(const ::Corvex::RuntimeExceptionBase& other) : Base(other) {}                          \
        Name(const Name& other) = default;                                                          \
        Name& operator=(const Name& other) = default;                                               \
        template <class CorvexAppended_>                                                            \
        Name& operator<<(const CorvexAppended_& value) {                                            \
            ::Corvex::RuntimeExceptionBase::operator<<(value);                                      \
            return *this;                                                                           \
        }                                                                                           \
    }
