/*
 * Checks the reader that takes a Fenrik update image apart and either accepts it with its decoded
 * contents or refuses it with a named fault. goodImage() supplies one valid image, and the tests
 * read it as it stands or change it first. A change followed by seal() has correct CRCs again and
 * so reaches the layout and instruction checks, while a change without it tests the CRCs or the
 * fields they do not cover. A refusal must carry a reason and no image bytes. The last test fixes
 * the sense data with which a refusal is reported.
 */
#include "sim/storage/fenrik_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fenrik_layout.h"

namespace {

using sim::storage::FenrikFault;
using sim::storage::FenrikInstruction;
using fenriktest::Bytes;
using fenriktest::ctrl;
using fenriktest::put32;
using fenriktest::scsi;
using fenriktest::seal;

// A deferred update of 100 data bytes in two WRITE BUFFER segments, with the
// controller's sleeps, a bus device reset and the drive's restart, laid out
// from the format's tables.
Bytes goodImage() {
    // Both segments state their position twice, in the CDB's buffer offset and in the record's
    // data offset: 64 bytes at 0, then 36 at 64, which uses up the 100 data bytes. The corruption
    // cases address these records by position at 204 + 40 * index, so a change of order or number
    // here moves their targets.
    const std::vector<Bytes> instructions = {
        scsi(60, 1, 0, 0, 0, 0, 0, {0x03, 0, 0, 0, 0, 0}),
        scsi(60, 0, 4, 0, 64, 0, 0, {0x3B, 0x07, 0, 0, 0, 0, 0, 0, 64, 0}),
        scsi(60, 0, 4, 64, 36, 0, 0, {0x3B, 0x07, 0, 0, 0, 64, 0, 0, 36, 0}),
        ctrl(1, {0x10, 0x27}),
        ctrl(2, {}),
        scsi(60, 1, 0, 0, 0, 120, 500, {0x1B, 0, 0, 0, 1, 0}),
        scsi(60, 1, 0, 0, 0, 120, 500, {0, 0, 0, 0, 0, 0}),
    };
    Bytes data(100);
    // A pattern that differs from byte to byte, cut to eight bits: the last one is 99 * 3 = 297,
    // stored as 41.
    for (std::uint32_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3);
    return fenriktest::image(instructions, data, "HX02");
}

TEST(FenrikReader, CrcIsTheStandardOne) {
    const char* check = "123456789";
    // CBF43926h is the published check value of the common CRC-32 for these nine digits. Without
    // it, a wrong CRC would go unseen, since the layout helper seals its images with the same
    // function.
    EXPECT_EQ(sim::storage::crc32(reinterpret_cast<const std::uint8_t*>(check), 9), 0xCBF43926u);
    // With length 0 the pointer must not be read. An image without data depends on this value for
    // its data CRC.
    EXPECT_EQ(sim::storage::crc32(nullptr, 0), 0u);
}

TEST(FenrikReader, AcceptsAGoodImageAndKeepsItsUpdate) {
    Bytes image = goodImage();
    // Taken before the padding is added: 92 bytes of header and status, 112 of fixed request, 7 *
    // 40 of instructions and 100 of data make 584.
    const std::size_t size = image.size();
    // The last transfer chunk carries zero padding after the image.
    ASSERT_EQ(size, 584u);
    image.resize(1024, 0);

    const auto result = sim::storage::readFenrikImage(image.data(), image.size());
    ASSERT_TRUE(result.accepted()) << result.reason;
    const auto& update = result.image;
    EXPECT_EQ(update.status, 1u);
    // Year, month and day packed into one number: 07EAh is 2026, 02h the month and 1Ch the 28th.
    // The time below is packed alike, 17h, 3Bh and 01h for 23:59:01.
    EXPECT_EQ(update.requestDate, 0x07EA021Cu);
    EXPECT_EQ(update.requestTime, 0x00173B01u);
    EXPECT_EQ(update.oldRomVersion, "HX02");
    EXPECT_EQ(update.flags, 4u);
    // Fields padded with spaces keep their full width, here 32 characters. The serial number,
    // padded with zeros, ends at its last character.
    EXPECT_EQ(update.componentName, "ZERIVAR 6.30.8.0                ");
    EXPECT_EQ(update.componentVersion, "HX02");
    EXPECT_EQ(update.minimumEngineVersion, "0102");
    EXPECT_EQ(update.vendorId, "ORIOLE  ");
    EXPECT_EQ(update.productId, std::string(16, ' '));
    EXPECT_EQ(update.firmwareRevision, "HX02");
    EXPECT_EQ(update.serialNumber, "S3RIAL0042");
    ASSERT_EQ(update.data.size(), 100u);
    EXPECT_EQ(update.data[99], static_cast<std::uint8_t>(297));
    // Only the 584 bytes of the image are kept. The length comes from the header, so the zeros of
    // the transfer are dropped.
    EXPECT_EQ(update.bytes, Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size)));

    ASSERT_EQ(update.instructions.size(), 7u);
    const FenrikInstruction& second = update.instructions[2];
    EXPECT_EQ(second.kind, FenrikInstruction::Kind::Scsi);
    EXPECT_EQ(second.cdb, (Bytes{0x3B, 0x07, 0, 0, 0, 64, 0, 0, 36, 0}));
    EXPECT_EQ(second.dataOffset, 64u);
    EXPECT_EQ(second.dataLength, 36u);
    EXPECT_EQ(second.transferFlags, 4u);
    const FenrikInstruction& sleep = update.instructions[3];
    EXPECT_EQ(sleep.kind, FenrikInstruction::Kind::Controller);
    EXPECT_EQ(sleep.command, 1);
    // The parameters stay raw bytes, here 2710h or 10000 with the low byte first. The length in
    // the record is 3, as it counts the command byte too.
    EXPECT_EQ(sleep.parameters, (Bytes{0x10, 0x27}));
    EXPECT_EQ(update.instructions[4].command, 2);
    EXPECT_TRUE(update.instructions[4].parameters.empty());
    EXPECT_EQ(update.instructions[5].repeatCount, 120);
    EXPECT_EQ(update.instructions[5].repeatDelay, 500);
}

TEST(FenrikReader, AnEmptySlotCountsAndAnImageWithoutDataIsWhole) {
    Bytes image = goodImage();
    // Drop the data: the data offset is 0 as a builder writes it.
    image.resize(image.size() - 100);
    // Offset 0 is valid only together with size 0. One of the corruption cases sets the offset
    // alone to 0 and expects a layout fault.
    put32(image, 36, 0);
    put32(image, 40, 0);
    // Slots 2 and 3 described data; make them empty slots.
    std::memset(image.data() + 204 + 40, 0, 80);
    // Has to come after all changes, because the CRCs are taken over the new contents and the data
    // CRC over the new size of 0.
    seal(image);
    const auto result = sim::storage::readFenrikImage(image.data(), image.size());
    ASSERT_TRUE(result.accepted()) << result.reason;
    // The cleared slot stays in the list at its own index, so the later instructions do not move
    // up.
    EXPECT_EQ(result.image.instructions[1].kind, FenrikInstruction::Kind::Empty);
    EXPECT_TRUE(result.image.data.empty());
}

TEST(FenrikReader, RefusesEachCorruption) {
    // One way to damage the good image, and the fault that must be reported for it even if a later
    // check would fail as well.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> corrupt;
        FenrikFault fault;
    };
    // 484, the first data byte: the fixed blocks up to 204, then seven records of 40 bytes.
    constexpr std::uint32_t dataAt = 92 + 112 + 7 * 40;
    // The header CRC covers bytes 12 to 47 only, so signature and header size need no seal(). A
    // count of 8 needs 112 + 320 = 432 bytes where the block has 392, and 6 needs only 352. With
    // FFFFFFFFh the same sum in 32 bits wraps round to 72, so the bound must be checked without
    // overflow. The data length 37 ends at 64 + 37 = 101, one past the 100 data bytes.
    const std::vector<Case> cases = {
        {"cut by one byte", [](Bytes& b) { b.pop_back(); }, FenrikFault::Truncated},
        {"cut inside the header", [](Bytes& b) { b.resize(40); }, FenrikFault::Truncated},
        {"cut after the fixed blocks", [](Bytes& b) { b.resize(204); }, FenrikFault::Truncated},
        {"signature", [](Bytes& b) { b[3] = 0x44; }, FenrikFault::BadSignature},
        {"header byte", [](Bytes& b) { b[40] ^= 1; }, FenrikFault::HeaderCrc},
        {"header CRC", [](Bytes& b) { b[8] ^= 0x80; }, FenrikFault::HeaderCrc},
        {"status byte", [](Bytes& b) { b[60] ^= 1; }, FenrikFault::StatusCrc},
        {"request byte", [](Bytes& b) { b[150] ^= 1; }, FenrikFault::RequestCrc},
        {"instruction byte", [](Bytes& b) { b[204 + 41] ^= 1; }, FenrikFault::RequestCrc},
        {"data byte", [](Bytes& b) { b[dataAt + 50] ^= 1; }, FenrikFault::DataCrc},
        {"count one past the end", [](Bytes& b) { put32(b, 196, 8); seal(b); }, FenrikFault::InstructionCountPastEnd},
        {"count far past the end", [](Bytes& b) { put32(b, 196, 0xFFFFFFFF); seal(b); },
         FenrikFault::InstructionCountPastEnd},
        {"count short of the block", [](Bytes& b) { put32(b, 196, 6); seal(b); }, FenrikFault::BadLayout},
        {"header size", [](Bytes& b) { put32(b, 4, 52); }, FenrikFault::BadLayout},
        {"status offset", [](Bytes& b) { put32(b, 12, 52); seal(b); }, FenrikFault::BadLayout},
        {"request offset", [](Bytes& b) { put32(b, 24, 96); seal(b); }, FenrikFault::BadLayout},
        {"data offset", [](Bytes& b) { put32(b, 36, 0); seal(b); }, FenrikFault::BadLayout},
        {"instruction size", [](Bytes& b) { put32(b, 200, 32); seal(b); }, FenrikFault::BadLayout},
        {"request fixed size", [](Bytes& b) { put32(b, 92, 100); seal(b); }, FenrikFault::BadLayout},
        {"unknown tag", [](Bytes& b) { b[204] = 0x58; seal(b); }, FenrikFault::BadInstruction},
        {"bytes in an untagged slot", [](Bytes& b) { b[204] = 0; seal(b); }, FenrikFault::BadInstruction},
        {"CDB length 7", [](Bytes& b) { b[204 + 23] = 7; seal(b); }, FenrikFault::BadInstruction},
        {"data past the data area", [](Bytes& b) { put32(b, 204 + 80 + 12, 37); seal(b); },
         FenrikFault::BadInstruction},
        {"sleep without its delay", [](Bytes& b) { b[204 + 120 + 23] = 1; seal(b); }, FenrikFault::BadInstruction},
        {"unknown controller command", [](Bytes& b) { b[204 + 160 + 24] = 9; seal(b); },
         FenrikFault::BadInstruction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built again for each case, so that one damage never hides behind another.
        Bytes image = goodImage();
        c.corrupt(image);
        const auto result = sim::storage::readFenrikImage(image.data(), image.size());
        EXPECT_EQ(result.fault, c.fault) << sim::storage::faultName(result.fault) << ": " << result.reason;
        EXPECT_FALSE(result.reason.empty());
        // A caller that overlooks the fault still finds no image bytes to use.
        EXPECT_TRUE(result.image.bytes.empty());
    }
    EXPECT_EQ(sim::storage::readFenrikImage(nullptr, 0).fault, FenrikFault::Truncated);
}

TEST(FenrikReader, TheRefusalIsAnInvalidFieldInTheParameterList) {
    // Fixed-format sense, current error: key 05h, an additional length of 10 for the bytes after
    // the first 8, and code 26h/00h.
    const Bytes sense = sim::storage::encodeRefusalSense();
    ASSERT_EQ(sense.size(), 18u);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[7], 10);
    EXPECT_EQ(sense[12], 0x26);
    EXPECT_EQ(sense[13], 0x00);
    EXPECT_EQ(sim::storage::FenrikRefusal::scsiStatus, 0x02);
    EXPECT_EQ(sim::storage::FenrikRefusal::cissCommandStatus, 0x00FF);
}

}  // namespace
