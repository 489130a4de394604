#pragma once
// The process-wide device event publisher: told about every device at the
// start of each reenumeration. Nothing in an update run subscribes to it.
#include "varn/common/list.h"
#include "varn/common/shared_ptr.h"

namespace Core {

class Device;

class DeviceEventSubscriber {
public:
    virtual ~DeviceEventSubscriber() = default;
    virtual void onDevice(Common::shared_ptr<Device> device) = 0;
};

class DeviceEventPublisher {
public:
    // Subscribers are added before any reenumeration runs.
    void addSubscriber(Common::shared_ptr<DeviceEventSubscriber> subscriber);
    // Hands the device to every subscriber, in the order they were added.
    void publish(Common::shared_ptr<Device> device);

private:
    Common::list<Common::shared_ptr<DeviceEventSubscriber>> subscribers_;
};

DeviceEventPublisher& deviceEventPublisher();

}  // namespace Core
