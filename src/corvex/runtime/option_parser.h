#pragma once
// The table of command-line options a program registers, the parse of an
// argument vector against it ("/" options, see GetOptLong), the answers
// (given or not, with which argument) and the help text.
#include <cstdint>
#include <string>
#include <vector>

#include "corvex/runtime/get_opt_long.h"
#include "corvex/runtime/printable_interface.h"
#include "corvex/runtime/runtime_exception_base.h"

namespace Corvex {

class OptionParser : public PrintableInterface {
public:
    CORVEX_RUNTIME_EXCEPTION(InvalidOptionException, RuntimeExceptionBase, "Error while parsing an option/argument");
    CORVEX_RUNTIME_EXCEPTION(DuplicateOptionException, RuntimeExceptionBase, "Option specified twice");
    CORVEX_RUNTIME_EXCEPTION(FailedParseException, RuntimeExceptionBase, "Error while parsing arguments");

    enum ArgumentKind : std::int32_t {
        NO_ARGUMENT = GetOptLong::NO_ARGUMENT,
        REQUIRED_ARGUMENT = GetOptLong::REQUIRED_ARGUMENT,
        OPTIONAL_ARGUMENT = GetOptLong::OPTIONAL_ARGUMENT,
    };

    struct Option {
        std::int32_t id;  // a letter, '?', or a generated number for long-only options
        std::string longName;
        std::string description;
        std::int32_t kind;
        std::string value;
        bool present;
        bool argumentGiven = false;  // the last parse found it with an argument, an empty one included
    };

    OptionParser() = default;
    ~OptionParser() override = default;

    // The help text: the program name (when set), then one line per option
    // with a description.
    std::string toString() const override;
    virtual void clear();
    // id: a letter or '?'; longName may be empty.
    virtual void addOption(std::int32_t id, const std::string& longName, std::int32_t kind,
                           const std::string& description);
    // A long-only option; it gets a generated id.
    virtual void addOption(const std::string& longName, std::int32_t kind, const std::string& description);
    virtual bool isSet(const std::string& longName) const;
    virtual bool isSet(std::int32_t id) const;
    virtual std::string getArgument(const std::string& longName) const;
    virtual std::string getArgument(std::int32_t id) const;
    virtual std::vector<std::string> getOperands() const;
    // Whether the last parse found the option with an argument, an empty
    // one included (getArgument answers the empty text for both).
    bool hasArgument(std::int32_t id) const;

    // Parses arguments[1 .. count-1]; argument 0 is the program. The words
    // of the command line that a failure names are shown escaped (their
    // control characters cannot start a line of their own). An option that
    // takes an argument, given twice where either time brought one, is
    // refused: only one of them could count, and which one the operator
    // meant is not clear.
    void parse(std::int32_t count, const char* const* arguments);

    void setProgramName(const std::string& name) { programName_ = name; }
    const std::vector<Option>& getOptions() const { return options_; }

private:
    void checkLongName(const std::string& longName) const;
    const Option* find(const std::string& longName) const;
    const Option* find(std::int32_t id) const;
    static std::string usage(const Option& option);

    std::vector<Option> options_;
    std::vector<std::string> operands_;
    std::int32_t idCounter_ = 0;
    std::string programName_;
};

}  // namespace Corvex
