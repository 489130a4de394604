#pragma once
// Common::list: the library's doubly linked list. Insertion and erasure keep
// every other position valid, end() is a fixed position, and erase answers
// the position after the erased node; a list that is never filled allocates
// nothing. The standard list gives exactly that.
#include <list>

namespace Common {

template <class T>
using list = std::list<T>;

}  // namespace Common
