#pragma once
// What the pass-through operations' filters share: the array controller
// found from a device in one direction of the tree, and the activation
// check on it.
#include <cstdint>

#include "varn/common/shared_ptr.h"
#include "varn/core/device_finder.h"
#include "varn/core/filter.h"

namespace Operations {

// The first present array controller from the device in the direction
// (Core::DeviceFinder::TowardRoot or Subtree, the device itself first);
// when there is one, the activation check on it (strict or not) decides the
// verdict. Available otherwise.
Core::FilterReturn controllerActivationVerdict(const Common::shared_ptr<Core::Device>& device,
                                               std::int32_t direction, bool strict);

// The filter of the BMIC pass-through operations: the array controller at
// or above the device with no activation running there (an initiation
// pending lets it through); then the device must have a BMIC transport
// ("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE").
class BMICPassThroughFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

}  // namespace Operations
