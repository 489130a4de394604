/*
 * Decides whether a pass-through operation is available on a device, first by the activation state
 * of the array controller found from it, then by the device's own transport.
 */
#include "varn/operations/settings/pass_through_filters.h"

#include "varn/commands/bmic_device.h"
#include "varn/core/device.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/flash/flash_operation_frame.h"

namespace Operations {

Core::FilterReturn controllerActivationVerdict(const Common::shared_ptr<Core::Device>& device,
                                               std::int32_t direction, bool strict) {
    Core::DeviceFinder finder(device);
    finder.addAttribute(Core::ATTR_NAME_TYPE, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
    Common::shared_ptr<Core::Device> controller = finder.find(direction);
    // With no array controller in that direction there is no activation to wait for, so the
    // default, available verdict is returned.
    if (!controller) return Core::FilterReturn();
    return FilterOFAStatus(strict).check(controller);
}

Core::FilterReturn BMICPassThroughFilter::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict = controllerActivationVerdict(device, Core::DeviceFinder::TowardRoot, false);
    // The transport is tested only while the verdict is still available, so an activation reason
    // is not overwritten.
    if (verdict.available && dynamic_cast<BMICDevice*>(device.get()) == nullptr)
        verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE");
    return verdict;
}

}  // namespace Operations
