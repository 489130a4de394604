/*
 * Gives both transport bases the same address and takes the device number and the identity
 * comparison from it; the key ends with that number or with the supplied text.
 */
#include "varn/schema/sep.h"

#include "varn/common/text_helpers.h"
#include "varn/sysmod/device_address.h"

namespace Schema {

SEP::SEP(const std::string& address, bool keyByText, const std::string& keyText)
    : ConcreteSCSIDevice(address), ConcreteCSMIDevice(address), keyByText_(keyByText), keyText_(keyText) {
    // Relies on the base constructors having run, since GetDeviceNumber reads scsiAddress().
    publish("ATTR_NAME_DEVICE_NUMBER", Common::toString(GetDeviceNumber()));
}

std::uint16_t SEP::GetDeviceNumber() { return Interface::SysMod::GetDeviceNumber(scsiAddress()); }

bool SEP::IsSameDevice(Core::Device& other) {
    SEP* same = sameClass(other);
    return same != nullptr && Interface::SysMod::IsSameDevice(same->scsiAddress(), scsiAddress());
}

std::string SEP::UniqueIdText() {
    return keyBelow(Above::Owner, ",S:" + (keyByText_ ? keyText_ : Common::toString(GetDeviceNumber())));
}

}  // namespace Schema
