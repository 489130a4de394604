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
    criteriaText_.clear();
    for (const auto& criterion : criteria_) criteriaText_.emplace_back(criterion.first, criterion.second.toString());
}

bool DeviceFinder::matches(Device& device) {
    for (const auto& [name, text] : criteriaText_)
        if (!device.hasAttributeValue(name, text)) return false;
    return true;
}

bool DeviceFinder::walk(const Common::shared_ptr<Device>& device, Devices& result, std::int32_t direction,
                        bool presentOnly, bool firstOnly) {
    Common::shared_ptr<Device> next = device;
    while (next) {
        Common::shared_ptr<Device> current = std::move(next);
        // The device's lock (its tree's) while it is read: attributes and
        // child lists change only under it. Below a device the walk keeps
        // it while it visits the children (a parent's lock before a
        // child's); going up it is let go first, so that the walk never
        // holds a child's lock while taking its parent's.
        Device::LockPtr lock = current->GetLock();
        Hold hold(*lock);
        countDeviceVisit();
        if (presentOnly && !current->IsPresent()) return false;
        if (matches(*current)) {
            result.push_back(current);
            if (firstOnly) return true;
        }
        if (direction == Subtree) {
            for (auto child = current->ChildrenBegin(); child != current->ChildrenEnd(); ++child)
                if (walk(*child, result, direction, presentOnly, firstOnly)) return true;
            return false;
        }
        if (direction == TowardRoot && current->HasParent()) next = current->GetParent();
    }
    return false;
}

void DeviceFinder::search(const Common::shared_ptr<Device>& device, Devices& result, std::int32_t direction) {
    walk(device, result, direction, true);
}

void DeletedDeviceFinder::search(const Common::shared_ptr<Device>& device, Devices& result, std::int32_t direction) {
    walk(device, result, direction, false);
}

Common::shared_ptr<Device> DeviceFinder::find(std::int32_t direction) {
    Devices found;
    walk(start_, found, direction, true, true);
    return found.empty() ? Common::shared_ptr<Device>() : found.front();
}

void DeviceFinder::findAll(Devices& result, std::int32_t direction) { search(start_, result, direction); }

}  // namespace Core
