#include "varn/core/device_factory.h"

#include "varn/core/device.h"

namespace Core {

namespace {

RootClass& namedRootClass() {
    // Never destroyed: an abandoned flash thread may use it while the process exits.
    static RootClass& rootClass = *new RootClass();
    return rootClass;
}

}  // namespace

void setRootClass(const RootClass& rootClass) { namedRootClass() = rootClass; }

bool isRootDevice(Device& device) {
    const RootClass& rootClass = namedRootClass();
    return rootClass.is != nullptr && rootClass.is(device);
}

Common::shared_ptr<Device> DeviceFactory::getRoot() {
    // Never destroyed: an abandoned flash thread may use it while the process exits.
    static Common::shared_ptr<Device>& root = *new Common::shared_ptr<Device>();
    if (!root) {
        const RootClass& rootClass = namedRootClass();
        if (rootClass.make == nullptr) return root;
        root = rootClass.make();
        if (root) root->Refresh();
    }
    return root;
}

}  // namespace Core
