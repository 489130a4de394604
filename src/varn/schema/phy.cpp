/*
 * Keeps the PHY number in a field for comparison and in an attribute for readers, and builds the
 * key below the direct parent, which tells equal numbers on different devices apart.
 */
#include "varn/schema/phy.h"

#include "varn/common/text_helpers.h"

namespace Schema {

Phy::Phy(std::uint16_t phyNumber) : phyNumber_(phyNumber) {
    setAttribute(Core::Attribute("ATTR_NAME_PHY_NUMBER", Core::AttributeValue(phyNumber_)));
}

bool Phy::IsSameDevice(Core::Device& other) {
    Phy* same = sameClass(other);
    return same != nullptr && same->phyNumber_ == phyNumber_;
}

std::string Phy::UniqueIdText() { return keyBelow(Above::Parent, ",PY:" + Common::toString(phyNumber_)); }

}  // namespace Schema
