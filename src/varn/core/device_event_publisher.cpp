#include "varn/core/device_event_publisher.h"

namespace Core {

void DeviceEventPublisher::addSubscriber(Common::shared_ptr<DeviceEventSubscriber> subscriber) {
    subscribers_.push_back(std::move(subscriber));
}

void DeviceEventPublisher::publish(Common::shared_ptr<Device> device) {
    for (auto& subscriber : subscribers_)
        if (subscriber) subscriber->onDevice(device);
}

DeviceEventPublisher& deviceEventPublisher() {
    // Never destroyed: an abandoned flash thread may use it while the process exits.
    static DeviceEventPublisher& publisher = *new DeviceEventPublisher();
    return publisher;
}

}  // namespace Core
