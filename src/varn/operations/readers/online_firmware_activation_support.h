#pragma once
// Online firmware activation (OFA) support of a controller, from feature
// page 14, subpage 6 (no identify fallback: a controller without feature
// pages never counts as OFA-capable):
//
//   byte 2-3  page length L; the page counts only when L is above 2
//   byte 5    bit 0 supported, bit 1 enabled, bit 2 soft reset supported
//   byte 6    OFA version
//
// The flash operations read "ATTR_NAME_CONTROLLER_OFA_SUPPORTED",
// "..._ENABLED" and "..._SOFT_RESET_SUPPORTED"; the activation status comes
// from publishOFAStatus (read_ofa_status.h).
#include <cstdint>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

struct OFASupport {
    bool supported = false;
    bool enabled = false;
    bool softResetSupported = false;
    std::uint8_t version = 0;
};

// The flags of page 14/6 as FindFeaturePage answers it (empty when absent);
// all false and version 0 when the page is absent or L is 2 or less.
OFASupport decodeOFASupport(Schema::ReplyBytes page);

// Removes "ATTR_NAME_OFA_DELAY_TIME_SET", "ATTR_NAME_OFA_DELAY_TIME_REMAINING"
// and "ATTR_NAME_OFA_STATUS"; sets yes/no "ATTR_NAME_CONTROLLER_OFA_SUPPORTED".
// Only when supported: sets yes/no "ATTR_NAME_CONTROLLER_OFA_ENABLED" and
// "ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED", "ATTR_NAME_CONTROLLER_OFA_VERSION"
// (decimal), then refreshes the activation status with publishOFAStatus
// into a result of its own, which is dropped (a failed status command is
// not reported here). Without support the other three keep whatever an
// earlier run left. The identify reply is not read.
void publishOFASupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                       Schema::ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
