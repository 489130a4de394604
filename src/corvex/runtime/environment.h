#pragma once
// Process environment variables behind an interface.
#include <optional>
#include <string>

namespace Corvex {

class EnvironmentInterface {
public:
    virtual ~EnvironmentInterface() = default;
    // True when name is not null and the variable exists.
    virtual bool isSet(const char* name) = 0;
    // The variable's value; nothing for a null name or a missing variable.
    virtual std::optional<std::string> get(const char* name) = 0;
    // -1 for a null name; 0 without change when the variable exists and
    // overwrite is off; otherwise sets name to value (null counts as empty;
    // an empty value removes the variable) and returns 0, or -1 on failure.
    virtual int set(const char* name, const char* value, bool overwrite) = 0;
    // Removes the variable: set with an empty value and overwrite on.
    virtual int unset(const char* name) = 0;
};

}  // namespace Corvex

namespace SystemInterface {

// The process environment.
class Environment : public Corvex::EnvironmentInterface {
public:
    bool isSet(const char* name) override;
    std::optional<std::string> get(const char* name) override;
    int set(const char* name, const char* value, bool overwrite) override;
    int unset(const char* name) override;
};

// The process-wide Environment object.
Environment& environment();

}  // namespace SystemInterface
