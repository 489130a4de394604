/*
 * Identifies a slot by its designation alone, in comparison and key alike; the parent plays no
 * part.
 */
#include "varn/schema/slot.h"

namespace Schema {

Slot::Slot(const std::string& designation) : designation_(designation) {}

bool Slot::IsSameDevice(Core::Device& other) {
    Slot* same = sameClass(other);
    return same != nullptr && same->GetSlotName() == GetSlotName();
}

std::string Slot::UniqueIdText() { return "Slot:" + designation_; }

}  // namespace Schema
