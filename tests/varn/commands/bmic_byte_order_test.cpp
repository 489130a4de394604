/*
 * Checks the byte-order conversion of controller records against a hand-written table of where
 * their multi-byte fields lie. The first tests run the in-place swap over a buffer of known bytes
 * and compare it with the same reversals done by std::reverse from that table, so the two
 * descriptions of a layout must agree. The conversion test then ties the swap to the host's byte
 * order. The last test goes through real sense commands and a fake controller, to show that a
 * reply has been converted by the time its data is read.
 */
#include "varn/commands/bmic_byte_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <set>
#include <vector>

#include "fake_controller.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/logical_drive_command.h"

namespace {

// The expectation for one record. Its field list is written out here and not taken from
// recordFields(), since a wrong offset there would otherwise confirm itself.
struct RecordCase {
    RecordOrder record;
    std::size_t length;                 // the record's length in its trait
    std::vector<RecordField> fields;    // offset and width of every multi-byte field
};

// The records' multi-byte fields, as the record layouts give them.
const std::vector<RecordCase>& recordCases() {
    // Neighbouring entries stay separate fields. In the controller parameters, {6, 2} and {8, 2}
    // turn the pattern bytes 43 50 57 64 into 50 43 64 57, while a single {6, 4} would give 64 57
    // 50 43.
    static const std::vector<RecordCase> cases = {
        {RecordOrder::IdentifyController, 1024,
         {{1, 4}, {18, 4}, {22, 4}, {26, 4}, {31, 4}, {45, 4}, {49, 4}, {102, 2}, {143, 2}, {158, 2}, {272, 2},
          {274, 2}, {280, 2}}},
        {RecordOrder::IdentifyLogicalDrive, 512, {{2, 4}, {6, 2}, {11, 2}, {15, 2}, {18, 2}, {26, 4}, {94, 8}}},
        {RecordOrder::IdentifyPhysicalDrive, 3072,
         {{2, 2}, {4, 4}, {8, 4}, {108, 4}, {116, 4}, {122, 8}, {130, 8}, {138, 4}, {194, 2}, {1796, 2},
          {1858, 2}, {1860, 2}}},
        {RecordOrder::PassThroughSpecialInquiry, 802, {{8, 4}, {274, 4}, {540, 4}}},
        {RecordOrder::SenseBusParameters, 1537, {{128, 2}}},
        {RecordOrder::CacheConfigStatus, 512,
         {{4, 2}, {6, 2}, {28, 4}, {32, 4}, {36, 2}, {38, 2}, {40, 2}, {42, 2}, {44, 2}, {46, 2}, {208, 2},
          {211, 4}, {218, 2}, {222, 2}}},
        {RecordOrder::ControllerParameters, 512, {{3, 2}, {6, 2}, {8, 2}, {116, 4}, {132, 4}}},
        {RecordOrder::LogicalDriveConfig, 1024,
         {{4, 2}, {8, 2}, {10, 2}, {12, 2}, {14, 2}, {16, 8}, {24, 2}, {30, 2}, {35, 2}, {39, 2}, {42, 2},
          {46, 4}, {50, 2}, {52, 4}, {62, 2}, {66, 4}, {74, 4}, {78, 4}, {234, 8}, {242, 8}}},
        {RecordOrder::LogicalDriveStatus, 3584,
         {{1, 4}, {421, 4}, {490, 4}, {494, 4}, {531, 4}, {988, 8}, {996, 2}, {998, 2}}},
        {RecordOrder::MNPStatistics, 512,
         {{68, 4},  {72, 8},  {80, 4},  {84, 4},  {88, 8},  {96, 8},  {104, 4}, {108, 4}, {112, 8}, {120, 8},
          {128, 4}, {132, 2}, {134, 2}, {136, 2}, {138, 2}, {140, 2}, {142, 4}, {146, 4}, {150, 2}, {152, 2},
          {154, 2}, {156, 2}, {158, 2}, {160, 2}, {162, 2}, {164, 2}, {166, 4}, {170, 4}, {174, 4}, {178, 4},
          {182, 4}, {186, 2}, {188, 2}, {198, 2}, {200, 2}, {202, 2}, {204, 2}, {206, 2}, {208, 4}}},
        {RecordOrder::MNPStatus, 16, {{2, 2}, {4, 2}}},
        {RecordOrder::MaintenanceOperation, 512, {{4, 4}}},
        {RecordOrder::SurfaceStatus, 7168, {{100, 2}}},
    };
    return cases;
}

// Neighbouring bytes always differ, so reversing a field always shows: bytes 1 to 4 are 8, 15, 22,
// 29 and become 29, 22, 15, 8. The values wrap at 256 (byte 36 is 253, byte 37 is 4) and repeat
// only after 256 bytes.
std::vector<std::uint8_t> pattern(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

TEST(BmicByteOrder, ThirteenRecordsEachSwapExactlyTheirFields) {
    // A row dropped from the table would otherwise just go untested.
    ASSERT_EQ(recordCases().size(), 13u);
    for (const RecordCase& c : recordCases()) {
        SCOPED_TRACE(testing::Message() << "record " << int(c.record));
        std::vector<std::uint8_t> bytes = pattern(c.length);
        std::vector<std::uint8_t> expected = bytes;
        for (const RecordField& f : c.fields)
            std::reverse(expected.begin() + f.offset, expected.begin() + f.offset + f.width);
        swapRecordFields(c.record, bytes.data(), bytes.size());
        // The whole record is compared, so a byte changed outside the listed fields fails as well.
        EXPECT_EQ(bytes, expected);
        // Swapping again gives the record back: no field overlaps another.
        swapRecordFields(c.record, bytes.data(), bytes.size());
        EXPECT_EQ(bytes, pattern(c.length));
    }
}

TEST(BmicByteOrder, FieldsOutsideTheBufferAreLeftAlone) {
    // A 100-byte buffer holds only the first fields of the controller parameters.
    std::vector<std::uint8_t> bytes = pattern(100);
    // The fields at 3, 6 and 8 fit into 100 bytes; those at 116 and 132 start past the end and
    // must be skipped, not read or written.
    swapRecordFields(RecordOrder::ControllerParameters, bytes.data(), bytes.size());
    std::vector<std::uint8_t> expected = pattern(100);
    std::reverse(expected.begin() + 3, expected.begin() + 5);
    std::reverse(expected.begin() + 6, expected.begin() + 8);
    std::reverse(expected.begin() + 8, expected.begin() + 10);
    EXPECT_EQ(bytes, expected);
    swapRecordFields(RecordOrder::SurfaceStatus, nullptr, 7168);  // no buffer: nothing happens
    EXPECT_TRUE(recordFields(RecordOrder::None).empty());
}

TEST(BmicByteOrder, ConversionFollowsTheHostByteOrder) {
    for (const RecordCase& c : recordCases()) {
        std::vector<std::uint8_t> bytes = pattern(c.length);
        // Records arrive little-endian, so a little-endian host must get the bytes back unchanged
        // and a big-endian host must get the full swap.
        convertRecordByteOrder(c.record, bytes.data(), bytes.size(), ByteOrderDirection::ToHost);
        std::vector<std::uint8_t> expected = pattern(c.length);
        if constexpr (std::endian::native == std::endian::big)
            swapRecordFields(c.record, expected.data(), expected.size());
        EXPECT_EQ(bytes, expected);
    }
}

// The commands call the converter of their trait's record: a reply of a
// sense command reads a 16-bit field little-endian.
TEST(BmicByteOrder, SenseCommandsReadTheirRecordInHostOrder) {
    testsupport::FakeController controller;
    std::vector<std::uint8_t> reply(512, 0);
    reply[3] = 0x34;  // controller parameters: the 16-bit field at 3, little-endian 1234h
    reply[4] = 0x12;
    controller.replies[0x64] = reply;
    SenseControllerCommand<SenseControllerParametersTrait> parameters;
    ASSERT_TRUE(parameters.execute(controller));
    std::uint16_t value;
    // Copied with memcpy because offset 3 is not aligned for a 16-bit read through a pointer.
    std::memcpy(&value, parameters.data() + 3, 2);
    EXPECT_EQ(value, 0x1234);

    // The same check for a 32-bit field at the odd offset 1: the bytes 78 56 34 12 must read as
    // 12345678h on either kind of host.
    controller.replies[0x12] = std::vector<std::uint8_t>(3584, 0);
    controller.replies[0x12][1] = 0x78;
    controller.replies[0x12][2] = 0x56;
    controller.replies[0x12][3] = 0x34;
    controller.replies[0x12][4] = 0x12;
    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(0);
    ASSERT_TRUE(status.execute(controller));
    std::uint32_t word;
    std::memcpy(&word, status.data() + 1, 4);
    EXPECT_EQ(word, 0x12345678u);
}

}  // namespace
