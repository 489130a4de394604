#include "varn/core/device_finder.h"

#include <atomic>

#include "varn/core/device.h"

namespace Core {

namespace {

using Hold = Common::Synchronization::ScopedMutexLock<Device::Lock>;

std::atomic<std::uint64_t> visits{0};

}  // namespace

std::uint64_t deviceVisits() { return visits.load(std::memory_order_relaxed); }

void countDeviceVisit() { visits.fetch_add(1, std::memory_order_relaxed); }

void DeviceFinder::addAttribute(const std::string& name, const AttributeValue& value) {
    criteria_.insert(Common::pair<std::string, AttributeValue>(name, value));
}

bool DeviceFinder::matches(Device& device) {
    for (const auto& criterion : criteria_) {
        if (!device.hasAttribute(criterion.first)) return false;
        if (device.getAttributeString(criterion.first) != criterion.second.toString()) return false;
    }
    return true;
}

void DeviceFinder::walk(const Common::shared_ptr<Device>& device, Devices& result, std::int32_t direction,
                        bool presentOnly) {
    if (!device) return;
    Devices next;
    {
        // The device's lock (its tree's) while it is read: attributes and
        // child lists change only under it. It is let go before the walk
        // moves on, so that going up never holds a child's lock while
        // taking its parent's.
        Device::LockPtr lock = device->GetLock();
        Hold hold(*lock);
        countDeviceVisit();
        if (presentOnly && !device->IsPresent()) return;
        if (matches(*device)) result.push_back(device);
        if (direction == TowardRoot) {
            if (device->HasParent()) next.push_back(device->GetParent());
        } else if (direction == Subtree) {
            next.assign(device->ChildrenBegin(), device->ChildrenEnd());
        }
    }
    for (auto& following : next) walk(following, result, direction, presentOnly);
}

void DeviceFinder::search(const Common::shared_ptr<Device>& device, Devices& result, std::int32_t direction) {
    walk(device, result, direction, true);
}

void DeletedDeviceFinder::search(const Common::shared_ptr<Device>& device, Devices& result, std::int32_t direction) {
    walk(device, result, direction, false);
}

Common::shared_ptr<Device> DeviceFinder::find(std::int32_t direction) {
    Devices found;
    DeviceFinder::search(start_, found, direction);
    return found.empty() ? Common::shared_ptr<Device>() : found.front();
}

void DeviceFinder::findAll(Devices& result, std::int32_t direction) { search(start_, result, direction); }

}  // namespace Core
