/*
 * Publishes a sensor device for each record the controller's sensor data yields, and copies
 * certain temperatures onto the controller itself. Controllers that do not report sensor support
 * are left before any sensor data is requested.
 */
#include "varn/operations/discovery/discover_sensors.h"

#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/readers/sensor_data.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/sensor.h"

namespace Operations {

namespace {

void publishText(Core::Device& device, const std::string& name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

// The controller attribute a reading of the location sets; null for none.
const char* controllerTemperatureName(std::uint8_t location) {
    // These codes are positions in the location table below: 1 is ASIC, 6 is CACHE and 7 is
    // CAPACITOR. The other locations appear only on their sensor device.
    switch (location) {
    case 1: return "ATTR_NAME_CONTROLLER_TEMPERATURE";
    case 6: return "ATTR_NAME_CACHE_MODULE_TEMPERATURE";
    case 7: return "ATTR_NAME_SUPERCAP_TEMPERATURE";
    default: return nullptr;
    }
}

}  // namespace

std::string sensorLocationText(std::uint8_t code) {
    static const char* const kLocations[] = {"INLET_AMBIENT", "ASIC", "TOP",   "BOTTOM",
                                             "FRONT",         "BACK", "CACHE", "CAPACITOR"};
    // The bound must match the eight table entries: code 7 gives CAPACITOR, while 8 and above give
    // UNKNOWN instead of reading past the end.
    return std::string("ATTR_VALUE_SENSOR_LOCATION_") + (code < 8 ? kLocations[code] : "UNKNOWN");
}

Common::shared_ptr<Core::Filter> DiscoverSensors::pFilterImpl() {
    class DiscoverSensorsFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            return FilterOFAStatus(false).check(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverSensorsFilter());
}

Core::OperationReturn DiscoverSensors::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    // Missing support is not an error: the result is a success without sensors.
    if (!controller.hasAttributeValue("ATTR_NAME_BMIC_SENSOR_SUPPORTED", "ATTR_VALUE_BMIC_SENSOR_SUPPORTED_TRUE"))
        return result;
    SensorData sensors(controller);
    for (std::uint32_t i = 0; i < sensors.sensorCount(); ++i) {
        const SensorData::SensorInfo* record = sensors.getSensor(i);
        // A missing record is skipped but its index is not reused, so identifiers may have gaps:
        // records at 0 and 2 give sensors 0 and 2.
        if (record == nullptr) continue;
        const auto number = static_cast<std::uint16_t>(i);
        Common::shared_ptr<Core::Device> sensor(new Schema::Sensor(std::string(), number));
        publishText(*sensor, "ATTR_NAME_SENSOR_ID", Common::toString(number));
        publishText(*sensor, "ATTR_NAME_SENSOR_LOCATION", sensorLocationText(SensorData::location(*record)));
        publishText(*sensor, "ATTR_NAME_SENSOR_CURRENT_VALUE", Common::toString(SensorData::currentValue(*record)));
        publishText(*sensor, "ATTR_NAME_SENSOR_MAX_VALUE_SINCE_POWER_ON",
                    Common::toString(SensorData::maxValueSincePowerOn(*record)));
        const char* temperature = controllerTemperatureName(SensorData::location(*record));
        // Both conditions are needed: the location must have a controller attribute, and the
        // record must be marked as a controller reading. The value is the same current value the
        // sensor carries. If several records qualify for one location, the last is published last.
        if (temperature != nullptr && SensorData::controllerReading(*record) != 0)
            publishText(controller, temperature, Common::toString(SensorData::currentValue(*record)));
        publish(controller, sensor);
    }
    return result;
}

}  // namespace Operations
