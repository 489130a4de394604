#include "varn/core/device_factory.h"

#include "varn/core/device.h"

namespace Core {

namespace {

RootClass& namedRootClass() {
    static RootClass rootClass;
    return rootClass;
}

}  // namespace

void setRootClass(const RootClass& rootClass) { namedRootClass() = rootClass; }

bool isRootDevice(Device& device) {
    const RootClass& rootClass = namedRootClass();
    return rootClass.is != nullptr && rootClass.is(device);
}

Common::shared_ptr<Device> DeviceFactory::getRoot() {
    static Common::shared_ptr<Device> root;
    if (!root) {
        const RootClass& rootClass = namedRootClass();
        if (rootClass.make == nullptr) return root;
        root = rootClass.make();
        if (root) root->Refresh();
    }
    return root;
}

}  // namespace Core
