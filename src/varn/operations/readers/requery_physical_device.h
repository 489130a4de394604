#pragma once
// "OPERATION_REQUERY_PHYSICAL_DEVICE": asks a RAID controller to query one
// of its devices again, with Perform Device Management (BMIC 9Ah, 8 bytes
// out, little-endian: action 1, then the device number as a signed 32-bit
// number). Performed on a physical drive, SEP or expander it sends that
// device's "ATTR_NAME_DEVICE_NUMBER" (-1 without one); on the controller
// itself -1. Nothing is read back or published on any device; the result
// says whether the controller took the command.
//
// The filter admits the operation where the owning array controller
// declares the command ("ATTR_NAME_REQUERY_COMMAND_SUPPORTED") and no online
// firmware activation stands in the way.
#include <array>
#include <cstdint>
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/expander.h"
#include "varn/schema/physical_drive.h"
#include "varn/schema/sep.h"

namespace Operations {

// The 8 data bytes of the re-query request for a device number.
std::array<std::uint8_t, 8> requeryRequest(std::int32_t deviceNumber);

class RequeryPhysicalDevice : public Schema::VisitorArrayController,
                              public Schema::VisitorSEP,
                              public Schema::VisitorExpander,
                              public Schema::VisitorPhysicalDrive,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    static constexpr const char* nameText = "OPERATION_REQUERY_PHYSICAL_DEVICE";

    RequeryPhysicalDevice() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    Core::OperationReturn visit(Schema::SEP& sep) override;
    Core::OperationReturn visit(Schema::Expander& expander) override;
    Core::OperationReturn visit(Schema::PhysicalDrive& drive) override;

    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    std::string nameImpl() const override { return nameText; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // Sends the request through the device's BMIC interface into the
    // result. A device without one fails ("ATTR_VALUE_STATUS_FAILURE").
    static void requeryDevice(Core::OperationReturn& result, Common::shared_ptr<Core::Device> device,
                              std::int32_t deviceNumber);
};

}  // namespace Operations
