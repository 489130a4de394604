#include "varn/core/device_event_publisher.h"

#include "platform/module_objects.h"

namespace Core {

void DeviceEventPublisher::addSubscriber(Common::shared_ptr<DeviceEventSubscriber> subscriber) {
    subscribers_.push_back(std::move(subscriber));
}

void DeviceEventPublisher::publish(Common::shared_ptr<Device> device) {
    for (auto& subscriber : subscribers_)
        if (subscriber) subscriber->onDevice(device);
}

DeviceEventPublisher& deviceEventPublisher() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static DeviceEventPublisher& publisher = platform::untilUnload(new DeviceEventPublisher());
    return publisher;
}

}  // namespace Core
