#pragma once
// Filters on the state of a device and the devices around it: its own,
// its ancestors', children's and links' status (StatusFilter), devices the
// inventory could not read (UnreadDeviceFilter), the status of
// its host (HostStatusFilter), SEP zoning (SEPZoningFilter) and the SCSI
// standard of SAS drives (SpecFilter).
#include <map>
#include <set>
#include <string>
#include <vector>

#include "corvex/hal/filter_interface.h"

namespace Corvex {

class StatusFilter : public FilterInterface {
public:
    StatusFilter() = default;
    // A controller the inventory could not read, and each device behind it,
    // have no status to judge: they are left to UnreadDeviceFilter.
    explicit StatusFilter(const std::set<std::string>* unreadControllers) : unreadControllers_(unreadControllers) {}
    std::string toString() const override;
    // A device or an ancestor not OK: refused with its subtree. Refused
    // alone: a child not OK, or a child's child or associated device (ports
    // left out); an associated device not OK, or an associated device's
    // associate or child (ports left out).
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override;
    using FilterInterface::isFiltered;

private:
    const std::set<std::string>* unreadControllers_ = nullptr;
};

// Whether the device is one of the controllers, or behind one.
bool isOrBehindController(const hal::DeviceBase* device, const std::set<std::string>* controllers);

// Refuses a device the inventory could not read and a controller with such
// a device behind it: what their status is, is not known.
class UnreadDeviceFilter : public FilterInterface {
public:
    // The unique ids of the devices the inventory could not read, of the
    // controllers it could not read (each refused with what is behind it),
    // and, by a controller's unique id, the names of the devices behind it
    // that it could not read and the tree does not hold.
    explicit UnreadDeviceFilter(const std::set<std::string>& unreadIds,
                                const std::set<std::string>* unreadControllers = nullptr,
                                const std::map<std::string, std::vector<std::string>>* unreadBehind = nullptr)
        : unread_(unreadIds), unreadControllers_(unreadControllers), unreadBehind_(unreadBehind) {}
    std::string toString() const override;
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override;
    using FilterInterface::isFiltered;
    // The unread devices in the device's subtree, itself included, by name.
    std::vector<std::string> unreadNames(const hal::DeviceBase* device) const;

private:
    const std::set<std::string>& unread_;
    const std::set<std::string>* unreadControllers_ = nullptr;
    const std::map<std::string, std::vector<std::string>>* unreadBehind_ = nullptr;
};

class SEPZoningFilter : public FilterInterface {
public:
    std::string toString() const override;
    // Refuses SEPs in a zoned configuration.
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override;
    using FilterInterface::isFiltered;
};

class SpecFilter : public FilterInterface {
public:
    std::string toString() const override;
    // Refuses SAS drives below SPC-2 or above SPC-4, and an array
    // controller's drives whose SPC version could not be read; the flag is
    // left as it is.
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override;
    using FilterInterface::isFiltered;
};

class HostStatusFilter : public FilterInterface {
public:
    std::string toString() const override;
    // Refuses a device without a controller, and one whose own or whose
    // controller's host status is not OK.
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override;
    using FilterInterface::isFiltered;
};

}  // namespace Corvex
