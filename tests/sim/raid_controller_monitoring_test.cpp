// The simulated RAID controller's sensors (78h), the mirror pairs of its
// logical drives (5Dh) and its external array controllers (15h and the
// physical LUN report), read here from the byte layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "raid_controller_fixture.h"
#include "scsi_exchanges.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/target_factory.h"

namespace {

using namespace simtest;
using sim::storage::RaidControllerModel;

// Builds controllers from scenario JSON, sends them read commands and compares the replies with
// values worked out by hand. What a command asks about sits in a different CDB byte each time: the
// sensor selector in byte 9, the logical drive in byte 1, the physical drive number in the top
// byte of the block field. The transfer length bytes stay 0, and the expected size is given with
// the exchange. Each test has its own controller, so none depends on another.
Bytes bmicCdb(std::uint8_t opcode, std::uint32_t block, std::uint8_t commandByte = 0, std::uint8_t drive = 0) {
    return {0x26, commandByte, static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
            static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), opcode, 0, 0, drive};
}

// Reply fields are little-endian, unlike the block field of the CDB. Each byte is widened before
// its shift, so a top byte of 0x80 or more does not run into the sign bit of an int.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

TEST(SimulatedMonitoring, SensorRecordsAndTheirSelector) {
    auto c = controller(R"("sensors": [{"location": "asic", "current": 61, "highest": 70},
                                        {"location": 9, "current": 20, "controllerReading": false}])");
    // The records follow a 12-byte header and are 47 bytes long, so the second starts at 59. The
    // final argument is the selector, 1.
    ScsiExchange reply = run(*c, dataIn(bmicCdb(0x78, 0, 0, 1), 1516));
    ASSERT_EQ(reply.status, 0);
    ASSERT_EQ(reply.dataIn.size(), 1516u);
    EXPECT_EQ(le32(reply.dataIn, 0), 2u);
    EXPECT_EQ(le32(reply.dataIn, 12 + 4), 61u);
    EXPECT_EQ(reply.dataIn[12 + 10], 1);
    // This field is 1 unless the scenario sets controllerReading to false, as the second sensor
    // does.
    EXPECT_EQ(le16(reply.dataIn, 12 + 13), 1u);
    EXPECT_EQ(le32(reply.dataIn, 12 + 15), 70u);
    EXPECT_EQ(reply.dataIn[59 + 10], 9);
    EXPECT_EQ(le16(reply.dataIn, 59 + 13), 0u);
    EXPECT_EQ(le32(reply.dataIn, 59 + 15), 20u) << "the highest reading defaults to the current one";
    // Another selector than 1 is refused.
    EXPECT_EQ(senseOf(run(*c, dataIn(bmicCdb(0x78, 0), 1516))).asc, 0x24);
}

// The reply is a table of 16-bit entries indexed by physical drive number, so drive n is read at
// byte 2 * n. What an entry holds depends on the RAID level: the partner drive for RAID 10, a
// group number for the others.
TEST(SimulatedMonitoring, MirrorPairsPerRaidLevel) {
    auto c = controller(R"("maxLogicalDrives": 8, "physicalDrives": [{"number": 0, "count": 24}],
      "logicalDrives": [{"number": 0, "raid": "10", "dataDrives": [2, 3, 4, 5]},
                        {"number": 1, "raid": "10adm", "dataDrives": [6, 7, 8, 9, 10, 11]},
                        {"number": 2, "raid": "60", "parityGroups": 2, "dataDrives": [12, 13, 14, 15, 16, 17, 18, 19]},
                        {"number": 3, "raid": "5", "dataDrives": [20, 21, 22]}])");
    auto pairs = [&](std::uint8_t logicalDrive) {
        ScsiExchange reply = run(*c, dataIn(bmicCdb(0x5D, 0, logicalDrive), 1536));
        EXPECT_EQ(reply.status, 0);
        EXPECT_EQ(reply.dataIn.size(), 1536u);
        return reply.dataIn;
    };
    Bytes raid10 = pairs(0);
    // The first half of the drive list mirrors the second: 2 pairs with 4 and 3 with 5, each
    // naming the other.
    EXPECT_EQ(le16(raid10, 2 * 2), 4u);
    EXPECT_EQ(le16(raid10, 2 * 4), 2u);
    EXPECT_EQ(le16(raid10, 2 * 3), 5u);
    EXPECT_EQ(le16(raid10, 2 * 5), 3u);
    Bytes adm = pairs(1);
    // Six drives in three-way mirrors make two groups, numbered in turn: 6, 8 and 10 are in group
    // 0, and 7, 9 and 11 in group 1.
    for (std::uint16_t drive = 6; drive < 12; ++drive) EXPECT_EQ(le16(adm, 2 * drive), (drive - 6) % 2) << drive;
    Bytes raid60 = pairs(2);
    // Eight drives over two parity groups give four each: 12 to 15 are group 0 and 16 to 19 group
    // 1.
    for (std::uint16_t drive = 12; drive < 20; ++drive) EXPECT_EQ(le16(raid60, 2 * drive), (drive - 12) / 4) << drive;
    Bytes raid5 = pairs(3);
    EXPECT_EQ(le16(raid5, 2 * 20) | le16(raid5, 2 * 21) | le16(raid5, 2 * 22), 0u);
}

TEST(SimulatedMonitoring, ExternalControllersAreListedAndIdentified) {
    auto c = controller(R"("physicalDrives": [{"number": 0, "count": 2}],
      "externalControllers": [{"number": 200, "lunAddress": "C800000200000000", "productId": "EXT ARRAY X2",
                               "port": "2E", "wwid": "5000B5A0000EA0C8", "ports": ["1E", "2E"], "activePort": 1}])");
    ScsiExchange report = run(*c, dataIn({0xC3, 0x02, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, 4096));
    ASSERT_EQ(report.status, 0);
    // The length at the start is big-endian and leaves out the 8-byte header: two drives and one
    // external controller make 72.
    ASSERT_EQ(big32(report.dataIn, 0), 3u * 24);
    // The external controller is listed after both drives, at 8 + 48 = 56.
    const std::size_t external = 8 + 2 * 24;
    EXPECT_EQ(slice(report.dataIn, external, 8), (Bytes{0xC8, 0, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(report.dataIn[external + 16], 7);

    // The suffix matters: 200 shifted by 24 does not fit a signed 32-bit int.
    ScsiExchange identify = run(*c, dataIn(bmicCdb(0x15, 200u << 24), 3072));
    ASSERT_EQ(identify.status, 0);
    ASSERT_EQ(identify.dataIn.size(), 3072u);
    EXPECT_EQ(text(identify.dataIn, 12, 5), "KAVEL");
    EXPECT_EQ(text(identify.dataIn, 20, 12), "EXT ARRAY X2");
    EXPECT_EQ(text(identify.dataIn, 112, 2), "2E");
    EXPECT_EQ(slice(identify.dataIn, 142, 8), (Bytes{0x50, 0x00, 0xB5, 0xA0, 0x00, 0x0E, 0xA0, 0xC8}));
    EXPECT_EQ(identify.dataIn[1736], 0x03);
    EXPECT_EQ(identify.dataIn[1738], 1);
    EXPECT_EQ(text(identify.dataIn, 1741, 2), "2E");
    // The drives still answer for themselves.
    EXPECT_EQ(run(*c, dataIn(bmicCdb(0x15, 1u << 24), 3072)).status, 0);

    // The refusal comes while the controller is being built, so a scenario like this never gets as
    // far as a command.
    EXPECT_THROW(controller(R"("externalControllers": [{"number": 1, "lunAddress": "0200000000000000"}])"),
                 std::exception);
}

}  // namespace
