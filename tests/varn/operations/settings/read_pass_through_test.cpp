// The read pass-through operations: the caller's BMIC command on the
// simulated controller, the caller's SCSI record or command on a drive,
// with their status attributes, argument checks and REQUEST SENSE
// follow-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../flash/simulated_controller.h"
#include "../test_devices.h"
#include "pass_through_fixture.h"
#include "varn/commands/controller_info_commands.h"
#include "varn/commands/scsi_commands.h"
#include "varn/common/scsi_status.h"
#include "varn/operations/settings/read_bmic_command.h"
#include "varn/operations/settings/read_scsi_command.h"

namespace {

using Interface::SysMod::Command::SCSIRequest;
using optest::TransportDevice;
using passthroughtest::attributesOf;
using passthroughtest::Attributes;
using passthroughtest::operationWith;

class ReadBMICPassThrough : public flashtest::SimulatedController {
protected:
    // The SCSI status patterns are static state that outlives one test, so they are reset before
    // each test starts its own controller.
    void SetUp() override { SCSIStatus::resetStatusPatternsForTesting(); }
};

// The operation runs the caller's own command object, so the reply is read out of identify
// afterwards and not out of the operation's result, which holds just the status.
TEST_F(ReadBMICPassThrough, TheCallersCommandGetsTheControllersReply) {
    start();
    IdentifyController identify;
    // The argument has to hold a BmicCommand pointer. The same object passed as an
    // IdentifyController pointer is refused, as a case of the next test shows, so the upcast is
    // made here first.
    BmicCommand* command = &identify;
    EXPECT_EQ(attributesOf(controller->PerformOperation(operationWith<Operations::ReadBMICCommand>(
                  {{"ATTR_NAME_BMIC_COMMAND", Core::AttributeValue(command)}}))),
              (Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}}));
    // The loop below would pass on an empty list, so this check makes sure that something was sent
    // at all.
    ASSERT_FALSE(opcodes().empty());
    for (std::uint8_t opcode : opcodes()) EXPECT_EQ(opcode, 0x11) << "only the caller's command (and its length probe)";
    // The four characters at bytes 5 to 8 of the reply come from the simulated controller. Finding
    // them in identify shows that the reply landed in the caller's buffer.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(identify.data()) + 5, 4), "4.11");
}

TEST_F(ReadBMICPassThrough, ArgumentsAndFailures) {
    IdentifyController identify;
    BmicCommand* asBase = &identify;
    IdentifyController* asOwnClass = &identify;
    // One row gives the arguments, the faults the controller starts with as JSON ("[]" for none),
    // and the full set of attributes expected back. Sense values go in as JSON and come out as
    // decimal text: asc "0x24" is reported as "36".
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Core::AttributeValue>> arguments;
        const char* faults;
        Attributes want;
        // Read as zero or not zero, because a length probe may go out along with the command and
        // make the exact count differ.
        std::size_t sent;
    } cases[] = {
        {"no argument", {}, "[]",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ARGUMENT_MISSING"}, {"ATTR_NAME_ARGUMENT_NAME", "ATTR_NAME_BMIC_COMMAND"}}, 0},
        {"a text", {{"ATTR_NAME_BMIC_COMMAND", Core::AttributeValue("11h")}}, "[]",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ARGUMENT_INVALID"}, {"ATTR_NAME_ARGUMENT_NAME", "ATTR_NAME_BMIC_COMMAND"}}, 0},
        {"a pointer to the command's own class", {{"ATTR_NAME_BMIC_COMMAND", Core::AttributeValue(asOwnClass)}}, "[]",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ARGUMENT_INVALID"}, {"ATTR_NAME_ARGUMENT_NAME", "ATTR_NAME_BMIC_COMMAND"}}, 0},
        {"refused", {{"ATTR_NAME_BMIC_COMMAND", Core::AttributeValue(asBase)}},
         R"([{"bmicOpcode": "0x11", "reply": "checkCondition", "sense": {"key": 5, "asc": "0x24", "ascq": 0}}])",
         {{"ATTR_NAME_SCSI_COMMAND_STATUS", "1"},
          {"ATTR_NAME_SCSI_STATUS", "2"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "5"},
          {"ATTR_NAME_SCSI_ASC", "36"},
          {"ATTR_NAME_SCSI_ASCQ", "0"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The controller is started again for each row, since the fault list is handed over at the
        // start.
        start("", c.faults);
        // The whole attribute map is compared, so an extra attribute fails a row just as a missing
        // one does.
        EXPECT_EQ(attributesOf(controller->PerformOperation(operationWith<Operations::ReadBMICCommand>(c.arguments))),
                  c.want);
        if (c.sent == 0) EXPECT_TRUE(opcodes().empty()) << "nothing is sent";
        else EXPECT_FALSE(opcodes().empty());
    }
}

class ReadSCSIPassThrough : public passthroughtest::SCSIRecordTest<Operations::ReadSCSICommand> {
protected:
    ReadSCSIPassThrough() : SCSIRecordTest("ATTR_VALUE_TYPE_PHYSICAL_DRIVE") {}
};

// GOOD: the status byte joins the result; CHECK CONDITION: the sense of a
// fresh REQUEST SENSE replaces the autosense fields.
TEST_F(ReadSCSIPassThrough, ARecordReportsItsStatusAndTheFreshSense) {
    // The answer function plays the drive and is called for each request that reaches it. The sent
    // count is exact here: 1 for a good command, 2 when a REQUEST SENSE follows a CHECK CONDITION.
    struct Case {
        const char* name;
        std::function<bool(SCSIRequest&)> answer;
        Attributes want;
        std::size_t sent;
    } cases[] = {
        {"good",
         [](SCSIRequest& request) {
             // Exactly eight bytes are copied, seven letters and a space, so no terminating null
             // reaches the buffer.
             std::memcpy(request.data + 8, "VENDORX ", 8);
             return true;
         },
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}, {"ATTR_NAME_SCSI_STATUS", "0"}}, 1},
        {"check condition",
         [](SCSIRequest& request) {
             // The same function answers both the caller's command and the follow-up, and the
             // first CDB byte tells them apart. The follow-up must succeed for its sense to be
             // used.
             if (request.cdb[0] == 0x03) {  // REQUEST SENSE
                 // Fixed-format sense data: the key is in byte 2, the ASC in byte 12 and the ASCQ
                 // in byte 13. These bytes yield key 4, ASC 0x44 = 68 and ASCQ 1 in the expected
                 // attributes.
                 request.data[0] = 0x70;
                 request.data[2] = 0x04;
                 request.data[12] = 0x44;
                 request.data[13] = 0x01;
                 return true;
             }
             // The autosense differs on purpose from the fresh sense, key 3 and ASC 0x11 against 4
             // and 0x44, so the expected values show which of the two was reported.
             request.scsiStatus = 2;
             request.sense[0] = 0x70;
             request.sense[2] = 3;
             request.sense[7] = 10;
             request.sense[12] = 0x11;
             return false;
         },
         {{"ATTR_NAME_SCSI_COMMAND_STATUS", "0"},
          {"ATTR_NAME_SCSI_STATUS", "2"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "4"},
          {"ATTR_NAME_SCSI_ASC", "68"},
          {"ATTR_NAME_SCSI_ASCQ", "1"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The drive is shared by the rows, so the log is emptied to make the count belong to this
        // row.
        drive->scsiSent.clear();
        drive->scsiAnswer = c.answer;
        // The copy is taken before the call and compared byte by byte after it. The status 2 that
        // the second answer sets must therefore not show up in the caller's record.
        SCSIRequest before = record;
        EXPECT_EQ(attributesOf(perform({{"ATTR_NAME_SCSI_REQUEST", Core::AttributeValue(&record)}})), c.want);
        EXPECT_EQ(drive->scsiSent.size(), c.sent);
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << "the record is not written";
    }
}

// With no argument at all the status is INVALID and names the command, unlike the BMIC operation,
// which reports a missing argument.
TEST_F(ReadSCSIPassThrough, ArgumentsAreCheckedBeforeSending) {
    // A typed null, so that the argument holds the right pointer type and the refusal is due to
    // the null value.
    SCSIRequest* null = nullptr;
    ScsiCommand untouched;
    ScsiCommand* command = &untouched;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Core::AttributeValue>> arguments;
        const char* status;
        // Null where no argument is to blame; the check below then expects an empty argument name.
        const char* argument;
        std::size_t sent;
    } cases[] = {
        {"none: invalid, not missing", {}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_SCSI_COMMAND", 0},
        {"a null record", {{"ATTR_NAME_SCSI_REQUEST", Core::AttributeValue(null)}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         "ATTR_NAME_SCSI_REQUEST", 0},
        {"a text command", {{"ATTR_NAME_SCSI_COMMAND", Core::AttributeValue("inquiry")}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_SCSI_COMMAND", 0},
        {"a command object", {{"ATTR_NAME_SCSI_COMMAND", Core::AttributeValue(command)}}, "ATTR_VALUE_STATUS_SUCCESS",
         nullptr, 1},
    };
    // The drive accepts whatever arrives, so a refusal must come from the argument checks, and a
    // count of 0 shows that they ran before sending.
    drive->scsiAnswer = [](SCSIRequest&) { return true; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drive->scsiSent.clear();
        Core::OperationReturn result = perform(c.arguments);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), c.status);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), c.argument ? c.argument : "");
        EXPECT_EQ(drive->scsiSent.size(), c.sent);
    }
}

TEST(ReadSCSIPassThroughDevice, ADeviceWithoutSCSIFails) {
    auto plain = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "PD:1");
    Operations::ReadSCSICommand operation;
    // The visit is called directly and not through PerformOperation, so the failure reason is the
    // operation's own answer to a device without a SCSI transport.
    Core::OperationReturn result = operation.visit(*plain);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SCSI_DEVICE");
}

}  // namespace
