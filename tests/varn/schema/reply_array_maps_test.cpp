// The per-drive arrays of the logical-drive reader's replies: the layout
// chosen from the reply's own fields or the controller's drive count, and
// never a byte read outside the reply.
#include "varn/schema/reply_array_maps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void putLe(Bytes& reply, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) reply[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(ReplyArrayMaps, SurfaceStatusPicksItsLayoutFromTheLengthField) {
    Bytes reply(7168, 0);
    reply[270] = 0x11;         // legacy dword array of 128 bytes at 270
    putLe(reply, 1426, 3, 2);  // three extended entries
    putLe(reply, 1398, 3000, 4);
    putLe(reply, 3000 + 8, 0xAABBCCDD, 4);
    struct Case {
        std::uint32_t length;
        std::uint64_t entries;
        std::uint32_t entry0;
        std::uint32_t entry2;
    } cases[] = {
        {1398, 32, 0x11, 0},          // the length does not pass the pointer: legacy
        {1399, 3, 0, 0xAABBCCDD},     // one more byte: the pointer at 1398
    };
    for (const Case& c : cases) {
        putLe(reply, 1430, c.length, 4);
        Schema::SurfaceDWordMap270 map(reply);
        EXPECT_EQ(map.entryCount(), c.entries) << c.length;
        EXPECT_EQ(map.entry(0), c.entry0) << c.length;
        EXPECT_EQ(map.entry(2), c.entry2) << c.length;
    }
}

TEST(ReplyArrayMaps, ReplacedDrivesAreBytesOrWordsByTheControllersDriveCount) {
    Bytes reply(3584 + 2 * 129, 0);
    reply[843 + 5] = 2;
    putLe(reply, 1012, 3584, 2);
    putLe(reply, 3584 + 2 * 5, 300, 2);
    Schema::StatusReplacedDriveMap legacy(std::uint16_t{128}, reply);
    EXPECT_EQ(legacy.entryCount(), 128u);
    EXPECT_EQ(legacy.entry(5), 2u);
    EXPECT_EQ(*legacy.readByteWordEntry(5).as<std::uint8_t>(), 2);
    Schema::StatusReplacedDriveMap extended(std::uint16_t{129}, reply);
    EXPECT_EQ(extended.entryCount(), 129u);
    EXPECT_EQ(extended.entry(5), 300u);
    EXPECT_EQ(*extended.readByteWordEntry(5).as<std::uint16_t>(), 300);
    EXPECT_EQ(extended.entry(129), 0u) << "beyond the entries";
}

// A pointer or a count from the reply that leads past its end gives an
// empty map, never bytes from outside.
TEST(ReplyArrayMaps, PointersAndCountsOutsideTheReplyGiveEmptyMaps) {
    Bytes erase(1024, 0);
    putLe(erase, 16, 8, 4);    // header long enough for the pointer at 4
    putLe(erase, 10, 600, 2);  // 600 entries: 1200 bytes
    putLe(erase, 4, 100, 4);
    EXPECT_EQ(Schema::EraseLogicalDriveWordMap(erase).entryCount(), 0u);
    putLe(erase, 10, 4, 2);
    putLe(erase, 100, 0x1234, 2);
    Schema::EraseLogicalDriveWordMap fits(erase);
    EXPECT_EQ(fits.entryCount(), 4u);
    EXPECT_EQ(fits.entry(0), 0x1234u);
    putLe(erase, 16, 4, 4);  // no pointer field
    EXPECT_EQ(Schema::EraseLogicalDriveWordMap(erase).entryCount(), 0u);

    Bytes status(3584, 0);
    putLe(status, 1012, 0xFFF0, 2);
    EXPECT_EQ(Schema::StatusReplacedDriveMap(std::uint16_t{256}, status).entryCount(), 0u);
    Bytes shortReply(500, 0);
    EXPECT_EQ(Schema::StatusReplacedDriveMap(std::uint16_t{128}, shortReply).entryCount(), 0u);

    Bytes cache(512, 0);
    putLe(cache, 24, 10, 4);
    putLe(cache, 20, 16, 2);
    putLe(cache, 9, 508, 2);  // two bytes wanted, four left: fits
    cache[509] = 0x80;
    Schema::CacheStatusLogicalDriveMap bitmap(cache);
    EXPECT_EQ(bitmap.byteLength(), 2u);
    EXPECT_TRUE(bitmap.test(15));
    putLe(cache, 9, 511, 2);
    EXPECT_EQ(Schema::CacheStatusLogicalDriveMap(cache).byteLength(), 0u);
    putLe(cache, 24, 9, 4);  // legacy: the 4 bytes at 0
    cache[0] = 0x01;
    Schema::CacheStatusLogicalDriveMap legacy(cache);
    EXPECT_EQ(legacy.byteLength(), 4u);
    EXPECT_TRUE(legacy.test(0));
}

}  // namespace
