#pragma once
// One port of an array controller, known by the controller's port index.
// Controller commands go to the controller.
#include <cstdint>
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/schema/device_frame.h"

namespace Schema {

class Port : public DeviceFrame<Port>, public BMICForwardDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_PORT";

    // The address (the controller's) is not kept. Publishes "ATTR_NAME_TYPE"
    // only.
    Port(const std::string& address, std::uint16_t portNumber);
    Port(const Port& other) = default;
    ~Port() override = default;

    std::uint16_t GetPortNumber() const { return portNumber_; }

    // Another port with the same number.
    bool IsSameDevice(Core::Device& other) override;
    // "xxx" without a parent; otherwise the owning array controller's key +
    // ",Port:" + the port number.
    std::string UniqueIdText() override;

private:
    std::uint16_t portNumber_;
};

using VisitorPort = Visitor<Port>;

}  // namespace Schema
