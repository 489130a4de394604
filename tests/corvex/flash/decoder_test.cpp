// The CRC-32, the decoder key, the decoder and the firmware image file.
#include "corvex/flash/decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "corvex/flash/crc32.h"
#include "corvex/flash/fw_image.h"
#include "corvex/runtime/component_logger.h"
#include "corvex/runtime/file_handler.h"
#include "platform/files.h"
#include "scratch_dir.h"
#include "varn/commands/fenrik_format.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Corvex::Decoder;

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(n);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

std::uint32_t crcOf(const Bytes& bytes) { return Crc32(bytes.data(), bytes.size()).value(); }

TEST(Crc32Test, IsTheStandardCrcAndAgreesWithTheFenrikImages) {
    const std::string check = "123456789";
    EXPECT_EQ(Crc32(check.data(), check.size()).value(), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0).value(), 0u);
    EXPECT_EQ(Crc32::kTable[1], 0x77073096u);
    EXPECT_EQ(Crc32::kTable[128], 0xEDB88320u);
    // Taken in pieces, the same value.
    Crc32 pieces;
    pieces.update(check.data(), 4);
    pieces.update(check.data() + 4, 5);
    EXPECT_EQ(pieces.value(), 0xCBF43926u);
    for (std::size_t n : {1u, 3u, 4096u, 100003u}) {
        const Bytes bytes = randomBytes(n, static_cast<unsigned>(n));
        EXPECT_EQ(crcOf(bytes), Ddff::crc32(bytes.data(), bytes.size())) << n;
    }
}

// ---------------------------------------------------------------------------
// Key

TEST(DecoderKeyTest, TheSeedGivesFourGroupsOfFourLettersOrDigits) {
    // Drawn from the C standard's sample generator (seed 1: 16838, 5758,
    // 10113, 17515, ...).
    EXPECT_EQ(Corvex::makeDecoderKeyText(1), "VjoX-12lu-TaA9-lbtW");
    EXPECT_EQ(Corvex::makeDecoderKeyText(0x2024), "5ZDS-5Dcm-aynO-IASW");
    EXPECT_EQ(Corvex::makeDecoderKeyText(0xFFFFFFFF), "MkUB-J5V7-kGCl-Oaf7");
}

TEST(DecoderKeyTest, DecomposeReadsTwoHalvesAndRefusesOtherForms) {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    ASSERT_TRUE(Corvex::decomposeKey("ABCD-EFGH-IJKL-MNOP", first, second));
    EXPECT_EQ(first, 0x4142434445464748u);
    EXPECT_EQ(second, 0x494A4B4C4D4E4F50u);
    for (const char* bad :
         {"ABCDEFGHIJKLMNOP", "ABCD-EFGH-IJKL-MNO", "ABCD_EFGH-IJKL-MNOP", "ABCD-EFGH-IJKLMNOP-", ""}) {
        EXPECT_FALSE(Corvex::decomposeKey(bad, first, second)) << bad;
    }
    // The seed's key in one step is the same key.
    EncryptionBase::Key128 key(1u);
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    ASSERT_TRUE(key.split(a, b));
    ASSERT_TRUE(Corvex::decomposeKey("VjoX-12lu-TaA9-lbtW", first, second));
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
    EXPECT_EQ(EncryptionBase::Key128(first, second).getBytes(),
              Bytes({'V', 'j', 'o', 'X', '1', '2', 'l', 'u', 'T', 'a', 'A', '9', 'l', 'b', 't', 'W'}));
}

// ---------------------------------------------------------------------------
// Decoder. Protected images are made here with the XTEA encipher written
// from its definition, the inverse of the decoder's two passes.

struct Key {
    std::uint64_t first;
    std::uint64_t second;
    std::uint32_t words[4];
};

Key keyOf(std::uint32_t seed) {
    Key key{};
    EXPECT_TRUE(Corvex::decomposeKey(Corvex::makeDecoderKeyText(seed), key.first, key.second));
    // Big-endian words of the 16 key characters.
    key.words[0] = static_cast<std::uint32_t>(key.first >> 32);
    key.words[1] = static_cast<std::uint32_t>(key.first);
    key.words[2] = static_cast<std::uint32_t>(key.second >> 32);
    key.words[3] = static_cast<std::uint32_t>(key.second);
    return key;
}

std::uint32_t le(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
void putLe(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void encipherBlock(std::uint8_t* block, const std::uint32_t (&k)[4]) {
    std::uint32_t y = le(block);
    std::uint32_t z = le(block + 4);
    std::uint32_t sum = 0;
    for (int n = 0; n < 64; ++n) {
        y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + k[sum & 3]);
        sum += 0x9E3779B9u;
        z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + k[(sum >> 11) & 3]);
    }
    putLe(block, y);
    putLe(block + 4, z);
}

// Every 8-byte block that ends strictly before the end.
void encipherPass(Bytes& bytes, std::size_t from, const std::uint32_t (&k)[4]) {
    const std::size_t length = bytes.size() - from;
    for (std::size_t end = 8; end < length; end += 8) encipherBlock(bytes.data() + from + end - 8, k);
}

Bytes protect(const Bytes& plain, const Key& key) {
    Bytes image(4);
    putLe(image.data(), crcOf(plain));
    image.insert(image.end(), plain.begin(), plain.end());
    encipherPass(image, 4, key.words);
    encipherPass(image, 0, key.words);
    return image;
}

TEST(DecoderTest, UndoesBothPassesForEveryLength) {
    const Key key = keyOf(0x5EED);
    Corvex::ComponentLogger logger;
    const Decoder decoder(key.first, key.second, &logger);
    EXPECT_EQ(decoder.getIterations(), 64u);
    for (std::size_t n : {1u, 3u, 4u, 5u, 8u, 11u, 12u, 13u, 16u, 100u, 1027u}) {
        const Bytes plain = randomBytes(n, static_cast<unsigned>(n) + 7);
        const Bytes image = protect(plain, key);
        std::uint64_t length = image.size();
        const std::unique_ptr<std::uint8_t[]> out = decoder.decode(image.data(), length);
        ASSERT_TRUE(out) << n;
        ASSERT_EQ(length, n);
        EXPECT_EQ(Bytes(out.get(), out.get() + n), plain) << n;
    }
    EXPECT_EQ(logger.getFunctionStream().getContents(), "");
}

TEST(DecoderTest, OnlyPairsThatEndBeforeTheEndAreDeciphered) {
    const Key key = keyOf(3);
    const Decoder decoder(key.first, key.second, nullptr);

    // 8 bytes: nothing is deciphered; the first word is the CRC of the rest.
    const Bytes four = {'F', 'W', '0', '1'};
    Bytes eight(4);
    putLe(eight.data(), crcOf(four));
    eight.insert(eight.end(), four.begin(), four.end());
    std::uint64_t length = eight.size();
    std::unique_ptr<std::uint8_t[]> out = decoder.decode(eight.data(), length);
    ASSERT_TRUE(out);
    EXPECT_EQ(Bytes(out.get(), out.get() + 4), four);

    // 16 bytes: pass one deciphers bytes 0 to 7 only; pass two, over the 12
    // bytes after the checksum, bytes 4 to 11 of the image.
    const Bytes plain = randomBytes(12, 5);
    Bytes inner = plain;
    encipherBlock(inner.data(), key.words);  // the 12-byte buffer's first pair
    Bytes sixteen(4);
    putLe(sixteen.data(), crcOf(plain));
    sixteen.insert(sixteen.end(), inner.begin(), inner.end());
    encipherBlock(sixteen.data(), key.words);
    length = sixteen.size();
    out = decoder.decode(sixteen.data(), length);
    ASSERT_TRUE(out);
    EXPECT_EQ(Bytes(out.get(), out.get() + 12), plain);
}

TEST(DecoderTest, AChecksumMismatchIsLoggedOnceAndGivesNothing) {
    const Key key = keyOf(9);
    Corvex::ComponentLogger logger;
    const Decoder decoder(key.first, key.second, &logger);
    const Bytes plain = {'A', 'B', 'C', 'D'};
    Bytes image(4);
    putLe(image.data(), 0x12345678);
    image.insert(image.end(), plain.begin(), plain.end());
    std::uint64_t length = image.size();
    EXPECT_FALSE(decoder.decode(image.data(), length));
    EXPECT_EQ(length, 4u);
    const std::string line = "CRC check failed " + std::to_string(crcOf(plain)) + " vs 305419896\r\n";
    EXPECT_EQ(logger.getFunctionStream().getContents(), line);
    EXPECT_EQ(logger.getFileStream().getContents(), line);

    // Nothing to decode, and too little for a checksum.
    length = 0;
    EXPECT_FALSE(decoder.decode(image.data(), length));
    length = 3;
    EXPECT_THROW(decoder.decode(image.data(), length), Decoder::ShortImageException);
}

// ---------------------------------------------------------------------------
// Image file

class FwImageTest : public ::testing::Test {
protected:
    using Image = Corvex::FwImage<FileManager::FileHandler>;

    void write(const std::string& name, const Bytes& bytes) {
        std::ofstream out(dir.file(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes contents(Image& image) {
        const std::uint8_t* data = image.getData();
        return data ? Bytes(data, data + image.getSize()) : Bytes();
    }

    testsupport::ScratchDir dir;
};

TEST_F(FwImageTest, ReadsTheWholeFileAndTriesAgainWhileThereIsNone) {
    Image image(dir.file("a.fw"));
    EXPECT_EQ(image.getData(), nullptr);
    EXPECT_EQ(image.getSize(), 0u);
    const Bytes bytes = randomBytes(70000, 1);
    write("a.fw", bytes);
    EXPECT_EQ(contents(image), bytes);

    write("empty.fw", {});
    Image empty(dir.file("empty.fw"));
    EXPECT_EQ(empty.getData(), nullptr);
    EXPECT_EQ(empty.getSize(), 0u);
    write("empty.fw", {1, 2, 3});
    EXPECT_EQ(contents(empty), Bytes({1, 2, 3}));
}

// An image larger than the device can take is not read: nothing is
// allocated for it (a sparse file of 4 GiB and more stays on disk), and
// the image stays empty; one of exactly the largest size is read.
TEST_F(FwImageTest, AFileBeyondTheLargestImageIsNotRead) {
    const Bytes bytes = randomBytes(4096, 3);
    write("a.fw", bytes);
    Image fits(dir.file("a.fw"), bytes.size());
    EXPECT_EQ(contents(fits), bytes);
    Image over(dir.file("a.fw"), bytes.size() - 1);
    EXPECT_EQ(over.getData(), nullptr);
    EXPECT_EQ(over.getSize(), 0u);

    write("big.fw", bytes);
    std::filesystem::resize_file(dir.file("big.fw"), (std::uint64_t{4} << 30) + 16384);
    Image big(dir.file("big.fw"), std::uint64_t{1} << 30);
    EXPECT_EQ(big.getData(), nullptr);
    EXPECT_EQ(big.getSize(), 0u);
}

// An image over a file its caller opened reads that file, whatever the
// path names by then (where the system lets an open file be replaced). One
// over a path that names no regular file (a folder, a named pipe without a
// writer, a device) reads nothing, at once.
TEST_F(FwImageTest, ReadsTheFileItWasHandedAndNothingButARegularFile) {
    const Bytes bytes = randomBytes(3000, 4);
    write("a.fw", bytes);
    write("b.fw", randomBytes(5000, 5));
    Image handed(dir.file("a.fw"), platform::openFileForReading(dir.file("a.fw")), UINT64_MAX);
    std::error_code replaced;
    std::filesystem::rename(dir.file("b.fw"), dir.file("a.fw"), replaced);
    EXPECT_EQ(contents(handed), bytes);

    std::filesystem::create_directory(dir.file("folder.fw"));
    std::vector<std::string> others = {dir.file("folder.fw")};
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo(dir.file("pipe.fw").c_str(), 0600), 0);
    others.push_back(dir.file("pipe.fw"));
    others.push_back("/dev/null");
#else
    others.push_back("NUL");
#endif
    for (const std::string& path : others) {
        Image image(path);
        EXPECT_EQ(image.getData(), nullptr) << path;
        EXPECT_EQ(image.getSize(), 0u) << path;
        Image opened(path, platform::openFileForReading(path), UINT64_MAX);
        EXPECT_EQ(opened.getData(), nullptr) << path;
    }
}

TEST_F(FwImageTest, AnOperatorReplacesTheBytesOnlyWhenItGivesSome) {
    const Key key = keyOf(11);
    Decoder decoder(key.first, key.second, nullptr);
    const Bytes plain = randomBytes(600, 2);
    write("p.fw", protect(plain, key));
    Image image(dir.file("p.fw"));
    const std::uint8_t* decoded = image.applyOperator(decoder);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(contents(image), plain);

    // Decoding plain bytes fails the checksum: the image keeps them.
    EXPECT_EQ(image.applyOperator(decoder), nullptr);
    EXPECT_EQ(contents(image), plain);

    // A file too short for the checksum word: the decoder's exception is
    // turned into nothing.
    write("s.fw", {1, 2});
    Image tiny(dir.file("s.fw"));
    EXPECT_EQ(tiny.applyOperator(decoder), nullptr);
    EXPECT_EQ(contents(tiny), Bytes({1, 2}));

    Image missing(dir.file("none.fw"));
    EXPECT_EQ(missing.applyOperator(decoder), nullptr);
}

}  // namespace
