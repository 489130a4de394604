// Tape drive flash: the WRITE BUFFER commands a simulated tape drive behind
// a RAID controller receives in each mode and what it runs afterwards, the
// refusals, the status blocks in the debug log, the filter and the argument
// tree's driver maximum.
#include "varn/operations/flash/write_flash_tape_drive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../test_devices.h"
#include "simulated_controller.h"
#include "sim/storage/microcode_download.h"
#include "varn/commands/scsi_commands.h"
#include "varn/common/debug_log.h"
#include "varn/common/output_stream.h"
#include "varn/sysmod/device_address.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Operations::WriteFlashTapeDrive;

// Runs the tape drive flash operation against a simulated controller and reads the outcome from
// three places: the returned attributes, the controller's command trace and an in-memory debug
// log. The fixture builds the device tree and the log stream in startWithTape(), which has to run
// before flash(), writeBuffers() or revision(). Tests that walk a table of cases start and tear
// down the simulation once per case, so that trace and log hold one case only. The last two tests
// need no simulation: they apply the filter and read the argument tree over plain devices carrying
// just the attributes under test.
std::string statusOf(const Core::OperationReturn& result) { return result.getAttributeString("ATTR_NAME_STATUS"); }

// Collects the debug output in a string for searching. The using-declaration is needed because
// overriding one write() would otherwise hide the base class's other overloads.
class MemoryStream : public Common::OutputStream {
public:
    using Common::OutputStream::write;
    // Appends by length, so the bytes need no terminating null and the text of successive writes
    // runs on in order.
    void write(const void* bytes, std::size_t length) override { text.append(static_cast<const char*>(bytes), length); }
    std::string text;
};

class TapeFlash : public flashtest::SimulatedController {
protected:
    void SetUp() override { Common::resetDebugLogForTesting(); }
    // Also called by the table tests at the end of each case, so it runs once more from gtest
    // after the last one and has to bear being repeated. The debug log is reset here because
    // startWithTape() registers a new stream every time.
    void TearDown() override {
        Common::resetDebugLogForTesting();
        SimulatedController::TearDown();
    }

    // The extra members are spliced into the tape's JSON object directly after the revision, so a
    // non-empty string has to begin with a comma, as the fault list in
    // AFailedDownloadIsNotActivated does.
    void startWithTape(const std::string& tapeMembers = "") {
        start("", "[]", "", R"({"kind": "tapeDrive", "name": "tape", "lunAddress": "0000000000000180",
                                "product": "ZT LTO TAPE", "revision": "T100")" + tapeMembers + "},");
        // The tree is server, controller, tape. The controller gets status OK because the filter
        // of this operation refuses a tape drive behind an array controller in another state.
        root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SERVER", "server");
        root->AddDevice(controller);
        device().set("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        using namespace Interface::SysMod;
        DeviceAddressFields fields;
        fields[FieldNodePath] = "\\\\?\\pci#ciss";
        fields[FieldProtocol] = "0";
        // The LUN address repeats the lunAddress given to the simulated tape above; the two have
        // to stay equal for commands sent to this device to arrive at that tape.
        fields[FieldProtocolAddress] = fields[FieldParentProtocolAddress] = "CISS:0000000000000180";
        fields[FieldDeviceKind] = "TAPE_DRIVE";
        tape = Common::shared_ptr<Core::Device>(new Schema::TapeDrive(JoinDeviceAddress(fields), 128));
        controller->AddDevice(tape);
        // A fresh stream for each start, so a search of the text cannot find messages of an
        // earlier case.
        log = std::make_shared<MemoryStream>();
        Common::addDebugOutputStream(Common::DebugFlash, log);
    }

    // Every argument goes in as text, numbers included, and the operation runs through the
    // device's PerformOperation() rather than by a direct call, so the answer also carries what
    // that path adds.
    Core::OperationReturn flash(const std::map<std::string, std::string>& arguments) {
        Common::shared_ptr<WriteFlashTapeDrive> operation(new WriteFlashTapeDrive());
        for (const auto& [name, value] : arguments)
            operation->setArgument(Core::DeviceOperation::makeArgument(name, Core::AttributeValue(value)));
        return tape->PerformOperation(operation);
    }

    // Passes the image by address, as decimal text. The vector has to stay alive and unresized
    // until flash() returns, since the arguments hold only its location and size.
    std::map<std::string, std::string> imageArguments(const Bytes& image) {
        return {{"ATTR_NAME_BUFFER_ADDRESS", std::to_string(reinterpret_cast<std::uintptr_t>(image.data()))},
                {"ATTR_NAME_BUFFER_SIZE", std::to_string(image.size())}};
    }

    // The WRITE BUFFER CDBs the tape drive received: mode, buffer ID, offset
    // and length as their bytes read.
    std::vector<std::string> writeBuffers() {
        std::ifstream in(trace_);
        std::vector<std::string> out;
        // The prefix includes opcode 3B, so other commands in the trace, such as the inquiry of
        // revision(), are passed over. The 23 characters kept are eight two-digit bytes with seven
        // spaces: mode, buffer ID, three bytes of offset and three of length, without the final
        // control byte.
        const std::string prefix = "  scsi tape cdb=3B ";
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size(), 23));
        return out;
    }

    // Asks the drive itself instead of the cached device, so it shows the firmware running after
    // the flash. The product revision takes bytes 32 to 35 of standard INQUIRY data. A tape that
    // is not a Schema::TapeDrive would make the reference cast throw.
    std::string revision() {
        std::uint8_t inquiry[ReportStandardInquiry::length] = {};
        ReportStandardInquiry command(inquiry);
        EXPECT_TRUE(command.execute(dynamic_cast<Schema::TapeDrive&>(*tape)));
        return std::string(reinterpret_cast<const char*>(inquiry) + 32, 4);
    }

    Common::shared_ptr<optest::PlainDevice> root;
    Common::shared_ptr<Core::Device> tape;
    std::shared_ptr<MemoryStream> log;
};

TEST_F(TapeFlash, EachModeSendsItsCommandsAndTheDriveRunsTheNewFirmware) {
    // 70000 bytes is no multiple of the segment sizes used, so the last segment is short. With
    // 32768-byte segments the offsets are 0, 0x8000 and 0x10000, and 70000 - 65536 = 4464 = 0x1170
    // bytes remain. With 40000 (0x9C40) the second segment holds 30000 (0x7530).
    const Bytes image = sim::storage::makeTestImage("T200", 70000, "ZT LTO TAPE");
    // Mode 239 never appears in a CDB: it is sent as mode 0E for each segment and then one 0F with
    // zero offset and length that repeats the buffer ID. Mode 14 sends the same downloads without
    // the 0F, which is why the drive still reports T100.
    struct Case {
        const char* name;
        std::map<std::string, std::string> arguments;
        std::vector<std::string> commands;  // mode, id, offset, length
        const char* revision;
    } cases[] = {
        {"default: mode 7 in 32768-byte segments",
         {},
         {"07 00 00 00 00 00 80 00", "07 00 00 80 00 00 80 00", "07 00 01 00 00 00 11 70"},
         "T200"},
        {"mode 5: the whole image whatever the transfer size",
         {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "5"}, {"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "100"}},
         {"05 00 00 00 00 01 11 70"},
         "T200"},
        {"mode 6 with buffer ID 2 and 40000-byte segments",
         {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "6"},
          {"ATTR_NAME_SCSI_WRITE_BUFFER_ID", "2"},
          {"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "40000"}},
         {"06 02 00 00 00 00 9C 40", "06 02 00 9C 40 00 75 30"},
         "T200"},
        {"mode 14: deferred, nothing runs yet",
         {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "14"}, {"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "65536"}},
         {"0E 00 00 00 00 01 00 00", "0E 00 01 00 00 00 11 70"},
         "T100"},
        {"mode 239: deferred, then activated with the buffer ID",
         {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "239"},
          {"ATTR_NAME_SCSI_WRITE_BUFFER_ID", "3"},
          {"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "65536"}},
         {"0E 03 00 00 00 01 00 00", "0E 03 01 00 00 00 11 70", "0F 03 00 00 00 00 00 00"},
         "T200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWithTape();
        std::map<std::string, std::string> arguments = imageArguments(image);
        // insert() leaves existing keys alone, so a case can add arguments here but could not
        // replace the buffer address or size.
        arguments.insert(c.arguments.begin(), c.arguments.end());
        Core::OperationReturn result = flash(arguments);
        EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_UNIQUE_ID"), tape->getAttributeString("ATTR_NAME_UNIQUE_ID"));
        EXPECT_EQ(writeBuffers(), c.commands);
        EXPECT_EQ(revision(), c.revision);
        EXPECT_NE(log->text.find("Flash succeeded"), std::string::npos) << log->text;
        // Ends the case by hand, because gtest calls TearDown() only after the whole test body.
        // The trace and the revision have to be read before this.
        TearDown();
    }
}

TEST_F(TapeFlash, RefusalsSendNothing) {
    const Bytes image(1000, 0x33);
    // The rows also fix the order of the checks. Mode 15 without a buffer is answered as invalid,
    // not as missing, so the mode is judged first; with neither size nor address, the size is the
    // one named. Mode 3 comes with address 1, which must be refused before anything reads from it.
    struct Case {
        const char* name;
        std::map<std::string, std::string> arguments;
        const char* status;
        const char* argumentName;
        // Compared below with whether the log holds "Flash failed": true for the rows refused over
        // a value, false for the two refused over a missing argument.
        bool uniqueId;
    } cases[] = {
        {"mode 15, no buffer", {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "15"}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "",
         true},
        {"mode 3", {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "3"}, {"ATTR_NAME_BUFFER_ADDRESS", "1"},
                    {"ATTR_NAME_BUFFER_SIZE", "1"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "", true},
        {"no buffer", {}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_BUFFER_SIZE", false},
        {"no address", {{"ATTR_NAME_BUFFER_SIZE", "1000"}}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING",
         "ATTR_NAME_BUFFER_ADDRESS", false},
        {"transfer size 0", {{"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "0"}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         "ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", true},
        {"transfer size beyond 24 bits", {{"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "16777216"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWithTape();
        std::map<std::string, std::string> arguments = c.arguments;
        // Only rows whose name begins with "transfer" get a real buffer, so renaming one of them
        // changes what it tests: without the buffer the answer could be a missing argument.
        // 16777216 is 2^24, one more than the three length bytes of the CDB can express.
        if (std::string(c.name).rfind("transfer", 0) == 0) arguments.merge(imageArguments(image));
        Core::OperationReturn result = flash(arguments);
        EXPECT_EQ(statusOf(result), c.status);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), c.argumentName);
        // The perform path adds the identifier to every answer; the visit
        // itself publishes it only once the arguments are there.
        EXPECT_EQ(result.hasAttribute("ATTR_NAME_UNIQUE_ID"), true);
        EXPECT_EQ(log->text.find("Flash failed") != std::string::npos, c.uniqueId) << log->text;
        EXPECT_TRUE(writeBuffers().empty());
        TearDown();
    }
}

// A failed download in mode 239 is not activated; its status block and the
// failure reach the debug log and the answer.
TEST_F(TapeFlash, AFailedDownloadIsNotActivated) {
    // The fault lets one WRITE BUFFER through and fails the next. At the default segment size the
    // image needs three downloads and an activation, so a trace of two commands shows that both
    // the third segment and the activation were dropped.
    startWithTape(R"(, "faults": [{"opcode": "0x3B", "after": 1, "reply": "checkCondition",
                                  "sense": {"key": 4, "asc": "0x44", "ascq": 0}}])");
    const Bytes image = sim::storage::makeTestImage("T200", 70000, "ZT LTO TAPE");
    std::map<std::string, std::string> arguments = imageArguments(image);
    arguments["ATTR_NAME_SCSI_WRITE_BUFFER_MODE"] = "239";
    Core::OperationReturn result = flash(arguments);
    EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_STATUS"), "2");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_SENSE_KEY"), "4");
    // The answer gives the sense codes in decimal, 68 for 0x44, while the log block below prints
    // them in hexadecimal.
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_ASC"), "68");
    EXPECT_FALSE(result.getAttributeString("ATTR_NAME_UNIQUE_ID").empty());
    EXPECT_EQ(writeBuffers().size(), 2u) << "the second segment failed; no activation";
    // The log names the requested mode, 0xEF, not the 0E that goes out in the CDB.
    EXPECT_NE(log->text.find("Flash started SCSI WRITE BUFFER - mode:0xEF id:0x00"), std::string::npos);
    EXPECT_NE(log->text.find("\nLowLevelStatus...0\nCommandStatus....0x0\nScsiStatus.......0x02\n"
                             "SenseKey.........0x04\nASC..............0x44\nASCQ.............0x00\n"),
              std::string::npos)
        << log->text;
    EXPECT_EQ(log->text.find("Activating firmware SCSI WRITE BUFFER"), std::string::npos);
    EXPECT_NE(log->text.find("Flash failed"), std::string::npos);
    EXPECT_EQ(revision(), "T100");
}

// The last row has an update pending and no controller status at all, yet the tape is available:
// both conditions count behind an array controller but not behind an HBA.
TEST(TapeFlashFilter, ControllerStatusAndActivationBehindAnArrayController) {
    struct Case {
        const char* ownerType;
        std::map<std::string, std::string> owner;
        const char* reason;
    } cases[] = {
        {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"}}, ""},
        {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"}},
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK"},
        {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
          {"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING"}},
         "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
        {"ATTR_VALUE_TYPE_HBA", {{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ownerType) + " " + c.reason);
        auto root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SERVER", "server");
        auto owner = optest::make<optest::PlainDevice>(c.ownerType, "owner");
        for (const auto& [name, value] : c.owner) owner->set(name, value);
        root->AddDevice(owner);
        auto tape = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_TAPE_DRIVE", "tape");
        owner->AddDevice(tape);
        Core::FilterReturn verdict = WriteFlashTapeDrive().pFilterImpl()->apply(tape);
        // An available verdict is turned into an empty string, so one comparison covers the
        // allowed and the refused rows.
        EXPECT_EQ(verdict.available ? std::string() : verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
                  c.reason);
    }
}

// The argument tree: the modes in order, the driver maximum of the owning
// controller's driver under the whole-image modes and on the transfer size.
TEST(TapeFlashArguments, TheTreeCarriesTheDriverMaximum) {
    for (const char* driver : {"archba.sys", "aacraid", "ZJCISSS3"}) {
        SCOPED_TRACE(driver);
        auto root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SERVER", "server");
        auto controller = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "ctrl");
        controller->set("ATTR_NAME_DRIVER_NAME", driver);
        root->AddDevice(controller);
        auto tape = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_TAPE_DRIVE", "tape");
        controller->AddDevice(tape);
        // 16777215 is 2^24 - 1, the largest length the three CDB bytes can hold; the other two
        // drivers have the lower limit.
        const std::string maximum = std::string(driver) == "ZJCISSS3" ? "16777215" : "258048";

        Common::shared_ptr<Core::Capability> tree = WriteFlashTapeDrive().pCapabilityImpl(tape);
        std::vector<std::string> seen;
        for (auto argument = tree->capabilitiesBegin(); argument != tree->capabilitiesEnd(); ++argument) {
            seen.push_back((*argument)->getAttributeString("ATTR_NAME_ATTRIBUTE_NAME"));
            // Only the mode argument is walked further. Its own name is already in the list, so
            // the lines for its values follow directly after it.
            if (seen.back() != "ATTR_NAME_SCSI_WRITE_BUFFER_MODE") continue;
            for (auto mode = (*argument)->capabilitiesBegin(); mode != (*argument)->capabilitiesEnd(); ++mode) {
                const std::string value = (*mode)->getAttributeString("ATTR_NAME_SCSI_WRITE_BUFFER_MODE");
                std::string line = value + ":";
                for (auto inner = (*mode)->capabilitiesBegin(); inner != (*mode)->capabilitiesEnd(); ++inner)
                    line += " " + (*inner)->getAttributeString("ATTR_NAME_ATTRIBUTE_NAME") + "=" +
                            (*inner)->getAttributeString("ATTR_NAME_MAXIMUM_VALUE");
                seen.push_back(line);
            }
        }
        // The buffer address has no maximum, hence nothing after its equals sign. Modes 4 and 5
        // send the image in one command, so the driver limit bounds the image size; in the other
        // modes it bounds the transfer size, and the image may reach 2^32 - 1.
        const std::string whole = ": ATTR_NAME_BUFFER_ADDRESS= ATTR_NAME_BUFFER_SIZE=" + maximum;
        const std::string segments = ": ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE=" + maximum +
                                     " ATTR_NAME_BUFFER_ADDRESS= ATTR_NAME_BUFFER_SIZE=4294967295";
        EXPECT_EQ(seen, (std::vector<std::string>{"ATTR_NAME_SCSI_WRITE_BUFFER_ID", "ATTR_NAME_SCSI_WRITE_BUFFER_MODE",
                                                  "4" + whole, "5" + whole, "6" + segments, "7" + segments,
                                                  "14" + segments, "239" + segments}));
    }
}

}  // namespace
