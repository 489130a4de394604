/*
 * Keeps one constant table that pairs the name of each feature-page reader with its function
 * pointer, and runs that table from front to back. The readers share no arguments beyond the
 * controller, the two replies and the in-use flag, so what one leaves for a later one travels
 * through the controller's attributes. An entry's position is therefore part of the behaviour, not
 * just a matter of layout.
 */
#include "varn/operations/readers/feature_page_dispatch.h"

#include "varn/operations/readers/cache_configuration.h"
#include "varn/operations/readers/controller_feature_flags.h"
#include "varn/operations/readers/drive_erase_support.h"
#include "varn/operations/readers/further_feature_pages.h"
#include "varn/operations/readers/managed_sed_info.h"
#include "varn/operations/readers/management_interfaces.h"
#include "varn/operations/readers/oem_feature_flags.h"
#include "varn/operations/readers/online_firmware_activation_support.h"
#include "varn/operations/readers/power_modes.h"
#include "varn/operations/readers/raid_feature_support.h"
#include "varn/operations/readers/signed_firmware_support.h"
#include "varn/operations/readers/ssd_caching_info.h"

namespace Operations {

namespace {

// Page and subpage of each reader: 1/1 and 1/3, 1/2, 10/1, 2/1, 3/1, 5/1,
// 8/1, 9/1, 11/1, 6/1, 4/1 and 4/2, 12/1, 14/2, 14/3, 14/4, 14/5, 14/6,
// 13/1, 14/7, 14/8, 17/1, 14/13, 14/15.
constexpr FeaturePageReaderEntry kReaders[] = {
    {"publishSplitCacheFeatures", publishSplitCacheFeatures},
    {"publishSSDCachingInfo", publishSSDCachingInfo},
    {"publishSoftwareRAID", publishSoftwareRAID},
    {"publishRaidFeatureSupport", publishRaidFeatureSupport},
    {"publishNoBatteryWriteCacheSupport", publishNoBatteryWriteCacheSupport},
    {"publishDualDomainSupport", publishDualDomainSupport},
    {"publishIOAccelerationSupport", publishIOAccelerationSupport},
    {"publishPowerModes", publishPowerModes},
    {"publishSMRVirtualizationSupport", publishSMRVirtualizationSupport},
    {"publishControllerFeatureFlags", publishControllerFeatureFlags},
    {"publishDriveEraseSupport", publishDriveEraseSupport},
    {"publishSignedFirmwareSupport", publishSignedFirmwareSupport},
    {"publishRequeryCommandSupport", publishRequeryCommandSupport},
    {"publishI2CMCTPSupport", publishI2CMCTPSupport},
    {"publishRebootReasonSupport", publishRebootReasonSupport},
    {"publishConnectorModeSupport", publishConnectorModeSupport},
    {"publishOFASupport", publishOFASupport},
    {"publishNVMeSupport", publishNVMeSupport},
    {"publishBackplaneDiscoveryProtocolSupport", publishBackplaneDiscoveryProtocolSupport},
    {"publishManufacturingDataFormat", publishManufacturingDataFormat},
    {"publishManagedSEDInfo", publishManagedSEDInfo},
    {"publishSPDMSupport", publishSPDMSupport},
    {"publishIdPhysDriveInfoSupport", publishIdPhysDriveInfoSupport},
};

// Breaks the build when an entry is added or dropped without a matching change here, a reminder
// that the page list above and the count in the header need the same change.
static_assert(std::size(kReaders) == 23);

}  // namespace

// The span refers to the constant table itself, which has static storage, so it stays valid for
// the whole run of the program.
std::span<const FeaturePageReaderEntry> featurePageReaders() { return kReaders; }

void publishFeaturePages(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                         Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    // A reader returns nothing, so there is no outcome to test between calls. Moving an entry can
    // change which of two writes to the same attribute remains.
    for (const FeaturePageReaderEntry& reader : kReaders)
        reader.read(controller, identify, featurePages, featurePagesInUse);
}

}  // namespace Operations
