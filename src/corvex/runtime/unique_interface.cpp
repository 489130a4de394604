/*
 * Compares identifier texts, so two objects with equal texts are one key in an ordered set.
 */
#include "corvex/runtime/unique_interface.h"

namespace Corvex {

bool UniqueInterface::compare_ptr::operator()(const UniqueInterface* left, const UniqueInterface* right) const {
    if (left == nullptr || right == nullptr) throw InvalidNullIDPointer(__FILE__, __LINE__);
    return left->getUniqueId() < right->getUniqueId();
}

}  // namespace Corvex
