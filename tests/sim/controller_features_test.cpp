// The simulated controller's feature encoders: the pages merged into a
// SENSE FEATURE PAGES reply, the identify bits and the SSD cache RAM record,
// read back here byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "sim/storage/controller_features.h"

namespace {

using sim::storage::ControllerFeatures;
using Pages = std::map<std::pair<int, int>, std::vector<std::uint8_t>>;

// The pages of a reply in order of the walk, by (page, subpage).
Pages walk(const std::vector<std::uint8_t>& reply, std::vector<std::pair<int, int>>* order = nullptr) {
    Pages pages;
    std::size_t total = reply[2] | reply[3] << 8;
    for (std::size_t at = 4; at + 4 <= total;) {
        std::size_t length = reply[at + 2] | reply[at + 3] << 8;
        pages[{reply[at], reply[at + 1]}] = std::vector<std::uint8_t>(reply.begin() + at + 4, reply.begin() + at + 4 + length);
        if (order) order->push_back({reply[at], reply[at + 1]});
        at += 4 + length;
    }
    return pages;
}

ControllerFeatures withFlags(std::vector<std::string> flags) {
    ControllerFeatures f;
    f.present = true;
    f.flags = std::move(flags);
    return f;
}

TEST(SimulatedControllerFeatureEncoders, PagesAreMergedIntoTheReplyInPlace) {
    // A reply with page 2/1 (8 bytes, RAID 5 at bit 3 of the field at 8)
    // and page 4/1 (1 byte, bit 0).
    std::vector<std::uint8_t> reply(1024, 0);
    std::vector<std::uint8_t> start = {0, 0, 0, 0, 2, 1, 8, 0, 0, 0, 0, 0, 0x08, 0, 0, 0, 4, 1, 1, 0, 0x01};
    std::copy(start.begin(), start.end(), reply.begin());
    reply[2] = static_cast<std::uint8_t>(start.size());
    ControllerFeatures f = withFlags({"mpg", "raid60", "allRaidRpi", "driveErase", "zoning", "backplaneDiscoveryProtocol",
                                      "bpGetDefaults"});
    f.nvmeMaxStripSizeKb = 0x0102;
    sim::storage::putFeaturePages(reply, f, true);
    std::vector<std::pair<int, int>> order;
    Pages pages = walk(reply, &order);
    // The pages already there keep their place; 4/1 grows to 4 bytes.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], std::make_pair(2, 1));
    EXPECT_EQ(order[1], std::make_pair(4, 1));
    EXPECT_EQ(pages[std::make_pair(2, 1)], (std::vector<std::uint8_t>{0x01, 0x10, 0, 0, 0x08, 0x01, 0, 0}));  // parity, RAID 60
    EXPECT_EQ(pages[std::make_pair(4, 1)], (std::vector<std::uint8_t>{0x81, 0, 0, 0x01}));
    EXPECT_EQ(pages[std::make_pair(5, 1)], (std::vector<std::uint8_t>{0x02, 0, 0, 0}));
    EXPECT_EQ(pages[std::make_pair(13, 1)], (std::vector<std::uint8_t>{0, 0, 0x02, 0x01}));
    ASSERT_EQ(pages[std::make_pair(14, 7)].size(), 19u);  // page bytes 4 to 22
    EXPECT_EQ(pages[std::make_pair(14, 7)][16], 0x08);  // page byte 20
    EXPECT_EQ(pages.count(std::make_pair(14, 6)), 0u);
}

TEST(SimulatedControllerFeatureEncoders, AReplyTooShortKeepsOnlyWholePagesAndNoFeaturesChangeNothing) {
    std::vector<std::uint8_t> reply(40, 0);
    reply[2] = 4;
    sim::storage::putFeaturePages(reply, withFlags({"mpg"}), false);
    std::size_t total = reply[2] | reply[3] << 8;
    EXPECT_LE(total, reply.size());
    walk(reply);  // every page lies inside the total

    std::vector<std::uint8_t> untouched(1024, 0), before;
    untouched[2] = 4;
    before = untouched;
    sim::storage::putFeaturePages(untouched, ControllerFeatures(), true);
    std::vector<std::uint8_t> identify(1024, 0);
    sim::storage::putFeatureIdentity(identify, ControllerFeatures(), true);
    EXPECT_EQ(untouched, before);
    EXPECT_EQ(identify, std::vector<std::uint8_t>(1024, 0));
}

TEST(SimulatedControllerFeatureEncoders, IdentifyBitsAndTheCacheRamRecord) {
    ControllerFeatures f = withFlags({"ozm", "dualDomain", "rapidParityInitialization", "ssdCaching", "powerLow"});
    f.ssdCachingVersion = 3;
    f.rebootReasons = 0x80000401;
    std::vector<std::uint8_t> identify(1024, 0);
    sim::storage::putFeatureIdentity(identify, f, true);
    EXPECT_EQ(identify[117], 0xC0);
    EXPECT_EQ(identify[119], 0xC0);            // dual domain supported and enabled
    EXPECT_EQ(identify[186], 0x02);            // dword 184 bit 17, multipath
    EXPECT_EQ(identify[270], 0x81);            // dword 268 bits 16 and 23
    EXPECT_EQ(identify[286], 0x40);            // bit 6 set: no logical drive erase
    EXPECT_EQ(identify[124], 0x01);
    EXPECT_EQ(identify[125], 3);
    EXPECT_EQ(identify[128], 0x02);
    EXPECT_EQ((std::vector<std::uint8_t>(identify.begin() + 527, identify.begin() + 531)),
              (std::vector<std::uint8_t>{0x01, 0x04, 0x00, 0x80}));

    f.ssdMemoryUsed = 0x01020304;
    f.ssdMemoryAvailable = 7;
    f.ssdAlgorithms = {{2, 64, 0x0210, 4, 30, 40}};
    std::vector<std::uint8_t> ram = sim::storage::encodeSsdCacheRamInfo(f);
    ASSERT_EQ(ram.size(), 512u);
    EXPECT_EQ((std::vector<std::uint8_t>(ram.begin(), ram.begin() + 18)),
              (std::vector<std::uint8_t>{16, 0, 0, 0x04, 0x03, 0x02, 0x01, 7, 0, 0, 0, 2, 64, 0x10, 0x02, 4, 30, 40}));
}

}  // namespace
