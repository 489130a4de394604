/*
 * Compares ports by number alone and builds the key below the array-owning controller, or returns
 * a fixed placeholder while the port is not yet in a tree.
 */
#include "varn/schema/port.h"

#include "varn/common/text_helpers.h"

namespace Schema {

Port::Port(const std::string&, std::uint16_t portNumber) : portNumber_(portNumber) {}

bool Port::IsSameDevice(Core::Device& other) {
    Port* same = sameClass(other);
    return same != nullptr && same->portNumber_ == portNumber_;
}

std::string Port::UniqueIdText() {
    if (!HasParent()) return "xxx";
    return keyBelow(Above::ArrayOwner, ",Port:" + Common::toString(portNumber_));
}

}  // namespace Schema
