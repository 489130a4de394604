/*
 * Publishes a tape drive's device number and rests its identity on that number alone: comparison
 * and key both use it, the key behind the owning controller's, and neither reads the address.
 */
#include "varn/schema/tape_drive.h"

#include "varn/common/text_helpers.h"

namespace Schema {

TapeDrive::TapeDrive(const std::string& address, std::uint16_t deviceNumber)
    : ConcreteSCSIDevice(address), deviceNumber_(deviceNumber) {
    publish("ATTR_NAME_DEVICE_NUMBER", Common::toString(deviceNumber_));
}

bool TapeDrive::IsSameDevice(Core::Device& other) {
    TapeDrive* same = sameClass(other);
    return same != nullptr && same->deviceNumber_ == deviceNumber_;
}

std::string TapeDrive::UniqueIdText() { return keyBelow(Above::Owner, ",TD:" + Common::toString(deviceNumber_)); }

}  // namespace Schema
