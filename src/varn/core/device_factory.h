#pragma once
// Hands out the single root of the library's device tree.
#include "varn/common/shared_ptr.h"

namespace Core {

class Device;

class DeviceFactory {
public:
    // The shared module root. The first call creates it, keeps the pointer
    // the root hands out for itself as its owner until the process ends, and
    // refreshes it once. The first call must finish before another thread
    // calls; the library makes it on the host's thread at initialisation.
    virtual Common::shared_ptr<Device> getRoot();
    virtual ~DeviceFactory() = default;
};

}  // namespace Core
