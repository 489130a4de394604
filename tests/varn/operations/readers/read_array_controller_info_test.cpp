// The controller information operation against the simulated controller:
// a reenumeration of a controller in the tree sends the controller's
// commands through its transports, and the attributes the update framework
// reads come out of the simulator's replies, which it writes from the
// layouts on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "sim/machine.h"
#include "varn/core/device_operation.h"
#include "varn/core/visitor_debug_xml.h"
#include "varn/operations/readers/read_array_controller_info.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/mod_root.h"
#include "varn/sysmod/device_address.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;

// A Tembrai controller in RAID mode that reads its feature pages: running
// firmware 4.11 with 4.20 flashed and waiting, online firmware activation
// supported (not enabled) with soft reset, signed firmware required, and a
// few further firmware features.
const char* kServer = R"({"adapters": [
  {"name": "ciss0", "kind": "cissController", "interfacePath": "\\\\?\\ciss0", "instanceId": "PCI\\CISS0\\1",
   "devices": [{"kind": "raidController", "name": "ra4210", "firmwareVersion": "4.11",
     "pendingFirmwareVersion": "4.20", "vendorId": "KAVEL", "productId": "RA4210",
     "raidSupport": {"featurePages": true},
     "firmwareFeatures": ["signedFirmwareRequired", "vod", "persistentEventLog", "hardwareSecurityCommand"],
     "familyId": "Tembrai 2", "currentPowerMw": 7250,
     "ofa": {"enabled": false, "softReset": true, "version": 3})" " FAULTS " R"(}]}]})";

std::string controllerAddress() {
    using namespace Interface::SysMod;
    DeviceAddressFields fields;
    fields[FieldNodePath] = "\\\\?\\ciss0";
    fields[FieldProtocol] = "0";
    fields[FieldProtocolAddress] = "CISS:0000000000000000";
    fields[FieldParentProtocolAddress] = fields[FieldProtocolAddress];
    fields[FieldDeviceKind] = "ARRAY_CONTROLLER";
    return JoinDeviceAddress(fields);
}

class StringStream : public Common::OutputStream {
public:
    using Common::OutputStream::write;
    void write(const void* bytes, std::size_t length) override {
        text.append(static_cast<const char*>(bytes), length);
    }
    std::string text;
};

// The attribute lines of the controller's debug XML dump.
std::string attributeDump(Core::Device& device) {
    Common::shared_ptr<StringStream> out(new StringStream());
    VisitorDebugXML dump(out);
    dump.visit(device);
    std::string lines;
    std::size_t at = 0;
    while (at < out->text.size()) {
        std::size_t end = out->text.find('\n', at);
        if (end == std::string::npos) end = out->text.size();
        std::string line = out->text.substr(at, end - at);
        if (line.rfind("<Attribute ", 0) == 0) lines += line + "\n";
        at = end + 1;
    }
    return lines;
}

class ReadArrayControllerInfoTest : public ::testing::Test {
protected:
    void TearDown() override {
        DeviceOperationRegistry<Schema::ArrayController>::operations().clear();
        platform::resetStorageIo();
    }

    // The simulated server with the controller's faults (a JSON list), and
    // the controller in the tree as discovery leaves it: named, registered
    // for the operation.
    void start(const std::string& faults, const std::string& name = "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003") {
        std::string scenario = kServer;
        if (!replaceMember.empty()) {
            std::size_t at = scenario.find("\"firmwareVersion\": \"4.11\"");
            scenario.replace(at, 25, replaceMember);
        }
        if (!replaceOfa.empty()) {
            std::size_t at = scenario.find("\"ofa\": {");
            scenario.replace(at, scenario.find('}', at) + 1 - at, replaceOfa);
        }
        scenario.replace(scenario.find(" FAULTS "), 8, faults.empty() ? "" : ", \"faults\": " + faults);
        std::string error;
        machine = sim::Machine::fromJson(scenario, error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
        root = (new Schema::ModRoot())->SharedThis();
        std::string address = controllerAddress();
        controller.reset(new Schema::ArrayController(address, 64, 256,
                                                     Schema::ArrayController::MakeIdentityText(address)));
        root->AddDevice(controller);
        controller->setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_NAME", name));
        DeviceOperationRegistry<Schema::ArrayController>::operations().push_back(
            Common::shared_ptr<Core::DeviceOperation>(new Operations::ReadArrayControllerInfo()));
    }

    // Both passes of a reenumeration of the controller; answers the
    // operation's results.
    Core::Device::Results reenumerate() {
        Core::Device::Results results;
        Core::Device::ReenumeratePredicate predicate;
        controller->Reenumerate(results, predicate);
        return results;
    }

    std::string replaceMember;  // replaces "firmwareVersion": "4.11" when not empty
    std::string replaceOfa;     // replaces the "ofa" member when not empty
    std::shared_ptr<sim::Machine> machine;
    DevicePtr root;
    Common::shared_ptr<Schema::ArrayController> controller;
};

TEST_F(ReadArrayControllerInfoTest, AReenumerationPublishesWhatTheUpdateFrameworkReads) {
    start("");
    Core::Device::Results results = reenumerate();
    ASSERT_FALSE(results.empty());
    for (const Core::OperationReturn& result : results) EXPECT_TRUE(result.isSuccess());
    EXPECT_EQ(attributeDump(*controller),
              "<Attribute ATTR_NAME_ACE_ENABLED=\"ATTR_VALUE_ACE_ENABLED_FALSE\" />\n"
              "<Attribute ATTR_NAME_ACE_SUPPORTED=\"ATTR_VALUE_ACE_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_ADAPTER_TYPE=\"ATTR_VALUE_ADAPTER_TYPE_VOREL\" />\n"
              "<Attribute ATTR_NAME_ALTERNATE_OSKEL_CACHE_ALGORITHM="
              "\"ATTR_VALUE_ALTERNATE_OSKEL_CACHE_ALGORITHM_FALSE\" />\n"
              "<Attribute ATTR_NAME_ALTERNATE_OSKEL_PREFERRED_PATH_ALGORITHM="
              "\"ATTR_VALUE_ALTERNATE_OSKEL_PREFERRED_PATH_ALGORITHM_FALSE\" />\n"
              "<Attribute ATTR_NAME_ALTERNATE_OSKEL_SURFACE_DELAY_ALGORITHM="
              "\"ATTR_VALUE_ALTERNATE_OSKEL_SURFACE_DELAY_ALGORITHM_FALSE\" />\n"
              "<Attribute ATTR_NAME_ARRAY_COUNT=\"0\" />\n"
              "<Attribute ATTR_NAME_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED="
              "\"ATTR_VALUE_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_BACKUP_POWER_TYPE=\"ATTR_VALUE_BACKUP_POWER_TYPE_NONE\" />\n"
              "<Attribute ATTR_NAME_BOOT_VOLUME_SUPPORTED=\"ATTR_VALUE_BOOT_VOLUME_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_CACHED_DATA_LOGICAL_DRIVE_COUNT=\"0\" />\n"
              "<Attribute ATTR_NAME_CACHE_ARRAY_COUNT=\"0\" />\n"
              "<Attribute ATTR_NAME_CACHE_BOARD_PRESENT=\"ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE\" />\n"
              "<Attribute ATTR_NAME_CACHE_DISABLED=\"ATTR_VALUE_CACHE_DISABLED_FALSE\" />\n"
              "<Attribute ATTR_NAME_CACHE_HAS_BBWC=\"ATTR_VALUE_CACHE_HAS_BBWC_FALSE\" />\n"
              "<Attribute ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT=\"0\" />\n"
              "<Attribute ATTR_NAME_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED="
              "\"ATTR_VALUE_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED_FALSE\" />\n"
              "<Attribute ATTR_NAME_CACHE_MODULE_MEMORY_DATA_WIDTH=\"0\" />\n"
              "<Attribute ATTR_NAME_CACHE_MODULE_MEMORY_TRANSFER_RATE=\"0\" />\n"
              "<Attribute ATTR_NAME_CACHE_OPERATIONS_SUPPORTED=\"ATTR_VALUE_CACHE_OPERATIONS_SUPPORTED_TRUE\" />\n"
              "<Attribute ATTR_NAME_CACHE_PARITY_READ_ERRORS=\"0\" />\n"
              "<Attribute ATTR_NAME_CACHE_PARITY_WRITE_ERRORS=\"0\" />\n"
              "<Attribute ATTR_NAME_CACHE_PHYSICAL_DRIVE_COUNT=\"0\" />\n"
              "<Attribute ATTR_NAME_CACHE_RATIO=\"ATTR_VALUE_CACHE_RATIO_100_0\" />\n"
              "<Attribute ATTR_NAME_CACHE_READ_WRITE_OVERRIDDEN=\"ATTR_VALUE_CACHE_READ_WRITE_OVERRIDDEN_FALSE\" />\n"
              "<Attribute ATTR_NAME_CACHE_READ_WRITE_OVERRIDE_SUPPORTED="
              "\"ATTR_VALUE_CACHE_READ_WRITE_OVERRIDE_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_CACHE_SIZE_TOTAL=\"0\" />\n"
              "<Attribute ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC=\"0\" />\n"
              "<Attribute ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC_KB=\"0\" />\n"
              "<Attribute ATTR_NAME_CACHE_SIZE_TOTAL_KB=\"0\" />\n"
              "<Attribute ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC=\"0\" />\n"
              "<Attribute ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC_KB=\"0\" />\n"
              "<Attribute ATTR_NAME_CACHE_STATUS=\"ATTR_VALUE_CACHE_STATUS_OK\" />\n"
              "<Attribute ATTR_NAME_CLEAR_NVRAM_SUPPORTED=\"ATTR_VALUE_CLEAR_NVRAM_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER=\"\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_CURRENT_POWER_MW=\"7250\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_DISABLED_CONFIG_STATUS="
              "\"ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_OK\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY=\"ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TEMBRAI\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED="
              "\"ATTR_VALUE_CONTROLLER_MANAGED_SED_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_MEMORY_SIZE=\"0\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_MEMORY_SIZE_KB=\"0\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_MODE=\"ATTR_VALUE_CONTROLLER_MODE_VOREL\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_NAME=\"ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_OEM_ID=\"ATTR_VALUE_CONTROLLER_OEM_ID_ZJE\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_OFA_ENABLED=\"ATTR_VALUE_CONTROLLER_OFA_ENABLED_FALSE\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED="
              "\"ATTR_VALUE_CONTROLLER_OFA_SOFT_RESET_SUPPORTED_TRUE\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_OFA_SUPPORTED=\"ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_TRUE\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_OFA_VERSION=\"3\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_PORT_SUPPORTS_HBA=\"ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_HBA_FALSE\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_PORT_SUPPORTS_MIXED="
              "\"ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_MIXED_FALSE\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID="
              "\"ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_RAID_TRUE\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_PRODUCT_ID=\"RA4210\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_VENDOR_ID=\"KAVEL\" />\n"
              "<Attribute ATTR_NAME_CONTROLLER_ZMR_MODE=\"ATTR_VALUE_CONTROLLER_ZMR_MODE_FALSE\" />\n"
              "<Attribute ATTR_NAME_CPLD_REVISION=\"0\" />\n"
              "<Attribute ATTR_NAME_CPU_REVISION=\"0\" />\n"
              "<Attribute ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT=\"0\" />\n"
              "<Attribute ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT=\"0\" />\n"
              "<Attribute ATTR_NAME_DCACHE_ERROR_HANDLING_SUPPORTED=\"ATTR_VALUE_DCACHE_ERROR_HANDLING_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_DEBUG_TOKEN_SUPPORTED=\"ATTR_VALUE_DEBUG_TOKEN_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_DEFAULT_CACHE_RATIO=\"ATTR_VALUE_CACHE_RATIO_100_0\" />\n"
              "<Attribute ATTR_NAME_DIAGNOSTIC_MODE_ENABLED=\"ATTR_VALUE_DIAGNOSTIC_MODE_ENABLED_FALSE\" />\n"
              "<Attribute ATTR_NAME_DRIVES_PER_PORT=\"256\" />\n"
              "<Attribute ATTR_NAME_DRIVE_WRITE_CACHE=\"ATTR_VALUE_DRIVE_WRITE_CACHE_DISABLED\" />\n"
              "<Attribute ATTR_NAME_ELEVATOR_SORT=\"ATTR_VALUE_ELEVATOR_SORT_ENABLED\" />\n"
              "<Attribute ATTR_NAME_ENCRYPTED_DATA_LOGICAL_DRIVE_COUNT=\"0\" />\n"
              "<Attribute ATTR_NAME_ENCRYPTION_SUPPORTED=\"ATTR_VALUE_ENCRYPTION_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_FAIL_DRIVES_WITH_SMART_ERRORS="
              "\"ATTR_VALUE_FAIL_DRIVES_WITH_SMART_ERRORS_DISABLED\" />\n"
              "<Attribute ATTR_NAME_FAMILY_ID=\"Tembrai 2\" />\n"
              "<Attribute ATTR_NAME_FAMILY_ID_SUPPORTED=\"ATTR_VALUE_FAMILY_ID_SUPPORTED_TRUE\" />\n"
              "<Attribute ATTR_NAME_FIRMWARE_ALLOWS_RECOVER_CACHE_MODULE="
              "\"ATTR_VALUE_FIRMWARE_ALLOWS_RECOVER_CACHE_MODULE_FALSE\" />\n"
              "<Attribute ATTR_NAME_FIRMWARE_CAN_WAIT_FOR_CACHE_ROOM="
              "\"ATTR_VALUE_FIRMWARE_CAN_WAIT_FOR_CACHE_ROOM_FALSE\" />\n"
              "<Attribute ATTR_NAME_FIRMWARE_REQUEST_COALESCING=\"ATTR_VALUE_FIRMWARE_REQUEST_COALESCING_TRUE\" />\n"
              "<Attribute ATTR_NAME_FIRMWARE_SUPPORTS_CONFIGURING_RAID1_WRITE_BUFFERING="
              "\"ATTR_VALUE_FIRMWARE_SUPPORTS_CONFIGURING_RAID1_WRITE_BUFFERING_FALSE\" />\n"
              "<Attribute ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL="
              "\"ATTR_VALUE_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL_FALSE\" />\n"
              "<Attribute ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE="
              "\"ATTR_VALUE_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE_FALSE\" />\n"
              "<Attribute ATTR_NAME_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING="
              "\"ATTR_VALUE_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING_FALSE\" />\n"
              "<Attribute ATTR_NAME_FIRMWARE_VERSION=\"4.11\" />\n"
              "<Attribute ATTR_NAME_FIRMWARE_VERSION_PENDING=\"4.20\" />\n"
              "<Attribute ATTR_NAME_FLASH_CONTROLLER_ONCE=\"ATTR_VALUE_FLASH_CONTROLLER_ONCE_FALSE\" />\n"
              "<Attribute ATTR_NAME_HARDWARE_REVISION=\"A\" />\n"
              "<Attribute ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED="
              "\"ATTR_VALUE_HARDWARE_SECURITY_COMMAND_SUPPORTED_TRUE\" />\n"
              "<Attribute ATTR_NAME_HAS_SPLITCACHE=\"ATTR_VALUE_HAS_SPLITCACHE_FALSE\" />\n"
              "<Attribute ATTR_NAME_HAS_SWAPPED_CABLE_FLAGS=\"ATTR_VALUE_HAS_SWAPPED_CABLE_FLAGS_FALSE\" />\n"
              "<Attribute ATTR_NAME_HBA_MIXED_MODE_SUPPORTED=\"ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_HBA_MODE_PHYSICAL_DRIVE_COUNT=\"0\" />\n"
              "<Attribute ATTR_NAME_HBA_MODE_SUPPORTED=\"ATTR_VALUE_HBA_MODE_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_HOTPLUG_SUPPORTED=\"ATTR_VALUE_HOTPLUG_SUPPORTED_TRUE\" />\n"
              "<Attribute ATTR_NAME_ICACHE_ERROR_HANDLING_SUPPORTED=\"ATTR_VALUE_ICACHE_ERROR_HANDLING_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_IS_TOFU_SUPPORTED=\"ATTR_VALUE_IS_TOFU_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_LICENSE_KEYS_SUPPORTED=\"ATTR_VALUE_LICENSE_KEYS_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_LOGICAL_DRIVE_COUNT=\"0\" />\n"
              "<Attribute ATTR_NAME_LUN_PROFILING_ENABLED=\"ATTR_VALUE_LUN_PROFILING_ENABLED_FALSE\" />\n"
              "<Attribute ATTR_NAME_LUN_PROFILING_SUPPORTED=\"ATTR_VALUE_LUN_PROFILING_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_MARKETING_NAME=\"KAVEL Tembrai 2 RA4210\" />\n"
              "<Attribute ATTR_NAME_MAX_DRIVES_PER_ARRAY=\"256\" />\n"
              "<Attribute ATTR_NAME_MAX_LOGICAL_VOLUMES=\"64\" />\n"
              "<Attribute ATTR_NAME_MINIMUM_MEMORY_RAID=\"ATTR_VALUE_MINIMUM_MEMORY_RAID_FALSE\" />\n"
              "<Attribute ATTR_NAME_MISSING_DRIVE_COUNT_SUPPORTED=\"ATTR_VALUE_MISSING_DRIVE_COUNT_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_MNP_DELAY=\"60\" />\n"
              "<Attribute ATTR_NAME_MOVE_LUN_ENABLED=\"ATTR_VALUE_MOVE_LUN_ENABLED_FALSE\" />\n"
              "<Attribute ATTR_NAME_MOVE_LUN_SUPPORTED=\"ATTR_VALUE_MOVE_LUN_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_MULTI_PATH_SUPPORTED=\"ATTR_VALUE_MULTI_PATH_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_NCQ_SUPPORTED=\"ATTR_VALUE_NCQ_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_NO_BATTERY_WRITE_CACHE=\"ATTR_VALUE_NO_BATTERY_WRITE_CACHE_DISABLED\" />\n"
              "<Attribute ATTR_NAME_NVRAM_CHECKSUM_STATUS=\"ATTR_VALUE_NVRAM_CHECKSUM_STATUS_OK\" />\n"
              "<Attribute ATTR_NAME_OFA_STATUS=\"ATTR_VALUE_OFA_STATUS_NOT_ENABLED\" />\n"
              "<Attribute ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED="
              "\"ATTR_VALUE_PARALLEL_SURFACE_SCAN_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_PELLOR_MODE_SUPPORTED=\"ATTR_VALUE_PELLOR_MODE_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_PERSISTENT_EVENT_LOG_POLICY_CHANGE_SUPPORTED="
              "\"ATTR_VALUE_PERSISTENT_EVENT_LOG_POLICY_CHANGE_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_PERSISTENT_EVENT_LOG_SUPPORTED=\"ATTR_VALUE_PERSISTENT_EVENT_LOG_SUPPORTED_TRUE\" />\n"
              "<Attribute ATTR_NAME_PHYSICAL_DRIVE_COUNT=\"0\" />\n"
              "<Attribute ATTR_NAME_PMS_RUNNING=\"ATTR_VALUE_PMS_RUNNING_FALSE\" />\n"
              "<Attribute ATTR_NAME_PORTS=\"0\" />\n"
              "<Attribute ATTR_NAME_PORTS_EXTERNAL=\"0\" />\n"
              "<Attribute ATTR_NAME_PORTS_INTERNAL=\"0\" />\n"
              "<Attribute ATTR_NAME_POST_PROMPT_TIMEOUT=\"0\" />\n"
              "<Attribute ATTR_NAME_PREDICTIVE_SPARE_REBUILD_SUPPORTED="
              "\"ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_QUEUE_DEPTH=\"ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC\" />\n"
              "<Attribute ATTR_NAME_RAID_01_STRIPE_SIZE=\"0\" />\n"
              "<Attribute ATTR_NAME_RAID_45_STRIPE_SIZE=\"0\" />\n"
              "<Attribute ATTR_NAME_RAID_6_STRIPE_SIZE=\"0\" />\n"
              "<Attribute ATTR_NAME_REBUILD_PRIORITY=\"ATTR_VALUE_REBUILD_PRIORITY_MEDIUM\" />\n"
              "<Attribute ATTR_NAME_RECOVERY_ROM_ACTIVE_IMAGE=\"ATTR_VALUE_RECOVERY_ROM_ACTIVE_IMAGE_A\" />\n"
              "<Attribute ATTR_NAME_RECOVERY_ROM_SUPPORTED=\"ATTR_VALUE_RECOVERY_ROM_SUPPORTED_TRUE\" />\n"
              "<Attribute ATTR_NAME_REDUNDANT_PATHS_TO_ALL_DRIVES="
              "\"ATTR_VALUE_REDUNDANT_PATHS_TO_ALL_DRIVES_FALSE\" />\n"
              "<Attribute ATTR_NAME_REDUNDANT_PATHS_TO_SOME_DRIVES="
              "\"ATTR_VALUE_REDUNDANT_PATHS_TO_SOME_DRIVES_FALSE\" />\n"
              "<Attribute ATTR_NAME_SIGNED_FIRMWARE_BYPASS=\"ATTR_VALUE_SIGNED_FIRMWARE_BYPASS_FALSE\" />\n"
              "<Attribute ATTR_NAME_SIGNED_FIRMWARE_REQUIRED=\"ATTR_VALUE_SIGNED_FIRMWARE_REQUIRED_TRUE\" />\n"
              "<Attribute ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT=\"0\" />\n"
              "<Attribute ATTR_NAME_STATUS=\"ATTR_VALUE_STATUS_OK\" />\n"
              "<Attribute ATTR_NAME_SURFACE_ANALYSIS_DELAY=\"0\" />\n"
              "<Attribute ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED=\"0\" />\n"
              "<Attribute ATTR_NAME_SURFACE_ANALYSIS_MODE_AGGRESSIVE="
              "\"ATTR_VALUE_SURFACE_ANALYSIS_MODE_AGGRESSIVE_FALSE\" />\n"
              "<Attribute ATTR_NAME_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE="
              "\"ATTR_VALUE_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE_FALSE\" />\n"
              "<Attribute ATTR_NAME_TIRELLE_SUPPORTED=\"ATTR_VALUE_TIRELLE_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_TRANSFORMATION_CACHE_SIZE=\"0\" />\n"
              "<Attribute ATTR_NAME_TRANSFORMATION_CACHE_SIZE_KB=\"0\" />\n"
              "<Attribute ATTR_NAME_TYPE=\"ATTR_VALUE_TYPE_ARRAY_CONTROLLER\" />\n"
              "<Attribute ATTR_NAME_UBM_CAPS_FIELD_SUPPORTED=\"ATTR_VALUE_UBM_CAPS_FIELD_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_UBM_FW_CHUNKING_SUPPORTED=\"ATTR_VALUE_UBM_FW_CHUNKING_SUPPORTED_FALSE\" />\n"
              "<Attribute ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT=\"0\" />\n"
              "<Attribute ATTR_NAME_UNIQUE_ID=\"" + controller->getAttributeString("ATTR_NAME_UNIQUE_ID") + "\" />\n"
              "<Attribute ATTR_NAME_VOD_ENABLED=\"ATTR_VALUE_VOD_ENABLED_TRUE\" />\n"
              "<Attribute ATTR_NAME_VOD_SUPPORTED=\"ATTR_VALUE_VOD_SUPPORTED_TRUE\" />\n");
}

// A failed command of the chain stops it, leaves its SCSI status in the
// operation's result and marks the controller with the communication-error
// state; the steps after the chain still run.
TEST_F(ReadArrayControllerInfoTest, AFailedSubsystemInformationGivesTheCommunicationErrorState) {
    start(R"([{"opcode": "0x26", "bmicOpcode": "0x66", "reply": "checkCondition",
               "sense": {"key": 5, "asc": "0x24", "ascq": 0}}])");
    Core::Device::Results results = reenumerate();
    std::vector<Core::OperationReturn> failed;
    for (const Core::OperationReturn& result : results)
        if (!result.isSuccess()) failed.push_back(result);
    ASSERT_EQ(failed.size(), 1u) << "the top-down visit only: the bottom-up one sends no chain";
    EXPECT_EQ(failed[0].getAttributeString("ATTR_NAME_SCSI_STATUS"), "2");
    EXPECT_EQ(failed[0].getAttributeString("ATTR_NAME_SCSI_SENSE_KEY"), "5");
    EXPECT_EQ(failed[0].getAttributeString("ATTR_NAME_SCSI_ASC"), "36");
    EXPECT_EQ(failed[0].getAttributeString("ATTR_NAME_SCSI_ASCQ"), "0");
    EXPECT_EQ(controller->getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_NOT_OK");
    EXPECT_EQ(controller->getAttributeString("ATTR_NAME_CONTROLLER_STATE"),
              "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR");
    EXPECT_FALSE(controller->hasAttribute("ATTR_NAME_CONTROLLER_CURRENT_POWER_MW"));
    EXPECT_FALSE(controller->hasAttribute("ATTR_NAME_CACHE_OPERATIONS_SUPPORTED")) << "C1h was not sent";
    EXPECT_EQ(controller->getAttributeString("ATTR_NAME_MARKETING_NAME"), "KAVEL Tembrai 2 RA4210");

    // The next reenumeration starts the controller over.
    machine.reset();
    platform::resetStorageIo();
    start("");
    reenumerate();
    EXPECT_EQ(controller->getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
}

// With online firmware activation enabled, the visit asks the controller
// for the activation's state (D4h).
TEST_F(ReadArrayControllerInfoTest, AnEnabledActivationReportsItsState) {
    struct Case {
        int code;
        const char* status;
        const char* percent;  // null: absent
        const char* delaySet;
        const char* delayRemaining;
    } cases[] = {
        {255, "ATTR_VALUE_OFA_STATUS_NOT_RUNNING", nullptr, nullptr, nullptr},
        // A delay that ran out reads as 1 left.
        {253, "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", nullptr, "0", "1"},
        {3, "ATTR_VALUE_OFA_STATUS_FINAL_CHECK", "0", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        replaceOfa = R"("ofa": {"enabled": true}, "ofaStatus": )" + std::to_string(c.code);
        start("");
        reenumerate();
        const std::string what = std::to_string(c.code);
        EXPECT_TRUE(controller->isTrue("ATTR_NAME_CONTROLLER_OFA_ENABLED")) << what;
        EXPECT_EQ(controller->getAttributeString("ATTR_NAME_OFA_STATUS"), c.status) << what;
        auto expect = [&](const char* name, const char* value) {
            EXPECT_EQ(controller->hasAttribute(name), value != nullptr) << what << " " << name;
            if (value) {
                EXPECT_EQ(controller->getAttributeString(name), value) << what << " " << name;
            }
        };
        expect("ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE", c.percent);
        expect("ATTR_NAME_OFA_DELAY_TIME_SET", c.delaySet);
        expect("ATTR_NAME_OFA_DELAY_TIME_REMAINING", c.delayRemaining);
        DeviceOperationRegistry<Schema::ArrayController>::operations().clear();
        platform::resetStorageIo();
    }
}

// The states of a top-down visit, by the controller's name, firmware and
// reports; a later one replaces an earlier one.
TEST_F(ReadArrayControllerInfoTest, ControllerStates) {
    struct Case {
        const char* what;
        std::string name;
        std::string faults;
        std::string change;  // replaces a member of the scenario
        const char* adapterType;
        const char* state;   // null: none, status OK
    } cases[] = {
        {"a known controller", "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003", "", "", "ATTR_VALUE_ADAPTER_TYPE_VOREL",
         nullptr},
        {"an unrecognised controller", "ATTR_VALUE_CONTROLLER_NAME_GENERIC", "", "",
         "ATTR_VALUE_ADAPTER_TYPE_GENERIC_ARRAY_CONTROLLER", "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_RECOGNIZED"},
        {"a host bus adapter of its family's list", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K001", "", "",
         "ATTR_VALUE_ADAPTER_TYPE_PELLOR", nullptr},
        {"firmware 2.04 to upgrade", "ATTR_VALUE_CONTROLLER_NAME_VESHTAL_K001", "",
         R"("firmwareVersion": "2.04")", "ATTR_VALUE_ADAPTER_TYPE_VOREL",
         "ATTR_VALUE_CONTROLLER_STATE_VESHTAL_204_FIRMWARE_NEEDS_UPGRADE"},
        {"firmware 2.05 is fine", "ATTR_VALUE_CONTROLLER_NAME_VESHTAL_K001", "", R"("firmwareVersion": "2.05")",
         "ATTR_VALUE_ADAPTER_TYPE_VOREL", nullptr},
        {"a dirty cache", "ATTR_VALUE_CONTROLLER_NAME_GENERIC", "",
         R"("firmwareVersion": "4.11", "dirtyCacheNeedsDowngrade": true)",
         "ATTR_VALUE_ADAPTER_TYPE_GENERIC_ARRAY_CONTROLLER",
         "ATTR_VALUE_CONTROLLER_STATE_DIRTY_CACHE_NEEDS_FIRMWARE_DOWNGRADE"},
        {"an unsupported ZMR mode", "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003", "",
         R"("firmwareVersion": "4.11", "unsupportedZmrMode": true)", "ATTR_VALUE_ADAPTER_TYPE_VOREL",
         "ATTR_VALUE_CONTROLLER_STATE_UNSUPPORTED_ZMR_MODE"},
        // Nothing of a reply that did not come can be trusted: no version
        // is published, and the controller is marked.
        {"IDENTIFY CONTROLLER fails", "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003",
         R"([{"opcode": "0x26", "bmicOpcode": "0x11", "reply": "checkCondition",
             "sense": {"key": 5, "asc": "0x24", "ascq": 0}}])",
         "", "ATTR_VALUE_ADAPTER_TYPE_VOREL", "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR"},
    };
    for (const Case& c : cases) {
        replaceMember = c.change;
        start(c.faults, c.name);
        reenumerate();
        EXPECT_EQ(controller->getAttributeString("ATTR_NAME_ADAPTER_TYPE"), c.adapterType) << c.what;
        EXPECT_EQ(controller->getAttributeString("ATTR_NAME_STATUS"),
                  c.state ? "ATTR_VALUE_STATUS_NOT_OK" : "ATTR_VALUE_STATUS_OK")
            << c.what;
        EXPECT_EQ(controller->getAttributeString("ATTR_NAME_CONTROLLER_STATE"), c.state ? c.state : "") << c.what;
        DeviceOperationRegistry<Schema::ArrayController>::operations().clear();
        platform::resetStorageIo();
    }
    // The failed IDENTIFY CONTROLLER left no version of NUL characters.
    EXPECT_FALSE(controller->hasAttribute("ATTR_NAME_FIRMWARE_VERSION"));
    EXPECT_FALSE(controller->hasAttribute("ATTR_NAME_FIRMWARE_VERSION_PENDING"));
}

}  // namespace
