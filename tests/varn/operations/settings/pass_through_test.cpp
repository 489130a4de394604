// The BMIC, SCSI and ATA pass-through operations: records and command
// objects sent through the device's transport, what comes back to the
// caller, the argument checks and the filters.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../sysmod/storage_server.h"
#include "../flash/simulated_controller.h"
#include "../test_devices.h"
#include "pass_through_fixture.h"
#include "platform/clock.h"
#include "varn/commands/controller_firmware_commands.h"
#include "varn/common/scsi_status.h"
#include "varn/operations/settings/send_ata_command.h"
#include "varn/operations/settings/write_bmic_command.h"
#include "varn/operations/settings/write_scsi_command.h"
#include "varn/transport/concrete_ata_device.h"
#include "varn/transport/concrete_scsi_device.h"

namespace {

using Interface::SysMod::Command::ATARequest;
using Interface::SysMod::Command::SCSIRequest;
using optest::PlainDevice;
using optest::TransportDevice;
using passthroughtest::attributesOf;
using passthroughtest::Attributes;
using passthroughtest::operationWith;

// attributesOf leaves out the unique ID and the operation name, and the tests compare whole maps.
// Equality with this map therefore also proves that no SCSI, sense or low-level status attribute
// was published beside the success.
const Attributes kSuccess = {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}};

// The whole expected result of a rejected argument: the status and the name of the argument blamed
// for it. When an operation accepts two arguments, the name shows which of them was judged.
Attributes argumentStatus(const char* status, const char* name) {
    return {{"ATTR_NAME_STATUS", status}, {"ATTR_NAME_ARGUMENT_NAME", name}};
}

// Fixed-format sense data with the key and ASC.
void writeSense(std::uint8_t* sense, std::uint8_t key, std::uint8_t asc) {
    // The 18 bytes are the 8-byte header plus the 10 further bytes announced in byte 7. Clearing
    // them first leaves the ASCQ in byte 13 at 0, which is why the expected attributes show an
    // ASCQ of 0. The buffer must hold at least 18 bytes; the callers here pass 32.
    std::memset(sense, 0, 18);
    // 70h is the response code for current errors in fixed format. It places the key in byte 2 and
    // the ASC in byte 12; the descriptor format would place them elsewhere.
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
}

// ---- BMIC -------------------------------------------------------------------

class BMICPassThrough : public flashtest::SimulatedController {
protected:
    // The status patterns are static state that outlives a test, so they are reset before the body
    // runs. The simulated controller is not started here: a test calls start() itself and can pass
    // the faults it wants.
    void SetUp() override { SCSIStatus::resetStatusPatternsForTesting(); }

    // IDENTIFY CONTROLLER as a caller's record.
    BMICRequest identifyRecord() {
        // The braces zero the fields that are not set below, among them the status the tests
        // expect to stay 0. The record borrows reply and sense from the fixture, so it must not
        // outlive the fixture, and reply must not be resized while a record points into it.
        BMICRequest record{};
        record.direction = DataIn;
        record.opcode = 0x11;
        record.data = reply.data();
        record.dataLength = static_cast<std::uint32_t>(reply.size());
        record.sense = sense;
        record.senseLength = sizeof sense;
        return record;
    }

    std::vector<std::uint8_t> reply = std::vector<std::uint8_t>(1024, 0);
    std::uint8_t sense[32] = {};
};

TEST_F(BMICPassThrough, ARecordRoundTripsThroughTheController) {
    start();
    BMICRequest record = identifyRecord();
    // The copy is taken before the operation runs, so the memcmp below can show that no field,
    // including a status or a length, was written back into the caller's record.
    BMICRequest before = record;
    EXPECT_EQ(attributesOf(controller->PerformOperation(operationWith<Operations::WriteBMICCommand>(
                  {{"ATTR_NAME_BMIC_REQUEST", Core::AttributeValue(&record)}}))),
              kSuccess);
    // Comparing the whole list also proves that the operation sent no second command of its own
    // and did not repeat this one.
    EXPECT_EQ(opcodes(), std::vector<std::uint8_t>{0x11});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()) + 5, 4), "4.11") << "the reply in the caller's buffer";
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << "the record is read, never written";
}

TEST_F(BMICPassThrough, ACommandObjectKeepsItsOutcomeAndTheRecordBesideItIsIgnored) {
    start();
    PauseBackgroundActivity pause(1);
    BMICRequest record = identifyRecord();
    // AttributeValue is given a pointer whose static type is the base class BmicCommand, not
    // PauseBackgroundActivity. The type of the pointer matters to the argument check, as the case
    // with a record of another kind further down shows.
    BmicCommand* command = &pause;
    EXPECT_EQ(attributesOf(controller->PerformOperation(operationWith<Operations::WriteBMICCommand>(
                  {{"ATTR_NAME_BMIC_COMMAND", Core::AttributeValue(command)},
                   {"ATTR_NAME_BMIC_REQUEST", Core::AttributeValue(&record)}}))),
              kSuccess);
    // One command with opcode 98h means that the command object was sent and the record, which
    // carries 11h, was not. The assertion ends the test before received()[0] could be read from an
    // empty list.
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].opcode, 0x98);
    EXPECT_EQ(received()[0].block, 1u);
    // The outcome is read from the caller's own object, so the operation has to send that object
    // itself and not a copy of it.
    EXPECT_TRUE(pause.delivered());
}

// Failures of the controller and of the transport reach the result, and
// the sense data the caller's buffer.
TEST_F(BMICPassThrough, FailuresGiveTheirStatusAttributes) {
    // faults is the script handed to the simulator, and want is the complete set of attributes
    // expected in return. senseKey is what the caller's buffer must hold afterwards: 0 where the
    // command was not delivered, since no sense data arrives then. The script gives the ASC in
    // hexadecimal and the attribute shows it in decimal, so 0x24 becomes 36.
    struct Case {
        const char* name;
        const char* faults;
        Attributes want;
        std::uint8_t senseKey;
    } cases[] = {
        {"refused", R"([{"bmicOpcode": "0x11", "reply": "checkCondition", "sense": {"key": 5, "asc": "0x24", "ascq": 0}}])",
         {{"ATTR_NAME_SCSI_COMMAND_STATUS", "1"},
          {"ATTR_NAME_SCSI_STATUS", "2"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "5"},
          {"ATTR_NAME_SCSI_ASC", "36"},
          {"ATTR_NAME_SCSI_ASCQ", "0"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}},
         5},
        {"not delivered", R"([{"bmicOpcode": "0x11", "reply": "transportError"}])",
         {{"ATTR_NAME_LOW_LEVEL_STATUS", "1117"}, {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_COMMUNICATION_ERROR"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The faults are given at the start, so a case needs a controller of its own. The loop
        // therefore starts and tears down in every round.
        start("", c.faults);
        // Without this, key 5 from the refused case would still be in the buffer when the
        // undelivered case expects 0.
        std::memset(sense, 0, sizeof sense);
        BMICRequest record = identifyRecord();
        EXPECT_EQ(attributesOf(controller->PerformOperation(operationWith<Operations::WriteBMICCommand>(
                      {{"ATTR_NAME_BMIC_REQUEST", Core::AttributeValue(&record)}}))),
                  c.want);
        // In fixed-format sense data the key is the low half of byte 2. The upper bits are flags
        // and are masked off.
        EXPECT_EQ(sense[2] & 0x0F, c.senseKey);
        // Ends this round's controller before the next start. GoogleTest calls TearDown once more
        // after the body, so it has to cope with a second call.
        TearDown();
    }
}

TEST(BMICPassThroughArguments, UnusableArgumentsSendNothing) {
    std::uint8_t sense[32] = {};
    // A record that is usable as it stands, proved by the plain device at the end, which accepts
    // it. A case that uses it can therefore fail only through the other argument.
    BMICRequest good{};
    good.direction = NoData;
    good.opcode = 0x98;
    good.sense = sense;
    good.senseLength = sizeof sense;
    // Differs from the good record in the sense pointer alone. senseLength still says 32, so it is
    // the null pointer that gets the record rejected, not a zero length.
    BMICRequest senseless = good;
    senseless.sense = nullptr;
    // A typed variable is needed because a bare nullptr would not say which kind of record is
    // null. The SCSIRequest case next to it covers a null pointer of the wrong type.
    BMICRequest* null = nullptr;
    // The command is looked at before the record: a text in its place is rejected even with a good
    // record beside it. With no argument at all, this operation reports the command as invalid,
    // whereas the SCSI and ATA operations report theirs as missing.
    const Attributes invalidCommand = argumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BMIC_COMMAND");
    const Attributes invalidRequest = argumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BMIC_REQUEST");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Core::AttributeValue>> arguments;
        Attributes want;
    } cases[] = {
        {"no argument", {}, invalidCommand},
        {"a text as the command, a good record beside it",
         {{"ATTR_NAME_BMIC_COMMAND", Core::AttributeValue("98")}, {"ATTR_NAME_BMIC_REQUEST", Core::AttributeValue(&good)}},
         invalidCommand},
        {"a record of another kind", {{"ATTR_NAME_BMIC_REQUEST", Core::AttributeValue(static_cast<SCSIRequest*>(nullptr))}},
         invalidRequest},
        {"a null record", {{"ATTR_NAME_BMIC_REQUEST", Core::AttributeValue(null)}}, invalidRequest},
        {"a record without a sense buffer", {{"ATTR_NAME_BMIC_REQUEST", Core::AttributeValue(&senseless)}}, invalidRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case gives bmicSent a clean start, so a transmission is blamed on
        // the case that caused it.
        auto device = optest::make<TransportDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "AC:1");
        EXPECT_EQ(attributesOf(device->PerformOperation(operationWith<Operations::WriteBMICCommand>(c.arguments))), c.want);
        EXPECT_TRUE(device->bmicSent.empty());
    }
    // The missing transport is not an error for this operation when it is performed directly. The
    // ATA operation answers the same situation with ATTR_VALUE_STATUS_NOT_SUPPORTED, and the
    // filter tested at the end reports the lack of a BMIC transport beforehand.
    auto plain = optest::make<PlainDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "AC:2");
    EXPECT_EQ(attributesOf(plain->PerformOperation(operationWith<Operations::WriteBMICCommand>(
                  {{"ATTR_NAME_BMIC_REQUEST", Core::AttributeValue(&good)}}))),
              kSuccess)
        << "no BMIC transport: nothing to send";
}

// The record's values take effect on every transmission, and the retry
// rule reads the sense data the record's buffer received.
TEST(BMICPassThroughRetry, UnitAttentionsInTheRecordsSenseAreRetried) {
    platform::setTimeScale(1e9);  // the 2-second waits between transmissions
    std::uint8_t sense[32] = {};
    BMICRequest record{};
    record.direction = NoData;
    record.opcode = 0x99;
    record.timeout = 9;
    record.sense = sense;
    record.senseLength = sizeof sense;
    auto device = optest::make<TransportDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "AC:1");
    // The answer compares the count before lowering it: it sees 2 and fails, sees 1 and fails,
    // then sees 0 and succeeds. That makes three transmissions.
    int unitAttentions = 2;
    device->bmicAnswer = [&](BMICRequest& request) {
        if (unitAttentions-- <= 0) return true;
        request.scsiStatus = 2;
        // Sense key 6 is UNIT ATTENTION, and ASC 29h reports a power-on or reset. The data goes
        // through the pointer in the request, so the retry rule finds it only if that pointer
        // leads to the buffer it reads.
        writeSense(request.sense, 6, 0x29);
        return false;
    };
    EXPECT_EQ(attributesOf(device->PerformOperation(operationWith<Operations::WriteBMICCommand>(
                  {{"ATTR_NAME_BMIC_REQUEST", Core::AttributeValue(&record)}}))),
              kSuccess);
    // The time scale is global and would speed up later tests. It is restored before the ASSERT
    // below, which leaves the test at once when it fails.
    platform::setTimeScale(1);
    // Two unit attentions and the final success. A smaller number would mean that the operation
    // gave up early, and the loop below would then check too few requests.
    ASSERT_EQ(device->bmicSent.size(), 3u);
    for (const BMICRequest& sent : device->bmicSent) {
        EXPECT_EQ(sent.timeout, 9u);
        EXPECT_EQ(sent.sense, sense) << "sense goes to the caller's buffer";
        // The answer sets the status to 2 in the first two requests, so this check relies on
        // bmicSent holding each request as it was before it was answered. A status carried over
        // from the previous attempt would show up in the second or third entry.
        EXPECT_EQ(sent.scsiStatus, 0) << "each transmission starts from the record";
    }
}

// ---- SCSI -------------------------------------------------------------------

class SCSIPassThrough : public passthroughtest::SCSIRecordTest<Operations::WriteSCSICommand> {
protected:
    SCSIPassThrough() : SCSIRecordTest("ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE") {}
};

TEST_F(SCSIPassThrough, TheRecordGoesAsItIsAndComesBackUnwritten) {
    // Bytes 8 to 15 of standard INQUIRY data are the vendor identification, padded with blanks to
    // 8 characters. The answer writes through the request's pointer, so the text reaches the
    // fixture's buffer without a copy step.
    drive->scsiAnswer = [](SCSIRequest& request) {
        std::memcpy(request.data + 8, "VENDORX ", 8);
        return true;
    };
    // The record wins here when both arguments are present. The BMIC operation does the opposite
    // and takes the command object.
    ScsiCommand untouched;
    ScsiCommand* command = &untouched;
    SCSIRequest before = record;
    EXPECT_EQ(attributesOf(perform({{"ATTR_NAME_SCSI_REQUEST", Core::AttributeValue(&record)},
                                    {"ATTR_NAME_SCSI_COMMAND", Core::AttributeValue(command)}})),
              kSuccess);
    ASSERT_EQ(drive->scsiSent.size(), 1u);
    // This and the check of data compare addresses, not contents: the transport must be given the
    // caller's own CDB and buffer.
    EXPECT_EQ(drive->scsiSent[0].cdb, cdb);
    EXPECT_EQ(drive->scsiSent[0].timeout, 7u);
    EXPECT_EQ(drive->scsiSent[0].data, data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 8, 8), "VENDORX ");
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    EXPECT_FALSE(untouched.delivered()) << "the command object was not sent";
}

TEST_F(SCSIPassThrough, FailuresGiveTheirStatusAttributes) {
    struct Case {
        const char* name;
        std::function<bool(SCSIRequest&)> answer;
        Attributes want;
    } cases[] = {
        {"check condition",
         [](SCSIRequest& request) {
             // Status 2 is CHECK CONDITION, which makes the sense data meaningful. Key 3 is a
             // medium error, and ASC 11h appears as 17 in the decimal attribute.
             request.scsiStatus = 2;
             writeSense(request.sense, 3, 0x11);
             return false;
         },
         {{"ATTR_NAME_SCSI_COMMAND_STATUS", "0"},
          {"ATTR_NAME_SCSI_STATUS", "2"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "3"},
          {"ATTR_NAME_SCSI_ASC", "17"},
          {"ATTR_NAME_SCSI_ASCQ", "0"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}}},
        {"not delivered",
         [](SCSIRequest& request) {
             // The SCSI status stays 0 and the sense buffer is left alone, so the low-level status
             // alone turns the result into a communication error and no sense attributes are
             // expected.
             request.lowLevelStatus = 1117;
             return false;
         },
         {{"ATTR_NAME_LOW_LEVEL_STATUS", "1117"}, {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_COMMUNICATION_ERROR"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drive->scsiAnswer = c.answer;
        EXPECT_EQ(attributesOf(perform({{"ATTR_NAME_SCSI_REQUEST", Core::AttributeValue(&record)}})), c.want);
    }
    // The sense data comes from the first case. The second does not write any, and the loop,
    // unlike the BMIC one, does not clear the buffer, so 11h must still be there after both.
    EXPECT_EQ(sense[12], 0x11) << "the sense data in the caller's buffer";
    // The first answer set status 2 in the request it received. The caller's record still shows 0,
    // so that request was a separate one.
    EXPECT_EQ(record.scsiStatus, 0) << "statuses come back as attributes only";
}

TEST_F(SCSIPassThrough, ArgumentsAreCheckedBeforeSending) {
    SCSIRequest* null = nullptr;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Core::AttributeValue>> arguments;
        Attributes want;
    } cases[] = {
        {"no argument", {}, argumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_SCSI_COMMAND")},
        {"a text as the command", {{"ATTR_NAME_SCSI_COMMAND", Core::AttributeValue("INQUIRY")}},
         argumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_SCSI_COMMAND")},
        {"a null record", {{"ATTR_NAME_SCSI_REQUEST", Core::AttributeValue(null)}},
         argumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_SCSI_REQUEST")},
        {"a text as the record", {{"ATTR_NAME_SCSI_REQUEST", Core::AttributeValue("12 00 00")}},
         argumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_SCSI_REQUEST")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attributesOf(perform(c.arguments)), c.want);
    }
    // One drive serves all four cases, so a single check after the loop covers them together.
    EXPECT_TRUE(drive->scsiSent.empty());
}

// The controller itself through its SCSI transport on the simulator.
class ScsiController : public Schema::DeviceFrame<ScsiController>, public ConcreteSCSIDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
    explicit ScsiController(const std::string& address) : ConcreteSCSIDevice(address) {}
    ScsiController(const ScsiController&) = default;
    // Identity is decided by the class check alone; the address is not compared here.
    bool IsSameDevice(Core::Device& other) override { return sameClass(other) != nullptr; }
    std::string UniqueIdText() override { return "AC:scsi"; }
};

// Takes over the simulator, the reply and sense buffers and the pattern reset. Its own name gives
// these tests a suite of their own.
class SCSIPassThroughOnTheSimulator : public BMICPassThrough {};

// A controller answers the BMIC CDBs (here IDENTIFY CONTROLLER, 26h with
// opcode 11h in byte 6) and refuses other operation codes.
TEST_F(SCSIPassThroughOnTheSimulator, ARecordOfTheCallersCDBRoundTrips) {
    // The length sent is the size of the vector: 10 bytes for the first CDB and 6 for the second.
    // Bytes 7 and 8 of the first are 04h and 00h, which read high byte first give 1024, the size
    // of the reply buffer. In the refused case the ASC 20h, an invalid operation code, appears as
    // 32.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> cdb;
        Attributes want;
    } cases[] = {
        {"IDENTIFY CONTROLLER", {0x26, 0, 0, 0, 0, 0, 0x11, 0x04, 0x00, 0}, kSuccess},
        {"INQUIRY",
         {0x12, 0, 0, 0, 96, 0},
         {{"ATTR_NAME_SCSI_COMMAND_STATUS", "0"},
          {"ATTR_NAME_SCSI_STATUS", "2"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "5"},
          {"ATTR_NAME_SCSI_ASC", "32"},
          {"ATTR_NAME_SCSI_ASCQ", "0"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // Built after start(), because it takes its address from the controller that is now
        // running. A device from an earlier round would refer to a controller already torn down.
        auto scsi = Common::shared_ptr<Core::Device>(new ScsiController(device().address()));
        // Both buffers are cleared so that neither the version text nor the sense data can be left
        // over from the round before.
        std::fill(reply.begin(), reply.end(), 0);
        std::memset(sense, 0, sizeof sense);
        SCSIRequest record;
        record.direction = DataIn;
        record.cdb = c.cdb.data();
        record.cdbLength = static_cast<std::uint8_t>(c.cdb.size());
        record.data = reply.data();
        record.dataLength = static_cast<std::uint32_t>(reply.size());
        record.sense = sense;
        record.senseLength = sizeof sense;
        EXPECT_EQ(attributesOf(scsi->PerformOperation(operationWith<Operations::WriteSCSICommand>(
                      {{"ATTR_NAME_SCSI_REQUEST", Core::AttributeValue(&record)}}))),
                  c.want);
        // The successful case must find the same version text that the BMIC record obtained, which
        // shows that both routes reach the same controller command.
        if (c.want == kSuccess) EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()) + 5, 4), "4.11");
        else EXPECT_EQ(sense[12], 0x20) << "the sense data in the caller's buffer";
        EXPECT_EQ(record.scsiStatus, 0) << "the record is read, never written";
        TearDown();
    }
}

// ---- ATA --------------------------------------------------------------------

class ATAPassThrough : public ::testing::Test {
protected:
    ATAPassThrough() {
        record.direction = DataIn;
        // Deliberately not 0: the operation sends the time-out as 0, and the tests use the
        // difference to see whether the record was copied back.
        record.timeout = 30;
        record.currentRegisters[Interface::SysMod::Command::RegisterCount] = 1;
        // ECh is IDENTIFY DEVICE, which returns one sector of 512 bytes, the size of the data
        // buffer.
        record.currentRegisters[Interface::SysMod::Command::RegisterCommand] = 0xEC;
        // Fills the returned registers with A0h to AAh, values the simulated answers do not use.
        // Register 10 therefore reads AAh if nothing was copied back and 50h after a success.
        for (std::uint8_t i = 0; i < 11; ++i) record.returnedRegisters[i] = static_cast<std::uint8_t>(0xA0 + i);
        record.data = data;
        record.dataLength = sizeof data;
        record.sense = sense;
        record.senseLength = sizeof sense;
    }

    Core::OperationReturn perform(const std::vector<std::pair<std::string, Core::AttributeValue>>& arguments) {
        return drive->PerformOperation(operationWith<Operations::SendATACommand>(arguments));
    }

    std::uint8_t data[512] = {};
    std::uint8_t sense[32] = {};
    ATARequest record;
    Common::shared_ptr<TransportDevice> drive = optest::make<TransportDevice>("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "PD:2");
};

// The drive answers with its registers; the request record comes back
// whole after a success and untouched after a failure.
TEST_F(ATAPassThrough, TheRecordComesBackOnlyAfterASuccess) {
    for (bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "success" : "failure");
        // A fresh copy for each round. The first round overwrites its copy, while the fixture's
        // record stays intact as the reference for the memcmp in the failure round.
        ATARequest caller = record;
        drive->ataAnswer = [&](ATARequest& request) {
            // The last of the 11 registers is the ATA status. 51h differs from 50h in bit 0, the
            // error bit. The attribute lists the registers in this order as two-digit hexadecimal
            // numbers, so the count of 1 is the third group.
            const std::uint8_t registers[11] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, static_cast<std::uint8_t>(succeeds ? 0x50 : 0x51)};
            std::memcpy(request.returnedRegisters, registers, 11);
            request.data[0] = 0x5A;
            // Here a low-level status of 1117 gives a plain failure together with the registers.
            // The SCSI and BMIC operations turn the same value into a communication error.
            if (!succeeds) request.lowLevelStatus = 1117;
            return succeeds;
        };
        Core::OperationReturn result = perform({{"ATTR_NAME_ATA_REQUEST", Core::AttributeValue(&caller)}});
        EXPECT_EQ(attributesOf(result),
                  (Attributes{{"ATTR_NAME_STATUS", succeeds ? "ATTR_VALUE_STATUS_SUCCESS" : "ATTR_VALUE_STATUS_FAILURE"},
                              {"ATTR_NAME_ATA_RESULT_REGISTERS",
                               succeeds ? "00 00 01 00 00 00 00 00 00 40 50" : "00 00 01 00 00 00 00 00 00 40 51"}}));
        // The list keeps growing over both rounds, so the newest entry is the one that belongs to
        // this round.
        EXPECT_EQ(drive->ataSent.back().timeout, 0u) << "sent with time-out 0";
        EXPECT_EQ(drive->ataSent.back().currentRegisters[Interface::SysMod::Command::RegisterCommand], 0xEC);
        if (succeeds) {
            // The caller set 30. Reading 0 shows that the whole request as sent was copied back,
            // not just the registers.
            EXPECT_EQ(caller.timeout, 0u);
            EXPECT_EQ(caller.returnedRegisters[10], 0x50);
            EXPECT_EQ(caller.data, data);
        } else {
            // The comparison covers the record with its pointers, not the bytes of the buffers
            // they point to, which the answer may have changed.
            EXPECT_EQ(std::memcmp(&caller, &record, sizeof record), 0) << "every byte as it was";
        }
    }
}

TEST_F(ATAPassThrough, ArgumentsAndTheCommandForm) {
    ATACommand command;
    ATACommand* commandPointer = &command;
    ATARequest* null = nullptr;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Core::AttributeValue>> arguments;
        Attributes want;
        // The number of requests that must reach the drive: 0 for a rejected argument, 1 for the
        // command form.
        std::size_t sent;
    } cases[] = {
        {"no argument", {}, argumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_ATA_COMMAND"), 0},
        {"a text as the record, a good command beside it",
         {{"ATTR_NAME_ATA_REQUEST", Core::AttributeValue("EC")}, {"ATTR_NAME_ATA_COMMAND", Core::AttributeValue(commandPointer)}},
         argumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_ATA_REQUEST"), 0},
        {"a null record", {{"ATTR_NAME_ATA_REQUEST", Core::AttributeValue(null)}},
         argumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_ATA_REQUEST"), 0},
        {"a text as the command", {{"ATTR_NAME_ATA_COMMAND", Core::AttributeValue("EC")}},
         argumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_ATA_COMMAND"), 0},
        {"the command form",
         {{"ATTR_NAME_ATA_COMMAND", Core::AttributeValue(commandPointer)}},
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"},
          {"ATTR_NAME_ATA_RESULT_REGISTERS", "00 00 00 00 00 00 00 00 00 00 50"}},
         1},
    };
    // Sets the status register alone. The ten zeros before the 50 in the expected text show that
    // the command's other registers start out as 0.
    drive->ataAnswer = [](ATARequest& request) {
        request.returnedRegisters[10] = 0x50;
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The drive is shared by the cases, so the list is emptied to count one case at a time.
        drive->ataSent.clear();
        // The record is judged before the command: a text in its place is rejected although a good
        // command stands beside it, and nothing is sent.
        EXPECT_EQ(attributesOf(perform(c.arguments)), c.want);
        EXPECT_EQ(drive->ataSent.size(), c.sent);
    }
    EXPECT_EQ(command.returnedRegisters()[10], 0x50) << "the registers stay in the caller's command";
    // Without an ATA transport the status stands alone. No register attribute is published,
    // because no registers came back.
    auto plain = optest::make<PlainDevice>("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "PD:3");
    EXPECT_EQ(attributesOf(plain->PerformOperation(operationWith<Operations::SendATACommand>(
                  {{"ATTR_NAME_ATA_REQUEST", Core::AttributeValue(&record)}}))),
              (Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_SUPPORTED"}}));
}

// A SATA drive on the operating system's ATA pass-through of the simulator.
class SataDrive : public Schema::DeviceFrame<SataDrive>, public ConcreteATADevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_PHYSICAL_DRIVE";
    explicit SataDrive(const std::string& address) : ConcreteATADevice(address) {}
    SataDrive(const SataDrive&) = default;
    bool IsSameDevice(Core::Device& other) override { return sameClass(other) != nullptr; }
    std::string UniqueIdText() override { return "PD:sata"; }
};

class ATAPassThroughOnTheSimulator : public testsupport::StorageServer {};

// IDENTIFY DEVICE comes back in the caller's record and buffer; NOP, which
// the drive aborts, leaves the record as it was and shows the registers.
TEST_F(ATAPassThroughOnTheSimulator, IdentifyAndAnAbortedCommand) {
    auto drive = Common::shared_ptr<Core::Device>(
        new SataDrive(address("port", "5", "", "", "PHYSICAL_DRIVE", "ATA")));
    std::uint8_t data[512] = {};
    std::uint8_t sense[32] = {};
    ATARequest identify;
    identify.direction = DataIn;
    identify.timeout = 20;
    identify.currentRegisters[Interface::SysMod::Command::RegisterCommand] = 0xEC;
    identify.data = data;
    identify.dataLength = sizeof data;
    identify.sense = sense;
    identify.senseLength = sizeof sense;
    Core::OperationReturn result = drive->PerformOperation(
        operationWith<Operations::SendATACommand>({{"ATTR_NAME_ATA_REQUEST", Core::AttributeValue(&identify)}}));
    EXPECT_EQ(attributesOf(result), (Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"},
                                                {"ATTR_NAME_ATA_RESULT_REGISTERS", "00 00 00 00 00 00 00 00 00 00 50"}}));
    EXPECT_EQ(identify.returnedRegisters[Interface::SysMod::Command::ReturnedStatus], 0x50) << "copied back";
    EXPECT_EQ(identify.timeout, 0u);
    // The model number begins at word 27 of the IDENTIFY data, which is byte 54. Each word holds
    // its two characters in swapped order, so EVKS reads as VESK.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data[54]), 4), "EVKS") << "the model, byte-swapped words";

    // The command register is left at 0, the code of NOP. No data buffer is needed, since the
    // direction is NoData.
    ATARequest nop;
    nop.direction = NoData;
    nop.sense = sense;
    nop.senseLength = sizeof sense;
    ATARequest before = nop;
    result = drive->PerformOperation(
        operationWith<Operations::SendATACommand>({{"ATTR_NAME_ATA_REQUEST", Core::AttributeValue(&nop)}}));
    // 04h in the first register is the abort bit of the error register, and 51h in the last is the
    // status with its error bit set.
    EXPECT_EQ(attributesOf(result), (Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"},
                                                {"ATTR_NAME_ATA_RESULT_REGISTERS", "04 00 00 00 00 00 00 00 00 00 51"}}));
    EXPECT_EQ(std::memcmp(&nop.returnedRegisters, &before.returnedRegisters, 11), 0) << "the record is not written";
}

// ---- filters ----------------------------------------------------------------

TEST(PassThroughFilters, ActivationStateDriveStateAndTransports) {
    enum Op { BMIC, SCSI, ATA };
    // The cases show where the operations differ. BMIC is refused while the controller is
    // activating, also on a drive below it, but allowed while initiation is pending. SCSI is
    // refused on the controller even while initiation is pending, yet allowed on a drive below an
    // activating controller, as ATA is too. An empty reason means that the operation is available.
    struct Case {
        const char* name;
        Op op;
        const char* controllerOfa;  // the array controller's activation state; null: none
        bool askController;         // else the drive below it
        const char* driveType;
        std::map<std::string, std::string> drive;
        bool transports;            // the asked device has transports
        std::string reason;
    } cases[] = {
        {"BMIC, controller activating", BMIC, "ATTR_VALUE_OFA_STATUS_ACTIVATING", true, "", {}, true,
         "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
        {"BMIC, controller initiation pending", BMIC, "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", true, "", {}, true, ""},
        {"BMIC, drive below an activating controller", BMIC, "ATTR_VALUE_OFA_STATUS_ACTIVATING", false,
         "ATTR_VALUE_TYPE_PHYSICAL_DRIVE", {}, true, "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
        {"BMIC, no transport", BMIC, nullptr, true, "", {}, false, "ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE"},
        {"SCSI, controller initiation pending", SCSI, "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", true, "", {}, true,
         "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
        {"SCSI, drive below an activating controller", SCSI, "ATTR_VALUE_OFA_STATUS_ACTIVATING", false,
         "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", {}, true, ""},
        {"SCSI, failed drive", SCSI, nullptr, false, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"}}, true, "ATTR_VALUE_UNAVAILABLE_REASON_HAS_FAILED_PHYSICAL_DRIVE"},
        {"SCSI, no transport", SCSI, nullptr, false, "ATTR_VALUE_TYPE_TAPE_DRIVE", {}, false,
         "ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_SCSI_DEVICE"},
        {"ATA, SATA drive below an activating controller", ATA, "ATTR_VALUE_OFA_STATUS_ACTIVATING", false,
         "ATTR_VALUE_TYPE_PHYSICAL_DRIVE", {{"ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SATA"}}, true, ""},
        {"ATA, SAS drive", ATA, nullptr, false, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE",
         {{"ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SAS"}}, true, "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"},
        {"ATA, not a drive", ATA, nullptr, false, "ATTR_VALUE_TYPE_SEP",
         {{"ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SATA"}}, true, "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"},
        {"ATA, no transport", ATA, nullptr, false, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE",
         {{"ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SATA"}}, false, "ATTR_VALUE_UNAVAILABLE_REASON_NOT_AN_ATA_DEVICE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filters can depend on the controller above a drive, so the test builds the chain of
        // server, controller and drive and not a lone device.
        auto server = optest::make<PlainDevice>("ATTR_VALUE_TYPE_SERVER", "S");
        Common::shared_ptr<Core::Device> controller;
        // When a drive is asked, the controller stays without transports, so a positive verdict
        // must come from the drive's own transports.
        if (c.askController && c.transports)
            controller = optest::make<TransportDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "AC:1");
        else
            controller = optest::make<PlainDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "AC:1");
        // With null the attribute is absent altogether, which also tests that the filters accept a
        // controller that has no activation state.
        if (c.controllerOfa != nullptr)
            controller->setAttribute(Core::Attribute("ATTR_NAME_OFA_STATUS", Core::AttributeValue(c.controllerOfa)));
        server->AddDevice(controller);
        Common::shared_ptr<Core::Device> asked = controller;
        if (!c.askController) {
            if (c.transports) asked = optest::make<TransportDevice>(c.driveType, "PD:1");
            else asked = optest::make<PlainDevice>(c.driveType, "PD:1");
            // The status and protocol must be in place before the check, because the verdicts for
            // the failed drive and the SAS drive depend on them.
            for (const auto& [name, value] : c.drive) asked->setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
            controller->AddDevice(asked);
        }
        // The operations are temporaries that are gone after this statement. The filter lives on
        // through its shared pointer and must not need the operation that made it.
        Common::shared_ptr<Core::Filter> filter = c.op == BMIC ? Operations::WriteBMICCommand().pFilterImpl()
                                                  : c.op == SCSI ? Operations::WriteSCSICommand().pFilterImpl()
                                                                 : Operations::SendATACommand().pFilterImpl();
        Core::FilterReturn verdict = filter->check(asked);
        EXPECT_EQ(verdict.available, c.reason.empty());
        // This is compared for available devices too, where the reason must come back as an empty
        // string.
        EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), c.reason);
    }
}

}  // namespace
