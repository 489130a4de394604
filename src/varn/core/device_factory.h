#pragma once
// Hands out the single root of the library's device tree.
//
// The root's device class belongs to the device schema, which sits above
// the core: the library's start-up names it here (setRootClass) before the
// first getRoot, so that the core never depends on the schema.
#include "varn/common/shared_ptr.h"

namespace Core {

class Device;

// How the core makes and recognises the tree root.
struct RootClass {
    // A new root, owned through the pointer answered (the root's own
    // SharedThis, so that its self-reference and the owner share one count).
    Common::shared_ptr<Device> (*make)() = nullptr;
    // The device is of the root's class.
    bool (*is)(Device& device) = nullptr;
};

// Names the root's class; a later call replaces the earlier one. A root
// made already stays.
void setRootClass(const RootClass& rootClass);

template <class Root>
void setRootClass() {
    RootClass rootClass;
    rootClass.make = []() -> Common::shared_ptr<Device> { return (new Root())->SharedThis(); };
    rootClass.is = [](Device& device) { return dynamic_cast<Root*>(&device) != nullptr; };
    setRootClass(rootClass);
}

// The device is of the root's class; false while no root class is named.
bool isRootDevice(Device& device);

class DeviceFactory {
public:
    // The shared module root. The first call creates it, keeps the pointer
    // the root hands out for itself as its owner until the process ends, and
    // refreshes it once. Empty, and nothing kept, while no root class is
    // named. The first call must finish before another thread calls; the
    // library makes it on the host's thread at initialisation.
    virtual Common::shared_ptr<Device> getRoot();
    virtual ~DeviceFactory() = default;
};

}  // namespace Core
