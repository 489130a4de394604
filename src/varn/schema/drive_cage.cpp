/*
 * Keeps a drive box's place and drive map as members, which identity, key and update read
 * directly; only the port name is also published as an attribute.
 */
#include "varn/schema/drive_cage.h"

#include "varn/common/text_helpers.h"

namespace Schema {

DriveCage::DriveCage(std::uint8_t portIndex, std::uint8_t boxIndex, const std::string& portName,
                     const PhysicalDriveMap& drives)
    : portIndex_(portIndex), boxIndex_(boxIndex), portName_(portName), drives_(drives) {
    publish("ATTR_NAME_PORT", portName_);
}

bool DriveCage::IsSameDevice(Core::Device& other) {
    DriveCage* same = sameClass(other);
    return same != nullptr && same->portIndex_ == portIndex_ && same->boxIndex_ == boxIndex_ &&
           same->portName_ == portName_;
}

std::string DriveCage::UniqueIdText() {
    return keyBelow(Above::Owner, ",DC:" + Common::toString(portIndex_) + Common::toString(boxIndex_) + portName_);
}

void DriveCage::Update(Common::shared_ptr<Core::Device> newer) {
    DriveCage* same = sameClass(newer);
    // A null pointer or a device of another class ends here with nothing changed, as does a cage
    // handed to itself.
    if (same == nullptr || same == this) return;
    portIndex_ = same->portIndex_;
    boxIndex_ = same->boxIndex_;
    portName_ = same->portName_;
    drives_ = same->drives_;
}

}  // namespace Schema
