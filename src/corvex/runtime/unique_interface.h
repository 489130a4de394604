#pragma once
// An object with a unique identifier text, and an ordering of such objects
// held by pointer (for ordered sets and maps).
#include <string>

#include "corvex/runtime/runtime_exception_base.h"

namespace Corvex {

class UniqueInterface {
public:
    virtual std::string getUniqueId() const = 0;
    virtual ~UniqueInterface() = default;

    // Orders by the identifier texts; a null pointer on either side is refused.
    struct compare_ptr {
        CORVEX_RUNTIME_EXCEPTION(InvalidNullIDPointer, RuntimeExceptionBase, "NULL pointers are not allowed");

        bool operator()(const UniqueInterface* left, const UniqueInterface* right) const;
    };
};

}  // namespace Corvex
