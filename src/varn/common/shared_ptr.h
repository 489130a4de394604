#pragma once
// Common::shared_ptr: how every shared library object travels (devices,
// operations, filters, capabilities, output streams). The standard shared
// pointer already does what the library needs: an empty or null pointer is
// fine, copies share one count, the last release destroys the object
// through the type it was made with, and assigning over the last copy
// destroys the old object then and there.
#include <memory>

namespace Common {

template <class T>
using shared_ptr = std::shared_ptr<T>;

}  // namespace Common
