#include "varn/operations/settings/pass_through_filters.h"

#include "varn/core/device.h"
#include "varn/operations/flash/flash_operation_frame.h"

namespace Operations {

Core::FilterReturn controllerActivationVerdict(const Common::shared_ptr<Core::Device>& device,
                                               std::int32_t direction, bool strict) {
    Core::DeviceFinder finder(device);
    finder.addAttribute(Core::ATTR_NAME_TYPE, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
    Common::shared_ptr<Core::Device> controller = finder.find(direction);
    if (!controller) return Core::FilterReturn();
    return ofaStatusVerdict(controller, strict);
}

}  // namespace Operations
