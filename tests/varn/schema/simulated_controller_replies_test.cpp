// The simulated controller's replies, sent for through the BMIC entry point
// and read with the schema's decoders: the simulator writes them from the
// layouts on its own, so a layout that the two read differently fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "sim/machine.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/storage_stack.h"
#include "varn/commands/bmic_request.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/identify_physical_drive.h"
#include "varn/commands/logical_drive_command.h"
#include "varn/schema/array.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/drive_map.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/physical_drive.h"
#include "varn/sysmod/command_entry_points.h"
#include "varn/sysmod/device_address.h"
#include "varn/schema/mod_root.h"

namespace {

using namespace Schema;

// Two controllers: one for at most 128 drives, one for 256 (extended maps).
const char* kServer = R"({"adapters": [
  {"name": "small", "kind": "cissController", "interfacePath": "\\\\?\\small", "instanceId": "PCI\\SMALL\\1",
   "devices": [{"kind": "raidController", "name": "small-ctrl", "maxLogicalDrives": 32, "maxPhysicalDrives": 128,
     "raidSupport": {"adm": true, "raid5": false, "featurePages": true},
     "physicalDrives": [
       {"number": 0, "count": 4, "interface": "sas", "media": "ssd", "blockSize": 4096},
       {"number": 4, "interface": "sata", "media": "hdd", "smr": "deviceManaged"},
       {"number": 5, "interface": "nvme", "media": "unknown"}],
     "logicalDrives": [
       {"number": 0, "raid": "5", "dataDrives": [0, 1, 2], "spareDrives": [3], "failedDrives": [1],
        "activeSpareDrives": [3], "status": 3, "blocksPerDrive": 5000000000, "dataOffset": 2048},
       {"number": 2, "raid": "1", "dataDrives": [4, 5], "erasing": true}]}]},
  {"name": "big", "kind": "cissController", "interfacePath": "\\\\?\\big", "instanceId": "PCI\\BIG\\1",
   "devices": [{"kind": "raidController", "name": "big-ctrl", "maxLogicalDrives": 64, "maxPhysicalDrives": 256,
     "mode": "hba", "raidSupport": {"parity": false},
     "physicalDrives": [{"number": 130, "count": 2}, {"number": 1}],
     "logicalDrives": [
       {"number": 40, "raid": "50", "parityGroups": 2, "dataDrives": [1, 130, 131, 200, 201, 255],
        "failedDrives": [255]}]}]}]})";

// Builds the address that leads a command to a simulated adapter. The node path has to equal the
// interfacePath in kServer once JSON has undone its escapes: "small" gives \\?\small in both
// places.
std::string controllerAddress(const std::string& adapter) {
    using namespace Interface::SysMod;
    DeviceAddressFields fields;
    fields[FieldNodePath] = "\\\\?\\" + adapter;
    fields[FieldProtocol] = "0";
    fields[FieldProtocolAddress] = "CISS:0000000000000000";
    // The controller's own protocol address is repeated as that of its parent.
    fields[FieldParentProtocolAddress] = fields[FieldProtocolAddress];
    fields[FieldDeviceKind] = "ARRAY_CONTROLLER";
    return JoinDeviceAddress(fields);
}

// Gives a test its own freshly loaded machine, so state changed by one test does not reach
// another. Tests send commands with read() or through schema devices, and may look at the
// machine's state directly.
class SimulatedControllerReplies : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        machine = sim::Machine::fromJson(kServer, error);
        // A fatal failure here keeps the test body from running, so the tests may use the machine
        // without a null check; the message shows what the loader objected to.
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
    }
    // The simulated machine is installed for the whole process, so it has to be taken out again
    // before other tests use storage I/O.
    void TearDown() override { platform::resetStorageIo(); }

    // The reply of a data-in controller command, cut to the length that
    // the reply's own length field reports (when it has one).
    std::vector<std::uint8_t> read(const std::string& adapter, std::uint8_t opcode, std::uint32_t block = 0,
                                   std::uint16_t logicalDrive = 0, std::uint8_t driveByte = 0,
                                   std::size_t lengthField = 0) {
        // The request holds plain pointers to this buffer and to the sense bytes, so both must
        // stay in place until the command has been sent; the resize comes after that. Without a
        // length field the full 16384 bytes are returned, zeros included.
        std::vector<std::uint8_t> data(16384, 0);
        std::uint8_t sense[32] = {};
        BMICRequest request{};
        request.direction = DataIn;
        request.opcode = opcode;
        request.block = block;
        request.setLogicalDriveNumber(logicalDrive);
        // A zero leaves the drive byte as the request was initialised, so commands that do not
        // address a drive need not know about it.
        if (driveByte != 0) request.driveByte = driveByte;
        request.data = data.data();
        request.dataLength = static_cast<std::uint32_t>(data.size());
        request.sense = sense;
        request.senseLength = sizeof sense;
        // A fatal assertion is possible only in a function returning void, so failures here are
        // recorded and the read goes on. Delivery and the SCSI status are checked separately,
        // since a delivered command can still be refused by the device.
        EXPECT_TRUE(Interface::SysMod::Command::SendBMICCommand(controllerAddress(adapter), request));
        EXPECT_EQ(request.scsiStatus, 0) << std::hex << int(opcode);
        if (lengthField != 0) {
            std::uint32_t length = replyDword(data, lengthField);
            // The reported length must at least cover the length field itself: with the field at
            // 196, four bytes wide, no less than 200.
            EXPECT_GE(length, lengthField + 4);
            data.resize(length);
        }
        return data;
    }

    // Shared with the platform layer, and kept here so that a test can inspect the simulator's own
    // records.
    std::shared_ptr<sim::Machine> machine;
};

// Walks the set bits from the lowest up; a negative number ends the walk, so an empty map gives an
// empty list. The lists are compared in order, hence the ascending numbers in the expectations.
std::vector<std::int64_t> entries(const DriveMap& map) {
    std::vector<std::int64_t> set;
    for (std::int64_t n = map.firstSet(); n >= 0; n = map.nextSet(n)) set.push_back(n);
    return set;
}

TEST_F(SimulatedControllerReplies, IdentifyAndFeaturePagesGiveTheCapabilitiesAndDrives) {
    // The logical drive count is 2 because drives 0 and 2 are configured. The present drives are 0
    // to 5: the entry with count 4 stands for 0 to 3, and 4 and 5 have entries of their own.
    std::vector<std::uint8_t> identify = read("small", 0x11, 0, 0, 0, 196);
    EXPECT_EQ(identify.size(), 1024u);
    EXPECT_EQ(identify[0], 2) << "configured logical drives";
    EXPECT_EQ(replyWord(identify, 152), 32);
    EXPECT_EQ(replyWord(identify, 156), 128);
    EXPECT_TRUE(ArrayController::IsControllerModeReported(identify));
    EXPECT_EQ(entries(IdentifyPresentDriveMap(128, identify)), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));

    std::vector<std::uint8_t> pages = read("small", 0x61, 0xFFFF0000u);
    EXPECT_EQ(ArrayController::FindFeaturePage(pages, 2, 1).size(), 12u);
    ArrayController controller("", 32, 128, "small");
    // The capabilities are drawn from the identify reply, the feature pages and the top bit of the
    // dword at 268. RAID 5 is reported as unsupported although logical drive 0 is configured with
    // it: raidSupport shapes what is reported and does not limit the configured drives.
    controller.SetRAIDCapabilities(identify, pages, (replyDword(identify, 268) >> 31) != 0);
    EXPECT_TRUE(controller.IsParityRAIDSupported());
    EXPECT_TRUE(controller.IsRAIDADMSupported());
    EXPECT_FALSE(controller.IsRAID5Supported());
    EXPECT_TRUE(controller.IsRAIDModeEnabled());

    std::vector<std::uint8_t> big = read("big", 0x11, 0, 0, 0, 196);
    // One map of 256 drives takes 256 / 8 = 32 bytes, so the reply grows from 1024 to 1120 bytes.
    EXPECT_EQ(big.size(), 1024u + 3 * 32u) << "the three extended maps of 256 drives follow";
    EXPECT_EQ(replyWord(big, 156), 256);
    // Drives 200, 201 and 255 are named by the logical drive but have no physicalDrives entry, so
    // they do not count as present.
    EXPECT_EQ(entries(IdentifyPresentDriveMap(256, big)), (std::vector<std::int64_t>{1, 130, 131}));
    ArrayController bigController("", 64, 256, "big");
    // With no feature pages and the flag off, the answers have to come from the identify reply
    // alone.
    bigController.SetRAIDCapabilities(big, {}, false);
    EXPECT_FALSE(bigController.IsParityRAIDSupported());
    EXPECT_FALSE(bigController.IsRAIDModeEnabled()) << "HBA mode";
}

TEST_F(SimulatedControllerReplies, LogicalDriveConfigurationAndStatus) {
    std::vector<std::uint8_t> config = read("small", 0x50, 0, 0, 0, 256);
    // The level is worked out from three fields together, the bytes at 12 and 6 and the word at
    // 14; the same call tells RAID 5, 1 and 50 apart in this test.
    EXPECT_EQ(LogicalDrive::RAIDLevelValue(config[12], config[6], replyWord(config, 14)), "ATTR_VALUE_RAID_5");
    EXPECT_EQ(entries(ConfigDataDriveMap(128, config)), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(entries(ConfigSpareDriveMap(128, config)), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(replyDword(config, 66), 2048u);
    // 5000000000 blocks do not fit into 32 bits, whose largest value is 4294967295. The dword is
    // therefore filled with ones, and the real count stands in the qword at 242.
    EXPECT_EQ(replyDword(config, 78), 0xFFFFFFFFu);
    EXPECT_EQ(replyQword(config, 242), 5000000000u);
    EXPECT_NE(replyWord(config, 10), 0) << "configured";

    std::vector<std::uint8_t> status = read("small", 0x12, 0, 0, 0, 1020);
    EXPECT_EQ(LogicalDrive::StatusValue(status), "ATTR_VALUE_STATUS_INTERIM_RECOVERY");
    EXPECT_EQ(entries(StatusFailedDriveMap(128, status)), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(entries(StatusActiveSpareDriveMap(128, status)), (std::vector<std::int64_t>{3}));

    // Logical drive 2 has no status in the configuration; its erasing flag alone gives this value.
    std::vector<std::uint8_t> erasing = read("small", 0x12, 0, 2, 0, 1020);
    EXPECT_EQ(LogicalDrive::StatusValue(erasing), "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS");
    std::vector<std::uint8_t> mirror = read("small", 0x50, 0, 2, 0, 256);
    EXPECT_EQ(LogicalDrive::RAIDLevelValue(mirror[12], mirror[6], replyWord(mirror, 14)), "ATTR_VALUE_RAID_1");

    // Number 1 lies in the gap between drives 0 and 2. The command still succeeds, so a reader has
    // to look at the word at 10 to learn that nothing is configured there.
    std::vector<std::uint8_t> none = read("small", 0x50, 0, 1, 0, 256);
    EXPECT_EQ(replyWord(none, 10), 0) << "no logical drive 1";

    std::vector<std::uint8_t> wide = read("big", 0x50, 0, 40, 0, 256);
    EXPECT_EQ(LogicalDrive::RAIDLevelValue(wide[12], wide[6], replyWord(wide, 14)), "ATTR_VALUE_RAID_50");
    EXPECT_EQ(wide[29], 2);
    // The map mixes drives below and above 128, and 255 is the last one that a 256-drive map can
    // hold, so an error in the extended part or at its end would show here.
    EXPECT_EQ(entries(ConfigDataDriveMap(256, wide)), (std::vector<std::int64_t>{1, 130, 131, 200, 201, 255}));
    std::vector<std::uint8_t> wideStatus = read("big", 0x12, 0, 40, 0, 1020);
    EXPECT_EQ(entries(StatusFailedDriveMap(256, wideStatus)), (std::vector<std::int64_t>{255}));
    // Drive 255 is marked as failed, yet the status is OK: the simulator reports the configured
    // status, or OK by default, and does not derive it from the failed drives.
    EXPECT_EQ(LogicalDrive::StatusValue(wideStatus), "ATTR_VALUE_STATUS_OK");
}

TEST_F(SimulatedControllerReplies, IdentifyPhysicalDriveByDriveNumber) {
    struct Case {
        const char* adapter;
        std::uint16_t drive;
        const char* interface;
        const char* media;
        const char* smr;
    };
    // The interface value combines interface, media and block size: SAS, SSD and 4096 bytes give
    // SAS_SSD_4K. Drive 131 is configured with nothing but its number, so its row pins the
    // simulator's defaults.
    const std::vector<Case> cases = {
        {"small", 2, "ATTR_VALUE_INTERFACE_SAS_SSD_4K", "ATTR_VALUE_MEDIA_TYPE_SSD", "NONE"},
        {"small", 4, "ATTR_VALUE_INTERFACE_SATA", "ATTR_VALUE_MEDIA_TYPE_HDD", "DM"},
        {"small", 5, "ATTR_VALUE_INTERFACE_NVME_UNKNOWN", "ATTR_VALUE_MEDIA_TYPE_OTHER", "NONE"},
        {"big", 131, "ATTR_VALUE_INTERFACE_SAS", "ATTR_VALUE_MEDIA_TYPE_HDD", "NONE"},
    };
    // Drive 131 is 0x83, which makes the block field 0x83000000 and leaves the drive byte zero.
    for (const Case& c : cases) {
        // The drive number's low byte in the top byte of the block field, its
        // high byte in the drive byte.
        std::vector<std::uint8_t> reply =
            read(c.adapter, 0x15, std::uint32_t(c.drive & 0xFF) << 24, 0, static_cast<std::uint8_t>(c.drive >> 8));
        // This reply is read without a length field, so the decoders get the first 3072 bytes and
        // not the whole zero-padded buffer.
        std::span<const std::uint8_t> identify(reply.data(), 3072);
        EXPECT_EQ(PhysicalDrive::InterfaceTypeValue(identify), c.interface) << c.drive;
        EXPECT_EQ(PhysicalDrive::MediaTypeValue(identify), c.media) << c.drive;
        EXPECT_EQ(PhysicalDrive::SMRSupportValue(identify),
                  std::string("ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_") + c.smr)
            << c.drive;
    }
}

TEST_F(SimulatedControllerReplies, TheCissReportsListTheConfiguredDrives) {
    auto& device = *machine->storage().findAdapter("small")->devices().byName("small-ctrl");
    // The cast is unchecked and holds because small-ctrl is configured as a raidController;
    // another kind under that name would make it invalid.
    const auto& luns = static_cast<sim::storage::RaidControllerModel&>(*device.scsi).state().luns;
    ASSERT_EQ(luns.physical.size(), 6u);
    EXPECT_EQ(luns.physical[4].lun, sim::storage::cissDriveLun(4));
    EXPECT_EQ(luns.physical[4].deviceType, 1) << "SATA";
    ASSERT_EQ(luns.logical.size(), 2u);
    // The list is packed: index 1 holds logical drive 2, as the unused number 1 takes no entry.
    EXPECT_EQ(luns.logical[1].lun, sim::storage::cissLogicalLun(2, false)) << "logical drives 0 and 2";
}

// The road of the tree: a command sent through a device below the
// controller climbs to the controller's transport, which reaches the
// simulated controller at the controller's address.
TEST_F(SimulatedControllerReplies, DevicesBelowTheControllerSendThroughItsTransport) {
    using DevicePtr = Common::shared_ptr<Core::Device>;
    DevicePtr root = (new ModRoot())->SharedThis();
    std::string address = controllerAddress("big");
    Common::shared_ptr<ArrayController> controller(
        new ArrayController(address, 64, 256, ArrayController::MakeIdentityText(address)));
    // The tree is built from the top down. Devices further below ask their ancestors for the drive
    // limits and the transport, so they must be attached before they are asked or used for
    // sending.
    root->AddDevice(controller);
    controller->setAttribute(Core::Attribute("ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
                                             std::string("ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE")));
    EXPECT_EQ(controller->scsiAddress(), address);
    EXPECT_EQ(controller->bmicAddress(), address);

    SenseControllerCommand<IdentifyControllerTrait> identify;
    ASSERT_TRUE(identify.execute(*controller));
    EXPECT_EQ(identify.dataLength(), 1024u + 3 * 32u) << "learnt from the reply's length field";
    // Here the map takes its size of 256 drives from the device passed in, not from a number; the
    // result matches the one read from the bare reply.
    EXPECT_EQ(entries(IdentifyPresentDriveMap(*controller, replyBytes(identify.buffer()))),
              (std::vector<std::int64_t>{1, 130, 131}));

    // An empty map, sized by the controller as 256 / 8 = 32 bytes, that serves for the five drive
    // sets of the array, which this test does not need.
    PhysicalDriveMap none(*controller);
    EXPECT_EQ(none.byteLength(), 32u);
    Common::shared_ptr<Array> array(new Array(0, LogicalDriveMap(*controller), none, none, none, none, none,
                                              {{"", 40}}, 0, false));
    controller->AddDevice(array);
    Common::shared_ptr<LogicalDrive> logical(new LogicalDrive(40, "ld-40"));
    array->AddDevice(logical);
    EXPECT_EQ(logical->maxPhysicalDrives(), 256) << "the controller's, through the array";
    EXPECT_EQ(logical->logicalIOAddress(), "ld-40");

    // "ld-40" names nothing in the simulated machine, so the command can succeed only by climbing
    // through the array to the controller and its address.
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> config(40);
    ASSERT_TRUE(config.execute(*logical));
    ReplyBytes configReply(config.data(), config.dataLength());
    EXPECT_EQ(entries(ConfigDataDriveMap(*logical, configReply)),
              (std::vector<std::int64_t>{1, 130, 131, 200, 201, 255}));
    // Both values are filled in by the call. Of the six drives, the two parity groups give up one
    // each, which leaves four for data, and 2048 / 4 = 512 blocks per drive.
    std::uint64_t offset = 0, blocks = 0;
    logical->ReadBlockCounts(configReply, offset, blocks);
    EXPECT_EQ(blocks, 512u) << "2048 usable blocks over four drives that carry data";

    Common::shared_ptr<PhysicalDrive> drive(new PhysicalDrive("pd-131", 131, PhysicalDrive::DriveTypeData, 0));
    controller->AddDevice(drive);
    EXPECT_EQ(drive->ataAddress(), "pd-131");
    Common::copy_ptr<std::uint8_t> reply(std::size_t{16});
    // The controller is the device that sends, while the drive's own number, 131, selects which
    // drive is identified.
    Core::OperationReturn result = identifyPhysicalDrive(Core::OperationReturn(), controller, drive.get(),
                                                         static_cast<std::uint16_t>(drive->GetDeviceNumber()), reply, 0);
    EXPECT_TRUE(result.isSuccess());
    EXPECT_EQ(PhysicalDrive::InterfaceTypeValue(replyBytes(reply)), "ATTR_VALUE_INTERFACE_SAS");

    // A clone keeps the transports' addresses.
    DevicePtr copy = controller->Clone();
    EXPECT_EQ(dynamic_cast<ArrayController&>(*copy).maxLogicalDrives(), 64);
    EXPECT_EQ(dynamic_cast<ArrayController&>(*copy).scsiAddress(), address);
}

// Needs no installed machine, since the load itself must fail. Every case puts one faulty member
// into an otherwise small configuration and expects the error to give the full path to that
// member.
TEST(SimulatedControllerScenario, AMalformedConfigurationStopsTheLoadNamingTheMember) {
    struct Case {
        const char* device;
        const char* member;
    };
    // Drive 256 and logical drive 64 are refused although the text sets no limits, so the defaults
    // do not admit them. In the count case the first entry covers drives 0 and 1, and the clash is
    // reported on the second entry, which repeats 1.
    const std::vector<Case> cases = {
        {R"("logicalDrives": [{"number": 0, "raid": "7", "dataDrives": [0]}])", "logicalDrives[0].raid"},
        {R"("logicalDrives": [{"number": 0, "dataDrives": [256]}])", "logicalDrives[0].dataDrives[0]"},
        {R"("logicalDrives": [{"number": 64, "dataDrives": [0]}])", "logicalDrives[0].number"},
        {R"("logicalDrives": [{"number": 0, "dataDrives": 3}])", "logicalDrives[0].dataDrives"},
        {R"("physicalDrives": [{"number": 0, "count": 2}, {"number": 1}])", "physicalDrives[1].number"},
        {R"("physicalDrives": [{"number": 0, "media": "tape"}])", "physicalDrives[0].media"},
        {R"("mode": "jbod")", "mode"},
    };
    for (const Case& c : cases) {
        std::string text = std::string(R"({"adapters": [{"name": "a", "kind": "cissController",
            "interfacePath": "\\\\?\\a", "instanceId": "PCI\\A\\1",
            "devices": [{"kind": "raidController", )") + c.device + "}]}]}";
        std::string error;
        EXPECT_FALSE(sim::Machine::fromJson(text, error)) << c.member;
        // The quotes around the path are part of the search, so an error that names just a parent
        // or a deeper member does not match.
        EXPECT_NE(error.find(std::string("\"adapters[0].devices[0].") + c.member + "\""), std::string::npos)
            << error;
    }
}

}  // namespace
