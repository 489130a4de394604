/*
 * Builds Fenrik images for a fixed drive and a fixed time and checks them from three sides: the
 * checksums kept in the header, the refusal to checksum blocks that do not fit the buffer, and
 * what the simulated controller reads back. The tests alter bytes in a copy of a built image,
 * renew the checksums and compare header fields. The last test pads images of several modes and
 * follows their instructions in order.
 */
#include "varn/commands/fenrik_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fenrik_test_drive.h"
#include "sim/storage/fenrik_reader.h"
#include "varn/commands/fenrik_instructions.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Mixing in i >> 8 makes each 256-byte page differ from the one before it (byte 256 is 01h, not
// 00h), so data taken from a neighbouring page shows. The image is copied out because the builder
// is destroyed on return.
Bytes built(std::uint8_t mode, std::uint32_t size, bool immediate = false) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    fenriktest::DriveFenrik fenrik;
    EXPECT_TRUE(fenrik.build(fenriktest::drive(), data.data(), size, mode, immediate, 32768));
    return Bytes(fenrik.image(), fenrik.image() + fenrik.imageSize());
}

DDFF_HEADER header(const Bytes& image) { return Ddff::load<DDFF_HEADER>(image.data(), 0); }

TEST(FenrikFormat, EachBlockHasItsOwnCrcAndTheHeaderCoversThemAll) {
    const Bytes original = built(0x07, 5000);
    const DDFF_HEADER before = header(original);
    // The header CRC covers bytes 12 to 47, block CRCs included, so a change in one block must
    // show in two places.
    EXPECT_EQ(before.dwCRC, Ddff::crc32(original.data() + 12, 36));

    Bytes data = original;
    data[before.dwDataOffset + 4999] ^= 0x01;
    ASSERT_TRUE(Ddff::updateChecksums(data.data(), data.size()));
    EXPECT_NE(header(data).dwDataCRC, before.dwDataCRC);
    EXPECT_NE(header(data).dwCRC, before.dwCRC);
    EXPECT_EQ(header(data).dwStatusCRC, before.dwStatusCRC);
    EXPECT_EQ(header(data).dwRequestCRC, before.dwRequestCRC);

    Bytes status = original;
    status[Ddff::statusOffset + 20] ^= 0x01;
    ASSERT_TRUE(Ddff::updateChecksums(status.data(), status.size()));
    EXPECT_NE(header(status).dwStatusCRC, before.dwStatusCRC);
    EXPECT_NE(header(status).dwCRC, before.dwCRC);
    EXPECT_EQ(header(status).dwRequestCRC, before.dwRequestCRC);
    EXPECT_EQ(header(status).dwDataCRC, before.dwDataCRC);

    // Putting the byte back gives the original image again.
    status[Ddff::statusOffset + 20] ^= 0x01;
    ASSERT_TRUE(Ddff::updateChecksums(status.data(), status.size()));
    EXPECT_EQ(status, original);
}

TEST(FenrikFormat, ChecksumsAreNotComputedOverBlocksPastTheEnd) {
    Bytes image = built(0x07, 100);
    // One byte short, the last block no longer fits, and the refusal must leave the buffer as it
    // was.
    const Bytes cut(image.begin(), image.end() - 1);
    Bytes copy = cut;
    EXPECT_FALSE(Ddff::updateChecksums(copy.data(), copy.size()));
    EXPECT_EQ(copy, cut);
    DDFF_HEADER head = header(image);
    // Added to an offset in 32 bits, a size this close to 2^32 would wrap to a small number and
    // seem to fit.
    head.dwRequestSize = 0xFFFFFFF0;
    Ddff::store(image.data(), 0, head);
    EXPECT_FALSE(Ddff::updateChecksums(image.data(), image.size()));
    // One byte less than the 48 that the header CRC reaches.
    EXPECT_FALSE(Ddff::updateChecksums(image.data(), 47));
}

TEST(FenrikFormat, TheCrcIsTheOneTheControllerChecks) {
    const Bytes image = built(0x07, 70000);
    EXPECT_EQ(Ddff::crc32(image.data(), image.size()), sim::storage::crc32(image.data(), image.size()));
    EXPECT_EQ(Ddff::crc32(nullptr, 0), 0u);
}

// What the library builds, the simulated controller (written from the same
// tables, apart from the library) takes as a pending update.
TEST(FenrikFormat, TheSimulatedControllerAcceptsBuiltImages) {
    struct Case {
        std::uint8_t mode;
        std::uint32_t size;
        bool immediate;
        std::size_t instructions;
    };
    // The builder cuts segments of 32768 bytes. In mode 07h, 100000 bytes take four writes after
    // the leading REQUEST SENSE, five instructions in all; in mode 0Eh, 70000 bytes take three,
    // plus the closing activation.
    for (const Case& c : {Case{0x05, 100000, false, 2}, Case{0x07, 100000, false, 5}, Case{0x0E, 70000, true, 5},
                          Case{0x0D, 0, false, 2}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        Bytes image = built(c.mode, c.size, c.immediate);
        const std::size_t size = image.size();
        image.resize((size + 511) / 512 * 512, 0);  // as the transfer pads it
        const auto result = sim::storage::readFenrikImage(image.data(), image.size());
        ASSERT_TRUE(result.accepted()) << result.reason;
        const auto& update = result.image;
        EXPECT_EQ(update.bytes.size(), size);
        EXPECT_EQ(update.data.size(), c.size);
        ASSERT_EQ(update.instructions.size(), c.instructions);
        EXPECT_EQ(update.flags, c.immediate ? 0x14u : 0x04u);
        EXPECT_EQ(update.requestDate, Ddff::encodeDate(2024, 3, 9));
        EXPECT_EQ(update.requestTime, Ddff::encodeTime(14, 5, 33));
        EXPECT_EQ(update.vendorId, "KESTRELX");
        // The model text is split after 8 characters, so the rest keeps its leading space and gets
        // one more to fill 16.
        EXPECT_EQ(update.productId, " FALCON-12T-SAS ");
        EXPECT_EQ(update.serialNumber, "ZK10A3F20000Q7");
        EXPECT_EQ(update.minimumEngineVersion, "0101");
        EXPECT_EQ(update.instructions.front().cdb, (Bytes{0x03, 0, 0, 0, 0, 0}));
        if (c.mode == 0x0E || c.mode == 0x0D) {
            EXPECT_EQ(update.instructions.back().cdb[1], 0x0F);
            EXPECT_EQ(update.instructions.back().transferFlags, c.immediate ? 0x64u : 0x04u);
        }
        // Writes must join up from offset 0 with no gap or overlap: for mode 07h 0, 32768, 65536,
        // 98304, ending at 98304 + 1696 = 100000. The zero-length activation is left out.
        std::uint32_t covered = 0;
        for (const auto& instruction : update.instructions)
            if (!instruction.cdb.empty() && instruction.cdb[0] == 0x3B && instruction.dataLength != 0) {
                EXPECT_EQ(instruction.dataOffset, covered);
                covered += instruction.dataLength;
            }
        EXPECT_EQ(covered, c.size);
    }
}

}  // namespace
