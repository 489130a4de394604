/*
 * Takes both the device number and the comparison from the address, while the key also uses an
 * attribute that the constructor does not set.
 */
#include "varn/schema/external_array_controller.h"

#include "varn/common/text_helpers.h"
#include "varn/sysmod/device_address.h"

namespace Schema {

ExternalArrayController::ExternalArrayController(const std::string& address) : ConcreteSCSIDevice(address) {
    publish("ATTR_NAME_DEVICE_NUMBER", Common::toString(GetDeviceNumber()));
}

std::uint16_t ExternalArrayController::GetDeviceNumber() { return Interface::SysMod::GetDeviceNumber(scsiAddress()); }

bool ExternalArrayController::IsSameDevice(Core::Device& other) {
    ExternalArrayController* same = sameClass(other);
    return same != nullptr && Interface::SysMod::IsSameDevice(same->scsiAddress(), scsiAddress());
}

std::string ExternalArrayController::UniqueIdText() {
    // A key built before the box index is published ends in "noRemoteBoxIndex". The index follows
    // the number directly: number 3 with index "1" gives ",EAC:31".
    std::string boxIndex = hasAttribute("ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX")
                               ? getAttributeString("ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX")
                               : std::string("noRemoteBoxIndex");
    return keyBelow(Above::Owner, ",EAC:" + Common::toString(GetDeviceNumber()) + boxIndex);
}

}  // namespace Schema
