/*
 * The tests here send controller commands to a FakeController and check what went out. The fake
 * records each transmission in seen, takes its replies from a map keyed by opcode, and keeps the
 * reply sizes learnt per opcode in sizes. A command that reads may first send a probe with its
 * trait's length, take the full length from a field in the reply, store it and send again with a
 * larger buffer; later commands with the same opcode start from the stored size. Most tests
 * therefore check the number of transmissions, their lengths and the size left behind. The
 * remaining tests check how drive numbers, indexes and sub-codes are laid out in the block field
 * and in bytes 16 and 17.
 */
#include "varn/commands/controller_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "fake_controller.h"
#include "varn/commands/bmic_command_classes.h"
#include "varn/commands/logical_drive_command.h"
#include "varn/common/scsi_status.h"

namespace {

using testsupport::FakeController;
using testsupport::recordWithLength;

// The request bytes 12 to 17 as the controller sees them.
struct Addressing {
    std::uint32_t block;
    std::uint8_t byte16;
    std::uint8_t byte17;
};

// Byte 16 is the request's commandByte and byte 17 its driveByte, so a test can compare the whole
// address after one call.
Addressing addressingOf(const BMICRequest& r) { return {r.block, r.commandByte, r.driveByte}; }

// GoogleTest builds a new fixture for each test, so seen, replies and learnt sizes start fresh.
// The status patterns are reached through a static call and outlive the fixture, which is why
// SetUp resets them.
class ControllerCommandTest : public ::testing::Test {
protected:
    void SetUp() override { SCSIStatus::resetStatusPatternsForTesting(); }
    FakeController controller;
};

// ---- Every trait builds its request ---------------------------------------

template <class Trait>
void checkTrait(FakeController& controller) {
    // The same assertions run for every trait in the list, so without this trace a failure would
    // not tell which trait caused it.
    SCOPED_TRACE(testing::Message() << "opcode " << std::hex << int(Trait::opcode) << " length " << std::dec
                                    << Trait::length);
    // Both must be emptied between traits. The checks expect exactly one transmission, and traits
    // can share an opcode: a size learnt for the 17-byte use of EEh would lengthen the 1-byte
    // request that follows.
    controller.seen.clear();
    controller.sizes.clear();
    std::vector<std::uint8_t> record(Trait::length, 0xA5);
    // A failed ASSERT_EQ returns from this lambda only, not from checkTrait. It still keeps
    // seen[0] from being read when nothing was sent.
    auto sendsItsRecord = [&](std::uint32_t direction) {
        ASSERT_EQ(controller.seen.size(), 1u);
        const BMICRequest& r = controller.seen[0].request;
        EXPECT_EQ(r.opcode, Trait::opcode);
        EXPECT_EQ(r.direction, direction);
        EXPECT_NE(r.data, nullptr);
        EXPECT_EQ(r.dataLength, Trait::length);
        EXPECT_EQ(controller.seen[0].dataOut, record);
    };
    switch (Trait::direction) {
    case TraitDirection::In: {
        SenseControllerCommand<Trait> command;
        EXPECT_TRUE(command.execute(controller));
        ASSERT_EQ(controller.seen.size(), 1u);
        const BMICRequest& r = controller.seen[0].request;
        EXPECT_EQ(r.opcode, Trait::opcode);
        EXPECT_EQ(r.direction, std::uint32_t(DataIn));
        EXPECT_NE(r.data, nullptr);
        EXPECT_EQ(r.dataLength, Trait::length);
        std::uint8_t opcode = Trait::opcode;
        // No reply is set up for the opcode, so no longer length is reported and the size learnt
        // is the trait's own length.
        EXPECT_EQ(controller.sizes.get(opcode), Trait::length);
        break;
    }
    // SetControllerCommand sends both kinds as DataOut. DataBoth appears further down, with
    // SetOFAInitiate and SetOFASoftReset.
    case TraitDirection::Out:
    case TraitDirection::OutSentAsBoth: {
        SetControllerCommand<Trait> command(record);
        EXPECT_TRUE(command.execute(controller));
        sendsItsRecord(DataOut);
        EXPECT_EQ(controller.replySizeCalls, 0);
        break;
    }
    // The write has to come first, because sendsItsRecord expects exactly one transmission. The
    // read is then checked through back(), as seen holds both by that time.
    case TraitDirection::InOrOut: {
        SetControllerCommand<Trait> write(record);
        EXPECT_TRUE(write.execute(controller));
        sendsItsRecord(DataOut);
        SenseControllerCommand<Trait> read;
        EXPECT_TRUE(read.execute(controller));
        EXPECT_EQ(controller.seen.back().request.direction, std::uint32_t(DataIn));
        EXPECT_EQ(controller.seen.back().request.dataLength, Trait::length);
        break;
    }
    case TraitDirection::None: {
        NoTransferControllerCommand<Trait> command;
        EXPECT_TRUE(command.execute(controller));
        ASSERT_EQ(controller.seen.size(), 1u);
        const BMICRequest& r = controller.seen[0].request;
        EXPECT_EQ(r.opcode, Trait::opcode);
        EXPECT_EQ(r.direction, std::uint32_t(NoData));
        EXPECT_EQ(r.data, nullptr);
        EXPECT_EQ(r.dataLength, 0u);
        // The command object still reports 512 bytes, while the request it sends carries a null
        // pointer and length 0. The transfer length must be taken from the request, not from
        // dataLength().
        EXPECT_EQ(command.dataLength(), 512u);
        EXPECT_EQ(controller.replySizeCalls, 0);
        break;
    }
    }
    // A reading trait can leave this counter raised, and the next trait may be one whose check
    // demands zero.
    controller.replySizeCalls = 0;
}

// The TraitList argument serves only to deduce the pack. The fold over the comma operator runs the
// checks one after another in list order.
template <class... Traits>
void checkAll(FakeController& controller, TraitList<Traits...>) {
    (checkTrait<Traits>(controller), ...);
}

TEST_F(ControllerCommandTest, EveryTraitBuildsARequestWithItsOpcodeDirectionAndLength) {
    // A trait is covered by this test only if it is listed in AllBmicTraits.
    checkAll(controller, AllBmicTraits{});
}

TEST_F(ControllerCommandTest, OpcodesSharedByTraitsShareOneLearntSize) {
    // The I2C, MCTP and out-of-band traits share 80h and differ in the block field.
    SenseI2CInfo i2c;
    SenseMCTPInfo mctp;
    SenseOOBMessageInterface oob;
    ASSERT_TRUE(i2c.execute(controller));
    ASSERT_TRUE(mctp.execute(controller));
    ASSERT_TRUE(oob.execute(controller));
    ASSERT_EQ(controller.seen.size(), 3u);
    EXPECT_EQ(controller.seen[0].request.block, 0x10000u);
    EXPECT_EQ(controller.seen[1].request.block, 0x20000u);
    EXPECT_EQ(controller.seen[2].request.block, 0x60000u);
    for (const auto& t : controller.seen) EXPECT_EQ(t.request.opcode, 0x80);

    // EEh with 1 and 17 bytes: the first learns 1, the second grows to 17
    // only when it comes first.
    GetPowerMode power;
    // The 1 byte learnt by the first command does not shorten this one's 17-byte buffer. It sends
    // 17 bytes and leaves 17 as the size for EEh.
    GetDefaultPowerMode defaultPower;
    ASSERT_TRUE(power.execute(controller));
    ASSERT_TRUE(defaultPower.execute(controller));
    EXPECT_EQ(controller.sizes.get(0xEE), 17u);
    EXPECT_EQ(controller.seen.back().request.dataLength, 17u);
    EXPECT_EQ(defaultPower.dataLength(), 17u);
}

// ---- Reply sizing ---------------------------------------------------------

TEST_F(ControllerCommandTest, IdentifyControllerLearnsTheLongerReplyAndUsesItNextTime) {
    // The record is 1536 bytes long and states 1536 at offset 196. The marker in its last byte
    // lies beyond the 1024 bytes of the probe, so finding it later proves that the second, longer
    // read filled the buffer.
    controller.replies[0x11] = recordWithLength(1536, 196, 1536);
    controller.replies[0x11][1535] = 0x5A;

    SenseControllerCommand<IdentifyControllerTrait> first;
    ASSERT_TRUE(first.execute(controller));
    ASSERT_EQ(controller.seen.size(), 2u);
    EXPECT_EQ(controller.seen[0].request.dataLength, 1024u);  // the probe
    EXPECT_EQ(controller.seen[1].request.dataLength, 1536u);
    EXPECT_EQ(controller.sizes.get(0x11), 1536u);
    ASSERT_EQ(first.dataLength(), 1536u);
    EXPECT_EQ(first.data()[1535], 0x5A);

    // The size is already known for 11h, so this new object asks for 1536 bytes at once: the
    // transmissions go from two to three, not to four.
    SenseControllerCommand<IdentifyControllerTrait> second;
    ASSERT_TRUE(second.execute(controller));
    ASSERT_EQ(controller.seen.size(), 3u);
    EXPECT_EQ(controller.seen[2].request.dataLength, 1536u);
}

// One outcome of the first identify on a controller whose reply size is still unknown. A learnt
// value of 0 means that nothing was stored, and one transmission means that the probe itself
// served as the command.
struct ProbeCase {
    const char* name;
    std::uint32_t reported;         // the length at offset 196
    bool probeFails;
    bool result;
    std::size_t transmissions;
    std::uint32_t learnt;
    std::uint32_t secondLength;     // data length of the second transmission, if any
};

class IdentifyProbe : public ControllerCommandTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(IdentifyProbe, SettlesTheReplySize) {
    const ProbeCase& c = GetParam();
    // The reply is 1024 bytes long in every case; only the length it states differs. The cases are
    // therefore told apart by the requests sent, not by the data returned.
    controller.replies[0x11] = recordWithLength(1024, 196, c.reported);
    // Sense key 5 is ILLEGAL REQUEST, which is not retried here: the command fails after a single
    // transmission. The 1536 in the prepared reply is not learnt.
    if (c.probeFails)
        controller.answer = [](const BMICRequest&) { return testsupport::checkCondition(1, 5, 0x24); };
    SenseControllerCommand<IdentifyControllerTrait> identify;
    EXPECT_EQ(identify.execute(controller), c.result);
    ASSERT_EQ(controller.seen.size(), c.transmissions);
    EXPECT_EQ(controller.sizes.get(0x11), c.learnt);
    if (c.transmissions > 1) {
        EXPECT_EQ(controller.seen[1].request.dataLength, c.secondLength);
    }
    // The buffer keeps at least the trait's 1024 bytes, even where a length of 600 was learnt.
    EXPECT_GE(identify.dataLength(), 1024u);
}

// A reported 600 fits in the 1024 bytes already read, so it is stored and no second send follows.
// A reported 0 stores the trait's 1024 instead. 0x12345678 is above 65535, so 0xFFFF is both
// stored and requested in the second send.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentifyProbe,
    ::testing::Values(ProbeCase{"ReportsZero", 0, false, true, 1, 1024, 0},
                      ProbeCase{"ReportsShorter", 600, false, true, 1, 600, 0},
                      ProbeCase{"ReportsTheTraitLength", 1024, false, true, 1, 1024, 0},
                      // A failed probe teaches nothing: the next command probes again.
                      ProbeCase{"ProbeFails", 1536, true, false, 1, 0, 0},
                      // A length the 16-bit transfer length cannot carry is capped.
                      ProbeCase{"ReportsMoreThanATransferCarries", 0x12345678, false, true, 2, 0xFFFF, 0xFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerCommandTest, TheProbeReadsTheLengthInControllerByteOrder) {
    // 00 06 00 00 at offset 196 is 1536 little-endian whatever the host.
    std::vector<std::uint8_t> reply(1024, 0);
    // Only the second byte of the field is set. Read in the opposite order the field would be
    // 0x00060000, or 393216, and the size would end up capped at 0xFFFF instead of 1536.
    reply[197] = 0x06;
    controller.replies[0x11] = reply;
    SenseControllerCommand<IdentifyControllerTrait> identify;
    ASSERT_TRUE(identify.execute(controller));
    EXPECT_EQ(controller.sizes.get(0x11), 1536u);
}

TEST_F(ControllerCommandTest, TheProbeGoesOutWithoutTheRequestParameter) {
    controller.replies[0x11] = recordWithLength(2048, 196, 2048);
    // The third argument is the request parameter. The probe goes out with 0 in its place, and
    // only the full read carries 0x0800, so a test looking at seen[0] alone would miss it.
    SenseControllerCommand<IdentifyControllerTrait> identify(0, 0, 0x0800);
    ASSERT_TRUE(identify.execute(controller));
    ASSERT_EQ(controller.seen.size(), 2u);
    EXPECT_EQ(controller.seen[0].request.requestParameter, 0u);
    EXPECT_EQ(controller.seen[1].request.requestParameter, 0x0800u);
}

TEST_F(ControllerCommandTest, AShorterTraitGrowsToTheLearntSizeOfItsOpcode) {
    SenseManagedSEDClass<SenseControllerCommand<SenseManagedSEDMasterKeyIdentifierExtendedTrait>,
                         SenseManagedSEDMasterKeyIdentifierExtendedTrait, 8>
        extended;
    SenseManagedSEDClass<SenseControllerCommand<SenseManagedSEDMasterKeyIdentifierTrait>,
                         SenseManagedSEDMasterKeyIdentifierTrait, 4>
        plain;
    // The order matters: the extended command leaves 640 as the size for the opcode both share.
    // The plain command then enlarges its request and its buffer to 640, although its own trait is
    // shorter.
    ASSERT_TRUE(extended.execute(controller));
    ASSERT_TRUE(plain.execute(controller));
    EXPECT_EQ(controller.seen[1].request.dataLength, 640u);
    EXPECT_EQ(plain.dataLength(), 640u);
}

TEST_F(ControllerCommandTest, ALearntSizeSmallerThanTheBufferSendsTheWholeBuffer) {
    // setReplySize takes both arguments by non-const reference, so they have to be variables. A
    // learnt size can lengthen a request but not cut it: with 600 stored, the 1024-byte buffer
    // still goes out whole.
    std::uint8_t opcode = 0x11;
    std::uint32_t size = 600;
    controller.setReplySize(opcode, size);
    SenseControllerCommand<IdentifyControllerTrait> identify;
    ASSERT_TRUE(identify.execute(controller));
    ASSERT_EQ(controller.seen.size(), 1u);
    EXPECT_EQ(controller.seen[0].request.dataLength, 1024u);
}

TEST_F(ControllerCommandTest, NoDataAndDataOutCommandsNeitherReadNorLearnSizes) {
    NoTransferControllerCommand<SoftResetControllerTrait> reset;
    std::vector<std::uint8_t> record(512, 1);
    SetControllerCommand<SetMaintenanceTrait> maintenance(record);
    ASSERT_TRUE(reset.execute(controller));
    ASSERT_TRUE(maintenance.execute(controller));
    // Both counters are checked because a stored size must not change how much a command writes.
    // Were the size of some earlier reply applied here, the 512-byte record could go out with the
    // wrong length.
    EXPECT_EQ(controller.replySizeCalls, 0);
    EXPECT_EQ(controller.setReplySizeCalls, 0);
    EXPECT_EQ(controller.seen[0].request.data, nullptr);
    EXPECT_EQ(controller.seen[0].request.dataLength, 0u);
    EXPECT_EQ(controller.seen[1].request.dataLength, 512u);
}

TEST_F(ControllerCommandTest, ARetryRepeatsTheWholeSendAndProbesAgainAfterAFailedProbe) {
    controller.replies[0x11] = recordWithLength(1536, 196, 1536);
    int sends = 0;
    // The lambda runs once per transmission, and the post-increment makes only the first one fail.
    // A default ControllerAnswer stands for success.
    controller.answer = [&](const BMICRequest&) {
        // The probe meets UNIT ATTENTION; then all is well.
        return sends++ == 0 ? testsupport::checkCondition(1, 6, 0x29) : testsupport::ControllerAnswer{};
    };
    testsupport::FakeClock clock;
    SenseControllerCommand<IdentifyControllerTrait> identify;
    identify.setClock(clock);
    ASSERT_TRUE(identify.execute(controller));
    // The failed probe taught nothing: the retry probes again, learns the
    // longer reply and reads it whole.
    ASSERT_EQ(controller.seen.size(), 3u);
    EXPECT_EQ(controller.seen[0].request.dataLength, 1024u);
    EXPECT_EQ(controller.seen[1].request.dataLength, 1024u);
    EXPECT_EQ(controller.seen[2].request.dataLength, 1536u);
    EXPECT_EQ(controller.sizes.get(0x11), 1536u);
    EXPECT_EQ(identify.receivedLength(), 1536u);
    // Three transmissions but one sleep: the wait comes before the retry, not between the probe
    // and the full read that follows it.
    EXPECT_EQ(clock.sleeps(), 1u);
}

// A probe whose reply ends before the length it reports teaches nothing
// either: the size stays unlearnt, and the next identify probes again.
TEST_F(ControllerCommandTest, AProbeCutBeforeItsLengthFieldTeachesNothing) {
    controller.replies[0x11] = recordWithLength(1536, 196, 1536);
    // The reply now ends at 150 bytes, before offset 196, so there is no length to read. The
    // command still succeeds with its probe as the only transmission, but stores nothing. This
    // differs from a length field that is present and 0, which stores the trait's length.
    controller.replies[0x11].resize(150);
    SenseControllerCommand<IdentifyControllerTrait> cut;
    ASSERT_TRUE(cut.execute(controller));
    EXPECT_EQ(controller.sizes.get(0x11), 0u);
    controller.replies[0x11] = recordWithLength(1536, 196, 1536);
    SenseControllerCommand<IdentifyControllerTrait> whole;
    ASSERT_TRUE(whole.execute(controller));
    ASSERT_EQ(controller.seen.size(), 3u);
    EXPECT_EQ(controller.seen[1].request.dataLength, 1024u);  // probed again
    EXPECT_EQ(controller.seen[2].request.dataLength, 1536u);
    EXPECT_EQ(controller.sizes.get(0x11), 1536u);
}

// ---- Logical-drive commands -----------------------------------------------

TEST_F(ControllerCommandTest, LogicalDriveStatusOnASmallControllerDoesNotProbe) {
    // The record states 4096 at offset 1020, but with the fake's default drive counts that field
    // is not consulted. One send of the trait's 3584 bytes is made, and 3584 is what gets stored.
    controller.replies[0x12] = recordWithLength(3584, 1020, 4096);
    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(0x0123);
    ASSERT_TRUE(status.execute(controller));
    ASSERT_EQ(controller.seen.size(), 1u);
    const BMICRequest& r = controller.seen[0].request;
    EXPECT_EQ(r.opcode, 0x12);
    EXPECT_EQ(r.block, 0u);
    // The 16-bit drive number is split: 0x0123 puts its low byte 23h in byte 16 and its high byte
    // 01h in byte 17, leaving the block field at 0.
    EXPECT_EQ(r.commandByte, 0x23);
    EXPECT_EQ(r.driveByte, 0x01);
    EXPECT_EQ(r.dataLength, 3584u);
    EXPECT_EQ(controller.sizes.get(0x12), 3584u);
}

struct ManyDrivesCase {
    std::uint16_t maxLogical;
    std::uint16_t maxPhysical;
    std::uint32_t reported;
    std::size_t transmissions;
    std::uint32_t finalLength;
};

class LogicalDriveProbe : public ControllerCommandTest, public ::testing::WithParamInterface<ManyDrivesCase> {};

// Here a probe is always followed by a second send, even when the reported length is no longer
// than the buffer. The identify command differs: it keeps the probe's data when that is enough.
TEST_P(LogicalDriveProbe, ProbesOnlyOnLargeControllersAndThenAlwaysSendsAgain) {
    const ManyDrivesCase& c = GetParam();
    controller.maxLogical = c.maxLogical;
    controller.maxPhysical = c.maxPhysical;
    controller.replies[0x50] = recordWithLength(1024, 256, c.reported);
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> config(5);
    ASSERT_TRUE(config.execute(controller));
    ASSERT_EQ(controller.seen.size(), c.transmissions);
    EXPECT_EQ(controller.seen.back().request.dataLength, c.finalLength);
    EXPECT_EQ(controller.seen.back().request.commandByte, 5);
}

// The limits are 32 logical and 128 physical drives, and passing either one brings the probe: 33
// with 128 probes, 32 with 128 does not. After a probe that reports 0 or 512, the second send
// still asks for 1024 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, LogicalDriveProbe,
                         ::testing::Values(ManyDrivesCase{32, 128, 2048, 1, 1024},   // small: no probe
                                           ManyDrivesCase{33, 128, 2048, 2, 2048},   // many logical drives
                                           ManyDrivesCase{32, 129, 2048, 2, 2048},   // many physical drives
                                           ManyDrivesCase{64, 256, 0, 2, 1024},      // 0: the trait's length
                                           ManyDrivesCase{64, 256, 512, 2, 1024}));  // shorter: whole buffer

TEST_F(ControllerCommandTest, LogicalDriveSetCommandSendsItsRecord) {
    SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(7);
    // The record is filled in place through data(). The bytes left alone are sent too, so the full
    // 1024 go out.
    set.data()[0] = 0x42;
    ASSERT_TRUE(set.execute(controller));
    const auto& t = controller.seen.at(0);
    EXPECT_EQ(t.request.opcode, 0x51);
    EXPECT_EQ(t.request.direction, std::uint32_t(DataOut));
    EXPECT_EQ(t.request.commandByte, 7);
    ASSERT_EQ(t.dataOut.size(), 1024u);
    EXPECT_EQ(t.dataOut[0], 0x42);
    EXPECT_EQ(controller.replySizeCalls, 0);
}

// ---- Addressing and sub-codes ---------------------------------------------

template <class Command>
Addressing sentAddressing(FakeController& controller, Command& command) {
    // Clearing first makes at(0) this command's own first transmission, which for a probing
    // command would be the probe. The transmissions stay in seen after the return, so callers can
    // go on to check data and length until the next call. If nothing was sent, at(0) throws and
    // the test fails.
    controller.seen.clear();
    EXPECT_TRUE(command.execute(controller));
    return addressingOf(controller.seen.at(0).request);
}

TEST_F(ControllerCommandTest, PhysicalDriveAddressing) {
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 0> identify(0x0102, 7);
    Addressing a = sentAddressing(controller, identify);
    EXPECT_EQ(a.block, 0x02070000u);  // drive low byte in block byte 3, index in byte 2
    EXPECT_EQ(a.byte16, 0);
    EXPECT_EQ(a.byte17, 0x01);  // drive high byte

    // Drive 0x0203 puts 03h in the top block byte and 02h in byte 17, as before, but the second
    // argument 9 lands in the lowest block byte instead of the one below the top.
    GetExtendedDriveData extended(0x0203, 9);
    a = sentAddressing(controller, extended);
    EXPECT_EQ(a.block, 0x03000009u);
    EXPECT_EQ(a.byte17, 0x02);

    // Drive 0x0104 with 5 and 6 fills the block from the top: 04, 05, 06, 00. The drive's high
    // byte 01h again goes to byte 17.
    SenseMNPStatistics statistics(0x0104, 5, 6);
    a = sentAddressing(controller, statistics);
    EXPECT_EQ(a.block, 0x04050600u);
    EXPECT_EQ(a.byte17, 0x01);

    std::vector<std::uint8_t> status = {1, 2, 3, 4};
    SetPhysicalDriveCommand<SetDeferredUpdateStatusTrait, 0> set(0x0305, status);
    a = sentAddressing(controller, set);
    EXPECT_EQ(a.block, 0x05000000u);
    EXPECT_EQ(a.byte17, 0x03);
    EXPECT_EQ(controller.seen[0].dataOut, status);
}

TEST_F(ControllerCommandTest, SubCodeClassesPutTheirSubCodeInTheBlockField) {
    struct Row {
        const char* name;
        std::function<Addressing()> send;
        std::uint32_t block;
        std::uint8_t opcode;
    };
    // Each command has its own type, so a row hides it behind a std::function. The lambda keeps a
    // copy of the command and must be mutable, because sentAddressing takes it by non-const
    // reference.
    auto row = [&](auto command) {
        return [this, command]() mutable { return sentAddressing(controller, command); };
    };
    // The last template argument of each class is the sub-code, and it must arrive unchanged as
    // the block value. Rows with the same opcode, such as the two with 1Eh, differ on the wire
    // only through it.
    std::vector<Row> rows = {
        {"encryption boot password",
         row(SenseEncryptionClass<SenseControllerCommand<SenseEncryptionBootPasswordStatusTrait>,
                                  SenseEncryptionBootPasswordStatusTrait, 6>{}),
         6, 0x1E},
        {"encryption features",
         row(SenseEncryptionClass<SenseControllerCommand<SenseEncryptionFeaturesAttributesTrait>,
                                  SenseEncryptionFeaturesAttributesTrait, 13>{}),
         13, 0x1E},
        {"managed SED KMS action",
         row(SenseManagedSEDClass<SenseControllerCommand<SenseManagedSEDKMSActionTrait>,
                                  SenseManagedSEDKMSActionTrait, 6>{}),
         6, 0xE8},
        {"OFA initiate status",
         row(SenseOFAClass<SenseControllerCommand<SenseOFAInitiateStatusTrait>, SenseOFAInitiateStatusTrait, 3>{}),
         3, 0xD4},
        {"backplane discovery protocol",
         row(SenseBPDiscoveryProtocolClass<SenseControllerCommand<SenseBPDiscoveryProtocolGetCurrentTrait>,
                                           SenseBPDiscoveryProtocolGetCurrentTrait, 1>{}),
         1, 0x83},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        Addressing a = r.send();
        EXPECT_EQ(a.block, r.block);
        EXPECT_EQ(controller.seen.at(0).request.opcode, r.opcode);
    }
}

TEST_F(ControllerCommandTest, ForeignKeyIdentifierCarriesTheLowByteOfItsIndex) {
    SenseManagedSEDForeignKeyIdentifier key(0x0105);
    Addressing a = sentAddressing(controller, key);
    EXPECT_EQ(a.block, 3u);
    EXPECT_EQ(a.byte16, 0x05);
    EXPECT_EQ(a.byte17, 0x00);  // the drive byte is written over the index's high byte

    // The extended form uses sub-code 7 where the plain one uses 3, and reads a 640-byte record.
    // The index again travels in byte 16.
    SenseManagedSEDForeignKeyIdentifierExtended extended(9);
    a = sentAddressing(controller, extended);
    EXPECT_EQ(a.block, 7u);
    EXPECT_EQ(a.byte16, 9);
    EXPECT_EQ(controller.seen[0].request.dataLength, 640u);
}

TEST_F(ControllerCommandTest, SSDCachePages) {
    SenseControllerCacheConfigSettings settings(7);
    SenseControllerCacheConfigStatistics statistics(7);
    SenseControllerCacheRamInfo ram;
    // The upper half of the block field tells the three commands apart: 0, 1 and 3. The lower half
    // carries the constructor argument, so statistics for 7 gives 0x10007. Byte 16 is 1 for all
    // three.
    Addressing a = sentAddressing(controller, settings);
    EXPECT_EQ(a.block, 0x00007u);
    EXPECT_EQ(a.byte16, 1);
    a = sentAddressing(controller, statistics);
    EXPECT_EQ(a.block, 0x10007u);
    EXPECT_EQ(a.byte16, 1);
    a = sentAddressing(controller, ram);
    EXPECT_EQ(a.block, 0x30000u);
    EXPECT_EQ(a.byte16, 1);
    EXPECT_EQ(controller.seen[0].request.opcode, 0xC1);
}

TEST_F(ControllerCommandTest, OnlineFirmwareActivationDirections) {
    SetOFAInitiate initiate;
    SetOFASoftReset reset;
    SetOFAAbort abort;
    struct Row {
        BmicCommand* command;
        std::uint32_t block;
        std::uint32_t direction;
    } rows[] = {{&initiate, 2, DataBoth}, {&reset, 5, DataBoth}, {&abort, 4, DataOut}};
    // The three commands share opcode D4h and a 16-byte block, so the block field and the
    // direction are what distinguish them. Abort only writes, while the other two also get a reply
    // in the same transfer.
    for (auto& r : rows) {
        controller.seen.clear();
        ASSERT_TRUE(r.command->execute(controller));
        const BMICRequest& q = controller.seen.at(0).request;
        EXPECT_EQ(q.opcode, 0xD4);
        EXPECT_EQ(q.block, r.block);
        EXPECT_EQ(q.direction, r.direction);
        EXPECT_EQ(q.dataLength, 16u);
    }
    // This holds for the DataBoth commands too: although they receive data, their length is fixed
    // and no learnt size is consulted.
    EXPECT_EQ(controller.replySizeCalls, 0);
}

TEST_F(ControllerCommandTest, CollectBufferCommandsUseDriveByteOne) {
    std::vector<std::uint8_t> segment(100, 0x77);
    // The 100 bytes are copied to the front of a 16384-byte record and the rest stays zero, so
    // byte 99 is still 77h and byte 100 is 0. The second argument goes into the block field as
    // given.
    CollectBufferComponent collect(segment, 0x00010000);
    FreeCollectBufferComponent release;
    Addressing a = sentAddressing(controller, collect);
    EXPECT_EQ(a.byte17, 1);
    EXPECT_EQ(a.block, 0x00010000u);
    ASSERT_EQ(controller.seen[0].dataOut.size(), 16384u);  // the record, zero-filled behind the segment
    EXPECT_EQ(controller.seen[0].dataOut[99], 0x77);
    EXPECT_EQ(controller.seen[0].dataOut[100], 0);
    a = sentAddressing(controller, release);
    EXPECT_EQ(a.byte17, 1);
    EXPECT_EQ(controller.seen[0].request.direction, std::uint32_t(NoData));
}

TEST_F(ControllerCommandTest, CopiesOwnTheirBuffers) {
    controller.replies[0x64] = std::vector<std::uint8_t>(512, 0x11);
    SenseControllerCommand<SenseControllerParametersTrait> parameters;
    ASSERT_TRUE(parameters.execute(controller));
    // The request refers to its data by pointer, so a copy needs a buffer of its own. If the two
    // shared one, the write of 22h below would show up in the copy, and sending one command could
    // overwrite the other's reply.
    SenseControllerCommand<SenseControllerParametersTrait> copy = parameters;
    parameters.data()[0] = 0x22;
    EXPECT_EQ(copy.data()[0], 0x11);
    EXPECT_EQ(copy.dataLength(), 512u);
}

}  // namespace
