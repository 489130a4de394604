/*
 * Decides which devices of a tree or of a given set may be flashed. Each filter runs over the
 * devices on its own, and all of them write into one shared pair of sets, accepted and rejected.
 * The answer is accepted minus rejected, so one refusal outweighs any number of acceptances and
 * the order of the filters does not change it. Without filters nothing is judged and the devices
 * come back as they are.
 */
#include "corvex/flash/flashable_finder.h"

#include "corvex/devices/flash_device_base.h"

namespace Corvex {
namespace {

// Goes by the class of the object. The tree walks skip a child that fails this cast together with
// everything below it, so such devices end up in neither set.
bool isFlashable(const hal::DeviceBase* device) { return dynamic_cast<const hal::FlashDeviceBase*>(device) != nullptr; }

bool hasIdentity(const hal::DeviceBase* device) {
    return device->getStorageApi() != nullptr && !device->getUniqueId().empty();
}

// The root of the tree (the host) is no device: it is never answered, and it
// stays out of the filters' own sets, which the installer reports device by
// device.
void accept(FilterInterface* filter, hal::DeviceBase* device, hal::DeviceSet& accepted) {
    accepted.insert(device);
    if (device->getParent() != nullptr) filter->addPassedDevice(device);
}

void reject(FilterInterface* filter, hal::DeviceBase* device, hal::DeviceSet& rejected) {
    rejected.insert(device);
    if (device->getParent() != nullptr) filter->addFilteredDevice(device);
}

}  // namespace

void FlashableFinder::addFilter(FilterInterface* filter) {
    if (filter == nullptr) throw NullFilterException(__FILE__, __LINE__);
    filters_.push_back(filter);
}

bool FlashableFinder::accepts(FilterInterface* filter, hal::DeviceBase* device) {
    if (filter == nullptr || device == nullptr || !hasIdentity(device)) return false;
    return !filter->isFiltered(device);
}

// Asks the filter through the overload that also reports prune: a filter can refuse a device and
// still let its children be judged, when prune stays false.
bool FlashableFinder::mayDescend(FilterInterface* filter, hal::DeviceBase* device) {
    if (filter == nullptr || device == nullptr) return false;
    if (device->getParent() == nullptr) return true;
    if (!hasIdentity(device)) return false;
    bool prune = false;
    return !(filter->isFiltered(device, prune) && prune);
}

hal::DeviceSet FlashableFinder::subtractDeviceSets(const hal::DeviceSet& a, const hal::DeviceSet& b) {
    hal::DeviceSet result;
    for (hal::DeviceBase* device : a) {
        if (b.count(device) == 0) result.insert(device);
    }
    return result;
}

void FlashableFinder::collectSubtree(hal::DeviceBase* node, hal::DeviceSet& out) {
    if (node == nullptr) throw InvalidNullDeviceNodeException(__FILE__, __LINE__);
    out.insert(node);
    for (hal::DeviceBase* child : node->getChildren()) {
        if (isFlashable(child)) collectSubtree(child, out);
    }
}

hal::DeviceSet FlashableFinder::findFlashable(hal::DeviceBase* start) {
    if (start == nullptr) throw InvalidNullDeviceNodeException(__FILE__, __LINE__);
    hal::DeviceSet accepted;
    hal::DeviceSet rejected;
    applyFilters(start, accepted, rejected);
    // With filters A and B, a device that A accepts and B refuses is in both sets, and the
    // subtraction takes it out.
    return subtractDeviceSets(accepted, rejected);
}

void FlashableFinder::applyFilters(hal::DeviceBase* start, hal::DeviceSet& accepted, hal::DeviceSet& rejected) {
    if (start == nullptr) throw InvalidNullDeviceNodeException(__FILE__, __LINE__);
    if (filters_.empty()) {
        collectSubtree(start, accepted);
        return;
    }
    for (FilterInterface* filter : filters_) applyFilter(start, filter, accepted, rejected);
}

void FlashableFinder::applyFilter(hal::DeviceBase* node, FilterInterface* filter, hal::DeviceSet& accepted,
                                  hal::DeviceSet& rejected) {
    if (accepts(filter, node)) {
        accept(filter, node, accepted);
    } else {
        reject(filter, node, rejected);
    }
    // A refused node does not end the walk by itself: its children are still judged one by one
    // unless the filter prunes here.
    if (mayDescend(filter, node)) {
        for (hal::DeviceBase* child : node->getChildren()) {
            if (isFlashable(child)) applyFilter(child, filter, accepted, rejected);
        }
        return;
    }
    // The children below a pruned node are never shown to the filter, so the whole subtree is
    // refused here in its name. This also overrides another filter that accepted some of these
    // devices.
    hal::DeviceSet subtree;
    collectSubtree(node, subtree);
    for (hal::DeviceBase* device : subtree) reject(filter, device, rejected);
}

hal::DeviceSet FlashableFinder::filterDevices(const hal::DeviceSet& devices) {
    if (filters_.empty()) return devices;
    hal::DeviceSet accepted;
    hal::DeviceSet rejected;
    for (hal::DeviceBase* device : devices) {
        for (FilterInterface* filter : filters_) {
            if (accepts(filter, device)) {
                accept(filter, device, accepted);
            } else {
                reject(filter, device, rejected);
            }
        }
    }
    return subtractDeviceSets(accepted, rejected);
}

}  // namespace Corvex
