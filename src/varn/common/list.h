#pragma once
// Common::list: the library's doubly linked list. Insertion and erasure keep
// every other position valid, end() is a fixed position, and erase answers
// the position after the erased node; a list that is never filled allocates
// nothing. The standard list gives exactly that.
#include <list>

namespace Common {

template <class T>
using list = std::list<T>;

// A position in a Common::list.
template <class T>
using ListIterator = typename std::list<T>::iterator;

}  // namespace Common
