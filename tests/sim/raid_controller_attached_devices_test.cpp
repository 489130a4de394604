// The simulated RAID controller's attached devices: 6Ch images, the NVRAM
// pass-through (46h), what 65h and 15h report of them, the refusals, and
// scenario members that stop the load. Commands built here from the layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "raid_controller_fixture.h"
#include "scsi_exchanges.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"
#include "sim/storage/target_factory.h"

namespace {

using namespace simtest;
using sim::storage::RaidControllerModel;

// Lays out the 10-byte command: 26h reads and 27h writes, the block number is big-endian in bytes
// 2 to 5, the opcode is in byte 6, the length in 7 and 8, and the drive in 9. Block 02020000h
// therefore puts 02h in both byte 2 and byte 3.
Bytes bmicCdb(bool read, std::uint8_t opcode, std::uint32_t block, std::uint16_t length, std::uint8_t drive = 0) {
    return {static_cast<std::uint8_t>(read ? 0x26 : 0x27), 0, static_cast<std::uint8_t>(block >> 24),
            static_cast<std::uint8_t>(block >> 16), static_cast<std::uint8_t>(block >> 8),
            static_cast<std::uint8_t>(block), opcode, static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length), drive};
}

// The CDB byte an INVALID FIELD IN CDB answer points at; -1 for any other answer.
int fieldPointer(const ScsiExchange& e) {
    Sense s = senseOf(e);
    // Sense key 5 with code 24h is INVALID FIELD IN CDB. The last two of the three sense-key
    // specific bytes are the big-endian position of the field.
    if (s.key != 5 || s.asc != 0x24 || s.sks.size() != 3) return -1;
    return s.sks[1] << 8 | s.sks[2];
}

// Drive 300 needs more than one byte, so commands split it: 300 is 012Ch, with 2Ch in the top byte
// of the block and 1 in the drive byte.
const char* kMembers = R"("maxPhysicalDrives": 512, "physicalDrives": [{"number": 300}],
    "cacheModule": {"firmwareVersion": "1.00"}, "carriers": [{"drive": 300, "firmwareVersion": 2}],
    "backplanes": [{"box": 2, "picVersion": 6, "ubmVersion": 5}],
    "nvram": [{"i2cId": 4, "bus": 0}, {"i2cId": 8}])";

TEST(SimulatedAttachedDevices, ImagesChangeWhatTheControllerReports) {
    auto c = controller(kMembers);
    Bytes carrier = sim::storage::makeTestImage("9", 2000);
    // Block byte 3 selects the kind of part, 01h here for a carrier and 02h below for a backplane.
    EXPECT_EQ(run(*c, dataOut(bmicCdb(false, 0x6C, 0x2C010000, 2000, 1), carrier)).status, 0);
    ScsiExchange identify = run(*c, dataIn(bmicCdb(true, 0x15, 0x2C000000, 0, 1), 3072));
    ASSERT_GT(identify.dataIn.size(), 1864u);
    // The carrier started at version 2, so the 9 can only come from the image.
    EXPECT_EQ(identify.dataIn[1864], 9);

    Bytes pic = sim::storage::makeTestImage("17", 600);
    EXPECT_EQ(run(*c, dataOut(bmicCdb(false, 0x6C, 0x02020000, 600), pic)).status, 0);
    // For 65h the box number is the plain block number, not its top byte as in 6Ch.
    ScsiExchange box = run(*c, dataIn(bmicCdb(true, 0x65, 2, 0), 1537));
    ASSERT_EQ(box.dataIn.size(), 1537u);
    EXPECT_EQ(box.dataIn[266], 1);
    EXPECT_EQ(box.dataIn[1190], 17);
    EXPECT_EQ(box.dataIn[1280], 5) << "UBM version, little-endian";
    // Box 0 holds the NVRAM device of bus 0; box 1 nothing.
    EXPECT_EQ(run(*c, dataIn(bmicCdb(true, 0x65, 0, 0), 1537)).dataIn[266], 1);
    EXPECT_EQ(run(*c, dataIn(bmicCdb(true, 0x65, 1, 0), 1537)).dataIn[266], 0);

    Bytes cache = sim::storage::makeTestImage("3.30", 70000);
    // The length field has 16 bits, so an image of 70000 bytes is sent with the remainder 4464.
    // Block 0 selects the cache module.
    EXPECT_EQ(run(*c, dataOut(bmicCdb(false, 0x6C, 0, 70000 & 0xFFFF), cache)).status, 0);
    EXPECT_EQ(c->state().attached.cacheModuleVersion, "3.30");

    Bytes nvram(256);
    // Gives all 256 bytes different values, so a shifted or swapped byte would show.
    for (std::size_t i = 0; i < nvram.size(); ++i) nvram[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    // Byte 2 is the device's id, 8, and the 01h in byte 3 marks a write; the read below leaves it
    // out.
    EXPECT_EQ(run(*c, dataOut(bmicCdb(false, 0x46, 0x08010000, 256), nvram)).status, 0);
    EXPECT_EQ(run(*c, dataIn(bmicCdb(true, 0x46, 0x08000000, 256), 256)).dataIn, nvram);
}

TEST(SimulatedAttachedDevices, Refusals) {
    Bytes image = sim::storage::makeTestImage("9", 600);
    Bytes notATestImage(600, 0xAB);
    struct Case {
        const char* what;
        ScsiExchange exchange;
        // Otherwise the CDB byte the answer must point at. The stray bit of 02020001h sits in byte
        // 5, but the answer names byte 4, where the unused part of the block begins.
        int field;  // -1: COMMAND SEQUENCE ERROR
    } cases[] = {
        {"6Ch as data in", dataIn(bmicCdb(true, 0x6C, 0, 0), 600), 0},
        {"transfer length not the data's", dataOut(bmicCdb(false, 0x6C, 0x02020000, 599), image), 7},
        {"unknown selector", dataOut(bmicCdb(false, 0x6C, 0x00030000, 600), image), 3},
        {"stray block bits", dataOut(bmicCdb(false, 0x6C, 0x02020001, 600), image), 4},
        {"no such carrier", dataOut(bmicCdb(false, 0x6C, 0x05010000, 600), image), 2},
        {"no such backplane", dataOut(bmicCdb(false, 0x6C, 0x07020000, 600), image), 2},
        {"not a test image", dataOut(bmicCdb(false, 0x6C, 0x02020000, 600), notATestImage), -1},
        {"flash without a collection", noData(bmicCdb(false, 0x6C, 0x02020000, 0)), -1},
        {"NVRAM of no device", dataIn(bmicCdb(true, 0x46, 0x05000000, 256), 256), 2},
        {"NVRAM write beyond 256 bytes", dataOut(bmicCdb(false, 0x46, 0x04010000, 257), Bytes(257)), 7},
        {"NVRAM read with the write bit", dataIn(bmicCdb(true, 0x46, 0x04010000, 256), 256), 3},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new controller for each case, so that no refusal depends on what an earlier case left
        // behind.
        auto model = controller(kMembers);
        ScsiExchange answer = run(*model, c.exchange);
        EXPECT_EQ(answer.status, 2);
        if (c.field >= 0) EXPECT_EQ(fieldPointer(answer), c.field);
        else EXPECT_EQ(senseOf(answer), sense(5, 0x2C, 0));
        // A refused command must leave the backplane at the version the scenario gave it.
        EXPECT_EQ(model->state().attached.backplanes.at(2).picVersion, 6);
    }
}

TEST(SimulatedAttachedDevices, ComponentSegmentsKeepToTheirOwnBuffer) {
    auto c = controller(kMembers);
    // One byte more than a full segment of 16384, which forces a second segment of length 1.
    Bytes image = sim::storage::makeTestImage("33", 16385);
    auto segment = [&](std::uint16_t index, std::uint8_t drive) {
        // Segments count from 1, so segment 2 starts at 16384 and has a single byte left.
        std::size_t start = std::size_t(index - 1) * 16384, length = std::min<std::size_t>(16384, image.size() - start);
        Bytes data(image.begin() + std::ptrdiff_t(start), image.begin() + std::ptrdiff_t(start + length));
        return run(*c, dataOut(bmicCdb(false, 0xD2, 0x00000200u | index, std::uint16_t(length), drive), data));
    };
    EXPECT_EQ(run(*c, noData(bmicCdb(false, 0xD3, 0, 0, 1))).status, 0);
    EXPECT_EQ(segment(1, 1).status, 0);
    EXPECT_EQ(c->state().firmware.collectedSegments, 0) << "the controller's own buffer is untouched";
    EXPECT_EQ(senseOf(segment(1, 1)), sense(5, 0x2C, 0)) << "an overlap";
    // Still accepted, so the refused overlap did not spoil what was already collected.
    EXPECT_EQ(segment(2, 1).status, 0);
    // With no data of its own, 6Ch takes the collected image; block 02020000h sends it to the
    // backplane of box 2.
    EXPECT_EQ(run(*c, noData(bmicCdb(false, 0x6C, 0x02020000, 0))).status, 0);
    EXPECT_EQ(c->state().attached.backplanes.at(2).picVersion, 33);
    EXPECT_EQ(senseOf(run(*c, noData(bmicCdb(false, 0x6C, 0x02020000, 0)))), sense(5, 0x2C, 0))
        << "the collection is used up";
}

// Among the mistakes are a box given twice, a box left out, an unknown member, and two NVRAM
// devices with the same id that both leave out the bus.
TEST(SimulatedAttachedDevices, MalformedMembersStopTheLoad) {
    const char* cases[] = {
        R"("cacheModule": {"firmwareVersion": "12345"})",
        R"("backplanes": [{"box": 2}, {"box": 2}])",
        R"("backplanes": [{"picVersion": 3}])",
        R"("backplanes": [{"box": 2, "colour": "red"}])",
        R"("carriers": [{"drive": 70000}])",
        R"("nvram": [{"i2cId": 4, "bus": 2}])",
        R"("nvram": [{"i2cId": 4, "contents": "00FF"}])",
        R"("nvram": [{"i2cId": 4}, {"i2cId": 4}])",
    };
    // The load reports these by throwing, and any type derived from std::exception will do.
    for (const char* members : cases) EXPECT_THROW(controller(members), std::exception) << members;
}

}  // namespace
