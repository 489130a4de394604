/*
 * Checks how the outcome of a command becomes attributes of an OperationReturn, for commands sent
 * through a controller and for SCSI commands sent to a drive. The fake controller answers through
 * its answer function, takes reply bytes by opcode and lists in seen what it was sent; tests
 * compare attributes and count sends. A transport failure publishes its low-level status, a
 * refusal publishes the SCSI status and sense values, and registered patterns turn some of these
 * into a more precise status. Later tests cover identifyPhysicalDrive, which also hands back the
 * reply bytes, and publishReadStatus, which may send a failed read once more.
 */
#include "varn/commands/publish_command_status.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "fake_controller.h"
#include "scripted_scsi_device.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/identify_physical_drive.h"
#include "varn/commands/scsi_commands.h"
#include "varn/core/device.h"

namespace {

using testsupport::ControllerAnswer;
using testsupport::FakeController;

// A map makes the comparison independent of the order in which the attributes were published, and
// comparing it whole also catches an attribute that should not be there. Numbers come out as
// decimal text: ASC 0x24 reads "36".
std::map<std::string, std::string> attributesOf(const Core::OperationReturn& result) {
    std::map<std::string, std::string> out;
    for (auto it = result.attributesBegin(); it != result.attributesEnd(); ++it)
        out[it->first] = it->second.toString();
    return out;
}

class PublishCommandStatus : public ::testing::Test {
protected:
    void SetUp() override {
        // The patterns belong to SCSIStatus and not to the fixture, so they outlive a test. They
        // are cleared before and after, or a pattern left by another test could change the status
        // expected here.
        SCSIStatus::resetStatusPatternsForTesting();
        // The 0xFF in the last place does not ask for ASCQ 0xFF: the pattern for ASC 0x26 matches
        // ASCQ 1 in the cases below. The 0x00FF in front is a real command status and no wildcard,
        // since the same sense data with command status 1 matches nothing and ends as the plain
        // failure.
        SCSIStatus::registerStatus(0x00FF, 0x02, 0x05, 0x24, 0xFF, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB");
        SCSIStatus::registerStatus(0x00FF, 0x02, 0x05, 0x26, 0xFF,
                                   "ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST");
    }
    void TearDown() override { SCSIStatus::resetStatusPatternsForTesting(); }

    FakeController controller;
};

// One outcome and what must come of it: expected is the return value of publishCommandStatus, and
// attributes is the complete set, not a selection.
struct Case {
    const char* name;
    ControllerAnswer answer;
    bool expected;
    std::map<std::string, std::string> attributes;
};

// The nonzero low-level code marks the failure as one of transport. Then only that code and the
// communication error are published, without SCSI values, because no device answer stands behind
// them.
ControllerAnswer transportError(std::uint32_t code) {
    ControllerAnswer a;
    a.result = false;
    a.lowLevel = code;
    return a;
}

// Leaves result at its default, so the command status alone decides: 2 and 3 count as success, 4
// as failure.
ControllerAnswer completedWith(std::uint16_t commandStatus) {
    ControllerAnswer a;
    a.commandStatus = commandStatus;
    return a;
}

TEST_F(PublishCommandStatus, OutcomesBecomeAttributes) {
    const std::string status = "ATTR_NAME_STATUS";
    std::vector<Case> cases = {
        {"success", {}, true, {{status, "ATTR_VALUE_STATUS_SUCCESS"}}},
        {"under-run counts as done", completedWith(2), true, {{status, "ATTR_VALUE_STATUS_SUCCESS"}}},
        {"over-run counts as done", completedWith(3), true, {{status, "ATTR_VALUE_STATUS_SUCCESS"}}},
        {"busy",
         transportError(170),
         false,
         {{"ATTR_NAME_LOW_LEVEL_STATUS", "170"}, {status, "ATTR_VALUE_STATUS_COMMUNICATION_ERROR"}}},
        {"unknown transport error",
         transportError(31),
         false,
         {{"ATTR_NAME_LOW_LEVEL_STATUS", "31"}, {status, "ATTR_VALUE_STATUS_COMMUNICATION_ERROR"}}},
        {"rejected, no pattern",
         testsupport::checkCondition(1, 5, 0x24, 0),
         false,
         {{"ATTR_NAME_SCSI_COMMAND_STATUS", "1"},
          {"ATTR_NAME_SCSI_STATUS", "2"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "5"},
          {"ATTR_NAME_SCSI_ASC", "36"},
          {"ATTR_NAME_SCSI_ASCQ", "0"},
          {status, "ATTR_VALUE_STATUS_FAILURE"}}},
        {"invalid field in the parameter list",
         testsupport::checkCondition(0xFF, 5, 0x26, 1),
         false,
         {{"ATTR_NAME_SCSI_COMMAND_STATUS", "255"},
          {"ATTR_NAME_SCSI_STATUS", "2"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "5"},
          {"ATTR_NAME_SCSI_ASC", "38"},
          {"ATTR_NAME_SCSI_ASCQ", "1"},
          {status, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST"}}},
        {"command status 4",
         completedWith(4),
         false,
         {{"ATTR_NAME_SCSI_COMMAND_STATUS", "4"},
          {"ATTR_NAME_SCSI_STATUS", "0"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "0"},
          {"ATTR_NAME_SCSI_ASC", "0"},
          {"ATTR_NAME_SCSI_ASCQ", "0"},
          {status, "ATTR_VALUE_STATUS_FAILURE"}}},
        // A send that fails with every value 0 is a failure, not a success.
        {"failure with every value zero",
         ControllerAnswer{false, 0, 0, 0, {}},
         false,
         {{"ATTR_NAME_SCSI_COMMAND_STATUS", "0"},
          {"ATTR_NAME_SCSI_STATUS", "0"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "0"},
          {"ATTR_NAME_SCSI_ASC", "0"},
          {"ATTR_NAME_SCSI_ASCQ", "0"},
          {status, "ATTR_VALUE_STATUS_FAILURE"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.seen.clear();
        // The lambda refers to the c of this turn, so it has to be set anew for each case before
        // the command is sent.
        controller.answer = [&](const BMICRequest&) { return c.answer; };
        SenseControllerCommand<SenseControllerParametersTrait> command;
        Core::OperationReturn result;
        EXPECT_EQ(publishCommandStatus(command, &controller, result), c.expected);
        EXPECT_EQ(attributesOf(result), c.attributes);
        // None of these outcomes is sent again by this call, not even the transport error 170 of
        // the "busy" case.
        EXPECT_EQ(controller.seen.size(), 1u);
    }
}

TEST_F(PublishCommandStatus, AResultHoldingAFailureSendsNothing) {
    controller.answer = [](const BMICRequest&) { return testsupport::checkCondition(1, 5, 0x20); };
    Core::OperationReturn result;
    SenseControllerCommand<SenseMNPStatusTrait> first;
    SenseControllerCommand<SenseSurfaceStatusTrait> second;
    EXPECT_FALSE(publishCommandStatus(first, &controller, result));
    auto afterFirst = attributesOf(result);
    // True comes back although nothing was sent: the result already held a failure, and that
    // failure stays as it was. A caller that runs several commands on one result must look at the
    // result, not at the last return value, to know whether all of them went through.
    EXPECT_TRUE(publishCommandStatus(second, &controller, result));
    EXPECT_EQ(controller.seen.size(), 1u);
    EXPECT_EQ(attributesOf(result), afterFirst);
    // ASC 0x20 is 32 in decimal, so the attributes are those of the first command's refusal.
    EXPECT_EQ(afterFirst.at("ATTR_NAME_SCSI_ASC"), "32");
}

// A schema device without a controller above it carries the command to nowhere.
class LoneDevice : public Core::DeviceComposite {
public:
    std::string UniqueIdImpl() override { return "LONE"; }
    Common::shared_ptr<Core::Device> Clone() override { return nullptr; }
    Core::OperationReturn accept(Core::VisitorDevice&) override { return {}; }
};

TEST_F(PublishCommandStatus, ADeviceWithoutTheInterfaceFailsTheCommand) {
    LoneDevice device;
    Core::OperationReturn result;
    SenseControllerCommand<IdentifyControllerTrait> identify;
    // The cast picks the form that takes a schema device and has to find the sending interface by
    // itself.
    EXPECT_FALSE(publishCommandStatus(identify, static_cast<Core::Device*>(&device), result));
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");

    // This needs a result of its own. The first one now holds a failure, and with it the call
    // would send nothing and return true, as the test before this one shows.
    Core::OperationReturn nullResult;
    EXPECT_FALSE(publishCommandStatus(identify, static_cast<BMICDevice*>(nullptr), nullResult));
    EXPECT_FALSE(nullResult.isSuccess());
}

// The SCSI form sends through the device's SCSIDevice by the retry rule
// and publishes the same attributes, those of the last answer.
TEST_F(PublishCommandStatus, TheScsiFormSendsByTheRetryRuleAndPublishesAlike) {
    struct ScsiCase {
        const char* name;
        commandstest::Answer answer;
        // Counts the first send too: 61 is one send and 60 resends. The scripted answer is
        // repeated throughout, so a unit attention uses up the whole budget, and the attributes
        // come from the 61st answer.
        std::size_t sends;
        std::map<std::string, std::string> attributes;
    } cases[] = {
        {"good", commandstest::good(), 1, {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}}},
        {"a hardware error is not sent again",
         commandstest::checkCondition(4, 0x44),
         1,
         {{"ATTR_NAME_SCSI_COMMAND_STATUS", "0"},
          {"ATTR_NAME_SCSI_STATUS", "2"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "4"},
          {"ATTR_NAME_SCSI_ASC", "68"},
          {"ATTR_NAME_SCSI_ASCQ", "0"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}}},
        {"a unit attention is sent again through the rule's budget",
         commandstest::checkCondition(6, 0x29),
         61,
         {{"ATTR_NAME_SCSI_COMMAND_STATUS", "0"},
          {"ATTR_NAME_SCSI_STATUS", "2"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "6"},
          {"ATTR_NAME_SCSI_ASC", "41"},
          {"ATTR_NAME_SCSI_ASCQ", "0"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}}},
        {"not delivered",
         commandstest::notDelivered(1117),
         1,
         {{"ATTR_NAME_LOW_LEVEL_STATUS", "1117"}, {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_COMMUNICATION_ERROR"}}},
    };
    for (const ScsiCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new drive and a new clock for each case keep sends and waited time from carrying over.
        // On the fake clock the 60 waits for unit attention take no real time.
        commandstest::ScriptedScsiDevice drive;
        drive.script = {c.answer};
        testsupport::FakeClock clock;
        CISSScan command;
        command.setClock(clock);
        Core::OperationReturn result;
        publishCommandStatus(command, &drive, result);
        EXPECT_EQ(drive.sent.size(), c.sends);
        EXPECT_EQ(attributesOf(result), c.attributes);
    }
    LoneDevice lone;
    CISSScan command;
    Core::OperationReturn result;
    // With no SCSIDevice to send through, the SCSI form fails the command just as the controller
    // form does.
    EXPECT_FALSE(publishCommandStatus(command, static_cast<Core::Device*>(&lone), result));
}

// ---- Identifying a physical drive -----------------------------------------

TEST_F(PublishCommandStatus, IdentifyPhysicalDriveAddressesTheDriveAndCopiesTheReply) {
    std::vector<std::uint8_t> reply(3072, 0);
    reply[2] = 0x00;  // block size 512, little-endian, at offset 2
    reply[3] = 0x02;
    reply[3071] = 0xEE;
    controller.replies[0x15] = reply;
    // Sixteen bytes are too few for the reply, so the routine has to replace the buffer with one
    // of 3072 bytes. A caller must read byteLength() and the pointer again after the call.
    Common::copy_ptr<std::uint8_t> buffer(16);
    Core::OperationReturn result("ATTR_VALUE_STATUS_FAILURE");  // reset to success by the routine
    Core::OperationReturn out = identifyPhysicalDrive(result, nullptr, &controller, 0x0203, buffer, 1);
    EXPECT_TRUE(out.isSuccess());
    // One request was seen although the result passed in held a failure, which would have kept
    // publishCommandStatus from sending had it not been reset.
    ASSERT_EQ(controller.seen.size(), 1u);
    const BMICRequest& r = controller.seen[0].request;
    EXPECT_EQ(r.opcode, 0x15);
    EXPECT_EQ(r.direction, std::uint32_t(DataIn));
    // The drive number 0x0203 is split: its low byte 03 becomes the top byte of the block field,
    // and its high byte 02 goes into driveByte.
    EXPECT_EQ(r.block, 0x03010000u);
    EXPECT_EQ(r.commandByte, 0);
    EXPECT_EQ(r.driveByte, 0x02);
    EXPECT_EQ(r.requestParameter, 0u);
    EXPECT_EQ(r.dataLength, 3072u);
    ASSERT_EQ(buffer.byteLength(), 3072u);
    EXPECT_EQ(buffer.get()[3], 0x02);
    EXPECT_EQ(buffer.get()[3071], 0xEE);
}

// A reply that ends before the drive's identity fields identifies nothing;
// the record handed back holds only the bytes that came.
TEST_F(PublishCommandStatus, AnIdentifyReplyTooShortForTheIdentityFails) {
    // A reply of 116 bytes is the shortest that counts as an identity. At 115 bytes, or with none,
    // the call fails although the controller reported no error.
    for (std::size_t length : {0u, 60u, 115u, 116u}) {
        SCOPED_TRACE(length);
        controller.replies[0x15] = std::vector<std::uint8_t>(length, 0x44);
        Common::copy_ptr<std::uint8_t> buffer(3072);
        Core::OperationReturn out = identifyPhysicalDrive(Core::OperationReturn(), nullptr, &controller, 9, buffer, 0);
        EXPECT_EQ(out.isSuccess(), length == 116);
        if (length < 116) {
            EXPECT_EQ(out.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
        }
        // The record keeps its full size however short the reply is. With 60 bytes received, bytes
        // 60 to 3071 are zero, so a reader of the later fields meets zeros and not leftovers.
        ASSERT_EQ(buffer.byteLength(), 3072u);
        for (std::size_t i = 0; i < 3072; ++i) {
            // FAIL() leaves the test at the first wrong byte, so a bad copy gives one message and
            // not thousands; the lengths still to come are then not tried.
            if (buffer.get()[i] != (i < length ? 0x44 : 0)) FAIL() << "byte " << i;
        }
    }
}

TEST_F(PublishCommandStatus, IdentifyPhysicalDriveRecordsAFailureAndStillHandsBackTheReply) {
    std::vector<std::uint8_t> reply(3072, 0x33);
    controller.replies[0x15] = reply;
    // Command status 0xFF, sense key 5 and ASC 0x24 match the first pattern of SetUp, hence the
    // precise status. The controller delivers the bytes together with the failure, and the failure
    // must not keep them from the buffer.
    controller.answer = [](const BMICRequest&) { return testsupport::checkCondition(0xFF, 5, 0x24); };
    Common::copy_ptr<std::uint8_t> buffer(3072);
    Core::OperationReturn out = identifyPhysicalDrive(Core::OperationReturn(), nullptr, &controller, 9, buffer, 0);
    EXPECT_EQ(out.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB");
    EXPECT_EQ(out.getAttributeString("ATTR_NAME_SCSI_COMMAND_STATUS"), "255");
    EXPECT_EQ(buffer.get()[0], 0x33);
}

// A read that fails is sent once more before its failure stands, unless
// the retry rule sent it again already (UNIT ATTENTION, NOT READY with ASC
// 04h, BUSY, TASK SET FULL): then the failure stands as it came.
TEST_F(PublishCommandStatus, AFailedReadIsSentOnceMoreUnlessTheRetryRuleSentItAgain) {
    testsupport::FakeClock clock;
    // BUSY (0x08) and TASK SET FULL (0x28) are set here as a bare SCSI status without sense data,
    // so the retry rule has to recognise them by the status alone.
    ControllerAnswer busy;
    busy.result = false;
    busy.scsiStatus = 0x08;
    ControllerAnswer taskSetFull = busy;
    taskSetFull.scsiStatus = 0x28;
    const struct {
        const char* name;
        ControllerAnswer failure;
        int failures;  // how many sendings fail (0: every one)
        bool succeeds;
        std::size_t sends;
    } cases[] = {
        {"hardware error once", testsupport::checkCondition(1, 4, 0x44), 1, true, 2},
        {"hardware error every time", testsupport::checkCondition(1, 4, 0x44), 0, false, 2},
        {"busy once", busy, 1, true, 2},
        {"a transport error once", transportError(1117), 1, true, 2},
        {"refused every time", testsupport::checkCondition(1, 5, 0x24), 0, false, 2},
        // The retry rule's own sendings (a limit of 2 more): no more.
        {"not ready every time", testsupport::checkCondition(1, 2, 0x04), 0, false, 3},
        {"unit attention every time", testsupport::checkCondition(1, 6, 0x29), 0, false, 3},
        {"busy every time", busy, 0, false, 3},
        {"task set full every time", taskSetFull, 0, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.seen.clear();
        int sent = 0;
        // The counter is captured by reference and grows with each sending, whether the retry rule
        // or the extra try of publishReadStatus caused it.
        controller.answer = [&](const BMICRequest&) {
            ++sent;
            // The condition groups as (failures == 0 || sent <= failures) ? failure : success.
            // With failures 1 the first send fails and the second gets the default answer, a
            // success.
            return c.failures == 0 || sent <= c.failures ? c.failure : ControllerAnswer{};
        };
        SenseControllerCommand<SenseControllerParametersTrait> read;
        read.setClock(clock);
        // Gives the numbers in the table: an answer the retry rule waits on is sent 1 + 2 = 3
        // times when it never changes, and another failure 1 + 1 = 2 times.
        read.setRetryLimit(2);
        Core::OperationReturn result;
        EXPECT_EQ(publishReadStatus(read, static_cast<BMICDevice*>(&controller), result), c.succeeds);
        // A failure that a later send made good must not stay in the result, because a result
        // holding a failure would stop the commands that follow on it.
        EXPECT_EQ(result.isSuccess(), c.succeeds);
        EXPECT_EQ(controller.seen.size(), c.sends);
    }
}

}  // namespace
