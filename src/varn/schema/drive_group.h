#pragma once
// The twin groups of a logical drive's physical drives, children of the
// logical drive: a mirror group (one mirror set of a RAID 1, 10, 1ADM or
// 10ADM drive) and a parity group (one parity group of a RAID 50 or 60
// drive). Each holds the device numbers of its drives, in the order its
// discoverer listed them; a device number is also the drive's bit in every
// physical-drive map and its "ATTR_NAME_DEVICE_NUMBER".
//
// A group is known by its type attribute and its number attribute,
// whatever its class; a rediscovered group hands over its drive list.
#include <cstdint>
#include <string>

#include "varn/common/list.h"
#include "varn/common/text_helpers.h"
#include "varn/schema/device_frame.h"

namespace Schema {

template <class X>
class DriveGroup : public DeviceFrame<X> {
public:
    using DriveNumbers = Common::list<std::uint16_t>;

    // Publishes "ATTR_NAME_TYPE" and the group number (decimal) under the
    // class's number attribute.
    DriveGroup(const std::uint8_t& number, const DriveNumbers& driveNumbers) : driveNumbers_(driveNumbers) {
        this->publish(X::numberName, Common::toString(number));
    }
    DriveGroup(const DriveGroup& other) = default;
    ~DriveGroup() override = default;

    DriveNumbers& GetDriveNumbers() { return driveNumbers_; }

    // The other's type attribute is this class's, and both carry equal
    // group numbers; a missing number on either side is never the same.
    bool IsSameDevice(Core::Device& other) override { return this->sameTypeAndAttribute(other, X::numberName); }
    // The parent's key + the class's prefix + the group number.
    std::string UniqueIdText() override {
        return this->keyBelow(Above::Parent, std::string(X::keyPrefix) + this->getAttributeString(X::numberName));
    }
    // From a rediscovered group of the class: its drive list. The number is
    // left to the merge.
    void Update(Common::shared_ptr<Core::Device> newer) override {
        if (X* same = DeviceFrame<X>::sameClass(newer)) driveNumbers_ = same->driveNumbers_;
    }

private:
    DriveNumbers driveNumbers_;
};

class MirrorGroup : public DriveGroup<MirrorGroup> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_MIRROR_GROUP";
    static constexpr const char* numberName = "ATTR_NAME_MIRROR_GROUP_NUMBER";
    static constexpr const char* keyPrefix = ",MG:";
    using DriveGroup::DriveGroup;
    MirrorGroup(const MirrorGroup& other) = default;
};

class ParityGroup : public DriveGroup<ParityGroup> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_PARITY_GROUP";
    static constexpr const char* numberName = "ATTR_NAME_PARITY_GROUP_NUMBER";
    static constexpr const char* keyPrefix = ",PG:";
    using DriveGroup::DriveGroup;
    ParityGroup(const ParityGroup& other) = default;
};

using VisitorMirrorGroup = Visitor<MirrorGroup>;
using VisitorParityGroup = Visitor<ParityGroup>;

}  // namespace Schema
