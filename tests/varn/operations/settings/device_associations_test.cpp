// The association operations that link devices by their attributes and
// member lists: storage volumes to the drives or volumes they are, remote
// volumes to their external controllers, the actuators of one drive to each
// other, mirror and parity groups to their drives, an array to its
// transient data drives (each on a small tree built here), and enclosures to
// the ports their box data names (on a simulated controller).
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../schema/address_text.h"
#include "../simulated_server.h"
#include "varn/core/device_association.h"
#include "varn/operations/settings/association_array_physical_drive.h"
#include "varn/operations/settings/association_drive_group_physical_drive.h"
#include "varn/operations/settings/association_multi_actuator_physical_drive.h"
#include "varn/operations/settings/association_remote_volume_external_controller.h"
#include "varn/operations/settings/association_storage_enclosure_port.h"
#include "varn/operations/settings/association_storage_volume_device.h"
#include "varn/schema/array.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/drive_group.h"
#include "varn/schema/external_array_controller.h"
#include "varn/schema/host_bus_adapter.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/mod_root.h"
#include "varn/schema/non_vorel_physical_drive.h"
#include "varn/schema/physical_drive.h"
#include "varn/schema/port.h"
#include "varn/schema/remote_volume.h"
#include "varn/schema/storage_enclosure.h"
#include "varn/schema/storage_volume.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;

void set(const DevicePtr& device, const std::string& name, const std::string& value) {
    device->setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// A tree under a module root, with a label per device for the expectations.
struct Tree {
    DevicePtr root{new Schema::ModRoot()};
    // Keyed by the raw address, which does not keep a device alive. A label can therefore outlast
    // its device.
    std::map<const Core::Device*, std::string> labels;

    // The label is assigned rather than inserted, so a device that lands on the address of a
    // removed one replaces the old label. The enclosure test depends on this, as its tree outlives
    // the ports of each case.
    DevicePtr add(const DevicePtr& parent, DevicePtr device, const std::string& label) {
        EXPECT_TRUE(parent->AddDevice(device)) << label;
        labels[device.get()] = label;
        return device;
    }
    // The number is what group and array member lists refer to, so the tests keep it equal to the
    // digit in labels such as "pd3".
    DevicePtr drive(const DevicePtr& parent, std::uint32_t number, const std::string& label) {
        return add(parent, DevicePtr(new Schema::PhysicalDrive("", number, Schema::PhysicalDrive::DriveTypeData, 0)),
                   label);
    }

    // The labels of the members of the device's association of that name,
    // blank-separated in their order; "-" when it has none.
    std::string members(const DevicePtr& device, const std::string& name) {
        if (!device->HasAssociation(name)) return "-";
        std::string out;
        Common::shared_ptr<Core::DeviceAssociation> association = device->GetAssociation(name);
        // The order of the association is kept, so expectations such as "pd rv" also check the
        // order in which devices were linked. A device that was never labelled would show up as an
        // empty name.
        for (auto it = association->devicesBegin(); it != association->devicesEnd(); ++it)
            out += (out.empty() ? "" : " ") + labels[it->get()];
        return out;
    }
};

// ---- storage volumes ----------------------------------------------------------

TEST(StorageVolumeAssociation, TheControllerModeChoosesWhatAVolumeIsMatchedAgainst) {
    // Every case builds the same four candidates (pd, nv, ld and rv) under one controller. Only
    // the controller's mode, the volume's identity and the drive's actuator flag change, so a
    // different result comes from one of those.
    struct Case {
        const char* what;
        // Controller: "raid", "hba" (HBA mode enabled), "hba-mode" and "mixed"
        // (controller mode attribute), "adapter" (a host bus adapter).
        std::string controller;
        // Passed to the volume's constructor. The rows mix values that fit different candidates,
        // so the expected link shows which kind of match was used.
        std::string id, model, serial;
        std::vector<std::pair<std::string, std::string>> volumeExtra;
        bool multiActuatorDrive;
        // Labels in link order as Tree::members() prints them, or "-" when nothing may be linked.
        std::string linked;
    };
    const std::vector<Case> cases = {
        {"RAID: the logical drive with the volume's identifier", "raid", "LD-ID", "", "", {}, false, "ld"},
        {"RAID: no logical drive matches, the remote volume does", "raid", "RV-ID", "", "", {}, false, "rv"},
        {"RAID: drives are not searched", "raid", "5000AB", "VK-DISK", "SER-0", {}, false, "-"},
        {"HBA: model inside the trimmed drive model and trimmed serial", "hba", "", "VK-DISK", "SER-0", {}, false,
         "pd"},
        {"HBA: the serial differs, the VPD 80h serial is tried", "hba", "", "VK-DISK", "VPD-0", {}, false, "pd"},
        {"HBA: the model occurs in no drive, the world-wide id decides", "hba", "5000AB", "VK-TAPE", "SER-0", {},
         false, "pd"},
        {"HBA: neither serial nor world-wide id", "hba", "", "VK-DISK", "SER-9", {}, false, "-"},
        {"HBA by controller mode: logical drives are not searched", "hba-mode", "LD-ID", "VK-DISK", "SER-0", {},
         false, "pd"},
        {"multi-actuator drive: another LUN is not linked", "hba", "", "VK-DISK", "SER-0",
         {{"ATTR_NAME_VOLUME_LUN_ID", "1"}}, true, "-"},
        {"multi-actuator drive: its own LUN is linked", "hba", "", "VK-DISK", "SER-0",
         {{"ATTR_NAME_VOLUME_LUN_ID", "0"}}, true, "pd"},
        {"mixed: a drive matches, no logical drive, so remote volumes too", "mixed", "RV-ID", "VK-DISK", "SER-0", {},
         false, "pd rv"},
        {"mixed: a logical drive matches, remote volumes are left alone", "mixed", "LD-ID", "VK-DISK", "SER-0", {},
         false, "pd ld"},
        {"host bus adapter: only drives outside RAID", "adapter", "", "VK-DISK", "SER-0", {}, false, "nv"},
    };
    for (const Case& c : cases) {
        Tree tree;
        // Only the adapter case uses another device class. A "raid" controller gets none of the
        // mode attributes below, so those rows cover the behaviour with no mode attribute set.
        DevicePtr controller =
            c.controller == "adapter"
                ? tree.add(tree.root, DevicePtr(new Schema::HostBusAdapter("")), "adapter")
                : tree.add(tree.root, DevicePtr(new Schema::ArrayController("", 32, 128, "ctrl")), "controller");
        if (c.controller == "hba") set(controller, "ATTR_NAME_HBA_MODE_ENABLED", "ATTR_VALUE_HBA_MODE_ENABLED_TRUE");
        if (c.controller == "hba-mode") set(controller, "ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_HBA");
        if (c.controller == "mixed") set(controller, "ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_MIXED");

        // The padding tests the trimming: "VK-DISK" occurs inside "ATA VK-DISK 900", and " SER-0
        // " must equal "SER-0". The VPD 80h serial differs from the plain one, so a volume with
        // "VPD-0" can match only through the second serial.
        DevicePtr drive = tree.drive(controller, 0, "pd");
        set(drive, "ATTR_NAME_DRIVE_MODEL", "  ATA VK-DISK 900  ");
        set(drive, "ATTR_NAME_SERIAL_NUMBER", " SER-0  ");
        set(drive, "ATTR_NAME_VPD80_SERIAL_NUMBER", "  VPD-0 ");
        set(drive, "ATTR_NAME_WWID", "5000AB");
        // No LUN number is set on the drive here. The two multi-actuator rows expect a volume with
        // LUN "0" to match it and one with "1" not to.
        if (c.multiActuatorDrive)
            set(drive, "ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE", "ATTR_VALUE_IS_MULTI_ACTUATOR_DRIVE_TRUE");
        // Has the same serial as pd and a model that also contains "VK-DISK". The HBA rows
        // expecting only "pd" show that it is passed over under an array controller, and the
        // adapter row shows the reverse.
        DevicePtr outside = tree.add(controller, DevicePtr(new Schema::NonVorelPhysicalDrive("nv-address", "")), "nv");
        set(outside, "ATTR_NAME_DRIVE_MODEL", "VK-DISK 900");
        set(outside, "ATTR_NAME_SERIAL_NUMBER", "SER-0");
        DevicePtr logical = tree.add(controller, DevicePtr(new Schema::LogicalDrive(0, "")), "ld");
        set(logical, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", "LD-ID");
        DevicePtr remote = tree.add(controller, DevicePtr(new Schema::RemoteVolume()), "rv");
        set(remote, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", "RV-ID");

        // The volume has to be in the tree before the visit, since the operation receives nothing
        // but the volume and must reach the candidates from there.
        DevicePtr volume = tree.add(
            controller, DevicePtr(new Schema::StorageVolume("\\\\.\\Disk9", c.id, c.model, c.serial, "Disk9")), "vol");
        for (const auto& [name, value] : c.volumeExtra) set(volume, name, value);

        Core::OperationReturn result = Operations::AssociationStorageVolumeDevice().visit(*volume);
        // Finding no match is not a failure: the rows expecting "-" also demand success.
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS") << c.what;
        EXPECT_EQ(tree.members(volume, "ASSOCIATION_STORAGE_VOLUME_DEVICE"), c.linked) << c.what;
        // Both ends carry the link.
        for (const DevicePtr& device : {drive, outside, logical, remote}) {
            // Blanks around both texts make this a whole-word search. "pd ld" becomes " pd ld ",
            // which contains " ld " but not " rv ", and "-" matches no label at all.
            bool linked = (" " + c.linked + " ").find(" " + tree.labels[device.get()] + " ") != std::string::npos;
            EXPECT_EQ(tree.members(device, "ASSOCIATION_STORAGE_VOLUME_DEVICE"), linked ? "vol" : "-")
                << c.what << ": " << tree.labels[device.get()];
        }
        // A second run adds nothing.
        Operations::AssociationStorageVolumeDevice().visit(*volume);
        // The list must be unchanged, so a repeated visit may not append a device that is already
        // linked.
        EXPECT_EQ(tree.members(volume, "ASSOCIATION_STORAGE_VOLUME_DEVICE"), c.linked) << c.what;
    }
}

// ---- remote volumes and external controllers --------------------------------

TEST(RemoteVolumeAssociation, AVolumeIsLinkedToTheExternalControllerOfItsBox) {
    // All four external controllers exist in every case, so each visit has to choose the right one
    // among several rather than accept the only one present.
    struct Case {
        const char* what;
        const char* volumeBox;  // nullptr: the volume has no box index
        std::string linked;
    };
    const std::vector<Case> cases = {
        {"box 2", "2", "ext2"},
        {"a box no controller has", "7", "-"},
        {"no box: only a controller whose box index is present and empty", nullptr, "ext-empty"},
    };
    for (const Case& c : cases) {
        Tree tree;
        DevicePtr controller =
            tree.add(tree.root, DevicePtr(new Schema::ArrayController("", 32, 128, "ctrl")), "controller");
        std::vector<DevicePtr> externals;
        // A nullptr box leaves the attribute off ext-none altogether. It must stay unlinked even
        // for the volume that has no box index either: two missing values do not make a match.
        for (const auto& [label, box] : std::vector<std::pair<std::string, const char*>>{
                 {"ext1", "1"}, {"ext2", "2"}, {"ext-none", nullptr}, {"ext-empty", ""}}) {
            // Controllers apart by their protocol address.
            const std::string address =
                SchemaTest::addressText({{3, "B1"}, {19, "5"}, {20, "0"}, {21, "CISS:" + label}});
            DevicePtr external = tree.add(controller, DevicePtr(new Schema::ExternalArrayController(address)), label);
            // Set only when the row has a box, which keeps a missing attribute distinct from one
            // that is present.
            if (box != nullptr) set(external, "ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX", box);
            externals.push_back(external);
        }
        DevicePtr volume = tree.add(controller, DevicePtr(new Schema::RemoteVolume()), "rv");
        set(volume, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", "RV-1");
        if (c.volumeBox != nullptr) set(volume, "ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX", c.volumeBox);

        Operations::AssociationRemoteVolumeExternalController().visit(*volume);
        EXPECT_EQ(tree.members(volume, "ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER"), c.linked) << c.what;
        // Checks the other end of the link. Only the controller labelled as expected may list the
        // volume; when "-" is expected, no label equals it and all of them must be unlinked.
        for (const DevicePtr& external : externals)
            EXPECT_EQ(tree.members(external, "ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER"),
                      tree.labels[external.get()] == c.linked ? "rv" : "-")
                << c.what;
    }
}

// ---- actuators of one drive ------------------------------------------------

TEST(MultiActuatorAssociation, TheActuatorsInOneBayAreLinkedToEachOther) {
    // Drives count as actuators of one drive when both carry the flag, sit at the same port, box
    // and bay, and have different unique ids. Each further drive in the table breaks one of these
    // conditions.
    Tree tree;
    DevicePtr controller = tree.add(tree.root, DevicePtr(new Schema::ArrayController("", 32, 128, "ctrl")), "controller");
    struct Drive {
        std::string label;
        bool multiActuator;
        const char* bay;  // nullptr: no bay
        // "same-uid" repeats the id of a0. The two are not linked to each other, but both are
        // linked to a1, whose id differs.
        std::string uniqueId;
    };
    const std::vector<Drive> drives = {
        {"a0", true, "3", "uid-a0"},
        {"a1", true, "3", "uid-a1"},
        {"other-bay", true, "4", "uid-b"},
        {"no-bay", true, nullptr, "uid-c"},
        {"single", false, "3", "uid-d"},
        {"same-uid", true, "3", "uid-a0"},
    };
    std::map<std::string, DevicePtr> byLabel;
    std::uint32_t number = 0;
    for (const Drive& d : drives) {
        DevicePtr drive = tree.drive(controller, number++, d.label);
        if (d.multiActuator) set(drive, "ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE", "ATTR_VALUE_IS_MULTI_ACTUATOR_DRIVE_TRUE");
        set(drive, "ATTR_NAME_PORT", "1I");
        set(drive, "ATTR_NAME_BOX", "1");
        if (d.bay != nullptr) set(drive, "ATTR_NAME_BAY", d.bay);
        set(drive, "ATTR_NAME_UNIQUE_ID", d.uniqueId);
        byLabel[d.label] = drive;
    }
    // The visits wait until every drive has its attributes, because each one compares a drive with
    // the others. A pair such as a0 and a1 is visited from both sides and must still appear once
    // in each list.
    for (const Drive& d : drives) Operations::AssociationMultiActuatorPhysicalDrive().visit(*byLabel[d.label]);

    // Only a1 has two partners. "single" shares the bay but lacks the flag, "other-bay" differs in
    // the bay, and "no-bay" has none to compare.
    const std::map<std::string, std::string> expected = {
        {"a0", "a1"}, {"a1", "a0 same-uid"}, {"other-bay", "-"}, {"no-bay", "-"}, {"single", "-"}, {"same-uid", "a1"}};
    for (const auto& [label, linked] : expected)
        EXPECT_EQ(tree.members(byLabel[label], "ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE"), linked) << label;
}

// ---- mirror and parity groups, transient data drives -------------------------

TEST(DriveGroupAssociation, GroupsListTheirMemberDrivesAndTheDrivesStayUnmarked) {
    // Six drives are created but the groups use only 0 to 4, so pd5 shows that unrelated drives
    // are left out.
    Tree tree;
    DevicePtr controller = tree.add(tree.root, DevicePtr(new Schema::ArrayController("", 32, 128, "ctrl")), "controller");
    std::vector<DevicePtr> drives;
    for (std::uint32_t n = 0; n < 6; ++n) drives.push_back(tree.drive(controller, n, "pd" + std::to_string(n)));
    // The members are given out of order and 300 has no drive, so the expected list "pd0 pd1"
    // tests both the ordering and the skipping.
    DevicePtr mirror = tree.add(controller, DevicePtr(new Schema::MirrorGroup(0, {1, 0, 300})), "mirror");
    DevicePtr parity = tree.add(controller, DevicePtr(new Schema::ParityGroup(1, {4, 2, 3})), "parity");

    // The drives must already be in the tree, since a group holds only their numbers and the
    // operation turns these into devices.
    Operations::AssociationMirrorGroupPhysicalDrive().visit(*mirror);
    Operations::AssociationParityGroupPhysicalDrive().visit(*parity);
    // The parity operation on a mirror group links nothing more.
    Operations::AssociationParityGroupPhysicalDrive().visit(*mirror);

    // In the controller's walk order; a member number with no drive is left out.
    EXPECT_EQ(tree.members(mirror, "ASSOCIATION_DATA_DRIVE"), "pd0 pd1");
    EXPECT_EQ(tree.members(parity, "ASSOCIATION_DATA_DRIVE"), "pd2 pd3 pd4");
    // The link goes one way: a group lists its drives, but a drive gets no data drive association
    // from a group. Compare the array test below, where the drives do link back.
    for (const DevicePtr& drive : drives) EXPECT_EQ(tree.members(drive, "ASSOCIATION_DATA_DRIVE"), "-");
}

// Drive 1 is put in both the data and the transient map, and drive 3 in none. This separates
// membership of several maps from membership of no map.
TEST(ArrayAssociation, TransientDataDrivesAreLinkedBothWaysBesideTheDataAndSpareDrives) {
    Tree tree;
    DevicePtr controller = tree.add(tree.root, DevicePtr(new Schema::ArrayController("", 32, 128, "ctrl")), "controller");
    std::vector<DevicePtr> drives;
    for (std::uint32_t n = 0; n < 5; ++n) drives.push_back(tree.drive(controller, n, "pd" + std::to_string(n)));
    // Turns a list of drive numbers into a bitmap with 128 places, the same limit the controller
    // above is created with.
    auto map = [](std::initializer_list<unsigned> numbers) {
        Schema::PhysicalDriveMap m(128);
        for (unsigned n : numbers) m.set(n);
        return m;
    };
    Schema::LogicalDriveMap logical;
    logical.set(0);
    // The first three drive maps are data {0, 1}, transient {1, 4} and spare {2}, in that order;
    // the two after them are empty. Swapping the second and third would still compile but exchange
    // the spare and transient results.
    DevicePtr array = tree.add(controller,
                               DevicePtr(new Schema::Array(0, logical, map({0, 1}), map({1, 4}), map({2}), map({}),
                                                           map({}), {{"ld-address", 0}}, 0, false)),
                               "array");

    Operations::AssociationArrayPhysicalDrive().visit(*array);

    EXPECT_EQ(tree.members(array, "ASSOCIATION_DATA_DRIVE"), "pd0 pd1");
    EXPECT_EQ(tree.members(array, "ASSOCIATION_SPARE_DRIVE"), "pd2");
    // Drive 1 appears here as well as in the data list, so being a data drive does not keep a
    // drive out of the transient list.
    EXPECT_EQ(tree.members(array, "ASSOCIATION_TRANSIENT_DATA_DRIVE"), "pd1 pd4");
    // One drive can be in two maps.
    EXPECT_EQ(tree.members(drives[1], "ASSOCIATION_DATA_DRIVE"), "array");
    EXPECT_EQ(tree.members(drives[1], "ASSOCIATION_TRANSIENT_DATA_DRIVE"), "array");
    EXPECT_EQ(tree.members(drives[4], "ASSOCIATION_TRANSIENT_DATA_DRIVE"), "array");
    // Drive 3 is in no map and must have no link back to the array.
    EXPECT_EQ(tree.members(drives[3], "ASSOCIATION_TRANSIENT_DATA_DRIVE"), "-");
}

// ---- enclosures and ports ----------------------------------------------------

// Box index 0 sits on port "1I" with no long connector name, box index 2 on
// port "2I" whose long name is "CN2"; both on path 0.
const char* kEnclosureServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 64, "maxPhysicalDrives": 128,
                "enclosureBoxes": [{"boxIndex": 0, "port": "1I", "bays": 2},
                                   {"boxIndex": 2, "port": "2I", "longPort": "CN2", "bays": 2}]}]}]})";

class EnclosurePortAssociation : public simtest::SimulatedServer {};

// The controller comes from the simulator because the port of a box is taken from the box data it
// reports. Ports and enclosures are added by hand, so the test decides which names are there to be
// found.
TEST_F(EnclosurePortAssociation, AnEnclosureIsLinkedToThePortItsBoxDataNames) {
    struct Case {
        const char* what;
        // Written to the controller as TRUE or FALSE in every case, so no case inherits the
        // setting of the one before.
        bool longNames;
        int boxIndex;
        std::string linked;
    };
    const std::vector<Case> cases = {
        {"short name of box 0", false, 0, "1I"},
        {"short name of box 2", false, 2, "2I"},
        {"long name of box 2", true, 2, "CN2"},
        {"long names asked, box 0 has none", true, 0, "-"},
        {"a box the controller does not report", false, 5, "-"},
    };
    // Both assertions end the test early; front() below needs a list that is not empty.
    ASSERT_TRUE(load(kEnclosureServer));
    simtest::Devices found = controllers();
    ASSERT_EQ(found.size(), 1u);
    const DevicePtr controller = found.front();
    // Used here for its labels and helpers only. The devices go under the simulated controller and
    // not under the tree's own root.
    Tree tree;
    // Runs on through all cases, so no port number is used twice: the first case takes 0 to 2, the
    // second 3 to 5.
    std::uint16_t portNumber = 0;
    for (const Case& c : cases) {
        set(controller, "ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED",
            c.longNames ? "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE"
                        : "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_FALSE");
        // Fresh ports and enclosure per case, taken out again at its end.
        std::vector<DevicePtr> ports;
        // All three names exist in every case. When "-" is expected, the reason is the box data
        // and not a missing port; box 0 with long names must not fall back to "1I".
        for (const char* name : {"1I", "2I", "CN2"}) {
            DevicePtr port = tree.add(controller, DevicePtr(new Schema::Port("", portNumber++)), name);
            set(port, "ATTR_NAME_PORT_NAME", name);
            ports.push_back(port);
        }
        // The constructor gets the box index plus one, while the attribute set below holds the
        // index itself: box 2 is created with 3 and carries "2".
        DevicePtr enclosure = tree.add(
            controller,
            DevicePtr(new Schema::StorageEnclosure(static_cast<std::uint8_t>(c.boxIndex + 1), c.what, c.what)),
            "enclosure");
        set(enclosure, "ATTR_NAME_BOX_INDEX", std::to_string(c.boxIndex));

        Operations::AssociationStorageEnclosurePort().visit(*enclosure);
        EXPECT_EQ(tree.members(enclosure, "ASSOCIATION_STORAGE_ENCLOSURE_PORT"), c.linked) << c.what;
        // The link must be visible from the port as well, and only from the one expected.
        for (const DevicePtr& port : ports)
            EXPECT_EQ(tree.members(port, "ASSOCIATION_STORAGE_ENCLOSURE_PORT"),
                      tree.labels[port.get()] == c.linked ? "enclosure" : "-")
                << c.what << ": port " << tree.labels[port.get()];

        // The link holds both devices: undo it before they go.
        enclosure->ClearAssociations(false);
        for (const DevicePtr& port : ports) port->ClearAssociations(false);
        // A port left behind would carry the same name as one in the next case and could be linked
        // in its place.
        controller->RemoveDevice(enclosure);
        for (const DevicePtr& port : ports) controller->RemoveDevice(port);
    }
}

}  // namespace
