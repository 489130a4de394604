/*
 * Compares sensors by number alone, while the key also carries the owning array controller's key,
 * so sensor 3 ends in ",Sensor:3".
 */
#include "varn/schema/sensor.h"

#include "varn/common/text_helpers.h"

namespace Schema {

Sensor::Sensor(const std::string&, std::uint16_t sensorNumber) : sensorNumber_(sensorNumber) {}

bool Sensor::IsSameDevice(Core::Device& other) {
    Sensor* same = sameClass(other);
    return same != nullptr && same->sensorNumber_ == sensorNumber_;
}

std::string Sensor::UniqueIdText() {
    // Without a parent there is no controller key to extend.
    if (!HasParent()) return "xxx";
    return keyBelow(Above::ArrayOwner, ",Sensor:" + Common::toString(sensorNumber_));
}

}  // namespace Schema
