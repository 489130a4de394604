#pragma once
// Walks the framework's device tree (or a set of its devices) through the
// filters it is given and keeps the devices that every filter lets through.
// Each filter's refused and accepted sets are filled on the way. The finder
// does not own its filters.
#include <vector>

#include "corvex/devices/device_base.h"
#include "corvex/hal/filter_interface.h"
#include "corvex/runtime/runtime_exception_base.h"

namespace Corvex {

class FlashableFinder {
public:
    CORVEX_RUNTIME_EXCEPTION(NullFilterException, RuntimeExceptionBase, "Invalid NULL pointer to filter");

    FlashableFinder() = default;
    virtual ~FlashableFinder() = default;

    // Appends a filter; a null filter raises NullFilterException.
    void addFilter(FilterInterface* filter);

    // The flashable devices below root (root itself is always descended
    // into and never answered). A device without a storage interface or
    // with an empty unique identifier is refused untested, with its whole
    // subtree. A null root answers the empty set.
    hal::DeviceSet search(hal::DeviceBase* root);
    // The same over the members of devices: a member below a member that a
    // filter refused with its subtree is refused by that filter untested.
    hal::DeviceSet search(const hal::DeviceSet& devices);

    const std::vector<FilterInterface*>& getFilters() const { return filters_; }

private:
    // Runs one filter over the subtree below device; refusedSubtree marks
    // every device below as refused without testing it.
    void walk(FilterInterface& filter, hal::DeviceBase* device, bool topmost, bool refusedSubtree,
              hal::DeviceSet& passed, hal::DeviceSet& eligible);

    std::vector<FilterInterface*> filters_;
};

}  // namespace Corvex
