/*
 * Carries two values as one Convertible object that owns its own copies of both.
 */
#pragma once
// Common::pair: two values, first and second.
#include <utility>

#include "varn/common/convertible.h"

namespace Common {

template <class K, class V>
class pair : public Convertible {
public:
    pair() = default;
    pair(const K& first_, const V& second_) : first(first_), second(second_) {}
    // Not explicit, so a std::pair, such as a std::map entry, converts by itself.
    template <class A, class B>
    pair(const std::pair<A, B>& other) : first(other.first), second(other.second) {}
    pair(const pair&) = default;
    pair(pair&&) = default;
    pair& operator=(const pair&) = default;
    pair& operator=(pair&&) = default;
    ~pair() override = default;

    // Value-initialised: a default pair of integers holds zeros.
    K first{};
    V second{};
};

}  // namespace Common
