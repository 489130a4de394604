#pragma once
// A RAID controller that the adapter discovery found but that cannot be
// used (no communication, offline, powered off, locked up, missing its
// device node, in conflict with another driver). Its discoverer publishes
// "ATTR_NAME_STATUS" telling which. A top-level device with no transport:
// no command can be sent through it. Devices searching for their owning
// controller take it as the owner of last resort.
#include <string>

#include "varn/schema/device_frame.h"

namespace Schema {

class FailedArrayController : public DeviceFrame<FailedArrayController> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER";

    // Publishes "ATTR_NAME_TYPE" only.
    explicit FailedArrayController(const std::string& address);
    FailedArrayController(const FailedArrayController& other) = default;
    ~FailedArrayController() override = default;

    const std::string& deviceAddress() const { return address_; }

    // Another failed controller with the same address text, byte for byte;
    // never an array controller at the same address.
    bool IsSameDevice(Core::Device& other) override;
    // "FAC:" + the address text.
    std::string UniqueIdText() override;

private:
    std::string address_;
};

using VisitorFailedArrayController = Visitor<FailedArrayController>;

}  // namespace Schema
