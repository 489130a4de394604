#pragma once
// A device filter: looks at one device of the framework's tree and refuses it
// or lets it through, carries the sentence logged for the devices it refused,
// and keeps the devices it refused and accepted (filled by the finder that
// runs it over the tree).
#include <set>

#include "corvex/devices/device_base.h"
#include "corvex/runtime/printable_interface.h"

class FilterInterface : public Corvex::PrintableInterface {
public:
    // Devices ordered by pointer value; not owned.
    using DevicePointerSet = std::set<hal::DeviceBase*>;

    ~FilterInterface() override = default;

    // The filter's sentence.
    std::string toString() const override = 0;

    // True when the device is refused.
    virtual bool isFiltered(hal::DeviceBase* device) {
        bool recursive = false;
        return isFiltered(device, recursive);
    }
    // True when the device is refused; recursive, cleared by the caller
    // beforehand, is set when the refusal covers the device's whole subtree.
    virtual bool isFiltered(hal::DeviceBase* device, bool& recursive) = 0;

    DevicePointerSet getFilteredDevices() const { return filtered_; }
    DevicePointerSet getPassedDevices() const { return passed_; }

    // Recording by the finder.
    void addFilteredDevice(hal::DeviceBase* device) { filtered_.insert(device); }
    void addPassedDevice(hal::DeviceBase* device) { passed_.insert(device); }

private:
    DevicePointerSet filtered_;
    DevicePointerSet passed_;
};
