#pragma once
// "OPERATION_WRITE_FLASH_FBWC": new firmware for a RAID controller's
// write-cache module, handed to the controller in one command (6Ch, block
// field 0, the whole image as its data, the image length as its request
// parameter). The controller flashes the module on its own; the operation
// neither waits nor reads anything back.
//
// Arguments: "ATTR_NAME_BUFFER_ADDRESS" and "ATTR_NAME_BUFFER_SIZE" (the
// image in the caller's memory; both required). The argument tree describes
// "ATTR_NAME_FIRMWARE_FILE_NAME", which the flash does not read.
//
// Offered on controllers whose status allows it, with no activation
// running or pending, of the Skaldor and Lodrix firmware families, whose
// cache module is supported and installed.
#include <cstdint>
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

class WriteFlashFBWC : public Schema::VisitorArrayController,
                       public Core::DeviceOperation,
                       public Core::CapabilityPublisher {
public:
    WriteFlashFBWC() : Core::DeviceOperation(7) {}
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    using Core::DeviceOperation::visit;
    std::string nameImpl() const override { return "OPERATION_WRITE_FLASH_FBWC"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
