#pragma once
// A sensor of an array controller, a child of the controller, known by the
// number the controller reports for it. Its discoverer publishes its
// identifier, location and readings. Controller commands go to the
// controller.
#include <cstdint>
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/schema/device_frame.h"

namespace Schema {

class Sensor : public DeviceFrame<Sensor>, public BMICForwardDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_SENSOR";

    // The address (the controller's) is not kept. Publishes "ATTR_NAME_TYPE"
    // only.
    Sensor(const std::string& address, std::uint16_t sensorNumber);
    Sensor(const Sensor& other) = default;
    ~Sensor() override = default;

    std::uint16_t GetSensorNumber() const { return sensorNumber_; }

    // Another sensor with the same number.
    bool IsSameDevice(Core::Device& other) override;
    // "xxx" without a parent; otherwise the owning array controller's key +
    // ",Sensor:" + the sensor number.
    std::string UniqueIdText() override;

private:
    std::uint16_t sensorNumber_;
};

using VisitorSensor = Visitor<Sensor>;

}  // namespace Schema
