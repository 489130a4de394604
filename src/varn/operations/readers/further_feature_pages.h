#pragma once
// Five small feature-page readers:
//
//   reader                           page   field                       attribute (ATTR_NAME_...)
//   publishSoftwareRAID              10/1   byte 4 bit 0                IS_SOFTWARE_RAID (identify 184 bit 26
//                                                                       without feature pages)
//   publishRebootReasonSupport       14/4   byte 4 bits 1, 2            CONTROLLER_SUPPORTS_REBOOT_REASONS,
//                                                                       CONTROLLER_SUPPORTS_MARKETING_REV_MINOR_FIELD
//   publishNVMeSupport               13/1   byte 4 bits 0, 1; word 6    CONTROLLER_SUPPORTS_NVME, then
//                                                                       ..._NVME_CONFIGURATION and NVME_MAX_STRIPSIZE_KB
//                                                                       only while supported
//   publishManufacturingDataFormat   14/8   byte 4 (1: OEM1)            CONTROLLER_MANUFACTURING_DATA_FORMAT
//   publishIdPhysDriveInfoSupport    14/15  byte 4 bit 0                ID_PHYS_DRIVE_INFO_SUPPORTED
//
// Pages 10/1 and 14/4 count only with a data length above 0. A byte the
// page's length does not cover reads as 0; an absent page gives false (and
// the default manufacturing data format).
#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

void publishSoftwareRAID(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                         Schema::ReplyBytes featurePages, bool featurePagesInUse);
void publishRebootReasonSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                Schema::ReplyBytes featurePages, bool featurePagesInUse);
void publishNVMeSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                        Schema::ReplyBytes featurePages, bool featurePagesInUse);
void publishManufacturingDataFormat(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                    Schema::ReplyBytes featurePages, bool featurePagesInUse);
void publishIdPhysDriveInfoSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                   Schema::ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
