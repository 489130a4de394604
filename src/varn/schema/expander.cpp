/*
 * Reads the device number out of the address each time it is needed, so the key does not depend on
 * the attribute published at construction. The comparison looks at the two addresses, not at the
 * keys.
 */
#include "varn/schema/expander.h"

#include "varn/common/text_helpers.h"
#include "varn/sysmod/device_address.h"

namespace Schema {

Expander::Expander(const std::string& address) : ConcreteSCSIDevice(address) {
    publish("ATTR_NAME_DEVICE_NUMBER", Common::toString(GetDeviceNumber()));
}

std::uint16_t Expander::GetDeviceNumber() { return Interface::SysMod::GetDeviceNumber(scsiAddress()); }

bool Expander::IsSameDevice(Core::Device& other) {
    Expander* same = sameClass(other);
    return same != nullptr && Interface::SysMod::IsSameDevice(same->scsiAddress(), scsiAddress());
}

std::string Expander::UniqueIdText() { return keyBelow(Above::Owner, ",E:" + Common::toString(GetDeviceNumber())); }

}  // namespace Schema
