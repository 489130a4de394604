#pragma once
// The attributes an expander and a SEP behind an array controller take from
// their IDENTIFY PHYSICAL DRIVE reply (BMIC 15h). Offsets from the start of
// the reply:
//
//   12 vendor (8)   20 product (16)   92 firmware revision (8)
//   112 short port name (2)   114 box number   142 WWID (8 bytes)
//   1736 bitmap of the paths present   1738 active path number
//   1739 + 2p short port name of path p   1755 + p box of path p
//   1951 + 8p long port name of path p
//
// Path tables hold eight entries: a path number of 8 or more names none. A
// field beyond the reply reads as blank text or zero.
#include <cstdint>

#include "varn/core/device.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// "ATTR_NAME_PORT" (the trimmed long name of the active path when longNames
// and it is not blank, else the short name; "??" reads
// "ATTR_VALUE_PORT_UNKNOWN"), "ATTR_NAME_BOX" (box 1 to 254 only),
// "ATTR_NAME_VENDOR_ID", "ATTR_NAME_PRODUCT_ID",
// "ATTR_NAME_FIRMWARE_REVISION" and "ATTR_NAME_WWID" (16 hex digits).
// When multiPath and the active path is present, also
// "ATTR_NAME_ACTIVE_PATH_PORT" (its long name when longNames, trimmed when
// trimLongName, else its short name) and "ATTR_NAME_ACTIVE_PATH_BOX".
void publishIdentifyPathAttributes(Core::Device& device, Schema::ReplyBytes identify, bool longNames, bool multiPath,
                                   bool trimLongName);

}  // namespace Operations
