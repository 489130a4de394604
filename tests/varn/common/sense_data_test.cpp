/*
 * Checks that sense data gives the same answers from the fixed and the descriptor format, and that
 * an answer's fields are put into the right words. Two builders lay out the sense bytes, and the
 * tests hand them to SenseData with a chosen length, so that replies cut short can be tried. A
 * field whose bytes did not come reads as 0; codesCame tells such a 0 from one the device sent.
 * The text test works on plain fields and needs no sense bytes.
 */
#include "varn/common/sense_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "varn/common/answer_text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Common::SenseData;

// Byte 7 counts the bytes after the first 8, so 10 makes up the 18 of the buffer. Bytes 15 to 17
// are the sense-key-specific field, with 80h as its valid bit.
Bytes fixedSense(std::uint8_t code, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    Bytes s(18, 0);
    s[0] = code;
    s[2] = key;
    s[3] = 0x01;  // INFORMATION 01020304h
    s[4] = 0x02;
    s[5] = 0x03;
    s[6] = 0x04;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    s[15] = 0x80;
    s[16] = 0x00;
    s[17] = 0x07;
    return s;
}

// The descriptors begin at byte 8 and byte 7 gives their total length, so they may take at most
// 255 bytes.
Bytes descriptorSense(std::uint8_t code, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, Bytes descriptors) {
    Bytes s(8 + descriptors.size(), 0);
    s[0] = code;
    s[1] = key;
    s[2] = asc;
    s[3] = ascq;
    s[7] = static_cast<std::uint8_t>(descriptors.size());
    std::copy(descriptors.begin(), descriptors.end(), s.begin() + 8);
    return s;
}

// Every road reads the same answer from the same bytes, in either format,
// and never past what came: the length the request reports, bounded by the
// buffer the bytes came in.
TEST(SenseData, ReadsBothFormatsAsFarAsTheyCame) {
    // Each descriptor starts with its type and the number of bytes after that two-byte header. The
    // three sense-key-specific bytes stand at offset 4, and the information is the 8-byte number
    // from offset 4, of which the low 32 bits are expected.
    const Bytes sks = {0x02, 0x06, 0, 0, 0x80, 0x12, 0x34, 0};
    const Bytes information = {0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
    Bytes both = sks;
    both.insert(both.end(), information.begin(), information.end());
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint32_t length;    // reported
        std::uint32_t capacity;  // of the buffer
        SenseData::Format format;
        bool deferred, codes;
        std::uint8_t key, asc, ascq;
        Bytes sks;
        std::uint32_t information;
    };
    // The first key byte is F5h, but only its low four bits are the key, 5. With 13 bytes the
    // third row has its ASC at byte 12 but not its ASCQ at byte 13, so codesCame is false. The
    // fourth reports 32 bytes from a buffer of 12, so 12 count and the ASC is lost too.
    const Case cases[] = {
        {"fixed, whole", fixedSense(0xF0, 0xF5, 0x24, 0x01), 18, 32, SenseData::Format::Fixed, false, true, 5, 0x24, 1,
         {0x80, 0, 7}, 0x01020304},
        {"fixed deferred", fixedSense(0x71, 0x03, 0x11, 0x00), 18, 18, SenseData::Format::Fixed, true, true, 3, 0x11, 0,
         {0x80, 0, 7}, 0x01020304},
        {"fixed, cut before its ASCQ", fixedSense(0x70, 0x02, 0x04, 0x01), 13, 32, SenseData::Format::Fixed, false,
         false, 2, 0x04, 0, {0, 0, 0}, 0x01020304},
        {"fixed, reported longer than its buffer", fixedSense(0x70, 0x02, 0x04, 0x01), 32, 12,
         SenseData::Format::Fixed, false, false, 2, 0, 0, {0, 0, 0}, 0x01020304},
        {"descriptor, sense-key-specific first", descriptorSense(0x72, 0x02, 0x04, 0x01, both), 28, 32,
         SenseData::Format::Descriptor, false, true, 2, 0x04, 1, {0x80, 0x12, 0x34}, 0xAABBCCDD},
        {"descriptor deferred, information first", descriptorSense(0x73, 0x06, 0x29, 0x00, information), 20, 20,
         SenseData::Format::Descriptor, true, true, 6, 0x29, 0, {0, 0, 0}, 0xAABBCCDD},
        {"descriptor, its information descriptor cut", descriptorSense(0x72, 0x06, 0x29, 0x00, both), 27, 32,
         SenseData::Format::Descriptor, false, true, 6, 0x29, 0, {0x80, 0x12, 0x34}, 0},
        {"descriptor, its descriptors past its additional length", [&] {
             Bytes b = descriptorSense(0x72, 0x04, 0x44, 0x00, sks);
             // An additional length of 4 ends the sense data at byte 12, inside the descriptor
             // that runs from byte 8 to 15, so it is not read although all 16 bytes came.
             b[7] = 4;
             return b;
         }(),
         16, 32, SenseData::Format::Descriptor, false, true, 4, 0x44, 0, {0, 0, 0}, 0},
        {"descriptor, cut before its ASCQ", descriptorSense(0x72, 0x05, 0x24, 0x00, {}), 3, 32,
         SenseData::Format::Descriptor, false, false, 5, 0x24, 0, {0, 0, 0}, 0},
        {"another response code", fixedSense(0x7F, 0x05, 0x24, 0x00), 18, 32, SenseData::Format::None, false, false, 0,
         0, 0, {0, 0, 0}, 0},
        {"one byte", fixedSense(0x70, 0x05, 0x24, 0x00), 1, 32, SenseData::Format::None, false, false, 0, 0, 0,
         {0, 0, 0}, 0},
        {"nothing came", fixedSense(0x70, 0x05, 0x24, 0x00), 0, 32, SenseData::Format::None, false, false, 0, 0, 0,
         {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes past what came are poisoned: none of them may be read.
        Bytes buffer = c.bytes;
        // 64 bytes are more than any row reports, so a read too far meets A5h and fails a
        // comparison instead of leaving the vector.
        buffer.resize(64, 0xA5);
        for (std::size_t i = std::min(c.length, c.capacity); i < buffer.size(); ++i) buffer[i] = 0xA5;
        const SenseData sense(buffer.data(), c.length, c.capacity);
        EXPECT_EQ(sense.format(), c.format);
        EXPECT_EQ(sense.deferred(), c.deferred);
        EXPECT_EQ(sense.codesCame(), c.codes);
        EXPECT_EQ(sense.senseKey(), c.key);
        EXPECT_EQ(sense.asc(), c.asc);
        EXPECT_EQ(sense.ascq(), c.ascq);
        // The pointer must lead to three readable bytes even when the field did not come; they are
        // then zeros.
        EXPECT_EQ(Bytes(sense.senseKeySpecific(), sense.senseKeySpecific() + 3), c.sks);
        EXPECT_EQ(sense.information(), c.information);
    }
    EXPECT_EQ(SenseData(nullptr, 18).format(), SenseData::Format::None);
}

// A descriptor is found only where its header and the bytes it needs came.
TEST(SenseData, FindsADescriptorOnlyWhole) {
    const Bytes ataReturn = {0x09, 0x0C, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x51};
    const Bytes sense = descriptorSense(0x72, 0x00, 0x00, 0x1D, ataReturn);
    // The second argument is the number of bytes needed after the descriptor's header: 8 + 2 + 12
    // = 22, just what came. With 21 bytes, or with 13 needed, the descriptor does not count as
    // found.
    EXPECT_EQ(SenseData(sense.data(), 22).descriptorOffset(0x09, 12), 8);
    EXPECT_EQ(SenseData(sense.data(), 22).at(21), 0x51);
    EXPECT_EQ(SenseData(sense.data(), 21).descriptorOffset(0x09, 12), -1);
    EXPECT_EQ(SenseData(sense.data(), 21).at(21), 0);
    EXPECT_EQ(SenseData(sense.data(), 22).descriptorOffset(0x09, 13), -1);
    EXPECT_EQ(SenseData(sense.data(), 22).descriptorOffset(0x00, 10), -1);
}

// Each answer is named as what it is, one way for every road.
TEST(AnswerText, NamesTheAnswerThatCame) {
    // In these rows a sense key is named rather than the SCSI status 02h beside it, and a SCSI
    // status rather than the command status 1. The command status is named where the fields after
    // it are zero, and the fallback is used when all are.
    struct Case {
        Common::AnswerFields answer;
        const char* text;
    } cases[] = {
        {{1460, 180, 0, 0, 0, 0, 0}, "no answer within 180 s"},
        {{121, 0, 0, 0, 0, 0, 0}, "low-level status 121"},
        {{0, 0, 1, 0x02, 0x6, 0x29, 0x00}, "sense key 6h, ASC 29h, ASCQ 00h"},
        {{0, 0, 0, 0x00, 0x4, 0x44, 0x00}, "sense key 4h, ASC 44h, ASCQ 00h"},
        {{0, 0, 1, 0x08, 0, 0, 0}, "BUSY"},
        {{0, 0, 1, 0x28, 0, 0, 0}, "TASK SET FULL"},
        {{0, 0, 1, 0x18, 0, 0, 0}, "RESERVATION CONFLICT"},
        {{0, 0, 1, 0x40, 0, 0, 0}, "SCSI status 40h"},
        {{0, 0, 4, 0x00, 0, 0, 0}, "command status 4"},
        {{0, 0, 0, 0x00, 0, 0, 0}, "the fallback"},
    };
    for (const Case& c : cases) EXPECT_EQ(Common::answerText(c.answer, "the fallback"), c.text);
}

}  // namespace
