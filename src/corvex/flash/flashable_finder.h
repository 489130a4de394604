#pragma once
// Applies the installer's device filters: to a subtree of the device tree
// (tree mode), leaving out whole subtrees that a filter refuses with their
// devices, or to a given set of devices (set mode). The answer holds the
// devices that at least one filter accepted and none refused. Each filter's
// own accepted and refused sets are filled on the way, so that the installer
// can say why a device was left out. The finder does not own its filters.
#include <vector>

#include "corvex/devices/device_base.h"
#include "corvex/hal/filter_interface.h"
#include "corvex/runtime/runtime_exception_base.h"

namespace Corvex {

class FlashableFinder {
public:
    CORVEX_RUNTIME_EXCEPTION(NullFilterException, RuntimeExceptionBase, "Invalid NULL pointer to filter");
    CORVEX_RUNTIME_EXCEPTION(InvalidNullDeviceNodeException, RuntimeExceptionBase, "Null pointer to DeviceTreeNode");

    FlashableFinder() = default;
    virtual ~FlashableFinder() = default;

    // Appends a filter; a null filter raises NullFilterException.
    void addFilter(FilterInterface* filter);

    // Tree mode over start's flashable subtree (start and, recursively,
    // every child that is a flashable device). With no filters, the whole
    // flashable subtree.
    hal::DeviceSet findFlashable(hal::DeviceBase* start);
    // Set mode over the given devices, without descent. With no filters, the
    // given set.
    hal::DeviceSet filterDevices(const hal::DeviceSet& devices);

    // A device with a storage API and a unique identifier that the filter
    // does not refuse.
    virtual bool accepts(FilterInterface* filter, hal::DeviceBase* device);
    // Always for the root of the tree; never for a device without storage
    // API or identifier, nor for one the filter refuses with its subtree.
    virtual bool mayDescend(FilterInterface* filter, hal::DeviceBase* device);

    // The devices of a that are not in b.
    static hal::DeviceSet subtractDeviceSets(const hal::DeviceSet& a, const hal::DeviceSet& b);
    // Adds node's flashable subtree to out.
    static void collectSubtree(hal::DeviceBase* node, hal::DeviceSet& out);

    const std::vector<FilterInterface*>& getFilters() const { return filters_; }

private:
    void applyFilters(hal::DeviceBase* start, hal::DeviceSet& accepted, hal::DeviceSet& rejected);
    void applyFilter(hal::DeviceBase* node, FilterInterface* filter, hal::DeviceSet& accepted,
                     hal::DeviceSet& rejected);

    std::vector<FilterInterface*> filters_;
};

}  // namespace Corvex
