#pragma once
// Power modes: which modes the controller supports (feature page 9,
// subpage 1, else identify byte 128), the board's power consumption (EDh),
// the configured, operational and default modes and the warnings of a mode
// change (EEh blocks 1 and 3), and survival mode.
//
//   page 9/1   byte 4 bits 0, 1, 2   performant, low, low automated supported
//              byte 5 bit 0          survival mode supported
//              byte 5 bit 1          survival mode configurable (only while bit 2 is clear)
//              byte 5 bit 2          survival mode enabled
//              byte 6 bit 3          the default mode can be read (EEh block 3)
//   identify   byte 128 bits 0, 1, 2 the three modes; not 0: survival mode
//                                    supported and enabled, never configurable
//
// Each command goes through publishCommandStatus with a result of its own,
// which is dropped: a failure only leaves its attributes unset.
#include <cstdint>
#include <string>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// 0 INVALID, 1 LOW, 2 LOW_AUTOMATED, 4 PERFORMANT ("ATTR_VALUE_POWER_MODE_"
// + the name); any other code the empty text.
std::string powerModeName(std::uint32_t code);

// The reboot warning of GetPowerMode's warning flags.
std::string powerModeRebootWarning(std::uint32_t flags);

void publishPowerModes(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                       Schema::ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
