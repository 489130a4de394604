#pragma once
// A storage enclosure processor: the SCSI enclosure-services device of an
// enclosure or backplane, which the library asks for enclosure data and
// whose firmware it flashes. Controller commands go to its owning
// controller.
//
// Its device number is field 19 of its device address. Below an array
// controller it is known by that number; found through CSMI, by the text
// its discoverer gives (the SAS address after the phy number).
#include <cstdint>
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/schema/device_frame.h"
#include "varn/transport/concrete_csmi_device.h"
#include "varn/transport/concrete_scsi_device.h"

namespace Schema {

class SEP : public DeviceFrame<SEP>,
            public BMICForwardDevice,
            public ConcreteSCSIDevice,
            public ConcreteCSMIDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_SEP";

    // Publishes "ATTR_NAME_TYPE" and "ATTR_NAME_DEVICE_NUMBER" (decimal).
    // With keyByText set the key ends with keyText, else with the device
    // number.
    SEP(const std::string& address, bool keyByText, const std::string& keyText);
    SEP(const SEP& other) = default;
    ~SEP() override = default;

    // Field 19 of the device address as an unsigned 16-bit number.
    std::uint16_t GetDeviceNumber();
    // The retry rule remembers the enclosure processor by its number.
    bool driveNumberBehindController(std::uint16_t& number) override {
        number = GetDeviceNumber();
        return true;
    }

    // Another SEP at the same device (equal base identifier and protocol
    // address); the key flag and text play no part.
    bool IsSameDevice(Core::Device& other) override;
    // The owning controller's key + ",S:" + the key text or the device number.
    std::string UniqueIdText() override;

private:
    bool keyByText_;
    std::string keyText_;
};

using VisitorSEP = Visitor<SEP>;

}  // namespace Schema
