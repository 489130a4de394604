#pragma once
// The plain flash of a RAID controller's firmware, the heart of
// "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE": with the controller's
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

namespace Operations {

inline constexpr const char* ATTR_VALUE_OPERATION_FAILURE_REASON_SECURE_UPDATE_WITH_CACHE_ENABLED =
    "ATTR_VALUE_OPERATION_FAILURE_REASON_SECURE_UPDATE_WITH_CACHE_ENABLED";
inline constexpr const char* ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_FIRMWARE =
    "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_FIRMWARE";

// Flashes the image (1 byte up to 65535 segments; the caller refuses
// others) into the controller, whose BMIC transport is the device itself;
// answers the result.
Core::OperationReturn flashControllerImage(Core::Device& controller, const FirmwareImage& image,
                                           bool trustOnFirstUse);

// The hardware security update (E3h) and its reply, into the result.
void hardwareSecurityUpdate(Core::Device& controller, Core::OperationReturn& result);

}  // namespace Operations
