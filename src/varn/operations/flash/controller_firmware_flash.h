#pragma once
// "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE": new firmware for a RAID
// controller, and the entry of online firmware activation.
//
// The plain flash of a RAID controller's firmware: with the controller's
// background activity paused, the collect buffer emptied, the image sent in
// numbered segments of 16384 bytes, the hardware security update asked when
// the controller supports it, and the flash command; background activity is
// resumed on every path that paused it.
//
// Commands, in order (framing commands unjudged, the others through
// publishCommandStatus, stopping at the first failure):
//   98h pause (block 0)          not judged
//   D3h free collect buffer      not judged
//   D2h segment 1..n             segment word; the first failure ends the transfer
//   E3h security update          only with "ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED"
//                                true; reply 01h 01h or 02h fails the flash
//   F7h flash                    block 0 (time-out 60 s for an image from the
//                                caller's buffer), or 2 for trust on first use
//                                (the default time-out)
//   D3h free collect buffer      only for an image read from a file, not judged
//   99h resume (block 0)         always, not judged
// Each segment of an image from the caller's buffer writes the debug line
// "Firmware segment (%u B) %u/%u %s" (category 2).
#include "varn/common/operation_return.h"
#include "varn/core/device.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/schema/array_controller.h"

namespace Operations {

inline constexpr const char* ATTR_VALUE_OPERATION_FAILURE_REASON_SECURE_UPDATE_WITH_CACHE_ENABLED =
    "ATTR_VALUE_OPERATION_FAILURE_REASON_SECURE_UPDATE_WITH_CACHE_ENABLED";
inline constexpr const char* ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_FIRMWARE =
    "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_FIRMWARE";

inline constexpr const char* ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING =
    "ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING";

// The operation. Arguments: "ATTR_NAME_CMD" (absent, empty or
// "ATTR_VALUE_CMD_SIMPLE_FLASH" for the plain flash; the four
// "ATTR_VALUE_CMD_OFA_" commands for the activation steps; any other value
// is refused as invalid), the image arguments of the flash frame, and
// "ATTR_NAME_TOFU" ("ATTR_VALUE_TOFU_ENABLE" for the trust-on-first-use
// flash). While the controller runs an activation or has one pending, the
// plain flash, the initiation and the soft reset are refused with
// "ATTR_VALUE_STATUS_FAILED" and "ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING",
// and so is the validation while one runs; nothing is sent then.
//
// The activation steps are online_firmware_activation.h's. The controller's
// own BMIC transport carries every command.
class WriteFlashArrayControllerFirmware : public Schema::VisitorArrayController,
                                          public Core::DeviceOperation,
                                          public Core::CapabilityPublisher {
public:
    WriteFlashArrayControllerFirmware() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    // The argument tree, from the controller's current attributes.
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    // Not an array controller: "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE";
    // firmware locked by encryption: "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_FW_LOCKED".
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

// Flashes the image (1 byte up to 65535 segments; the caller refuses
// others) into the controller, whose BMIC transport is the device itself;
// answers the result, marked ATTR_NAME_FIRMWARE_IMAGE_NOT_TAKEN when it
// failed before or at the flash command rather than losing its answer.
Core::OperationReturn flashControllerImage(Core::Device& controller, const FirmwareImage& image,
                                           bool trustOnFirstUse);

// The hardware security update (E3h) and its reply, into the result.
void hardwareSecurityUpdate(Core::Device& controller, Core::OperationReturn& result);

}  // namespace Operations
