#pragma once
// The filters that judge the state of the array controller owning a device:
// most operations of the library put some of them first in their own
// filter's chain (discover_operation.h, runFilterChain). Each starts from an
// available verdict and looks for the owner with findOwningArrayController,
// from the device itself (a controller owns itself; a failed controller is
// the owner where no array controller stands above). A device without an
// owner passes all three. Only attributes already published are read, so a
// filter sees the controller as the information readers last left it.
#include "varn/common/shared_ptr.h"
#include "varn/core/filter.h"

namespace Operations {

// Refuses while the owner runs an online firmware activation: its
// "ATTR_NAME_OFA_STATUS" is present and none of the not-running values. The
// lenient form lets operations through while the activation is only
// initiated ("ATTR_VALUE_OFA_STATUS_INITIATE_PENDING"); the strict form
// refuses any running activation.
class FilterOFAStatus : public Core::Filter {
public:
    explicit FilterOFAStatus(bool strict = false) : strict_(strict) {}
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;

private:
    bool strict_;
};

// Refuses unless the owner's "ATTR_NAME_STATUS" is exactly
// "ATTR_VALUE_STATUS_OK" (an absent status is not OK).
class FilterControllerStatusNoEncryptionLockoutCheck : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

// Refuses while the owner is in HBA mode, or will be after the next reboot;
// and, on a controller that supports mixed mode, while a drive below it
// that has not failed reports ports of mismatched modes.
class FilterControllerStatusHBAMode : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

}  // namespace Operations
