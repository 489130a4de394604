/*
 * Builds firmware images with the Fenrik builder and compares them with values worked out by hand
 * from the format. An image is a header at 0, a status block at 48, a request block at 92, 40-byte
 * instruction slots from 204 and then the data, so the tests read fields at fixed offsets through
 * le32 and at. Both helpers read raw memory without a bounds check, which is why build and usually
 * the image size are asserted before any field is read. Small subclasses replace the version, the
 * device texts or the instruction list to reach cases the ordinary drive builder does not give.
 */
#include "varn/commands/fenrik_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fenrik_test_drive.h"
#include "varn/commands/fenrik_instructions.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using fenriktest::DriveFenrik;

// Joins four bytes, lowest first, whatever the host's byte order or the alignment of the offset.
// The top byte is widened to unsigned before the shift because a byte of 80h or more, such as the
// 92h of the data CRC 92858800h, would otherwise be shifted into the sign bit of an int.
std::uint32_t le32(const std::uint8_t* image, std::size_t at) {
    return image[at] | image[at + 1] << 8 | image[at + 2] << 16 | static_cast<std::uint32_t>(image[at + 3]) << 24;
}

// Reads blank-separated hex pairs up to the end of the text or the first token that is not hex.
// The value is read as an unsigned because extracting into a byte type would take single
// characters instead of numbers.
Bytes hexBytes(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    unsigned value;
    while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

// Returns a copy, so the result compares by length and content and does not depend on the builder
// afterwards. The range has to lie within the image.
Bytes at(const Fenrik& fenrik, std::size_t offset, std::size_t length) {
    return Bytes(fenrik.image() + offset, fenrik.image() + offset + length);
}

// Starts 7, 38, 69 and wraps at 256. As 31 is odd, each run of 256 bytes holds every byte value
// once, so a shift by fewer than 256 bytes shows up in a comparison.
Bytes payload(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return data;
}

// 100000 bytes in mode 7 with 32 KiB segments: a REQUEST SENSE and four
// WRITE BUFFER segments; every value below is worked out from the format's
// tables (the CRCs with zlib over those bytes).
TEST(FenrikBuilder, Mode7ImageOf100000BytesIsExact) {
    const Bytes data = payload(100000);
    DriveFenrik fenrik;
    ASSERT_TRUE(fenrik.build(fenriktest::drive(), data.data(), 100000, 0x07, false, 32768));
    const std::uint8_t* image = fenrik.image();
    // Fatal on purpose: the checks below read as far as offset 404 + 100000, beyond the end of a
    // shorter image.
    ASSERT_EQ(fenrik.imageSize(), 204u + 5 * 40 + 100000);

    struct Number {
        const char* field;
        std::size_t offset;
        std::uint32_t value;
    };
    // The offsets chain together: 48 + 44 = 92 for the request, whose size is 112 + 5 * 40 = 312,
    // and 92 + 312 = 404 for the data. The instruction offset of 112 counts from the request
    // block, not from the image, so the first slot is at 92 + 112 = 204.
    const Number numbers[] = {
        {"dwSignature", 0, 0x436C4272},       {"dwHeaderSize", 4, 48},         {"dwCRC", 8, 0x643DD139},
        {"dwStatusOffset", 12, 48},           {"dwStatusSize", 16, 44},        {"dwStatusCRC", 20, 0x536AE449},
        {"dwRequestOffset", 24, 92},          {"dwRequestSize", 28, 312},      {"dwRequestCRC", 32, 0xD0931EC3},
        {"dwDataOffset", 36, 404},            {"dwDataSize", 40, 100000},      {"dwDataCRC", 44, 0x92858800},
        {"status.dwFixedSize", 48, 44},       {"status.dwGlobalStatus", 52, 0}, {"status.dwStatus", 56, 1},
        {"status.dwRequestDate", 60, 0x07E80309}, {"status.dwRequestTime", 64, 0x000E0521},
        {"status.dwUpdateDate", 68, 0},       {"status.dwUpdateTime", 72, 0},  {"status.dwInstructionOffset", 80, 0},
        {"status bytes 36-39", 84, 0},        {"status bytes 40-43", 88, 0},
        {"request.dwFixedSize", 92, 112},     {"request.dwFlags", 96, 0x04},
        {"request.dwInstructionOff", 192, 112}, {"request.dwInstructionCount", 196, 5},
        {"request.dwInstructionSize", 200, 40},
    };
    for (const Number& n : numbers) EXPECT_EQ(le32(image, n.offset), n.value) << n.field;

    struct Text {
        const char* field;
        std::size_t offset;
        std::string bytes;
    };
    // The serial number is given with an explicit length because its padding is NUL bytes, and a
    // plain literal would end at the first of them. The other texts here are padded with blanks.
    const Text texts[] = {
        {"status.sOldRomVersion", 76, "K3B7"},
        {"request.sComponentName", 100, "ZERIVAR 6.30.8.0                "},
        {"request.sComponentVersion", 132, "K3B7"},
        {"request.sComponentROMVersion", 136, "K3B7"},
        {"request.sMinimumEngineVersion", 140, "0101"},
        {"request.sDeviceVendorId", 144, "KESTRELX"},
        {"request.sDeviceProductId", 152, " FALCON-12T-SAS "},
        {"request.sDeviceFWRevision", 168, "K3B7"},
        {"request.sDeviceSerialNumber", 172, std::string("ZK10A3F20000Q7\0\0\0\0\0\0", 20)},
    };
    for (const Text& t : texts)
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image) + t.offset, t.bytes.size()), t.bytes) << t.field;

    // Each segment states its place twice: little-endian in the record at bytes 8 to 15 and
    // big-endian in the CDB, which starts at byte 24. The last segment starts at 3 * 32768 = 98304
    // = 18000h and carries the remaining 1696 = 6A0h bytes, seen as "a0 06" in the record and "06
    // a0" in the CDB.
    const char* const records[] = {
        // REQUEST SENSE, allocation length 0, fixed format.
        "53 3c 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 06"
        " 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        // WRITE BUFFER mode 7: data offset, length, then the CDB with the
        // buffer offset and the parameter list length big-endian.
        "53 3c 00 00 04 00 00 00 00 00 00 00 00 80 00 00 00 00 00 00 00 00 00 0a"
        " 3b 07 00 00 00 00 00 80 00 00 00 00 00 00 00 00",
        "53 3c 00 00 04 00 00 00 00 80 00 00 00 80 00 00 00 00 00 00 00 00 00 0a"
        " 3b 07 00 00 80 00 00 80 00 00 00 00 00 00 00 00",
        "53 3c 00 00 04 00 00 00 00 00 01 00 00 80 00 00 00 00 00 00 00 00 00 0a"
        " 3b 07 00 01 00 00 00 80 00 00 00 00 00 00 00 00",
        "53 3c 00 00 04 00 00 00 00 80 01 00 a0 06 00 00 00 00 00 00 00 00 00 0a"
        " 3b 07 00 01 80 00 00 06 a0 00 00 00 00 00 00 00",
    };
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(at(fenrik, 204 + 40 * i, 40), hexBytes(records[i])) << "slot " << i;

    EXPECT_EQ(at(fenrik, 404, 100000), data);
}

// One build and the layout it must give. The REQUEST SENSE is in no field because each case has
// it.
struct Segmenting {
    const char* name;
    std::uint8_t mode;
    bool immediate;
    std::uint32_t size;
    std::uint32_t segmentSize;
    std::vector<std::uint32_t> lengths;  // of the WRITE BUFFER segments
    bool activation;
    // Expected in byte 4 of the activation record; it is not looked at when activation is false.
    std::uint32_t activationFlags;
    std::uint32_t requestFlags;
};

TEST(FenrikBuilder, SegmentsAndActivationByMode) {
    // Modes 5 and 0Ah ignore the segment size, while 7, 0Dh and 0Eh split by it. An exact multiple
    // leaves no empty segment behind: 65536 gives two of 32768, whereas 70000 gives two and a rest
    // of 4464. Modes 0Dh and 0Eh end with an activation even when there is no data to send. The
    // option adds 10h to the request flags.
    const Segmenting cases[] = {
        {"mode 5 is one segment", 0x05, false, 100000, 32768, {100000}, false, 0, 0x04},
        {"mode 0Ah is one segment", 0x0A, false, 100000, 4096, {100000}, false, 0, 0x04},
        {"mode 7 on a segment boundary", 0x07, false, 65536, 32768, {32768, 32768}, false, 0, 0x04},
        {"mode 7 with the option", 0x07, true, 1000, 512, {512, 488}, false, 0, 0x14},
        {"mode 0Dh activates", 0x0D, false, 70000, 32768, {32768, 32768, 4464}, true, 0x04, 0x04},
        {"mode 0Eh with the option", 0x0E, true, 40000, 32768, {32768, 7232}, true, 0x64, 0x14},
        {"mode 0Eh without data", 0x0E, false, 0, 32768, {}, true, 0x04, 0x04},
        {"mode 7 without data", 0x07, false, 0, 32768, {}, false, 0, 0x04},
    };
    for (const Segmenting& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = payload(c.size);
        DriveFenrik fenrik;
        ASSERT_TRUE(fenrik.build(fenriktest::drive(), c.size ? data.data() : nullptr, c.size, c.mode, c.immediate,
                                 c.segmentSize));
        // One for the REQUEST SENSE, then the segments, then the activation: mode 0Dh over 70000
        // bytes gives 1 + 3 + 1 = 5.
        const std::uint32_t count = 1 + static_cast<std::uint32_t>(c.lengths.size()) + (c.activation ? 1 : 0);
        const std::uint8_t* image = fenrik.image();
        ASSERT_EQ(fenrik.imageSize(), 204 + 40 * count + c.size);
        EXPECT_EQ(le32(image, 196), count);
        EXPECT_EQ(le32(image, 28), 112 + 40 * count);
        // Without data the offset is 0 rather than the end of the instructions, so a reader cannot
        // take the offset alone as the image's end.
        EXPECT_EQ(le32(image, 36), c.size ? 92 + 112 + 40 * count : 0);
        EXPECT_EQ(le32(image, 40), c.size);
        EXPECT_EQ(le32(image, 96), c.requestFlags);
        // Sum of the lengths before the current segment, which must equal its offset; a gap, an
        // overlap or a swapped pair breaks the equality.
        std::uint32_t covered = 0;
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            // The + 1 steps over the REQUEST SENSE in slot 0.
            const std::uint8_t* r = image + 204 + 40 * (i + 1);
            EXPECT_EQ(r[24], 0x3B);
            EXPECT_EQ(r[25], c.mode);
            EXPECT_EQ(static_cast<std::uint32_t>(r[27] << 16 | r[28] << 8 | r[29]), covered) << "buffer offset " << i;
            EXPECT_EQ(static_cast<std::uint32_t>(r[30] << 16 | r[31] << 8 | r[32]), c.lengths[i]) << "length " << i;
            EXPECT_EQ(le32(r, 8), covered) << "data offset " << i;
            EXPECT_EQ(le32(r, 12), c.lengths[i]) << "data length " << i;
            covered += c.lengths[i];
        }
        EXPECT_EQ(covered, c.size);
        if (c.activation) {
            // The activation is the last slot. Comparing all 40 bytes also proves that its data
            // offset, data length and remaining CDB bytes are zero, so it refers to none of the
            // data.
            const Bytes activate = at(fenrik, 204 + 40 * (count - 1), 40);
            Bytes expected(40, 0);
            expected[0] = 0x53;
            expected[1] = 60;
            expected[4] = static_cast<std::uint8_t>(c.activationFlags);
            expected[23] = 10;
            expected[24] = 0x3B;
            expected[25] = 0x0F;
            EXPECT_EQ(activate, expected);
        }
        if (c.size == 0) {
            // The data CRC field is 0 when there is no data.
            EXPECT_EQ(le32(image, 44), 0u);
        }
    }
}

TEST(FenrikBuilder, RefusesWhatTheCdbCannotCarry) {
    struct Refusal {
        const char* name;
        std::uint8_t mode;
        std::uint32_t size;
        std::uint32_t segmentSize;
    };
    // The CDB has three bytes each for offset and length, so FFFFFFh is the limit of both. With
    // 1000001h bytes in 32 KiB segments every length fits, but the last byte would need a segment
    // starting at 1000000h. In the last case the offset is 0 and the length alone is too large.
    const Refusal cases[] = {
        {"segment size 0", 0x07, 1000, 0},
        {"one segment past 24 bits", 0x05, 0x1000000, 32768},
        {"a buffer offset past 24 bits", 0x07, 0x1000001, 32768},
        {"a segment past 24 bits", 0x0E, 0x1000000, 0x1000000},
    };
    // As long as the largest size among the cases, so one buffer serves them all.
    const Bytes data = payload(0x1000001);
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        DriveFenrik fenrik;
        EXPECT_FALSE(fenrik.build(fenriktest::drive(), data.data(), c.size, c.mode, false, c.segmentSize));
        // A refused build leaves an empty image and no instructions, not a partly filled one.
        EXPECT_EQ(fenrik.imageSize(), 0u);
        EXPECT_EQ(fenrik.instructionCount(), 0u);
    }
    // The largest that fits: the last segment starts at FFFFFFh... or below.
    DriveFenrik fenrik;
    // Here the last of 512 segments starts at FF8000h, which fits although the total size needs 25
    // bits.
    EXPECT_TRUE(fenrik.build(fenriktest::drive(), data.data(), 0x1000000, 0x07, false, 32768));
    // A segment size of 0 is accepted because mode 5 does not split; the same 0 is refused for
    // mode 7 above.
    EXPECT_TRUE(fenrik.build(fenriktest::drive(), data.data(), 0xFFFFFF, 0x05, false, 0));
}

// A null pointer outweighs the size: the 5000 is dropped, and 244 = 204 + 40 leaves room for the
// REQUEST SENSE alone.
TEST(FenrikBuilder, NoDataPointerBuildsAnImageWithoutData) {
    DriveFenrik fenrik;
    ASSERT_TRUE(fenrik.build(fenriktest::drive(), nullptr, 5000, 0x07, false, 32768));
    EXPECT_EQ(fenrik.imageSize(), 244u);
    EXPECT_EQ(le32(fenrik.image(), 36), 0u);
    EXPECT_EQ(le32(fenrik.image(), 40), 0u);
}

// The builder's own component version is the drive's revision; these
// builders carry another one.
class VersionFenrik : public DriveFenrik {
public:
    explicit VersionFenrik(std::string version) : version_(std::move(version)) {}
    // Gives the builder one side of the comparison; the other side is the revision of the drive
    // passed to build.
    std::string componentVersion() override { return version_; }

private:
    std::string version_;
};

TEST(FenrikBuilder, RequestFlagsCompareTheRevisions) {
    struct Case {
        std::string current;
        std::string component;
        bool immediate;
        std::uint32_t flags;
    };
    // The low flags are 04h for equal revisions, 02h when the drive's is the higher and 0 when it
    // is the lower; the option adds 10h to them. Numbers are compared as decimals: 3.1 is above
    // 3.05, although 1 is below 5 when the parts after the point are taken as whole numbers.
    const Case cases[] = {
        {"K3B7", "K3B7", false, 0x04},
        {"K3B7", "K3B7", true, 0x14},
        {"2.10", "1.50", false, 0x02},  // a downgrade, by number
        {"1.50", "2.10", false, 0x00},
        {"10", "9", false, 0x02},       // by number, not by text
        {" 3.1", "3.05", true, 0x12},   // leading blanks skipped
        {"HPD3", "HPD2", false, 0x02},  // no number: by text
        {"HPD2", "HPD3", false, 0x00},
        {"AB", "A", false, 0x02},       // a shorter prefix is the smaller
        {"A", "AB", false, 0x00},
        {"0", "1", false, 0x00},        // one not above 0: by text, "1" > "0"
        {"1", "0", false, 0x02},
        {"", "", false, 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current + " against " + c.component);
        VersionFenrik fenrik(c.component);
        ASSERT_TRUE(fenrik.build(fenriktest::drive("M", c.current, "S"), nullptr, 0, 0x07, c.immediate, 32768));
        EXPECT_EQ(le32(fenrik.image(), 96), c.flags);
    }
}

TEST(FenrikBuilder, TextFieldsArePaddedAndCut) {
    struct Case {
        const char* name;
        std::string model, revision, serial;
        std::string vendor, product, oldRom, fwRevision, serialBytes;
    };
    // The first 8 characters of the model become the vendor and the next 16 the product; in the
    // long model the final GHIJ is lost. A short vendor or revision is filled with blanks, but a
    // missing product and the rest of the serial number are filled with NULs.
    const Case cases[] = {
        {"model of 8", "ORIOLE88", "A1", "123456789012", "ORIOLE88", std::string(16, '\0'), "A1  ", "A1  ",
         std::string("123456789012\0\0\0\0\0\0\0\0", 20)},
        {"short model", "ORI", "A1B2C3", "", "ORI     ", std::string(16, '\0'), "A1B2", "A1B2", std::string(20, '\0')},
        {"long model", "ORIOLE-X0123456789ABCDEFGHIJ", "", "SERIAL-NUMBER-OF-25-CHARS", "ORIOLE-X",
         "0123456789ABCDEF", "    ", "    ", "SERIAL-NUMBER-OF-25-"},
        {"nothing", "", "", "", "        ", std::string(16, '\0'), "    ", "    ", std::string(20, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The generic builder takes every text as it stands.
        class Plain : public Fenrik {
        public:
            // These overrides neither pad nor cut, so the widths checked below come from the
            // builder itself.
            std::string deviceModel() override { return deviceAttribute("ATTR_NAME_DRIVE_MODEL"); }
            std::string deviceFirmwareRevision() override { return deviceAttribute("ATTR_NAME_FIRMWARE_REVISION"); }
            std::string deviceSerialNumber() override { return deviceAttribute("ATTR_NAME_SERIAL_NUMBER"); }
        } fenrik;
        ASSERT_TRUE(fenrik.build(fenriktest::drive(c.model, c.revision, c.serial), nullptr, 0, 0x07, false, 32768));
        const char* image = reinterpret_cast<const char*>(fenrik.image());
        // The explicit lengths keep embedded NULs in the comparison and read a field that has no
        // terminator.
        EXPECT_EQ(std::string(image + 144, 8), c.vendor);
        EXPECT_EQ(std::string(image + 152, 16), c.product);
        EXPECT_EQ(std::string(image + 76, 4), c.oldRom);
        EXPECT_EQ(std::string(image + 168, 4), c.fwRevision);
        EXPECT_EQ(std::string(image + 172, 20), c.serialBytes);
        EXPECT_EQ(std::string(image + 140, 4), "    ");  // no engine version
    }
    // No device at all: the same empty texts.
    Fenrik bare;
    ASSERT_TRUE(bare.build(nullptr, nullptr, 0, 0x07, false, 32768));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bare.image()) + 144, 8), "        ");
    // Two empty revisions count as equal, hence 04h as in the flag cases.
    EXPECT_EQ(le32(bare.image(), 96), 0x04u);
}

TEST(FenrikBuilder, EveryBuildStartsFromNothing) {
    const Bytes data = payload(70000);
    DriveFenrik fenrik;
    // The first build is larger on purpose, with five instructions and an activation, so anything
    // left over would show in the second image of two instructions. The whole images can be
    // compared because this builder gives the same request date and time on each build.
    ASSERT_TRUE(fenrik.build(fenriktest::drive(), data.data(), 70000, 0x0E, true, 32768));
    ASSERT_TRUE(fenrik.build(fenriktest::drive(), data.data(), 1000, 0x07, false, 32768));
    const Bytes second = at(fenrik, 0, fenrik.imageSize());

    DriveFenrik fresh;
    ASSERT_TRUE(fresh.build(fenriktest::drive(), data.data(), 1000, 0x07, false, 32768));
    EXPECT_EQ(second, at(fresh, 0, fresh.imageSize()));
    EXPECT_EQ(fenrik.instructionCount(), 2u);
}

// A subclass appends its own instructions after the builder's, as the
// deferred drive update does for an SPC-4 drive.
class RestartingFenrik : public DriveFenrik {
public:
    bool buildInstructions(const std::uint8_t* data, std::uint32_t size, std::uint8_t mode, bool immediate,
                           std::uint32_t segmentSize) override {
        // The base call comes first so that its records take the leading slots, and its refusal is
        // passed on before anything is appended.
        if (!Fenrik::buildInstructions(data, size, mode, immediate, segmentSize)) return false;
        addInstruction(std::make_unique<CtrlSleepInstruction>(10000));
        addInstruction(std::make_unique<CtrlBusDeviceResetInstruction>());
        addInstruction(std::make_unique<ScsiInstruction>());  // empty: a zero slot that counts
        addInstruction(std::make_unique<CtrlSleepInstruction>(2000));
        addInstruction(std::make_unique<StartStopUnitInstruction>());
        addInstruction(std::make_unique<TestUnitReadyInstruction>());
        return true;
    }
};

TEST(FenrikBuilder, SubclassInstructionsFollowTheBuildersAndEmptyOnesKeepTheirSlot) {
    const Bytes data = payload(100000);
    RestartingFenrik fenrik;
    ASSERT_TRUE(fenrik.build(fenriktest::drive(), data.data(), 100000, 0x07, false, 32768));
    // Five slots from the builder and six appended make 11, the zero slot included. If the count
    // left that slot out, the request size and data offset below would be 40 too small.
    ASSERT_EQ(fenrik.imageSize(), 204u + 11 * 40 + 100000);
    EXPECT_EQ(le32(fenrik.image(), 196), 11u);
    EXPECT_EQ(le32(fenrik.image(), 28), 112u + 11 * 40);
    EXPECT_EQ(le32(fenrik.image(), 36), 92u + 112 + 11 * 40);
    // The sleep is in slot 5, right after the builder's slots 0 to 4; 43h is the tag of a control
    // record, where SCSI records carry 53h.
    EXPECT_EQ(fenrik.image()[204 + 5 * 40], 0x43);
    EXPECT_EQ(fenrik.image()[204 + 5 * 40 + 26], 0x27);  // 10000 = 2710h, low byte first
    EXPECT_EQ(at(fenrik, 204 + 7 * 40, 40), Bytes(40, 0));
    EXPECT_EQ(fenrik.image()[204 + 10 * 40 + 16], 120);  // TEST UNIT READY, repeated
    EXPECT_EQ(at(fenrik, 92 + 112 + 11 * 40, 100000), data);
}

}  // namespace
