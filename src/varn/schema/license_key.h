#pragma once
// A licence key record that an array controller returns, a child of the
// controller. The key text lives only in its "ATTR_NAME_LICENSE_KEY"
// attribute; its discoverer publishes the record's other data. Controller
// commands go to the controller.
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/schema/device_frame.h"

namespace Schema {

class LicenseKey : public DeviceFrame<LicenseKey>, public BMICForwardDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_LICENSE_KEY";

    // Publishes "ATTR_NAME_TYPE" and "ATTR_NAME_LICENSE_KEY".
    explicit LicenseKey(const std::string& keyText);
    LicenseKey(const LicenseKey& other) = default;
    ~LicenseKey() override = default;

    // The other's type attribute is a licence key's and both carry equal
    // "ATTR_NAME_LICENSE_KEY" texts, whatever the other's class.
    bool IsSameDevice(Core::Device& other) override;
    // The owning controller's key + ",LK:" + the "ATTR_NAME_LICENSE_KEY"
    // text (empty when the attribute is missing).
    std::string UniqueIdText() override;
};

using VisitorLicenseKey = Visitor<LicenseKey>;

}  // namespace Schema
