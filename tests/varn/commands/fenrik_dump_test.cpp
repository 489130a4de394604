/*
 * Checks the text that Fenrik::dump and Fenrik::hexDump make of an image, both whole and damaged.
 * Most tests start from the 344-byte image of smallImage, then cut it or overwrite single fields
 * before dumping it. Together they hold the dump to printing what fits in the buffer and ending
 * with a truncation mark instead of reading past the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fenrik_test_drive.h"
#include "varn/commands/fenrik_builder.h"
#include "varn/commands/fenrik_format.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty string, which the caller has to check for. Binary
// mode keeps the line ends as stored, since the comparison is exact.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Mode 0Eh with the option over 20 bytes: a REQUEST SENSE, one segment and
// the activation.
Bytes smallImage() {
    // The data is the letters A to T, which stay readable in the text column of the dump.
    Bytes data(20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>('A' + i);
    fenriktest::DriveFenrik fenrik;
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one.
    EXPECT_TRUE(fenrik.build(fenriktest::drive(), data.data(), 20, 0x0E, true, 32768));
    return Bytes(fenrik.image(), fenrik.image() + fenrik.imageSize());
}

// Writes in the host's byte order, so it matches the image's little-endian fields on a
// little-endian host. The four bytes must lie inside the buffer.
void put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(FenrikDump, TextOfABuiltImageIsExact) {
    const Bytes image = smallImage();
    ASSERT_EQ(image.size(), 344u);
    const std::string expected = readFile(CORVEX_TEST_DATA_DIR "/varn/commands/data/fenrik_mode0e_dump.txt");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Fenrik::dump(image.data(), image.size()), expected);

    fenriktest::DriveFenrik fenrik;
    // The data begins at 204 + 3 * 40 = 324, so this feeds the same 20 bytes back in and shows
    // that the member dump and the static one agree.
    ASSERT_TRUE(fenrik.build(fenriktest::drive(), image.data() + 324, 20, 0x0E, true, 32768));
    EXPECT_EQ(fenrik.dump(), expected);
}

TEST(FenrikDump, ABufferWithoutTheSignatureStartsWithTheStatusBlock) {
    const Bytes image = smallImage();
    // Leaves out the 48-byte header and stops where the instructions would begin: 44 bytes of
    // status and 112 of request make 156.
    const Bytes reply(image.begin() + 48, image.begin() + 48 + 156);
    const std::string text = Fenrik::dump(reply.data(), reply.size());
    const std::string head =
        "Fenrik Header Request Offset: N/A\n"
        "Fenrik Request Instruction Offset: 112\n"
        "Fenrik Request Instruction Count: 3\n"
        "Fenrik Request Instruction Size: 40\n"
        "Fenrik Total Size: 352\n"
        "Fenrik Header:\n"
        "N/A\n"
        "\n"
        "Fenrik Status:\n" +
        Fenrik::hexDump(image.data() + 48, 44) + "\nFenrik Request:\n" + Fenrik::hexDump(image.data() + 92, 112);
    EXPECT_EQ(text, head);  // nothing beyond the fixed blocks: no instructions part
}

TEST(FenrikDump, StopsAtTheEndOfTheBuffer) {
    const Bytes image = smallImage();
    const std::string whole = Fenrik::dump(image.data(), image.size());
    const std::string firstInstruction = "\nFenrik Instructions:\nSCSI Instruction (1/3):\n" +
                                         Fenrik::hexDump(image.data() + 204, 40);

    // Cut inside the second instruction.
    const std::string cut = Fenrik::dump(image.data(), 254);
    // The first record ends at 244, so 254 bytes hold only 10 bytes of the second; the partial
    // record is not printed.
    EXPECT_EQ(cut, whole.substr(0, whole.find("\nFenrik Instructions:")) + firstInstruction + "<TRUNCATED>");

    // A count past the records present, and one that would run the records
    // far beyond the buffer.
    for (std::uint32_t count : {4u, 0xFFFFFFFFu}) {
        // Holds the fixed blocks and exactly one record, which is still printed, with the patched
        // count in its title, before the dump stops.
        Bytes bad(image.begin(), image.begin() + 244);
        put32(bad, 196, count);
        const std::string text = Fenrik::dump(bad.data(), bad.size());
        EXPECT_NE(text.find("SCSI Instruction (1/" + std::to_string(count) + "):\n"), std::string::npos);
        EXPECT_EQ(text.substr(text.size() - 11), "<TRUNCATED>");
    }

    // Records placed outside the buffer, or all on one spot.
    Bytes far = image;
    // Offset 92 is the request's fixed size, not its instruction offset at 192. A huge value there
    // is enough to keep any record from being printed.
    put32(far, 92, 0xFFFFFF00);
    const std::string farText = Fenrik::dump(far.data(), far.size());
    EXPECT_EQ(farText.substr(farText.size() - 33), "\nFenrik Instructions:\n<TRUNCATED>");
    Bytes spot = image;
    // An instruction size of 0 would put every record on the same spot; the dump stops before the
    // first one.
    put32(spot, 200, 0);
    EXPECT_NE(Fenrik::dump(spot.data(), spot.size()).find("Fenrik Instructions:\n<TRUNCATED>"), std::string::npos);

    // Fixed blocks that do not fit.
    EXPECT_EQ(Fenrik::dump(image.data(), 203), "<TRUNCATED>");
    EXPECT_EQ(Fenrik::dump(image.data() + 48, 155), "<TRUNCATED>");
    EXPECT_EQ(Fenrik::dump(image.data(), 2), "<TRUNCATED>");
    EXPECT_EQ(Fenrik::dump(nullptr, 0), "<TRUNCATED>");
    EXPECT_EQ(Fenrik().dump(), "<TRUNCATED>");
}

TEST(FenrikDump, SkipsRecordsOfAnotherTag) {
    Bytes image = smallImage();
    // Overwrites the tag byte of the second record. It is skipped but still counted, so the
    // activation keeps the number 3/3.
    image[204 + 40] = 0x58;
    const std::string text = Fenrik::dump(image.data(), image.size());
    EXPECT_NE(text.find("SCSI Instruction (1/3)"), std::string::npos);
    EXPECT_EQ(text.find("Instruction (2/3)"), std::string::npos);
    EXPECT_NE(text.find("SCSI Instruction (3/3)"), std::string::npos);
    image[204] = 0x43;
    EXPECT_NE(Fenrik::dump(image.data(), image.size()).find("CTRL Instruction (1/3):\n"), std::string::npos);
}

TEST(FenrikDump, HexDumpRows) {
    Bytes bytes(40);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x30 + i);
    // Bytes run from right to left and the text from left to right, so a short row is blank on the
    // left of the bytes and on the right of the text. The offset column is as wide as the highest
    // row offset: two digits for 20h, one for 0 and three for 100h.
    EXPECT_EQ(Fenrik::hexDump(bytes.data(), 40),
              "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 |    | 0123456789ABCDEF\n"
              "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | -- | ----------------\n"
              "3F 3E 3D 3C 3B 3A 39 38 37 36 35 34 33 32 31 30 | 00 | 0123456789:;<=>?\n"
              "4F 4E 4D 4C 4B 4A 49 48 47 46 45 44 43 42 41 40 | 10 | @ABCDEFGHIJKLMNO\n"
              "                        57 56 55 54 53 52 51 50 | 20 | PQRSTUVW        \n");
    // The bytes not listed are zero. Only 7Eh and 20h print as themselves; 00h, 7Fh and FFh become
    // dots.
    const std::uint8_t row[16] = {0x00, 0x7E, 0x7F, 0x20, 0xFF};
    EXPECT_EQ(Fenrik::hexDump(row, 16),
              "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 |   | 0123456789ABCDEF\n"
              "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | - | ----------------\n"
              "00 00 00 00 00 00 00 00 00 00 00 FF 20 7F 7E 00 | 0 | .~. ............\n");
    Bytes big(0x101, 0);
    EXPECT_NE(Fenrik::hexDump(big.data(), big.size()).find("| 100 | .               \n"), std::string::npos);
    // No bytes give no text at all, not even the two heading lines.
    EXPECT_EQ(Fenrik::hexDump(bytes.data(), 0), "");
}

}  // namespace
