// The capability, RAID feature, power, erase, dual-domain, reboot and
// management readers against the simulated controller: the scenario names
// the controller's features, the simulator writes the feature pages, the
// identify bits and the EDh, EEh, 80h and C1h replies from the layouts, and
// the controller information operation publishes the attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

#include "simulated_controller_in_tree.h"
#include "attribute_expectations.h"
#include "golden_file.h"

namespace {

// One simulated controller with the given members, reenumerated once by the
// controller information operation.
class FeaturedController : public ReaderTest::SimulatedControllerInTree {
public:
    // The members argument is JSON text spliced into the scenario as it stands, so it is written
    // as bare members without enclosing braces. The featurePages flag decides whether the
    // simulated controller answers with feature pages or leaves the readers with its identify
    // reply, so one set of members can drive both paths.
    FeaturedController(bool featurePages, const std::string& members)
        : SimulatedControllerInTree(ReaderTest::controllerScenario(members, featurePages),
                           ReaderTest::ControllerSetup().limits(32, 128).traced()) {
        // By the time the constructor returns, the attributes are in place and a test can look
        // them up by name without a further step. A constructor has no result to return, so the
        // tests here assert that error() is empty before they trust a value.
        reenumerate();
    }
};

using ReaderTest::no;
using ReaderTest::yes;

// The numbers are chosen to be recognisable in the expectations: boardPower 18500 comes back as
// the text "18500", operational 4 as PERFORMANT, configured 1 as LOW and, on the pages path,
// default 2 as LOW_AUTOMATED. The slave addresses 64 and 66 must stay different, because that
// difference is what makes the reboot status include the messaging change. Changing a value here
// means changing the matching row below.
const char* kFeatures = R"("controllerFeatures": {
    "flags": ["powerPerformant", "powerLow", "powerLowAutomated", "survivalMode", "survivalConfigurable",
              "defaultPowerModeReadable", "rapidParityInitialization", "controllerSanitize", "logicalDriveErase",
              "rapidRebuild", "driveErase", "driveEraseEnabled", "bmicSensor", "sanitizeLock", "driveEraseOnRaid",
              "driveEraseOnHba", "sanitizeOnRaid", "zoning", "dualDomain", "rebootReasons", "ozm", "raid50Enabled",
              "outOfBandMessaging", "i2cGet", "i2cEnabled"],
    "power": {"boardPower": 18500, "operational": 4, "configured": 1, "warnings": 33, "default": 2},
    "rebootReasons": 1,
    "outOfBand": {"active": {"interface": 1, "flags": 3, "slaveAddress": 64},
                  "pending": {"interface": 1, "flags": 3, "slaveAddress": 66}},
    "i2c": {"address": 80, "clock": 2}})";

// Runs one feature set through both sources and pins where they agree and where they part. A row
// with two different values records a real difference between the sources, so it should not be
// folded into same() to make a failure go away.
TEST(SimulatedControllerFeatures, PowerEraseZoningAndRebootFromPagesAndFromIdentify) {
    using Expected = std::map<std::string, std::pair<std::string, std::string>>;  // pages, identify
    // Gives the pair the same text on both sides, for attributes that must not depend on the
    // source. Rows that spell out a pair by hand are therefore the ones where the source matters.
    auto same = [](const std::string& v) { return std::make_pair(v, v); };
    // The first text of a pair is expected with feature pages, the second with identify alone, and
    // "-" stands where a source yields no value. Default power mode shows the split: the pages
    // give LOW_AUTOMATED from the scenario's default of 2, while identify leads to PERFORMANT.
    // Survival mode differs as well, being configurable and not enabled on the pages, and the
    // reverse through identify.
    Expected expected = {
        {"ATTR_NAME_POWER_MODE_SUPPORTED", same(yes("POWER_MODE_SUPPORTED"))},
        {"ATTR_NAME_POWER_MODE_LOW_AUTOMATED_SUPPORTED", same(yes("POWER_MODE_LOW_AUTOMATED_SUPPORTED"))},
        {"ATTR_NAME_POWER_CONSUMPTION", same("18500")},
        {"ATTR_NAME_POWER_MODE_CONFIGURED", same("ATTR_VALUE_POWER_MODE_LOW")},
        {"ATTR_NAME_POWER_MODE_OPERATIONAL", same("ATTR_VALUE_POWER_MODE_PERFORMANT")},
        {"ATTR_NAME_POWER_MODE_DEFAULT", {"ATTR_VALUE_POWER_MODE_LOW_AUTOMATED", "ATTR_VALUE_POWER_MODE_PERFORMANT"}},
        {"ATTR_NAME_POWER_MODE_WARNING_REBOOT", same("ATTR_VALUE_POWER_MODE_WARNING_REBOOT_REQUIRED_PERFORMANCE")},
        {"ATTR_NAME_POWER_MODE_WARNING_TEMPERATURE", same(no("POWER_MODE_WARNING_TEMPERATURE"))},
        {"ATTR_NAME_SURVIVAL_MODE_SUPPORTED", same(yes("SURVIVAL_MODE_SUPPORTED"))},
        {"ATTR_NAME_SURVIVAL_MODE_CONFIGURABLE", {yes("SURVIVAL_MODE_CONFIGURABLE"), no("SURVIVAL_MODE_CONFIGURABLE")}},
        {"ATTR_NAME_SURVIVAL_MODE_ENABLED", {no("SURVIVAL_MODE_ENABLED"), yes("SURVIVAL_MODE_ENABLED")}},
        {"ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED", same(yes("CONTROLLER_SANITIZE_SUPPORTED"))},
        {"ATTR_NAME_LOGICAL_DRIVE_ERASE_SUPPORTED", same(yes("LOGICAL_DRIVE_ERASE_SUPPORTED"))},
        {"ATTR_NAME_MODIFY_REBUILD_MODE_SUPPORTED", same(no("MODIFY_REBUILD_MODE_SUPPORTED"))},
        {"ATTR_NAME_IS_ROLLBACK_SUPPORTED", same(no("IS_ROLLBACK_SUPPORTED"))},
        {"ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED", same(yes("RAPID_PARITY_INITIALIZATION_SUPPORTED"))},
        {"ATTR_NAME_ENHANCED_RPI_SUPPORTED", same(yes("ENHANCED_RPI_SUPPORTED"))},
        {"ATTR_NAME_RAPID_REBUILD_SUPPORTED", same(yes("RAPID_REBUILD_SUPPORTED"))},
        {"ATTR_NAME_ALL_RAID_RPI_SUPPORTED", same(no("ALL_RAID_RPI_SUPPORTED"))},
        {"ATTR_NAME_DRIVE_ERASE_ENABLED", same(yes("DRIVE_ERASE_ENABLED"))},
        {"ATTR_NAME_DRIVE_ERASE_SUPPORTED", same(yes("DRIVE_ERASE_SUPPORTED"))},
        {"ATTR_NAME_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED",
         same(no("SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED"))},
        {"ATTR_NAME_BMIC_SENSOR_SUPPORTED", same(yes("BMIC_SENSOR_SUPPORTED"))},
        {"ATTR_NAME_DRIVE_ERASE_ON_RAID", same(yes("DRIVE_ERASE_ON_RAID"))},
        {"ATTR_NAME_DRIVE_ERASE_ON_HBA", {yes("DRIVE_ERASE_ON_HBA"), no("DRIVE_ERASE_ON_HBA")}},
        {"ATTR_NAME_DRIVE_ERASE_ON_MIXED", same(no("DRIVE_ERASE_ON_MIXED"))},
        {"ATTR_NAME_SANITIZE_ON_RAID", {yes("SANITIZE_ON_RAID"), "-"}},
        {"ATTR_NAME_SANITIZE_ON_HBA", {no("SANITIZE_ON_HBA"), "-"}},
        {"ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED", {yes("SANITIZE_LOCK_FREEZE_SUPPORTED"), "-"}},
        {"ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_SUPPORTED", {yes("SANITIZE_LOCK_ANTIFREEZE_SUPPORTED"), "-"}},
        {"ATTR_NAME_ZONING_ENABLED", same(yes("ZONING_ENABLED"))},
        {"ATTR_NAME_DUAL_DOMAIN_SUPPORTED", same(yes("DUAL_DOMAIN_SUPPORTED"))},
        {"ATTR_NAME_MULTI_PATH_SUPPORTED", same(yes("MULTI_PATH_SUPPORTED"))},
        {"ATTR_NAME_IS_OZM_SUPPORTED", same(yes("IS_OZM_SUPPORTED"))},
        {"ATTR_NAME_RAID_50_ENABLED", same(yes("RAID_50_ENABLED"))},
        // Reboot reasons and out-of-band messaging are reported only on pages 14/4 and 14/3.
        // The active and pending out-of-band slave addresses differ.
        {"ATTR_NAME_CONTROLLER_REBOOT_STATUS",
         {"ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_FW_UPDATE "
          "ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_OOB_MESSAGING_CHANGE "
          "ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_POWER_MODE_PERFORMANCE",
          "ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_POWER_MODE_PERFORMANCE"}},
        {"ATTR_NAME_CONTROLLER_COLD_REBOOT_REQUIRED", same(no("CONTROLLER_COLD_REBOOT_REQUIRED"))},
        // Out-of-band management is reported only on page 14/3.
        {"ATTR_NAME_OOB_ACTIVE_MESSAGING_INTERFACE", {"ATTR_VALUE_OOB_ACTIVE_MESSAGING_INTERFACE_PBSI", "-"}},
        {"ATTR_NAME_OOB_I2C_ACTIVE_PBSI_CLOCK_SPEED", {"ATTR_VALUE_OOB_I2C_ACTIVE_PBSI_CLOCK_SPEED_400KHZ", "-"}},
        {"ATTR_NAME_OOB_I2C_PENDING_SLAVE_ADDRESS", {"66", "-"}},
        {"ATTR_NAME_CONTROLLER_I2C_ADDRESS", {"80", "-"}},
        {"ATTR_NAME_CONTROLLER_I2C_CLOCK_SPEED", {"ATTR_VALUE_CONTROLLER_I2C_CLOCK_SPEED_100KHZ", "-"}},
    };
    // Pages come first, then identify, and the same flag picks the side of each pair and the label
    // in a failure message.
    for (bool pages : {true, false}) {
        // A new controller for each pass keeps the passes apart: an attribute published from the
        // pages cannot linger and satisfy an identify expectation.
        FeaturedController controller(pages, kFeatures);
        // An assertion here ends the whole test, so a failed first pass also skips the identify
        // pass. Comparing attributes after a failed enumeration would only bury the cause under
        // dozens of mismatches.
        ASSERT_EQ(controller.error(), "");
        // These are expectations rather than assertions, so one run lists every attribute that
        // differs, with its source and name.
        for (const auto& [name, values] : expected)
            EXPECT_EQ(controller[name], pages ? values.first : values.second)
                << (pages ? "pages: " : "identify: ") << name;
    }
}

// Leaves out controllerFeatures altogether. The support attributes checked here must then be
// published with their negative value instead of being absent, so a consumer can tell an
// unsupported feature from one that was not read.
TEST(SimulatedControllerFeatures, AControllerWithoutFeaturesKeepsItsRepliesAndReportsNone) {
    FeaturedController controller(true, R"("firmwareFeatures": ["vod"])");
    ASSERT_EQ(controller.error(), "");
    EXPECT_EQ(controller["ATTR_NAME_POWER_MODE_SUPPORTED"], no("POWER_MODE_SUPPORTED"));
    // Power consumption is a quantity and has no negative form. Without power data it is left out
    // and looks up as "-", not as a zero that could pass for a measurement.
    EXPECT_EQ(controller["ATTR_NAME_POWER_CONSUMPTION"], "-");
    EXPECT_EQ(controller["ATTR_NAME_ZONING_ENABLED"], no("ZONING_ENABLED"));
    // This feature comes from the separate firmwareFeatures list. It shows that the scenario's
    // members did reach the controller, so the negative answers above are not simply the result of
    // an ignored scenario.
    EXPECT_EQ(controller["ATTR_NAME_VOD_SUPPORTED"], yes("VOD_SUPPORTED"));
    // With no reason to report, the status is an explicit NOT_REQUIRED and not an empty list of
    // reasons.
    EXPECT_EQ(controller["ATTR_NAME_CONTROLLER_REBOOT_STATUS"], "ATTR_VALUE_CONTROLLER_REBOOT_STATUS_NOT_REQUIRED");
    EXPECT_EQ(controller["ATTR_NAME_STATUS"], "ATTR_VALUE_STATUS_OK");
}

// Checks that the RAID levels offered by the capability query agree with the features found during
// enumeration. The query needs an enumerated controller, which is why the fixture object is built
// first and its error checked.
TEST(SimulatedControllerFeatures, TheCapabilityQueryFollowsTheReportedLevels) {
    FeaturedController controller(true, kFeatures);
    ASSERT_EQ(controller.error(), "");
    Common::shared_ptr<Core::Capability> root =
        Operations::ReadArrayControllerInfo().pCapabilityImpl(controller.controller());
    // Collects the level names from a tree two steps deep: the children of the root, and below
    // each of them the entries that carry ATTR_NAME_RAID. Names from all the children land in one
    // list, so a duplicate would do no harm to the checks below.
    std::vector<std::string> levels;
    for (auto raid = root->capabilitiesBegin(); raid != root->capabilitiesEnd(); ++raid)
        for (auto level = (*raid)->capabilitiesBegin(); level != (*raid)->capabilitiesEnd(); ++level)
            levels.push_back((*level)->getAttributeString("ATTR_NAME_RAID"));
    // Captures the list by reference and searches it on each call, so it must be used after the
    // loop above has filled it.
    auto offered = [&](const char* level) { return std::find(levels.begin(), levels.end(), level) != levels.end(); };
    // RAID 0 is expected without any flag in kFeatures that names it, so it serves as the
    // baseline. If this line fails too, the tree walk is a likelier cause than a feature flag.
    EXPECT_TRUE(offered("ATTR_VALUE_RAID_0"));
    EXPECT_TRUE(offered("ATTR_VALUE_RAID_6"));    // OZM
    EXPECT_TRUE(offered("ATTR_VALUE_RAID_50"));   // RAID 50 enabled
    // The scenario sets raid50Enabled but has no raid60Enabled, so RAID 60 must stay out even
    // though RAID 6 and RAID 50 are both offered. Without this negative check, a query that
    // offered every level would pass.
    EXPECT_FALSE(offered("ATTR_VALUE_RAID_60"));
}

// A controller that reports nearly every feature: the whole attribute set
// after both passes, kept as a reviewed dump.
const char* kRichFeatures = R"("controllerFeatures": {
    "flags": ["mpg", "clearControllerConfig", "reorderCommand", "splitMirror", "onlineSplitMirror",
              "overprovisioningOptimization", "raid4K", "minStripSize", "roamingSpares", "spindownSpares",
              "splitMirrorEnabled", "raid50Enabled", "raid60Enabled", "nwayMirroringEnabled", "ozm", "raid50",
              "raid60", "nwayMirroring", "rapidParityInitialization", "controllerSanitize", "modifyRebuildMode",
              "logicalDriveErase", "rapidRebuild", "rollback", "driveErase", "bmicSensor", "driveEraseEnabled",
              "surfaceScanCompletionTime", "driveEraseOnRaid", "driveEraseOnHba", "sanitizeOnRaid", "sanitizeOnHba",
              "sanitizeLock", "dualDomain", "zoning", "longConnectorNames", "enableDisableRightPhys",
              "longBoxConnectorName", "portRateLimit", "bootConnector", "ncq", "gasGauge", "greaterThan2Tib",
              "hbaModeLed", "bit14MiscFlags", "driveWriteCachePolicy", "sedInfo", "sedRefreshSecurityStatus",
              "longProductId", "extendedDriveData", "driveAuthentication", "dwcUnchanged", "nvmeLogPages",
              "flexibleLatencyScheduler", "ioBypass", "advancedWrites", "mpsMrrs", "powerPerformant", "powerLow",
              "survivalMode", "survivalEnabled", "defaultPowerModeReadable", "smrVirtualization", "nvme",
              "nvmeConfiguration", "ssdCaching", "ssdCachingEnabled", "ssdCachingRaid1", "ssdCachingRaid5",
              "ssdCachingConfigurableLine", "ssdCachingLine128", "ssdCachingLine256", "requeryCommand", "i2cSet",
              "i2cGet", "mctpGet", "mctpSet", "outOfBandMessaging", "i2cEnabled", "mctpEnabled", "rebootReasons",
              "connectorModeRuntimeChange", "notifyDriverOnEvent", "pcieRelaxedOrdering", "backplaneDiscoveryProtocol",
              "bpGetCurrent", "bpSetNextReboot", "spdmGetControllerInfo", "spdmGetCertChain", "idPhysDriveInfo"],
    "power": {"boardPower": 21250, "operational": 4, "configured": 1, "warnings": 81, "survivalEnabled": true,
              "default": 4},
    "rebootReasons": 8320,
    "portRateLimit": {"default": 11, "bitmap": 5},
    "nvmeMaxStripSizeKb": 256,
    "manufacturingDataFormat": 1,
    "ssdCaching": {"version": 2, "maxStripKb": 1024, "minStripKb": 16, "maxStripeKb": 4096, "minStripeKb": 64,
                   "memoryUsed": 1024, "memoryAvailable": 3072,
                   "algorithms": [{"type": 1, "bytesPerCacheLine": 64, "fixedHeaderSize": 512,
                                   "dataVolumesPerCacheVolume": 4, "maxCacheVolumeBits": 32, "maxDataVolumeBits": 40},
                                  {"type": 2, "bytesPerCacheLine": 32, "fixedHeaderSize": 256,
                                   "dataVolumesPerCacheVolume": 2, "maxCacheVolumeBits": 30, "maxDataVolumeBits": 36}]},
    "outOfBand": {"active": {"interface": 2, "flags": 13, "slaveAddress": 32},
                  "pending": {"interface": 2, "flags": 13, "slaveAddress": 32}},
    "i2c": {"address": 80, "clock": 11},
    "mctp": {"eid": 9, "bus": 3, "device": 0, "function": 1}})";

// Compares the complete dump and not selected names, so an attribute that appears, disappears or
// changes its text makes the test fail even if no other test mentions it. A deliberate change to
// what the readers publish therefore needs the stored dump updated with it.
TEST(SimulatedControllerFeatures, TheFullAttributeSetOfARichControllerMatchesItsReviewedDump) {
    // kRichFeatures ends without a comma, so the appended text has to begin with one to keep the
    // JSON well formed. The conversion to std::string is needed because two character pointers
    // cannot be joined with a plus sign.
    FeaturedController controller(true, std::string(kRichFeatures) +
                                            R"(, "firmwareFeatures": ["signedFirmwareRequired", "vod"],
                                               "familyId": "Tembrai 3", "ofa": {"enabled": false, "version": 2})");
    // Checked before the dump, so that a failed enumeration is reported as its own error and not
    // as a long difference against the stored file.
    ASSERT_EQ(controller.error(), "");
    ReaderTest::expectGolden(controller.attributeDump(), "rich_controller_attributes.txt");
}

}  // namespace
