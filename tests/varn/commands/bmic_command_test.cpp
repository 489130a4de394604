#include "varn/commands/bmic_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "fake_clock.h"
#include "varn/commands/background_activity.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/controller_firmware_commands.h"
#include "varn/commands/exhausted_retries.h"
#include "varn/common/debug_log.h"
#include "varn/common/failed_request.h"

namespace {

using testsupport::CapturedLog;

// What the controller answers to one transmission.
struct Answer {
    bool result = true;
    std::uint32_t lowLevel = 0;
    std::uint16_t commandStatus = 0;
    std::uint8_t scsiStatus = 0;
    std::vector<std::uint8_t> sense;  // written into the request's sense buffer
    bool carrierCut = false;          // the I/O control that carried it came back cut
    std::uint16_t carrierBytes = 0;
};

Answer checkCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0, std::uint16_t commandStatus = 1) {
    Answer a;
    a.result = false;
    a.commandStatus = commandStatus;
    a.scsiStatus = 2;
    a.sense.assign(18, 0);
    a.sense[0] = 0x70;
    a.sense[2] = static_cast<std::uint8_t>(0xF0 | key);  // the top bits are not part of the key
    a.sense[12] = asc;
    a.sense[13] = ascq;
    return a;
}

// The same in descriptor format: key in byte 1, ASC and ASCQ in bytes 2 and 3.
Answer descriptorCheckCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0) {
    Answer a;
    a.result = false;
    a.commandStatus = 1;
    a.scsiStatus = 2;
    a.sense = {0x72, key, asc, ascq, 0, 0, 0, 0};
    return a;
}

// A transport that answers from a script (the last answer repeats).
class ScriptedController : public BMICDevice {
public:
    std::uint16_t maxLogicalDrives() override { return 64; }
    std::uint16_t maxPhysicalDrives() override { return 256; }
    std::uint32_t replySize(std::uint8_t&) override { return 0; }
    void setReplySize(std::uint8_t&, std::uint32_t&) override {}

    bool send(BmicCommand& command) override {
        BMICRequest* r = command.request();
        seen.push_back(*r);
        const Answer& a = script[std::min(sends, script.size() - 1)];
        ++sends;
        r->lowLevelStatus = a.lowLevel;
        r->commandStatus = a.commandStatus;
        r->scsiStatus = a.scsiStatus;
        r->carrierCut = a.carrierCut;
        r->carrierBytes = a.carrierBytes;
        if (r->sense && !a.sense.empty()) std::memcpy(r->sense, a.sense.data(), std::min<std::size_t>(a.sense.size(), r->senseLength));
        if (duringSend) duringSend();
        return a.result;
    }

    // Each controller is remembered by a key of its own.
    std::string retryKey() override { return key; }
    // Whether the retry rule sends this controller every command once.
    bool stuck() const { return ExhaustedRetries::contains(key, "a command never sent"); }

    std::vector<Answer> script{Answer{}};
    std::function<void()> duringSend;
    std::size_t sends = 0;
    std::vector<BMICRequest> seen;
    std::string key = "scripted controller " + std::to_string(counter()++);

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
};

// A read whose send fills in its opcode, as the controller commands do.
class OpcodeInSend : public BmicCommand {
public:
    explicit OpcodeInSend(std::uint8_t opcode) : opcode_(opcode) {}
    bool send(BMICDevice& device) override {
        request()->opcode = opcode_;
        request()->direction = DataIn;
        return BmicCommand::send(device);
    }

private:
    std::uint8_t opcode_;
};

class HookedCommand : public BmicCommand {
public:
    void preSend(BMICDevice&) override { events.push_back("pre"); }
    void postReceive() override { events.push_back("post"); }
    std::vector<std::string> events;
};

class BmicCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        Common::resetDebugLogForTesting();
        log = std::make_shared<CapturedLog>();
        Common::addDebugOutputStream(Common::DebugGeneral, log);
        SCSIStatus::resetStatusPatternsForTesting();
        ExhaustedRetries::clear();
        command.setClock(clock);
    }
    void TearDown() override {
        Common::resetDebugLogForTesting();
        SCSIStatus::resetStatusPatternsForTesting();
        ExhaustedRetries::clear();
    }

    testsupport::FakeClock clock;
    std::shared_ptr<CapturedLog> log;
    ScriptedController controller;
    HookedCommand command;
};

TEST_F(BmicCommandTest, ConstructionAndTheRequestOfEachTransmission) {
    BmicCommand fresh;
    EXPECT_EQ(fresh.retryLimit(), 60);
    EXPECT_FALSE(fresh.skipCacheLookup());
    EXPECT_FALSE(fresh.skipCacheUpdate());
    EXPECT_EQ(fresh.timeout(), 0u);
    const BMICRequest* r = fresh.request();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(r);
    for (std::size_t i = 0; i < sizeof(BMICRequest); ++i) ASSERT_EQ(bytes[i], 0) << i;

    command.setTimeout(30);
    ASSERT_TRUE(command.execute(controller));
    ASSERT_EQ(controller.seen.size(), 1u);
    EXPECT_EQ(controller.seen[0].timeout, 30u);
    EXPECT_NE(controller.seen[0].sense, nullptr);
    EXPECT_EQ(controller.seen[0].senseLength, 32u);
    EXPECT_EQ(command.events, (std::vector<std::string>{"pre", "post"}));
    EXPECT_EQ(command.statusString(), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(command.isKnownStatus());
    EXPECT_EQ(clock.sleeps(), 0u);
}

TEST_F(BmicCommandTest, UnitAttentionEveryTimeGives61SendsAnd60Sleeps) {
    controller.script = {checkCondition(0x6, 0x29, 0x00)};
    EXPECT_FALSE(command.execute(controller));
    EXPECT_EQ(controller.sends, 61u);
    // No wait follows the last answer.
    EXPECT_EQ(clock.sleeps(), 60u);
    EXPECT_EQ(clock.monotonicMs(), 60u * 2000u);
    EXPECT_EQ(log->count("BMIC COMMAND RETRY"), 60);
    EXPECT_EQ(log->count("BMIC COMMAND RETRIES EXHAUSTED"), 1);
    EXPECT_EQ(command.commandStatus(), 1);
    EXPECT_EQ(command.scsiStatus(), 2);
    EXPECT_EQ(command.senseKey(), 6);
    EXPECT_EQ(command.asc(), 0x29);
    EXPECT_EQ(command.events, (std::vector<std::string>{"pre", "post"}));
    // Command status 1 with CHECK CONDITION matches no pattern.
    EXPECT_FALSE(command.isKnownStatus());
    EXPECT_EQ(command.statusString(), "ATTR_VALUE_STATUS_FAILURE");
}

TEST_F(BmicCommandTest, WhichAnswersAreRetried) {
    Answer busy;
    busy.result = false;
    busy.commandStatus = 1;
    busy.scsiStatus = 0x08;
    Answer taskSetFull = busy;
    taskSetFull.scsiStatus = 0x28;
    struct Case {
        const char* name;
        Answer answer;
        std::size_t sends;
        std::uint64_t waitedMs;
    } cases[] = {
        {"unit attention", checkCondition(0x6, 0x00), 61, 60 * 2000},
        {"not ready", checkCondition(0x2, 0x04), 61, 60 * 2000},
        {"illegal request, not ready", checkCondition(0x5, 0x04), 61, 60 * 2000},
        // Busy: 1, 2, 4, 8 s, then 10 s apart, nine times.
        {"busy", busy, 10, 65000},
        // Task set full: 50 ms apart, within the command's own limit.
        {"task set full", taskSetFull, 61, 60 * 50},
        {"invalid field in CDB", checkCondition(0x5, 0x24), 1, 0},
        {"medium not present", checkCondition(0x2, 0x3A), 1, 0},
        {"medium error", checkCondition(0x3, 0x04), 1, 0},
        // Sense data in descriptor format is read as such.
        {"not ready, descriptor sense", descriptorCheckCondition(0x2, 0x04, 0x01), 61, 60 * 2000},
        {"unit attention, descriptor sense", descriptorCheckCondition(0x6, 0x29), 61, 60 * 2000},
        {"hardware error, descriptor sense", descriptorCheckCondition(0x4, 0x44), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedController ctl;
        ctl.script = {c.answer};
        testsupport::FakeClock fake;
        BmicCommand cmd;
        cmd.setClock(fake);
        EXPECT_FALSE(cmd.execute(ctl));
        EXPECT_EQ(ctl.sends, c.sends);
        EXPECT_EQ(fake.sleeps(), c.sends - 1);
        EXPECT_EQ(fake.monotonicMs(), c.waitedMs);
        EXPECT_EQ(cmd.scsiStatus(), c.answer.scsiStatus);
        // The sense fields of the answer that came, in either format.
        if (c.answer.scsiStatus == 2) {
            const bool descriptor = c.answer.sense[0] == 0x72;
            EXPECT_EQ(cmd.senseKey(), c.answer.sense[descriptor ? 1 : 2] & 0x0F);
            EXPECT_EQ(cmd.asc(), c.answer.sense[descriptor ? 2 : 12]);
            EXPECT_EQ(cmd.ascq(), c.answer.sense[descriptor ? 3 : 13]);
        }
        // Every send went out as the first did.
        for (const BMICRequest& sent : ctl.seen) EXPECT_EQ(sent.senseLength, 32u);
    }
}

TEST_F(BmicCommandTest, RecoveryAfterAFewRetriesAndTheRetryLimit) {
    controller.script = {checkCondition(0x6, 0x29), checkCondition(0x2, 0x04), Answer{}};
    EXPECT_TRUE(command.execute(controller));
    EXPECT_EQ(controller.sends, 3u);
    EXPECT_EQ(clock.sleeps(), 2u);
    EXPECT_EQ(command.commandStatus(), 0);

    ScriptedController once;
    once.script = {checkCondition(0x6, 0x29)};
    testsupport::FakeClock fake;
    BmicCommand cmd;
    cmd.setClock(fake);
    cmd.setRetryLimit(0);
    EXPECT_FALSE(cmd.execute(once));
    EXPECT_EQ(once.sends, 1u);
    EXPECT_EQ(fake.sleeps(), 0u);
    EXPECT_EQ(log->count("BMIC COMMAND RETRY"), 2);  // only the first command's

    ScriptedController twice;
    twice.script = {checkCondition(0x6, 0x29)};
    BmicCommand two;
    two.setClock(fake);
    two.setRetryLimit(1);
    EXPECT_FALSE(two.execute(twice));
    EXPECT_EQ(twice.sends, 2u);
    EXPECT_EQ(fake.sleeps(), 1u);  // no wait follows the last permitted send
}

TEST_F(BmicCommandTest, ADeviceThatStaysInARetryConditionUsesUpOneBudgetNotOneForEachCommand) {
    // Commands sent one after another to one device: what the device answers
    // each (the last answer repeats), its controller opcode, and how often
    // each is sent.
    struct Command {
        std::vector<Answer> script;
        std::size_t sends;
        bool result;
        std::uint8_t opcode = 0x11;
    };
    struct Case {
        const char* name;
        std::vector<Command> commands;
        std::size_t sleeps;
        bool stuck;  // every command to the device is sent once at the end
    };
    const Answer becomingReady = checkCondition(0x2, 0x04, 0x01);
    const Answer notReady = checkCondition(0x2, 0x04, 0x07);
    const Answer unitAttention = checkCondition(0x6, 0x29);
    const Answer notReadyIllegal = checkCondition(0x5, 0x04);
    const Answer hardwareError = checkCondition(0x4, 0x44);
    std::vector<Answer> readyOnTheLast(60, becomingReady);
    readyOnTheLast.push_back(Answer{});
    const Case cases[] = {
        {"not ready (becoming ready) throughout",
         {{{becomingReady}, 61, false}, {{becomingReady}, 1, false, 0x12}, {{becomingReady}, 1, false, 0x13}},
         60,
         true},
        {"a kind of not ready on the first command, another on the next",
         {{{notReady}, 61, false}, {{becomingReady}, 1, false, 0x12}},
         60,
         true},
        {"unit attention throughout", {{{unitAttention}, 61, false}, {{unitAttention}, 1, false, 0x12}}, 60, true},
        {"illegal request, not ready, throughout",
         {{{notReadyIllegal}, 61, false}, {{notReadyIllegal}, 1, false, 0x12}},
         60,
         true},
        // A device that answers again gets its whole budget again: the mark
        // is for a device that stays not ready.
        {"a good answer after the budget is used up",
         {{{becomingReady}, 61, false}, {{Answer{}}, 1, true}, {{becomingReady}, 61, false}},
         120,
         true},
        {"a good answer to another command after the budget is used up",
         {{{becomingReady}, 61, false}, {{Answer{}}, 1, true, 0x12}, {{unitAttention, Answer{}}, 2, true, 0x13}},
         61,
         false},
        // ...but the command that used up the budget is sent once until it
        // is answered otherwise: it costs one budget, not one each time.
        {"the command that used up the budget, after the device answered another",
         {{{becomingReady}, 61, false},
          {{Answer{}}, 1, true, 0x12},
          {{becomingReady}, 1, false},
          {{becomingReady, Answer{}}, 2, true, 0x13}},
         61,
         false},
        // Any other answer is an answer: it frees the device too.
        {"a failure the rule does not wait on after the budget is used up",
         {{{becomingReady}, 61, false}, {{hardwareError}, 1, false}, {{becomingReady}, 61, false}},
         120,
         true},
        // Ready again within the budget: the next command has a whole one.
        {"ready within the budget",
         {{{becomingReady, becomingReady, Answer{}}, 3, true}, {{becomingReady}, 61, false}},
         62,
         true},
        {"ready on the last transmission of the budget",
         {{readyOnTheLast, 61, true}, {{becomingReady}, 61, false}},
         120,
         true},
        // A failure the rule does not retry leaves the budget alone.
        {"a hardware error every time", {{{hardwareError}, 1, false}, {{becomingReady}, 61, false}}, 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedController device;
        testsupport::FakeClock fake;
        for (std::size_t i = 0; i < c.commands.size(); ++i) {
            const Command& one = c.commands[i];
            device.script = one.script;
            device.sends = 0;
            // As every controller command does, the command fills in its
            // opcode in its send.
            OpcodeInSend cmd(one.opcode);
            cmd.setClock(fake);
            EXPECT_EQ(cmd.execute(device), one.result) << "command " << i;
            EXPECT_EQ(device.sends, one.sends) << "command " << i;
        }
        EXPECT_EQ(fake.sleeps(), c.sleeps);
        EXPECT_EQ(device.stuck(), c.stuck);
    }
    // A command of its own choosing without retries marks nothing.
    ScriptedController device;
    device.script = {becomingReady};
    BmicCommand once;
    once.setClock(clock);
    once.setRetryLimit(0);
    EXPECT_FALSE(once.execute(device));
    EXPECT_FALSE(device.stuck());
    EXPECT_FALSE(ExhaustedRetries::contains(device.key, "BMIC 26/00"));
}

// Commands for the drives behind one controller, each named by its number:
// the enclosure processor (drive 3) answers NOT READY (its logical unit is
// not ready) until its budget is spent; drive 1, which is ready after a few
// answers of its own, still has its whole budget, and the enclosure
// processor is the one sent once.
TEST_F(BmicCommandTest, EachDriveBehindTheControllerIsRememberedByItsNumber) {
    using Identify = SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1>;
    const Answer becomingReady = checkCondition(0x2, 0x04, 0x01);
    struct Step {
        std::uint16_t drive;
        std::vector<Answer> script;
        std::size_t sends;
        bool result;
    } steps[] = {
        {3, {becomingReady}, 61, false},
        {1, {becomingReady, becomingReady, becomingReady, becomingReady, Answer{}}, 5, true},
        {2, {becomingReady, Answer{}}, 2, true},
        {3, {becomingReady}, 1, false},
    };
    const auto run = [&](const Step& step) {
        SCOPED_TRACE(step.drive);
        controller.script = step.script;
        controller.sends = 0;
        Identify identify(step.drive);
        identify.setClock(clock);
        EXPECT_EQ(identify.execute(controller), step.result);
        EXPECT_EQ(controller.sends, step.sends);
    };
    for (const Step& step : steps) run(step);
    EXPECT_TRUE(ExhaustedRetries::contains(controller.retryKeyOfDrive(3), "BMIC 26/15"));
    EXPECT_FALSE(ExhaustedRetries::contains(controller.retryKeyOfDrive(1), "BMIC 26/15"));
    EXPECT_FALSE(controller.stuck());

    // BUSY is the state of the controller that took the command: once it
    // answered so until a drive's request reached its end, every drive's
    // request is sent once, until the controller answers otherwise.
    Answer busy;
    busy.result = false;
    busy.commandStatus = 1;
    busy.scsiStatus = 0x08;
    const Step busySteps[] = {
        {1, {busy}, 10, false},
        {2, {busy}, 1, false},
        {2, {Answer{}}, 1, true},
        {1, {busy, Answer{}}, 2, true},
    };
    for (const Step& step : busySteps) run(step);
}

TEST_F(BmicCommandTest, OutcomeJudgementAndStatusTexts) {
    SCSIStatus::registerStatus(0x00FF, 0x02, 0x05, 0x24, 0xFF, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB");
    struct Case {
        Answer answer;
        bool result;
        const char* text;
        bool known;
    };
    Answer underRun;
    underRun.result = false;
    underRun.commandStatus = 2;
    Answer overRun = underRun;
    overRun.commandStatus = 3;
    overRun.scsiStatus = 2;
    Answer failed = underRun;
    failed.commandStatus = 4;
    Answer zeroSense = underRun;
    zeroSense.commandStatus = 7;
    Answer goodButTransportSaysNo;
    goodButTransportSaysNo.result = false;
    Answer busy;
    busy.result = false;
    busy.lowLevel = 170;
    Answer missing = busy;
    missing.lowLevel = 31;
    const Case cases[] = {
        {underRun, true, "ATTR_VALUE_STATUS_SUCCESS", true},
        {overRun, true, "ATTR_VALUE_STATUS_SUCCESS", true},
        {failed, false, "ATTR_VALUE_STATUS_FAILURE", true},
        {zeroSense, false, "ATTR_VALUE_STATUS_FAILURE", false},
        {checkCondition(0x5, 0x24, 0x00, 0x00FF), false, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB", true},
        {checkCondition(0x5, 0x24, 0x00, 0x0001), false, "ATTR_VALUE_STATUS_FAILURE", false},
        {goodButTransportSaysNo, false, "ATTR_VALUE_STATUS_SUCCESS", true},
        {busy, false, "ATTR_VALUE_STATUS_COMMUNICATION_ERROR", true},
        {missing, false, "ATTR_VALUE_STATUS_COMMUNICATION_ERROR", true},
    };
    int index = 0;
    for (const Case& c : cases) {
        ScriptedController ctl;
        ctl.script = {c.answer};
        BmicCommand cmd;
        cmd.setClock(clock);
        EXPECT_EQ(cmd.execute(ctl), c.result) << index;
        EXPECT_EQ(cmd.statusString(), c.text) << index;
        EXPECT_EQ(cmd.isKnownStatus(), c.known) << index;
        EXPECT_EQ(cmd.delivered(), c.answer.lowLevel == 0) << index;
        ++index;
    }
}

TEST_F(BmicCommandTest, NotDeliveredKeepsOnlyTheLowLevelStatus) {
    Answer lost;
    lost.result = false;
    lost.lowLevel = 2;
    lost.commandStatus = 9;  // what the transport left there is ignored
    lost.scsiStatus = 2;
    controller.script = {lost};
    EXPECT_FALSE(command.execute(controller));
    EXPECT_EQ(command.lowLevelStatus(), 2u);
    EXPECT_EQ(command.commandStatus(), 0);
    EXPECT_EQ(command.scsiStatus(), 0);
    EXPECT_EQ(command.events, (std::vector<std::string>{"pre", "post"}));
    std::uint32_t bytes = 99;
    EXPECT_FALSE(command.carrierCut(bytes));

    // An I/O control that came back cut short of its record: its status
    // says so, with the bytes that came, as the thread's failure does.
    Answer cut = lost;
    cut.lowLevel = 13;
    cut.carrierCut = true;
    cut.carrierBytes = 0;
    controller.script = {cut};
    controller.sends = 0;
    EXPECT_FALSE(command.execute(controller));
    EXPECT_TRUE(command.carrierCut(bytes));
    EXPECT_EQ(bytes, 0u);
    ASSERT_TRUE(Common::lastFailedRequest().has_value());
    EXPECT_EQ(Common::lastFailedRequest()->cutBytes, 0);

    // The next execution starts afresh.
    controller.script = {Answer{}};
    controller.sends = 0;
    EXPECT_TRUE(command.execute(controller));
    EXPECT_EQ(command.lowLevelStatus(), 0u);
    EXPECT_FALSE(command.carrierCut(bytes));
    EXPECT_TRUE(command.delivered());
}

// The thread keeps the command it sent last, when it failed, with its
// codes and every status field as the execution judged them (the sense
// through the one sense reader); the next command sent forgets it.
TEST_F(BmicCommandTest, TheThreadKeepsItsLastFailedCommandUntilItsNext) {
    Answer unanswered;
    unanswered.result = false;
    unanswered.lowLevel = 1460;
    Answer refused;
    refused.result = false;
    refused.commandStatus = 4;
    Answer underRun;
    underRun.result = false;
    underRun.commandStatus = 2;
    struct Case {
        const char* name;
        Answer answer;
        bool kept;
        Common::AnswerFields fields;
    } cases[] = {
        {"check condition", checkCondition(0x4, 0x44, 0x00), true, {0, 0, 1, 2, 0x4, 0x44, 0x00}},
        {"descriptor sense", descriptorCheckCondition(0x6, 0x29, 0x00), true, {0, 0, 1, 2, 0x6, 0x29, 0x00}},
        {"not delivered", unanswered, true, {1460, 0, 0, 0, 0, 0, 0}},
        {"refused", refused, true, {0, 0, 4, 0, 0, 0, 0}},
        {"completed with less data", underRun, false, {}},
        {"completed", Answer{}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedController ctl;
        ctl.script = {c.answer};
        OpcodeInSend read(0x65);
        read.setClock(clock);
        read.setRetryLimit(1);
        // A failure of an earlier command is never taken for this one's.
        Common::FailedRequest earlier;
        earlier.kind = "scsi";
        earlier.opcode = 0x12;
        Common::noteFailedRequest(earlier);
        read.execute(ctl);
        const std::optional<Common::FailedRequest> failed = Common::lastFailedRequest();
        ASSERT_EQ(failed.has_value(), c.kept);
        if (!c.kept) continue;
        EXPECT_EQ(failed->kind, "bmic");
        EXPECT_EQ(failed->opcode, 0x26);
        EXPECT_EQ(failed->bmicOpcode, 0x65);
        EXPECT_EQ(failed->answer.lowLevel, c.fields.lowLevel);
        EXPECT_EQ(failed->answer.command, c.fields.command);
        EXPECT_EQ(failed->answer.scsi, c.fields.scsi);
        EXPECT_EQ(failed->answer.senseKey, c.fields.senseKey);
        EXPECT_EQ(failed->answer.asc, c.fields.asc);
        EXPECT_EQ(failed->answer.ascq, c.fields.ascq);
    }
    Common::forgetFailedRequest();
}

TEST_F(BmicCommandTest, SenseStaysZeroWhenTheControllerWritesNone) {
    Answer noSense;
    noSense.result = false;
    noSense.commandStatus = 4;
    controller.script = {noSense};
    command.execute(controller);
    EXPECT_EQ(command.commandStatus(), 4);
    EXPECT_EQ(command.senseKey(), 0);
    EXPECT_EQ(command.asc(), 0);
    EXPECT_EQ(command.ascq(), 0);
}

}  // namespace

// What a controller was last told of its background activity: a pause or a
// resume it took sets it, one it refused leaves it, one whose answer was lost
// (or that it ended at its time-out) leaves it unknown, and it is unknown
// while one waits for its answer; unless it already did what the command
// asks (a resume cannot pause it). Other commands tell nothing of it.
TEST(BackgroundActivityNote, WhatTheControllerWasLastToldIsWhatItTook) {
    using Common::BackgroundActivity;
    Answer lost;
    lost.result = false;
    lost.lowLevel = 2;
    Answer timedOut;
    timedOut.result = false;
    timedOut.commandStatus = BmicCommand::kCommandTimedOut;
    const Answer good;
    const Answer refused = checkCondition(0x5, 0x24);
    enum Sent { Pause, Resume, Read };
    struct Step {
        Sent sent;
        Answer answer;
        // What it does while the command waits for its answer.
        BackgroundActivity meanwhile = BackgroundActivity::Unknown;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        BackgroundActivity last;
    };
    const Case cases[] = {
        {"never told", {}, BackgroundActivity::Unknown},
        {"a pause taken", {{Pause, good}}, BackgroundActivity::Paused},
        {"a resume taken after it", {{Pause, good}, {Resume, good}}, BackgroundActivity::Running},
        {"a resume refused", {{Pause, good}, {Resume, refused}}, BackgroundActivity::Paused},
        {"a resume whose answer was lost", {{Pause, good}, {Resume, lost}}, BackgroundActivity::Unknown},
        {"a resume ended at its time-out", {{Pause, good}, {Resume, timedOut}}, BackgroundActivity::Unknown},
        {"a pause taken after a resume", {{Resume, good}, {Pause, good}}, BackgroundActivity::Paused},
        {"a read after a resume", {{Resume, good}, {Read, refused, BackgroundActivity::Running}},
         BackgroundActivity::Running},
        {"a second resume whose answer was lost",
         {{Pause, good}, {Resume, good}, {Resume, lost, BackgroundActivity::Running}}, BackgroundActivity::Running},
        {"a second pause ended at its time-out",
         {{Pause, good}, {Pause, timedOut, BackgroundActivity::Paused}}, BackgroundActivity::Paused},
        {"a pause whose answer was lost after a resume", {{Resume, good}, {Pause, lost}}, BackgroundActivity::Unknown},
    };
    testsupport::FakeClock clock;
    for (const Case& c : cases) {
        ScriptedController controller;
        for (const Step& step : c.steps) {
            controller.script = {step.answer};
            controller.sends = 0;
            BackgroundActivity meanwhile = BackgroundActivity::Unknown;
            controller.duringSend = [&] { meanwhile = Common::lastBackgroundActivity(controller.key); };
            std::unique_ptr<BmicCommand> command;
            if (step.sent == Pause) command = std::make_unique<PauseBackgroundActivity>();
            if (step.sent == Resume) command = std::make_unique<ResumeBackgroundActivity>();
            if (step.sent == Read) command = std::make_unique<SenseControllerCommand<IdentifyControllerTrait>>();
            command->setClock(clock);
            command->execute(controller);
            EXPECT_EQ(meanwhile, step.meanwhile) << c.name;
        }
        EXPECT_EQ(Common::lastBackgroundActivity(controller.key), c.last) << c.name;
    }
}
