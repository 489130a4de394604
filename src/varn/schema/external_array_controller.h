#pragma once
// The array controller of an external storage enclosure, reached through
// one of the server's own array controllers and attached below it. Its
// controller commands go to that controller; its device number is field 19
// of its own device address.
#include <cstdint>
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/schema/device_frame.h"
#include "varn/transport/concrete_scsi_device.h"

namespace Schema {

class ExternalArrayController : public DeviceFrame<ExternalArrayController>,
                                public BMICForwardDevice,
                                public ConcreteSCSIDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER";

    // Publishes "ATTR_NAME_TYPE" and "ATTR_NAME_DEVICE_NUMBER" (decimal).
    explicit ExternalArrayController(const std::string& address);
    ExternalArrayController(const ExternalArrayController& other) = default;
    ~ExternalArrayController() override = default;

    // Field 19 of the device address as an unsigned 16-bit number (0 when
    // the field is empty).
    std::uint16_t GetDeviceNumber();

    // Another external controller at the same device (equal base
    // identifier and protocol address).
    bool IsSameDevice(Core::Device& other) override;
    // The owning controller's key + ",EAC:" + the device number + the
    // "ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX" text, or "noRemoteBoxIndex"
    // without that attribute.
    std::string UniqueIdText() override;
};

using VisitorExternalArrayController = Visitor<ExternalArrayController>;

}  // namespace Schema
