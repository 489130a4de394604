#pragma once
// "OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS": whether an array
// controller is the platform's boot controller. The controller's slot and
// subsystem id are compared with the first entry of the platform's boot
// order (Core::SysMod::IPLTable); the answer goes onto the controller as
// "ATTR_NAME_IS_BOOT_CONTROLLER". No command is sent.
//
// The filter refuses devices that are not array controllers, every
// controller while the boot order cannot be read ("EV not supported"), and
// controllers without a slot or subsystem id, with an unknown slot or in a
// cabinet.
#include <cstdint>
#include <string>

#include "varn/core/device_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

// The slot byte looked up in the boot order: on controllers of the LODRIX
// firmware family a slot text longer than one character loses its last
// character; the text is then read as decimal, modulo 256.
std::uint8_t bootSlotByte(const std::string& slot, const std::string& firmwareFamily);

class ReadArrayControllerBootableStatus : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    static constexpr const char* nameText = "OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS";

    ReadArrayControllerBootableStatus() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    std::string nameImpl() const override { return nameText; }
    std::int32_t typeImpl() const override { return KindRead; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
