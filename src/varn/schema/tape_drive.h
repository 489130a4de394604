#pragma once
// A tape drive behind an array controller, below the controller or one of
// its drive cages. Controller commands go to the controller; SCSI commands
// to the tape drive's own device address.
#include <cstdint>
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/schema/device_frame.h"
#include "varn/transport/concrete_scsi_device.h"

namespace Schema {

class TapeDrive : public DeviceFrame<TapeDrive>, public BMICForwardDevice, public ConcreteSCSIDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_TAPE_DRIVE";

    // Publishes "ATTR_NAME_TYPE" and "ATTR_NAME_DEVICE_NUMBER" (decimal).
    TapeDrive(const std::string& address, std::uint16_t deviceNumber);
    TapeDrive(const TapeDrive& other) = default;
    ~TapeDrive() override = default;

    std::uint16_t GetDeviceNumber() const { return deviceNumber_; }

    // Another tape drive with the same device number.
    bool IsSameDevice(Core::Device& other) override;
    // The owning controller's key + ",TD:" + the device number.
    std::string UniqueIdText() override;

private:
    std::uint16_t deviceNumber_;
};

using VisitorTapeDrive = Visitor<TapeDrive>;

}  // namespace Schema
