/*
 * Sends SCSI commands to a simulated SAS drive and compares data, status and sense bytes with the
 * expected layouts, from inquiry, capacity, mode and log pages to firmware downloads. Tests on the
 * fixture keep one drive for their whole length, so download segments build up in it until an
 * activation changes the revision that INQUIRY reports. The state tests put a store and a drive in
 * an inner block, let both go, and open the same file again, which stands for a power cycle. The
 * fault test goes through the target directory instead, where a scenario fault can answer before
 * the drive does.
 */
#include "sim/storage/sas_drive_model.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "scsi_exchanges.h"
#include "sim/state_store.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/target_directory.h"

namespace {

using namespace simtest;
using sim::storage::SasDriveConfig;
using sim::storage::SasDriveModel;

constexpr std::uint8_t kGood = 0x00;
constexpr std::uint8_t kCheckCondition = 0x02;

class SasDrive : public ::testing::Test {
protected:
    // Takes the exchange by value and returns the executed copy, so a command can be written as a
    // temporary. The drive is the fixture's own, so what one command changes is there for the
    // next.
    ScsiExchange run(ScsiExchange e) {
        drive.execute(e);
        return e;
    }
    // Asks the drive anew on each call, so it shows the revision an initiator would see at that
    // moment: bytes 32 to 35 of the standard data.
    std::string inquiryRevision() {
        ScsiExchange e = run(dataIn({0x12, 0, 0, 0, 96, 0}));
        return text(e.dataIn, 32, 4);
    }

    // Has to stay above `drive`, which is initialised from it in declaration order. The defaults
    // supply the product ZT1200SAS and the revision A001 that the tests expect.
    SasDriveConfig config;
    SasDriveModel drive{config};
};

TEST_F(SasDrive, StandardInquiryFollowsTheLayout) {
    ScsiExchange e = run(dataIn({0x12, 0x00, 0x00, 0x00, 0x60, 0x00}));
    ASSERT_EQ(e.status, kGood);
    ASSERT_EQ(e.dataIn.size(), 96u);
    EXPECT_EQ(e.dataIn[0], 0x00);   // direct access block device
    EXPECT_EQ(e.dataIn[3] & 0x0F, 2);  // response data format
    // Counts the bytes after byte 4: 96 - 5 = 91.
    EXPECT_EQ(e.dataIn[4], 91);     // additional length
    EXPECT_EQ(e.dataIn[6] & 0x10, 0x10);  // MULTIP
    EXPECT_EQ(text(e.dataIn, 8, 8), "ZENTARO ");
    EXPECT_EQ(text(e.dataIn, 16, 16), "ZT1200SAS       ");
    EXPECT_EQ(text(e.dataIn, 32, 4), "A001");

    // The allocation length cuts the data; a page code without EVPD is an error.
    EXPECT_EQ(run(dataIn({0x12, 0, 0, 0, 36, 0})).dataIn.size(), 36u);
    ScsiExchange bad = run(dataIn({0x12, 0x00, 0x80, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(bad.status, kCheckCondition);
    // C0h marks the field pointer as valid and as pointing into the command; 0002h is byte 2, the
    // page code.
    EXPECT_EQ(senseOf(bad), sense(0x05, 0x24, 0x00, {0xC0, 0x00, 0x02}));
}

TEST_F(SasDrive, VitalProductDataPages) {
    ScsiExchange list = run(dataIn({0x12, 0x01, 0x00, 0x00, 0xFF, 0x00}));
    // Byte 3 counts the six page codes behind the four-byte header.
    EXPECT_EQ(list.dataIn, (Bytes{0x00, 0x00, 0x00, 0x06, 0x00, 0x80, 0x83, 0x86, 0xB1, 0xD0}));

    ScsiExchange serial = run(dataIn({0x12, 0x01, 0x80, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(slice(serial.dataIn, 0, 4), (Bytes{0x00, 0x80, 0x00, 10}));
    EXPECT_EQ(text(serial.dataIn, 4, 10), "ZT00000001");

    ScsiExchange ids = run(dataIn({0x12, 0x01, 0x83, 0x00, 0x9D, 0x00}));
    // Three designators of 12 bytes and one of 8 give the 44 in the header. The allocation length
    // 9Dh is larger than the 48 bytes in total, so nothing is cut off.
    const Bytes expected = {
        0x00, 0x83, 0x00, 0x2C,                                                  // header, 44 bytes of designators
        0x01, 0x03, 0x00, 0x08, 0x50, 0x00, 0xB5, 0xA0, 0x00, 0x00, 0x00, 0x10,  // LU, NAA
        0x61, 0x93, 0x00, 0x08, 0x50, 0x00, 0xB5, 0xA0, 0x00, 0x00, 0x00, 0x11,  // SAS target port, NAA, PIV
        0x61, 0x94, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,                          // relative target port 1
        0x61, 0xA3, 0x00, 0x08, 0x50, 0x00, 0xB5, 0xA0, 0x00, 0x00, 0x00, 0x13,  // target device name
    };
    EXPECT_EQ(ids.dataIn, expected);

    ScsiExchange b1 = run(dataIn({0x12, 0x01, 0xB1, 0x00, 0x40, 0x00}));
    // 3Ch is 60 bytes after the header, 64 in all, just the 40h asked for. 2710h is a rotation
    // rate of 10000.
    EXPECT_EQ(slice(b1.dataIn, 0, 8), (Bytes{0x00, 0xB1, 0x00, 0x3C, 0x27, 0x10, 0x00, 0x02}));

    ScsiExchange none = run(dataIn({0x12, 0x01, 0xC7, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(senseOf(none), sense(0x05, 0x24, 0x00, {0xC0, 0x00, 0x02}));
}

TEST_F(SasDrive, CapacitiesAndReads) {
    ScsiExchange c10 = run(dataIn({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The address is that of the last block, not the number of blocks; the mode block descriptor
    // in the next test gives the count, one higher at 8BBA0CB0h. 200h is the block length of 512.
    EXPECT_EQ(c10.dataIn, (Bytes{0x8B, 0xBA, 0x0C, 0xAF, 0x00, 0x00, 0x02, 0x00}));
    ScsiExchange c16 = run(dataIn({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}));
    ASSERT_EQ(c16.dataIn.size(), 32u);
    EXPECT_EQ(slice(c16.dataIn, 0, 12), (Bytes{0, 0, 0, 0, 0x8B, 0xBA, 0x0C, 0xAF, 0, 0, 0x02, 0}));

    ScsiExchange read = run(dataIn({0x28, 0, 0, 0, 0x01, 0x00, 0, 0, 2, 0}, 1024));
    ASSERT_EQ(read.dataIn.size(), 1024u);
    // Blocks never written read back with their own address in the first eight bytes, so the two
    // blocks from 100h show 100h and, 512 bytes on, 101h. A wrong start or block size would be
    // visible.
    EXPECT_EQ(slice(read.dataIn, 0, 8), (Bytes{0, 0, 0, 0, 0, 0, 0x01, 0x00}));
    EXPECT_EQ(slice(read.dataIn, 512, 8), (Bytes{0, 0, 0, 0, 0, 0, 0x01, 0x01}));
    // Starts on the last block and asks for two, so the start is valid and the second block is
    // past the end. The whole command is refused.
    ScsiExchange beyond = run(dataIn({0x88, 0, 0, 0, 0, 0, 0x8B, 0xBA, 0x0C, 0xAF, 0, 0, 0, 2, 0, 0}, 1024));
    EXPECT_EQ(senseOf(beyond), sense(0x05, 0x21, 0x00));
}

TEST_F(SasDrive, ModeAndLogPages) {
    // MODE SENSE(10), caching page, no block descriptors.
    ScsiExchange caching = run(dataIn({0x5A, 0x08, 0x08, 0x00, 0, 0, 0, 0x00, 0xFF, 0}));
    // An eight-byte header and the 20-byte page. The mode data length of 26 leaves out its own two
    // bytes, and the page's 12h counts the 18 bytes after its first two.
    ASSERT_EQ(caching.dataIn.size(), 28u);
    EXPECT_EQ(slice(caching.dataIn, 0, 8), (Bytes{0x00, 26, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(slice(caching.dataIn, 8, 3), (Bytes{0x88, 0x12, 0x00}));
    // MODE SENSE(6) with the block descriptor, control page.
    ScsiExchange control = run(dataIn({0x1A, 0x00, 0x0A, 0x00, 0xFF, 0}));
    // Four header bytes, eight of block descriptor and a 12-byte page make 24; the one-byte length
    // field leaves itself out, hence 23.
    EXPECT_EQ(slice(control.dataIn, 0, 4), (Bytes{23, 0x00, 0x10, 0x08}));
    EXPECT_EQ(slice(control.dataIn, 4, 8), (Bytes{0x8B, 0xBA, 0x0C, 0xB0, 0x00, 0x00, 0x02, 0x00}));
    EXPECT_EQ(slice(control.dataIn, 12, 3), (Bytes{0x8A, 0x0A, 0x00}));
    // CDh is C0h with 08h for a valid bit pointer and 5 for the bit: the error is in the page code
    // field of byte 2, whose top bit is bit 5.
    EXPECT_EQ(senseOf(run(dataIn({0x1A, 0x08, 0x19, 0x00, 0xFF, 0}))), sense(0x05, 0x24, 0x00, {0xCD, 0x00, 0x02}));

    ScsiExchange pages = run(dataIn({0x4D, 0, 0x00, 0, 0, 0, 0, 0x01, 0x00, 0}));
    EXPECT_EQ(pages.dataIn, (Bytes{0x00, 0x00, 0x00, 0x04, 0x00, 0x0D, 0x15, 0x2F}));
    // 55h is page 15h with page control 01b in the top two bits; the reply's first byte carries
    // the page code alone. The 14h asked for is the four-byte header and the 10h bytes it
    // announces.
    ScsiExchange scan = run(dataIn({0x4D, 0, 0x55, 0, 0, 0, 0, 0x00, 0x14, 0}));
    ASSERT_EQ(scan.dataIn.size(), 20u);
    EXPECT_EQ(slice(scan.dataIn, 0, 8), (Bytes{0x15, 0x00, 0x00, 0x10, 0x00, 0x00, 0x03, 0x0C}));
    EXPECT_EQ(big32(scan.dataIn, 8), 0u);
    // A parameter pointer past the last parameter.
    EXPECT_EQ(senseOf(run(dataIn({0x4D, 0, 0x6F, 0, 0, 0, 0x04, 0x01, 0x00, 0}))), sense(0x05, 0x24, 0x00, {0xC0, 0x00, 0x05}));
}

// The download properties: VPD page D0h (the buffer in KiB at 10, the
// WRITE BUFFER modes the drive takes at 53, 0Fh, 0Eh, 07h and 05h: 1Bh, with
// the scenario's TFWDL and FFWDL flags in bits 7 and 6) and the same flags
// in mode page 09h (byte 22 of the MODE SENSE(10) reply without block
// descriptors).
TEST(SasDriveDownloadProperties, PageD0hAndModePage09hFollowTheScenario) {
    struct Case {
        bool tfwdl, ffwdl;
        std::uint8_t byte53;
    };
    for (const Case& c : {Case{false, false, 0x1B}, Case{true, false, 0x9B}, Case{false, true, 0x5B}}) {
        SasDriveConfig config;
        // The page gives this in KiB: 200000h / 400h = 800h, read below as 08 00.
        config.firmwareCapacity = 0x200000;
        config.tfwdl = c.tfwdl;
        config.ffwdl = c.ffwdl;
        SasDriveModel drive(config);
        ScsiExchange d0 = dataIn({0x12, 0x01, 0xD0, 0x00, 60, 0x00});
        drive.execute(d0);
        ASSERT_EQ(d0.status, kGood);
        ASSERT_EQ(d0.dataIn.size(), 60u);
        // 38h is 56 bytes after the header, so the page fills the 60 bytes asked for exactly.
        EXPECT_EQ(slice(d0.dataIn, 0, 4), (Bytes{0x00, 0xD0, 0x00, 0x38}));
        EXPECT_EQ(slice(d0.dataIn, 10, 2), (Bytes{0x08, 0x00}));  // 2048 KiB
        EXPECT_EQ(d0.dataIn[41], 0x00);
        EXPECT_EQ(d0.dataIn[53], c.byte53);

        ScsiExchange mode = dataIn({0x5A, 0x08, 0x09, 0x00, 0, 0, 0, 0x00, 24, 0});
        drive.execute(mode);
        ASSERT_EQ(mode.status, kGood);
        ASSERT_EQ(mode.dataIn.size(), 24u);
        EXPECT_EQ(slice(mode.dataIn, 0, 2), (Bytes{0x00, 22}));  // mode data length
        EXPECT_EQ(slice(mode.dataIn, 8, 2), (Bytes{0x09, 0x0E}));
        // The mask leaves the two flag bits and drops the mode bits: 9Bh gives 80h, 5Bh gives 40h
        // and 1Bh gives 0. Byte 22 is byte 14 of the page, behind the eight-byte header.
        EXPECT_EQ(mode.dataIn[22], c.byte53 & 0xC0);
        // Nothing of it can be changed.
        ScsiExchange changeable = dataIn({0x5A, 0x08, 0x49, 0x00, 0, 0, 0, 0x00, 24, 0});
        drive.execute(changeable);
        // Status and size are not asserted for this reply, so at() is used: it throws on a short
        // one where [] would read past its end.
        EXPECT_EQ(changeable.dataIn.at(22), 0x00);
    }
}

TEST_F(SasDrive, ReportsItsOperationCodes) {
    ScsiExchange all = run(dataIn({0xA3, 0x0C, 0x00, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0}));
    ASSERT_EQ(all.status, kGood);
    const std::uint32_t length = big32(all.dataIn, 0);
    // A length that is no multiple of eight would leave the walk below with a partial descriptor
    // at its end.
    ASSERT_EQ(length % 8, 0u);
    ASSERT_EQ(all.dataIn.size(), 4 + length);
    bool sawWriteBuffer = false, sawReadCapacity16 = false;
    for (std::size_t at = 4; at < all.dataIn.size(); at += 8) {
        Bytes d = slice(all.dataIn, at, 8);
        // Byte 5 tells whether the service action in bytes 2 and 3 counts, and bytes 6 and 7 hold
        // the command length. 3Bh is listed without a service action and with ten bytes, 9Eh with
        // 10h and sixteen. A later descriptor with the same opcode overwrites the result.
        if (d[0] == 0x3B) sawWriteBuffer = d[5] == 0x00 && d[6] == 0 && d[7] == 10;
        if (d[0] == 0x9E) sawReadCapacity16 = d[3] == 0x10 && d[5] == 0x01 && d[7] == 16;
    }
    EXPECT_TRUE(sawWriteBuffer);
    EXPECT_TRUE(sawReadCapacity16);

    ScsiExchange one = run(dataIn({0xA3, 0x0C, 0x01, 0x12, 0, 0, 0, 0, 0x01, 0x00, 0, 0}));
    // 03h says the command is supported, and 0006h is both its length and the number of usage
    // bytes that follow, the first being the opcode itself.
    EXPECT_EQ(one.dataIn, (Bytes{0x00, 0x03, 0x00, 0x06, 0x12, 0x01, 0xFF, 0xFF, 0xFF, 0x04}));
    // Asking about an opcode the drive lacks is answered with 01h and no usage data. Sending that
    // opcode, at the end of the test, is what gives the 20h error.
    ScsiExchange unknown = run(dataIn({0xA3, 0x0C, 0x01, 0xC0, 0, 0, 0, 0, 0x01, 0x00, 0, 0}));
    EXPECT_EQ(unknown.dataIn, (Bytes{0x00, 0x01, 0x00, 0x00}));
    // 9Eh has service actions: asking without one is an error, with one it is answered.
    EXPECT_EQ(senseOf(run(dataIn({0xA3, 0x0C, 0x01, 0x9E, 0, 0, 0, 0, 0x01, 0x00, 0, 0}))).asc, 0x24);
    ScsiExchange withAction = run(dataIn({0xA3, 0x0C, 0x02, 0x9E, 0x00, 0x10, 0, 0, 0x01, 0x00, 0, 0}));
    EXPECT_EQ(slice(withAction.dataIn, 0, 5), (Bytes{0x00, 0x03, 0x00, 0x10, 0x9E}));
    EXPECT_EQ(senseOf(run(noData({0xC0, 0, 0, 0, 0, 0}))), sense(0x05, 0x20, 0x00));
}

// Checks the revision before each segment, so an activation that came too early would fail in the
// round after it.
TEST_F(SasDrive, Mode7SegmentsActivateTheImageRevisionAtTheLastOne) {
    Bytes image = sim::storage::makeTestImage("B002", 100000);
    const std::uint32_t offsets[] = {0, 32768, 65536, 98304};
    for (std::uint32_t offset : offsets) {
        EXPECT_EQ(inquiryRevision(), "A001");
        // Three full segments cover 98304 bytes, which leaves 100000 - 98304 = 1696 for the last,
        // the length checked at the end.
        std::uint32_t n = std::min<std::uint32_t>(32768, 100000 - offset);
        ScsiExchange e = run(dataOut(writeBufferCdb(0x07, offset, n), slice(image, offset, n)));
        EXPECT_EQ(e.status, kGood) << offset;
    }
    EXPECT_EQ(inquiryRevision(), "B002");
    EXPECT_EQ(drive.revision(), "B002");
    // The received image and the list of segments can still be read after the activation.
    EXPECT_EQ(drive.firmware().download().received(), image);
    ASSERT_EQ(drive.firmware().download().segments().size(), 4u);
    EXPECT_EQ(drive.firmware().download().segments()[3].length, 1696u);
}

TEST_F(SasDrive, SegmentsAreCheckedAsADriveChecksThem) {
    Bytes image = sim::storage::makeTestImage("B002", 8192);
    auto segment = [&](std::uint8_t mode, std::uint32_t offset, std::uint32_t n) {
        return run(dataOut(writeBufferCdb(mode, offset, n), slice(image, offset, n)));
    };
    struct Case {
        const char* name;
        // A function and not a finished exchange: the commands may run only after the loop has
        // sent the first segment, not while the table is being built.
        std::function<ScsiExchange()> second;
        Sense expected;
    };
    // With 2048 bytes received the next segment has to start at 2048, so 4096 leaves a gap and
    // 1024 overlaps. The sense bytes point at the offending command field: byte 3 for the offset,
    // byte 6 for the length, and byte 1 with bit 4 (CCh) for the mode.
    const Case cases[] = {
        {"gap", [&] { return segment(0x07, 4096, 1024); }, sense(0x05, 0x24, 0x00, {0xC0, 0x00, 0x03})},
        {"overlap", [&] { return segment(0x07, 1024, 1024); }, sense(0x05, 0x24, 0x00, {0xC0, 0x00, 0x03})},
        {"another download mode", [&] { return segment(0x0E, 2048, 1024); }, sense(0x05, 0x24, 0x00, {0xCC, 0x00, 0x01})},
        {"off the offset boundary", [&] { return segment(0x07, 2048 + 100, 512); }, sense(0x05, 0x24, 0x00, {0xC0, 0x00, 0x03})},
        {"beyond the buffer", [&] { return run(dataOut(writeBufferCdb(0x07, 2048, 0x800000), Bytes(0x800000))); },
         sense(0x05, 0x24, 0x00, {0xC0, 0x00, 0x06})},
        {"data mode", [&] { return segment(0x02, 2048, 1024); }, sense(0x05, 0x24, 0x00, {0xCC, 0x00, 0x01})},
        {"less data than announced", [&] { return run(dataOut(writeBufferCdb(0x07, 2048, 1024), Bytes(100))); },
         sense(0x0B, 0x4B, 0x00)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Offset 0 starts a new download, so the rounds can share one drive.
        ASSERT_EQ(segment(0x07, 0, 2048).status, kGood);
        ScsiExchange e = c.second();
        EXPECT_EQ(e.status, kCheckCondition);
        EXPECT_EQ(senseOf(e), c.expected);
        // The download in progress is still there.
        EXPECT_EQ(segment(0x07, 2048, 6144).status, kGood);
        EXPECT_EQ(drive.revision(), "B002");
    }
}

TEST_F(SasDrive, ImagesThatAreNotForThisDriveAreRefused) {
    Bytes foreign = sim::storage::makeTestImage("C003", 4096, "OTHER DRIVE");
    ScsiExchange wrongProduct = run(dataOut(writeBufferCdb(0x05, 0, 4096), foreign));
    // 80h without the 40h bit points into the data sent, not the command: 14h is byte 20 of the
    // image for the wrong product, while the garbage is refused at byte 0.
    EXPECT_EQ(senseOf(wrongProduct), sense(0x05, 0x26, 0x00, {0x80, 0x00, 0x14}));
    Bytes garbage(4096, 0x5A);
    EXPECT_EQ(senseOf(run(dataOut(writeBufferCdb(0x07, 0, 4096), garbage))), sense(0x05, 0x26, 0x00, {0x80, 0x00, 0x00}));
    Bytes mine = sim::storage::makeTestImage("C003", 4096, "ZT1200SAS");
    // An image for the right product goes in straight after the two refusals, so they leave
    // nothing behind that blocks a download.
    EXPECT_EQ(run(dataOut(writeBufferCdb(0x05, 0, 4096), mine)).status, kGood);
    EXPECT_EQ(inquiryRevision(), "C003");
}

TEST_F(SasDrive, DeferredDownloadWaitsForActivation) {
    // Nothing has been deferred yet, so activation is a command out of sequence.
    EXPECT_EQ(senseOf(run(noData(writeBufferCdb(0x0F, 0, 0)))), sense(0x05, 0x2C, 0x00));
    Bytes image = sim::storage::makeTestImage("D004", 4096);
    ASSERT_EQ(run(dataOut(writeBufferCdb(0x0E, 0, 2048), slice(image, 0, 2048))).status, kGood);
    ASSERT_EQ(run(dataOut(writeBufferCdb(0x0E, 2048, 2048), slice(image, 2048, 2048))).status, kGood);
    // The image is complete at this point, yet the old revision runs until mode 0Fh; in mode 07h
    // the last segment would have switched it.
    EXPECT_EQ(inquiryRevision(), "A001");
    ASSERT_EQ(run(noData(writeBufferCdb(0x0F, 0, 0))).status, kGood);
    EXPECT_EQ(inquiryRevision(), "D004");
}

TEST(SasDriveState, SavedDownloadsOutliveTheModel) {
    testsupport::ScratchDir dir;
    const std::string path = dir.file("state.json");
    SasDriveConfig config;
    {
        // Declared before the drive that holds a pointer to it, so it is destroyed after the
        // drive. Both are gone before the file is opened again below.
        sim::StateStore store(path);
        SasDriveModel drive(config, &store);
        Bytes image = sim::storage::makeTestImage("B002", 4096);
        ScsiExchange e = dataOut(writeBufferCdb(0x05, 0, 4096), image);
        drive.execute(e);
        ASSERT_EQ(e.status, 0);
        // Mode 06h activates without saving.
        Bytes other = sim::storage::makeTestImage("X009", 4096);
        ScsiExchange temporary = dataOut(writeBufferCdb(0x06, 0, 4096), other);
        drive.execute(temporary);
        ASSERT_EQ(temporary.status, 0);
        EXPECT_EQ(drive.revision(), "X009");
    }
    sim::StateStore reloaded(path);
    SasDriveModel drive(config, &reloaded);
    // X009 was running when the first drive went away, but the store still names the image saved
    // with mode 05h.
    EXPECT_EQ(drive.revision(), "B002");
    EXPECT_EQ(reloaded.get(SasDriveModel::stateKey(config))["revision"], "B002");
    // Another drive of the scenario is not touched.
    SasDriveConfig second = config;
    // The logical unit name is the one thing that differs, and it is enough to keep this drive off
    // the first one's entry, so it starts on its default A001.
    second.logicalUnitName = {0x50, 0x00, 0xB5, 0xA0, 0x00, 0x00, 0x00, 0x20};
    EXPECT_EQ(SasDriveModel(second, &reloaded).revision(), "A001");
}

// An update a RAID controller holds for the drive: the drive keeps running
// its firmware, its entry names the held revision, and the next run of the
// machine (a power cycle, at which the controller applies it) starts on it.
TEST(SasDriveState, AnUpdateTheControllerHoldsRunsAfterAPowerCycle) {
    testsupport::ScratchDir dir;
    const std::string path = dir.file("state.json");
    SasDriveConfig config;
    const std::string key = SasDriveModel::stateKey(config);
    {
        sim::StateStore store(path);
        SasDriveModel drive(config, &store);
        // Passed with trailing blanks, as a padded revision field would be; the entry below holds
        // it without them.
        drive.deviceFirmware().holdUpdate("B002    ");
        EXPECT_EQ(drive.revision(), "A001");
        EXPECT_EQ(store.get(key),
                  (nlohmann::json{{"revision", "A001"}, {"pendingRevision", "B002"}, {"pendingOnController", true}}));
        // Dropping the update takes both pending members out of the entry. It is then held once
        // more, so that the second run has something to apply.
        drive.deviceFirmware().dropHeldUpdate();
        EXPECT_EQ(store.get(key), (nlohmann::json{{"revision", "A001"}}));
        drive.deviceFirmware().holdUpdate("B002");
    }
    sim::StateStore reloaded(path);
    // Building the model on the reloaded store is the power cycle: the held revision becomes the
    // running one, and the entry is written back without its pending members.
    SasDriveModel drive(config, &reloaded);
    EXPECT_EQ(drive.revision(), "B002");
    EXPECT_EQ(drive.deviceFirmware().heldRevision(), "");
    EXPECT_EQ(reloaded.get(key), (nlohmann::json{{"revision", "B002"}}));
    // Nothing is left deferred in the drive itself.
    ScsiExchange activate = noData(writeBufferCdb(0x0F, 0, 0));
    drive.execute(activate);
    EXPECT_EQ(senseOf(activate), sense(0x05, 0x2C, 0x00));
}

TEST(SasDriveFaults, ScenarioFaultsBeforeTheDriveAndDescriptorSense) {
    SasDriveConfig config;
    // Makes the drive build its own sense data in descriptor format; the fault's sense below is
    // given in the fixed format and passed on as it stands.
    config.descriptorSense = true;
    sim::storage::TargetDirectory devices;
    sim::storage::PlacedDevice placed;
    placed.name = "bay1";
    placed.kind = "sasDrive";
    // Kept as a shared pointer of its own, since `placed` is moved into the directory and the test
    // asks the drive for its revision later.
    auto drive = std::make_shared<SasDriveModel>(config);
    placed.scsi = drive;
    sim::storage::DeviceFault unitAttention;
    unitAttention.opcode = 0x3B;
    // Lets one WRITE BUFFER through and then fails the next two, which gives the statuses 0, 2, 2,
    // 0 for the four sent below.
    unitAttention.after = 1;
    unitAttention.remaining = 2;
    unitAttention.sense = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x00};
    placed.faults.push_back(unitAttention);
    sim::storage::DeviceFault full;
    full.reply = sim::storage::DeviceFault::Reply::TaskSetFull;
    full.opcode = 0x12;
    full.remaining = 1;
    placed.faults.push_back(full);
    // From here on the reference returned by add() is the device to use; `placed` has been moved
    // from.
    sim::storage::PlacedDevice& device = devices.add(std::move(placed));
    std::vector<std::string> notes;
    devices.setNotes(&notes);

    Bytes image = sim::storage::makeTestImage("B002", 2048);
    std::vector<std::uint8_t> statuses;
    for (int i = 0; i < 4; ++i) {
        // The second segment is sent three times. The faults answer the first two tries before the
        // drive sees them, so it still expects offset 1024 at the third, which completes the 2048
        // bytes.
        const std::uint32_t offset = i == 0 ? 0 : 1024;
        ScsiExchange e = dataOut(writeBufferCdb(0x07, offset, 1024), slice(image, offset, 1024));
        devices.execute(device, e);
        statuses.push_back(e.status);
    }
    EXPECT_EQ(statuses, (std::vector<std::uint8_t>{0, 2, 2, 0}));
    EXPECT_EQ(drive->revision(), "B002");
    // One note for each command, faulted or not; index 1 is the first one the fault answered.
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_NE(notes[1].find("(fault checkCondition)"), std::string::npos) << notes[1];

    ScsiExchange busy = dataIn({0x12, 0x00, 0x00, 0x00, 0x60, 0x00});
    devices.execute(device, busy);
    EXPECT_EQ(busy.status, 0x28);
    EXPECT_NE(notes.back().find("(fault taskSetFull) -> status=0x28"), std::string::npos) << notes.back();

    // The drive's own sense data follows its format.
    ScsiExchange bad = dataIn({0x12, 0x01, 0xC7, 0x00, 0xFF, 0x00});
    // The task set full fault had one use and the INQUIRY above spent it, so this one reaches the
    // drive.
    devices.execute(device, bad);
    ASSERT_GE(bad.sense.size(), 8u);
    // 72h is the descriptor format. senseOf gives the same key, codes and field pointer for it as
    // for the fixed format in the other tests.
    EXPECT_EQ(bad.sense[0], 0x72);
    EXPECT_EQ(senseOf(bad), sense(0x05, 0x24, 0x00, {0xC0, 0x00, 0x02}));
}

// A new run of the machine is a power cycle: the deferred download of the
// last run is running from the start, and the store keeps it as running.
TEST(SasDriveState, ADeferredDownloadRunsAfterThePowerCycleOfANewRun) {
    testsupport::ScratchDir dir;
    const std::string path = dir.file("state.json");
    SasDriveConfig config;
    {
        sim::StateStore store(path);
        SasDriveModel drive(config, &store);
        Bytes image = sim::storage::makeTestImage("D004", 4096);
        ScsiExchange e = dataOut(writeBufferCdb(0x0E, 0, 4096), image);
        drive.execute(e);
        ASSERT_EQ(e.status, 0);
        EXPECT_EQ(drive.revision(), "A001");
        // Unlike an update held by the controller, this entry has no `pendingOnController`,
        // because the image is in the drive itself.
        EXPECT_EQ(store.get(SasDriveModel::stateKey(config)),
                  (nlohmann::json{{"revision", "A001"}, {"pendingRevision", "D004"}}));
    }
    sim::StateStore reloaded(path);
    SasDriveModel drive(config, &reloaded);
    EXPECT_EQ(drive.revision(), "D004");
    // The pending revision has moved into `revision`, so a further run would start on D004 with
    // nothing to apply.
    EXPECT_EQ(reloaded.get(SasDriveModel::stateKey(config)), (nlohmann::json{{"revision", "D004"}}));
    // Nothing is left to activate.
    ScsiExchange activate = noData(writeBufferCdb(0x0F, 0, 0));
    drive.execute(activate);
    // The power cycle has used up the deferred image, so mode 0Fh is refused and the running
    // revision stays as it is.
    EXPECT_NE(activate.status, 0);
    EXPECT_EQ(drive.revision(), "D004");
}

}  // namespace
