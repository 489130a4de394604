// The physical-drive information operation against the simulated
// controller: each drive below it carries what its IDENTIFY PHYSICAL DRIVE
// reply says, exactly, and the drive-map and port associations link the
// drives to their controller, array, spares and port.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../simulated_server.h"
#include "varn/operations/discovery/discover_array.h"
#include "varn/operations/discovery/discover_logical_drive.h"
#include "varn/operations/discovery/discover_physical_drive.h"
#include "varn/operations/readers/read_physical_drive_info.h"
#include "varn/operations/settings/association_array_controller_physical_drive.h"
#include "varn/operations/settings/association_array_physical_drive.h"
#include "varn/operations/settings/association_physical_drive_physical_drive.h"
#include "varn/operations/settings/association_port_device.h"
#include "varn/schema/array.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/physical_drive.h"
#include "varn/schema/port.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;

// Drives 0 to 2 hold logical drive 0 (RAID 5), drive 3 is its spare and
// stands in for drive 1; drive 4 is unassigned on connector 3; drive 5
// has failed.
std::string scenario(const std::string& controllerMembers = "") {
    // Extra controller members are spliced in directly after maxPhysicalDrives, so a non-empty
    // argument must begin with its own comma and must not end with one; the literal that follows
    // supplies the next comma. The default empty string leaves the JSON valid.
    return R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 128)" +
           controllerMembers + R"(,
     "physicalDrives": [
       {"number": 0, "vendor": "KAVEL", "product": "HX1200", "serialNumber": "HXSN0001    ", "firmwareRevision": "HX04",
        "wwid": "5000A0B0C0D0E0F0", "blocks": 2000000, "reservedBlocks": 64, "rotationRate": 10025,
        "stamped": true, "phyCount": 2},
       {"number": 1, "interface": "sata", "media": "ssd", "product": "SD480", "firmwareRevision": "SD21",
        "ncq": "enabled", "blocks": 1953525168},
       {"number": 2, "interface": "nvme", "media": "ssd", "product": "NV960", "serialNumber": "NVSN2",
        "uniqueId": "00112233445566770000000000000000", "blocks": 2000000},
       {"number": 3, "blocks": 2000000},
       {"number": 4, "blocks": 2000000, "connectors": [3, 255, 255, 255]},
       {"number": 5, "blocks": 2000000, "failed": true, "failureReason": 55}],
     "logicalDrives": [
       {"number": 0, "blocks": 1000000, "raid": "5", "dataDrives": [0, 1, 2], "spareDrives": [3],
        "activeSpareDrives": [3], "replacedDrives": [1], "blocksPerDrive": 500000}]}]}]})";
}

// The discover helpers fill the drives map and hand back the controller, so a test can change the
// controller or visit it again while attr looks up drives by number. An empty pointer means that
// the scenario did not load or held no controller.
class ReadPhysicalDriveInfoSimTest : public simtest::SimulatedServer {
protected:
    // The controller with its array, logical drive and physical drives,
    // each drive read once.
    DevicePtr discover(const std::string& controllerMembers = "") { return discoverIn(scenario(controllerMembers)); }

    // The same for a scenario of its own; the controller gets the
    // attributes before its drives are read.
    DevicePtr discoverIn(const std::string& text, const std::map<std::string, std::string>& controllerAttributes = {}) {
        // The callback registers the device classes that discovery creates below the controller.
        // It runs as part of load, ahead of every visit made here.
        if (!load(text, [] {
                Core::addDeviceClass<Schema::Array>("Schema::Array");
                Core::addDeviceClass<Schema::LogicalDrive>("Schema::LogicalDrive");
                Core::addDeviceClass<Schema::PhysicalDrive>("Schema::PhysicalDrive");
                Core::addDeviceClass<Schema::DriveCage>("Schema::DriveCage");
            }))
            return {};
        Devices found = controllers();
        if (found.empty()) return {};
        auto& controller = dynamic_cast<Schema::ArrayController&>(*found.front());
        // These attributes stand in for what a read of the controller would have published, as the
        // fixture runs no such read. They must be set before the drives are read, because the
        // drive reader consults the controller to decide what to report, for example whether gas
        // gauge data is available.
        for (const auto& [name, value] : controllerAttributes)
            controller.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
        Operations::DiscoverArray().visit(controller);
        Operations::DiscoverPhysicalDrive().visit(controller);
        // Logical drives are discovered per array, so the arrays must be there already. The
        // physical drives below each array are picked up in the same loop, and those left directly
        // below the controller are added after it.
        for (const auto& array : simtest::childrenOf<Schema::Array>(controller)) {
            Operations::DiscoverLogicalDrive().visit(dynamic_cast<Schema::Array&>(*array));
            for (const auto& drive : simtest::childrenOf<Schema::PhysicalDrive>(*array)) drives[number(drive)] = drive;
        }
        // The map is keyed by drive number, so a drive seen in both places would take one entry
        // and be read once.
        for (const auto& drive : simtest::childrenOf<Schema::PhysicalDrive>(controller)) drives[number(drive)] = drive;
        // Each drive is visited in ascending number order after the whole tree is built, so the
        // reads already find the arrays and logical drives in place.
        for (auto& [n, drive] : drives) {
            Core::OperationReturn result =
                Operations::ReadPhysicalDriveInfo().visit(dynamic_cast<Schema::PhysicalDrive&>(*drive));
            // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. A
            // failed read is reported with the drive number, and the remaining drives are still
            // read.
            EXPECT_TRUE(result.isSuccess()) << n;
        }
        return found.front();
    }

    // A device that is not a physical drive throws std::bad_cast here, so a wrong child type
    // cannot slip into the map under a made-up number.
    static std::uint32_t number(const DevicePtr& drive) {
        return dynamic_cast<Schema::PhysicalDrive&>(*drive).GetDeviceNumber();
    }
    // A dash stands for both a missing drive and a missing attribute, which is how the tables
    // below state that something must not be published.
    std::string attr(std::uint32_t drive, const char* name) {
        // Indexing with an unknown number adds an empty entry to the map. Tests therefore check
        // drives.size() before they look up attributes, and a loop that dereferences every entry
        // must not run after a lookup of a drive that does not exist.
        const DevicePtr& device = drives[drive];
        return device && device->hasAttribute(name) ? device->getAttributeString(name) : "-";
    }

    std::map<std::uint32_t, DevicePtr> drives;
};

// Values are compared as complete strings, so padding counts: a model or serial number that lost
// its trailing spaces would fail.
TEST_F(ReadPhysicalDriveInfoSimTest, EachDriveCarriesItsIdentifyReplyExactly) {
    ASSERT_TRUE(discover());
    // The six come from both levels of the tree together, so this also catches a drive that was
    // lost between its array and the controller.
    ASSERT_EQ(drives.size(), 6u);
    struct Row {
        std::uint32_t drive;
        const char* name;
        const char* value;
    };
    // Drive 0 shows the derived values: 2000000 blocks of 512 bytes are 1000000 KB, 64 reserved
    // blocks are 32 KB, and a rotation rate of 10025 is published as 10000. Its vendor is padded
    // to eight characters in front of the product. The 16-digit identifier is filled with zeros to
    // 32 digits for the long form; drive 2 goes the other way, its short form being the first 16
    // digits of the long one. Drives 1 and 5 name no serial number, so theirs come from the
    // simulator and end in the drive number.
    const Row rows[] = {
        {0, "ATTR_NAME_DRIVE_MODEL", "KAVEL   HX1200                          "},
        {0, "ATTR_NAME_SERIAL_NUMBER", "HXSN0001    "},
        {0, "ATTR_NAME_FIRMWARE_REVISION", "HX04"},
        {0, "ATTR_NAME_WWID", "5000A0B0C0D0E0F0"},
        {0, "ATTR_NAME_DRIVE_UNIQUE_ID", "5000A0B0C0D0E0F0"},
        {0, "ATTR_NAME_DRIVE_UNIQUE_ID_LONG", "5000A0B0C0D0E0F00000000000000000"},
        {0, "ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_SAS"},
        {0, "ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SAS"},
        {0, "ATTR_NAME_MEDIA_TYPE", "ATTR_VALUE_MEDIA_TYPE_HDD"},
        {0, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
        {0, "ATTR_NAME_BLOCK_SIZE", "512"},
        {0, "ATTR_NAME_TOTAL_BLOCKS", "2000000"},
        {0, "ATTR_NAME_TOTAL_KB", "1000000"},
        {0, "ATTR_NAME_MARKETING_BLOCKS", "2097160"},
        {0, "ATTR_NAME_RIS_BLOCKS", "64"},
        {0, "ATTR_NAME_RIS_KB", "32"},
        {0, "ATTR_NAME_NATIVE_BLOCK_SIZE", "512"},
        {0, "ATTR_NAME_ROTATIONAL_SPEED", "10000"},
        {0, "ATTR_NAME_STAMPED", "ATTR_VALUE_STAMPED_YES"},
        {0, "ATTR_NAME_PHY_COUNT", "2"},
        {0, "ATTR_NAME_LUN_COUNT", "1"},
        {0, "ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE", "ATTR_VALUE_IS_MULTI_ACTUATOR_DRIVE_FALSE"},
        {0, "ATTR_NAME_LAST_FAILURE_REASON", "ATTR_VALUE_LAST_FAILURE_REASON_NO_FAILURE"},
        {0, "ATTR_NAME_LOCATION_HINT", "ATTR_VALUE_LOCATION_HINT_NONE"},
        {0, "ATTR_NAME_ARRAY_DRIVE", "ATTR_VALUE_ARRAY_DRIVE_SAS_HDD"},
        {0, "ATTR_NAME_NCQ_CAPABLE", "-"},
        {1, "ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_SATA_SSD"},
        {1, "ATTR_NAME_FIRMWARE_REVISION", "SD21"},
        {1, "ATTR_NAME_SERIAL_NUMBER", "SIMD00001"},
        {1, "ATTR_NAME_NCQ_CAPABLE", "ATTR_VALUE_NCQ_CAPABLE_TRUE"},
        {1, "ATTR_NAME_NCQ_ENABLED", "ATTR_VALUE_NCQ_ENABLED_TRUE"},
        {1, "ATTR_NAME_MARKETING_BLOCKS", "2147483648"},
        {1, "ATTR_NAME_ROTATIONAL_SPEED", "-"},
        {1, "ATTR_NAME_ARRAY_DRIVE", "ATTR_VALUE_ARRAY_DRIVE_SATA_SSD"},
        {2, "ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_NVME_SSD"},
        {2, "ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_NVME"},
        {2, "ATTR_NAME_DRIVE_UNIQUE_ID", "0011223344556677"},
        {2, "ATTR_NAME_DRIVE_UNIQUE_ID_LONG", "00112233445566770000000000000000"},
        {2, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID"},
        {2, "ATTR_NAME_ARRAY_DRIVE", "ATTR_VALUE_ARRAY_DRIVE_NVME_SSD"},
        {3, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_SPARE"},
        {4, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED"},
        {4, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
        {5, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA"},
        {5, "ATTR_NAME_LAST_FAILURE_REASON", "ATTR_VALUE_LAST_FAILURE_REASON_SMART_ERROR_REPORTED"},
        {5, "ATTR_NAME_SERIAL_NUMBER", "SIMD00005"},
    };
    // A failing row does not stop the others; the drive number and attribute name in the message
    // tell which one it was.
    for (const Row& row : rows) EXPECT_EQ(attr(row.drive, row.name), row.value) << row.drive << " " << row.name;
}

// The drives are first read with a plain controller and then again after the controller's
// attributes change, so the differences come from the controller and not from the drives' replies.
TEST_F(ReadPhysicalDriveInfoSimTest, DriveFactsFollowTheController) {
    // Long product ids and drives over 2 TiB the controller reports itself.
    DevicePtr owner = discover();
    ASSERT_TRUE(owner);
    // Planted by hand so that the next visit has something stale to remove. Without it, the later
    // check for a missing boot target would pass even if the reader never cleared the attribute.
    drives[0]->setAttribute(Core::Attribute("ATTR_NAME_BOOT_TARGET", "ATTR_VALUE_BOOT_TARGET_TRUE"));
    Operations::ReadPhysicalDriveInfo reader;
    // The reader looks at this when it builds the model text, so it has to be set before the
    // visits below.
    owner->setAttribute(Core::Attribute("ATTR_NAME_DRIVE_LONG_PRODUCT_ID_SUPPORT",
                                        "ATTR_VALUE_DRIVE_LONG_PRODUCT_ID_SUPPORT_TRUE"));
    owner->setAttribute(Core::Attribute("ATTR_NAME_BOOT_VOLUME_PRIMARY", "-"));
    // This is the uniqueId of drive 2 in its full 32-digit form. The primary entry matches no
    // drive, so drive 2 can become a boot target only through the secondary one.
    owner->setAttribute(Core::Attribute("ATTR_NAME_BOOT_VOLUME_SECONDARY", "00112233445566770000000000000000"));
    // One reader serves both drives, first one that must lose its boot target and then one that
    // must gain it, so nothing may carry over from one visit to the next.
    for (std::uint32_t n : {0u, 2u}) reader.visit(dynamic_cast<Schema::PhysicalDrive&>(*drives[n]));
    // With long product ids the vendor is followed by a single space instead of being padded to
    // eight characters, as it was in the first read.
    EXPECT_EQ(attr(0, "ATTR_NAME_DRIVE_MODEL"), "KAVEL HX1200                                    ");
    // The boot target is read afresh on every visit.
    EXPECT_EQ(attr(0, "ATTR_NAME_BOOT_TARGET"), "-");
    EXPECT_EQ(attr(2, "ATTR_NAME_BOOT_TARGET"), "ATTR_VALUE_BOOT_TARGET_TRUE");
}

// The association operations run in turn on the controller, its array, every physical drive and
// the port. The test then reads the links from both ends, because a link made in one direction
// only would leave the other device without it.
TEST_F(ReadPhysicalDriveInfoSimTest, TheAssociationsLinkControllerArraySparesAndPort) {
    DevicePtr controller = discover();
    ASSERT_TRUE(controller);
    // Set by hand because the fixture does not read the controller's own information, and before
    // the first association visit so that the operations find them in place.
    controller->setAttribute(Core::Attribute("ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE"));
    controller->setAttribute(Core::Attribute("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"));
    controller->setAttribute(Core::Attribute("ATTR_NAME_LOGICAL_DRIVE_COUNT", "1"));
    // Discovery in this fixture creates no ports, so one is built here and hung below the
    // controller, where it belongs to the same tree as the drives.
    DevicePtr port(new Schema::Port("port", 3));
    controller->AddDevice(port);
    // The number 3 equals the first connector of drive 4, which is what ties the two together. It
    // is stored as an 8-bit integer, while the other attributes set in this test are text.
    port->setAttribute(Core::Attribute("ATTR_NAME_PORT_CONNECTION_NUMBER", Core::AttributeValue(std::uint8_t{3})));

    Operations::AssociationArrayControllerPhysicalDrive().visit(*controller);
    for (const auto& array : simtest::childrenOf<Schema::Array>(*controller))
        Operations::AssociationArrayPhysicalDrive().visit(*array);
    // Visiting every drive lets the spare link form from both sides: drive 3 comes to name drive
    // 1, and drive 1 names drive 3.
    for (auto& [n, drive] : drives) Operations::AssociationPhysicalDrivePhysicalDrive().visit(*drive);
    Operations::AssociationPortDevice().visit(*port);
    // Twice changes nothing.
    Operations::AssociationPortDevice().visit(*port);

    // Flattens an association into one string such as "PHYSICAL_DRIVE:4 PHYSICAL_DRIVE:5", so a
    // single comparison covers type, number, order and duplicates. Index 16 skips the prefix
    // ATTR_VALUE_TYPE_, which is 16 characters long; a shorter type value would make substr throw.
    auto members = [](const DevicePtr& device, const char* name) {
        std::string out;
        // A dash tells a missing association apart from one that exists but has no members, which
        // gives an empty string. It is wrapped in std::string because both returns of the lambda
        // must have the same type.
        if (!device->HasAssociation(name)) return std::string("-");
        auto association = device->GetAssociation(name);
        for (auto it = association->devicesBegin(); it != association->devicesEnd(); ++it)
            out += (out.empty() ? "" : " ") + (*it)->getAttributeString("ATTR_NAME_TYPE").substr(16) + ":" +
                   (*it)->getAttributeString("ATTR_NAME_DEVICE_NUMBER");
        return out;
    };
    // The scenario has a single logical drive, so the first array is the one that holds it.
    DevicePtr array = simtest::childrenOf<Schema::Array>(*controller).front();
    // Drive 5 has failed but belongs to no logical drive, so it is listed as unassigned next to
    // drive 4.
    EXPECT_EQ(members(controller, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE"), "PHYSICAL_DRIVE:4 PHYSICAL_DRIVE:5");
    EXPECT_EQ(members(array, "ASSOCIATION_DATA_DRIVE"), "PHYSICAL_DRIVE:0 PHYSICAL_DRIVE:1 PHYSICAL_DRIVE:2");
    EXPECT_EQ(members(array, "ASSOCIATION_SPARE_DRIVE"), "PHYSICAL_DRIVE:3");
    // An array has no device number attribute to show, so nothing follows the colon; the port
    // further down looks the same.
    EXPECT_EQ(members(drives[0], "ASSOCIATION_DATA_DRIVE"), "ARRAY:");
    // The pairing comes from the logical drive's activeSpareDrives and replacedDrives: drive 3
    // stands in for drive 1.
    EXPECT_EQ(members(drives[3], "ASSOCIATION_ACTIVE_SPARE"), "PHYSICAL_DRIVE:1");
    EXPECT_EQ(members(drives[1], "ASSOCIATION_ACTIVE_SPARE"), "PHYSICAL_DRIVE:3");
    // Exactly one entry, although the port was visited twice; a second visit that added the drive
    // again would print it twice.
    EXPECT_EQ(members(port, "ASSOCIATION_PORT_DEVICE"), "PHYSICAL_DRIVE:4");
    EXPECT_EQ(members(drives[4], "ASSOCIATION_PORT_DEVICE"), "PORT:");
    // Drive 5 lists no connectors in the scenario, so it must not be linked to the port at all.
    EXPECT_EQ(members(drives[5], "ASSOCIATION_PORT_DEVICE"), "-");

    // The dump is searched only for the opening of each association element. Who the members are
    // has been settled above; this shows that every kind of link reaches the XML output.
    std::string xml = simtest::dump({controller});
    for (const char* name : {"ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", "ASSOCIATION_DATA_DRIVE", "ASSOCIATION_SPARE_DRIVE",
                             "ASSOCIATION_ACTIVE_SPARE", "ASSOCIATION_PORT_DEVICE"})
        EXPECT_NE(xml.find(std::string("<Association name=\"") + name + "\""), std::string::npos) << name;
}

// One drive of each profile behind a controller that reports gas gauges,
// SED information, encryption, authentication and extended drive data.
std::string profiles() {
    // Each drive carries only the data its profile is about, which lets the others serve as
    // counterexamples: drive 1 has no NVMe log, drive 4 no gas gauge, drive 6 no SED flags. There
    // are no logical drives, so every drive is unassigned.
    return R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 128,
     "physicalDrives": [
       {"number": 0, "interface": "nvme", "media": "ssd",
        "nvmeLog": {"compositeTemperature": 320, "percentageUsed": 3, "dataUnitsRead": 513, "powerOnHours": 250,
                    "vendorLog": true, "physicalMediaUnitsWritten": 4096, "vendorLogVersion": 3}},
       {"number": 1, "media": "ssd", "gasGauge": {"powerOnHours": 250, "enduranceUsedHundredths": 300}},
       {"number": 2, "interface": "sata", "media": "ssd", "gasGauge": {"powerOnHours": 10000, "enduranceUsedHundredths": 9700}},
       {"number": 3, "media": "ssd", "gasGauge": {"powerOnHours": 10, "logFull": true}},
       {"number": 4, "sedFlags": 69633, "foreignKeyId": "FKID-0001", "resetForeignKeyId": "RKID-0002"},
       {"number": 5, "sedFlags": 331777, "foreignKeyId": "FK", "resetForeignKeyId": "RK"},
       {"number": 6, "encryption": {"keyFlags": 4, "keyName": "vault-key-7 ", "dataKeyFlags": 8},
        "writeBufferModes": ["D", "5"], "authentication": {"drive": 128, "carrier": 0}, "rpiCapable": true},
       {"number": 7, "stamped": true, "mnp": {"serviceMinutes": 119, "sectorsRead": 1000},
        "oemData": {"sku": "SKU-77", "partNumber": "PN-123"}, "sedFlags": 320,
        "authentication": {"drive": 2, "carrier": 5}}]}]}]})";
}

TEST_F(ReadPhysicalDriveInfoSimTest, EachDriveProfileCarriesItsHealthAndSecurityAttributes) {
    // Passed through discoverIn so that the controller already claims these abilities when its
    // drives are read for the first time. ASSERT_TRUE stops the test if there is no controller,
    // before the table would report every row as missing.
    ASSERT_TRUE(discoverIn(profiles(), {{"ATTR_NAME_GASGAUGE_SUPPORTED", "ATTR_VALUE_GASGAUGE_SUPPORTED_TRUE"},
                                        {"ATTR_NAME_SED_INFO_SUPPORTED", "ATTR_VALUE_SED_INFO_SUPPORTED_TRUE"},
                                        {"ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE"},
                                        {"ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT",
                                         "ATTR_VALUE_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT_TRUE"},
                                        {"ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED",
                                         "ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE"},
                                        {"ATTR_NAME_EXTENDED_DRIVE_DATA_SUPPORTED",
                                         "ATTR_VALUE_EXTENDED_DRIVE_DATA_SUPPORTED_TRUE"}}));
    // Guards the table: with a drive missing, its rows that expect "-" would pass for the wrong
    // reason.
    ASSERT_EQ(drives.size(), 8u);
    struct Row {
        std::uint32_t drive;
        const char* name;
        const char* value;
    };
    // NVMe counters are printed as 32 hexadecimal digits: 513 is 201, 250 is FA. Days until
    // wear-out extend the wear so far: 3 percent in 250 hours leaves 250 / 3 x 97 = 8083 hours, or
    // 336 days, and 97 percent in 10000 hours leaves 309 hours, or 12 days, which sets the 56-day
    // warning. With the log full, drive 3 publishes neither value. Key identifiers appear as text
    // or as byte values, where "FK" becomes 464B. Service time is cut to whole hours, so 119
    // minutes give 1.
    const Row rows[] = {
        // NVMe: both logs.
        {0, "ATTR_NAME_DRIVE_HEALTH_LOG_SUPPORT", "ATTR_VALUE_DRIVE_HEALTH_LOG_SUPPORT_TRUE"},
        {0, "ATTR_NAME_DRIVE_HEALTH_LOG_EXTENDED_SUPPORT", "ATTR_VALUE_DRIVE_HEALTH_LOG_EXTENDED_SUPPORT_TRUE"},
        {0, "ATTR_NAME_LOG1_COMPOSITE_TEMP", "320"},
        {0, "ATTR_NAME_LOG1_PERCENTAGE_USED", "3"},
        {0, "ATTR_NAME_LOG1_AVAILABLE_SPARE", "100"},
        {0, "ATTR_NAME_LOG1_DATA_UNITS_READ", "00000000000000000000000000000201"},
        {0, "ATTR_NAME_LOG1_POWER_ON_HOURS", "000000000000000000000000000000FA"},
        {0, "ATTR_NAME_LOG2_PHYSICAL_MEDIA_UNITS_WRITTEN", "00000000000000000000000000001000"},
        {0, "ATTR_NAME_LOG2_LOG_PAGE_VERSION", "3"},
        {1, "ATTR_NAME_LOG1_COMPOSITE_TEMP", "-"},
        // Gas gauges: wear and days.
        {1, "ATTR_NAME_EXINFO_SUPPORTED", "ATTR_VALUE_EXINFO_SUPPORTED_TRUE"},
        {1, "ATTR_NAME_EXINFO_POWER_ON_HOURS", "250"},
        {1, "ATTR_NAME_EXINFO_SSD_UTILIZATION", "3.000000"},
        {1, "ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT", "336"},
        {1, "ATTR_NAME_EXINFO_HAS_56DAY_WARNING", "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE"},
        {1, "ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING", "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE"},
        {2, "ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT", "12"},
        {2, "ATTR_NAME_EXINFO_HAS_56DAY_WARNING", "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE"},
        {2, "ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING", "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT"},
        {3, "ATTR_NAME_EXINFO_LOG_FULL", "ATTR_VALUE_EXINFO_LOG_FULL_TRUE"},
        {3, "ATTR_NAME_EXINFO_SSD_UTILIZATION", "-"},
        {3, "ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT", "-"},
        {4, "ATTR_NAME_EXINFO_SUPPORTED", "-"},
        // SEDs: flags and foreign key identifiers, as text and as bytes.
        {4, "ATTR_NAME_DRIVE_FEATURE_SED", "ATTR_VALUE_DRIVE_FEATURE_SED_TRUE"},
        {4, "ATTR_NAME_DRIVE_MANAGED_SED_IS_FOREIGN_OWNED", "ATTR_VALUE_DRIVE_MANAGED_SED_IS_FOREIGN_OWNED_TRUE"},
        {4, "ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_DRIVE_NEEDS_RESET_KEY",
         "ATTR_VALUE_DRIVE_MANAGED_SED_FOREIGN_DRIVE_NEEDS_RESET_KEY_TRUE"},
        {4, "ATTR_NAME_DRIVE_MANAGED_SED_IS_OPAL", "ATTR_VALUE_DRIVE_MANAGED_SED_IS_OPAL_FALSE"},
        {4, "ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_MASTER_KEY_IDENTIFIER", "FKID-0001"},
        {4, "ATTR_NAME_DRIVE_MANAGED_SED_RESET_FOREIGN_MASTER_KEY_IDENTIFIER", "RKID-0002"},
        {5, "ATTR_NAME_DRIVE_MANAGED_SED_USED_UNDER_REMOTE", "ATTR_VALUE_DRIVE_MANAGED_SED_USED_UNDER_REMOTE_TRUE"},
        {5, "ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_MASTER_KEY_IDENTIFIER", "464B"},
        {5, "ATTR_NAME_DRIVE_MANAGED_SED_RESET_FOREIGN_MASTER_KEY_IDENTIFIER", "524B"},
        {6, "ATTR_NAME_DRIVE_FEATURE_SED", "-"},
        // Encryption, download modes, authentication, parity initialization.
        {6, "ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE", "ATTR_VALUE_ENCRYPTION_ENCRYPTED_DRIVE_TRUE"},
        {6, "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY", "ATTR_VALUE_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY_TRUE"},
        {6, "ATTR_NAME_ENCRYPTION_DRIVE_KEY_NAME", "vault-key-7"},
        {6, "ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE", "ATTR_VALUE_ENCRYPTION_DATA_KEYS_VOLATILE_TRUE"},
        {6, "ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE_BACKUP", "ATTR_VALUE_ENCRYPTION_DATA_KEYS_VOLATILE_BACKUP_FALSE"},
        {6, "ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D", "ATTR_VALUE_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D_TRUE"},
        {6, "ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_E", "-"},
        {6, "ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_5", "ATTR_VALUE_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_5_TRUE"},
        {6, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS", "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK"},
        {6, "ATTR_NAME_DRIVE_AUTHENTICATION_STATUS", "ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK"},
        {6, "ATTR_NAME_RPI_CAPABLE", "ATTR_VALUE_RPI_CAPABLE_TRUE"},
        {7, "ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE", "ATTR_VALUE_ENCRYPTION_ENCRYPTED_DRIVE_FALSE"},
        {7, "ATTR_NAME_ENCRYPTION_DRIVE_KEY_NAME", "-"},
        {7, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS", "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL"},
        {7, "ATTR_NAME_DRIVE_AUTHENTICATION_STATUS", "ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL"},
        {7, "ATTR_NAME_RPI_CAPABLE", "ATTR_VALUE_RPI_CAPABLE_FALSE"},
        // SED qualification on any controller; MNP statistics; OEM data.
        {7, "ATTR_NAME_DRIVE_SED_QUAL", "ATTR_VALUE_DRIVE_SED_QUAL_FAILED_LOCKING_ENABLED"},
        {7, "ATTR_NAME_MNP_SERVICE_HOURS", "1"},
        {7, "ATTR_NAME_MNP_SECTORS_READ", "1000"},
        {7, "ATTR_NAME_MNP_PREDICTIVE_FAILURES", "0"},
        {6, "ATTR_NAME_MNP_SERVICE_HOURS", "-"},
        {7, "ATTR_NAME_PHYSICAL_DRIVE_OEM_ID_1_SKU", "SKU-77"},
        {7, "ATTR_NAME_PHYSICAL_DRIVE_OEM_ID_1_PART_NUMBER", "PN-123"},
        {6, "ATTR_NAME_PHYSICAL_DRIVE_OEM_ID_1_SKU", "-"},
        {7, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
    };
    // Rows are independent, so one run shows every attribute that differs, each with its drive
    // number and name.
    for (const Row& row : rows) EXPECT_EQ(attr(row.drive, row.name), row.value) << row.drive << " " << row.name;
}

}  // namespace
