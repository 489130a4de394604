#pragma once
// The steps of the controller information operation
// (read_array_controller_info.cpp) and the feature-page readers
// (feature_page_dispatch.cpp) that are not built yet.
//
// Each is declared here with the name, the inputs and the place in the
// operation it has for good, and each does nothing yet: it sends no command
// and publishes no attribute (pending_controller_readers.cpp). A reader that
// is built moves its declaration to its own header, next to its own file,
// and its empty body leaves pending_controller_readers.cpp; the callers stay
// as they are.
#include <cstdint>
#include <string>

#include "varn/common/shared_ptr.h"
#include "varn/core/capability.h"
#include "varn/core/device.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

using Schema::ReplyBytes;

// ---- steps of the controller information operation -----------------------

// The cacheable data-volume size range of SSD caching (run in RAID mode
// when "ATTR_NAME_SSD_CACHING_ENABLED" is true).
void publishCacheableDataVolumeSizeRange(Schema::ArrayController& controller);
// Management interfaces for I2C, MCTP and out-of-band messaging.
void publishManagementInterfaceInfo(Schema::ArrayController& controller);
// Controller reboot status (both passes).
void publishRebootStatus(Schema::ArrayController& controller, ReplyBytes identify);
// RAID level and stripe size capabilities: the operation's capability
// answer. Until it is built the answer is an empty capability, as for a
// controller outside RAID mode.
Common::shared_ptr<Core::Capability> raidLevelCapability(Common::shared_ptr<Core::Device> device);

// ---- feature-page readers (feature_page_dispatch.h gives their order) -----

void publishSSDCachingInfo(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                           bool featurePagesInUse);
void publishSoftwareRAID(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                         bool featurePagesInUse);
void publishRaidFeatureSupport(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                               bool featurePagesInUse);
void publishDualDomainSupport(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                              bool featurePagesInUse);
void publishIOAccelerationSupport(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                                  bool featurePagesInUse);
void publishPowerModes(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                       bool featurePagesInUse);
void publishSMRVirtualizationSupport(Schema::ArrayController& controller, ReplyBytes identify,
                                     ReplyBytes featurePages, bool featurePagesInUse);
void publishControllerFeatureFlags(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                                   bool featurePagesInUse);
void publishDriveEraseSupport(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                              bool featurePagesInUse);
void publishRequeryCommandSupport(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                                  bool featurePagesInUse);
void publishI2CMCTPSupport(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                           bool featurePagesInUse);
void publishRebootReasonSupport(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                                bool featurePagesInUse);
void publishConnectorModeSupport(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                                 bool featurePagesInUse);
void publishNVMeSupport(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                        bool featurePagesInUse);
void publishBackplaneDiscoveryProtocolSupport(Schema::ArrayController& controller, ReplyBytes identify,
                                              ReplyBytes featurePages, bool featurePagesInUse);
void publishManufacturingDataFormat(Schema::ArrayController& controller, ReplyBytes identify,
                                    ReplyBytes featurePages, bool featurePagesInUse);
void publishSPDMSupport(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                        bool featurePagesInUse);
void publishIdPhysDriveInfoSupport(Schema::ArrayController& controller, ReplyBytes identify,
                                   ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
