#pragma once
// Controller reboot status (both passes of the controller information
// operation): "ATTR_NAME_CONTROLLER_REBOOT_STATUS", a list of the reasons a
// reboot is needed (never empty), and the yes/no
// "ATTR_NAME_CONTROLLER_COLD_REBOOT_REQUIRED". Both are removed first and
// rebuilt.
//
// The reasons come from the reboot-reason flags of the IDENTIFY CONTROLLER
// reply (the 32-bit field at 527, read only while
// "ATTR_NAME_CONTROLLER_SUPPORTS_REBOOT_REASONS" is true; bit 31 a cold
// reboot), from attributes that earlier readers published (the power-mode
// reboot warning, the sanitize lock change, the backplane discovery
// protocol, the port mode change), and from a comparison of the active and
// pending out-of-band messaging settings (80h block 00060000h, bytes 0-2
// against 4-6, sent while "ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED" is
// true, with a result of its own).
#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

void publishRebootStatus(Schema::ArrayController& controller, Schema::ReplyBytes identify);

}  // namespace Operations
