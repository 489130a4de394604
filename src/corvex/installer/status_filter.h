#pragma once
// Filters on the state of a device and the devices around it: its own,
// its ancestors', children's and links' status (StatusFilter), the status of
// its host (HostStatusFilter), SEP zoning (SEPZoningFilter) and the SCSI
// standard of SAS drives (SpecFilter).
#include <string>

#include "corvex/hal/filter_interface.h"

namespace Corvex {

class StatusFilter : public FilterInterface {
public:
    std::string toString() const override;
    // A device or an ancestor not OK: refused with its subtree. Refused
    // alone: a child not OK, or a child's child or associated device (ports
    // left out); an associated device not OK, or an associated device's
    // associate or child (ports left out).
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override;
    using FilterInterface::isFiltered;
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
    // Refuses SAS drives below SPC-2 or above SPC-4; the flag is left as it is.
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
