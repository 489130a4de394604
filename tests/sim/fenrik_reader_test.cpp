#include "sim/storage/fenrik_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using sim::storage::FenrikFault;
using sim::storage::FenrikInstruction;
using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void putText(Bytes& b, std::size_t at, std::size_t width, const std::string& text, std::uint8_t pad = ' ') {
    for (std::size_t i = 0; i < width; ++i) b[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : pad;
}

// The CRCs from the header's own offsets and sizes, the header's last.
void seal(Bytes& image) {
    const std::uint32_t requestSize = get32(image, 28), dataOffset = get32(image, 36), dataSize = get32(image, 40);
    put32(image, 20, sim::storage::crc32(image.data() + 48, 44));
    put32(image, 32, sim::storage::crc32(image.data() + 92, requestSize));
    put32(image, 44, sim::storage::crc32(image.data() + dataOffset, dataSize));
    put32(image, 8, sim::storage::crc32(image.data() + 12, 36));
}

Bytes scsi(std::uint8_t timeout, std::uint16_t flags, std::uint32_t transfer, std::uint32_t dataOffset,
           std::uint32_t dataLength, std::uint16_t repeat, std::uint16_t delay, const Bytes& cdb) {
    Bytes r(40, 0);
    r[0] = 0x53;
    r[1] = timeout;
    put16(r, 2, flags);
    put32(r, 4, transfer);
    put32(r, 8, dataOffset);
    put32(r, 12, dataLength);
    put16(r, 16, repeat);
    put16(r, 18, delay);
    r[23] = static_cast<std::uint8_t>(cdb.size());
    std::memcpy(r.data() + 24, cdb.data(), cdb.size());
    return r;
}

Bytes ctrl(std::uint8_t command, const Bytes& parameters) {
    Bytes r(40, 0);
    r[0] = 0x43;
    r[23] = static_cast<std::uint8_t>(1 + parameters.size());
    r[24] = command;
    if (!parameters.empty()) std::memcpy(r.data() + 25, parameters.data(), parameters.size());
    return r;
}

// A deferred update of 100 data bytes in two WRITE BUFFER segments, with the
// controller's sleeps, a bus device reset and the drive's restart, laid out
// from the format's tables.
Bytes goodImage() {
    const std::vector<Bytes> instructions = {
        scsi(60, 1, 0, 0, 0, 0, 0, {0x03, 0, 0, 0, 0, 0}),
        scsi(60, 0, 4, 0, 64, 0, 0, {0x3B, 0x07, 0, 0, 0, 0, 0, 0, 64, 0}),
        scsi(60, 0, 4, 64, 36, 0, 0, {0x3B, 0x07, 0, 0, 0, 64, 0, 0, 36, 0}),
        ctrl(1, {0x10, 0x27}),
        ctrl(2, {}),
        scsi(60, 1, 0, 0, 0, 120, 500, {0x1B, 0, 0, 0, 1, 0}),
        scsi(60, 1, 0, 0, 0, 120, 500, {0, 0, 0, 0, 0, 0}),
    };
    const std::uint32_t count = static_cast<std::uint32_t>(instructions.size());
    const std::uint32_t requestSize = 112 + 40 * count;
    const std::uint32_t dataSize = 100;
    Bytes image(92 + requestSize + dataSize, 0);
    put32(image, 0, 0x436C4272);
    put32(image, 4, 48);
    put32(image, 12, 48);
    put32(image, 16, 44);
    put32(image, 24, 92);
    put32(image, 28, requestSize);
    put32(image, 36, 92 + requestSize);
    put32(image, 40, dataSize);
    // Status.
    put32(image, 48, 44);
    put32(image, 56, 1);
    put32(image, 60, 2026 << 16 | 2 << 8 | 28);
    put32(image, 64, 23 << 16 | 59 << 8 | 1);
    putText(image, 76, 4, "HX02");
    // Request.
    put32(image, 92, 112);
    put32(image, 96, 0x04);
    putText(image, 100, 32, "ZERIVAR 6.30.8.0");
    putText(image, 132, 4, "HX02");
    putText(image, 136, 4, "HX02");
    putText(image, 140, 4, "0102");
    putText(image, 144, 8, "ORIOLE");
    putText(image, 152, 16, "");
    putText(image, 168, 4, "HX02");
    putText(image, 172, 20, "S3RIAL0042", 0);
    put32(image, 192, 112);
    put32(image, 196, count);
    put32(image, 200, 40);
    for (std::uint32_t i = 0; i < count; ++i)
        std::memcpy(image.data() + 204 + 40 * i, instructions[i].data(), 40);
    for (std::uint32_t i = 0; i < dataSize; ++i) image[92 + requestSize + i] = static_cast<std::uint8_t>(i * 3);
    seal(image);
    return image;
}

TEST(FenrikReader, CrcIsTheStandardOne) {
    const char* check = "123456789";
    EXPECT_EQ(sim::storage::crc32(reinterpret_cast<const std::uint8_t*>(check), 9), 0xCBF43926u);
    EXPECT_EQ(sim::storage::crc32(nullptr, 0), 0u);
}

TEST(FenrikReader, AcceptsAGoodImageAndKeepsItsUpdate) {
    Bytes image = goodImage();
    const std::size_t size = image.size();
    // The last transfer chunk carries zero padding after the image.
    ASSERT_EQ(size, 584u);
    image.resize(1024, 0);

    const auto result = sim::storage::readFenrikImage(image.data(), image.size());
    ASSERT_TRUE(result.accepted()) << result.reason;
    const auto& update = result.image;
    EXPECT_EQ(update.status, 1u);
    EXPECT_EQ(update.requestDate, 0x07EA021Cu);
    EXPECT_EQ(update.requestTime, 0x00173B01u);
    EXPECT_EQ(update.oldRomVersion, "HX02");
    EXPECT_EQ(update.flags, 4u);
    EXPECT_EQ(update.componentName, "ZERIVAR 6.30.8.0                ");
    EXPECT_EQ(update.componentVersion, "HX02");
    EXPECT_EQ(update.minimumEngineVersion, "0102");
    EXPECT_EQ(update.vendorId, "ORIOLE  ");
    EXPECT_EQ(update.productId, std::string(16, ' '));
    EXPECT_EQ(update.firmwareRevision, "HX02");
    EXPECT_EQ(update.serialNumber, "S3RIAL0042");
    ASSERT_EQ(update.data.size(), 100u);
    EXPECT_EQ(update.data[99], static_cast<std::uint8_t>(297));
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
    put32(image, 36, 0);
    put32(image, 40, 0);
    // Slots 2 and 3 described data; make them empty slots.
    std::memset(image.data() + 204 + 40, 0, 80);
    seal(image);
    const auto result = sim::storage::readFenrikImage(image.data(), image.size());
    ASSERT_TRUE(result.accepted()) << result.reason;
    EXPECT_EQ(result.image.instructions[1].kind, FenrikInstruction::Kind::Empty);
    EXPECT_TRUE(result.image.data.empty());
}

TEST(FenrikReader, RefusesEachCorruption) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> corrupt;
        FenrikFault fault;
    };
    constexpr std::uint32_t dataAt = 92 + 112 + 7 * 40;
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
        Bytes image = goodImage();
        c.corrupt(image);
        const auto result = sim::storage::readFenrikImage(image.data(), image.size());
        EXPECT_EQ(result.fault, c.fault) << sim::storage::faultName(result.fault) << ": " << result.reason;
        EXPECT_FALSE(result.reason.empty());
        EXPECT_TRUE(result.image.bytes.empty());
    }
    EXPECT_EQ(sim::storage::readFenrikImage(nullptr, 0).fault, FenrikFault::Truncated);
}

TEST(FenrikReader, TheRefusalIsAnInvalidFieldInTheParameterList) {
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
