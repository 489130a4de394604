#include "varn/transport/allowed_controller_discovery.h"

#include <mutex>

#include "platform/module_objects.h"

namespace {

std::mutex typeLock;
std::string maskType = ATTR_VALUE_MASK_TYPE_DISABLED;

}  // namespace

Core::AllowedControllerMask& allowedControllerMask() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static Core::AllowedControllerMask& mask = platform::untilUnload(new Core::AllowedControllerMask(0));
    return mask;
}

std::string allowedControllerMaskType() {
    std::lock_guard<std::mutex> hold(typeLock);
    return maskType;
}

void setAllowedControllerMaskType(const std::string& type) {
    std::lock_guard<std::mutex> hold(typeLock);
    maskType = type;
}

bool isControllerDiscoveryAllowed(const std::string& name) {
    const std::string type = allowedControllerMaskType();
    const bool listed = allowedControllerMask().contains(name);
    if (type == ATTR_VALUE_MASK_TYPE_ENABLED) return listed;
    if (type == ATTR_VALUE_MASK_TYPE_DISABLED) return !listed;
    return false;
}
