#pragma once
// The frame every device class of the schema stands on.
//
// How to add a device class X (here a tape drive):
//
// 1. Its own two files, src/varn/schema/tape_drive.h and tape_drive.cpp:
//
//     class TapeDrive : public DeviceFrame<TapeDrive>,        // always first
//                       public BMICForwardDevice,             // then its device-access mix-ins,
//                       public ConcreteSCSIDevice {           // in the order Fwd or BMIC, SCSI,
//     public:                                                 // LIO, ATA, CSMI, NVMe
//         static constexpr const char* typeValue = "ATTR_VALUE_TYPE_TAPE_DRIVE";
//         // Keeps its members, then publishes its attributes as texts.
//         TapeDrive(const std::string& address, std::uint16_t deviceNumber);
//         // Used by Clone; copies everything and publishes nothing.
//         TapeDrive(const TapeDrive& other) = default;
//
//         bool IsSameDevice(Core::Device& other) override;    // the identity test
//         std::string UniqueIdText() override;                // the key
//         // Only for a class that takes over members from a rediscovered copy.
//         void Update(Common::shared_ptr<Core::Device> newer) override;
//     };
//     using VisitorTapeDrive = Visitor<TapeDrive>;
//
//    with bodies such as
//
//     bool TapeDrive::IsSameDevice(Core::Device& other) {
//         TapeDrive* same = sameClass(other);
//         return same != nullptr && same->deviceNumber_ == deviceNumber_;
//     }
//     std::string TapeDrive::UniqueIdText() {
//         return keyBelow(Above::Owner, ",TD:" + Common::toString(deviceNumber_));
//     }
//     void TapeDrive::Update(Common::shared_ptr<Core::Device> newer) {
//         clearAttributes();  // only when the newer copy's attributes replace all
//         if (TapeDrive* same = sameClass(newer)) deviceNumber_ = same->deviceNumber_;
//     }
//
//    A class identified by its type attribute instead of its class answers
//    sameTypeAndAttribute(other, "ATTR_NAME_DRIVE_NUMBER").
//
// 2. One line in the library's class list (src/varn/library/library_classes.cpp):
//
//     Core::addDeviceClass<Schema::TapeDrive>("Schema::TapeDrive");
//
// Nothing else is edited. The frame gives every class: "ATTR_NAME_TYPE" =
// typeValue published at construction (before the class's own attributes);
// Clone, a copy by the copy constructor in a new shared pointer; the
// dispatch of operations (accept): an operation that implements
// Visitor<X> has its visit called, every other one is answered
// "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE"; the class-wide operation
// registry DeviceOperationRegistry<X>; and the helpers below for identity
// tests, keys and attributes.
//
// Locks: IsSameDevice runs during a merge under the parent's lock, with the
// new device not yet attached; UniqueIdText under the device's lock (through
// UniqueId); Update under the existing device's lock. A class adds no lock
// of its own.
#include <string>

#include "varn/common/process_mutex.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/device.h"
#include "varn/core/operation_registry.h"
#include "varn/schema/cloneable_inherit.h"
#include "varn/schema/visitor_dispatch.h"

namespace Schema {

// Which device's key leads a device's key.
enum class Above {
    // The owning controller: from the parent up, the first array controller,
    // else host bus adapter, else failed array controller.
    Owner,
    // The owning array controller: the same without host bus adapters.
    ArrayOwner,
    // The direct parent.
    Parent,
};

// The device whose key leads the device's key; empty when the device has no
// parent or no such device stands above it.
Common::shared_ptr<Core::Device> deviceAbove(Core::Device& device, Above above);

// The key of the device above followed by the text ("prefix" and
// identifying text, nothing between); the empty text when there is no such
// device above. The discovery places every such device below its owner, so
// an empty key shows a device built outside its tree.
std::string keyBelow(Core::Device& device, Above above, const std::string& text);

// The schema's process-wide lock. Its one holder is the enclosure product-id
// classification, for the whole of one classification; no device class
// takes it.
Common::Synchronization::ProcessMutex& schemaProcessMutex();

template <class X>
class DeviceFrame : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, X>,
                    public DeviceOperationRegistry<X> {
public:
    ~DeviceFrame() override = default;

    // True when the other device is the same physical device as this one;
    // a device of another class never is.
    bool IsSameDevice(Core::Device& other) override = 0;
    // The text of the device's key.
    virtual std::string UniqueIdText() = 0;
    std::string UniqueIdImpl() final { return UniqueIdText(); }

    Core::OperationReturn accept(Core::VisitorDevice& visitor) final {
        return acceptAs<Visitor<X>>(visitor, static_cast<X&>(*this));
    }

protected:
    DeviceFrame() { publish(Core::ATTR_NAME_TYPE, X::typeValue); }
    // Attributes and the share-parent-lock flag copied; a lock of its own,
    // no parent, no children, operations or associations.
    DeviceFrame(const DeviceFrame&) = default;

    // The other device as this class; null when it is of another class.
    static X* sameClass(Core::Device& other) { return dynamic_cast<X*>(&other); }
    static X* sameClass(const Common::shared_ptr<Core::Device>& other) { return dynamic_cast<X*>(other.get()); }

    // The identity test of the classes known by their type attribute: the
    // other's "ATTR_NAME_TYPE" is this class's and both carry the attribute
    // with equal texts (whatever the other's class).
    bool sameTypeAndAttribute(Core::Device& other, const std::string& name) const {
        return other.hasAttributeValue(Core::ATTR_NAME_TYPE, X::typeValue) && this->hasAttribute(name) &&
               other.hasAttribute(name) && other.getAttributeString(name) == this->getAttributeString(name);
    }

    std::string keyBelow(Above above, const std::string& text) { return Schema::keyBelow(*this, above, text); }

    // Publishes a text attribute (numbers go through Common::toString first;
    // the rare number value, such as a PHY number, goes through setAttribute).
    void publish(const std::string& name, const std::string& text) {
        this->setAttribute(Core::Attribute(name, text));
    }
};

}  // namespace Schema
