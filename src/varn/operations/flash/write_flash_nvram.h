#pragma once
// "OPERATION_WRITE_FLASH_NVRAM": writes an image into the NVRAM of an I2C
// device that a RAID controller manages (a backplane among them), then reads
// the NVRAM back and compares.
//
// Arguments (all required): "ATTR_NAME_BUFFER_ADDRESS" and
// "ATTR_NAME_BUFFER_SIZE" (the image in the caller's memory), and
// "ATTR_NAME_BMIC_I2C_ID" (0 to 255; 1 only on the families that have it,
// 8 only on those that have that one).
//
// Commands: 46h write (the I2C id in bits 24-31 of the block field, bit 16
// set, the whole image, request parameter = its length), then 46h read
// (256 bytes in, request parameter = the image length). A read-back that
// differs from the image in its first min(length, 256) bytes fails the
// flash ("ATTR_VALUE_STATUS_FAILURE",
// "ATTR_VALUE_OPERATION_FAILURE_REASON_VERIFICATION_FAILED").
#include <cstdint>
#include <span>
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

class WriteFlashNVRAM : public Schema::VisitorArrayController,
                        public Core::DeviceOperation,
                        public Core::CapabilityPublisher {
public:
    WriteFlashNVRAM() : Core::DeviceOperation(7) {}
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    using Core::DeviceOperation::visit;
    std::string nameImpl() const override { return "OPERATION_WRITE_FLASH_NVRAM"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

// The write and its read-back on the controller (whose BMIC transport is
// the device), into a new result.
Core::OperationReturn flashNVRAM(Core::Device& controller, std::uint8_t i2cId, std::span<const std::uint8_t> image);

}  // namespace Operations
