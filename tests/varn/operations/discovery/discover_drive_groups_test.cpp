// Mirror and parity groups from the mirror-pair entries, per RAID level,
// and the sensor records of a sensor reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "discovery_test_devices.h"
#include "varn/operations/discovery/discover_external_array_controller.h"
#include "varn/operations/discovery/discover_mirror_group.h"
#include "varn/operations/discovery/discover_parity_group.h"
#include "varn/operations/discovery/discover_sensors.h"
#include "varn/operations/readers/sensor_data.h"

namespace {

using Operations::DriveGroupList;
using Operations::DriveList;

// Entries of a 768-entry reply: the given drive -> value pairs, zeros elsewhere.
std::vector<std::uint16_t> entries(std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> values,
                                   std::size_t count = 768) {
    std::vector<std::uint16_t> out(count, 0);
    // at() throws when a drive lies outside count, so a case with a shortened reply cannot name an
    // entry the reply does not hold.
    for (auto [drive, value] : values) out.at(drive) = value;
    return out;
}

// "0:4|1:9" for groups 0 (drive 4) and 1 (drive 9); "" for none.
std::string text(const std::vector<DriveGroupList>& groups) {
    std::string out;
    for (const auto& g : groups) {
        if (!out.empty()) out += "|";
        out += std::to_string(g.number) + ":";
        // Drives are written in list order, so the comparisons also check the order inside a
        // group.
        for (std::size_t i = 0; i < g.drives.size(); ++i) out += (i ? "," : "") + std::to_string(g.drives[i]);
    }
    return out;
}

TEST(DriveGroups, MirrorAndParityGroupsPerLevel) {
    // An empty mirror or parity text means that the level, or the entries given, yield no group of
    // that kind.
    struct Case {
        const char* what;
        std::string raid;
        std::vector<std::uint16_t> entries;
        DriveList members;
        std::string mirror;
        std::string parity;
    };
    // With RAID 10 an entry names the partner: drives 0 and 1 point to 2 and 3, giving sides 0,1
    // and 2,3 and pairs 0,2 and 1,3. With RAID 10ADM it is a set number: drives 0, 2 and 4 form
    // set 0, and each mirror group takes one drive from each set, the highest drives in group 0.
    // With RAID 50 the entry is a group number cut to 8 bits, so 256 puts drive 2 into group 0.
    const Case cases[] = {
        {"RAID 1: the partner is skipped once on side 1", "ATTR_VALUE_RAID_1", entries({{4, 9}, {9, 4}}), {4, 9},
         "0:4|1:9", ""},
        {"RAID 10: pairs 0-2 and 1-3", "ATTR_VALUE_RAID_10", entries({{0, 2}, {1, 3}, {2, 0}, {3, 1}}),
         {0, 1, 2, 3}, "0:0,1|1:2,3", "0:0,2|1:1,3"},
        {"RAID 1ADM: group 2 holds the lowest drive", "ATTR_VALUE_RAID_1ADM", entries({}), {0, 1, 2}, "0:2|1:1|2:0",
         ""},
        {"RAID 10ADM: six drives in sets 0 and 1", "ATTR_VALUE_RAID_10ADM",
         entries({{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 1}}), {0, 1, 2, 3, 4, 5}, "0:4,5|1:2,3|2:0,1",
         "0:0,2,4|1:1,3,5"},
        {"RAID 10ADM: sets 0 and 2 leave queue 1 empty", "ATTR_VALUE_RAID_10ADM",
         entries({{0, 0}, {1, 2}, {2, 0}, {3, 2}, {4, 0}, {5, 2}}), {0, 1, 2, 3, 4, 5}, "", "0:0,2,4|2:1,3,5"},
        {"RAID 10ADM: a set number of 96 or more", "ATTR_VALUE_RAID_10ADM", entries({{1, 96}}), {0, 1, 2}, "",
         "0:0,2|96:1"},
        {"RAID 1ADM: four drives are no whole triples", "ATTR_VALUE_RAID_1ADM", entries({}), {0, 1, 2, 3}, "", ""},
        {"RAID 50: groups by entry, low 8 bits", "ATTR_VALUE_RAID_50",
         entries({{0, 0}, {1, 0}, {2, 256}, {3, 1}, {4, 1}, {5, 1}}), {0, 1, 2, 3, 4, 5}, "", "0:0,1,2|1:3,4,5"},
        {"RAID 60: in ascending group number", "ATTR_VALUE_RAID_60", entries({{0, 3}, {1, 1}, {2, 3}, {3, 1}}),
         {0, 1, 2, 3}, "", "1:1,3|3:0,2"},
        {"RAID 5 has neither", "ATTR_VALUE_RAID_5", entries({{0, 1}}), {0, 1, 2}, "", ""},
        // A member the reply holds no entry for is left out of every group.
        {"RAID 1: a member beyond the reply's entries", "ATTR_VALUE_RAID_1", entries({{0, 1}, {1, 0}}, 4),
         {0, 1, 700}, "0:0|1:1", ""},
        {"RAID 50: a member beyond the reply's entries", "ATTR_VALUE_RAID_50", entries({{0, 1}}, 4), {0, 700}, "",
         "1:0"},
    };
    // Each case goes through both functions, so a level with one kind of group also proves that
    // the other function returns none.
    for (const Case& c : cases) {
        EXPECT_EQ(text(Operations::mirrorGroupLists(c.raid, c.entries, c.members)), c.mirror) << c.what;
        EXPECT_EQ(text(Operations::parityGroupLists(c.raid, c.entries, c.members, 768)), c.parity) << c.what;
    }
}

TEST(DriveGroups, EntriesAreLittleEndianWordsOfTheBytesReceived) {
    // 09 00 gives 9 and 00 01 gives 256. The fifth byte is half a word and is dropped.
    const std::vector<std::uint8_t> reply = {0x09, 0x00, 0x00, 0x01, 0x7F};
    EXPECT_EQ(Operations::mirrorPairEntries(reply), (std::vector<std::uint16_t>{9, 256}));
}

// A sensor reply with count records at 12 + 47 i: current i + 20, location
// i % 10, highest i + 40.
std::vector<std::uint8_t> sensorReply(std::uint32_t count, std::size_t length = 1516) {
    std::vector<std::uint8_t> reply(length, 0);
    // The record count takes the first four bytes, lowest byte first.
    for (int b = 0; b < 4; ++b) reply[b] = static_cast<std::uint8_t>(count >> (8 * b));
    // Writes only records that fit whole. The count field keeps the requested number, which lets a
    // test announce more records than the reply holds. The default length is exactly 12 + 47 * 32
    // = 1516.
    for (std::uint32_t i = 0; i < count && 12 + 47 * i + 47 <= length; ++i) {
        std::uint8_t* r = &reply[12 + 47 * i];
        // Only the lowest byte of each value is written; the rest of the record stays zero.
        r[4] = static_cast<std::uint8_t>(i + 20);
        r[10] = static_cast<std::uint8_t>(i % 10);
        r[15] = static_cast<std::uint8_t>(i + 40);
    }
    return reply;
}

TEST(SensorRecords, CountAndBounds) {
    // 32 records fill the reply: records 0 and 31 start at 12 and 1469.
    Operations::SensorData full(sensorReply(32));
    // An ASSERT, because the lines below dereference the records.
    ASSERT_EQ(full.sensorCount(), 32u);
    EXPECT_EQ(Operations::SensorData::currentValue(*full.getSensor(0)), 20u);
    // By the formula of sensorReply(), record 31 holds 31 + 20 = 51 as current value, 31 + 40 = 71
    // as highest and 31 % 10 = 1 as location.
    EXPECT_EQ(Operations::SensorData::currentValue(*full.getSensor(31)), 51u);
    EXPECT_EQ(Operations::SensorData::maxValueSincePowerOn(*full.getSensor(31)), 71u);
    EXPECT_EQ(Operations::SensorData::location(*full.getSensor(31)), 1u);
    // The index one past the last record gives a null pointer, which callers have to check before
    // they dereference.
    EXPECT_EQ(full.getSensor(32), nullptr);

    // The count is not capped: this reply still carries 32 whole records, yet none is accepted.
    EXPECT_EQ(Operations::SensorData(sensorReply(33)).sensorCount(), 0u) << "a count above 32 holds none";
    // A reply cut short keeps only the records it holds whole.
    EXPECT_EQ(Operations::SensorData(sensorReply(3, 12 + 47 * 2 + 10)).sensorCount(), 2u);
    // Two bytes cannot hold the four-byte count, so the reader must give zero instead of reading
    // past the end.
    EXPECT_EQ(Operations::SensorData(std::vector<std::uint8_t>(2, 0xFF)).sensorCount(), 0u);
}

TEST(SensorRecords, LocationTexts) {
    EXPECT_EQ(Operations::sensorLocationText(0), "ATTR_VALUE_SENSOR_LOCATION_INLET_AMBIENT");
    EXPECT_EQ(Operations::sensorLocationText(1), "ATTR_VALUE_SENSOR_LOCATION_ASIC");
    EXPECT_EQ(Operations::sensorLocationText(7), "ATTR_VALUE_SENSOR_LOCATION_CAPACITOR");
    // A location number without a text of its own is still mapped, to UNKNOWN.
    EXPECT_EQ(Operations::sensorLocationText(9), "ATTR_VALUE_SENSOR_LOCATION_UNKNOWN");
}

// An external controller's identify reply: port text, active port, texts
// of full width.
TEST(ExternalControllerIdentity, PortsAndTexts) {
    struct Case {
        const char* what;
        std::string port;
        // The active port is published when its bit is set in the mask: 0x08 has bit 3, so port 3
        // gives "P3", while 0x07 lacks it. Port 9 lies outside the table of eight names and gives
        // nothing even with mask 0xFF.
        std::uint8_t mask, active;
        const char* controllerPort;  // null: not published
        const char* activePort;
    };
    const Case cases[] = {
        {"two blanks", "  ", 0x08, 3, nullptr, "P3"},
        {"unknown", "??", 0x07, 3, "ATTR_VALUE_CONTROLLER_PORT_UNKNOWN", nullptr},
        {"empty", std::string(), 0xFF, 9, nullptr, nullptr},
        {"named", "1E", 0x01, 0, "1E", "P0"},
    };
    for (const Case& c : cases) {
        // A fresh zeroed reply for each case, so the empty port text leaves zero bytes in its
        // field.
        std::vector<std::uint8_t> reply(3072, 0);
        // Vendor (8), product (16) and revision (8) fill their fields completely and carry no
        // terminator. Vendor and product are adjacent, at 12 and 20, so a reader that looked for
        // an end mark would run from one into the other.
        const std::string full = "VENDOR01PRODUCT-SIXTEEN!REVISION";
        std::copy(full.begin(), full.begin() + 8, reply.begin() + 12);
        std::copy(full.begin() + 8, full.begin() + 24, reply.begin() + 20);
        std::copy(full.begin() + 24, full.end(), reply.begin() + 92);
        std::copy(c.port.begin(), c.port.end(), reply.begin() + 112);
        reply[1736] = c.mask;
        reply[1738] = c.active;
        // The table holds eight port names of two characters each, from "P0" at 1739 to "P7" at
        // 1753.
        for (int p = 0; p < 8; ++p) {
            reply[1739 + 2 * p] = 'P';
            reply[1740 + 2 * p] = static_cast<std::uint8_t>('0' + p);
        }
        DiscoveryTest::DevicePtr device(new DiscoveryTest::TestDrive("x"));
        Operations::publishExternalControllerIdentity(*device, reply);
        EXPECT_EQ(device->getAttributeString("ATTR_NAME_VENDOR_ID"), "VENDOR01") << c.what;
        EXPECT_EQ(device->getAttributeString("ATTR_NAME_PRODUCT_ID"), "PRODUCT-SIXTEEN!") << c.what;
        EXPECT_EQ(device->getAttributeString("ATTR_NAME_FIRMWARE_REVISION"), "REVISION") << c.what;
        // A WWID of zero bytes is still published, as sixteen zeros.
        EXPECT_EQ(device->getAttributeString("ATTR_NAME_WWID"), "0000000000000000") << c.what;
        // Presence is checked apart from the value, so an attribute published with an empty text
        // would not pass for an absent one.
        EXPECT_EQ(device->hasAttribute("ATTR_NAME_CONTROLLER_PORT"), c.controllerPort != nullptr) << c.what;
        if (c.controllerPort) {
            EXPECT_EQ(device->getAttributeString("ATTR_NAME_CONTROLLER_PORT"), c.controllerPort);
        }
        EXPECT_EQ(device->hasAttribute("ATTR_NAME_ACTIVE_PORT"), c.activePort != nullptr) << c.what;
        if (c.activePort) {
            EXPECT_EQ(device->getAttributeString("ATTR_NAME_ACTIVE_PORT"), c.activePort);
        }
    }
    // A reply too short for the port table publishes what it holds.
    DiscoveryTest::DevicePtr shortReply(new DiscoveryTest::TestDrive("y"));
    // 150 bytes end well before the mask at 1736, so the active port has to be left out while the
    // earlier fields are still read.
    Operations::publishExternalControllerIdentity(*shortReply, std::vector<std::uint8_t>(150, 0x41));
    EXPECT_EQ(shortReply->getAttributeString("ATTR_NAME_WWID"), "4141414141414141");
    EXPECT_FALSE(shortReply->hasAttribute("ATTR_NAME_ACTIVE_PORT"));
}

}  // namespace
