#pragma once
// "OPERATION_READ_DEVICE_LED_INFO": which physical drives of an array
// controller are blinking their identify LEDs, and for how long. The
// controller keeps the state in its maintenance record (BMIC 17h, read
// anew every time):
//
//   bytes 0-3      identify duration set when the blink was started
//   bytes 4-7      identify duration elapsed
//   bytes 8-263    one byte per drive (up to 128 drives): non-zero blinks
//   bytes 264-265  where the per-drive bytes lie past 128 drives
//   bytes 268-271  the record's length on the controller
//
// Everything goes into the result only: "ATTR_NAME_IDENTIFY_ORIGINAL_DURATION",
// "ATTR_NAME_IDENTIFY_ELAPSED_DURATION" (only with a duration set),
// "ATTR_NAME_NUM_DEVICES_IDENTIFYING" and "ATTR_NAME_IDENTIFYING_DEVICE_NUMBERS"
// (decimal drive numbers joined by ","). The durations are passed on in the
// controller's own unit.
#include <cstdint>
#include <span>
#include <string>

#include "varn/core/device_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

// The identify state decoded from a maintenance record (host byte order).
struct IdentifyLedState {
    std::uint32_t originalDuration = 0;
    std::uint32_t elapsedDuration = 0;
    std::uint32_t count = 0;
    std::string numbers;
};

// The per-drive bytes are taken for maxPhysicalDrives drives: at 8 up to
// 128 drives, else at the offset in the field at 264. Bytes that would lie
// past the record are not read (those drives count as not blinking).
IdentifyLedState decodeIdentifyLedState(std::span<const std::uint8_t> record, std::uint16_t maxPhysicalDrives);

class ReadDeviceLEDInfo : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    static constexpr const char* nameText = "OPERATION_READ_DEVICE_LED_INFO";

    ReadDeviceLEDInfo() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    std::string nameImpl() const override { return nameText; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
