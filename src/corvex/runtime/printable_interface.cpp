/*
 * Derives the wide form from the subclass's toString(), keeping both alike.
 */
#include "corvex/runtime/printable_interface.h"

#include "platform/text.h"

namespace Corvex {

std::u16string PrintableInterface::toWString() const { return platform::widen(toString()); }

}  // namespace Corvex
