#pragma once
// An object that renders itself as text.
#include <string>

namespace Corvex {

class PrintableInterface {
public:
    virtual ~PrintableInterface() = default;
    // The object as narrow text.
    virtual std::string toString() const = 0;
    // The same text widened one 16-bit unit per byte.
    virtual std::u16string toWString() const;
};

}  // namespace Corvex
