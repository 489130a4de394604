// The direct drive flash on drives placed by hand behind a simulated RAID
// controller: the commands each drive received (the simulator's trace), the
// revision it reports afterwards, the argument checks that send nothing, the
// filter and the argument descriptions.
#include "varn/operations/flash/write_flash_physical_drive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "captured_log.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/microcode_download.h"
#include "varn/commands/scsi_commands.h"
#include "varn/common/debug_log.h"
#include "varn/common/scsi_status.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/host_bus_adapter.h"
#include "varn/schema/mod_root.h"
#include "varn/schema/non_vorel_physical_drive.h"
#include "varn/schema/physical_drive.h"
#include "varn/sysmod/device_address.h"

namespace {

using Attributes = std::map<std::string, std::string>;
using Bytes = std::vector<std::uint8_t>;

// FAULTS is a placeholder and not valid JSON until start() replaces it. The interface paths, LUN
// addresses and SAS address must agree with those the fixture puts into its device addresses, or
// commands would not find their drive; the device names are what received() looks for in the
// trace.
const char* kServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\ciss", "instanceId": "PCI\\CISS\\1",
   "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "ctrl"},
               {"kind": "sasDrive", "name": "bay1", "lunAddress": "0000004000000001", "product": "ZT1200SAS",
                "revision": "A001", "faults": FAULTS},
               {"kind": "sataDrive", "name": "bay2", "lunAddress": "0000004000000002",
                "model": "ZENTARO ZT960SATA", "revision": "SN01"}]},
  {"name": "hba", "kind": "csmiHba", "interfacePath": "\\\\?\\hba", "instanceId": "PCI\\HBA\\1", "service": "ZJSAS3",
   "devices": [{"kind": "sasDrive", "name": "hba-bay", "sasAddress": "5000B5A0000000A1",
                "logicalUnitName": "5000B5A0000000A0", "revision": "A001"}]}]})";

// Builds the address of the adapter or of a drive behind it. The node path is the adapter's
// interfacePath from kServer after JSON unescaping. The adapter itself is addressed with an empty
// protocol address.
std::string csmiAddress(const char* kind, const std::string& protocolAddress) {
    using namespace Interface::SysMod;
    DeviceAddressFields fields;
    fields[FieldNodePath] = "\\\\?\\hba";
    fields[FieldProtocol] = "3";
    fields[FieldProtocolAddress] = fields[FieldParentProtocolAddress] = protocolAddress;
    fields[FieldDeviceKind] = kind;
    return JoinDeviceAddress(fields);
}

// The controller and its drives share one node path and differ in the LUN after the CISS: prefix,
// all zeros for the controller. The text for a drive must equal its lunAddress in kServer.
std::string cissAddress(const std::string& lun, const char* kind) {
    using namespace Interface::SysMod;
    DeviceAddressFields fields;
    fields[FieldNodePath] = "\\\\?\\ciss";
    fields[FieldProtocol] = "0";
    fields[FieldProtocolAddress] = fields[FieldParentProtocolAddress] = "CISS:" + lun;
    fields[FieldDeviceKind] = kind;
    return JoinDeviceAddress(fields);
}

// The unique identifier is kept, since the tests check that refusals and failures name the drive
// as well as successes do.
Attributes attributesOf(const Core::OperationReturn& result) {
    Attributes out;
    for (auto it = result.attributesBegin(); it != result.attributesEnd(); ++it)
        if (it->first != "ATTR_NAME_OPERATION_NAME") out[it->first] = it->second.toString();
    return out;
}

// "cdb=3B 0E 00 oo oo oo ll ll ll 00 out=n -> status=0x00".
std::string writeBuffer(std::uint8_t mode, std::uint32_t offset, std::uint32_t length) {
    char text[96];
    // Offset and length are three bytes each, highest first. The third segment of a 70000-byte
    // image has offset 65536, written 01 00 00, and length 4464, written 00 11 70. The out= count
    // repeats the length in decimal, so the data sent must agree with the command.
    std::snprintf(text, sizeof text, "3B %02X 00 %02X %02X %02X %02X %02X %02X 00 out=%u -> status=0x00", mode,
                  (offset >> 16) & 0xFF, (offset >> 8) & 0xFF, offset & 0xFF, (length >> 16) & 0xFF,
                  (length >> 8) & 0xFF, length & 0xFF, length);
    return text;
}

// "cdb=85 0A 06 00 ss 00 cc 00 hh 00 ol 00 oh 00 92 00 out=n -> status=0x00"
// for a DOWNLOAD MICROCODE of length bytes at offset.
std::string downloadMicrocode(std::uint8_t subcommand, std::uint32_t offset, std::uint32_t length) {
    // The command counts in blocks of 512 bytes, so length and offset must be whole multiples or
    // the remainder would be lost. For 16384 bytes at offset 32768 the count is 32, written 20
    // with high byte 00, and the offset is 64, written 40 with high byte 00. Here the low byte
    // comes first.
    std::uint32_t blocks = length / 512, at = offset / 512;
    char text[128];
    std::snprintf(text, sizeof text,
                  "85 0A 06 00 %02X 00 %02X 00 %02X 00 %02X 00 %02X 00 92 00 out=%u -> status=0x00", subcommand,
                  blocks & 0xFF, blocks >> 8, at & 0xFF, at >> 8, length);
    return text;
}

// Holds a simulated machine and a matching device tree made by hand, so a test depends on no
// discovery and can set any attribute it needs. Each start() replaces both together; a pointer or
// reference to a drive taken before it belongs to the old tree.
class DriveFlash : public ::testing::Test {
protected:
    // Starts a machine without faults, so simple tests can flash at once. Tests that need faults
    // or a fresh drive for each case call start() again.
    void SetUp() override {
        SCSIStatus::resetStatusPatternsForTesting();
        start("[]");
    }
    // Runs after each table case and once more at the end of the test, so its steps must be
    // repeatable. The environment variable, the storage access and the debug log are shared by the
    // whole process and would otherwise carry over into later tests.
    void TearDown() override {
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
        Common::resetDebugLogForTesting();
    }
    void start(const std::string& sasFaults) {
        // Each start gets its own trace name, so the commands of an earlier case can never be
        // counted in a later one.
        trace_ = dir_.file("trace" + std::to_string(++starts_) + ".txt");
        // Set before the machine is created, so that none of its commands can go to the trace of
        // the previous start.
        platform::setEnv("CORVEX_SIM_TRACE", trace_);
        std::string text = kServer;
        // The replaced length 6 is that of the word FAULTS. The argument must be a JSON array,
        // with [] for a drive that answers normally.
        text.replace(text.find("FAULTS"), 6, sasFaults);
        std::string error;
        machine_ = sim::Machine::fromJson(text, error);
        // A fatal failure only leaves start() and not the test that called it. The parser's
        // message is added because the JSON is assembled at run time.
        ASSERT_TRUE(machine_) << error;
        platform::useSimulatedMachine(machine_);

        // The tree discovery would build: the root, the controller, its two
        // drives.
        root = (new Schema::ModRoot())->SharedThis();
        // The name given here returns in the identifiers of the drives below it, as in
        // AC:ctrl,PD:1.0.
        controller = Common::shared_ptr<Schema::ArrayController>(
            new Schema::ArrayController(cissAddress("0000000000000000", "ARRAY_CONTROLLER"), 64, 238, "ctrl"));
        root->AddDevice(controller);
        set(*controller, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        // The LUNs are those of bay1 and bay2 in kServer. The protocol is set by hand and has to
        // match the simulated drive, as it decides which download arguments are described for it.
        sas = drive("0000004000000001", 1, "ATTR_VALUE_PROTOCOL_SAS");
        sata = drive("0000004000000002", 2, "ATTR_VALUE_PROTOCOL_SATA");

        // A host bus adapter with a SAS drive.
        hba = Common::shared_ptr<Schema::HostBusAdapter>(new Schema::HostBusAdapter(csmiAddress("HBA", "")));
        root->AddDevice(hba);
        // The drive carries two addresses, its own and its adapter's. Its own ends in the
        // sasAddress from kServer, A1, and not in the logicalUnitName, A0.
        hbaDrive = Common::shared_ptr<Schema::NonVorelPhysicalDrive>(new Schema::NonVorelPhysicalDrive(
            csmiAddress("PHYSICAL_DRIVE", "CSMI:0:5000B5A0000000A1"), csmiAddress("HBA", "")));
        hba->AddDevice(hbaDrive);
        set(*hbaDrive, "ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SAS");
    }
    // Creates a drive that the filter accepts: status OK and attached to the controller, whose
    // state the filter also considers. The controller must therefore exist before this is called.
    Common::shared_ptr<Schema::PhysicalDrive> drive(const std::string& lun, std::uint32_t number, const char* protocol) {
        Common::shared_ptr<Schema::PhysicalDrive> d(
            new Schema::PhysicalDrive(cissAddress(lun, "PHYSICAL_DRIVE"), number, Schema::PhysicalDrive::DriveTypeUnassigned, 0));
        controller->AddDevice(d);
        set(*d, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        set(*d, "ATTR_NAME_PROTOCOL", protocol);
        return d;
    }
    // Stands in for what discovery would publish. Setting a name again replaces its value, which
    // the filter test uses to turn a healthy drive into a failed one.
    static void set(Core::Device& device, const std::string& name, const std::string& value) {
        device.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
    }

    // Takes the arguments by value because it adds the image to them. Without an image they go out
    // exactly as given, which lets a test leave out the address or the size or make them wrong.
    Core::OperationReturn flash(Core::Device& target, Attributes arguments, const Bytes* image = nullptr) {
        Common::shared_ptr<Core::DeviceOperation> operation(new Operations::WriteFlashPhysicalDrive());
        if (image != nullptr) {
            // emplace() does not replace an existing entry, so an address or size given by the
            // test wins over the one taken from the image. The address is plain text, so the image
            // must outlive the call.
            arguments.emplace("ATTR_NAME_BUFFER_ADDRESS", std::to_string(reinterpret_cast<std::uintptr_t>(image->data())));
            arguments.emplace("ATTR_NAME_BUFFER_SIZE", std::to_string(image->size()));
        }
        for (const auto& [name, value] : arguments)
            operation->setArgument(Core::DeviceOperation::makeArgument(name, Core::AttributeValue(value)));
        return target.PerformOperation(operation);
    }

    // The commands the device received: "CDB out=n -> status=0x..".
    std::vector<std::string> received(const std::string& device) {
        // The trace is read anew on each call. If the file does not exist, because it was deleted
        // or nothing was sent, the stream yields no line and the result is empty.
        std::ifstream in(trace_);
        std::vector<std::string> out;
        // The whole head must stand at the start of the line, so commands to other devices are
        // skipped, and so are trace lines of another kind.
        const std::string head = "  scsi " + device + " cdb=";
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(head, 0) != 0) continue;
            line.erase(0, head.size());
            // Cuts only the alloc field and keeps what follows it. If the field is the last one,
            // find() returns npos and the count becomes so large that erase() removes the rest of
            // the line.
            if (auto at = line.find(" alloc="); at != std::string::npos) line.erase(at, line.find(' ', at + 1) - at);
            // The data and sense fields are cut through to the end of the line, so what remains
            // ends with the status, the form that writeBuffer() and downloadMicrocode() produce.
            if (auto at = line.find(" data="); at != std::string::npos) line.erase(at);
            if (auto at = line.find(" sense="); at != std::string::npos) line.erase(at);
            out.push_back(line);
        }
        return out;
    }
    // Asks the drive itself with a standard INQUIRY, whose bytes 32 to 35 hold the product
    // revision. The command lands in the trace like any other, so callers clear or read the trace
    // with that in mind. If it fails, the buffer is still zeroed and the result is four null
    // characters.
    std::string revision(SCSIDevice& d) {
        std::uint8_t data[96] = {};
        ReportStandardInquiry inquiry(data);
        EXPECT_TRUE(inquiry.execute(d));
        return std::string(reinterpret_cast<char*>(data) + 32, 4);
    }
    // Deletes what was traced so far, so that received() returns only the commands sent afterwards
    // and not, for example, the INQUIRY from revision().
    void forgetTrace() { std::remove(trace_.c_str()); }

    testsupport::ScratchDir dir_;
    std::string trace_;
    int starts_ = 0;
    std::shared_ptr<sim::Machine> machine_;
    Common::shared_ptr<Core::Device> root;
    Common::shared_ptr<Schema::ArrayController> controller;
    Common::shared_ptr<Schema::PhysicalDrive> sas, sata;
    Common::shared_ptr<Schema::HostBusAdapter> hba;
    Common::shared_ptr<Schema::NonVorelPhysicalDrive> hbaDrive;
};

TEST_F(DriveFlash, EachMethodSendsItsSequenceAndTheDriveRunsTheNewRevision) {
    // The expected commands follow from the image and transfer sizes. 70000 bytes in segments of
    // 32768 give two full ones and a rest of 4464; 40960 bytes in segments of 16384 give two and a
    // rest of 8192. Where no transfer size is given, segmented methods use 32768. Only the 0Eh
    // methods end with a separate 0Fh command, which carries no data.
    struct Case {
        const char* name;
        bool sataDrive;
        Attributes arguments;
        std::uint32_t imageSize;
        std::vector<std::string> commands;
    } cases[] = {
        {"SAS, no mode: 0Eh segments of 32768, then 0Fh",
         false, {}, 70000,
         {writeBuffer(0x0E, 0, 32768), writeBuffer(0x0E, 32768, 32768), writeBuffer(0x0E, 65536, 4464),
          "3B 0F 00 00 00 00 00 00 00 00 out=0 -> status=0x00"}},
        {"SAS, mode 5: the whole image", false, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "5"}}, 70000,
         {writeBuffer(0x05, 0, 70000)}},
        {"SAS, mode 7 in segments of 65536 (a whole multiple: no empty last segment)",
         false, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "7"}, {"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "65536"}}, 131072,
         {writeBuffer(0x07, 0, 65536), writeBuffer(0x07, 65536, 65536)}},
        {"SAS, a transfer size above the image: one segment", false,
         {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "7"}, {"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "1000000"}}, 5000,
         {writeBuffer(0x07, 0, 5000)}},
        {"SATA, ATA subcommand 239: 0Eh segments, then 0Fh", true,
         {{"ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND", "239"},
          {"ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE", "16384"}},
         40960,
         {downloadMicrocode(0x0E, 0, 16384), downloadMicrocode(0x0E, 16384, 16384), downloadMicrocode(0x0E, 32768, 8192),
          "85 0A 06 00 0F 00 00 00 00 00 00 00 00 00 92 00 out=0 -> status=0x00"}},
        {"SATA, ATA subcommand 7: the whole image", true,
         {{"ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND", "7"}}, 65536, {downloadMicrocode(0x07, 0, 65536)}},
        {"SATA, WRITE BUFFER mode 7 (translated by the drive)", true, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "7"}},
         40960, {writeBuffer(0x07, 0, 32768), writeBuffer(0x07, 32768, 8192)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, since the drive flashed by the previous case would already
        // run the new revision.
        start("[]");
        // Taken after start(), which replaces the drive objects.
        Schema::PhysicalDrive& target = c.sataDrive ? *sata : *sas;
        const std::string name = c.sataDrive ? "bay2" : "bay1";
        const std::string before = revision(target);
        // The revision has four characters, the length of the INQUIRY field, so revision() can
        // return it unchanged.
        Bytes image = sim::storage::makeTestImage(c.sataDrive ? "SN77" : "A077", c.imageSize);
        // Removes the INQUIRY that read the old revision; the expected lists contain only flash
        // commands.
        forgetTrace();
        EXPECT_EQ(attributesOf(flash(target, c.arguments, &image)),
                  (Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"},
                              {"ATTR_NAME_UNIQUE_ID", target.getAttributeString("ATTR_NAME_UNIQUE_ID")}}));
        // Read before the next revision() call, which would add its own INQUIRY to the trace.
        EXPECT_EQ(received(name), c.commands);
        // Shows that the flash changed something; the next check alone would also pass on a drive
        // that had the new revision from the start.
        EXPECT_NE(revision(target), before);
        EXPECT_EQ(revision(target), c.sataDrive ? "SN77" : "A077");
        TearDown();
    }
}

// A SAS drive on a host bus adapter takes the same commands through the
// adapter's CSMI SSP requests; the answer carries its identifier.
TEST_F(DriveFlash, ADriveOnAHostBusAdapter) {
    // 40000 bytes make one full segment of 32768 and a rest of 7232.
    Bytes image = sim::storage::makeTestImage("A088", 40000);
    forgetTrace();
    EXPECT_EQ(attributesOf(flash(*hbaDrive, {}, &image)),
              (Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"},
                          {"ATTR_NAME_UNIQUE_ID", hbaDrive->getAttributeString("ATTR_NAME_UNIQUE_ID")}}));
    EXPECT_EQ(received("hba-bay"), (std::vector<std::string>{writeBuffer(0x0E, 0, 32768), writeBuffer(0x0E, 32768, 7232),
                                                             "3B 0F 00 00 00 00 00 00 00 00 out=0 -> status=0x00"}));
    EXPECT_EQ(revision(*hbaDrive), "A088");
    Operations::WriteFlashPhysicalDrive operation;
    // This drive has no array controller above it, and the filter must accept it all the same. The
    // lock set next is refused for the same reason as on a drive behind the controller.
    EXPECT_TRUE(operation.pFilterImpl()->check(hbaDrive).available);
    set(*hbaDrive, "ATTR_NAME_DRIVE_SED_SECURITY_STATUS", "ATTR_VALUE_DRIVE_SED_SECURITY_STATUS_LOCKED");
    EXPECT_EQ(operation.pFilterImpl()->check(hbaDrive).getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
              "ATTR_VALUE_UNAVAILABLE_REASON_PHYSICAL_DRIVE_SED_LOCKED");
}

// A drive that refuses a segment: its status, no activation, "Flash failed",
// the drive's identifier all the same; the old revision runs on.
TEST_F(DriveFlash, ARefusedSegmentStopsTheFlash) {
    // The fault lets one WRITE BUFFER through and answers the second with a check condition, so
    // the failure comes in the middle of the image and not at its start.
    start(R"([{"opcode": "0x3B", "after": 1, "reply": "checkCondition", "sense": {"key": 4, "asc": "0x44", "ascq": 0}}])");
    auto log = std::make_shared<testsupport::CapturedLog>();
    // The log is reset before the capturing stream is added, so no output set up earlier stays
    // attached. The test keeps its own pointer to the stream in order to count the messages.
    Common::resetDebugLogForTesting();
    Common::addDebugOutputStream(Common::DebugFlash, Common::shared_ptr<Common::OutputStream>(log));
    // 100000 bytes would take four segments and the activating command, so a flash that went on
    // after the refusal would be seen in the trace.
    Bytes image = sim::storage::makeTestImage("A077", 100000);
    // The sense values are reported in decimal: the ASC 0x44 set in the fault comes back as 68.
    EXPECT_EQ(attributesOf(flash(*sas, {}, &image)), (Attributes{{"ATTR_NAME_SCSI_COMMAND_STATUS", "0"},
                                                                 {"ATTR_NAME_SCSI_STATUS", "2"},
                                                                 {"ATTR_NAME_SCSI_SENSE_KEY", "4"},
                                                                 {"ATTR_NAME_SCSI_ASC", "68"},
                                                                 {"ATTR_NAME_SCSI_ASCQ", "0"},
                                                                 {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"},
                                                                 {"ATTR_NAME_UNIQUE_ID", "AC:ctrl,PD:1.0"}}));
    std::vector<std::string> got = received("bay1");
    ASSERT_EQ(got.size(), 2u) << "the first segment and the refused one";
    // No mode was given, and the log shows the one used instead: 0xEF is 239, which stands for 0Eh
    // segments followed by a 0Fh activation.
    EXPECT_EQ(log->count("Flash started SCSI WRITE BUFFER - mode:0xEF"), 1);
    EXPECT_EQ(log->count("Flash failed"), 1);
    EXPECT_EQ(log->count("Activating firmware"), 0);
    EXPECT_EQ(revision(*sas), "A001");
}

// Arguments the drive cannot take are refused before anything is sent.
TEST_F(DriveFlash, ArgumentsThatCannotBeSentAreRefused) {
    // Some cases claim sizes far larger than this image, up to 16809985 bytes. The refusal must
    // therefore come before the buffer is read, or the read would run past its end.
    Bytes image = sim::storage::makeTestImage("A077", 70000);
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
    auto missing = [](const char* name) {
        return Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ARGUMENT_MISSING"}, {"ATTR_NAME_ARGUMENT_NAME", name}};
    };
    auto invalid = [](const char* name) {
        return Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ARGUMENT_INVALID"}, {"ATTR_NAME_ARGUMENT_NAME", name}};
    };
    // A mode or subcommand that is not accepted gives the status alone, without the name of the
    // argument.
    const Attributes invalidMode = {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ARGUMENT_INVALID"}};
    // A bad mode without image arguments is reported as invalid and not as missing, so the mode is
    // checked first. The largest 24-bit number is 16777215: mode 5 cannot express a length of
    // 16777216, and in segments of 32768 the 513th would start at 512 * 32768 = 16777216, also one
    // too many. For ATA, 1000 and 70000 are no multiples of 512.
    struct Case {
        const char* name;
        bool sataDrive;
        Attributes arguments;
        Attributes want;
    } cases[] = {
        {"no image arguments", false, {}, missing("ATTR_NAME_BUFFER_SIZE")},
        {"no size", false, {{"ATTR_NAME_BUFFER_ADDRESS", address}}, missing("ATTR_NAME_BUFFER_SIZE")},
        {"no address", false, {{"ATTR_NAME_BUFFER_SIZE", "70000"}}, missing("ATTR_NAME_BUFFER_ADDRESS")},
        {"mode 15 asked directly", false, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "15"}}, invalidMode},
        {"a mode in hexadecimal", false,
         {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "0xEF"}, {"ATTR_NAME_BUFFER_ADDRESS", address},
          {"ATTR_NAME_BUFFER_SIZE", "70000"}},
         invalidMode},
        {"address 0", false, {{"ATTR_NAME_BUFFER_ADDRESS", "0"}, {"ATTR_NAME_BUFFER_SIZE", "70000"}},
         invalid("ATTR_NAME_BUFFER_ADDRESS")},
        {"size 0", false, {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "0"}},
         invalid("ATTR_NAME_BUFFER_SIZE")},
        {"a negative size", false, {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "-4"}},
         invalid("ATTR_NAME_BUFFER_SIZE")},
        {"transfer size 0", false,
         {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "70000"},
          {"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "0"}},
         invalid("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE")},
        {"a negative transfer size", false,
         {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "70000"},
          {"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "-1"}},
         invalid("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE")},
        {"mode 5 beyond 24 bits", false,
         {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "16777216"},
          {"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "5"}},
         invalid("ATTR_NAME_BUFFER_SIZE")},
        {"offsets beyond 24 bits", false,
         {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "16809985"},
          {"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "7"}},
         invalid("ATTR_NAME_BUFFER_SIZE")},
        {"ATA transfer size not whole blocks", true,
         {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "65536"},
          {"ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND", "3"},
          {"ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE", "1000"}},
         invalid("ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE")},
        {"ATA image not whole blocks", true,
         {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "70000"},
          {"ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND", "7"}},
         invalid("ATTR_NAME_BUFFER_SIZE")},
        {"ATA subcommand 15", true, {{"ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND", "15"}}, invalidMode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("[]");
        Schema::PhysicalDrive& target = c.sataDrive ? *sata : *sas;
        Attributes want = c.want;
        // The identifier depends on the drive of this start, so it is added to a copy of the
        // expected answer here and not written in the table.
        want["ATTR_NAME_UNIQUE_ID"] = target.getAttributeString("ATTR_NAME_UNIQUE_ID");
        EXPECT_EQ(attributesOf(flash(target, c.arguments)), want);
        // No trace needs to be cleared first: start() builds the tree without asking the drives,
        // so even one command would come from the refused flash.
        EXPECT_TRUE(received(c.sataDrive ? "bay2" : "bay1").empty());
        TearDown();
    }
}

TEST_F(DriveFlash, Filter) {
    // Two cases also mark the drive as failed while the controller has a problem. They expect the
    // controller's reason, which fixes the order: the controller is judged before the drive.
    struct Case {
        const char* name;
        Attributes controllerAttributes;
        Attributes driveAttributes;
        const char* want;
    } cases[] = {
        {"healthy", {}, {}, "available"},
        {"controller not OK", {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_OK"}},
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"}}, "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK"},
        {"activation pending on the controller", {{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING"}},
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"}}, "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
        {"failed drive", {}, {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"}},
         "ATTR_VALUE_UNAVAILABLE_REASON_HAS_FAILED_PHYSICAL_DRIVE"},
        {"locked self-encrypting drive", {},
         {{"ATTR_NAME_DRIVE_SED_SECURITY_STATUS", "ATTR_VALUE_DRIVE_SED_SECURITY_STATUS_LOCKED"}},
         "ATTR_VALUE_UNAVAILABLE_REASON_PHYSICAL_DRIVE_SED_LOCKED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("[]");
        for (const auto& [name, value] : c.controllerAttributes) set(*controller, name, value);
        for (const auto& [name, value] : c.driveAttributes) set(*sas, name, value);
        Operations::WriteFlashPhysicalDrive operation;
        Core::FilterReturn verdict = operation.pFilterImpl()->check(sas);
        // Folds the verdict into one text, so a wrong refusal shows its reason in the failure
        // message.
        EXPECT_EQ(verdict.available ? "available" : verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), c.want);
        TearDown();
    }
    // The fixture still holds the controller object after the last TearDown(). The filter has to
    // refuse it for being no drive, whatever its attributes say.
    Operations::WriteFlashPhysicalDrive operation;
    EXPECT_EQ(operation.pFilterImpl()->check(controller).getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
              "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE");
}

// The tree as text: NAME[max](instances), an instance 'value' with * when
// default and ! when current, {classes} it holds.
std::string render(const Core::Capability& node, const std::string& argument = "") {
    std::string out;
    for (auto it = node.capabilitiesBegin(); it != node.capabilitiesEnd(); ++it) {
        const Core::Capability& child = **it;
        if (!out.empty()) out += " ";
        if (child.kind() == "ATTR_NAME_CAPABILITY_CLASS") {
            std::string name = child.getAttributeString("ATTR_NAME_ATTRIBUTE_NAME");
            // Drops the 10 characters of ATTR_NAME_. The full name is still passed down, as the
            // instances store their values under it.
            out += name.substr(10);
            // The maximum belongs to the class and not to a value, so it is printed once before
            // the parenthesis, and left out where none is described.
            if (child.hasAttribute("ATTR_NAME_MAXIMUM_VALUE")) out += "[" + child.getAttributeString("ATTR_NAME_MAXIMUM_VALUE") + "]";
            out += "(" + render(child, name) + ")";
        } else {
            out += "'" + child.getAttributeString(argument) + "'";
            if (child.hasAttribute("ATTR_NAME_DEFAULT_VALUE")) out += "*";
            if (child.hasAttribute("ATTR_NAME_CURRENT_VALUE")) out += "!";
            std::string inner = render(child);
            if (!inner.empty()) out += "{" + inner + "}";
        }
    }
    return out;
}

TEST_F(DriveFlash, ArgumentDescriptions) {
    const std::string big = "BUFFER_SIZE[4294967295]('')";
    // The text ends with a space because a transfer size is always followed by the buffer size
    // inside the same braces.
    auto transfer = [](const char* name, const char* max) {
        return std::string(name) + "[" + max + "]('32768'*!) ";
    };
    // Mode 5 sends the image in one command, so it has no transfer size and its image is limited
    // to the 24-bit length, 16777215. The segmented modes limit each transfer to that number
    // instead and describe a 32-bit image size.
    const std::string sasModes = [&] {
        const std::string t = transfer("SCSI_WRITE_TRANSFER_SIZE", "16777215");
        return "SCSI_WRITE_BUFFER_MODE('5'{BUFFER_SIZE[16777215]('')} '7'*!{" + t + big + "} '14'{" + t + big +
               "} '239'{" + t + big + "})";
    }();
    const std::string ata = transfer("ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE", "16777215");
    // 130560 is 255 blocks of 512 bytes. The limit is the same for all subcommands, also for those
    // that send segments.
    const std::string ataImage = "BUFFER_SIZE[130560]('')";
    const std::string sataSubcommands = "ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND('3'{" + ata + ataImage + "} '7'{" +
                                        ataImage + "} '14'{" + ata + ataImage + "} '239'{" + ata + ataImage + "})";
    Operations::WriteFlashPhysicalDrive operation;
    // The SAS drive gets only the WRITE BUFFER modes. The SATA drive gets the same ones and the
    // ATA subcommands after them, in line with the flash test, where it accepts both ways.
    EXPECT_EQ(render(*operation.pCapabilityImpl(sas)), "BUFFER_ADDRESS('') " + sasModes);
    EXPECT_EQ(render(*operation.pCapabilityImpl(sata)), "BUFFER_ADDRESS('') " + sasModes + " " + sataSubcommands);

    set(*sas, "ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_NVME");
    set(*controller, "ATTR_NAME_DRIVER_NAME", "aacraid");
    // With the protocol and driver name changed, only mode 239 remains and becomes the default.
    // The largest transfer drops to 258048, which is 504 blocks of 512 bytes, while the default of
    // 32768 stays.
    EXPECT_EQ(render(*operation.pCapabilityImpl(sas)),
              "BUFFER_ADDRESS('') SCSI_WRITE_BUFFER_MODE('239'*!{" + transfer("SCSI_WRITE_TRANSFER_SIZE", "258048") +
                  big + "})");
    // A device that is not a drive gets an empty tree and no error, so the operation must still
    // return an object that can be dereferenced.
    EXPECT_EQ(render(*operation.pCapabilityImpl(controller)), "");
}

}  // namespace
