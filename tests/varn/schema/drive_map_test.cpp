/*
 * Checks drive maps, bit maps with one bit per drive, that are either read from a controller reply
 * or sized from drive counts. Up to 128 drives a reply map lies at a fixed legacy offset; above
 * that, a two-byte field in the reply holds the offset of an extended map. The tests write bits
 * into a reply buffer, build a map over it and list the set entries. They also cover maps that do
 * not fit in the reply, the set operations and clearing a map in the reply it came from.
 */
#include "varn/schema/drive_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reply_buffer.h"
#include "varn/commands/bmic_device.h"

namespace {

using SchemaTest::ReplyBuffer;
using namespace Schema;

// A controller that only reports its drive counts.
class CountingController : public BMICDevice {
public:
    CountingController(std::uint16_t logical, std::uint16_t physical) : logical_(logical), physical_(physical) {}
    std::uint16_t maxLogicalDrives() override { return logical_; }
    std::uint16_t maxPhysicalDrives() override { return physical_; }
    bool send(BmicCommand&) override { return false; }
    std::uint32_t replySize(std::uint8_t&) override { return 0; }
    void setReplySize(std::uint8_t&, std::uint32_t&) override {}

private:
    std::uint16_t logical_;
    std::uint16_t physical_;
};

// Entry numbers are signed so that -1 can mark the end; an empty map returns it from firstSet and
// the loop never starts.
std::vector<std::int64_t> setEntries(const DriveMap& map) {
    std::vector<std::int64_t> entries;
    for (std::int64_t n = map.firstSet(); n >= 0; n = map.nextSet(n)) entries.push_back(n);
    return entries;
}

// The set entries of a map of the class read from a reply.
template <class Map>
std::function<std::vector<std::int64_t>(std::uint16_t, std::span<const std::uint8_t>)> reader() {
    // Wrapping the constructor in a std::function hides the map class, which lets different
    // classes share one table of cases. The temporary map lives until setEntries has copied the
    // numbers out.
    return [](std::uint16_t drives, std::span<const std::uint8_t> reply) { return setEntries(Map(drives, reply)); };
}

TEST(DriveMap, UpTo128DrivesTheLegacyMapIsReadAndFrom129TheExtendedOne) {
    ReplyBuffer reply(1024);
    // Drive n is bit n % 8 of byte n / 8, lowest bit first: 0x81 in the first byte is drives 0 and
    // 7, and 0x80 in byte 15 is 15 * 8 + 7 = 127.
    reply.byte(98, 0x81).byte(113, 0x80);       // legacy data-drive map: drives 0, 7 and 127
    reply.word(250, 600);                        // the extended map's offset
    reply.byte(600, 0x02).byte(616, 0x01);      // extended: drives 1 and 128
    reply.byte(46, 0xFF);                        // the small map is never read

    ConfigDataDriveMap legacy(128, reply.bytes());
    EXPECT_EQ(legacy.byteLength(), 16u);
    EXPECT_EQ(legacy.sourceOffset(), 98u);
    EXPECT_EQ(legacy.indirectionWidth(), 0);
    EXPECT_EQ(setEntries(legacy), (std::vector<std::int64_t>{0, 7, 127}));

    // One drive more needs a 17th byte and switches to the extended map. The source offset
    // reported is that of the field, 250, not the 600 it holds, and the indirection width is that
    // field's two bytes. Drive 128 is bit 0 of byte 16, at 616.
    ConfigDataDriveMap extended(129, reply.bytes());
    EXPECT_EQ(extended.byteLength(), 17u);
    EXPECT_EQ(extended.sourceOffset(), 250u);
    EXPECT_EQ(extended.indirectionWidth(), 2);
    EXPECT_EQ(setEntries(extended), (std::vector<std::int64_t>{1, 128}));

    // The physical count decides the size, 1000 / 8 = 125 bytes; the logical count of 64 would
    // have chosen the legacy map.
    CountingController big(64, 1000);
    ConfigDataDriveMap large(big, reply.bytes());
    EXPECT_EQ(large.byteLength(), 125u);
    EXPECT_EQ(large.entryCount(), 1000u);
    EXPECT_EQ(setEntries(large), (std::vector<std::int64_t>{1, 128}));
}

TEST(DriveMap, EachReplyMapReadsItsOwnLegacyAndExtendedPlace) {
    struct Case {
        std::string name;
        std::size_t legacyOffset;
        std::size_t extendedField;
        std::function<std::vector<std::int64_t>(std::uint16_t, std::span<const std::uint8_t>)> read;
    };
    const std::vector<Case> cases = {
        {"config data", 98, 250, reader<ConfigDataDriveMap>()},
        {"config spare", 114, 252, reader<ConfigSpareDriveMap>()},
        {"status failed", 539, 1004, reader<StatusFailedDriveMap>()},
        {"status active spare", 827, 1008, reader<StatusActiveSpareDriveMap>()},
        {"status replace", 811, 1006, reader<StatusReplaceDriveMap>()},
        {"identify present", 54, 162, reader<IdentifyPresentDriveMap>()},
        {"identify further", 70, 164, reader<IdentifyFurtherDriveMap>()},
        {"identify second", 86, 166, reader<IdentifySecondDriveMap>()},
        {"box drives", 216, 405, reader<BoxDriveMap>()},
        {"box tape drives", 232, 407, reader<BoxTapeDriveMap>()},
    };
    for (const Case& c : cases) {
        ReplyBuffer reply(2048);
        // The marks sit in the first and the last byte of the 16-byte legacy map, so a wrong start
        // offset would lose or shift at least one of them.
        reply.byte(c.legacyOffset, 0x01).byte(c.legacyOffset + 15, 0x80);  // drives 0 and 127
        // Byte 20, bit 2 is drive 20 * 8 + 2 = 162. Both maps are filled in the same reply, so the
        // two reads below also show that the legacy and extended bits are not mixed.
        reply.word(c.extendedField, 1500).byte(1500 + 20, 0x04);            // drive 162
        EXPECT_EQ(c.read(128, reply.bytes()), (std::vector<std::int64_t>{0, 127})) << c.name;
        EXPECT_EQ(c.read(200, reply.bytes()), (std::vector<std::int64_t>{162})) << c.name;
    }
}

TEST(DriveMap, AMapThatDoesNotLieInsideTheReplyStaysEmpty) {
    struct Case {
        std::string name;
        std::size_t replySize;
        std::uint16_t extendedOffset;
    };
    // 300 drives: 38 bytes at the offset held at 250.
    const std::vector<Case> cases = {
        {"offset beyond the reply", 1024, 2000},
        {"map runs past the end", 1024, 1000},
        {"offset field itself missing", 251, 0},
        {"legacy map missing", 100, 0},
    };
    for (const Case& c : cases) {
        // The buffer has at least 252 bytes so that the two-byte field at 250 can be written even
        // for the shorter cases; the span taken below then cuts the reply to the size under test.
        ReplyBuffer reply(std::max<std::size_t>(c.replySize, 252));
        // With the bytes from 90 on set to 0xFF, a read outside the received part would show up as
        // drives. The offset field is written afterwards because this loop covers it too.
        for (std::size_t i = 90; i < reply.bytes().size(); ++i) reply.byte(i, 0xFF);
        reply.word(250, c.extendedOffset);
        std::span<const std::uint8_t> received = reply.bytes().first(c.replySize);
        // The legacy case needs 128 drives: its map would end at 98 + 16 = 114, past the 100 bytes
        // received. With 300 drives, an offset of 1000 fails because 1000 + 38 = 1038 exceeds
        // 1024, and a 251-byte reply holds just one byte of the offset field.
        std::uint16_t drives = c.name == "legacy map missing" ? 128 : 300;
        ConfigDataDriveMap map(drives, received);
        EXPECT_EQ(map.count(), 0u) << c.name;
        EXPECT_EQ(map.firstSet(), -1) << c.name;
        // The map keeps the size that its drive count calls for even when nothing could be read;
        // 300 drives round up to 38 bytes.
        EXPECT_EQ(map.byteLength(), drives == 128 ? 16u : 38u) << c.name;
    }
    // A map that ends exactly at the end of the reply is read.
    ReplyBuffer reply(1024);
    // The map starts at 986, so byte 1023 is its byte 37 and the top bit is drive 37 * 8 + 7 =
    // 303. That is above the 300 drives asked for, because entries run to the end of the last
    // whole byte.
    reply.word(250, 1024 - 38).byte(1023, 0x80);
    EXPECT_EQ(setEntries(ConfigDataDriveMap(300, reply.bytes())), (std::vector<std::int64_t>{303}));
}

// In a reply that gives its own length, a map past that length is absent
// (the controller reports no drive there), one within it that did not come,
// or whose offset field did not, was cut.
TEST(DriveMap, AMapPastTheLengthTheReplyGivesItselfIsAbsentNotCut) {
    struct Case {
        const char* name;
        std::size_t length;    // the reply's full length (at 196)
        std::size_t received;  // the bytes that came
        Common::ReplyField present;
    };
    // 256 drives: 32 bytes at the offset held at 162, 1024.
    const Case cases[] = {
        {"whole with its map", 1120, 1120, Common::ReplyField::Present},
        {"whole, ending before the map", 1025, 1025, Common::ReplyField::Absent},
        {"whole, ending inside the map", 1055, 1055, Common::ReplyField::Absent},
        {"whole, ending with its length field", 200, 200, Common::ReplyField::Absent},
        {"cut inside the map", 1120, 1050, Common::ReplyField::Cut},
        {"cut before the map's offset", 1120, 163, Common::ReplyField::Cut},
    };
    for (const Case& c : cases) {
        ReplyBuffer reply(1120);
        // The map takes bytes 1024 to 1055, so a length of 1055 misses its end by one byte. The
        // value 0x06 sets drives 1 and 2, which may be listed only when the whole map is present.
        reply.dword(196, static_cast<std::uint32_t>(c.length)).word(162, 1024).byte(1024, 0x06);
        // The buffer is the same size in each case; the received count, passed separately, says
        // how much of it came. A count of 163 leaves one byte of the offset field at 162 and 163,
        // which makes the map cut, not absent.
        const Common::ReplyExtent extent(reply.bytes().data(), reply.bytes().size(), c.received,
                                         Common::controllerFullLength(196));
        const IdentifyPresentDriveMap map(256, extent.bytes());
        EXPECT_EQ(map.fieldIn(extent), c.present) << c.name;
        const std::vector<std::int64_t> drives =
            c.present == Common::ReplyField::Present ? std::vector<std::int64_t>{1, 2} : std::vector<std::int64_t>{};
        EXPECT_EQ(setEntries(map), drives) << c.name;
    }
    // A legacy map, at its fixed place past the reply's own length.
    ReplyBuffer reply(1024);
    // The legacy map needs bytes 54 to 69, but the reply gives its own length as 60. All 1024
    // bytes are received, so this is absence and not a cut.
    reply.dword(196, 60).byte(54, 0x02);
    const Common::ReplyExtent shortRecord(reply.bytes().data(), reply.bytes().size(), 1024,
                                          Common::controllerFullLength(196));
    EXPECT_EQ(IdentifyPresentDriveMap(128, shortRecord.bytes()).fieldIn(shortRecord), Common::ReplyField::Absent);
}

TEST(DriveMap, ControllerMapsAreSizedByTheControllersDriveCounts) {
    struct Case {
        std::uint16_t logical;
        std::uint16_t physical;
        std::uint64_t logicalBytes;
        std::uint64_t physicalBytes;
    };
    // Sizes round up to whole bytes, so 33 drives take 5 bytes and 129 take 17. A count of zero
    // does not give an empty map: it falls back to 4 and 16 bytes, the same as the default
    // constructors below.
    for (const Case& c : std::vector<Case>{{32, 128, 4, 16}, {33, 129, 5, 17}, {64, 1000, 8, 125}, {0, 0, 4, 16}}) {
        CountingController controller(c.logical, c.physical);
        LogicalDriveMap logical(controller);
        PhysicalDriveMap physical(controller);
        EXPECT_EQ(logical.byteLength(), c.logicalBytes) << c.logical;
        EXPECT_EQ(physical.byteLength(), c.physicalBytes) << c.physical;
        EXPECT_EQ(logical.count() + physical.count(), 0u);
    }
    EXPECT_EQ(LogicalDriveMap().byteLength(), 4u);
    EXPECT_EQ(PhysicalDriveMap().byteLength(), 16u);
    // The base class has no default size, unlike the two controller maps, and its walk ends at
    // once.
    DriveMap none;
    EXPECT_EQ(none.byteLength(), 0u);
    EXPECT_EQ(none.elementMode(), 1);
    EXPECT_EQ(none.entryCount(), 0u);
    EXPECT_EQ(none.firstSet(), -1);
}

TEST(DriveMap, EntriesAreSetCountedWalkedAndCombined) {
    PhysicalDriveMap drives;
    for (std::uint64_t n : {3u, 8u, 9u, 127u}) drives.set(n);
    drives.set(200);  // beyond the 128 entries: nothing changes
    EXPECT_EQ(drives.count(), 4u);
    EXPECT_EQ(setEntries(drives), (std::vector<std::int64_t>{3, 8, 9, 127}));
    // Drives 8 and 9 are bits 0 and 1 of the second byte, which gives 0x03.
    EXPECT_EQ(drives.bytes()[1], 0x03);
    EXPECT_TRUE(drives.test(9));
    EXPECT_FALSE(drives.test(200));

    PhysicalDriveMap other;
    for (std::uint64_t n : {9u, 10u}) other.set(n);
    EXPECT_TRUE(drives.overlaps(other));
    // Each operation runs on a temporary copy, so drives still holds 3, 8, 9 and 127 for the next
    // line. The complement then has 128 - 4 = 124 entries.
    EXPECT_EQ(setEntries(PhysicalDriveMap(drives).unite(other)), (std::vector<std::int64_t>{3, 8, 9, 10, 127}));
    EXPECT_EQ(setEntries(PhysicalDriveMap(drives).intersect(other)), (std::vector<std::int64_t>{9}));
    EXPECT_EQ(setEntries(PhysicalDriveMap(drives).subtract(other)), (std::vector<std::int64_t>{3, 8, 127}));
    EXPECT_EQ(PhysicalDriveMap(drives).complement().count(), 124u);
    // Drive 9 was the single entry shared with other, so clearing it ends the overlap.
    drives.reset(9);
    EXPECT_FALSE(drives.overlaps(other));

    PhysicalDriveMap copy(drives);
    EXPECT_TRUE(copy.sameBits(drives));
    copy.set(0);
    EXPECT_FALSE(copy.sameBits(drives)) << "a copy has bytes of its own";
    // Both maps are empty, but 25 bytes against 16 is enough to make them differ.
    EXPECT_FALSE(PhysicalDriveMap(std::uint16_t{200}).sameBits(PhysicalDriveMap()));
    EXPECT_TRUE(DriveMap().sameBits(DriveMap()));
}

TEST(DriveMap, ClearingInAReplyZeroesTheSmallMapAndTheMapThatWasRead) {
    ReplyBuffer legacy(1024);
    for (std::size_t i = 40; i < 300; ++i) legacy.byte(i, 0xFF);
    // Two ranges are zeroed, 46 to 49 and 98 to 113. The bytes at 50 and 114, just after them,
    // must keep 0xFF, or the clearing would damage neighbouring data.
    ConfigDataDriveMap(128, legacy.bytes()).clearInReply(legacy.mutableBytes());
    EXPECT_EQ(legacy.at(46), 0);
    EXPECT_EQ(legacy.at(49), 0);
    EXPECT_EQ(legacy.at(50), 0xFF);
    EXPECT_EQ(legacy.at(98), 0);
    EXPECT_EQ(legacy.at(113), 0);
    EXPECT_EQ(legacy.at(114), 0xFF);

    ReplyBuffer extended(1024);
    for (std::size_t i = 40; i < 1024; ++i) extended.byte(i, 0xFF);
    // The offset has to be in place before the map is built, since the fill has overwritten the
    // field. With 256 drives the map takes 32 bytes, 700 to 731, so 732 is the first byte that
    // must stay.
    extended.word(250, 700);
    ConfigDataDriveMap map(256, extended.bytes());
    map.clearInReply(extended.mutableBytes());
    EXPECT_EQ(extended.at(46), 0);
    EXPECT_EQ(extended.at(98), 0xFF) << "the legacy map stays";
    EXPECT_EQ(extended.at(700), 0);
    EXPECT_EQ(extended.at(731), 0);
    EXPECT_EQ(extended.at(732), 0xFF);
}

}  // namespace
