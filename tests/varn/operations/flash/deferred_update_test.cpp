// Deferred drive updates: the image the operation builds for a drive (read
// back with the simulated controller's own reader), its chunks, the pending
// mark, the status record, the controller applying the update at its reset,
// the refusal of a corrupt image, the filters and the arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../test_devices.h"
#include "simulated_controller.h"
#include "sim/storage/fenrik_reader.h"
#include "sim/storage/microcode_download.h"
#include "varn/commands/controller_firmware_commands.h"
#include "varn/commands/scsi_commands.h"
#include "varn/operations/flash/physical_drive_write_deferred_update.h"
#include "varn/operations/flash/sense_deferred_update.h"
#include "varn/schema/physical_drive.h"
#include "varn/sysmod/device_address.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Operations::PhysicalDriveWriteDeferredUpdate;
using Operations::SenseDeferredUpdate;

std::string statusOf(const Core::OperationReturn& result) { return result.getAttributeString("ATTR_NAME_STATUS"); }

// Every argument is set as text, numbers and addresses included, so the operation's own parsing is
// part of what is tested. Names that are not in the map stay unset, which is how the tests produce
// a missing argument.
template <class Operation>
Common::shared_ptr<Operation> operationWith(const std::map<std::string, std::string>& arguments) {
    Common::shared_ptr<Operation> operation(new Operation());
    for (const auto& [name, value] : arguments)
        operation->setArgument(Core::DeviceOperation::makeArgument(name, Core::AttributeValue(value)));
    return operation;
}

// The operations take the caller's buffer as a decimal address in a string. The buffer must
// therefore stay alive, and must not be reallocated, until the operation has returned.
std::string addressOf(const void* buffer) { return std::to_string(reinterpret_cast<std::uintptr_t>(buffer)); }

// "S 3B 07" for a SCSI instruction (operation code and, for WRITE BUFFER,
// its mode), "C sleep 2000" and "C reset" for the controller's own.
std::vector<std::string> instructionsOf(const sim::storage::FenrikImage& image) {
    std::vector<std::string> out;
    for (const sim::storage::FenrikInstruction& i : image.instructions) {
        char text[32];
        if (i.kind == sim::storage::FenrikInstruction::Kind::Scsi) {
            if (i.cdb[0] == 0x3B) std::snprintf(text, sizeof text, "S 3B %02X", i.cdb[1]);
            else std::snprintf(text, sizeof text, "S %02X", i.cdb[0]);
        } else if (i.kind == sim::storage::FenrikInstruction::Kind::Controller && i.command == 1) {
            // The sleep time is stored low byte first: 2000 is 0x07D0, held as D0h then 07h.
            std::snprintf(text, sizeof text, "C sleep %u", i.parameters[0] | i.parameters[1] << 8);
        } else {
            // Whatever is neither a SCSI instruction nor controller command 1 is written as a
            // reset.
            std::snprintf(text, sizeof text, "C reset");
        }
        out.push_back(text);
    }
    return out;
}

// The simulated controller with drives behind it: drive 1 a SAS drive,
// drive 2 a SAS drive whose microcode is active before the download ends,
// drive 258 a SAS drive (its number needs both bytes of the address).
const char* const kDrives =
    R"({"kind": "sasDrive", "name": "bay1", "lunAddress": "0000000000000141", "vendor": "ZENTARO",
        "product": "ZT1200SAS", "revision": "A001", "serial": "ZT00000001"},
       {"kind": "sasDrive", "name": "bay2", "lunAddress": "0000000000000241", "serial": "ZT00000002",
        "vpdPages": {"86": "0086003C400000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"}},
       {"kind": "sasDrive", "name": "bay258", "lunAddress": "0000000000000242", "serial": "ZT00000258"},)";

// Fixture for the tests that need the full simulated controller. A test calls startWithDrives()
// first and then addDrive(), which hangs a drive object below the controller whose address leads
// to one of the simulated drives in kDrives. The tests further down that use plain TEST build a
// small device tree by hand instead.
class DeferredUpdate : public flashtest::SimulatedController {
protected:
    // A device reaches its parent through the parent's own parent: the
    // controller stands below a server.
    void startWithDrives(const std::string& faults = "[]", const std::string& drives = kDrives) {
        start("", faults, "", drives);
        root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SERVER", "server");
        root->AddDevice(controller);
        // The status and the capability attribute are the values with which both operations'
        // filters let a SAS or SATA drive pass, so PerformOperation can reach the controller.
        device().set("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        device().set("ATTR_NAME_DDFF_VERSION", "ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA");
    }

    // A drive of the controller at its CISS address, with the attributes the
    // drive readers publish.
    Common::shared_ptr<Core::Device> addDrive(std::uint16_t number, std::map<std::string, std::string> attributes = {}) {
        using namespace Interface::SysMod;
        // Sixteen hex digits and the terminating null.
        char lun[17];
        // The drive number is offset by 256 and written low byte first, with 0x40 set in the high
        // byte. Drive 1 becomes 0x0101 and ends in 0141; drive 258 becomes 0x0202 and ends in
        // 0242. These must match the lunAddress values in kDrives, or the drive object would lead
        // to no simulated drive.
        const unsigned value = number + 256u;
        std::snprintf(lun, sizeof lun, "000000000000%02X%02X", value & 0xFF, 0x40 | ((value >> 8) & 0x3F));
        DeviceAddressFields fields;
        fields[FieldNodePath] = "\\\\?\\pci#ciss";
        fields[FieldProtocol] = "0";
        fields[FieldProtocolAddress] = fields[FieldParentProtocolAddress] = std::string("CISS:") + lun;
        fields[FieldDeviceKind] = "PHYSICAL_DRIVE";
        Common::shared_ptr<Core::Device> drive(
            new Schema::PhysicalDrive(JoinDeviceAddress(fields), number, Schema::PhysicalDrive::DriveTypeData, 0));
        // The defaults describe bay1, whatever number is asked for. A test that needs another
        // identity has to pass its own attributes.
        std::map<std::string, std::string> standard = {{"ATTR_NAME_DRIVE_MODEL", "ZENTARO ZT1200SAS"},
                                                       {"ATTR_NAME_FIRMWARE_REVISION", "A001"},
                                                       {"ATTR_NAME_SERIAL_NUMBER", "ZT00000001"},
                                                       {"ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_SAS"},
                                                       {"ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SAS"}};
        // The caller's values replace the defaults, and an empty value removes one:
        // {"ATTR_NAME_INTERFACE", ""} gives a drive that publishes no interface at all.
        for (const auto& [name, value] : attributes) standard[name] = value;
        for (const auto& [name, value] : standard)
            if (!value.empty()) drive->setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
        controller->AddDevice(drive);
        return drive;
    }

    Bytes statusRecord(const Common::shared_ptr<Core::Device>& drive) {
        // Filled with 0xEE so that a record of zeros can only have been written by the operation,
        // not left over from the buffer's creation.
        Bytes record(156, 0xEE);
        // This goes to the controller as a real command, so each call adds a 27h to received().
        // Tests that compare the trace have to count it or take the trace first.
        Core::OperationReturn result = drive->PerformOperation(operationWith<SenseDeferredUpdate>(
            {{"ATTR_NAME_BUFFER_ADDRESS", addressOf(record.data())}, {"ATTR_NAME_BUFFER_SIZE", "156"}}));
        EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_SUCCESS");
        return record;
    }

    // Asks the simulated drive itself, not the attributes of the drive object, which keep their
    // first value after an update. Each call leaves one more "12" in driveCommands().
    std::string revisionOf(const Common::shared_ptr<Core::Device>& drive) {
        std::uint8_t inquiry[ReportStandardInquiry::length] = {};
        ReportStandardInquiry command(inquiry);
        EXPECT_TRUE(command.execute(dynamic_cast<Schema::PhysicalDrive&>(*drive)));
        // The product revision level is the four characters at byte 32 of the standard INQUIRY
        // data.
        return std::string(reinterpret_cast<const char*>(inquiry) + 32, 4);
    }

    // The commands a simulated drive received: operation code, and the mode
    // of a WRITE BUFFER.
    std::vector<std::string> driveCommands(const std::string& name) {
        // The trace is read from its start at each call, so the answer covers all commands since
        // the controller was started, not just those since the last call.
        std::ifstream in(trace_);
        std::vector<std::string> out;
        // The text after the name belongs to the match: without it "bay2" would also pick up the
        // lines of "bay258".
        const std::string prefix = "  scsi " + name + " cdb=";
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(prefix, 0) != 0) continue;
            const std::string cdb = line.substr(prefix.size());
            // The bytes in the trace are separated by blanks, so five characters hold the
            // operation code and the mode, as in "3B 07".
            out.push_back(cdb.substr(0, 2) == "3B" ? cdb.substr(0, 5) : cdb.substr(0, 2));
        }
        return out;
    }

    // Holds the server for as long as the fixture lives, since the way from a drive to its
    // controller needs the controller's own parent.
    Common::shared_ptr<optest::PlainDevice> root;

    // Reads a little-endian field and checks no bounds, so four bytes must exist from that offset.
    // The top byte is widened before its shift, because as an int a value of 0x80 or more would
    // run into the sign bit.
    static std::uint32_t le32(const Bytes& bytes, std::size_t at) {
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t(bytes[at + 3]) << 24;
    }
};

// The issue's whole road: the update is pending after the operation and
// applied after the controller's reset, as the status record shows.
TEST_F(DeferredUpdate, IsPendingAfterTheOperationAndAppliedAtTheControllersReset) {
    startWithDrives();
    Common::shared_ptr<Core::Device> drive = addDrive(1);
    const Bytes firmware = sim::storage::makeTestImage("B002", 70000, "ZT1200SAS");
    // An all-zero record means that the controller holds nothing for the drive. This call is also
    // the 27h at the head of the trace compared below.
    EXPECT_EQ(statusRecord(drive), Bytes(156, 0)) << "no update yet";

    Core::OperationReturn result = drive->PerformOperation(operationWith<PhysicalDriveWriteDeferredUpdate>(
        {{"ATTR_NAME_BUFFER_ADDRESS", addressOf(firmware.data())},
         {"ATTR_NAME_BUFFER_SIZE", std::to_string(firmware.size())}}));
    ASSERT_EQ(statusOf(result), "ATTR_VALUE_STATUS_SUCCESS");

    // 204 + 40 x 8 instructions + 70000 bytes: three chunks, then 37h.
    std::vector<std::pair<std::uint8_t, std::uint32_t>> got;
    // For 36h the block holds the drive number in its top byte, then the number of chunks, then
    // the chunk's number from 1: 0x01030200 is chunk 2 of 3 for drive 1. The 37h that marks the
    // update pending carries the drive number alone.
    for (const flashtest::Received& r : received()) got.emplace_back(r.opcode, r.block);
    EXPECT_EQ(got, (std::vector<std::pair<std::uint8_t, std::uint32_t>>{{0x27, 0x01000000},  // the first record
                                                                          {0x36, 0x01030100},
                                                                          {0x36, 0x01030200},
                                                                          {0x36, 0x01030300},
                                                                          {0x37, 0x01000000}}));
    // Each chunk is sent at the full 32768 bytes. The image has 204 + 320 + 70000 = 70524 bytes,
    // so the three chunks carry 98304 bytes, of which the last 27780 are filler.
    const std::map<std::uint8_t, std::uint16_t> lengths = {{0x27, 156}, {0x36, 0x8000}, {0x37, 4}};
    for (const flashtest::Received& r : received()) EXPECT_EQ(r.transferLength, lengths.at(r.opcode)) << r.line;
    // Building the image asked the drive for its INQUIRY data and its
    // activation page; nothing else reached it.
    EXPECT_EQ(driveCommands("bay1"), (std::vector<std::string>{"12", "12"}));

    Bytes record = statusRecord(drive);
    EXPECT_EQ(le32(record, 8), 2u) << "pending";
    EXPECT_EQ(std::string(record.begin() + 28, record.begin() + 32), "A001");        // old revision
    // From byte 44 on the record shows the request block of the image. The model takes 24
    // characters, eight for the vendor and sixteen for the product, padded with blanks. The "0101"
    // is the engine version that a SAS drive asks for.
    EXPECT_EQ(std::string(record.begin() + 44 + 8, record.begin() + 44 + 16), "ZERIVAR ");
    EXPECT_EQ(std::string(record.begin() + 44 + 52, record.begin() + 44 + 76), "ZENTARO ZT1200SAS       ");
    EXPECT_EQ(std::string(record.begin() + 44 + 80, record.begin() + 44 + 90), "ZT00000001");
    EXPECT_EQ(std::string(record.begin() + 44 + 48, record.begin() + 44 + 52), "0101");
    EXPECT_EQ(revisionOf(drive), "A001") << "nothing runs before the reset";

    // Sent straight to the controller, since applying the update is the controller's work at its
    // reset and needs no further step from the operation.
    SoftResetController reset;
    ASSERT_TRUE(reset.execute(device()));
    record = statusRecord(drive);
    EXPECT_EQ(le32(record, 8), 3u) << "applied";
    // The eight are 03h, three WRITE BUFFERs for the 70000 bytes, the bus-device reset, the sleep,
    // 1Bh and 00h.
    EXPECT_EQ(le32(record, 32), 8u) << "every instruction ran";
    EXPECT_EQ(revisionOf(drive), "B002");
    // The image's instructions, in order, as the drive received them (the
    // bus-device reset and the sleeps are the controller's own).
    std::vector<std::string> commands = driveCommands("bay1");
    commands.erase(commands.begin(), commands.begin() + 2);  // the two INQUIRYs of the build
    // The first and the last "12" are not part of the image: they come from the revisionOf() calls
    // before and after the reset. The six between them are the image's SCSI instructions.
    EXPECT_EQ(commands, (std::vector<std::string>{"12", "03", "3B 07", "3B 07", "3B 07", "1B", "00", "12"}));
}


// What the builder adds for the drive, read back with the controller's
// reader: the drive's INQUIRY data and activation page choose what follows
// the download in modes 5 and 7; every mode ends with the same tail.
TEST_F(DeferredUpdate, TheImagesInstructionsFollowTheDrivesActivation) {
    const std::vector<std::string> tail = {"C sleep 2000", "S 1B", "S 00"};
    // Takes the head by value and appends the common tail, so each case below lists only the part
    // that depends on the drive and the mode.
    auto with = [&tail](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // In modes 5 and 7 a drive that activates after a reset gets a reset. Where the interface is
    // unknown or the activation page is refused, a sleep of 10000 comes before that reset. A SATA
    // drive, or one that refuses the first INQUIRY, gets neither.
    struct Case {
        const char* name;
        std::uint16_t drive;
        std::map<std::string, std::string> attributes;
        std::uint8_t mode;
        // JSON text with its own trailing comma, because it is put in front of another member.
        std::string faults;  // of the drive
        std::vector<std::string> instructions;
        // How many commands the build itself sends to the drive: one for the INQUIRY data, a
        // second for the activation page, and none in mode 0Eh, where the download is followed by
        // 3B 0F whatever the drive is.
        std::size_t driveCommands;
    } cases[] = {
        {"SAS, activated after a reset", 1, {}, 7, "", with({"S 03", "S 3B 07", "C reset"}), 2},
        {"SAS, activated before the download ends", 2, {}, 7, "", with({"S 03", "S 3B 07"}), 2},
        {"SAS, mode 5", 1, {}, 5, "", with({"S 03", "S 3B 05", "C reset"}), 2},
        {"SATA", 1, {{"ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SATA"}}, 7, "", with({"S 03", "S 3B 07"}), 1},
        {"no interface", 1, {{"ATTR_NAME_INTERFACE", ""}}, 7, "",
         with({"S 03", "S 3B 07", "C sleep 10000", "C reset"}), 1},
        {"activation page refused", 1, {}, 7,
         R"("faults": [{"opcode": "0x12", "after": 1, "reply": "checkCondition", "sense": {"key": 5, "asc": "0x24", "ascq": 0}}],)",
         with({"S 03", "S 3B 07", "C sleep 10000", "C reset"}), 2},
        {"INQUIRY refused", 1, {}, 7,
         R"("faults": [{"opcode": "0x12", "reply": "checkCondition", "sense": {"key": 5, "asc": "0x24", "ascq": 0}}],)",
         with({"S 03", "S 3B 07"}), 1},
        {"mode 0Eh: no questions", 1, {}, 14, "", with({"S 03", "S 3B 0E", "S 3B 0F"}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string drives = kDrives;
        // The first "vendor" in the text belongs to bay1, so a fault can only be given to a case
        // that uses drive 1.
        if (!c.faults.empty()) drives.insert(drives.find("\"vendor\""), c.faults);
        startWithDrives("[]", drives);
        Common::shared_ptr<Core::Device> drive = addDrive(c.drive, c.attributes);
        // 1000 bytes fit in a single WRITE BUFFER, so each expected list has one download
        // instruction.
        const Bytes firmware = sim::storage::makeTestImage("B002", 1000, "ZT1200SAS");
        PhysicalDriveWriteDeferredUpdate::PhysicalDriveFenrik fenrik;
        ASSERT_TRUE(fenrik.build(drive, firmware.data(), static_cast<std::uint32_t>(firmware.size()), c.mode, false,
                                 32768));
        // The image is read straight from the builder. Nothing has been sent to the controller, so
        // the commands counted below come from the build alone.
        sim::storage::FenrikReadResult read = sim::storage::readFenrikImage(fenrik.image(), fenrik.imageSize());
        ASSERT_TRUE(read.accepted()) << read.reason;
        EXPECT_EQ(instructionsOf(read.image), c.instructions);
        EXPECT_EQ(read.image.data, firmware);
        // The count works per case because each one starts its own controller with a new trace.
        EXPECT_EQ(driveCommands(c.drive == 1 ? "bay1" : "bay2").size(), c.driveCommands);
        TearDown();
    }
}

// The request block names the drive: its model split into vendor and
// product, its revision trimmed to four characters (blank-padded when
// shorter), the engine its protocol needs, and the same revision as the
// component's, so the request says "same version".
TEST_F(DeferredUpdate, TheRequestNamesTheDrive) {
    // The revision is trimmed first and then fitted to four characters: " B7 " becomes "B7  " and
    // "  C1234" becomes "C123". A drive without an interface gets four blanks as its engine
    // version.
    struct Case {
        std::map<std::string, std::string> attributes;
        const char* revision;
        const char* engine;
    } cases[] = {
        {{}, "A001", "0101"},
        {{{"ATTR_NAME_FIRMWARE_REVISION", " B7 "}}, "B7  ", "0101"},
        {{{"ATTR_NAME_FIRMWARE_REVISION", "  C1234"}}, "C123", "0101"},
        {{{"ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SATA"}}, "A001", "0102"},
        {{{"ATTR_NAME_INTERFACE", ""}}, "A001", "    "},
    };
    startWithDrives();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        Common::shared_ptr<Core::Device> drive = addDrive(1, c.attributes);
        // The content does not matter here, as only the request block is looked at.
        const Bytes firmware(600, 0x5A);
        PhysicalDriveWriteDeferredUpdate::PhysicalDriveFenrik fenrik;
        // Mode 14 asks the drive nothing, so what the request says comes from the attributes alone
        // and the simulated SAS drive can stand in for the SATA case too.
        ASSERT_TRUE(fenrik.build(drive, firmware.data(), 600, 14, false, 32768));
        sim::storage::FenrikReadResult read = sim::storage::readFenrikImage(fenrik.image(), fenrik.imageSize());
        ASSERT_TRUE(read.accepted()) << read.reason;
        // The single model attribute "ZENTARO ZT1200SAS" is split at the blank, and each part is
        // padded to its fixed width of 8 or 16.
        EXPECT_EQ(read.image.vendorId, "ZENTARO ");
        EXPECT_EQ(read.image.productId, "ZT1200SAS       ");
        EXPECT_EQ(read.image.serialNumber, "ZT00000001");
        EXPECT_EQ(read.image.firmwareRevision, c.revision);
        EXPECT_EQ(read.image.componentVersion, c.revision);
        EXPECT_EQ(read.image.oldRomVersion, c.revision);
        EXPECT_EQ(read.image.minimumEngineVersion, c.engine);
        EXPECT_EQ(read.image.flags, 4u);
        // The controller is shared by all cases, so the drive is taken out again before the next
        // one is added under the same number.
        controller->RemoveDevice(drive);
    }
}

// A corrupt image is refused by the controller when its last chunk comes,
// and the transfer reports the refusal; nothing is kept for the drive.
TEST_F(DeferredUpdate, ACorruptImageIsRefusedAndReportedAsAFailure) {
    startWithDrives();
    Common::shared_ptr<Core::Device> drive = addDrive(1);
    const Bytes firmware = sim::storage::makeTestImage("B002", 40000, "ZT1200SAS");
    PhysicalDriveWriteDeferredUpdate::PhysicalDriveFenrik fenrik;
    ASSERT_TRUE(fenrik.build(drive, firmware.data(), 40000, 7, false, 32768));
    // A copy, because the builder's image is to be damaged only after its checksums have been
    // computed.
    Bytes image(fenrik.image(), fenrik.image() + fenrik.imageSize());
    image[image.size() - 7] ^= 0x01;  // one data bit: the data CRC no longer holds

    // Calling the transfer on its own is what lets the damaged bytes through: the whole operation
    // would build a fresh and correct image.
    Core::OperationReturn result = PhysicalDriveWriteDeferredUpdate::transferImage(
        dynamic_cast<Schema::PhysicalDrive&>(*drive), image.data(), static_cast<std::uint32_t>(image.size()));
    EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_STATUS"), "2");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_SENSE_KEY"), "5");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_ASC"), "38");  // 26h: invalid field in parameter list
    // The image is a little over 40000 bytes and takes two chunks. Both were sent, so the first
    // was accepted and the refusal came with the last one. The trace is checked before
    // statusRecord(), which would add a 27h to it.
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x36, 0x36}));
    EXPECT_EQ(statusRecord(drive), Bytes(156, 0));
    // Nothing to mark pending.
    EXPECT_EQ(statusOf(PhysicalDriveWriteDeferredUpdate::queueUpdate(dynamic_cast<Schema::PhysicalDrive&>(*drive))),
              "ATTR_VALUE_STATUS_FAILURE");
}

// A chunk the controller refuses ends the transfer: no further chunk and no
// pending mark; the answer carries the chunk command's status.
TEST_F(DeferredUpdate, ARefusedChunkEndsTheTransfer) {
    // The first chunk passes and the second is refused, although an image for 70000 bytes needs
    // three. The sense key 4 differs from the 5 of a corrupt image, so the answer can be traced to
    // this very command.
    startWithDrives(R"([{"opcode": "0x27", "bmicOpcode": "0x36", "after": 1, "reply": "checkCondition",
                        "sense": {"key": 4, "asc": "0x44", "ascq": 0}}])");
    Common::shared_ptr<Core::Device> drive = addDrive(1);
    const Bytes firmware = sim::storage::makeTestImage("B002", 70000, "ZT1200SAS");
    Core::OperationReturn result = drive->PerformOperation(operationWith<PhysicalDriveWriteDeferredUpdate>(
        {{"ATTR_NAME_BUFFER_ADDRESS", addressOf(firmware.data())},
         {"ATTR_NAME_BUFFER_SIZE", std::to_string(firmware.size())}}));
    EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_SENSE_KEY"), "4");
    // Two chunks and nothing after them: neither the third chunk nor the 37h was sent.
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x36, 0x36}));
}

// The chunks of images of the sizes that matter, through a scripted
// controller: 32768 bytes each, the image then zeros.
TEST(DeferredUpdateChunks, CarryTheImageThenZerosWithTheirNumbers) {
    // The sizes lie around the chunk limit: 32768 fills one chunk exactly, 32769 needs a second
    // for one byte, and 65436 leaves 100 bytes of filler in the second. Drive 258 is 0x0102, so
    // its low byte 02 leads each word and its high byte travels in the drive byte.
    struct Case {
        std::uint32_t size;
        std::vector<std::uint32_t> words;  // block fields, drive 258
    } cases[] = {
        {1000, {0x02010100}},
        {32768, {0x02010100}},
        {32769, {0x02020100, 0x02020200}},
        {65436, {0x02020100, 0x02020200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        auto root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SERVER", "server");
        auto controller = optest::make<optest::TransportDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "ctrl");
        root->AddDevice(controller);
        std::vector<Bytes> chunks;
        // The data is copied during the call, while the request's pointer is sure to be valid. The
        // requests kept in bmicSent are used below for their fields only.
        controller->bmicAnswer = [&chunks](BMICRequest& request) {
            chunks.emplace_back(request.data, request.data + request.dataLength);
            return true;
        };
        Common::shared_ptr<Core::Device> drive(new Schema::PhysicalDrive("", 258, 0, 0));
        controller->AddDevice(drive);
        Bytes image(c.size);
        // The values run from 1 to 251 and are never zero, so image bytes cannot be mistaken for
        // filler. As 251 does not divide 32768, the second chunk starts at another value than the
        // first, and a repeated or swapped chunk would show.
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i % 251 + 1);

        Core::OperationReturn result = PhysicalDriveWriteDeferredUpdate::transferImage(
            dynamic_cast<Schema::PhysicalDrive&>(*drive), image.data(), c.size);
        EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_SUCCESS");
        // Must hold before the loop, which indexes bmicSent and chunks by the number of expected
        // words.
        ASSERT_EQ(controller->bmicSent.size(), c.words.size());
        Bytes sent;
        for (std::size_t i = 0; i < c.words.size(); ++i) {
            const BMICRequest& r = controller->bmicSent[i];
            EXPECT_EQ(r.opcode, 0x36);
            EXPECT_EQ(r.direction, static_cast<std::uint32_t>(DataOut));
            EXPECT_EQ(r.block, c.words[i]);
            EXPECT_EQ(r.driveByte, 1);
            // The full size even for the last chunk, whatever the image leaves unused in it.
            EXPECT_EQ(r.dataLength, 32768u);
            sent.insert(sent.end(), chunks[i].begin(), chunks[i].end());
        }
        EXPECT_EQ(Bytes(sent.begin(), sent.begin() + c.size), image);
        // For the 1000-byte image this covers 31768 bytes of filler. For the image of exactly
        // 32768 the range is empty and the check holds trivially.
        EXPECT_TRUE(std::all_of(sent.begin() + c.size, sent.end(), [](std::uint8_t b) { return b == 0; }));
    }
}

// The status operation's arguments, and the command it sends for drive 258
// (0102h: the low byte in the block field's top byte, the high byte in the
// drive byte).
TEST(DeferredUpdateStatus, ArgumentsAndTheCommandForADrive) {
    // Created once outside the loop, because the case table stores its address as text. The loop
    // refills it in place, which leaves that address valid.
    Bytes record(156, 0xEE);
    const std::string address = addressOf(record.data());
    // When both arguments are missing, the size is the one reported. Only 156 is accepted, with
    // 155 and 157 refused on either side of it. The text "156abc" passes, so the leading digits
    // count and the letters are ignored.
    struct Case {
        const char* name;
        std::map<std::string, std::string> arguments;
        const char* status;
        const char* argumentName;  // null: none
        bool sent;
    } cases[] = {
        {"both missing", {}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_BUFFER_SIZE", false},
        {"address missing", {{"ATTR_NAME_BUFFER_SIZE", "156"}}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING",
         "ATTR_NAME_BUFFER_ADDRESS", false},
        {"155", {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "155"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_SIZE", false},
        {"157", {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "157"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_SIZE", false},
        {"address 0", {{"ATTR_NAME_BUFFER_ADDRESS", "0"}, {"ATTR_NAME_BUFFER_SIZE", "156"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_ADDRESS", false},
        {"156 and letters", {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "156abc"}},
         "ATTR_VALUE_STATUS_SUCCESS", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SERVER", "server");
        auto controller = optest::make<optest::TransportDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "ctrl");
        root->AddDevice(controller);
        controller->bmicAnswer = [](BMICRequest& request) {
            // A counting pattern, so a shifted or shortened copy would be noticed. With 156 bytes
            // the values do not wrap.
            for (std::uint32_t i = 0; i < request.dataLength; ++i) request.data[i] = static_cast<std::uint8_t>(i);
            return true;
        };
        Common::shared_ptr<Core::Device> drive(new Schema::PhysicalDrive("", 258, 0, 0));
        controller->AddDevice(drive);
        std::fill(record.begin(), record.end(), 0xEE);
        Core::OperationReturn result = drive->PerformOperation(operationWith<SenseDeferredUpdate>(c.arguments));
        EXPECT_EQ(statusOf(result), c.status);
        // A result without the attribute reads as an empty string, which is what a null in the
        // table stands for.
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), c.argumentName ? c.argumentName : "");
        ASSERT_EQ(controller->bmicSent.size(), c.sent ? 1u : 0u);
        if (!c.sent) {
            // A refused argument must leave the buffer untouched, so it still holds the 0xEE of
            // this round's fill.
            EXPECT_EQ(record, Bytes(156, 0xEE));
            continue;
        }
        const BMICRequest& r = controller->bmicSent[0];
        EXPECT_EQ(r.opcode, 0x27);
        EXPECT_EQ(r.direction, static_cast<std::uint32_t>(DataIn));
        // Drive 258 again: 02h in the top byte of the block and 01h in the drive byte. The rest of
        // the block is zero, since this command has no chunks to number.
        EXPECT_EQ(r.block, 0x02000000u);
        EXPECT_EQ(r.driveByte, 1);
        EXPECT_EQ(r.requestParameter, 156u);
        for (std::size_t i = 0; i < record.size(); ++i) ASSERT_EQ(record[i], static_cast<std::uint8_t>(i)) << i;
    }
}

// A failed status command leaves the caller's buffer as it was.
TEST(DeferredUpdateStatus, AFailedCommandLeavesTheBufferAlone) {
    auto root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SERVER", "server");
    auto controller = optest::make<optest::TransportDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "ctrl");
    root->AddDevice(controller);
    // Writes 11h into the request's data before it fails. The record can stay at 0xEE only if the
    // operation does not hand the caller's bytes on after a failure, which is the point of this
    // test.
    controller->bmicAnswer = [](BMICRequest& request) {
        std::memset(request.data, 0x11, request.dataLength);
        request.scsiStatus = 2;
        request.commandStatus = 1;
        return false;
    };
    Common::shared_ptr<Core::Device> drive(new Schema::PhysicalDrive("", 1, 0, 0));
    controller->AddDevice(drive);
    Bytes record(156, 0xEE);
    Core::OperationReturn result = drive->PerformOperation(operationWith<SenseDeferredUpdate>(
        {{"ATTR_NAME_BUFFER_ADDRESS", addressOf(record.data())}, {"ATTR_NAME_BUFFER_SIZE", "156"}}));
    EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(record, Bytes(156, 0xEE));
}

// The update's arguments: what is refused before anything is built or sent.
TEST(DeferredUpdateArguments, RefusedBeforeAnythingIsSent) {
    const Bytes small(1000, 0x42);
    // The firmware alone would fill exactly 255 chunks. The header and instructions in front of it
    // push the image into one more, while count and number each have a single byte in the block
    // word.
    const Bytes large(255 * 32768, 0x42);  // with the image's own blocks, 256 chunks
    // The size is reported ahead of the address when both are missing. The excess of chunks is
    // blamed on the buffer size, the argument the caller would have to change.
    struct Case {
        const char* name;
        std::map<std::string, std::string> arguments;
        const char* status;
        const char* argumentName;
    } cases[] = {
        {"nothing", {}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_BUFFER_SIZE"},
        {"no address", {{"ATTR_NAME_BUFFER_SIZE", "1000"}}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING",
         "ATTR_NAME_BUFFER_ADDRESS"},
        {"address 0", {{"ATTR_NAME_BUFFER_ADDRESS", "0"}, {"ATTR_NAME_BUFFER_SIZE", "1000"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_ADDRESS"},
        {"negative size", {{"ATTR_NAME_BUFFER_ADDRESS", addressOf(small.data())}, {"ATTR_NAME_BUFFER_SIZE", "-1"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_SIZE"},
        {"transfer size 0",
         {{"ATTR_NAME_BUFFER_ADDRESS", addressOf(small.data())},
          {"ATTR_NAME_BUFFER_SIZE", "1000"},
          {"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "0"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE"},
        {"more than 255 chunks",
         {{"ATTR_NAME_BUFFER_ADDRESS", addressOf(large.data())}, {"ATTR_NAME_BUFFER_SIZE", std::to_string(large.size())}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_SIZE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SERVER", "server");
        // No answer is set up for this controller, since no request is expected to arrive at it.
        auto controller = optest::make<optest::TransportDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "ctrl");
        root->AddDevice(controller);
        Common::shared_ptr<Core::Device> drive(new Schema::PhysicalDrive("", 1, 0, 0));
        controller->AddDevice(drive);
        Core::OperationReturn result =
            drive->PerformOperation(operationWith<PhysicalDriveWriteDeferredUpdate>(c.arguments));
        EXPECT_EQ(statusOf(result), c.status);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), c.argumentName);
        // Being refused is not enough: not even the first chunk may have gone out, and this holds
        // for the oversized image as well.
        EXPECT_TRUE(controller->bmicSent.empty());
    }
}

// Both filters over a controller and a drive placed by hand; the status
// operation lets a pending activation pass, the update does not.
TEST(DeferredUpdateFilters, RefuseByControllerAndDrive) {
    using Attributes = std::map<std::string, std::string>;
    // The two columns differ because the status operation only reads. Drive type, HBA modes and
    // revision length concern the update alone, while the controller's status, its capability and
    // the drive's protocol stop both. In the last case two reasons apply and the update reports
    // the later one, so its filter does not stop at the first hit.
    struct Case {
        const char* name;
        Attributes controller;  // beside status OK and SAS and SATA
        Attributes drive;       // beside a SAS data drive with revision A001
        Attributes port;        // its port; empty: none
        const char* sense;      // reason, or "" for available
        const char* update;
    } cases[] = {
        {"all well", {}, {}, {}, "", ""},
        {"controller not OK", {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"}}, {}, {},
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK",
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK"},
        {"activation pending", {{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING"}}, {}, {}, "",
         "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
        {"activation running", {{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_ACTIVATION_IN_PROGRESS"}}, {}, {},
         "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE", "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
        {"no capability", {{"ATTR_NAME_DDFF_VERSION", ""}}, {}, {},
         "ATTR_VALUE_UNAVAILABLE_REASON_DDFF_VERSION_NOT_AVAILABLE",
         "ATTR_VALUE_UNAVAILABLE_REASON_DDFF_VERSION_NOT_AVAILABLE"},
        {"SATA on SAS only", {{"ATTR_NAME_DDFF_VERSION", "ATTR_VALUE_DDFF_VERSION_SAS_ONLY"}},
         {{"ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SATA"}}, {},
         "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_NOT_SUPPORTED_BY_DDFF",
         "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_NOT_SUPPORTED_BY_DDFF"},
        {"NVMe on SAS and SATA", {}, {{"ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_NVME"}}, {},
         "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_NOT_SUPPORTED_BY_DDFF",
         "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_NOT_SUPPORTED_BY_DDFF"},
        {"no drive type", {}, {{"ATTR_NAME_DRIVE_TYPE", ""}}, {}, "",
         "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_UNAVAILABLE"},
        {"HBA-mode drive", {}, {{"ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_HBA_MODE"}}, {}, "",
         "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA"},
        {"controller going HBA",
         {{"ATTR_NAME_PENDING_CONTROLLER_MODE", "ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA"}}, {}, {}, "",
         "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA"},
        {"port going HBA", {}, {}, {{"ATTR_NAME_PENDING_PORT_MODE", "ATTR_VALUE_PENDING_PORT_MODE_HBA"}}, "",
         "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA"},
        {"unassigned on a mixed port", {}, {{"ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED"}},
         {{"ATTR_NAME_PORT_MODE", "ATTR_VALUE_PORT_MODE_MIXED"}}, "", "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA"},
        {"data drive on a mixed port", {}, {}, {{"ATTR_NAME_PORT_MODE", "ATTR_VALUE_PORT_MODE_MIXED"}}, "", ""},
        {"revision of five characters", {}, {{"ATTR_NAME_FIRMWARE_REVISION", "A001 "}}, {}, "",
         "ATTR_VALUE_UNAVAILABLE_REASON_FW_REVISION_LENGTH_NOT_SUPPORTED_BY_DDFF"},
        {"HBA mode and a long revision: the later reason",
         {{"ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_HBA"}},
         {{"ATTR_NAME_FIRMWARE_REVISION", "A0001"}}, {}, "",
         "ATTR_VALUE_UNAVAILABLE_REASON_FW_REVISION_LENGTH_NOT_SUPPORTED_BY_DDFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SERVER", "server");
        auto controller = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "ctrl");
        root->AddDevice(controller);
        Attributes controllerAttributes = {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
                                           {"ATTR_NAME_DDFF_VERSION", "ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA"}};
        // A case can replace a default or, with an empty value, take it away: "no capability" is a
        // controller on which the attribute is not set at all.
        for (const auto& [name, value] : c.controller) controllerAttributes[name] = value;
        for (const auto& [name, value] : controllerAttributes)
            if (!value.empty()) controller->set(name, value);
        auto drive = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "drive");
        Attributes driveAttributes = {{"ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SAS"},
                                      {"ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_DATA"},
                                      {"ATTR_NAME_FIRMWARE_REVISION", "A001"}};
        for (const auto& [name, value] : c.drive) driveAttributes[name] = value;
        for (const auto& [name, value] : driveAttributes)
            if (!value.empty()) drive->set(name, value);
        controller->AddDevice(drive);
        // The port hangs on the drive as an association, not as its parent, so the drive's parent
        // remains the controller. Without port attributes there is no association at all, which
        // the filters must accept.
        if (!c.port.empty()) {
            auto port = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_PORT", "port");
            for (const auto& [name, value] : c.port) port->set(name, value);
            Common::shared_ptr<Core::DeviceAssociation> ports(new Core::DeviceAssociation("ASSOCIATION_PORT_DEVICE"));
            ports->addDevice(port);
            drive->AddAssociation(ports);
        }
        // An available verdict turns into an empty string here, matching the "" in the table. The
        // filter is asked through apply() and the operation is not performed.
        auto reasonOf = [&drive](Core::DeviceOperation& operation) {
            Core::FilterReturn verdict = operation.pFilterImpl()->apply(drive);
            return verdict.available ? std::string() : verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON");
        };
        SenseDeferredUpdate sense;
        PhysicalDriveWriteDeferredUpdate update;
        EXPECT_EQ(reasonOf(sense), c.sense);
        EXPECT_EQ(reasonOf(update), c.update);
    }

    // A drive with no controller above it.
    auto lone = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "lone");
    EXPECT_FALSE(SenseDeferredUpdate().pFilterImpl()->apply(lone).available);
    EXPECT_FALSE(PhysicalDriveWriteDeferredUpdate().pFilterImpl()->apply(lone).available);
}

}  // namespace
