// Below one simulated array controller: the mirror and parity groups of
// RAID 1, 10, 50 and 60 logical drives, an external array controller and a
// volume of its array, the disks the operating system sees with their
// partitions, the controller's sensors and its surface-scan task.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../simulated_server.h"
#include "discovery_test_devices.h"
#include "varn/operations/discovery/discover_array.h"
#include "varn/operations/discovery/discover_disk_extent.h"
#include "varn/operations/discovery/discover_external_array_controller.h"
#include "varn/operations/discovery/discover_logical_drive.h"
#include "varn/operations/discovery/discover_mirror_group.h"
#include "varn/operations/discovery/discover_parity_group.h"
#include "varn/operations/discovery/discover_remote_volumes.h"
#include "varn/operations/discovery/discover_sensors.h"
#include "varn/operations/discovery/discover_storage_volume.h"
#include "varn/operations/discovery/discover_tasks.h"
#include "varn/schema/array.h"
#include "varn/schema/disk_extent.h"
#include "varn/schema/drive_group.h"
#include "varn/schema/external_array_controller.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/remote_volume.h"
#include "varn/schema/sensor.h"
#include "varn/schema/storage_volume.h"
#include "varn/schema/tasks.h"

namespace {

using simtest::Devices;
using simtest::DevicePtr;

// Logical drives: 0 RAID 1 on drives 0 and 1, 1 RAID 10 on 2 to 5, 2 RAID 50
// on 6 to 11 (two parity groups), 3 RAID 60 on 12 to 19 (two parity
// groups). External controller 200 (box index 2) answers its
// identification page from the drive placed at its LUN; the external
// volume 5 lies in remote box 3. Two disks of the operating system: a GPT
// disk with two partitions and an MBR disk with one.
const char* kServer = R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "slot": 2, "location": "PCI bus 2, device 0, function 0", "description": "Kavel Array R4210 Controller",
   "devices": [
     {"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 128 MEMBERS,
      "physicalDrives": [{"number": 0, "count": 20}],
      "logicalDrives": [
        {"number": 0, "blocks": 4096, "raid": "1", "dataDrives": [0, 1]},
        {"number": 1, "blocks": 4096, "raid": "10", "dataDrives": [2, 3, 4, 5]},
        {"number": 2, "blocks": 4096, "raid": "50", "dataDrives": [6, 7, 8, 9, 10, 11]},
        {"number": 3, "blocks": 4096, "raid": "60", "dataDrives": [12, 13, 14, 15, 16, 17, 18, 19]}],
      "logicalLuns": [{"number": 0, "count": 4},
                      {"lunAddress": "0500034001000000", "identifier": "6000B5A0000000000000000100000105"}],
      "surfaceAnalysis": {"delay": 25},
      "sensors": [{"location": "inletAmbient", "current": 24, "highest": 31},
                  {"location": "asic", "current": 61, "highest": 70},
                  {"location": "cache", "current": 45, "highest": 52},
                  {"location": "capacitor", "current": 33, "highest": 35, "controllerReading": false},
                  {"location": 9, "current": 4294967295, "highest": 4294967295}],
      "externalControllers": [{"number": 200, "lunAddress": "C800000200000000", "vendorId": "KAVEL",
                               "productId": "EXT ARRAY X2", "firmwareVersion": "2.10", "port": "2E",
                               "wwid": "5000B5A0000EA0C8", "ports": ["1E", "2E"], "activePort": 1}]},
     {"kind": "sasDrive", "name": "ext200", "lunAddress": "C800000200000000",
      "vpdPages": {"83": "00830030010300085000B5A0000EA001010300085000B5A0000EE00202000014000000000000000000000000000000000A000007"}}],
   "disks": [
     {"name": "ld0", "number": 1, "instanceId": "SCSI\\DISK&VEN_KAVEL&PROD_LOGICAL_VOLUME\\5&AA&0&000000",
      "vendor": "KAVEL", "product": "LOGICAL VOLUME", "revision": "4.11", "serialNumber": "PDNLH0BRH9A0KK",
      "busType": "raid", "blocks": 4096, "blockSize": 512,
      "identifiers": [{"type": "naa", "value": "6000B5A0000000000000000000000000"}],
      "partitionStyle": "gpt",
      "partitions": [{"type": "basicData", "offset": 1048576, "length": 1048576, "name": "Data",
                      "id": "{7C0D2E11-8A3F-4B52-9E64-1F0A3B2C4D60}"},
                     {"type": "recovery", "offset": 2097152, "length": 4096, "name": "Recovery",
                      "id": "{7C0D2E11-8A3F-4B52-9E64-1F0A3B2C4D61}"}]},
     {"name": "ld1", "number": 2, "instanceId": "SCSI\\DISK&VEN_KAVEL&PROD_LOGICAL_VOLUME\\5&AA&0&000100",
      "vendor": "KAVEL", "product": "LOGICAL VOLUME", "revision": "4.11", "serialNumber": "PDNLH0BRH9A0KL",
      "busType": "raid", "blocks": 4096, "blockSize": 4096,
      "partitionStyle": "mbr", "mbrSignature": "0x8A1B52C0",
      "partitions": [{"type": "0x07", "offset": 32768, "length": 8192000}]}]}]})";

// Puts extra JSON members into the raidController object of kServer. The marker is the 8
// characters of " MEMBERS" with its leading blank, right after "maxPhysicalDrives": 128, so a
// non-empty argument must begin with a comma and must not end with one. The empty default just
// removes the marker.
std::string server(const std::string& members = {}) {
    std::string text = kServer;
    text.replace(text.find(" MEMBERS"), 8, members);
    return text;
}

// Level texts keyed by logical drive number. They must stay in step with the "raid" values in
// kServer: discoverGroups() looks levels up with at(), which throws for a drive number that has no
// entry.
const std::map<std::uint16_t, std::string> kRaidLevels = {
    {0, "ATTR_VALUE_RAID_1"}, {1, "ATTR_VALUE_RAID_10"}, {2, "ATTR_VALUE_RAID_50"}, {3, "ATTR_VALUE_RAID_60"}};

// A test calls start() first, then the discovery helpers or single operations, and checks the tree
// that grew below the controller.
class ControllerExtras : public simtest::SimulatedServer {
protected:
    void SetUp() override { SimulatedServer::SetUp(); }

    // Returns void because ASSERT_TRUE can only be used in a function without a result. The two
    // attributes at the end stand in for controller readers that are not run here; a test that
    // needs other values overwrites them after this call.
    void start(const std::string& text) {
        ASSERT_TRUE(load(text, [] {
            // One registration for each kind of child the tests look up below the controller; a
            // new kind of child needs its own line here.
            Core::addDeviceClass<Schema::Array>("Schema::Array");
            Core::addDeviceClass<Schema::LogicalDrive>("Schema::LogicalDrive");
            Core::addDeviceClass<Schema::MirrorGroup>("Schema::MirrorGroup");
            Core::addDeviceClass<Schema::ParityGroup>("Schema::ParityGroup");
            Core::addDeviceClass<Schema::ExternalArrayController>("Schema::ExternalArrayController");
            Core::addDeviceClass<Schema::RemoteVolume>("Schema::RemoteVolume");
            Core::addDeviceClass<Schema::StorageVolume>("Schema::StorageVolume");
            Core::addDeviceClass<Schema::DiskExtent>("Schema::DiskExtent");
            Core::addDeviceClass<Schema::Sensor>("Schema::Sensor");
            Core::addDeviceClass<Schema::Tasks>("Schema::Tasks");
        }));
        // kServer describes a single adapter, so the first controller is the one under test; at()
        // throws if the load produced none.
        controller = controllers().at(0);
        // What the controller information readers publish.
        DiscoveryTest::set(controller, "ATTR_NAME_BMIC_SENSOR_SUPPORTED", "ATTR_VALUE_BMIC_SENSOR_SUPPORTED_TRUE");
        // Matches the 20 drives kServer declares. The filter of the storage volume discovery
        // refuses a controller where this count is absent or "0".
        DiscoveryTest::set(controller, "ATTR_NAME_PHYSICAL_DRIVE_COUNT", "20");
    }
    // The cast to a reference throws std::bad_cast if the device is of another class. It
    // dereferences the controller, so start() has to come first.
    Schema::ArrayController& arrayController() { return dynamic_cast<Schema::ArrayController&>(*controller); }

    // An EXPECT rather than an ASSERT: a failed step is reported with its name and the steps after
    // it still run.
    static void expectSuccess(const Core::OperationReturn& result, const char* what) {
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS") << what;
    }

    // Arrays and logical drives (with the RAID level the logical-drive
    // reader publishes), then the groups of each logical drive.
    void discoverGroups() {
        // The order follows the tree: logical drives are discovered from an array and groups from
        // a logical drive, so each level must exist before the next loop walks it.
        expectSuccess(Operations::DiscoverArray().visit(arrayController()), "arrays");
        for (const auto& array : simtest::childrenOf<Schema::Array>(*controller)) {
            expectSuccess(Operations::DiscoverLogicalDrive().visit(dynamic_cast<Schema::Array&>(*array)), "drives");
            for (const auto& drive : simtest::childrenOf<Schema::LogicalDrive>(*array)) {
                auto& logicalDrive = dynamic_cast<Schema::LogicalDrive&>(*drive);
                // The level decides how the mirror-pair entries are turned into groups, so it has
                // to be set before the two group discoveries run.
                DiscoveryTest::set(drive, "ATTR_NAME_RAID",
                                   kRaidLevels.at(Schema::LogicalDrive::GetDriveNumber(drive.get())));
                // Both discoveries run on each drive whatever its level, and both must report
                // success even where they add no group: drive 0 (RAID 1) gets no parity group,
                // drives 2 and 3 (RAID 50 and 60) get no mirror group.
                expectSuccess(Operations::DiscoverMirrorGroup().visit(logicalDrive), "mirror groups");
                expectSuccess(Operations::DiscoverParityGroup().visit(logicalDrive), "parity groups");
            }
        }
    }

    // Covers what hangs directly below the controller, plus the extents of the disks. It does not
    // depend on discoverGroups(), but the expected dump needs both.
    void discoverTheRest() {
        expectSuccess(Operations::DiscoverSensors().visit(arrayController()), "sensors");
        expectSuccess(Operations::DiscoverTasks().visit(arrayController()), "tasks");
        expectSuccess(Operations::DiscoverExternalArrayController().visit(arrayController()), "external");
        expectSuccess(Operations::DiscoverRemoteVolumes().visit(arrayController()), "remote volumes");
        expectSuccess(Operations::DiscoverStorageVolume().visit(arrayController()), "storage volumes");
        // Extents are discovered per storage volume, so this loop has to follow the volume
        // discovery, whose children it walks.
        for (const auto& volume : simtest::childrenOf<Schema::StorageVolume>(*controller))
            expectSuccess(Operations::DiscoverDiskExtent().visit(dynamic_cast<Schema::StorageVolume&>(*volume)),
                          "extents");
    }

    // Set by start(); the other helpers work on it.
    DevicePtr controller;
};

// Compares the whole tree with a stored dump, then checks separately which physical drives each
// group holds.
TEST_F(ControllerExtras, TheControllerTreeMatchesTheExpectedDump) {
    start(server());
    discoverGroups();
    discoverTheRest();
    // Kept in a variable so that a mismatch also prints the complete dump as it came out, which is
    // easier to compare with the stored file than the assertion's own text.
    const std::string got = simtest::dump({controller});
    // The directory macro has to expand to a string literal, because it is joined with the path by
    // literal concatenation at compile time.
    EXPECT_EQ(got, simtest::readFile(CORVEX_TEST_DATA_DIR "/varn/operations/discovery/data/controller_extras.xml"))
        << got;

    // The drives of each group, which the dump does not show: "LD 1 MG 0"
    // -> "2,3".
    std::map<std::string, std::string> members;
    // Builds one map over both kinds of group. The label carries the logical drive number because
    // group numbers start again at 0 for each drive.
    for (const auto& array : simtest::childrenOf<Schema::Array>(*controller))
        for (const auto& drive : simtest::childrenOf<Schema::LogicalDrive>(*array)) {
            const std::string ld = "LD " + drive->getAttributeString("ATTR_NAME_DRIVE_NUMBER");
            // Generic because mirror and parity groups are separate classes that both offer
            // GetDriveNumbers(). Drives are joined in the order the group returns them, so the
            // comparison below checks their order too.
            auto list = [](auto& group) {
                std::string out;
                for (std::uint16_t n : group.GetDriveNumbers()) out += (out.empty() ? "" : ",") + std::to_string(n);
                return out;
            };
            for (const auto& g : simtest::childrenOf<Schema::MirrorGroup>(*drive))
                members[ld + " MG " + g->getAttributeString("ATTR_NAME_MIRROR_GROUP_NUMBER")] =
                    list(dynamic_cast<Schema::MirrorGroup&>(*g));
            for (const auto& g : simtest::childrenOf<Schema::ParityGroup>(*drive))
                members[ld + " PG " + g->getAttributeString("ATTR_NAME_PARITY_GROUP_NUMBER")] =
                    list(dynamic_cast<Schema::ParityGroup&>(*g));
        }
    // RAID 10 is the level with both kinds. On drives 2 to 5 the mirror groups are the two sides,
    // "2,3" and "4,5", while the parity groups pair each drive with its partner, 2 with 4 and 3
    // with 5. RAID 50 splits its six drives into two groups of three, RAID 60 its eight into two
    // of four.
    const std::map<std::string, std::string> expected = {
        {"LD 0 MG 0", "0"},           {"LD 0 MG 1", "1"},           {"LD 1 MG 0", "2,3"},
        {"LD 1 MG 1", "4,5"},         {"LD 1 PG 0", "2,4"},         {"LD 1 PG 1", "3,5"},
        {"LD 2 PG 0", "6,7,8"},       {"LD 2 PG 1", "9,10,11"},     {"LD 3 PG 0", "12,13,14,15"},
        {"LD 3 PG 1", "16,17,18,19"},
    };
    // Comparing whole maps also fails on a surplus group, which looking up the expected labels one
    // by one would not notice.
    EXPECT_EQ(members, expected);
}

// A second pass over an already filled tree must find the existing children again; a duplicated,
// lost or changed child would alter the dump.
TEST_F(ControllerExtras, RediscoveryMergesIntoTheSameChildren) {
    start(server());
    discoverGroups();
    discoverTheRest();
    // Taken before the second pass, since that pass works on the same controller object.
    const std::string first = simtest::dump({controller});
    discoverGroups();
    discoverTheRest();
    EXPECT_EQ(simtest::dump({controller}), first);
}

// Lack of sensor support is a normal condition: the discovery reports success and adds nothing.
TEST_F(ControllerExtras, WithoutSensorSupportNoSensorCommandIsSent) {
    start(server());
    // Overrides the TRUE that start() has set, so it must come after it.
    DiscoveryTest::set(controller, "ATTR_NAME_BMIC_SENSOR_SUPPORTED", "ATTR_VALUE_BMIC_SENSOR_SUPPORTED_FALSE");
    expectSuccess(Operations::DiscoverSensors().visit(arrayController()), "sensors");
    EXPECT_TRUE(simtest::childrenOf<Schema::Sensor>(*controller).empty());
    EXPECT_FALSE(controller->hasAttribute("ATTR_NAME_CONTROLLER_TEMPERATURE"));
    // Checks the commands the simulated controller received, so a sensor command whose reply was
    // merely ignored would fail here as well. 78 is the sensor opcode, the one the next test
    // refuses.
    for (const std::string& opcode : bmicOpcodes("r4210")) EXPECT_NE(opcode, "78");
}

// Refusals are treated differently: for groups, sensors and the task they only mean less data,
// while for an external controller the refusal becomes the result of the discovery.
TEST_F(ControllerExtras, RefusedCommandsLeaveSuccessAndTheTaskWithoutStatus) {
    // The controller refuses the surface status, the sensors, the mirror
    // pairs and the external controller's identify.
    std::string faults = R"(, "faults": [)";
    // The fourth character decides about the comma: it is '0' only in "0x70", the first entry, so
    // the other three get a comma in front. This holds as long as the first opcode is the only one
    // in the list that ends in 0.
    for (const char* opcode : {"0x70", "0x78", "0x5D", "0x15"})
        faults += std::string(opcode[3] == '0' ? "" : ",") + R"({"opcode": "0x26", "bmicOpcode": ")" + opcode +
                  R"(", "reply": "checkCondition", "sense": {"key": 5, "asc": "0x24", "ascq": 0}})";
    // The added bracket closes the faults array opened above. The string begins with a comma, as
    // server() requires.
    start(server(faults + "]"));
    // Its own checks already expect success from both group discoveries, although the mirror pairs
    // are refused.
    discoverGroups();
    expectSuccess(Operations::DiscoverSensors().visit(arrayController()), "sensors");
    expectSuccess(Operations::DiscoverTasks().visit(arrayController()), "tasks");

    Devices tasks = simtest::childrenOf<Schema::Tasks>(*controller);
    // An ASSERT because the next lines index the list.
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]->getAttributeString("ATTR_NAME_TASK_NAME"), "SurfaceScan");
    // The task itself is still published; only the status, which comes from the refused command,
    // is left out.
    EXPECT_FALSE(tasks[0]->hasAttribute("ATTR_NAME_TASK_STATUS"));
    EXPECT_TRUE(simtest::childrenOf<Schema::Sensor>(*controller).empty());
    EXPECT_FALSE(controller->hasAttribute("ATTR_NAME_CONTROLLER_TEMPERATURE"));
    // Holds for RAID 50 and 60 too, since parity groups are worked out from the same mirror-pair
    // entries that were refused.
    for (const auto& array : simtest::childrenOf<Schema::Array>(*controller))
        for (const auto& drive : simtest::childrenOf<Schema::LogicalDrive>(*array))
            EXPECT_TRUE(simtest::children(*drive).empty());

    // The refused identify is the external discovery's result.
    const Core::OperationReturn external = Operations::DiscoverExternalArrayController().visit(arrayController());
    EXPECT_EQ(external.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
    // The sense key 5 from the fault list is passed through to the caller as decimal text.
    EXPECT_EQ(external.getAttributeString("ATTR_NAME_SCSI_SENSE_KEY"), "5");
    EXPECT_TRUE(simtest::childrenOf<Schema::ExternalArrayController>(*controller).empty());
}

// The filter answers whether the operation applies to a device at all; for an array controller it
// goes by the drive count, for a host bus adapter by the drives below it.
TEST_F(ControllerExtras, StorageVolumeFilterNeedsPhysicalDrives) {
    start(server());
    Operations::DiscoverStorageVolume volumes;
    // Available at first because start() has set the count to 20.
    EXPECT_TRUE(volumes.pFilterImpl()->apply(controller).available);
    controller->removeAttribute("ATTR_NAME_PHYSICAL_DRIVE_COUNT");
    Core::FilterReturn none = volumes.pFilterImpl()->apply(controller);
    EXPECT_FALSE(none.available);
    EXPECT_EQ(none.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    // A count that is present but zero is refused just like an absent one.
    DiscoveryTest::set(controller, "ATTR_NAME_PHYSICAL_DRIVE_COUNT", "0");
    EXPECT_FALSE(volumes.pFilterImpl()->apply(controller).available);

    // A host bus adapter needs a non-RAID drive below it.
    DevicePtr adapter = DiscoveryTest::attach(root, new DiscoveryTest::TestAdapter("h0"));
    EXPECT_FALSE(volumes.pFilterImpl()->apply(adapter).available);
    DevicePtr drive = DiscoveryTest::attach(adapter, new DiscoveryTest::TestDrive("d0"));
    // The type is set before the filter is asked again, because it is what marks the drive as a
    // non-RAID one.
    DiscoveryTest::set(drive, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE");
    EXPECT_TRUE(volumes.pFilterImpl()->apply(adapter).available);

    // "raid" is the bus type kServer's disks report; it has no text of its own here and becomes
    // OTHER.
    EXPECT_EQ(Operations::volumeBusTypeText("SCSIPT"), "ATTR_VALUE_VOLUME_BUS_TYPE_SCSI");
    EXPECT_EQ(Operations::volumeBusTypeText("raid"), "ATTR_VALUE_VOLUME_BUS_TYPE_OTHER");
}

}  // namespace
