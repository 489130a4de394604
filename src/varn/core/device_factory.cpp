#include "varn/core/device_factory.h"

#include "platform/module_objects.h"
#include "varn/core/device.h"

namespace Core {

namespace {

RootClass& namedRootClass() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static RootClass& rootClass = platform::untilUnload(new RootClass());
    return rootClass;
}

}  // namespace

void setRootClass(const RootClass& rootClass) { namedRootClass() = rootClass; }

bool isRootDevice(Device& device) {
    const RootClass& rootClass = namedRootClass();
    return rootClass.is != nullptr && rootClass.is(device);
}

Common::shared_ptr<Device> DeviceFactory::getRoot() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static Common::shared_ptr<Device>& root = platform::untilUnload(new Common::shared_ptr<Device>());
    if (!root) {
        const RootClass& rootClass = namedRootClass();
        if (rootClass.make == nullptr) return root;
        root = rootClass.make();
        if (root) root->Refresh();
    }
    return root;
}

}  // namespace Core
