// The controller reader steps that are not built yet: each does nothing
// (no command, no attribute) until its own file replaces it. Building one:
// delete its body here and its declaration from pending_controller_readers.h,
// and add its own header and file.
#include "varn/operations/readers/pending_controller_readers.h"

namespace Operations {

// ---- steps of the controller information operation -----------------------

void publishCacheableDataVolumeSizeRange(Schema::ArrayController&) {}
void publishManagementInterfaceInfo(Schema::ArrayController&) {}
void publishRebootStatus(Schema::ArrayController&, ReplyBytes) {}
// No capability tree yet: the empty capability.
Common::shared_ptr<Core::Capability> raidLevelCapability(Common::shared_ptr<Core::Device>) {
    return Common::shared_ptr<Core::Capability>(new Core::Capability());
}

// ---- feature-page readers ---------------------------------------------------

void publishSSDCachingInfo(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishSoftwareRAID(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishRaidFeatureSupport(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishDualDomainSupport(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishIOAccelerationSupport(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishPowerModes(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishSMRVirtualizationSupport(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishControllerFeatureFlags(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishDriveEraseSupport(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishRequeryCommandSupport(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishI2CMCTPSupport(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishRebootReasonSupport(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishConnectorModeSupport(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishNVMeSupport(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishBackplaneDiscoveryProtocolSupport(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishManufacturingDataFormat(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishSPDMSupport(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishIdPhysDriveInfoSupport(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}

}  // namespace Operations
