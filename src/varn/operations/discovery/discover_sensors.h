#pragma once
// "OPERATION_DISCOVER_SENSORS": the temperature sensors of an array
// controller that reports sensor support, one Schema::Sensor child per
// record of its sensor information (readers/sensor_data.h), numbered by
// the record's place, with its location, current and highest readings.
// Readings of the chip, the cache module and the backup capacitor that the
// controller marks as its own also become the controller's
// "ATTR_NAME_CONTROLLER_TEMPERATURE", "ATTR_NAME_CACHE_MODULE_TEMPERATURE"
// and "ATTR_NAME_SUPERCAP_TEMPERATURE" (a later record of a location
// replaces an earlier one).
#include <cstdint>
#include <string>

#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

// The "ATTR_VALUE_SENSOR_LOCATION_" text of a location code.
std::string sensorLocationText(std::uint8_t code);

class DiscoverSensors : public Schema::VisitorArrayController, public DiscoverOperation<DiscoverSensors> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_SENSORS";
    using Core::DeviceOperation::visit;
    // Always a success; a failed sensor command publishes nothing.
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    // Unavailable while the controller activates firmware online.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
