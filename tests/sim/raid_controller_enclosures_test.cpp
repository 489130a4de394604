// The simulated RAID controller's enclosure boxes: how many 11h reports, and
// the box data of 65h, read back from the layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "raid_controller_fixture.h"
#include "scsi_exchanges.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/target_factory.h"

namespace {

using namespace simtest;
using sim::storage::RaidControllerModel;

Bytes readCdb(std::uint8_t opcode, std::uint32_t block) {
    return {0x26, 0, static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
            static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), opcode, 0, 0, 0};
}

std::string text(const Bytes& b, std::size_t at, std::size_t n) { return std::string(b.begin() + at, b.begin() + at + n); }

TEST(SimulatedEnclosureBoxes, IdentifyCountsThemAndEachBoxAnswersItsData) {
    for (std::uint16_t maxDrives : {128, 512}) {
        auto c = controller(R"("maxPhysicalDrives": )" + std::to_string(maxDrives) + R"(, "enclosureBoxes": [
            {"boxIndex": 3, "box": 7, "serial": "KVE77", "product": "KV ENC", "port": "2E", "longPort": "CN2",
             "external": true, "bays": 12, "drives": [1, 9, 200], "seps": [300, 301], "backplaneType": 5,
             "faults": 17, "temperature": 2, "monitored": 11}])");
        ASSERT_TRUE(c);
        EXPECT_EQ(run(*c, dataIn(readCdb(0x11, 0), 1024)).dataIn[160], 1);
        Bytes box = run(*c, dataIn(readCdb(0x65, 3), 1537)).dataIn;
        ASSERT_EQ(box.size(), 1537u);
        EXPECT_EQ(text(box, 16, 16), "KV ENC          ");
        EXPECT_EQ(box[36], 1);
        EXPECT_EQ(box[105], 7);
        EXPECT_EQ(box[107], 17);
        EXPECT_EQ(box[108], 2);
        EXPECT_EQ(box[109], 11);
        EXPECT_EQ(box[128] & 1, 1);
        EXPECT_EQ(text(box, 214, 2), "2E");
        EXPECT_EQ(box[266], 12);
        EXPECT_EQ(text(box, 268, 5), "KVE77");
        EXPECT_EQ(box[324], 2);
        EXPECT_EQ(box[325], 5);
        EXPECT_EQ(box[341] | box[342] << 8, 300);
        EXPECT_EQ(box[343] | box[344] << 8, 301);
        EXPECT_EQ(text(box, 1210, 8), "CN2     ");
        // The bay map: 16 bytes at 216, or past 128 drives the map its offset at 405 names.
        const std::size_t map = maxDrives <= 128 ? 216 : static_cast<std::size_t>(box[405] | box[406] << 8);
        EXPECT_EQ(box[map], 0x02) << maxDrives;
        EXPECT_EQ(box[map + 1], 0x02) << maxDrives;
        if (maxDrives > 128) {
            EXPECT_EQ(box[map + 25], 0x01);
        }
        // A box index the scenario does not list: a zero record.
        Bytes empty = run(*c, dataIn(readCdb(0x65, 2), 1537)).dataIn;
        EXPECT_EQ(empty[36] | empty[266] | empty[267], 0);
    }
}

// Past 128 drives each of the three drive maps of 11h has its extended form
// past the fixed part, named by its offset field (162, 164, 166): the
// present map holds the listed drives, the other two are empty. No offset
// field may be left 0, which would name the reply's header.
TEST(SimulatedEnclosureBoxes, IdentifyPlacesEveryExtendedDriveMapPastTheFixedPart) {
    auto c = controller(R"("maxPhysicalDrives": 256, "physicalDrives": [{"number": 1}, {"number": 2}])");
    ASSERT_TRUE(c);
    const Bytes reply = run(*c, dataIn(readCdb(0x11, 0), 1024 + 3 * 32)).dataIn;
    for (std::size_t field : {162u, 164u, 166u}) {
        const std::size_t at = reply[field] | reply[field + 1] << 8;
        ASSERT_GE(at, 1024u) << field;
        ASSERT_LE(at + 32, reply.size()) << field;
        EXPECT_EQ(reply[at], field == 162 ? 0x06 : 0x00) << field;
    }
}

// A box reply its own length cuts before its extended maps still names
// where they lie (past its end): no offset field is left 0, which would name
// the reply's header.
TEST(SimulatedEnclosureBoxes, AShortBoxReplyStillPlacesItsMapsPastItsEnd) {
    for (std::uint32_t length : {416u, 1000u, 1401u}) {
        auto c = controller(R"("maxPhysicalDrives": 256, "replyLengths": {"65h": )" + std::to_string(length) +
                            R"(}, "enclosureBoxes": [{"boxIndex": 0, "drives": [1, 2]}])");
        ASSERT_TRUE(c);
        const Bytes box = run(*c, dataIn(readCdb(0x65, 0), 1537)).dataIn;
        ASSERT_EQ(box.size(), length);
        EXPECT_EQ(box[412] | box[413] << 8, static_cast<int>(length));
        for (std::size_t field : {405u, 407u}) {
            const std::size_t at = box[field] | box[field + 1] << 8;
            EXPECT_GE(at, 1400u) << length << " " << field;
            EXPECT_GT(at + 32, box.size()) << length << " " << field;
        }
    }
}

}  // namespace
