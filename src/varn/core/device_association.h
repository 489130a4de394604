#pragma once
// Associations: named lists of devices that one device holds besides its
// children (a drive to its array, a controller to its unassigned drives).
#include <cstddef>
#include <string>

#include "varn/common/list.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/device_subscriber.h"

namespace Core {

class Device;
class DeviceAssociation;

// The holder device's side of DeviceAssociationPublisher::publish.
class DeviceAssociationSubscriber {
public:
    using Associations = Common::list<Common::shared_ptr<DeviceAssociation>>;

    virtual ~DeviceAssociationSubscriber() = default;
    // Stores the association in place of any of the same name; an
    // association without devices is not stored (answer false).
    virtual bool AddAssociation(Common::shared_ptr<DeviceAssociation> association) = 0;
    // Erases this very association; answers the position after it.
    virtual Associations::iterator RemoveAssociation(Common::shared_ptr<DeviceAssociation> association) = 0;
};

// A named list of devices, in the order they were added. It holds shared
// pointers, so it keeps its devices alive until it is removed. Guarded by the
// holder device's lock.
class DeviceAssociation : public DeviceSubscriber {
public:
    using Devices = Common::list<Common::shared_ptr<Device>>;

    explicit DeviceAssociation(std::string name) : name_(std::move(name)) {}
    ~DeviceAssociation() override = default;

    // Appends the device (no duplicate test) and answers true.
    bool AddDevice(Common::shared_ptr<Device> device) override;
    // Erases the entry that is this very device; answers the position after
    // it, or the end when it is not listed.
    Devices::iterator RemoveDevice(Common::shared_ptr<Device> device) override;
    bool addDevice(Common::shared_ptr<Device> device) { return AddDevice(std::move(device)); }
    Devices::iterator removeDevice(Common::shared_ptr<Device> device) { return RemoveDevice(std::move(device)); }

    const std::string& name() const { return name_; }
    Devices::iterator devicesBegin() { return devices_.begin(); }
    Devices::iterator devicesEnd() { return devices_.end(); }
    std::size_t size() const { return devices_.size(); }
    // The device itself (pointer identity) is listed.
    bool contains(const Device* device) const;

private:
    std::string name_;
    Devices devices_;
};

class DeviceAssociationPublisher {
public:
    virtual ~DeviceAssociationPublisher() = default;
    // Hands the association to the holder's AddAssociation; answers its answer.
    bool publish(DeviceAssociationSubscriber& subscriber, Common::shared_ptr<DeviceAssociation> association) {
        return subscriber.AddAssociation(std::move(association));
    }
};

}  // namespace Core
