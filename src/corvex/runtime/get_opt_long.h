#pragma once
// A getopt-style scanner whose options start with "/" instead of "-".
// Short options are single letters (combinable: "/fu" is f and u); long
// options are "/name", matched exactly. "--" ends the options.
#include <cstdint>

namespace Corvex {

class GetOptLong {
public:
    enum ArgumentKind : std::int32_t { NO_ARGUMENT = 0, REQUIRED_ARGUMENT = 1, OPTIONAL_ARGUMENT = 2 };

    // One long option; a table ends with an entry whose name is null.
    struct LongOption {
        const char* name;
        std::int32_t kind;
        std::int32_t* flag;  // always null here
        std::int32_t value;  // what getopt returns for the option
    };

    virtual ~GetOptLong() = default;

    // The next option: its id (a letter, or a long option's value), "?" for
    // an unknown option, or -1 at the end of the options. shortOptions holds
    // each letter followed by ":" (argument required) or "::" (optional).
    // An optional argument is the rest of the option's word, or else the
    // next word unless that is an option itself, whole (a long option, or
    // option letters alone): "/d /dev/null" gives d the path.
    virtual std::int32_t getopt(std::int32_t count, const char* const* arguments, const char* shortOptions,
                                const LongOption* longOptions);

    // Index of the next argument to look at (0 before the first call).
    std::int32_t nextIndex() const { return next_; }
    // The argument of the option found last, or null.
    const char* argument() const { return argument_; }
    // The offending character of the last unknown option.
    std::int32_t offendingCharacter() const { return offending_; }

private:
    const LongOption* findLong(const char* text, const LongOption* longOptions) const;
    bool takesOptionalArgument(const char* text, const char* shortOptions, const LongOption* longOptions) const;

    std::int32_t position_ = 1;
    std::int32_t next_ = 0;
    std::int32_t offending_ = 0;
    const char* argument_ = nullptr;
};

}  // namespace Corvex
