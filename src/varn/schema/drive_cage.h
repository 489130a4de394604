#pragma once
// One drive box on a controller port, found inside a storage enclosure. It
// knows which physical drives sit in its bays; controller commands go to
// its owning controller.
//
// It is known by its port index, box index and port name together. Its key
// runs the two indexes and the name together with nothing between them, so
// port 1 box 12 and port 11 box 2 differ only by their port names.
#include <cstdint>
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/schema/device_frame.h"
#include "varn/schema/drive_map.h"

namespace Schema {

class DriveCage : public DeviceFrame<DriveCage>, public BMICForwardDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_DRIVE_CAGE";

    // The controller's port index and the box's index on that port, the
    // controller's name for the port, and the drives in the cage's bays.
    // Publishes "ATTR_NAME_TYPE" and "ATTR_NAME_PORT" (the port name).
    DriveCage(std::uint8_t portIndex, std::uint8_t boxIndex, const std::string& portName,
              const PhysicalDriveMap& drives);
    DriveCage(const DriveCage& other) = default;
    ~DriveCage() override = default;

    const std::uint8_t& GetPortIndex() const { return portIndex_; }
    const std::uint8_t& GetBoxIndex() const { return boxIndex_; }
    const std::string& GetPortName() const { return portName_; }
    // Bit n set: the physical drive with device number n sits in the cage.
    const PhysicalDriveMap& GetPhysicalDriveMap() const { return drives_; }

    // Another cage with equal port index, box index and port name.
    bool IsSameDevice(Core::Device& other) override;
    // The owning controller's key + ",DC:" + port index + box index + port
    // name (decimal indexes, nothing between the three).
    std::string UniqueIdText() override;
    // From a rediscovered cage: its indexes, port name and drive map. The
    // attributes are left to the merge.
    void Update(Common::shared_ptr<Core::Device> newer) override;

private:
    std::uint8_t portIndex_;
    std::uint8_t boxIndex_;
    std::string portName_;
    PhysicalDriveMap drives_;
};

using VisitorDriveCage = Visitor<DriveCage>;

}  // namespace Schema
