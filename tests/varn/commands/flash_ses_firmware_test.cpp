/*
 * Runs FlashSESFirmware against a scripted SCSI device and a fake clock, and checks what was sent,
 * how long the command waited and which status it kept. A test fills device.script with answers,
 * run() executes the command, and device.sent then holds the CDBs and their data in the order of
 * sending. When there are more sends than answers the last answer is repeated, so a script of one
 * entry means the same answer throughout. Modes 0x05, 0x07 and 0x0E send the image as it is; 0x107
 * and 0x10E take S-record text, split it at record ends and put only the low byte of the mode into
 * the CDB.
 */
#include "varn/commands/flash_ses_firmware.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "fake_clock.h"
#include "scripted_scsi_device.h"
#include "varn/common/debug_log.h"

namespace {

using namespace commandstest;
using Bytes = std::vector<std::uint8_t>;

class FlashSESFirmwareTest : public ::testing::Test {
protected:
    // The debug log is shared by the whole program, so it is reset on both sides of a test. A new
    // CapturedLog each time keeps exact counts of messages, such as the 3 for "Unit Attention",
    // free of lines from other tests.
    void SetUp() override {
        Common::resetDebugLogForTesting();
        log = std::make_shared<testsupport::CapturedLog>();
        Common::addDebugOutputStream(Common::DebugGeneral, log);
    }
    void TearDown() override { Common::resetDebugLogForTesting(); }

    // The clock has to be set before execute(): the waits between sends are then added up in the
    // fake clock and cost no real time.
    bool run(FlashSESFirmware& command) {
        command.setClock(clock);
        return command.execute(device);
    }
    // The CDB holds the buffer offset in bytes 3 to 5 and the length in bytes 6 to 8, most
    // significant byte first. An offset of 4096 is 00 10 00 and reads back as 0x10 << 8.
    std::uint32_t offsetOf(const Sent& s) const { return std::uint32_t{s.cdb[3]} << 16 | s.cdb[4] << 8 | s.cdb[5]; }
    std::uint32_t lengthOf(const Sent& s) const { return std::uint32_t{s.cdb[6]} << 16 | s.cdb[7] << 8 | s.cdb[8]; }

    std::shared_ptr<testsupport::CapturedLog> log;
    testsupport::FakeClock clock;
    ScriptedScsiDevice device;
};

TEST_F(FlashSESFirmwareTest, Mode5RetriesUnitAttentionsTwoSecondsApart) {
    Bytes fw(3000, 0x5A);
    Answer ua = checkCondition(0x06, 0x29, 0x00);
    device.script = {ua, ua, ua, good()};
    // The transfer size of 1024 plays no part in mode 0x05: each of the four sends carries all
    // 3000 bytes. Three waits of 2000 ms make the 6000 ms checked below.
    FlashSESFirmware command(0x05, fw.data(), 3000, 1024, 0);
    EXPECT_TRUE(run(command));
    ASSERT_EQ(device.sent.size(), 4u);
    EXPECT_EQ(log->count("Unit Attention"), 3);
    EXPECT_EQ(clock.sleeps(), 3u);
    EXPECT_EQ(clock.monotonicMs(), 6000u);
    for (const Sent& s : device.sent) {
        EXPECT_EQ(s.cdb[1], 0x05);
        EXPECT_EQ(lengthOf(s), 3000u);
    }
    EXPECT_EQ(command.senseInformation(), 0u);
}

TEST_F(FlashSESFirmwareTest, SegmentsPauseBetweenFullSegmentsAndRetryTaskSetFull) {
    Bytes fw(10000, 0x11);
    // Segment 2 meets TASK SET FULL twice.
    device.script = {good(), taskSetFull(), taskSetFull(), good()};
    // Pieces of 4096 leave 10000 - 8192 = 1808 bytes for the third. The script has four answers
    // for five sends, so the last good() answers the short piece too.
    FlashSESFirmware command(0x07, fw.data(), 10000, 4096, 1);
    EXPECT_TRUE(run(command));
    ASSERT_EQ(device.sent.size(), 5u);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;
    for (const Sent& s : device.sent) segments.emplace_back(offsetOf(s), lengthOf(s));
    // A resend must repeat the same offset and length, so the second segment stands here three
    // times before the offset moves on to 8192.
    EXPECT_EQ(segments, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                            {0, 4096}, {4096, 4096}, {4096, 4096}, {4096, 4096}, {8192, 1808}}));
    EXPECT_EQ(device.sent[0].cdb[2], 1);  // buffer ID
    // Two pauses after full segments, two between the TASK SET FULL tries;
    // none after the short last segment.
    EXPECT_EQ(clock.sleeps(), 4u);
    // Both kinds of pause last 50 ms, and 4 * 50 = 200.
    EXPECT_EQ(clock.monotonicMs(), 200u);
    EXPECT_EQ(log->count("Queue Full"), 2);
}

TEST_F(FlashSESFirmwareTest, OtherCheckConditionsEndTheDownloadWithTheirStatus) {
    Bytes fw(10000, 0x22);
    // The refusal of the second segment is no reason to wait and resend, so the third segment is
    // never sent, and the status, sense key and information field of that refusal stay readable in
    // the command.
    device.script = {good(), checkCondition(0x05, 0x26, 0x00, 0x00001000)};
    FlashSESFirmware command(0x0E, fw.data(), 10000, 4096, 0);
    EXPECT_FALSE(run(command));
    EXPECT_EQ(device.sent.size(), 2u);
    EXPECT_EQ(command.scsiStatus(), 0x02);
    EXPECT_EQ(command.senseKey(), 0x05);
    EXPECT_EQ(command.asc(), 0x26);
    EXPECT_EQ(command.senseInformation(), 0x1000u);
}

// Whether the enclosure processor may hold the image after a send: only
// when the image's last piece went out and was not refused (taken, or its
// answer lost); on every way of sending.
TEST_F(FlashSESFirmwareTest, TellsWhetherTheLastPieceWentOutUnrefused) {
    const Bytes fw(10000, 0x33);
    const std::string records = "S1050000AABB95\r\nS9030000FC\r\n";
    struct Case {
        const char* name;
        std::uint32_t mode;
        std::vector<Answer> script;
        bool mayBeTaken;
    };
    const Answer refused = checkCondition(0x04, 0x44, 0x00);
    // The 10000 bytes make three segments, so the third entry of a script answers the last piece;
    // in mode 0x05 the only transmission is itself the last piece. A lost first segment has to end
    // the download: if it went on, the repeated loss would reach the last segment and the expected
    // value would be true.
    const Case cases[] = {
        {"every segment taken", 0x0E, {good()}, true},
        {"the last segment refused", 0x0E, {good(), good(), refused}, false},
        {"the last segment's answer lost", 0x0E, {good(), good(), notDelivered(121)}, true},
        {"a segment before the last refused", 0x0E, {good(), refused}, false},
        {"the first segment lost", 0x0E, {notDelivered(1117)}, false},
        {"one transmission taken", 0x05, {good()}, true},
        {"one transmission refused", 0x05, {refused}, false},
        {"S-records, the last chunk refused", 0x107, {refused}, false},
        {"S-records, the last chunk taken", 0x107, {good()}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.script = c.script;
        device.sent.clear();
        const bool text = c.mode == 0x107;
        std::vector<std::uint8_t> image = text ? std::vector<std::uint8_t>(records.begin(), records.end()) : fw;
        FlashSESFirmware command(c.mode, image.data(), static_cast<std::uint32_t>(image.size()), 4096, 0);
        run(command);
        EXPECT_EQ(command.lastPieceMayBeTaken(), c.mayBeTaken);
    }
}

// An enclosure processor's download keeps the numbers of its own: ten
// resends for unit attention.
TEST_F(FlashSESFirmwareTest, GivesUpAfterItsOwnUnitAttentionResends) {
    Bytes fw(100, 0x33);
    device.script = {checkCondition(0x06, 0x29, 0x00, 0x77)};
    FlashSESFirmware command(0x07, fw.data(), 100, 4096, 0);
    EXPECT_FALSE(run(command));
    // The + 1 is the first send, which is no resend: ten resends make eleven sends. The sense data
    // checked next is that of the answer on which the command gave up.
    EXPECT_EQ(device.sent.size(), retry::kEnclosureDownload.resends[static_cast<unsigned>(Transient::UnitAttention)] + 1);
    EXPECT_EQ(command.senseKey(), 0x06);
    EXPECT_EQ(command.senseInformation(), 0x77u);

    // Task set full goes on past an ordinary request's deadline, to the
    // download's own: 12000 resends 50 ms apart.
    Common::resetDebugLogForTesting();
    device.script = {taskSetFull()};
    device.sent.clear();
    // This clock starts at 0, while the fixture's already holds the waits for unit attention. Its
    // reading is therefore the waiting of the second command alone: 12000 * 50 = 600000 ms.
    testsupport::FakeClock fake;
    FlashSESFirmware full(0x07, fw.data(), 100, 4096, 0);
    full.setClock(fake);
    EXPECT_FALSE(full.execute(device));
    EXPECT_EQ(device.sent.size(), retry::kEnclosureDownload.resends[static_cast<unsigned>(Transient::TaskSetFull)] + 1);
    EXPECT_EQ(fake.monotonicMs(), retry::kEnclosureDownload.deadlineMs);
    EXPECT_GT(fake.monotonicMs(), retry::kRequest.deadlineMs);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(FlashSESFirmwareTest, SRecordsGoInChunksOfWholeRecords) {
    const std::string records =
        "S00F000068656C6C6F202020202000003C\r\n"
        "S3150000000000010203040506070809101112131415C0\r\n"
        "S70500000000FA\r\n";
    // The leading line end belongs to no record. It is skipped, and the offset in the CDB still
    // counts from the start of the image, so the first chunk goes out with offset 2.
    Bytes fw = text("\r\n" + records);
    FlashSESFirmware command(0x107, fw.data(), static_cast<std::uint32_t>(fw.size()), 4096, 0);
    EXPECT_TRUE(run(command));
    ASSERT_EQ(device.sent.size(), 1u);
    EXPECT_EQ(device.sent[0].cdb[1], 0x07);
    EXPECT_EQ(offsetOf(device.sent[0]), 2u);
    EXPECT_EQ(device.sent[0].dataOut, text(records));
    EXPECT_EQ(clock.sleeps(), 0u);
}

TEST_F(FlashSESFirmwareTest, SRecordImageEndingInAnEmptyLineStillSendsItsLastChunk) {
    // The second CR LF at the end makes an empty line. It must neither make the image malformed
    // nor be sent: the data stops after the S9 record's own line end.
    Bytes fw = text("S1050000AABB95\r\nS9030000FC\r\n\r\n");
    FlashSESFirmware command(0x10E, fw.data(), static_cast<std::uint32_t>(fw.size()), 4096, 0);
    EXPECT_TRUE(run(command));
    ASSERT_EQ(device.sent.size(), 1u);
    EXPECT_EQ(device.sent[0].cdb[1], 0x0E);
    EXPECT_EQ(device.sent[0].dataOut, text("S1050000AABB95\r\nS9030000FC\r\n"));
}

TEST_F(FlashSESFirmwareTest, LongSRecordImagesSplitNearTheChunkLimit) {
    // 400 records of 46 characters plus CR LF: 48 characters each.
    std::string all;
    for (int i = 0; i < 400; ++i) all += "S3150000000000010203040506070809101112131415C0\r\n";
    Bytes fw = text(all);
    // Transfer size 0 is accepted here because sRecordChunkLimit sizes the chunks of S-record
    // text; mode 0x07 refuses the same 0.
    FlashSESFirmware command(0x107, fw.data(), static_cast<std::uint32_t>(fw.size()), 0, 0);
    EXPECT_TRUE(run(command));
    ASSERT_EQ(device.sent.size(), 2u);
    // A chunk of 234 records (11232 characters) is still below the limit
    // and takes one more.
    EXPECT_EQ(offsetOf(device.sent[0]), 0u);
    // 235 * 48 = 11280 characters. The other 400 - 235 = 165 records, 7920 characters, make the
    // second chunk.
    EXPECT_EQ(lengthOf(device.sent[0]), 235u * 48);
    EXPECT_EQ(offsetOf(device.sent[1]), 235u * 48);
    EXPECT_EQ(lengthOf(device.sent[1]), 165u * 48);
}

TEST_F(FlashSESFirmwareTest, MalformedSRecordsAndOtherModesAreRefused) {
    struct Case {
        const char* name;
        std::uint32_t mode;
        std::string image;
    };
    // The refusal comes before the first send, so a good record ahead of a bad one does not go out
    // either. In "record past the end" the length 05 asks for ten hexadecimal digits and only
    // eight follow.
    const Case cases[] = {
        {"blank line between records", 0x107, "S1050000AABB95\r\n\r\n\r\nS9030000FC\r\n"},
        {"record length not hexadecimal", 0x107, "S1G50000AABB95\r\n"},
        {"record past the end", 0x107, "S9030000FC\r\nS1050000AABB"},
        {"only line ends", 0x10E, "\r\n"},
        {"unsupported mode", 0x06, "S1050000AABB95\r\n"},
        {"transfer size 0", 0x07, "S1050000AABB95\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.sent.clear();
        Bytes fw = text(c.image);
        FlashSESFirmware command(c.mode, fw.data(), static_cast<std::uint32_t>(fw.size()), 0, 0);
        EXPECT_FALSE(run(command));
        EXPECT_TRUE(device.sent.empty());
        // No device has answered, so the command's own low-level status is what tells the caller
        // of the refusal.
        EXPECT_EQ(command.lowLevelStatus(), Commands::downloadRefusedStatus);
    }
}

TEST(SRecordSplit, ChunkOffsetsFollowEachOther) {
    std::string all = "\n";
    for (int i = 0; i < 300; ++i) all += "S30D000000000102030405060708E0\n";
    Bytes fw(all.begin(), all.end());
    std::vector<FlashSESFirmware::Chunk> chunks;
    ASSERT_TRUE(FlashSESFirmware::splitSRecords(fw.data(), static_cast<std::uint32_t>(fw.size()), chunks));
    ASSERT_FALSE(chunks.empty());
    // The line end at the front is skipped, so the first chunk starts at 1. With 300 records of 30
    // characters plus LF the sum must end at 1 + 300 * 31 = 9301, the size of the image: nothing
    // is left out or sent twice.
    std::uint32_t expected = 1;
    for (const auto& c : chunks) {
        EXPECT_EQ(c.offset, expected);
        // A chunk takes another record while it is below the limit, so it can pass the limit by
        // less than one record of 31 characters.
        EXPECT_LT(c.length, FlashSESFirmware::sRecordChunkLimit + 40);
        expected += c.length;
    }
    EXPECT_EQ(expected, fw.size());
}

}  // namespace
