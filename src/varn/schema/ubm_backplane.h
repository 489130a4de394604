#pragma once
// A backplane managed through UBM, a child of the SEP that reports it,
// known by its backplane text: the SEP's device number and the backplane's
// number, in decimal, joined by ":". Controller commands go to the owning
// controller.
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/schema/device_frame.h"

namespace Schema {

class UBMBackplane : public DeviceFrame<UBMBackplane>, public BMICForwardDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_UBM_BACKPLANE";

    // The address (the SEP's) is not kept. Publishes "ATTR_NAME_TYPE" only.
    UBMBackplane(const std::string& address, const std::string& backplaneText);
    UBMBackplane(const UBMBackplane& other) = default;
    ~UBMBackplane() override = default;

    const std::string& GetBackplaneText() const { return backplaneText_; }

    // Another backplane with the same text.
    bool IsSameDevice(Core::Device& other) override;
    // "xxx" without a parent; otherwise the owning array controller's key
    // (past the SEP) + ",UBMBackplane:" + the backplane text.
    std::string UniqueIdText() override;

private:
    std::string backplaneText_;
};

using VisitorUBMBackplane = Visitor<UBMBackplane>;

}  // namespace Schema
