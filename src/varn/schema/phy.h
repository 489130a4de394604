#pragma once
// One PHY of a SAS device (an expander, a drive, a SEP or a tape drive),
// known by its PHY number below that device. Controller commands go to the
// owning controller.
#include <cstdint>
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/schema/device_frame.h"

namespace Schema {

class Phy : public DeviceFrame<Phy>, public BMICForwardDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_PHY";

    // Publishes "ATTR_NAME_TYPE" and "ATTR_NAME_PHY_NUMBER", the latter as a
    // 16-bit number value (its text is the decimal number).
    explicit Phy(std::uint16_t phyNumber);
    Phy(const Phy& other) = default;
    ~Phy() override = default;

    std::uint16_t GetPhyNumber() const { return phyNumber_; }

    // Another PHY with the same number (the merge compares the children of
    // one parent only).
    bool IsSameDevice(Core::Device& other) override;
    // The parent's key + ",PY:" + the PHY number.
    std::string UniqueIdText() override;

private:
    std::uint16_t phyNumber_;
};

using VisitorPhy = Visitor<Phy>;

}  // namespace Schema
