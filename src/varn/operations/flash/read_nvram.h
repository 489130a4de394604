#pragma once
// "OPERATION_READ_NVRAM": reads the 256 bytes of NVRAM of an I2C device that
// a RAID controller manages into a file. A write operation, like the flash.
//
// Arguments (both required): "ATTR_NAME_OUTPUT_FILE_NAME" (created, or a
// regular file emptied; opened without waiting and never through a link at
// its name, so a named pipe, a device or a link there is refused) and "ATTR_NAME_BMIC_I2C_ID" (0 to 255; 1 only on the families
// that have it).
//
// Command: 46h read (the I2C id in bits 24-31 of the block field, 256 bytes
// in, request parameter 256). A file that cannot be written whole fails the
// read ("ATTR_VALUE_STATUS_FAILURE",
// "ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_WRITE_ERROR" with
// "ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO").
#include <cstdint>
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

class ReadNVRAM : public Schema::VisitorArrayController, public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    ReadNVRAM() : Core::DeviceOperation(7) {}
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    using Core::DeviceOperation::visit;
    std::string nameImpl() const override { return "OPERATION_READ_NVRAM"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

// The read into the file, on the controller (whose BMIC transport is the
// device), into a new result.
Core::OperationReturn readNVRAMToFile(Core::Device& controller, std::uint8_t i2cId, const std::string& fileName);

}  // namespace Operations
