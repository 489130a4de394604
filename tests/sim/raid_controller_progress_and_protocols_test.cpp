// The simulated RAID controller's backplane discovery protocols (83h and
// page 14/7 of 61h), a rebuild that moves on with each status read (12h)
// and the activation status (D4h sub-code 3): commands built here from the
// layouts, answers read at their offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "raid_controller_fixture.h"

namespace {

using namespace simtest;
using sim::storage::RaidControllerModel;

// Puts the block number big-endian into bytes 2 to 5 and the length into bytes 7 and 8, so block
// FFFF0000h is sent as FF FF 00 00. The tests for 83h and D4h pass their sub-code as the block.
Bytes bmicRead(std::uint8_t opcode, std::uint32_t block, std::uint16_t length) {
    return {0x26, 0, static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
            static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), opcode,
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0};
}

// A controller of its own, with its own directory of the devices behind it
// (its logical drives are placed there).
struct Controller {
    // `members` is the inside of a JSON object without its braces, so an empty string gives an
    // entry with no settings. read() dereferences `model`, so the cast has to succeed.
    explicit Controller(const std::string& members) {
        json = nlohmann::json::parse("{" + members + "}");
        sim::ScenarioObject entry(json, "controller");
        std::string name = "r4210";
        sim::storage::TargetContext context{entry, name, devices, nullptr};
        model = std::dynamic_pointer_cast<RaidControllerModel>(sim::storage::makeTarget("raidController", context).scsi);
        entry.finish();
    }
    ScsiExchange read(std::uint8_t opcode, std::uint32_t block, std::uint16_t length) {
        return run(*model, dataIn(bmicRead(opcode, block, length), length));
    }

    nlohmann::json json;
    sim::storage::TargetDirectory devices;
    // Declared last, so it is destroyed before the directory and the JSON it was built from.
    std::shared_ptr<RaidControllerModel> model;
};

const char* kBackplane = R"("raidSupport": {"featurePages": true},
    "controllerFeatures": {"flags": ["backplaneDiscoveryProtocol", "bpGetCurrent"]},
    "backplaneDiscovery": {"linkWidths": 5, "connectors": [
      {"connector": 0, "protocol": 7, "found": 11, "width": 2, "nextReboot": 1, "default": 6, "supported": "0x81"},
      {"connector": 15, "protocol": 5, "found": 6, "width": 4, "supported": "0x20"}]})";

TEST(SimulatedControllerProtocols, GetCurrentRecordsBySubCode) {
    Controller c(kBackplane);
    // Connector 0 gives `nextReboot` and `default`, connector 15 neither. Sub-code 1 therefore
    // answers 1 for the first and falls back to the current protocol 5 for the second, while
    // sub-code 3 answers 6 and 0.
    struct Case {
        std::uint32_t subCode;
        Bytes connector0, connector15;  // bytes 6c + 2 to 6c + 4
    } cases[] = {
        {0, {7, 11, 2}, {5, 6, 4}},
        {1, {1, 0, 2}, {5, 0, 4}},  // next reboot: the current protocol and width unless given
        {3, {6, 0, 0}, {0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.subCode);
        ScsiExchange e = c.read(0x83, k.subCode, 98);
        ASSERT_EQ(e.status, 0);
        // Two bytes and sixteen records of six: 2 + 16 * 6 = 98. Connector 15 starts at 6 * 15 + 2
        // = 92.
        ASSERT_EQ(e.dataIn.size(), 98u);
        EXPECT_EQ(Bytes(e.dataIn.begin() + 2, e.dataIn.begin() + 5), k.connector0);
        EXPECT_EQ(Bytes(e.dataIn.begin() + 92, e.dataIn.begin() + 95), k.connector15);
        EXPECT_EQ(Bytes(e.dataIn.begin() + 8, e.dataIn.begin() + 92), Bytes(84, 0)) << "connectors 1 to 14";
    }
    EXPECT_EQ(senseOf(c.read(0x83, 2, 98)).asc, 0x24);
    // With no backplane settings in the scenario even sub-code 0, answered above, is refused.
    Controller without("");
    EXPECT_EQ(senseOf(without.read(0x83, 0, 98)).asc, 0x24);
}

TEST(SimulatedControllerProtocols, FeaturePageCarriesTheConnectorsSupport) {
    Controller c(kBackplane);
    ScsiExchange e = c.read(0x61, 0xFFFF0000u, 1024);
    ASSERT_EQ(e.status, 0);
    const Bytes& r = e.dataIn;
    const std::size_t total = r[2] | r[3] << 8;
    // Pages start at offset 4 with a four-byte header whose last two bytes are the little-endian
    // length of what follows, so a step is 4 plus that length. `total` is used as an end offset
    // from the start of the reply.
    for (std::size_t at = 4; at + 4 <= total; at += 4 + (r[at + 2] | r[at + 3] << 8)) {
        if (r[at] != 14 || r[at + 1] != 7) continue;
        // Sixteen connector bytes at 4 to 19 and three more at 20 to 22 make 19.
        ASSERT_EQ(r[at + 2] | r[at + 3] << 8, 19);
        EXPECT_EQ(r[at + 4], 0x81);        // connector 0
        EXPECT_EQ(r[at + 4 + 15], 0x20);   // connector 15
        EXPECT_EQ(r[at + 20] & 0x01, 1);   // GET_CURRENT supported
        EXPECT_EQ(r[at + 22], 5);          // widths 1 and 4
        return;
    }
    FAIL() << "no page 14/7";
}

TEST(SimulatedControllerProgress, ARebuildMovesOnWithEachStatusRead) {
    Controller c(R"("maxPhysicalDrives": 128, "physicalDrives": [{"number": 0, "count": 2}],
        "logicalDrives": [{"number": 0, "blocks": 1000, "raid": "1", "dataDrives": [0, 1], "status": 5,
                           "blocksLeft": 500, "rebuildingDrive": 1, "rebuildDrives": [1], "blocksPerStatusRead": 300}])");
    auto left = [](const Bytes& r) { return r[421] | r[422] << 8 | r[423] << 16 | r[424] << 24; };
    // A read reports the state first and then moves the rebuild on: 500 left, then 500 - 300 =
    // 200, then 0, as 300 is more than the rest. An extra status read in between would shift the
    // later expectations.
    ScsiExchange first = c.read(0x12, 0, 3584);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.dataIn[0], 5);
    EXPECT_EQ(left(first.dataIn), 500);
    EXPECT_EQ(first.dataIn[811], 0x02) << "drive 1 in the replace map";
    ScsiExchange second = c.read(0x12, 0, 3584);
    EXPECT_EQ(second.dataIn[0], 5);
    EXPECT_EQ(left(second.dataIn), 200);
    ScsiExchange done = c.read(0x12, 0, 3584);
    EXPECT_EQ(done.dataIn[0], 0) << "over: OK";
    EXPECT_EQ(left(done.dataIn), 0);
    EXPECT_EQ(done.dataIn[811], 0);
    EXPECT_EQ(done.dataIn[987], 0xFF) << "no drive being rebuilt";
}

TEST(SimulatedControllerProgress, ActivationStatusFromTheScenario) {
    Controller c(R"("ofaStatus": 251, "ofaPercent": 12, "ofaDelay": 600, "ofaDelayRemaining": 258)");
    ScsiExchange e = c.read(0xD4, 3, 16);
    ASSERT_EQ(e.dataIn.size(), 16u);
    // Both delays are little-endian and above 255, so a swapped byte order would show: 600 is
    // 0258h, sent as 58 02, and 258 is 0102h, sent as 02 01. The parentheses keep the macro from
    // splitting the braces at their commas.
    EXPECT_EQ(Bytes(e.dataIn.begin(), e.dataIn.begin() + 6), (Bytes{251, 12, 0x58, 0x02, 0x02, 0x01}));
}

}  // namespace
