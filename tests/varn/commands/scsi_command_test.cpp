/*
 * Checks how a SCSI command runs: decoding sense data, turning a device's answer into status
 * fields and text, and resending after transient refusals. The decoding tests feed hand-built
 * sense bytes straight to the decoders. The fixtures run commands against a ScriptedScsiDevice,
 * which records each transmission and answers from its script, so a test sets the script, calls
 * execute and compares the command's status with the record. The retry tests add a fake clock,
 * whose sleeps and elapsed time show how often and how long the command waited. The debug log and
 * the status patterns are shared between tests, so the fixture resets them before each one.
 */
#include "varn/commands/scsi_command.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "fake_clock.h"
#include "scripted_scsi_device.h"
#include "varn/commands/scsi_commands.h"
#include "varn/common/debug_log.h"

namespace {

using namespace commandstest;
using Bytes = std::vector<std::uint8_t>;

// A fixed-format reply of 18 bytes.
Bytes fixedSense(std::uint8_t code, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, Bytes sks = {0, 0, 0}) {
    // Byte 7 counts the bytes that follow it: 18 - 8 = 10. sks is indexed without a check, so a
    // caller must pass at least three bytes.
    Bytes s(18, 0);
    s[0] = code;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    s[15] = sks[0];
    s[16] = sks[1];
    s[17] = sks[2];
    return s;
}

// A descriptor-format reply: 8-byte header and the descriptors.
Bytes descriptorSense(std::uint8_t code, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, Bytes descriptors) {
    // Byte 7 holds the length of the descriptors alone, without the header, and as a single byte
    // it limits them to 255. The 12-byte and 8-byte descriptors used together below give 20.
    Bytes s = descriptors;
    const Bytes header = {code, key, asc, ascq, 0, 0, 0, static_cast<std::uint8_t>(descriptors.size())};
    s.insert(s.begin(), header.begin(), header.end());
    return s;
}

// One row of the decoding table: the input bytes, how many of them the decoder is told it
// received, and the fields it must return. sks needs exactly three bytes, as it is compared as a
// whole vector.
struct SenseCase {
    const char* name;
    Bytes sense;
    std::uint32_t length;  // 0: the whole vector
    std::uint8_t key, asc, ascq;
    Bytes sks;
};

// Each row pins one rule of decodeSense. The key is the low four bits of its byte, so F6h gives 6.
// A field beyond the received length reads as zero: with 15 bytes, asc and ascq at 12 and 13
// survive, while bytes 15 to 17 are dropped. An unknown response code or a single byte yields
// zeros in all fields.
TEST(SenseDecoding, FixedAndDescriptorFormats) {
    // Type 02h, then the count 6 of the bytes that follow. The sense-key-specific bytes start at
    // offset 4, hence the expected 80h 12h 34h.
    const Bytes sksDescriptor = {0x02, 0x06, 0x00, 0x00, 0x80, 0x12, 0x34, 0x00};
    const Bytes informationDescriptor = {0x00, 0x0A, 0x80, 0x00, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
    const SenseCase cases[] = {
        {"fixed current, invalid field with field pointer", fixedSense(0x70, 0x05, 0x24, 0x00, {0xC0, 0x00, 0x02}), 0,
         0x05, 0x24, 0x00, {0xC0, 0x00, 0x02}},
        {"fixed with the valid bit and high key bits", fixedSense(0xF0, 0xF6, 0x29, 0x01), 0, 0x06, 0x29, 0x01,
         {0, 0, 0}},
        {"fixed deferred", fixedSense(0x71, 0x03, 0x11, 0x00), 0, 0x03, 0x11, 0x00, {0, 0, 0}},
        {"fixed cut before the sense-key-specific bytes", fixedSense(0x70, 0x05, 0x24, 0x00, {0xC0, 0x00, 0x02}), 15,
         0x05, 0x24, 0x00, {0, 0, 0}},
        {"descriptor with the sense-key-specific descriptor first", descriptorSense(0x72, 0x02, 0x04, 0x01, sksDescriptor),
         0, 0x02, 0x04, 0x01, {0x80, 0x12, 0x34}},
        {"descriptor deferred", descriptorSense(0x73, 0x0B, 0x47, 0x03, sksDescriptor), 0, 0x0B, 0x47, 0x03,
         {0x80, 0x12, 0x34}},
        {"descriptor whose first descriptor is another type",
         descriptorSense(0x72, 0x02, 0x04, 0x01, [&] {
             // With the information descriptor in front, the sense-key-specific one comes second
             // and zeros are expected: decodeSense takes these bytes from the first descriptor
             // only. senseInformation differs, as it finds its descriptor in second place too.
             Bytes d = informationDescriptor;
             d.insert(d.end(), sksDescriptor.begin(), sksDescriptor.end());
             return d;
         }()),
         0, 0x02, 0x04, 0x01, {0, 0, 0}},
        {"descriptor without descriptors", descriptorSense(0x72, 0x06, 0x29, 0x00, {}), 0, 0x06, 0x29, 0x00, {0, 0, 0}},
        {"unknown response code", fixedSense(0x7F, 0x05, 0x24, 0x00), 0, 0, 0, 0, {0, 0, 0}},
        {"one byte only", fixedSense(0x70, 0x05, 0x24, 0x00), 1, 0, 0, 0, {0, 0, 0}},
    };
    for (const SenseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t length = c.length ? c.length : static_cast<std::uint32_t>(c.sense.size());
        SenseFields f = decodeSense(c.sense.data(), length);
        EXPECT_EQ(f.senseKey, c.key);
        EXPECT_EQ(f.asc, c.asc);
        EXPECT_EQ(f.ascq, c.ascq);
        EXPECT_EQ(Bytes(f.senseKeySpecific, f.senseKeySpecific + 3), c.sks);
    }
}

// The information is big-endian: bytes 3 to 6 hold 00 01 80 00, which is 18000h. In a descriptor
// the field is eight bytes wide and the result is its low four.
TEST(SenseDecoding, InformationField) {
    Bytes fixed = fixedSense(0xF0, 0x05, 0x24, 0x00);
    fixed[3] = 0x00;
    fixed[4] = 0x01;
    fixed[5] = 0x80;
    fixed[6] = 0x00;
    EXPECT_EQ(senseInformation(fixed.data(), 18), 0x00018000u);
    // Descriptor format: the information descriptor, wherever it stands.
    Bytes withInfo = descriptorSense(0x72, 0x05, 0x24, 0x00,
                                     {0x02, 0x06, 0, 0, 0x80, 0, 3, 0,  // sense-key-specific
                                      0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD});
    // Header 8, first descriptor 8 and second 12 make 28 bytes. Passing 27 leaves the second one a
    // byte short, and the result is then 0, not a partial value.
    EXPECT_EQ(senseInformation(withInfo.data(), static_cast<std::uint32_t>(withInfo.size())), 0xAABBCCDDu);
    // A descriptor cut by the received length is not read.
    EXPECT_EQ(senseInformation(withInfo.data(), static_cast<std::uint32_t>(withInfo.size() - 1)), 0u);
    Bytes without = descriptorSense(0x72, 0x05, 0x24, 0x00, {});
    EXPECT_EQ(senseInformation(without.data(), 8), 0u);
}

class ScsiCommandTest : public ::testing::Test {
protected:
    // The stream is attached after the reset, so that it is still in place when the test runs.
    // Status texts come from registered patterns, and one registered by another test could change
    // the strings expected here.
    void SetUp() override {
        Common::resetDebugLogForTesting();
        log = std::make_shared<testsupport::CapturedLog>();
        Common::addDebugOutputStream(Common::DebugGeneral, log);
        SCSIStatus::resetStatusPatternsForTesting();
    }
    void TearDown() override { Common::resetDebugLogForTesting(); }

    std::shared_ptr<testsupport::CapturedLog> log;
    ScriptedScsiDevice device;
    // Large enough for both commands of these fixtures: RetryingInquiry asks for 96 bytes,
    // ReportStandardInquiry for 95.
    std::uint8_t buffer[96] = {};
};

// The timeout set on the command and the sense buffer length must reach the device. Once execute
// returns, the request's sense and cdb pointers are null, so later code has to use the command's
// own accessors.
TEST_F(ScsiCommandTest, GoodAnswerPassesTheSendResultAndSetsUpTheRequest) {
    ReportStandardInquiry command(buffer);
    command.setTimeout(30);
    EXPECT_TRUE(command.execute(device));
    ASSERT_EQ(device.sent.size(), 1u);
    EXPECT_EQ(device.sent[0].timeout, 30u);
    EXPECT_EQ(device.sent[0].senseLength, ScsiCommand::senseBufferLength);
    EXPECT_TRUE(command.delivered());
    EXPECT_EQ(command.statusString(), "ATTR_VALUE_STATUS_SUCCESS");
    // The sense buffer and the CDB lived only for the execution.
    EXPECT_EQ(command.request()->sense, nullptr);
    EXPECT_EQ(command.request()->cdb, nullptr);

    // GOOD status but a transport that reports failure.
    device.script = {good()};
    // The status fields are all zero here, so the failure can come only from the result of the
    // device's send, which execute passes on.
    device.script[0].result = false;
    EXPECT_FALSE(command.execute(device));
}

TEST_F(ScsiCommandTest, CheckConditionKeepsStatusesAndSense) {
    Answer a = checkCondition(0x05, 0x24, 0x00);
    // checkCondition leaves bytes 15 to 17 at zero, so they are set by hand to tell decoded bytes
    // from defaults.
    a.sense[15] = 0xC0;
    a.sense[17] = 0x02;
    device.script = {a};
    ReportStandardInquiry command(buffer);
    EXPECT_FALSE(command.execute(device));
    EXPECT_TRUE(command.delivered());
    EXPECT_EQ(command.scsiStatus(), 0x02);
    EXPECT_EQ(command.senseKey(), 0x05);
    EXPECT_EQ(command.asc(), 0x24);
    EXPECT_EQ(command.ascq(), 0x00);
    EXPECT_EQ(command.senseKeySpecific()[0], 0xC0);
    EXPECT_EQ(command.senseKeySpecific()[2], 0x02);
    EXPECT_EQ(command.statusString(), "ATTR_VALUE_STATUS_FAILURE");

    // The next execution starts from clean status fields.
    device.script = {good()};
    // The same command object runs again. The good answer carries no sense bytes, so anything left
    // from the first run would show in the checks below.
    EXPECT_TRUE(command.execute(device));
    EXPECT_EQ(command.scsiStatus(), 0);
    EXPECT_EQ(command.senseKey(), 0);
    EXPECT_EQ(command.senseKeySpecific()[0], 0);
}

TEST_F(ScsiCommandTest, UnderAndOverRunsCountAsDone) {
    // Command statuses 2 and 3 make execute return true although the device's send returned false;
    // 4 shows where that exception ends. The other status fields stay zero, so the command status
    // alone decides.
    for (std::uint16_t status : {2, 3, 4}) {
        Answer a;
        a.result = false;
        a.commandStatus = status;
        device.script = {a};
        ReportStandardInquiry command(buffer);
        EXPECT_EQ(command.execute(device), status != 4) << status;
        EXPECT_EQ(command.commandStatus(), status);
    }
}

TEST_F(ScsiCommandTest, NotDeliveredKeepsTheLowLevelStatus) {
    // This answer differs from a good one only in its false result and the low-level status 2,
    // which is enough to make delivered() false.
    device.script = {notDelivered(2)};
    ReportStandardInquiry command(buffer);
    EXPECT_FALSE(command.execute(device));
    EXPECT_FALSE(command.delivered());
    EXPECT_EQ(command.lowLevelStatus(), 2u);
    EXPECT_EQ(command.statusString(), "ATTR_VALUE_STATUS_COMMUNICATION_ERROR");
}

// A command whose send is the retrying transmission.
class RetryingInquiry : public ScsiCommand {
public:
    explicit RetryingInquiry(std::uint8_t* buffer) : buffer_(buffer) {}
    // Fills in the request on every call, because the cdb pointer does not outlive an execution.
    // The resends happen inside sendWithRetry, so one call here can produce many transmissions.
    bool send(SCSIDevice& device) override {
        request_.cdb = cdb_;
        request_.cdbLength = 6;
        request_.direction = DataIn;
        request_.data = buffer_;
        request_.dataLength = 96;
        return sendWithRetry(device);
    }
    std::uint32_t information() const { return senseInformationOfLastFailure(); }

private:
    // INQUIRY with allocation length 60h, the same 96 bytes that send sets as the data length; the
    // two have to change together.
    std::uint8_t cdb_[6] = {0x12, 0, 0, 0, 0x60, 0};
    std::uint8_t* buffer_;
};

class SendWithRetryTest : public ScsiCommandTest {
protected:
    void SetUp() override {
        ScsiCommandTest::SetUp();
        // Waits between resends go through this clock, so minutes of waiting cost no real time. It
        // has to be set before the first execute.
        command.setClock(clock);
    }
    // Declared before command, so it is destroyed after it. The buffer belongs to the base fixture
    // and already exists when command takes its address.
    testsupport::FakeClock clock;
    RetryingInquiry command{buffer};
};

// Three refusals cost three waits of 2000 ms, 6000 in all, and the fourth transmission succeeds.
// The number in the log text is the running count of unit attentions.
TEST_F(SendWithRetryTest, UnitAttentionsAreRetriedTwoSecondsApart) {
    Answer ua = checkCondition(0x06, 0x29, 0x00);
    device.script = {ua, ua, ua, good()};
    EXPECT_TRUE(command.execute(device));
    EXPECT_EQ(device.sent.size(), 4u);
    EXPECT_EQ(log->count("Unit Attention"), 3);
    EXPECT_NE(log->text.find("Unit Attention 3 Retrying Command"), std::string::npos);
    EXPECT_EQ(clock.sleeps(), 3u);
    EXPECT_EQ(clock.monotonicMs(), 6000u);
    // Every transmission found a clean sense buffer.
    for (const Sent& s : device.sent) EXPECT_TRUE(s.senseClear);
}

TEST_F(SendWithRetryTest, UnitAttentionGivesUpAfterSixtyRetries) {
    // The single answer repeats without end, so only the retry limit stops the loop: the first
    // transmission and 60 resends make 61. The key and information of the last failure stay
    // readable afterwards.
    device.script = {checkCondition(0x06, 0x29, 0x00, 0x1234)};
    EXPECT_FALSE(command.execute(device));
    EXPECT_EQ(device.sent.size(), 61u);
    EXPECT_EQ(log->count("Unit Attention"), 60);
    EXPECT_EQ(clock.sleeps(), 60u);
    EXPECT_EQ(command.senseKey(), 0x06);
    EXPECT_EQ(command.information(), 0x1234u);
}

TEST_F(SendWithRetryTest, TaskSetFullIsRetriedFiftyMillisecondsApart) {
    device.script = {taskSetFull(), taskSetFull(), good()};
    EXPECT_TRUE(command.execute(device));
    EXPECT_EQ(device.sent.size(), 3u);
    EXPECT_EQ(clock.sleeps(), 2u);
    EXPECT_EQ(clock.monotonicMs(), 100u);
    EXPECT_NE(log->text.find("Queue Full 2 Retrying Command"), std::string::npos);
}

// Task set full 50 ms apart until the request's deadline: the kind's own
// budget (ten minutes of them) does not add to it.
TEST_F(SendWithRetryTest, TaskSetFullGivesUpAtTheRequestsDeadline) {
    Common::resetDebugLogForTesting();  // thousands of log lines are not the point here
    device.script = {taskSetFull()};
    EXPECT_FALSE(command.execute(device));
    // One resend per wait until the deadline, and the first transmission on top: a deadline of
    // 1000 ms with 50 ms waits would give 20 resends and 21 transmissions. The clock check below
    // holds only while the deadline is a whole multiple of the wait.
    const std::uint32_t resends = retry::kRequest.deadlineMs / RetryRule::waitMs(Transient::TaskSetFull, 1);
    EXPECT_EQ(device.sent.size(), resends + 1);
    EXPECT_EQ(clock.sleeps(), resends);
    EXPECT_EQ(clock.monotonicMs(), retry::kRequest.deadlineMs);
    EXPECT_EQ(command.scsiStatus(), 0x28);
    EXPECT_EQ(command.statusString(), "ATTR_VALUE_STATUS_FAILURE");
}

TEST_F(SendWithRetryTest, OtherCheckConditionsAreNotRetried) {
    // The good answer in second place exposes a resend: it would be used up and turn the result
    // into true.
    device.script = {checkCondition(0x05, 0x26, 0x00, 0x00008000), good()};
    EXPECT_FALSE(command.execute(device));
    EXPECT_EQ(device.sent.size(), 1u);
    EXPECT_EQ(command.senseKey(), 0x05);
    EXPECT_EQ(command.asc(), 0x26);
    EXPECT_EQ(command.information(), 0x8000u);

    // The device picks its answer by the size of sent, so clearing the record also makes the new
    // script start at its first entry.
    device.sent.clear();
    device.script = {notDelivered(1117), good()};
    EXPECT_FALSE(command.execute(device));
    EXPECT_EQ(device.sent.size(), 1u);
    EXPECT_EQ(command.lowLevelStatus(), 1117u);
}

TEST_F(SendWithRetryTest, SenseIsReadOnlyWithCheckCondition) {
    // BUSY with sense bytes that say UNIT ATTENTION: busy, sent again after
    // busy's wait (1 s), not a unit attention's (2 s).
    Answer busy = checkCondition(0x06, 0x29, 0x00);
    busy.scsiStatus = 0x08;
    device.script = {busy, good()};
    EXPECT_TRUE(command.execute(device));
    EXPECT_EQ(device.sent.size(), 2u);
    EXPECT_EQ(clock.monotonicMs(), 1000u);
    EXPECT_EQ(log->count("Unit Attention"), 0);

    // A unit attention followed by TASK SET FULL answers that leave the
    // sense buffer alone: the stale sense must not count them as further
    // unit attentions (which would give up after ten).
    device.sent.clear();
    std::vector<Answer> script = {checkCondition(0x06, 0x29, 0x00)};
    for (int i = 0; i < 20; ++i) script.push_back(taskSetFull());
    script.push_back(good());
    device.script = script;
    EXPECT_TRUE(command.execute(device));
    EXPECT_EQ(device.sent.size(), 22u);
    // The clock runs on from the first half, so its one busy wait is counted with the unit
    // attention's and the 20 for TASK SET FULL. The 22 transmissions above cover the second half
    // alone: 1 + 20 + 1.
    EXPECT_EQ(clock.sleeps(), 1u + 1u + 20u);
    EXPECT_EQ(log->count("Unit Attention"), 1);
}

}  // namespace
