/*
 * Identifies a backplane by its text alone, in comparison and key; the key's first part comes from
 * above, so a parentless object gets a fixed text.
 */
#include "varn/schema/ubm_backplane.h"

namespace Schema {

UBMBackplane::UBMBackplane(const std::string&, const std::string& backplaneText) : backplaneText_(backplaneText) {}

bool UBMBackplane::IsSameDevice(Core::Device& other) {
    UBMBackplane* same = sameClass(other);
    return same != nullptr && same->backplaneText_ == backplaneText_;
}

std::string UBMBackplane::UniqueIdText() {
    if (!HasParent()) return "xxx";
    return keyBelow(Above::ArrayOwner, ",UBMBackplane:" + backplaneText_);
}

}  // namespace Schema
