#pragma once
// Common::stack: the library's last-in, first-out container (push, top, pop,
// size, empty).
#include <stack>

namespace Common {

template <class T>
using stack = std::stack<T>;

}  // namespace Common
