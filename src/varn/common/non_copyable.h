#pragma once

namespace Common {

// A base for objects that are neither copied nor assigned (locks and their
// scoped holders).
class NonCopyable {
public:
    NonCopyable() = default;
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
    virtual ~NonCopyable() = default;
};

}  // namespace Common
