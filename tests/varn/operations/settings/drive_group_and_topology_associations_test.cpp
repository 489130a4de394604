// The association operations that follow a controller's drive groups and
// topology, against the simulated controller: mirror and parity groups to
// their drives, arrays to the drives they are leaving, storage volumes to
// what backs them by the controller's mode, remote volumes to their
// external controller, enclosures to the ports they hang on, and the
// actuators of one drive to each other.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../simulated_server.h"
#include "varn/operations/discovery/discover_array.h"
#include "varn/operations/discovery/discover_external_array_controller.h"
#include "varn/operations/discovery/discover_logical_drive.h"
#include "varn/operations/discovery/discover_mirror_group.h"
#include "varn/operations/discovery/discover_parity_group.h"
#include "varn/operations/discovery/discover_physical_drive.h"
#include "varn/operations/discovery/discover_remote_volumes.h"
#include "varn/operations/discovery/discover_storage_enclosure.h"
#include "varn/operations/discovery/discover_storage_volume.h"
#include "varn/operations/settings/association_array_physical_drive.h"
#include "varn/operations/settings/association_drive_group_physical_drive.h"
#include "varn/operations/settings/association_multi_actuator_physical_drive.h"
#include "varn/operations/settings/association_remote_volume_external_controller.h"
#include "varn/operations/settings/association_storage_enclosure_port.h"
#include "varn/operations/settings/association_storage_volume_device.h"
#include "varn/schema/array.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/drive_group.h"
#include "varn/schema/external_array_controller.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/physical_drive.h"
#include "varn/schema/port.h"
#include "varn/schema/remote_volume.h"
#include "varn/schema/storage_enclosure.h"
#include "varn/schema/storage_volume.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;

// Logical drive 0: RAID 10 on drives 0 to 3, whose original configuration
// also held drive 10 (being moved out); logical drive 1: RAID 50 on drives
// 4 to 9 (two parity groups). Drive 11 is unassigned. Boxes 0 and 1 hang
// on ports "1I" (long name "CN0") and "2I". External controller 200 and a
// volume behind it; one disk of the operating system on logical drive 0.
const char* kServer = R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "devices": [
     {"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 128,
      "physicalDrives": [{"number": 0, "count": 12}],
      "logicalDrives": [
        {"number": 0, "blocks": 4096, "raid": "10", "dataDrives": [0, 1, 2, 3]},
        {"number": 1, "blocks": 4096, "raid": "50", "dataDrives": [4, 5, 6, 7, 8, 9]}],
      "originalConfigurations": [{"logicalDrive": 0, "dataDrives": [0, 1, 2, 3, 10]}],
      "enclosureBoxes": [{"boxIndex": 0, "port": "1I", "longPort": " CN0"},
                         {"boxIndex": 1, "port": "2I"}],
      "logicalLuns": [{"number": 0, "count": 2},
                      {"lunAddress": "0500024001000000", "identifier": "6000B5A0000000000000000100000105"}],
      "externalControllers": [{"number": 200, "lunAddress": "C800000200000000", "vendorId": "KAVEL",
                               "productId": "EXT ARRAY X2", "firmwareVersion": "2.10", "port": "2E",
                               "wwid": "5000B5A0000EA0C8", "ports": ["1E", "2E"], "activePort": 1}]},
     {"kind": "sasDrive", "name": "ext200", "lunAddress": "C800000200000000",
      "vpdPages": {"83": "00830030010300085000B5A0000EA001010300085000B5A0000EE00202000014000000000000000000000000000000000A000007"}}],
   "disks": [
     {"name": "ld0", "number": 1, "instanceId": "SCSI\\DISK&VEN_KAVEL&PROD_LOGICAL_VOLUME\\5&AA&0&000000",
      "vendor": "KAVEL", "product": "LOGICAL VOLUME", "revision": "4.11", "serialNumber": "PDNLH0BRH9A0KK",
      "busType": "raid", "blocks": 4096, "blockSize": 512,
      "identifiers": [{"type": "naa", "value": "6000B5A0000000000000000000000000"}]}]}]})";

// Levels by logical drive number, matching kServer. start() looks them up with at(), which throws
// for a number not listed here, so a new logical drive in kServer needs an entry.
const std::map<std::uint16_t, std::string> kRaidLevels = {{0, "ATTR_VALUE_RAID_10"}, {1, "ATTR_VALUE_RAID_50"}};

// "TYPE:key" of each device of an association, in its order; "-" without
// the association.
std::string members(const DevicePtr& device, const char* name) {
    // No association and an empty one print differently: the first gives "-", the second an empty
    // text.
    if (!device->HasAssociation(name)) return "-";
    std::string out;
    auto association = device->GetAssociation(name);
    for (auto it = association->devicesBegin(); it != association->devicesEnd(); ++it) {
        const std::string type = (*it)->getAttributeString("ATTR_NAME_TYPE");
        // The device number comes first, then the port name. A device with neither keeps the bare
        // colon, which is why arrays, logical drives and volumes are expected as "ARRAY:" or
        // "LOGICAL_DRIVE:".
        std::string key = (*it)->hasAttribute("ATTR_NAME_DEVICE_NUMBER") ? (*it)->getAttributeString("ATTR_NAME_DEVICE_NUMBER")
                          : (*it)->hasAttribute("ATTR_NAME_PORT_NAME") ? (*it)->getAttributeString("ATTR_NAME_PORT_NAME")
                                                                        : "";
        // Keeps what follows "TYPE_", so a type value ending in TYPE_PORT prints as "PORT". The
        // value has to contain that text for the cut to be right.
        out += (out.empty() ? "" : " ") + type.substr(type.find("TYPE_") + 5) + ":" + key;
    }
    return out;
}

void set(const DevicePtr& device, const char* name, const std::string& value) {
    device->setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Holds the discovered controller and its drives for the tests. Both members are empty until
// start() has run, so each test calls it first.
class TopologyAssociations : public simtest::SimulatedServer {
protected:
    // Builds the whole device tree by running the discovery operations from parent to child:
    // arrays, then logical drives below them, then the groups below those. No association
    // operation runs here, so the tests begin without the links they check.
    void start() {
        // Registers each class under its name as a string, for the devices that the discovery
        // below adds. In Google Test a failed ASSERT in a helper leaves only the helper, not the
        // test that called it.
        ASSERT_TRUE(load(kServer, [] {
            Core::addDeviceClass<Schema::Array>("Schema::Array");
            Core::addDeviceClass<Schema::LogicalDrive>("Schema::LogicalDrive");
            Core::addDeviceClass<Schema::PhysicalDrive>("Schema::PhysicalDrive");
            Core::addDeviceClass<Schema::DriveCage>("Schema::DriveCage");
            Core::addDeviceClass<Schema::MirrorGroup>("Schema::MirrorGroup");
            Core::addDeviceClass<Schema::ParityGroup>("Schema::ParityGroup");
            Core::addDeviceClass<Schema::ExternalArrayController>("Schema::ExternalArrayController");
            Core::addDeviceClass<Schema::RemoteVolume>("Schema::RemoteVolume");
            Core::addDeviceClass<Schema::StorageVolume>("Schema::StorageVolume");
            Core::addDeviceClass<Schema::StorageEnclosure>("Schema::StorageEnclosure");
            Core::addDeviceClass<Schema::Port>("Schema::Port");
        }));
        controller = controllers().at(0);
        auto& array = dynamic_cast<Schema::ArrayController&>(*controller);
        Operations::DiscoverArray().visit(array);
        Operations::DiscoverPhysicalDrive().visit(array);
        // Logical drives are discovered by visiting an array, so the arrays must exist before this
        // loop.
        for (const auto& a : simtest::childrenOf<Schema::Array>(*controller)) {
            Operations::DiscoverLogicalDrive().visit(dynamic_cast<Schema::Array&>(*a));
            for (const auto& ld : simtest::childrenOf<Schema::LogicalDrive>(*a)) {
                // The RAID level is written by the test and has to be in place before the two
                // group visits: logical drive 0 gets RAID 10 and logical drive 1 gets RAID 50.
                auto& logical = dynamic_cast<Schema::LogicalDrive&>(*ld);
                set(ld, "ATTR_NAME_RAID", kRaidLevels.at(Schema::LogicalDrive::GetDriveNumber(ld.get())));
                Operations::DiscoverMirrorGroup().visit(logical);
                Operations::DiscoverParityGroup().visit(logical);
            }
        }
        Operations::DiscoverStorageEnclosure().visit(array);
        Operations::DiscoverExternalArrayController().visit(array);
        Operations::DiscoverRemoteVolumes().visit(array);
        Operations::DiscoverStorageVolume().visit(array);
        // Drives are collected from two levels, the controller itself and each of its arrays, so a
        // test can reach a drive by number wherever it hangs.
        for (const auto& d : simtest::childrenOf<Schema::PhysicalDrive>(*controller))
            drives[dynamic_cast<Schema::PhysicalDrive&>(*d).GetDeviceNumber()] = d;
        for (const auto& a : simtest::childrenOf<Schema::Array>(*controller))
            for (const auto& d : simtest::childrenOf<Schema::PhysicalDrive>(*a))
                drives[dynamic_cast<Schema::PhysicalDrive&>(*d).GetDeviceNumber()] = d;
    }

    DevicePtr controller;
    // Keyed by device number, 0 to 11 for kServer. Looking up another number with [] would insert
    // a null pointer.
    std::map<std::uint32_t, DevicePtr> drives;
};

// Runs the array and group operations over the complete tree, then compares the groups as one map
// and the array's links one by one. At the end it gives a mirror group to the parity operation.
TEST_F(TopologyAssociations, DrivesJoinTheirGroupsAndTheArrayTheyAreLeaving) {
    start();
    // Checks that discovery found every drive before the test indexes the map by number.
    ASSERT_EQ(drives.size(), 12u);
    // Keys such as "LD0 MG1" combine the logical drive number with the kind and number of the
    // group. The second pass writes the same keys again, so the map does not grow.
    std::map<std::string, DevicePtr> groups;
    Devices arrays = simtest::childrenOf<Schema::Array>(*controller);
    ASSERT_EQ(arrays.size(), 2u);
    for (int pass = 0; pass < 2; ++pass)  // a second run adds nothing
        for (const auto& array : arrays) {
            Operations::AssociationArrayPhysicalDrive().visit(*array);
            for (const auto& ld : simtest::childrenOf<Schema::LogicalDrive>(*array)) {
                const std::string name = "LD" + ld->getAttributeString("ATTR_NAME_DRIVE_NUMBER");
                for (const auto& g : simtest::childrenOf<Schema::MirrorGroup>(*ld)) {
                    Operations::AssociationMirrorGroupPhysicalDrive().visit(*g);
                    groups[name + " MG" + g->getAttributeString("ATTR_NAME_MIRROR_GROUP_NUMBER")] = g;
                }
                for (const auto& g : simtest::childrenOf<Schema::ParityGroup>(*ld)) {
                    Operations::AssociationParityGroupPhysicalDrive().visit(*g);
                    groups[name + " PG" + g->getAttributeString("ATTR_NAME_PARITY_GROUP_NUMBER")] = g;
                }
            }
        }
    // The RAID 10 drive has groups of both kinds over the same four drives: mirror pairs 0-1 and
    // 2-3, and parity groups 0-2 and 1-3 that take one drive from each pair. The RAID 50 drive has
    // no mirror group, and its six drives split into 4 to 6 and 7 to 9.
    const std::map<std::string, std::string> expected = {
        {"LD0 MG0", "PHYSICAL_DRIVE:0 PHYSICAL_DRIVE:1"}, {"LD0 MG1", "PHYSICAL_DRIVE:2 PHYSICAL_DRIVE:3"},
        {"LD0 PG0", "PHYSICAL_DRIVE:0 PHYSICAL_DRIVE:2"}, {"LD0 PG1", "PHYSICAL_DRIVE:1 PHYSICAL_DRIVE:3"},
        {"LD1 PG0", "PHYSICAL_DRIVE:4 PHYSICAL_DRIVE:5 PHYSICAL_DRIVE:6"},
        {"LD1 PG1", "PHYSICAL_DRIVE:7 PHYSICAL_DRIVE:8 PHYSICAL_DRIVE:9"}};
    std::map<std::string, std::string> got;
    for (const auto& [name, group] : groups) got[name] = members(group, "ASSOCIATION_DATA_DRIVE");
    // Comparing whole maps also catches a group that should not exist, such as a mirror group on
    // logical drive 1.
    EXPECT_EQ(got, expected);

    // The array keeps its data drives and the drive its original
    // configuration held that is no longer one of them; only the array links
    // back, the groups link one way.
    EXPECT_EQ(members(arrays[0], "ASSOCIATION_DATA_DRIVE"),
              "PHYSICAL_DRIVE:0 PHYSICAL_DRIVE:1 PHYSICAL_DRIVE:2 PHYSICAL_DRIVE:3");
    // The original configuration lists 0, 1, 2, 3 and 10, the current one 0 to 3. The difference
    // is drive 10.
    EXPECT_EQ(members(arrays[0], "ASSOCIATION_TRANSIENT_DATA_DRIVE"), "PHYSICAL_DRIVE:10");
    // kServer gives no original configuration for logical drive 1, so its array has nothing in
    // transit.
    EXPECT_EQ(members(arrays[1], "ASSOCIATION_TRANSIENT_DATA_DRIVE"), "-");
    EXPECT_EQ(members(drives[10], "ASSOCIATION_TRANSIENT_DATA_DRIVE"), "ARRAY:");
    EXPECT_EQ(members(drives[10], "ASSOCIATION_DATA_DRIVE"), "-");
    // Drive 0 also belongs to a mirror and a parity group, yet only the array shows up, because
    // groups do not link back.
    EXPECT_EQ(members(drives[0], "ASSOCIATION_DATA_DRIVE"), "ARRAY:");
    EXPECT_EQ(members(drives[11], "ASSOCIATION_DATA_DRIVE"), "-");

    // A group operation on a group of the other kind links nothing.
    const DevicePtr& mirror = groups.at("LD0 MG0");
    // The group already lists its two drives from the passes above, so the count has to stay the
    // same rather than be zero.
    const std::size_t before = mirror->GetAssociation("ASSOCIATION_DATA_DRIVE")->size();
    Operations::AssociationParityGroupPhysicalDrive().visit(*mirror);
    EXPECT_EQ(mirror->GetAssociation("ASSOCIATION_DATA_DRIVE")->size(), before);
}

// One row sets up the controller's mode, a new volume and the attributes of drive 11. Drive 11
// belongs to no array and serves as the physical drive to be matched.
struct VolumeCase {
    const char* what;
    const char* hbaModeEnabled;  // null: no attribute
    const char* controllerMode;  // null: no attribute
    const char* id;
    const char* model;
    const char* serial;
    const char* lunId;  // the volume's LUN id; null: none
    // The complete set for the row: attributes not named here are absent from the drive during it.
    std::map<std::string, std::string> drive11;  // attributes of drive 11
    // In the format of members(), with drives before logical drives or remote volumes.
    const char* linked;
};

// Given to the first logical drive below and used as the volume's id in many rows. The HBA rows
// that use it still expect only drive 11, which shows that logical drives are not searched in that
// mode.
const char* kLd0 = "6000B5A0000000000000000000000000";
// The identifier of the second logicalLuns entry in kServer, which discovery turns into the remote
// volume.
const char* kRemote = "6000B5A0000000000000000100000105";
// Blanks on both sides of model and serial: the match works only after trimming, and the volume's
// "LOGICAL" is just a part of the drive's model.
const std::map<std::string, std::string> kDrive11 = {{"ATTR_NAME_DRIVE_MODEL", "  KAVEL LOGICAL VOLUME  "},
                                                     {"ATTR_NAME_SERIAL_NUMBER", "  SER11 "}};
// Leaves out the plain serial number, so the VPD 80h serial is the only one that can match.
const std::map<std::string, std::string> kDrive11Vpd = {{"ATTR_NAME_DRIVE_MODEL", " KAVEL LOGICAL VOLUME"},
                                                        {"ATTR_NAME_VPD80_SERIAL_NUMBER", " SER11  "}};
// Here a plain serial exists but differs. A mismatch must not end the search before the VPD 80h
// serial has been compared.
const std::map<std::string, std::string> kDrive11Other = {{"ATTR_NAME_DRIVE_MODEL", "KAVEL LOGICAL VOLUME"},
                                                          {"ATTR_NAME_SERIAL_NUMBER", "OTHER"},
                                                          {"ATTR_NAME_VPD80_SERIAL_NUMBER", "SER11"}};
// The serial fits but the model does not contain "LOGICAL", so model and serial together fail and
// the world-wide id has to decide.
const std::map<std::string, std::string> kDrive11Wwid = {{"ATTR_NAME_DRIVE_MODEL", "KAVEL OTHER"},
                                                         {"ATTR_NAME_SERIAL_NUMBER", "SER11"},
                                                         {"ATTR_NAME_WWID", "5000B5A0000000B0"}};
// Model and serial match in both rows that use this set. The LUN number "1" alone decides: a
// volume with LUN "0" is refused and one with "1" is linked.
const std::map<std::string, std::string> kDrive11Actuator = {
    {"ATTR_NAME_DRIVE_MODEL", "KAVEL LOGICAL VOLUME"}, {"ATTR_NAME_SERIAL_NUMBER", "SER11"},
    {"ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE", "ATTR_VALUE_IS_MULTI_ACTUATOR_DRIVE_TRUE"}, {"ATTR_NAME_LUN_NUMBER", "1"}};
const std::map<std::string, std::string> kNone;

// All rows run on one discovered tree, so each row first clears what the previous one set on the
// controller and on drive 11. The volumes of earlier rows remain in the tree.
TEST_F(TopologyAssociations, AStorageVolumeIsMatchedByTheControllerMode) {
    const std::vector<VolumeCase> table = {
        {"raid: the logical drive", nullptr, nullptr, kLd0, "LOGICAL", "SER11", nullptr, kDrive11, "LOGICAL_DRIVE:"},
        {"raid: no logical drive, the remote volume", nullptr, nullptr, kRemote, "", "", nullptr, kNone,
         "REMOTE_VOLUME:"},
        {"hba: model inside the trimmed drive model, trimmed serial", "ATTR_VALUE_HBA_MODE_ENABLED_TRUE", nullptr, kLd0,
         "LOGICAL", "SER11", nullptr, kDrive11, "PHYSICAL_DRIVE:11"},
        {"hba: no serial, the VPD 80h serial", "ATTR_VALUE_HBA_MODE_ENABLED_TRUE", nullptr, kLd0, "LOGICAL", "SER11",
         nullptr, kDrive11Vpd, "PHYSICAL_DRIVE:11"},
        {"hba: a serial that differs, then the VPD 80h serial", "ATTR_VALUE_HBA_MODE_ENABLED_TRUE", nullptr, "",
         "LOGICAL", "SER11", nullptr, kDrive11Other, "PHYSICAL_DRIVE:11"},
        {"hba: the world-wide id", "ATTR_VALUE_HBA_MODE_ENABLED_TRUE", nullptr, "5000B5A0000000B0", "LOGICAL", "SER11",
         nullptr, kDrive11Wwid, "PHYSICAL_DRIVE:11"},
        {"hba: the mode attribute wins", "ATTR_VALUE_HBA_MODE_ENABLED_FALSE", "ATTR_VALUE_CONTROLLER_MODE_HBA", kLd0,
         "LOGICAL", "SER11", nullptr, kDrive11, "PHYSICAL_DRIVE:11"},
        {"hba: a multi-actuator drive of another LUN", "ATTR_VALUE_HBA_MODE_ENABLED_TRUE", nullptr, "", "LOGICAL",
         "SER11", "0", kDrive11Actuator, "-"},
        {"hba: a multi-actuator drive of the LUN", "ATTR_VALUE_HBA_MODE_ENABLED_TRUE", nullptr, "", "LOGICAL", "SER11",
         "1", kDrive11Actuator, "PHYSICAL_DRIVE:11"},
        {"mixed: drive and logical drive", nullptr, "ATTR_VALUE_CONTROLLER_MODE_MIXED", kLd0, "LOGICAL", "SER11",
         nullptr, kDrive11, "PHYSICAL_DRIVE:11 LOGICAL_DRIVE:"},
        {"mixed: no logical drive, remote volumes too", nullptr, "ATTR_VALUE_CONTROLLER_MODE_MIXED", kRemote, "LOGICAL",
         "SER11", nullptr, kDrive11, "PHYSICAL_DRIVE:11 REMOTE_VOLUME:"},
    };
    start();
    // Logical drives hang below their arrays, so they are gathered into one list here. Its first
    // entry receives the identifier kLd0 that the rows expect to match.
    Devices lds;
    for (const auto& array : simtest::childrenOf<Schema::Array>(*controller))
        for (const auto& ld : simtest::childrenOf<Schema::LogicalDrive>(*array)) lds.push_back(ld);
    ASSERT_EQ(lds.size(), 2u);
    set(lds[0], "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", kLd0);
    set(lds[1], "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", "6000B5A0000000000000000000000001");
    // Gives each row's volume its own address and device name, for example "sv1" with
    // PhysicalDrive101, because the volumes stay under the same controller.
    int n = 0;
    for (const VolumeCase& c : table) {
        SCOPED_TRACE(c.what);
        // A mode left over from an earlier row would change the result. The rows with two null
        // modes depend on both attributes being absent.
        for (const char* name : {"ATTR_NAME_HBA_MODE_ENABLED", "ATTR_NAME_CONTROLLER_MODE"}) controller->removeAttribute(name);
        if (c.hbaModeEnabled) set(controller, "ATTR_NAME_HBA_MODE_ENABLED", c.hbaModeEnabled);
        if (c.controllerMode) set(controller, "ATTR_NAME_CONTROLLER_MODE", c.controllerMode);
        // Every attribute that a kDrive11 set can hold must be listed here. One that is forgotten
        // would stay on the drive and affect the rows after it.
        for (const char* name : {"ATTR_NAME_DRIVE_MODEL", "ATTR_NAME_SERIAL_NUMBER", "ATTR_NAME_VPD80_SERIAL_NUMBER",
                                 "ATTR_NAME_WWID", "ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE", "ATTR_NAME_LUN_NUMBER"})
            drives[11]->removeAttribute(name);
        for (const auto& [name, value] : c.drive11) set(drives[11], name.c_str(), value);
        ++n;
        DevicePtr volume(new Schema::StorageVolume("sv" + std::to_string(n), c.id, c.model, c.serial,
                                                   "\\\\.\\PhysicalDrive" + std::to_string(100 + n)));
        if (c.lunId) set(volume, "ATTR_NAME_VOLUME_LUN_ID", c.lunId);
        // The volume is added before the visit, as the operation finds the controller and the
        // candidates from the volume's place in the tree.
        controller->AddDevice(volume);
        Operations::AssociationStorageVolumeDevice().visit(*volume);
        EXPECT_EQ(members(volume, "ASSOCIATION_STORAGE_VOLUME_DEVICE"), c.linked);
        // The link back is checked in the first row only. A later mixed row links another volume
        // to the same logical drive, so the list would then depend on the rows before it.
        if (n == 1) {
            EXPECT_EQ(members(lds[0], "ASSOCIATION_STORAGE_VOLUME_DEVICE"), "STORAGE_VOLUME:");
        }
    }
}

// Uses the remote volume and external controller that discovery created, plus two added volumes:
// one with another box index and one with none. Only the discovered volume may be linked.
TEST_F(TopologyAssociations, RemoteVolumesMeetTheirExternalControllerByBox) {
    start();
    Devices remote = simtest::childrenOf<Schema::RemoteVolume>(*controller);
    Devices external = simtest::childrenOf<Schema::ExternalArrayController>(*controller);
    // Both lists are indexed with [0] below, so their sizes are checked first.
    ASSERT_EQ(remote.size(), 1u);
    ASSERT_EQ(external.size(), 1u);
    // The added volumes get identifiers ending in 106 and 107, next to the discovered one's 105,
    // so the three stay distinct.
    DevicePtr otherBox(new Schema::RemoteVolume());
    set(otherBox, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", "6000B5A0000000000000000100000106");
    set(otherBox, "ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX", "3");
    controller->AddDevice(otherBox);
    DevicePtr noBox(new Schema::RemoteVolume());
    set(noBox, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", "6000B5A0000000000000000100000107");
    controller->AddDevice(noBox);
    for (const DevicePtr& volume : {remote[0], otherBox, noBox})
        Operations::AssociationRemoteVolumeExternalController().visit(*volume);
    EXPECT_EQ(members(remote[0], "ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER"), "EXTERNAL_ARRAY_CONTROLLER:200");
    // A single entry here also shows that the controller did not take up either of the added
    // volumes.
    EXPECT_EQ(members(external[0], "ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER"), "REMOTE_VOLUME:");
    EXPECT_EQ(members(otherBox, "ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER"), "-");
    EXPECT_EQ(members(noBox, "ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER"), "-");
}

// Box 0 hangs on "1I" (long name " CN0"), box 1 on "2I" (no long name).
std::map<std::string, std::string> enclosurePorts(const DevicePtr& controller) {
    // Adds ports for both short names, the trimmed long name and an unrelated "3I". The counter is
    // static, so the port numbers go on rising when a second test in the same process calls this
    // function.
    for (const char* name : {"1I", "2I", "CN0", "3I"}) {
        static std::uint16_t number = 0;
        DevicePtr port(new Schema::Port("port", number++));
        set(port, "ATTR_NAME_PORT_NAME", name);
        controller->AddDevice(port);
    }
    std::map<std::string, std::string> out;
    // Visits each discovered enclosure only after all ports are in place, and records its result
    // under the enclosure's box index. An enclosure without a link is recorded as "-".
    for (const auto& enclosure : simtest::childrenOf<Schema::StorageEnclosure>(*controller)) {
        Operations::AssociationStorageEnclosurePort().visit(*enclosure);
        out[enclosure->getAttributeString("ATTR_NAME_BOX_INDEX")] =
            members(enclosure, "ASSOCIATION_STORAGE_ENCLOSURE_PORT");
    }
    return out;
}

// The long names attribute is not set by this test, so box 0 must take "1I" although a port "CN0"
// is also there.
TEST_F(TopologyAssociations, AnEnclosureMeetsThePortOfItsPathByShortName) {
    start();
    const std::map<std::string, std::string> expected = {{"0", "PORT:1I"}, {"1", "PORT:2I"}};
    EXPECT_EQ(enclosurePorts(controller), expected);
}

// With long names on, " CN0" from the box data has to lose its leading blank to match the port
// "CN0".
TEST_F(TopologyAssociations, AnEnclosureMeetsThePortOfItsPathByTrimmedLongName) {
    start();
    set(controller, "ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED", "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE");
    // Box 1 reports no long name and stays unlinked: there is no fallback to its short name "2I",
    // although that port exists.
    const std::map<std::string, std::string> expected = {{"0", "PORT:CN0"}, {"1", "-"}};
    EXPECT_EQ(enclosurePorts(controller), expected);
}

// Drives 0 and 1 share port, box and bay and both carry the flag. The other three each miss one
// condition: drive 2 has no bay, drive 3 has the flag set to FALSE, and drive 4 is in bay 5.
TEST_F(TopologyAssociations, TheActuatorsOfOneDriveMeet) {
    start();
    const char* kTrue = "ATTR_VALUE_IS_MULTI_ACTUATOR_DRIVE_TRUE";
    for (std::uint32_t n : {0u, 1u, 2u, 3u}) {
        set(drives[n], "ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE", n == 3 ? "ATTR_VALUE_IS_MULTI_ACTUATOR_DRIVE_FALSE" : kTrue);
        set(drives[n], "ATTR_NAME_PORT", "1I");
        set(drives[n], "ATTR_NAME_BOX", "1");
        // Drive 2 is left without a bay although its port and box match, so a missing bay must not
        // count as equal to bay "4".
        if (n != 2) set(drives[n], "ATTR_NAME_BAY", "4");
    }
    // Drive 4: another bay.
    set(drives[4], "ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE", kTrue);
    set(drives[4], "ATTR_NAME_PORT", "1I");
    set(drives[4], "ATTR_NAME_BOX", "1");
    set(drives[4], "ATTR_NAME_BAY", "5");
    // Runs after all attributes are set, since each visit compares a drive with the others. Drives
    // 0 and 1 are visited from both sides, and each must list the other just once.
    for (std::uint32_t n = 0; n < 5; ++n) Operations::AssociationMultiActuatorPhysicalDrive().visit(*drives[n]);
    // Indexed by drive number: 0 and 1 point at each other, 2 to 4 stay unlinked.
    const char* expected[] = {"PHYSICAL_DRIVE:1", "PHYSICAL_DRIVE:0", "-", "-", "-"};
    for (std::uint32_t n = 0; n < 5; ++n)
        EXPECT_EQ(members(drives[n], "ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE"), expected[n]) << n;
}

}  // namespace
