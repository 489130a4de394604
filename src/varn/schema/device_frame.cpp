#include "varn/schema/device_frame.h"

#include "platform/module_objects.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Schema {

Common::shared_ptr<Core::Device> deviceAbove(Core::Device& device, Above above) {
    Common::shared_ptr<Core::Device> parent = device.GetParent();
    if (!parent) return parent;
    switch (above) {
        case Above::Owner:
            return findOwningController(parent);
        case Above::ArrayOwner:
            return findOwningArrayController(parent);
        case Above::Parent:
            break;
    }
    return parent;
}

std::string keyBelow(Core::Device& device, Above above, const std::string& text) {
    Common::shared_ptr<Core::Device> leading = deviceAbove(device, above);
    return leading ? leading->UniqueId() + text : std::string();
}

Common::Synchronization::ProcessMutex& schemaProcessMutex() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static Common::Synchronization::ProcessMutex& mutex =
        platform::untilUnload(new Common::Synchronization::ProcessMutex());
    return mutex;
}

}  // namespace Schema
