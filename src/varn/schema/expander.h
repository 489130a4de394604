#pragma once
// A SAS expander behind a controller or an enclosure, addressed by its own
// device address; its device number is field 19 of that address.
// Controller commands go to the owning controller.
#include <cstdint>
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/schema/device_frame.h"
#include "varn/transport/concrete_scsi_device.h"

namespace Schema {

class Expander : public DeviceFrame<Expander>, public BMICForwardDevice, public ConcreteSCSIDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_EXPANDER";

    // Publishes "ATTR_NAME_TYPE" and "ATTR_NAME_DEVICE_NUMBER" (decimal).
    explicit Expander(const std::string& address);
    Expander(const Expander& other) = default;
    ~Expander() override = default;

    // Field 19 of the device address as an unsigned 16-bit number.
    std::uint16_t GetDeviceNumber();

    // Another expander at the same device (equal base identifier and
    // protocol address), whatever its other address fields.
    bool IsSameDevice(Core::Device& other) override;
    // The owning controller's key + ",E:" + the device number.
    std::string UniqueIdText() override;
};

using VisitorExpander = Visitor<Expander>;

}  // namespace Schema
