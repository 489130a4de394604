#pragma once
// The root of the library's value-like classes.
#include <string>

namespace Common {

class Convertible {
public:
    virtual ~Convertible() = default;
    // The object's text form; empty unless a class gives one.
    virtual std::string toString() const { return std::string(); }
};

}  // namespace Common
