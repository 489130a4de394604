#pragma once
// "OPERATION_WRITE_FLASH_BACKPLANE_PIC": new firmware for the microcontroller
// (PIC) of a drive backplane, a storage enclosure, through the array
// controller that owns it.
//
// Arguments: "ATTR_NAME_BUFFER_ADDRESS" and "ATTR_NAME_BUFFER_SIZE" (the
// image in the caller's memory; both required).
//
// The flash word (block field of both flash commands) carries the
// enclosure's box index ("ATTR_NAME_BOX_INDEX") in bits 24-31 and 02h in
// bits 16-23. An image goes in one of two ways:
//
// - one command: 6Ch with the whole image, request parameter = its length;
// - through the controller's collect buffer, when the controller supports
//   chunked UBM firmware ("ATTR_NAME_UBM_FW_CHUNKING_SUPPORTED" true), the
//   backplane's UBM version ("ATTR_NAME_BACKPLANE_UBM_VERSION") is 5 or more
//   and the image is longer than 16384 bytes:
//     D3h free collect buffer  drive byte 1, not judged
//     D2h segment 1..n         drive byte 1, segment word, exactly the
//                              segment's bytes; the first failure ends it
//     6Ch without data         flash word, drive byte 0
//   refused with "ATTR_VALUE_STATUS_FAILED" and
//   "ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING" (nothing sent) while
//   the controller runs an activation or has one pending.
//
// Neither way pauses background activity, reads back or waits.
//
// Offered on an enclosure whose PIC is present, while its owning array
// controller runs no activation (pending included).
//
// It works on the device it is performed on when that is a storage
// enclosure (registered for "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE"); the
// commands go to the enclosure's owning array controller.
#include <cstdint>
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/operations/flash/flash_operation_frame.h"

namespace Operations {

class WriteFlashBackplanePIC : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    WriteFlashBackplanePIC() : Core::DeviceOperation(7) {}
    Core::OperationReturn visit(Core::Device& enclosure) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_FLASH_BACKPLANE_PIC"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

// Whether the image goes through the collect buffer: chunking supported by
// the controller, a UBM version of 5 or more on the enclosure, an image
// longer than one segment.
bool flashesBackplaneInSegments(const Core::Device& controller, const Core::Device& enclosure, std::size_t size);

// The collect-buffer way to the backplane of the box on the controller.
Core::OperationReturn flashBackplaneInSegments(Core::Device& controller, std::uint8_t box, const FirmwareImage& image);

}  // namespace Operations
