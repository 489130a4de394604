/*
 * Runs the firmware download commands against a scripted device that records each request and
 * answers from a list. The tests compare the recorded CDBs, lengths and data with ones built here
 * by hand, for segmented and whole-image modes, over SCSI WRITE BUFFER and over ATA DOWNLOAD
 * MICROCODE. They also check that a download which cannot be expressed in the CDB fails before
 * anything is sent. The last test crosses each kind of command with each temporary refusal and
 * each segment position.
 */
#include "varn/commands/firmware_download.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "scripted_scsi_device.h"
#include "varn/commands/flash_ses_firmware.h"

namespace {

using namespace commandstest;
using Bytes = std::vector<std::uint8_t>;

// Neighbouring bytes differ by 7, so data shifted by a byte does not compare equal.
Bytes image(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// Offset and length are 24-bit big-endian fields, and higher bits are cut off here. Offset 98304
// is 018000h and gives 01 80 00; length 1696 is 0006A0h and gives 00 06 A0.
Bytes writeBufferCdb(std::uint8_t mode, std::uint8_t bufferId, std::uint32_t offset, std::uint32_t length) {
    return {0x3B,
            mode,
            bufferId,
            static_cast<std::uint8_t>(offset >> 16),
            static_cast<std::uint8_t>(offset >> 8),
            static_cast<std::uint8_t>(offset),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length),
            0};
}

TEST(FlashPhysicalDriveFirmware, Mode7SendsSegmentsWithAdvancingOffsets) {
    Bytes fw = image(100000);
    ScriptedScsiDevice device;
    FlashPhysicalDriveFirmware command(0x07, fw.data(), 100000, 32768, 0);
    EXPECT_TRUE(command.execute(device));
    ASSERT_EQ(device.sent.size(), 4u);
    // 100000 bytes are three segments of 32768 and a rest of 1696, which starts at 3 * 32768 =
    // 98304.
    const std::uint32_t offsets[] = {0, 32768, 65536, 98304};
    for (int i = 0; i < 4; ++i) {
        std::uint32_t length = i < 3 ? 32768 : 1696;
        EXPECT_EQ(device.sent[i].cdb, writeBufferCdb(0x07, 0, offsets[i], length)) << i;
        EXPECT_EQ(device.sent[i].direction, DataOut);
        EXPECT_EQ(device.sent[i].dataOut, Bytes(fw.begin() + offsets[i], fw.begin() + offsets[i] + length)) << i;
    }

    // A whole number of segments: no empty last one; and the command can run again.
    device.sent.clear();
    FlashPhysicalDriveFirmware even(0x0E, fw.data(), 65536, 32768, 2);
    EXPECT_TRUE(even.execute(device));
    EXPECT_TRUE(even.execute(device));
    ASSERT_EQ(device.sent.size(), 4u);
    EXPECT_EQ(device.sent[1].cdb, writeBufferCdb(0x0E, 2, 32768, 32768));
    // The third request opens the second run, so its offset has to be back at 0 and not go on from
    // 65536.
    EXPECT_EQ(device.sent[2].cdb, writeBufferCdb(0x0E, 2, 0, 32768));
}

TEST(FlashPhysicalDriveFirmware, WholeImageModesSendOnce) {
    Bytes fw = image(5000);
    for (std::uint8_t mode : {0x04, 0x05}) {
        ScriptedScsiDevice device;
        // The transfer size of 1024 must have no effect in these modes: all 5000 bytes go out in
        // one request at offset 0.
        FlashPhysicalDriveFirmware command(mode, fw.data(), 5000, 1024, 0);
        EXPECT_TRUE(command.execute(device));
        ASSERT_EQ(device.sent.size(), 1u);
        EXPECT_EQ(device.sent[0].cdb, writeBufferCdb(mode, 0, 0, 5000));
        EXPECT_EQ(device.sent[0].dataOut, fw);
    }
    // Activation of deferred microcode carries no data.
    ScriptedScsiDevice device;
    // A null image with length 0 is accepted for this mode, whereas the data modes refuse it.
    FlashPhysicalDriveFirmware activate(0x0F, nullptr, 0, 32768, 0);
    EXPECT_TRUE(activate.execute(device));
    EXPECT_EQ(device.sent[0].cdb, writeBufferCdb(0x0F, 0, 0, 0));
    EXPECT_EQ(device.sent[0].direction, NoData);
}

TEST(FlashPhysicalDriveFirmware, AFailedSegmentEndsTheDownload) {
    Bytes fw = image(100000);
    ScriptedScsiDevice device;
    // The second of four segments fails with a sense that is no reason to try again, so the count
    // stops at two: no resend and no third segment.
    device.script = {good(), checkCondition(0x05, 0x26, 0x00)};
    FlashPhysicalDriveFirmware command(0x07, fw.data(), 100000, 32768, 0);
    EXPECT_FALSE(command.execute(device));
    EXPECT_EQ(device.sent.size(), 2u);
    // Delivered means that the device answered, even with an error; a download refused before
    // sending reports false.
    EXPECT_TRUE(command.delivered());
    EXPECT_EQ(command.senseKey(), 0x05);
    EXPECT_EQ(command.asc(), 0x26);
}

TEST(FlashPhysicalDriveFirmware, DownloadsItCannotCarryAreRefused) {
    Bytes fw = image(4096);
    struct Case {
        const char* name;
        std::uint32_t mode;
        std::uint8_t* image;
        std::uint32_t length;
        std::uint32_t transferSize;
    };
    // With segments of 800000h, the third one of a 1000001h image would start at 1000000h, which
    // needs 25 bits. The first two would fit, so the whole download has to be checked before the
    // first request. The lengths in the last two cases are far larger than the 4096 bytes behind
    // the pointer, so the refusal must also come before the image is read.
    const Case cases[] = {
        {"mode 2", 0x02, fw.data(), 4096, 1024},
        {"mode 0Dh", 0x0D, fw.data(), 4096, 1024},
        {"transfer size 0", 0x07, fw.data(), 4096, 0},
        {"empty image", 0x07, fw.data(), 0, 1024},
        {"no image", 0x06, nullptr, 4096, 1024},
        {"offset beyond 24 bits", 0x07, fw.data(), 0x01000001, 0x00800000},
        {"whole image beyond 24 bits", 0x05, fw.data(), 0x01000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedScsiDevice device;
        FlashPhysicalDriveFirmware command(c.mode, c.image, c.length, c.transferSize, 0);
        EXPECT_FALSE(command.execute(device));
        EXPECT_TRUE(device.sent.empty());
        EXPECT_FALSE(command.delivered());
        // Nothing reached the device, so there is no SCSI status to go by; this value tells the
        // caller that the command itself refused.
        EXPECT_EQ(command.lowLevelStatus(), Commands::downloadRefusedStatus);
        EXPECT_NE(command.statusString(), "ATTR_VALUE_STATUS_SUCCESS");
    }
}

// ATA PASS-THROUGH (16) with command 92h. Block count and offset are in units of 512 bytes and are
// split over separate bytes: count low in byte 6, count high in byte 8, offset low in byte 10 and
// offset high in byte 12. A count of 0100h therefore gives 00 in byte 6 and 01 in byte 8.
Bytes downloadMicrocodeCdb(std::uint8_t subcommand, std::uint16_t blocks, std::uint16_t offsetBlocks) {
    return {0x85, 0x0A, 0x06, 0x00, subcommand, 0x00, static_cast<std::uint8_t>(blocks), 0x00,
            static_cast<std::uint8_t>(blocks >> 8), 0x00, static_cast<std::uint8_t>(offsetBlocks), 0x00,
            static_cast<std::uint8_t>(offsetBlocks >> 8), 0x00, 0x92, 0x00};
}

TEST(FlashATAPhysicalDriveFirmware, Mode3SendsBlockSegments) {
    Bytes fw = image(1536);
    ScriptedScsiDevice device;
    FlashATAPhysicalDriveFirmware command(0x03, fw.data(), 1536, 512);
    EXPECT_TRUE(command.execute(device));
    ASSERT_EQ(device.sent.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(device.sent[i].cdb, downloadMicrocodeCdb(0x03, 1, static_cast<std::uint16_t>(i))) << i;
        EXPECT_EQ(device.sent[i].dataLength, 512u);
        EXPECT_EQ(device.sent[i].direction, DataOut);
    }

    // Large counts and offsets spread over count / LBA low and LBA mid / high.
    Bytes big = image(100352);  // 196 blocks
    device.sent.clear();
    // The transfer size is 126976 bytes, or 248 blocks, more than the image has, so a segmented
    // mode also ends up with a single request.
    FlashATAPhysicalDriveFirmware segmented(0x0E, big.data(), 100352, 0x20000 - 512 * 8);
    EXPECT_TRUE(segmented.execute(device));
    ASSERT_EQ(device.sent.size(), 1u);
    FlashATAPhysicalDriveFirmware whole(0x07, big.data(), 100352, 0);
    EXPECT_TRUE(whole.execute(device));
    EXPECT_EQ(device.sent[1].cdb, downloadMicrocodeCdb(0x07, 196, 0));
    // Each half is 131072 bytes, or 100h blocks. The low bytes of count and offset are then zero,
    // so the second CDB is right only if the high bytes are filled in.
    Bytes huge(0x20000 * 2);
    device.sent.clear();
    FlashATAPhysicalDriveFirmware wide(0x03, huge.data(), 0x40000, 0x20000);
    EXPECT_TRUE(wide.execute(device));
    ASSERT_EQ(device.sent.size(), 2u);
    EXPECT_EQ(device.sent[1].cdb, downloadMicrocodeCdb(0x03, 0x100, 0x100));
}

TEST(FlashATAPhysicalDriveFirmware, DownloadsItCannotCarryAreRefused) {
    Bytes fw = image(4096);
    struct Case {
        const char* name;
        std::uint32_t mode;
        std::uint32_t length;
        std::uint32_t transferSize;
    };
    // Lengths are counted in blocks of 512: 4000 and 1000 bytes are no whole number of them.
    // Transfer size 0 is refused in a segmented mode but allowed in mode 07h, so the last case
    // fails for its image length alone.
    const Case cases[] = {
        {"subcommand 1", 0x01, 4096, 512},
        {"image not whole blocks", 0x03, 4000, 512},
        {"transfer size not whole blocks", 0x03, 4096, 1000},
        {"transfer size 0", 0x0E, 4096, 0},
        {"whole image not whole blocks", 0x07, 4000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedScsiDevice device;
        FlashATAPhysicalDriveFirmware command(c.mode, fw.data(), c.length, c.transferSize);
        EXPECT_FALSE(command.execute(device));
        EXPECT_TRUE(device.sent.empty());
        EXPECT_EQ(command.lowLevelStatus(), Commands::downloadRefusedStatus);
    }
}

}  // namespace

namespace {

// A device that did not take a segment (busy, task set full, unit
// attention, becoming ready) is sent that same segment again: whole, at its
// own offset, before the next; the driver that wrote its count of moved
// bytes into the request does not shorten the resend. Every download road
// alike.
TEST(FirmwareDownloads, ASegmentTheDeviceDidNotTakeIsSentAgainWholeAtItsOwnOffset) {
    struct Answered {
        const char* name;
        Answer answer;
    };
    std::vector<Answered> answers = {{"busy", busy()},
                                     {"task set full", taskSetFull()},
                                     {"unit attention", checkCondition(0x06, 0x29, 0x00)},
                                     {"becoming ready", checkCondition(0x02, 0x04, 0x01)}};
    // The commands made here keep a pointer into the bytes passed in, so those bytes must outlive
    // the command. The image of 3000 bytes gives segments of 1024, 1024 and 952; the ATA ones use
    // 3072 because they need whole blocks.
    struct Road {
        const char* name;
        std::function<std::unique_ptr<ScsiCommand>(Bytes&)> make;
        std::size_t segments;
    };
    const Road roads[] = {
        {"WRITE BUFFER mode 07h",
         [](Bytes& fw) { return std::make_unique<FlashPhysicalDriveFirmware>(0x07, fw.data(), 3000, 1024, 0); }, 3},
        {"WRITE BUFFER mode 0Eh",
         [](Bytes& fw) { return std::make_unique<FlashPhysicalDriveFirmware>(0x0E, fw.data(), 3000, 1024, 0); }, 3},
        {"DOWNLOAD MICROCODE mode 03h",
         [](Bytes& fw) { return std::make_unique<FlashATAPhysicalDriveFirmware>(0x03, fw.data(), 3072, 1024); }, 3},
        {"DOWNLOAD MICROCODE mode 0Eh",
         [](Bytes& fw) { return std::make_unique<FlashATAPhysicalDriveFirmware>(0x0E, fw.data(), 3072, 1024); }, 3},
        {"enclosure WRITE BUFFER mode 0Eh",
         [](Bytes& fw) { return std::make_unique<FlashSESFirmware>(0x0E, fw.data(), 3000, 1024, 0); }, 3},
    };
    for (const Road& road : roads) {
        for (const Answered& a : answers) {
            // Each position is refused in turn, the first and the shorter last one included, since
            // a resend might go wrong just at the ends.
            for (std::size_t refused = 0; refused < road.segments; ++refused) {
                SCOPED_TRACE(std::string(road.name) + ", " + a.name + " on segment " + std::to_string(refused));
                Bytes fw = image(3072);
                ScriptedScsiDevice device;
                Answer notTaken = a.answer;
                // The driver reports that it moved 0 bytes. A command that took its length for the
                // resend from that field would send an empty segment.
                notTaken.dataLengthBack = 0;
                // One answer more than there are segments, because the refused one is asked for
                // twice: three segments make four requests.
                device.script.assign(road.segments + 1, good());
                device.script[refused] = notTaken;
                // Waits between tries run on this clock, so they take no real time. It is declared
                // before the command that uses it and so outlives it.
                testsupport::FakeClock clock;
                std::unique_ptr<ScsiCommand> command = road.make(fw);
                command->setClock(clock);
                EXPECT_TRUE(command->execute(device));
                // What a device that takes every segment at once is sent,
                // with the refused one twice.
                ScriptedScsiDevice clean;
                std::unique_ptr<ScsiCommand> twin = road.make(fw);
                twin->setClock(clock);
                EXPECT_TRUE(twin->execute(clean));
                ASSERT_EQ(clean.sent.size(), road.segments);
                std::vector<Sent> expected = clean.sent;
                // With segment 1 refused, the expected order is 0, 1, 1, 2.
                expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(refused), clean.sent[refused]);
                ASSERT_EQ(device.sent.size(), expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    EXPECT_EQ(device.sent[i].cdb, expected[i].cdb) << i;
                    EXPECT_EQ(device.sent[i].dataLength, expected[i].dataLength) << i;
                    EXPECT_EQ(device.sent[i].dataOut, expected[i].dataOut) << i;
                    // Sense left over from the refused try could otherwise be taken for the answer
                    // to the resend.
                    EXPECT_TRUE(device.sent[i].senseClear) << i;
                }
            }
        }
    }
}

}  // namespace
