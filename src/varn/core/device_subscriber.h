#pragma once
// Receiving discovered children: the parent device's side of
// Core::DevicePublisher::publish.
#include "varn/common/list.h"
#include "varn/common/shared_ptr.h"

namespace Core {

class Device;

class DeviceSubscriber {
public:
    using Children = Common::list<Common::shared_ptr<Device>>;

    virtual ~DeviceSubscriber() = default;
    // Attaches the child, or merges it into an equal child already present.
    virtual bool AddDevice(Common::shared_ptr<Device> child) = 0;
    // Detaches the child; answers the position after it.
    virtual Children::iterator RemoveDevice(Common::shared_ptr<Device> child) = 0;
};

}  // namespace Core
