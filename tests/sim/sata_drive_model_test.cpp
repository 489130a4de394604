/*
 * Sends SCSI commands to a simulated SATA drive and checks how they are translated to ATA commands
 * and back. IDENTIFY DEVICE data is the common reference: its serial, model, firmware and capacity
 * fields have to agree with what INQUIRY, the VPD pages and READ CAPACITY report. Firmware goes in
 * either as ATA DOWNLOAD MICROCODE or as WRITE BUFFER, in segments that must follow one another
 * without a gap, and the revision changes once the image is complete and activated. The last test
 * hands a revision from one drive object to the next through a state store file.
 */
#include "sim/storage/sata_drive_model.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "scsi_exchanges.h"
#include "sim/state_store.h"
#include "sim/storage/microcode_download.h"

namespace {

using namespace simtest;
using sim::storage::SataDriveConfig;
using sim::storage::SataDriveModel;

// ATA PASS-THROUGH(16) of IDENTIFY DEVICE: PIO data-in, 48-bit, CK_COND,
// one 512-byte block from the count field.
const Bytes kIdentify = {0x85, 0x09, 0x2E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0};

// ATA PASS-THROUGH(16) of DOWNLOAD MICROCODE: PIO data-out, blocks in the
// count field; count and LBA 7:0 the block count, LBA 23:8 the offset.
Bytes downloadMicrocode(std::uint8_t subcommand, std::uint16_t blocks, std::uint16_t offsetBlocks) {
    // The CDB interleaves high and low register bytes, so each 16-bit value is split over two
    // places. The last segment of a 100352-byte image has 4 blocks at offset 192: byte 6 is 04h,
    // byte 10 is C0h, and bytes 8 and 12 are 0.
    return {0x85, 0x0A, 0x06, 0, subcommand, 0, static_cast<std::uint8_t>(blocks), 0,
            static_cast<std::uint8_t>(blocks >> 8), 0, static_cast<std::uint8_t>(offsetBlocks), 0,
            static_cast<std::uint8_t>(offsetBlocks >> 8), 0, 0x92, 0};
}

// An ATA string of IDENTIFY DEVICE data: two characters per word, the first
// in the word's high byte.
std::string ataString(const Bytes& identify, int firstWord, int words) {
    std::string out;
    for (int w = firstWord; w < firstWord + words; ++w) {
        // Words are stored low byte first, so the first character is the odd byte: for word 23,
        // byte 47 comes before byte 46.
        out += static_cast<char>(identify[2 * w + 1]);
        out += static_cast<char>(identify[2 * w]);
    }
    return out;
}

class SataDrive : public ::testing::Test {
protected:
    // Works on its own copy of the exchange, while the drive keeps its state, such as received
    // segments, from one run to the next.
    ScsiExchange run(ScsiExchange e) {
        drive.execute(e);
        return e;
    }
    // Reads the data afresh each time, so a changed revision shows. The status is left out because
    // CK_COND makes even a good command end in CHECK CONDITION.
    Bytes identify() {
        ScsiExchange e = run(dataIn(kIdentify, 512));
        return e.dataIn;
    }

    // Declared before drive because members are initialised in declaration order and drive is
    // built from it.
    SataDriveConfig config;
    SataDriveModel drive{config};
};

TEST_F(SataDrive, IdentifyDeviceThroughPassThroughWithCheckCondition) {
    ScsiExchange e = run(dataIn(kIdentify, 512));
    // CK_COND: the registers come back in sense data (fixed format here).
    EXPECT_EQ(e.status, 0x02);
    ASSERT_EQ(e.sense.size(), 18u);
    EXPECT_EQ(e.sense[0], 0x70);
    EXPECT_EQ(e.sense[2], 0x01);                      // RECOVERED ERROR
    EXPECT_EQ(slice(e.sense, 12, 2), (Bytes{0x00, 0x1D}));  // ATA PASS-THROUGH INFORMATION AVAILABLE
    EXPECT_EQ(e.sense[3], 0x00);                      // error
    EXPECT_EQ(e.sense[4], 0x50);                      // status
    EXPECT_EQ(e.sense[8] & 0x80, 0x80);               // extend

    const Bytes& id = e.dataIn;
    ASSERT_EQ(id.size(), 512u);
    EXPECT_EQ(ataString(id, 10, 10), "ZTS0000001          ");
    EXPECT_EQ(ataString(id, 23, 4), "SN01    ");
    EXPECT_EQ(ataString(id, 27, 20).substr(0, 18), "ZENTARO ZT960SATA ");
    EXPECT_EQ(id[83 * 2] & 0x01, 0x01);                // DOWNLOAD MICROCODE supported
    std::uint64_t sectors = 0;
    // Words 100 to 103 hold the sector count, lowest word first, so the loop starts at word 103
    // and shifts each lower word in beneath it.
    for (int i = 3; i >= 0; --i) sectors = sectors << 16 | (id[(100 + i) * 2] | id[(100 + i) * 2 + 1] << 8);
    EXPECT_EQ(sectors, 1875385008ull);
    EXPECT_EQ(id[108 * 2 + 1], 0x50);                  // world wide name, NAA 5
    EXPECT_EQ(id[510], 0xA5);
    unsigned sum = 0;
    for (std::uint8_t b : id) sum += b;
    // The last byte is chosen so that all 512 add up to 0 modulo 256.
    EXPECT_EQ(sum & 0xFF, 0u);                         // integrity word
}

TEST(SataDriveSense, DescriptorFormatCarriesTheStatusReturnDescriptor) {
    SataDriveConfig config;
    config.descriptorSense = true;
    SataDriveModel drive(config);
    ScsiExchange e = dataIn(kIdentify, 512);
    drive.execute(e);
    // 8 header bytes and one descriptor of 2 + 12 = 14 bytes. It starts at 8, so its error byte at
    // +3 is 11 and its status byte at +13 is 21.
    ASSERT_EQ(e.sense.size(), 22u);
    EXPECT_EQ(slice(e.sense, 0, 8), (Bytes{0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14}));
    EXPECT_EQ(slice(e.sense, 8, 2), (Bytes{0x09, 0x0C}));
    EXPECT_EQ(e.sense[11], 0x00);  // error
    EXPECT_EQ(e.sense[21], 0x50);  // status

    // An aborted ATA command: ABORTED COMMAND with ERR and ABRT.
    ScsiExchange unknown = noData({0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xB0, 0});
    drive.execute(unknown);
    EXPECT_EQ(unknown.status, 0x02);
    EXPECT_EQ(senseOf(unknown), sense(0x0B, 0x00, 0x00));
    EXPECT_EQ(unknown.sense[11], 0x04);
    EXPECT_EQ(unknown.sense[21], 0x51);
}

TEST_F(SataDrive, InquiryTranslatesTheIdentifyData) {
    ScsiExchange inquiry = run(dataIn({0x12, 0, 0, 0, 96, 0}));
    EXPECT_EQ(text(inquiry.dataIn, 8, 8), "ATA     ");
    // The product field has 16 characters and the model name 17, so the final A is cut off.
    EXPECT_EQ(text(inquiry.dataIn, 16, 16), "ZENTARO ZT960SAT");
    EXPECT_EQ(text(inquiry.dataIn, 32, 4), "SN01");

    ScsiExchange ataInformation = run(dataIn({0x12, 0x01, 0x89, 0x02, 0x40, 0}, 1024));
    // A 60-byte head and the 512 bytes of IDENTIFY DEVICE data. The page length leaves out the
    // first four bytes: 572 - 4 = 568 = 0238h.
    ASSERT_EQ(ataInformation.dataIn.size(), 572u);
    EXPECT_EQ(slice(ataInformation.dataIn, 0, 4), (Bytes{0x00, 0x89, 0x02, 0x38}));
    EXPECT_EQ(ataInformation.dataIn[56], 0xEC);
    EXPECT_EQ(slice(ataInformation.dataIn, 60, 512), identify());

    ScsiExchange ids = run(dataIn({0x12, 0x01, 0x83, 0x00, 0xFF, 0}));
    EXPECT_EQ(slice(ids.dataIn, 4, 12), (Bytes{0x01, 0x03, 0x00, 0x08, 0x50, 0x00, 0xB5, 0xA0, 0x00, 0x00, 0x00, 0x21}));
    // 68 bytes follow: 8 of vendor, 40 of model and 20 of serial number.
    EXPECT_EQ(slice(ids.dataIn, 16, 4), (Bytes{0x02, 0x01, 0x00, 68}));
    EXPECT_EQ(text(ids.dataIn, 20, 8), "ATA     ");

    ScsiExchange capacity = run(dataIn({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}));
    // The last block address is one less than the sector count: 1875385008 - 1 = 6FC81AAFh. The 3
    // in byte 13 means 2^3 = 8 logical blocks per physical block.
    EXPECT_EQ(slice(capacity.dataIn, 0, 14), (Bytes{0, 0, 0, 0, 0x6F, 0xC8, 0x1A, 0xAF, 0, 0, 0x02, 0, 0, 0x03}));
}

TEST_F(SataDrive, DownloadMicrocodeInSegmentsChangesTheRevision) {
    Bytes image = sim::storage::makeTestImage("SN02", 100352);
    for (std::uint32_t offset = 0; offset < image.size(); offset += 32768) {
        std::uint32_t n = std::min<std::uint32_t>(32768, static_cast<std::uint32_t>(image.size()) - offset);
        // Checked before each of the four segments, three of 32768 bytes and one of 2048, to show
        // that a partial image leaves the old revision running.
        EXPECT_EQ(ataString(identify(), 23, 4), "SN01    ");
        ScsiExchange e = run(dataOut(downloadMicrocode(0x03, static_cast<std::uint16_t>(n / 512),
                                                       static_cast<std::uint16_t>(offset / 512)),
                                     slice(image, offset, n)));
        EXPECT_EQ(e.status, 0x00) << offset;  // no CK_COND: GOOD without sense
        EXPECT_TRUE(e.sense.empty());
    }
    EXPECT_EQ(ataString(identify(), 23, 4), "SN02    ");
    ScsiExchange inquiry = run(dataIn({0x12, 0, 0, 0, 96, 0}));
    EXPECT_EQ(text(inquiry.dataIn, 32, 4), "SN02");
}

TEST_F(SataDrive, BadSegmentsAreAborted) {
    Bytes image = sim::storage::makeTestImage("SN02", 4096);
    ASSERT_EQ(run(dataOut(downloadMicrocode(0x03, 2, 0), slice(image, 0, 1024))).status, 0x00);
    // A gap: offset 4 blocks while 2 were received.
    ScsiExchange gap = run(dataOut(downloadMicrocode(0x03, 2, 4), slice(image, 2048, 1024)));
    EXPECT_EQ(gap.status, 0x02);
    EXPECT_EQ(senseOf(gap), sense(0x0B, 0x00, 0x00));
    EXPECT_EQ(gap.sense[3], 0x04);  // error: ABRT
    EXPECT_EQ(gap.sense[4], 0x51);  // status: ERR
    // Fewer data bytes than the CDB announces.
    ScsiExchange shortData = run(dataOut(downloadMicrocode(0x03, 2, 2), Bytes(100)));
    // The CDB announces 2 blocks, 1024 bytes, but 100 are sent. The offset does follow on, so the
    // length alone causes the refusal.
    EXPECT_EQ(senseOf(shortData), sense(0x0B, 0x4B, 0x00));
    EXPECT_EQ(ataString(identify(), 23, 4), "SN01    ");
}

TEST_F(SataDrive, WriteBufferIsTranslatedToDownloadMicrocode) {
    Bytes image = sim::storage::makeTestImage("SN03", 8192);
    ASSERT_EQ(run(dataOut(writeBufferCdb(0x0E, 0, 4096), slice(image, 0, 4096))).status, 0x00);
    ASSERT_EQ(run(dataOut(writeBufferCdb(0x0E, 4096, 4096), slice(image, 4096, 4096))).status, 0x00);
    // Mode 0Eh only stores the segments, so the complete image waits until mode 0Fh activates it.
    EXPECT_EQ(drive.ata().firmwareRevision(), "SN01");
    ASSERT_EQ(run(noData(writeBufferCdb(0x0F, 0, 0))).status, 0x00);
    EXPECT_EQ(drive.ata().firmwareRevision(), "SN03");
    // Offset 100 is not a multiple of 512 and cannot be expressed in blocks. In the sense bytes
    // C0h says that the pointer is valid and refers to the CDB, and 3 is the byte where the offset
    // starts.
    EXPECT_EQ(senseOf(run(dataOut(writeBufferCdb(0x07, 100, 512), Bytes(512)))), sense(0x05, 0x24, 0x00, {0xC0, 0x00, 0x03}));
}

TEST(SataDriveState, SavedDownloadIsKeptBySerialNumber) {
    testsupport::ScratchDir dir;
    SataDriveConfig config;
    {
        // The inner scope ends this store and its drive first, so the second store can know the
        // revision only from the file.
        sim::StateStore store(dir.file("state.json"));
        SataDriveModel drive(config, &store);
        Bytes image = sim::storage::makeTestImage("SN09", 1024);
        ScsiExchange e = dataOut(downloadMicrocode(0x07, 2, 0), image);
        drive.execute(e);
        ASSERT_EQ(e.status, 0x00);
    }
    sim::StateStore store(dir.file("state.json"));
    EXPECT_EQ(store.get("ata:ZTS0000001")["revision"], "SN09");
    EXPECT_EQ(SataDriveModel(config, &store).ata().firmwareRevision(), "SN09");
}

}  // namespace
