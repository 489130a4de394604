#pragma once
// Six feature-page readers of yes/no controller capabilities:
//
//   reader                                   page    without feature pages
//   publishDualDomainSupport                 5/1     identify 119 bits 6, 7; 184 bits 17, 19;
//                                                    286 bits 15, 4, 25 (second extended flags)
//   publishIOAccelerationSupport             8/1     268 bit 30; 268 bit 17 and the Bemlor mask
//   publishSMRVirtualizationSupport          11/1    false
//   publishRequeryCommandSupport             14/2    the controller name, or family and firmware
//   publishConnectorModeSupport              14/5    false
//   publishBackplaneDiscoveryProtocolSupport 14/7    configuration support false only
//
// Page 5/1: byte 4 bit 0 dual domain (supported, enabled and multipath),
// bit 1 zoning enabled, bit 3 long connector names, bit 4 enable/disable
// right PHYs; byte 5 bit 0 long box connector name, bit 1 port rate limit
// (then byte 6 its default code and byte 7 its bitmap), bit 4 boot
// connector. Page 8/1 byte 4: bit 0 flexible latency scheduler, bit 1 I/O
// bypass, bit 3 advanced writes, bit 6 PCIe MPS/MRRS. Page 14/5 byte 4 bits
// 0-4: connector mode runtime change, driver event notify, PCIe relaxed
// ordering, expander minimum spin-up time, pre-boot health reporting. Page
// 14/7 byte 20 bits 0-3: the four backplane discovery protocol commands. A
// byte the page's length does not cover reads as 0.
#include <array>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// Controller names with the requery command, matched anywhere in the name:
// the common beginning of a group of models, and one whole model name.
inline constexpr std::array<const char*, 2> RequeryCommandControllerNames = {
    "ATTR_VALUE_CONTROLLER_NAME_KAVEL_T",
    "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003",
};

// "ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_" + NOT_SET (0), 1G (8),
// 3G (9), 6G (10), 12G (11), 24G (12); the empty text for other codes.
std::string portRateLimitDefaultValue(std::uint8_t code);

void publishDualDomainSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                              Schema::ReplyBytes featurePages, bool featurePagesInUse);
void publishIOAccelerationSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                  Schema::ReplyBytes featurePages, bool featurePagesInUse);
void publishSMRVirtualizationSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                     Schema::ReplyBytes featurePages, bool featurePagesInUse);
void publishRequeryCommandSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                  Schema::ReplyBytes featurePages, bool featurePagesInUse);
void publishConnectorModeSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                 Schema::ReplyBytes featurePages, bool featurePagesInUse);
void publishBackplaneDiscoveryProtocolSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                              Schema::ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
