#include "corvex/flash/flashable_finder.h"

#include <algorithm>
#include <iterator>

#include "corvex/devices/flash_device_base.h"

namespace Corvex {
namespace {

bool hasIdentity(const hal::DeviceBase* device) {
    return device->getStorageInterface() != nullptr && !device->getUniqueId().empty();
}

bool isBelow(const hal::DeviceBase* device, const hal::DeviceBase* ancestor) {
    for (const hal::DeviceBase* up = device->getParent(); up; up = up->getParent()) {
        if (up == ancestor) return true;
    }
    return false;
}

// Every filter's pass list, intersected.
hal::DeviceSet intersect(const std::vector<hal::DeviceSet>& sets, const hal::DeviceSet& all) {
    hal::DeviceSet result = all;
    for (const hal::DeviceSet& set : sets) {
        hal::DeviceSet kept;
        for (hal::DeviceBase* device : result) {
            if (set.count(device)) kept.insert(device);
        }
        result.swap(kept);
    }
    return result;
}

}  // namespace

void FlashableFinder::addFilter(FilterInterface* filter) {
    if (filter == nullptr) throw NullFilterException(__FILE__, __LINE__);
    filters_.push_back(filter);
}

void FlashableFinder::walk(FilterInterface& filter, hal::DeviceBase* device, bool topmost, bool refusedSubtree,
                           hal::DeviceSet& passed, hal::DeviceSet& eligible) {
    bool refuseBelow = refusedSubtree;
    if (!topmost) {
        if (refusedSubtree) {
            filter.addFilteredDevice(device);
        } else if (!hasIdentity(device)) {
            filter.addFilteredDevice(device);
            refuseBelow = true;
        } else {
            eligible.insert(device);
            if (filter.isFiltered(device)) {
                filter.addFilteredDevice(device);
            } else {
                filter.addPassedDevice(device);
                passed.insert(device);
            }
            bool recursive = false;
            if (filter.isFiltered(device, recursive) && recursive) refuseBelow = true;
        }
    }
    for (hal::DeviceBase* child : device->getChildren()) {
        if (dynamic_cast<hal::FlashDeviceBase*>(child) == nullptr) continue;
        walk(filter, child, false, refuseBelow, passed, eligible);
    }
}

hal::DeviceSet FlashableFinder::search(hal::DeviceBase* root) {
    if (root == nullptr) return {};
    hal::DeviceSet eligible;
    std::vector<hal::DeviceSet> passes;
    if (filters_.empty()) {
        // Nothing to ask: every device with an identity below root.
        std::vector<hal::DeviceBase*> pending(root->getChildren().begin(), root->getChildren().end());
        while (!pending.empty()) {
            hal::DeviceBase* device = pending.back();
            pending.pop_back();
            if (dynamic_cast<hal::FlashDeviceBase*>(device) == nullptr || !hasIdentity(device)) continue;
            eligible.insert(device);
            pending.insert(pending.end(), device->getChildren().begin(), device->getChildren().end());
        }
        return eligible;
    }
    for (FilterInterface* filter : filters_) {
        hal::DeviceSet passed;
        walk(*filter, root, true, false, passed, eligible);
        passes.push_back(std::move(passed));
    }
    return intersect(passes, eligible);
}

hal::DeviceSet FlashableFinder::search(const hal::DeviceSet& devices) {
    hal::DeviceSet eligible;
    for (hal::DeviceBase* device : devices) {
        if (device && hasIdentity(device)) eligible.insert(device);
    }
    std::vector<hal::DeviceSet> passes;
    for (FilterInterface* filter : filters_) {
        hal::DeviceSet passed;
        std::vector<hal::DeviceBase*> subtreeRefused;
        for (hal::DeviceBase* device : devices) {
            if (device == nullptr) continue;
            if (!hasIdentity(device)) {
                filter->addFilteredDevice(device);
                continue;
            }
            if (filter->isFiltered(device)) {
                filter->addFilteredDevice(device);
            } else {
                filter->addPassedDevice(device);
                passed.insert(device);
            }
            bool recursive = false;
            if (filter->isFiltered(device, recursive) && recursive) subtreeRefused.push_back(device);
        }
        // Members below a member refused with its subtree are refused too.
        for (hal::DeviceBase* top : subtreeRefused) {
            for (hal::DeviceBase* device : devices) {
                if (device && isBelow(device, top)) {
                    filter->addFilteredDevice(device);
                    passed.erase(device);
                }
            }
        }
        passes.push_back(std::move(passed));
    }
    return intersect(passes, eligible);
}

}  // namespace Corvex
