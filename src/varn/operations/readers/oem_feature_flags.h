#pragma once
// OEM and controller feature flags: yes/no support attributes from feature
// page 6, subpage 1 when feature pages are in use, else from a few bits of
// the IDENTIFY CONTROLLER reply.
//
//   attribute (ATTR_NAME_...)                         page 6/1       identify reply
//   NCQ_SUPPORTED                                     byte 4 bit 0   184 bit 9
//   GASGAUGE_SUPPORTED                                byte 4 bit 1   268 bit 12 (*)
//   GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED       byte 4 bit 3   268 bit 9 (*)
//   HBA_MODE_LED_SUPPORT                              byte 5 bit 0   286 bit 19 (*)
//   BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT             byte 5 bit 2   false
//   DRIVE_WRITE_CACHE_POLICY_SUPPORT                  byte 5 bit 3   false
//   SED_INFO_SUPPORTED                                byte 5 bit 4   not set
//   SED_REFRESH_SECURITY_STATUS_SUPPORTED             byte 5 bit 5   not set
//   DRIVE_LONG_PRODUCT_ID_SUPPORT                     byte 5 bit 6   false
//   EXTENDED_DRIVE_DATA_SUPPORTED                     byte 5 bit 7   not set
//   DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT (**)     byte 6 bit 0   268 bit 14 (*)
//   DWC_UNCHANGED_SUPPORTED                           byte 6 bit 1   not set
//   NVME_LOGPAGES_SUPPORTED                           byte 6 bit 2   not set
//
// (*) behind its identify-reply test. (**) only for a controller whose
// "ATTR_NAME_CONTROLLER_OEM_ID" is "ATTR_VALUE_CONTROLLER_OEM_ID_ZJE".
// With feature pages in use and the page absent, only the three drive
// support flags are set (false).
#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

void publishControllerFeatureFlags(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                   Schema::ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
