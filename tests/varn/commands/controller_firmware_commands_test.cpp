/*
 * These tests cover the commands that bring a firmware image to a controller and the functions
 * that interpret the replies. An image is cut into segments of at most 16384 bytes, and each
 * segment goes out as its own command whose block field holds the segment's index and the total
 * count. A table then checks the opcode, block, direction and length of the surrounding commands,
 * such as flash, pause and reset. The last tests turn raw reply bytes into verdicts, first from
 * hand-made buffers and then from a command's own buffer after it ran against the FakeController.
 */
#include "varn/commands/controller_firmware_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fake_controller.h"
#include "varn/common/scsi_status.h"

namespace {

using testsupport::FakeController;

// The block field as CDB bytes 2 to 5 carry it (most significant first).
std::vector<std::uint8_t> wireBytes(std::uint32_t block) {
    // Each cast keeps the lowest 8 bits of the shifted value, so 0x01012C01 becomes 01, 01, 2C,
    // 01.
    return {std::uint8_t(block >> 24), std::uint8_t(block >> 16), std::uint8_t(block >> 8), std::uint8_t(block)};
}

// Indexes start at 1. The two lowest bytes of the word hold the low byte of the count and then
// that of the index: segment 1 of 2 is 0x0201. The high bytes fill the upper half, so index 300 of
// 300 (012Ch) gives 0x01012C2C. An image of 16385 bytes needs two segments, the second holding 1
// byte.
TEST(CollectBufferSegments, SegmentWordsAndLengths) {
    struct Case {
        std::size_t size;
        std::uint16_t count;
        std::uint16_t index;
        std::uint32_t word;
        std::size_t length;
    } cases[] = {
        {1, 1, 1, 0x00000101, 1},
        {16384, 1, 1, 0x00000101, 16384},
        {16385, 2, 1, 0x00000201, 16384},
        {16385, 2, 2, 0x00000202, 1},
        {300 * 16384, 300, 257, 0x01012C01, 16384},
        {300 * 16384 - 5, 300, 300, 0x01012C2C, 16379},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " index " << c.index);
        std::vector<std::uint8_t> image(c.size);
        // The term i * 7 alone repeats every 256 bytes, and 16384 is a multiple of 256, so all
        // segments would look alike. Adding the segment number makes neighbouring segments differ,
        // and a wrong offset shows up in the data.
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 16384);
        CollectBufferSegments segments(image);
        ASSERT_EQ(segments.count(), c.count);
        std::span<const std::uint8_t> bytes = segments.segment(c.index);
        ASSERT_EQ(bytes.size(), c.length);
        // The span points into the image itself and no bytes are copied, so the image must outlive
        // the segments object and its spans.
        EXPECT_EQ(bytes.data(), image.data() + std::size_t(c.index - 1) * 16384);

        // A new controller for each case keeps the count of transmissions at one.
        FakeController controller;
        CollectBufferSegment command = segments.command(c.index);
        ASSERT_TRUE(command.execute(controller));
        ASSERT_EQ(controller.seen.size(), 1u);
        const BMICRequest& r = controller.seen[0].request;
        EXPECT_EQ(r.opcode, 0xD2);
        EXPECT_EQ(r.direction, std::uint32_t(DataOut));
        EXPECT_EQ(r.block, c.word);
        EXPECT_EQ(r.driveByte, 0);
        EXPECT_EQ(r.requestParameter, 0u);
        EXPECT_EQ(r.dataLength, c.length) << "exactly the segment, never padded to 16384";
        EXPECT_EQ(controller.seen[0].dataOut, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    // Segment 257 of 300 (count 012Ch, index 0101h) on the wire.
    EXPECT_EQ(wireBytes(collectBufferSegmentWord(0x0101, 0x012C)), (std::vector<std::uint8_t>{0x01, 0x01, 0x2C, 0x01}));
}

TEST(CollectBufferSegments, CountsBeyondSixteenBitsAreVisibleToTheCaller) {
    // The count is returned in more than 16 bits on purpose. One byte beyond 65535 full segments
    // gives 0x10000, which a 16-bit value would turn into 0. A caller has to compare the result
    // with collectBufferMaxSegments before it builds segments.
    EXPECT_EQ(collectBufferSegmentCount(std::uint64_t(collectBufferMaxSegments) * 16384), 0xFFFFu);
    EXPECT_EQ(collectBufferSegmentCount(std::uint64_t(collectBufferMaxSegments) * 16384 + 1), 0x10000u);
    EXPECT_EQ(collectBufferSegmentCount(0), 0u);
}

TEST(ControllerFirmwareCommands, FramingAndFlashCommands) {
    // These are plain tests without a fixture, so the static status patterns are reset by hand.
    SCSIStatus::resetStatusPatternsForTesting();
    struct Row {
        const char* name;
        BmicCommand* command;
        std::uint8_t opcode;
        std::uint32_t block;
        std::uint32_t direction;
        std::uint32_t length;
    };
    FreeCollectedBuffer free;
    FlashControllerFirmware flash;
    // The mode passed to the constructor travels in the block field: 2 here, against 0 for the
    // default.
    FlashControllerFirmware trusted(flashModeTrustOnFirstUse);
    PauseBackgroundActivity pause;
    ResumeBackgroundActivity resume;
    ToggleActiveRom toggle;
    SoftResetController reset;
    HardwareSecurityUpdate security;
    SenseOFAValidate validate;
    Row rows[] = {
        {"free", &free, 0xD3, 0, NoData, 0},
        {"flash", &flash, 0xF7, 0, NoData, 0},
        {"flash, trust on first use", &trusted, 0xF7, 2, NoData, 0},
        {"pause", &pause, 0x98, 0, NoData, 0},
        {"resume", &resume, 0x99, 0, NoData, 0},
        {"toggle", &toggle, 0xFC, 0, NoData, 0},
        {"soft reset", &reset, 0x40, 0, NoData, 0},
        {"hardware security update", &security, 0xE3, 0, DataIn, 128},
        {"validate", &validate, 0xD4, 1, DataIn, 16},
    };
    FakeController controller;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        controller.seen.clear();
        ASSERT_TRUE(row.command->execute(controller));
        ASSERT_EQ(controller.seen.size(), 1u);
        const BMICRequest& r = controller.seen[0].request;
        EXPECT_EQ(r.opcode, row.opcode);
        EXPECT_EQ(r.block, row.block);
        EXPECT_EQ(r.direction, row.direction);
        EXPECT_EQ(r.dataLength, row.length);
        // FreeCollectedBuffer leaves the drive byte at 0, whereas FreeCollectBufferComponent sends
        // 1 there, so the two cannot be swapped.
        EXPECT_EQ(r.driveByte, 0);
        EXPECT_EQ(r.requestParameter, 0u);
    }
}

TEST(ControllerFirmwareCommands, HardwareSecurityUpdateReply) {
    struct Case {
        std::vector<std::uint8_t> reply;
        HardwareSecurityUpdateVerdict verdict;
    } cases[] = {
        {{0, 0}, HardwareSecurityUpdateVerdict::Accepted},
        {{1, 1}, HardwareSecurityUpdateVerdict::RefusedCacheEnabled},
        {{1, 0}, HardwareSecurityUpdateVerdict::Accepted},
        {{0, 1}, HardwareSecurityUpdateVerdict::Accepted},
        {{2, 0}, HardwareSecurityUpdateVerdict::InvalidFirmware},
        {{2, 1}, HardwareSecurityUpdateVerdict::InvalidFirmware},
        {{3, 1}, HardwareSecurityUpdateVerdict::Accepted},
        {{1}, HardwareSecurityUpdateVerdict::Accepted},  // byte 1 is not in the reply
    };
    // A refusal for the cache needs both bytes to be 1. A first byte of 2 means invalid firmware
    // whatever the second holds, and the remaining replies in the table count as accepted, even
    // one starting with 3. The length is checked as well: a lone 1 is accepted because its second
    // byte was not received.
    for (const Case& c : cases) {
        std::vector<std::uint8_t> reply = c.reply;
        SCOPED_TRACE(testing::Message() << "reply of " << reply.size() << " bytes, byte 0 = " << int(reply[0]));
        EXPECT_EQ(hardwareSecurityUpdateVerdict(reply.data(), reply.size()), c.verdict);
    }

    // The reply arrives in the command's 128-byte buffer.
    FakeController controller;
    std::vector<std::uint8_t> refused(128, 0);
    refused[0] = refused[1] = 1;
    controller.replies[0xE3] = refused;
    HardwareSecurityUpdate command;
    ASSERT_TRUE(command.execute(controller));
    EXPECT_EQ(hardwareSecurityUpdateVerdict(command.data(), command.dataLength()),
              HardwareSecurityUpdateVerdict::RefusedCacheEnabled);
}

TEST(ControllerFirmwareCommands, OnlineFirmwareActivationBlocks) {
    // The value is stored low byte first, so 0x1234 becomes 34h, 12h, and the rest of the block
    // must be zero.
    OFABlock initiate = ofaInitiateBlock(0x1234);
    EXPECT_EQ(initiate[0], 0x34);
    EXPECT_EQ(initiate[1], 0x12);
    for (std::size_t i = 2; i < initiate.size(); ++i) EXPECT_EQ(initiate[i], 0) << i;

    struct Case {
        std::vector<std::uint8_t> block;
        bool accepted;
        std::uint16_t reasons;
    } cases[] = {
        {std::vector<std::uint8_t>(16, 0), true, 0},
        {{0, 0xFF, 0xFF}, true, 0},
        {{1, 0x81, 0x00}, false, 0x0081},
        {{1, 0x00, 0xFF}, false, 0x3F00},  // bits 6 and 7 of byte 2 are not reasons
        {{5, 0x00, 0x00}, false, 0},       // refused without a reason
    };
    // Byte 0 alone decides acceptance: 0 accepts, and the reason bytes are then ignored even if
    // they are FFh. Otherwise byte 1 gives the low eight reason bits and the low six bits of byte
    // 2 the next ones, so 00h, FFh yields 0x3F00.
    for (const Case& c : cases) {
        OFAVerdict v = ofaVerdict(c.block.data(), c.block.size());
        EXPECT_EQ(v.accepted, c.accepted);
        EXPECT_EQ(v.reasons, c.reasons);
    }

    // The initiate block goes out and its reply comes back in it.
    FakeController controller;
    std::vector<std::uint8_t> reply(16, 0);
    reply[0] = 1;
    reply[1] = 0x04;
    controller.replies[0xD4] = reply;
    SetOFAInitiate command(initiate);
    ASSERT_TRUE(command.execute(controller));
    ASSERT_EQ(controller.seen.size(), 1u);
    // The outgoing bytes are checked in the fake's record, because the reply has by now replaced
    // them in the command's buffer. There, byte 0 = 1 and byte 1 = 04h give a refusal with reasons
    // 0x0004.
    EXPECT_EQ(controller.seen[0].dataOut[0], 0x34);
    EXPECT_EQ(controller.seen[0].dataOut[1], 0x12);
    OFAVerdict v = ofaVerdict(command.data(), command.dataLength());
    EXPECT_FALSE(v.accepted);
    EXPECT_EQ(v.reasons, 0x0004);
}

}  // namespace
