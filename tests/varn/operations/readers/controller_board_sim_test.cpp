// The identity, cache, subsystem and parameter attributes of a simulated
// controller: the scenario's "board" sets what the controller reports, the
// simulator writes its replies from the layouts, and one reenumeration of
// the controller information operation reads them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "simulated_controller_in_tree.h"

namespace {

using Expected = std::map<std::string, std::string>;

// A simulated controller (Tembrai unless named otherwise) with feature
// pages, a serial number and the given scenario members, in the tree with
// the given attributes.
class SimulatedController : public ReaderTest::SimulatedControllerInTree {
public:
    // Joins JSON fragments: the serial number comes first, and a comma follows only when members
    // is not empty, so an empty string still gives valid text and members must not begin with a
    // comma. The attributes in before are on the controller ahead of the reenumeration, which lets
    // a test see whether an old value is kept or replaced.
    SimulatedController(const std::string& members, const std::string& name, const Expected& before)
        : SimulatedControllerInTree(ReaderTest::controllerScenario(
                               R"("serialNumber": "KVR4210A0001")" + (members.empty() ? "" : ", " + members)),
                           ReaderTest::ControllerSetup().named(name).carrying(before)) {}
};

// Runs one case on a controller of its own, so no attribute carries over from one case to the
// next. Attributes left out of expected are not checked; the cases write "-" where the reader
// should publish no value.
void expectAttributes(const char* what, const std::string& members, const Expected& expected,
                      const std::string& name = "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003",
                      const Expected& before = {}) {
    SimulatedController controller(members, name, before);
    // ASSERT_EQ returns from this helper alone: a rejected scenario skips the read and the
    // comparisons, while the calling test goes on with its next case.
    ASSERT_EQ(controller.error(), "") << what;
    const Core::Device::Results results = controller.reenumerate();
    // An empty list of results would otherwise pass, because the loop below would have nothing to
    // check.
    EXPECT_FALSE(results.empty()) << what;
    for (const Core::OperationReturn& result : results) EXPECT_TRUE(result.isSuccess()) << what;
    for (const auto& [attribute, value] : expected) EXPECT_EQ(controller[attribute], value) << what << ": " << attribute;
}

const char* kCacheStatus = "ATTR_NAME_CACHE_STATUS";
const char* kCacheState = "ATTR_NAME_CACHE_STATE";
// State and status are separate attributes: the wrong-board case expects a cache problem in the
// first and NOT_OK in the second, the configured cache no state and OK.
const char* kState = "ATTR_NAME_CONTROLLER_STATE";
const char* kStatus = "ATTR_NAME_STATUS";

TEST(SimulatedControllerCache, StatusAndStatesByCacheState) {
    // The rows work by contrast. Disable code 1 (low batteries) leaves the controller state
    // absent, while codes 0 (wrong board) and 17 (read error) make it a cache problem. One charged
    // battery out of two packs reads as not fully charged. The first row's size is shifted: 1024
    // << 2 = 4096 KB. The last two rows both lack a cache board, and the softwareRaid flag decides
    // whether the cache status is absent or OK.
    struct Case {
        const char* what;
        std::string cache;
        Expected expected;
        // Must begin with its own comma, because the loop appends it straight after the board's
        // closing brace.
        std::string members = "";  // further members of the controller
    } cases[] = {
        {"a configured cache", R"({"totalSize": 1024, "sizeShift": 2})",
         {{kCacheStatus, "ATTR_VALUE_CACHE_STATUS_OK"}, {kCacheState, "-"}, {kState, "-"},
          {kStatus, "ATTR_VALUE_STATUS_OK"}, {"ATTR_NAME_CACHE_SIZE_TOTAL_KB", "4096"},
          {"ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE"},
          {"ATTR_NAME_NO_BATTERY_WRITE_CACHE", "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_DISABLED"}}},
        {"not configured", R"({"flags": []})",
         {{kCacheStatus, "ATTR_VALUE_CACHE_STATUS_NOT_CONFIGURED"}, {kCacheState, "-"}}},
        {"temporarily disabled for low batteries",
         R"({"flags": ["temporarilyDisabled"], "disableCode": 1, "batteryPacks": 2, "chargedBatteries": 1})",
         {{kCacheStatus, "ATTR_VALUE_CACHE_STATUS_TEMPORARILY_DISABLED"},
          {kCacheState, "ATTR_VALUE_CACHE_STATE_DISABLED_LOW_BATTERIES"},
          {"ATTR_NAME_CACHE_STATE_DISABLE_CODE", "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_LOW_BATTERIES"},
          {"ATTR_NAME_BATTERY_STATUS", "ATTR_VALUE_BATTERY_STATUS_NOT_FULLY_CHARGED"},
          {"ATTR_NAME_BATTERY_PACK_COUNT", "2"}, {kState, "-"}}},
        {"permanently disabled on the wrong board: a cache problem",
         R"({"flags": ["permanentlyDisabled"], "disableCode": 0})",
         {{kCacheStatus, "ATTR_VALUE_CACHE_STATUS_PERMANENTLY_DISABLED"},
          {kCacheState, "ATTR_VALUE_CACHE_STATE_DISABLED_WRONG_BOARD"},
          {kState, "ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM"}, {kStatus, "ATTR_VALUE_STATUS_NOT_OK"}}},
        {"a cache read error", R"({"flags": ["temporarilyDisabled"], "disableCode": 17})",
         {{kCacheState, "ATTR_VALUE_CACHE_STATE_DISABLED_READ_ERROR"},
          {kState, "ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM"}}},
        {"an incompatible module", R"({"flags": ["configured", "validData", "incompatibleModule"]})",
         {{kCacheStatus, "ATTR_VALUE_CACHE_STATUS_OK"},
          {kCacheState, "ATTR_VALUE_CACHE_STATE_DISABLED_INCOMPATIBLE_CACHE_MODULE"},
          {kState, "ATTR_VALUE_CONTROLLER_STATE_INCOMPATIBLE_CACHE_MODULE_ATTACHED"}}},
        {"an error with valid data", R"({"flags": ["configured", "validData", "errorDetected"]})",
         {{kCacheState, "ATTR_VALUE_CACHE_STATE_ERROR_DETECTED_RUN_JEQ"}, {kState, "-"}}},
        // A software RAID controller without a cache board cannot configure its cache.
        {"no cache board: no status", R"({"board": false, "flags": ["configured", "validData"]})",
         {{kCacheStatus, "-"}, {kCacheState, "ATTR_VALUE_CACHE_STATE_VALID_DATA_FOUND_IN_CACHE"},
          {"ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_FALSE"}},
         R"(, "controllerFeatures": {"flags": ["softwareRaid"]})"},
        {"no cache board on a controller that is no software RAID: a status", R"({"board": false, "flags": ["configured"]})",
         {{kCacheStatus, "ATTR_VALUE_CACHE_STATUS_OK"},
          {"ATTR_NAME_IS_SOFTWARE_RAID", "ATTR_VALUE_IS_SOFTWARE_RAID_FALSE"},
          {"ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_FALSE"}}},
    };
    // The extra members land beside the board, not inside it, so the software RAID row sets
    // controllerFeatures at the controller's own level.
    for (const Case& c : cases)
        expectAttributes(c.what, R"("board": {"cache": )" + c.cache + "}" + c.members, c.expected);

    // A dirty cache on a controller with logical drives, and the fail-safe
    // speed that has the last word.
    expectAttributes("dirty cache",
                     R"("logicalDrives": 2, "board": {"identity": {"cacheAutoRevision": true},
                        "cache": {"dirty": true, "autoRevision": 4}})",
                     {{kCacheState, "ATTR_VALUE_CACHE_STATE_DISABLED_DIRTY_SKALDOR_CACHE"},
                      {"ATTR_NAME_CACHE_AUTO_REVISION", "4"}, {"ATTR_NAME_LOGICAL_DRIVE_COUNT", "2"}});
    // Keeps the logical drives, the cacheAutoRevision flag and the dirty cache that gave the dirty
    // state above, so the fail-safe flag has to replace that state and not just fill an empty one.
    expectAttributes("fail-safe speed",
                     R"("logicalDrives": 2, "board": {"identity": {"cacheAutoRevision": true, "failSafeCacheSpeed": true},
                        "cache": {"dirty": true}})",
                     {{kCacheState, "ATTR_VALUE_CACHE_STATE_DEGRADED_MODULE_RUNNING_AT_FAILSAFE_SPEED"}});
}

TEST(SimulatedControllerCache, BackupPowerAndGreenBackup) {
    // The three temperatures differ so that a sensor read from the wrong position shows up: 48
    // belongs to the controller, 41 to the cache module and 35 to the supercap. The version pair
    // [2, 5] works the same way, with 5 as the minor number.
    expectAttributes("green backup reported",
                     R"("board": {"cache": {"backupPower": {"type": 1, "status": 3, "backups": 12,
                        "greenBackupVersion": [2, 5], "hardwareError": 6, "preservation": 1}},
                        "subsystem": {"temperatures": [48, 41, 35]}})",
                     {{"ATTR_NAME_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED",
                       "ATTR_VALUE_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED_TRUE"},
                      {"ATTR_NAME_BACKUP_POWER_STATUS", "ATTR_VALUE_BACKUP_POWER_STATUS_CHARGED"},
                      {"ATTR_NAME_TOTAL_NUMBER_OF_BACKUPS", "12"},
                      {"ATTR_NAME_GREEN_BACKUP_VERSION_MINOR", "5"},
                      {"ATTR_NAME_BACKUP_HARDWARE_ERROR", "ATTR_VALUE_BACKUP_HARDWARE_ERROR_REGION_ERROR"},
                      {"ATTR_NAME_GREEN_BACKUP_PRESERVATION_ENABLE", "ATTR_VALUE_GREEN_BACKUP_PRESERVATION_ENABLE_TRUE"},
                      {"ATTR_NAME_BACKUP_POWER_TYPE", "ATTR_VALUE_BACKUP_POWER_TYPE_SUPERCAP"},
                      {"ATTR_NAME_CONTROLLER_TEMPERATURE", "48"},
                      {"ATTR_NAME_CACHE_MODULE_TEMPERATURE", "41"},
                      {"ATTR_NAME_SUPERCAP_TEMPERATURE", "35"}});
    // Without a reported status the backup power status is absent, but the type is still
    // published, as NONE. The presence of a type therefore does not mean that there is a status.
    expectAttributes("green backup not reported", R"("board": {"cache": {"backupPower": {"statusReported": false}}})",
                     {{"ATTR_NAME_BACKUP_POWER_STATUS", "-"}, {"ATTR_NAME_BACKUP_POWER_TYPE",
                                                               "ATTR_VALUE_BACKUP_POWER_TYPE_NONE"}});
}

TEST(SimulatedControllerIdentity, IdentifyAndSubsystemFields) {
    expectAttributes(
        "identity",
        R"("board": {"identity": {"firmwareBuild": 1234, "firmwareTag": "rel-7", "compileStamp": "Jan 02 2026",
             "partNumber": "PN-4411", "hardwareRevision": "B", "cpldRevision": 3, "cpuRevision": 2,
             "ddffVersion": "0102", "memorySizeMiB": 4096, "tofu": true, "recoveryRom": "imageB",
             "flags": ["ncq", "bootVolume"], "licenceKeys": "supported"},
           "subsystem": {"wwn": "5000C0DE00000001", "cacheSerialNumber": "CSN-77", "driverVersion": "7.2.0.1"}})",
        {{"ATTR_NAME_FIRMWARE_BUILD", "1234"},
         {"ATTR_NAME_FIRMWARE_TAG", "rel-7"},
         {"ATTR_NAME_FIRMWARE_COMPILE_STAMP", "Jan 02 2026 rel-7"},
         {"ATTR_NAME_FIRMWARE_PART_NUMBER", "PN-4411"},
         {"ATTR_NAME_HARDWARE_REVISION", "B"},
         {"ATTR_NAME_CPLD_REVISION", "3"},
         {"ATTR_NAME_CPU_REVISION", "2"},
         {"ATTR_NAME_DDFF_VERSION", "ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA"},
         {"ATTR_NAME_CONTROLLER_MEMORY_SIZE_KB", "4194304"},
         {"ATTR_NAME_IS_TOFU_SUPPORTED", "ATTR_VALUE_IS_TOFU_SUPPORTED_TRUE"},
         {"ATTR_NAME_RECOVERY_ROM_ACTIVE_IMAGE", "ATTR_VALUE_RECOVERY_ROM_ACTIVE_IMAGE_B"},
         {"ATTR_NAME_NCQ_SUPPORTED", "ATTR_VALUE_NCQ_SUPPORTED_TRUE"},
         {"ATTR_NAME_BOOT_VOLUME_SUPPORTED", "ATTR_VALUE_BOOT_VOLUME_SUPPORTED_TRUE"},
         {"ATTR_NAME_LICENSE_KEYS_SUPPORTED", "ATTR_VALUE_LICENSE_KEYS_SUPPORTED_TRUE"},
         {"ATTR_NAME_CONTROLLER_ZMR_MODE", "ATTR_VALUE_CONTROLLER_ZMR_MODE_FALSE"},
         {"ATTR_NAME_CONTROLLER_SERIAL_NUMBER", "KVR4210A0001"},
         {"ATTR_NAME_WWN_PORT", "5000C0DE00000001"},
         {"ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER", "CSN-77"},
         {"ATTR_NAME_DRIVER_VERSION", "7.2.0.1"},
         {"ATTR_NAME_BOOT_VOLUME_PRIMARY", "00000000000000000000000000000000"}},
        "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003",
        {{"ATTR_NAME_DRIVER_NAME", "zjepqi.sys"}, {"ATTR_NAME_DRIVER_VERSION", "1.0.0.0"}});

    // A driver outside the PQI family keeps the version discovery read.
    expectAttributes("another driver", R"("board": {"subsystem": {"driverVersion": "7.2.0.1"}})",
                     {{"ATTR_NAME_DRIVER_VERSION", "1.0.0.0"}}, "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003",
                     {{"ATTR_NAME_DRIVER_NAME", "kavraid.sys"}, {"ATTR_NAME_DRIVER_VERSION", "1.0.0.0"}});
}

// A mixed-mode controller's final mode comes from its ports' modes.
TEST(SimulatedControllerParameters, TheFinalModeOfAMixedModeController) {
    // A port in mode none does not count: raid, raid and none still match and give VOREL. One raid
    // and one hba port give MIXED and no match. Without ports nothing disagrees, so the match is
    // TRUE, yet the mode stays MIXED.
    struct Case {
        const char* what;
        std::string ports;
        const char* mode;
        const char* match;
    } cases[] = {
        {"all ports RAID", R"("internalPorts": [{"mode": "raid"}, {"mode": "raid"}], "externalPorts": [{"mode": "none"}])",
         "ATTR_VALUE_CONTROLLER_MODE_VOREL", "ATTR_VALUE_ALL_PORTS_MATCH_TRUE"},
        {"all ports HBA", R"("internalPorts": [{"mode": "hba"}], "externalPorts": [{"mode": "hba"}])",
         "ATTR_VALUE_CONTROLLER_MODE_HBA", "ATTR_VALUE_ALL_PORTS_MATCH_TRUE"},
        {"RAID and HBA ports", R"("internalPorts": [{"mode": "raid"}, {"mode": "hba"}])",
         "ATTR_VALUE_CONTROLLER_MODE_MIXED", "ATTR_VALUE_ALL_PORTS_MATCH_FALSE"},
        {"no ports", "", "ATTR_VALUE_CONTROLLER_MODE_MIXED", "ATTR_VALUE_ALL_PORTS_MATCH_TRUE"},
    };
    // The supported modes are the same for each row, so the ports alone make the difference. The
    // controller state is expected absent even where the ports disagree: a mismatch shows in the
    // match attribute.
    for (const Case& c : cases)
        expectAttributes(c.what,
                         R"("hbaModes": {"supported": ["hba", "mixed"]}, "board": {"subsystem": {)" + c.ports + "}}",
                         {{"ATTR_NAME_CONTROLLER_MODE", c.mode}, {"ATTR_NAME_ALL_PORTS_MATCH", c.match},
                          {kState, "-"}});
    // The ports' support of a mixed-mode controller.
    expectAttributes("port support",
                     R"("hbaModes": {"supported": ["hba", "mixed"]}, "board": {"subsystem": {"internalPorts":
                        [{"mode": "hba", "supports": ["hba"]}, {"mode": "hba", "supports": ["hba", "mixed"]}]}})",
                     {{"ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID", "ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_RAID_FALSE"},
                      {"ATTR_NAME_CONTROLLER_PORT_SUPPORTS_HBA", "ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_HBA_TRUE"},
                      {"ATTR_NAME_CONTROLLER_PORT_SUPPORTS_MIXED", "ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_MIXED_TRUE"}});
}

TEST(SimulatedControllerParameters, PolicyAttributes) {
    // The two logical drives matter: with them, queue depth 8 and the enabled drive write cache
    // are published as set, unlike in the next call. A rebuild priority of 120 reads as HIGH.
    expectAttributes("policies",
                     R"("logicalDrives": 2, "firmwareFeatures": ["vod"],
                        "board": {"parameters": {"postPromptTimeout": 15, "queueDepth": 8, "driveWriteCache": true,
                          "rebuildPriority": 120, "elevatorSort": false, "failDrivesWithSmartErrors": true,
                          "policyBits": 128}})",
                     {{"ATTR_NAME_POST_PROMPT_TIMEOUT", "15"},
                      {"ATTR_NAME_QUEUE_DEPTH", "ATTR_VALUE_QUEUE_DEPTH_8"},
                      {"ATTR_NAME_DRIVE_WRITE_CACHE", "ATTR_VALUE_DRIVE_WRITE_CACHE_ENABLED"},
                      {"ATTR_NAME_REBUILD_PRIORITY", "ATTR_VALUE_REBUILD_PRIORITY_HIGH"},
                      {"ATTR_NAME_ELEVATOR_SORT", "ATTR_VALUE_ELEVATOR_SORT_DISABLED"},
                      {"ATTR_NAME_FAIL_DRIVES_WITH_SMART_ERRORS", "ATTR_VALUE_FAIL_DRIVES_WITH_SMART_ERRORS_ENABLED"},
                      {"ATTR_NAME_FIRMWARE_REQUEST_COALESCING", "ATTR_VALUE_FIRMWARE_REQUEST_COALESCING_FALSE"}});
    // The same queue depth and write cache setting as above now read as AUTOMATIC and DISABLED,
    // because there is no logical drive. The rebuild priority is not given here and reads as
    // MEDIUM.
    expectAttributes("no logical drives", R"("firmwareFeatures": ["vod"],
                        "board": {"parameters": {"queueDepth": 8, "driveWriteCache": true}})",
                     {{"ATTR_NAME_QUEUE_DEPTH", "ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC"},
                      {"ATTR_NAME_DRIVE_WRITE_CACHE", "ATTR_VALUE_DRIVE_WRITE_CACHE_DISABLED"},
                      {"ATTR_NAME_REBUILD_PRIORITY", "ATTR_VALUE_REBUILD_PRIORITY_MEDIUM"}});
}

// Uses the class directly, because expectAttributes asserts that there is no error. The error is
// already set after construction, so no reenumeration is run.
TEST(SimulatedControllerBoard, AMalformedBoardStopsTheScenario) {
    // The fragments are well-formed JSON with unacceptable content, and together they touch the
    // cache, subsystem, identity and parameters parts: for example a wwn of two digits, where the
    // identity test gives sixteen.
    for (const char* members :
         {R"("board": {"cache": {"flags": ["hot"]}})", R"("board": {"subsystem": {"wwn": "12"}})",
          R"("board": {"identity": {"recoveryRom": "imageC"}})", R"("board": {"parameters": {"unknown": 1}})",
          R"("board": {"cache": {"ratios": [1, 2]}})"}) {
        SimulatedController controller(members, "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003", {});
        // The wording of the error is not compared; the fragment is printed because these cases
        // have no name of their own.
        EXPECT_NE(controller.error(), "") << members;
    }
}

}  // namespace
