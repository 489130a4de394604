/*
 * Checks that the ATA descriptors encode their parameters into the 16-byte pass-through CDB at the
 * right byte positions, and that they refuse values those positions cannot hold. Small helpers
 * turn a descriptor into a byte vector and a refusal into its detail text, so the tests compare
 * plain values. The microcode tests walk an image by calling nextSegment with the same two
 * counters: the call builds the CDB for one piece, then moves the block offset and the remaining
 * count by reference. A refused call must leave those counters as they were.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "corvex/hal/command/ata_download_microcode.h"
#include "corvex/hal/command/ata_pass_through16.h"
#include "corvex/hal/command/ata_read_log.h"

namespace {

using hal::CDBInterface;
using Bytes = std::vector<std::uint8_t>;

// A descriptor with no CDB yet gives an empty vector, so a comparison with expected bytes fails as
// a mismatch instead of reading through a null pointer.
Bytes cdbOf(const CDBInterface& cdb) {
    if (cdb.getCDB() == nullptr) return {};
    return Bytes(cdb.getCDB(), cdb.getCDB() + cdb.getCDBLength());
}

// Turns a refusal into comparable text: the detail of an InvalidCDBParametersException, or the
// marker "(accepted)" when nothing is thrown. An exception of an unrelated type is not caught here
// and fails the running test.
std::string refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const CDBInterface::InvalidCDBParametersException& e) {
        EXPECT_EQ(e.message(), "CDB was created with invalid parameters");
        return e.detail();
    }
    return "(accepted)";
}

TEST(AtaDescriptors, BuildTheirPassThroughCdbs) {
    const hal::ATADeviceReset reset;
    // Byte 1 holds the protocol shifted left by one: non-data is 3, and 3 << 1 = 0x06.
    EXPECT_EQ(cdbOf(reset), (Bytes{0x85, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0}));
    EXPECT_EQ(reset.getSegmentSize(), 0u);

    const hal::ATAIdentifyDevice identify;
    // PIO data-in is protocol 4, so byte 1 is 4 << 1 = 0x08. Byte 2 adds T_DIR 0x08, BYT_BLOK 0x04
    // and T_LENGTH 2 to 0x0E: the length is in blocks and is read from the count in byte 6.
    EXPECT_EQ(cdbOf(identify), (Bytes{0x85, 0x08, 0x0E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}));
    EXPECT_EQ(identify.getSegmentSize(), 512u);

    const hal::ATAReadLogExt readLogExt(0x30, 0x0102, 1);
    // Bit 0 of byte 1 marks a 48-bit command, hence 0x09. Page 0x0102 is split, with its high byte
    // in byte 9 and its low byte in byte 10.
    EXPECT_EQ(cdbOf(readLogExt), (Bytes{0x85, 0x09, 0x0E, 0, 0, 0, 0x01, 0, 0x30, 0x01, 0x02, 0, 0, 0, 0x2F, 0}));
    EXPECT_EQ(readLogExt.getSegmentSize(), 512u);

    const hal::ATASMARTReadLog smartLog(0x06, 0, 1);
    EXPECT_EQ(cdbOf(smartLog), (Bytes{0x85, 0x08, 0x0E, 0, 0xD5, 0, 0x01, 0, 0x06, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}));

    // Page 3 is the last one a count of 4 admits, as the page must be below the block count. The
    // segment spans the full 4 * 512 = 2048 bytes, not just the chosen page.
    const hal::ATASMARTReadLog directory(0x00, 3, 4);
    EXPECT_EQ(directory.getSegmentSize(), 2048u);
    EXPECT_EQ(cdbOf(directory)[6], 0x04);

    // A 48-bit command puts the high bytes in the previous registers; UDMA
    // out has no T_DIR.
    hal::ATADeviceReset extended;
    // A count of 0x0100 blocks of 512 bytes is exactly the 0x20000 bytes passed last, which the
    // block-oriented size check requires at least.
    extended.build(0x1234, 0x0100, 0x0000BEEFCAFE1234, 0x35, true, 11, true, 0x20000);
    // The LBA bytes BE EF CA FE 12 34, high to low, land as previous and current pairs: CA 34 in
    // bytes 7-8, EF 12 in 9-10, BE FE in 11-12. Byte 1 is 11 << 1 | 1 = 0x17.
    EXPECT_EQ(cdbOf(extended),
              (Bytes{0x85, 0x17, 0x06, 0x12, 0x34, 0x01, 0x00, 0xCA, 0x34, 0xEF, 0x12, 0xBE, 0xFE, 0, 0x35, 0}));
}

TEST(AtaDescriptors, RefuseWhatTheRegistersCannotCarry) {
    using P = hal::ATAPassThrough16;
    // The build arguments are feature, count, LBA, command, 48-bit flag, protocol, block-oriented
    // flag and byte count. Several limits are probed at the first value beyond them, such as 256
    // for an 8-bit count or 1 << 28 for a 28-bit LBA. The count of 256 comes with 131072 bytes, so
    // size is not the issue, and it passes once the 48-bit flag is set.
    const struct {
        std::function<void()> action;
        std::string detail;
    } cases[] = {
        {[] { P().build(0, 0, 0, 0, false, 6, false, 0); }, "Unrecognized eProtocol value"},
        {[] { P().build(0, 0, 0, 0, false, 3, false, 512); },
         "Non-zero byte count with protocol that does not transfer data"},
        {[] { P().build(0, 0, 0, 0, false, 4, false, 0); }, "Zero byte count with protocol that transfers data"},
        {[] { P().build(0, 0, std::uint64_t{1} << 48, 0, true, 4, false, 512); },
         "LBA value out of range for a 48b ATA command"},
        {[] { P().build(256, 0, 0, 0, false, 4, false, 512); }, "Feature value out of range for a 28b ATA command"},
        {[] { P().build(0, 256, 0, 0, false, 4, false, 131072); }, "Count value out of range for a 28b ATA command"},
        {[] { P().build(0, 256, 0, 0, true, 4, false, 131072); }, "(accepted)"},
        {[] { P().build(0, 0, std::uint64_t{1} << 28, 0, false, 4, false, 512); },
         "LBA value out of range for a 28b ATA command"},
        {[] { P().build(0, 1, 0, 0, false, 4, true, 1000); },
         "Block-oriented command byte count not an integral number of 512-byte blocks"},
        {[] { P().build(0, 2, 0, 0, false, 4, true, 512); },
         "Block-oriented command byte count less than value calculated from block count"},
        {[] { P().build(0, 8, 0, 0, false, 4, false, 4); },
         "Byte count parameter must be greater than or equal to count parameter"},
        {[] { hal::ATASMARTReadLog(256, 0, 1); }, "Bad logAddress value (0x100) - must fit into 8 bits"},
        {[] { hal::ATASMARTReadLog(6, 0, 0); }, "Block count must be non-0"},
        {[] { hal::ATASMARTReadLog(6, 0, 256); }, "Bad block count value (0x100) - must fit into 8 bits"},
        {[] { hal::ATASMARTReadLog(6, 1, 1); }, "Page number exceeds 0-based block count"},
        {[] { hal::ATAReadLogExt(0x1FF, 0, 1); }, "Bad logAddress value (0x1FF) - must fit into 8 bits"},
        {[] { hal::ATAReadLogExt(0x30, 0x10000, 1); }, "Bad pageNum value (0x10000) - must fit into 16 bits"},
        {[] { hal::ATAReadLogExt(0x30, 3, 0); }, "Block count must be non-0"},
        {[] { hal::ATAReadLogExt(0x30, 3, 0x1AB); }, "Bad block count value (0x1AB) - must fit into 8 bits"},
        {[] { hal::ATADownloadMicrocode(0); }, "Default segment size in blocks must be non-zero"},
        {[] { hal::ATADownloadMicrocode().setDefaultSegmentSize(0x10000); },
         "Default segment size in blocks must fit into 16 bits"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.action), c.detail);
}

TEST(AtaDescriptors, DownloadMicrocodeSegmentsByMode) {
    hal::ATADownloadMicrocode download;
    download.setDefaultSegmentSize(128);
    // Setting the default size builds nothing; a CDB exists only after a successful nextSegment.
    EXPECT_EQ(download.getCDB(), nullptr);

    std::uint64_t blockOffset = 0, blocks = 300;
    std::vector<std::tuple<std::uint64_t, std::uint64_t>> segments;
    // Ends because nextSegment lowers blocks by what it took: 300 goes as 128, 128 and 44.
    while (blocks != 0) {
        const std::uint64_t size = download.nextSegment(0x0E, blockOffset, blocks);
        // The segment offset is in bytes while blockOffset counts blocks, so 128 blocks in reads
        // as 0x10000.
        segments.emplace_back(download.getSegmentOffset(), size);
    }
    EXPECT_EQ(segments, (std::vector<std::tuple<std::uint64_t, std::uint64_t>>{
                            {0, 128 * 512}, {0x10000, 128 * 512}, {0x20000, 44 * 512}}));
    EXPECT_EQ(blockOffset, 300u);
    // The CDB is that of the last segment: block offset 256 = 0x0100 has its low byte in byte 10
    // and its high byte in byte 12, and the count 44 = 0x2C is in byte 6.
    EXPECT_EQ(cdbOf(download), (Bytes{0x85, 0x0A, 0x06, 0, 0x0E, 0, 0x2C, 0, 0x00, 0, 0x00, 0, 0x01, 0, 0x92, 0}));

    // Mode 07h: the whole image in one command, count bits 15-8 in LBA low.
    hal::ATADownloadMicrocode whole;
    // The loop above left the counters at 300 and 0, and mode 07h accepts only a zero offset.
    blockOffset = 0;
    blocks = 300;
    EXPECT_EQ(whole.nextSegment(0x07, blockOffset, blocks), 300u * 512);
    // 300 = 0x012C, so 0x2C goes into byte 6 and 0x01 into byte 8.
    EXPECT_EQ(cdbOf(whole), (Bytes{0x85, 0x0A, 0x06, 0, 0x07, 0, 0x2C, 0, 0x01, 0, 0x00, 0, 0x00, 0, 0x92, 0}));

    // Activation: non-data.
    blockOffset = blocks = 0;
    EXPECT_EQ(whole.nextSegment(0x0F, blockOffset, blocks), 0u);
    // The descriptor is reused, so the zeros also show that nothing of the 300-block count stays
    // in the CDB.
    EXPECT_EQ(cdbOf(whole), (Bytes{0x85, 0x06, 0x04, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x92, 0}));
}

TEST(AtaDescriptors, DownloadMicrocodeRefusesBadCountersAndKeepsThem) {
    const struct {
        int mode;
        std::uint64_t blockOffset;
        std::uint64_t blocks;
        std::string detail;
    } cases[] = {
        {0x07, 1, 10, "Block offset for mode 0x7 must be zero"},
        {0x07, 0, 0, "Block count for mode 0x7 must be non-zero"},
        {0x03, 0, 0, "Block count for mode 0x3 must be non-zero"},
        {0x03, 0x10000, 1, "Block offset for mode 0x3 must fit into 16 bits"},
        {0x0E, 0, 0x10000, "Block count for mode 0xE must fit into 16 bits"},
        {0x0F, 1, 0, "Block offset for mode 0xF must be zero"},
        {0x0F, 0, 1, "Block count for mode 0xF must be zero"},
        {0x01, 0, 1, "Unsupported DownloadMicrocode mode 0x1"},
    };
    for (const auto& c : cases) {
        // A fresh descriptor for each row, so that the null CDB checked below can only mean that
        // the refused call built nothing.
        hal::ATADownloadMicrocode download;
        // Copies, because nextSegment changes its counters by reference and the table is const.
        std::uint64_t blockOffset = c.blockOffset, blocks = c.blocks;
        EXPECT_EQ(refusal([&] { download.nextSegment(c.mode, blockOffset, blocks); }), c.detail);
        EXPECT_EQ(blockOffset, c.blockOffset);
        EXPECT_EQ(blocks, c.blocks);
        EXPECT_EQ(download.getCDB(), nullptr);
    }
}

}  // namespace
