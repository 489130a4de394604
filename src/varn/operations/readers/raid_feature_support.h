#pragma once
// RAID feature support, from feature page 2, subpage 1 when feature pages
// are in use, else from the IDENTIFY CONTROLLER reply. A page byte the
// page's length does not cover gives false for all its bits (the 32-bit
// field at 8 needs a length of at least 5); an absent page gives false for
// everything.
//
//   value                         page 2/1            identify reply
//   MPG                           byte 4 bit 0        184 bit 4
//   clear controller config       byte 4 bit 1        286 bit 3 (second extended flags)
//   reorder command               byte 4 bit 4        184 bit 2
//   split mirror sup. / enabled   4 bit 6 / 7 bit 0   118 bits 6 / 7 (not software RAID)
//   online split mirror s. / e.   4 bit 7 / 7 bit 1   122 bits 6 / 7 (not software RAID)
//   overprovisioning optim.       byte 5 bit 2        286 bit 2
//   parity RAID                   byte 5 bit 4        184 bit 0 CLEAR
//   4K RAID                       byte 5 bit 5        false
//   minimum strip size            byte 5 bit 6        286 bit 24
//   roaming spares                byte 6 bit 0        268 bit 18 (extended flags)
//   spin-down spares              byte 6 bit 3        false
//   RAID 50 sup. / enabled        8 bit 7 / 7 bit 2   119 bits 2 / 3
//   RAID 60 sup. / enabled        8 bit 8 / 7 bit 3   119 bits 4 / 5
//   n-way mirroring sup. / en.    8 bit 10 / 7 bit 4  123 bits 0 / 1
//   OZM                           8 bit 4             117 from C0h to C9h
//
// The extended flags count only behind their identify-reply tests.
#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

struct RaidFeatureFlags {
    bool mpg = false;
    bool clearControllerConfig = false;
    bool reorderCommand = false;
    bool splitMirrorSupported = false;
    bool splitMirrorEnabled = false;
    bool onlineSplitMirrorSupported = false;
    bool onlineSplitMirrorEnabled = false;
    bool overprovisioningOptimization = false;
    bool parityRaid = false;
    bool raid4K = false;
    bool minimumStripSize = false;
    bool roamingSpares = false;
    bool spindownSpares = false;
    bool raid50Supported = false;
    bool raid50Enabled = false;
    bool raid60Supported = false;
    bool raid60Enabled = false;
    bool nwayMirroringSupported = false;
    bool nwayMirroringEnabled = false;
    bool ozm = false;
};

RaidFeatureFlags decodeRaidFeaturePage(Schema::ReplyBytes page);
RaidFeatureFlags decodeRaidFeatureIdentify(Schema::ReplyBytes identify, bool softwareRaid);

// Removes its 22 attributes, then in RAID mode sets the 21 RAID-only yes/no
// attributes (from "ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_SUPPORTED" to
// "ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED"), and always
// "ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED". The software RAID test reads
// "ATTR_NAME_IS_SOFTWARE_RAID", published earlier in the same dispatch.
void publishRaidFeatureSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                               Schema::ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
