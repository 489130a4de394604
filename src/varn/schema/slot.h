#pragma once
// A system slot of the server, a child of the server, one per SMBIOS
// system-slot structure, known by the structure's slot designation. Its
// discoverer publishes the slot's use, type, identifier, bus, device and
// function, and segment.
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/schema/device_frame.h"

namespace Schema {

class Slot : public DeviceFrame<Slot>, public BMICForwardDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_SLOT";

    // Publishes "ATTR_NAME_TYPE" only.
    explicit Slot(const std::string& designation);
    Slot(const Slot& other) = default;
    ~Slot() override = default;

    // The slot designation.
    const std::string& GetSlotName() const { return designation_; }

    // Another slot with the same designation.
    bool IsSameDevice(Core::Device& other) override;
    // "Slot:" + the designation, with or without a parent.
    std::string UniqueIdText() override;

private:
    std::string designation_;
};

using VisitorSlot = Visitor<Slot>;

}  // namespace Schema
