#include "varn/transport/allowed_controller_discovery.h"

#include <mutex>

namespace {

std::mutex typeLock;
std::string maskType = ATTR_VALUE_MASK_TYPE_DISABLED;

}  // namespace

Core::AllowedControllerMask& allowedControllerMask() {
    // Never destroyed: an abandoned flash thread may use it while the process exits.
    static Core::AllowedControllerMask& mask = *new Core::AllowedControllerMask(0);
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
