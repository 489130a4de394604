/*
 * Keeps an association's devices in insertion order and finds them by comparing raw pointers in a
 * linear scan.
 */
#include "varn/core/device_association.h"

namespace Core {

bool DeviceAssociation::AddDevice(Common::shared_ptr<Device> device) {
    devices_.push_back(std::move(device));
    return true;
}

DeviceAssociation::Devices::iterator DeviceAssociation::RemoveDevice(Common::shared_ptr<Device> device) {
    // Only the first matching entry goes; a device added twice stays listed once.
    for (auto it = devices_.begin(); it != devices_.end(); ++it)
        if (it->get() == device.get()) return devices_.erase(it);
    return devices_.end();
}

bool DeviceAssociation::contains(const Device* device) const {
    for (const auto& entry : devices_)
        if (entry.get() == device) return true;
    return false;
}

}  // namespace Core
