// ATA requests: the SAT CDB, the registers from SAT sense data, and one ATA
// command to a simulated SATA drive by each road: a controller's
// pass-through (CISS and CSMI), the operating system's SCSI pass-through
// and its ATA pass-through.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/storage_records.h"
#include "storage_server.h"
#include "varn/sysmod/ata_requests.h"
#include "varn/sysmod/command_entry_points.h"

namespace {

using namespace Interface::SysMod;
using namespace Interface::SysMod::Command;
using Bytes = std::vector<std::uint8_t>;

// ---- The SAT CDB ----

TEST(SATCDB, FromTheRequestRegisters) {
    // The CDB interleaves the two register sets from byte 3 on: previous features, current
    // features, previous count, current count, then the three LBA pairs. Device and command follow
    // from the current set in bytes 13 and 14. In the non-data row 11h and 66h therefore stand
    // side by side, then 22h and 01h.
    struct Case {
        const char* what;
        // With both count registers zero the block count comes from the length divided by 512.
        // 131072 bytes make 256 blocks, 0100h, so the upper count byte is 01h and the lower 00h.
        std::uint32_t direction, dataLength;
        std::array<std::uint8_t, 8> previous, current;
        // Byte 1 holds the SAT protocol and the extend bit: 09h for data in, 0Bh for data out, 07h
        // for non-data. Byte 2 has the bit that asks for a check condition even on success, which
        // is how the registers come back in the sense data.
        std::array<std::uint8_t, 16> cdb;
    } cases[] = {
        {"IDENTIFY DEVICE: one block from the data length", DataIn, 512,
         {}, {0, 0, 0, 0, 0, 0xA0, 0xEC, 0},
         {0x85, 0x09, 0x2E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0}},
        {"128 KiB in: 256 blocks in the upper count byte", DataIn, 131072,
         {}, {0, 0, 0x30, 0, 0, 0, 0x2F, 0},
         {0x85, 0x09, 0x2E, 0, 0, 0x01, 0x00, 0, 0x30, 0, 0, 0, 0, 0, 0x2F, 0}},
        {"data out: PIO data-out to the device", DataOut, 65536 * 2,
         {}, {0x03, 0, 0, 0, 0, 0, 0x92, 0},
         {0x85, 0x0B, 0x26, 0, 0x03, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x92, 0}},
        {"both ways is data out too", DataBoth, 1024, {}, {0, 0, 0, 0, 0, 0, 0x3F, 0},
         {0x85, 0x0B, 0x26, 0, 0, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x3F, 0}},
        {"non-data: the registers as given", NoData, 0,
         {0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0}, {0x66, 0x01, 0x77, 0x88, 0x99, 0x40, 0xB4, 0},
         {0x85, 0x07, 0x26, 0x11, 0x66, 0x22, 0x01, 0x33, 0x77, 0x44, 0x88, 0x55, 0x99, 0x40, 0xB4, 0}},
        {"given counts win over the data length", DataIn, 131072,
         {0, 0x02, 0, 0, 0, 0, 0, 0}, {0, 0x04, 0x30, 0, 0, 0, 0x2F, 0},
         {0x85, 0x09, 0x2E, 0, 0, 0x02, 0x04, 0, 0x30, 0, 0, 0, 0, 0, 0x2F, 0}},
        {"an unknown direction is non-data", 7, 512, {}, {0, 0, 0, 0, 0, 0, 0xE5, 0},
         {0x85, 0x07, 0x26, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xE5, 0}},
    };
    for (const Case& c : cases) {
        ATARequest request;
        request.direction = c.direction;
        request.dataLength = c.dataLength;
        std::memcpy(request.previousRegisters, c.previous.data(), 8);
        std::memcpy(request.currentRegisters, c.current.data(), 8);
        std::array<std::uint8_t, 16> cdb{};
        EXPECT_TRUE(BuildSATCDB(request, cdb.data(), 16)) << c.what;
        EXPECT_EQ(cdb, c.cdb) << c.what;
    }
    // The CDB size must be exactly 16. The buffer is one byte longer, so that a write for the size
    // 17 would stay in bounds and show up as a lost EEh.
    ATARequest request;
    std::array<std::uint8_t, 17> buffer;
    buffer.fill(0xEE);
    EXPECT_FALSE(BuildSATCDB(request, buffer.data(), 12));
    EXPECT_FALSE(BuildSATCDB(request, buffer.data(), 17));
    for (std::uint8_t b : buffer) EXPECT_EQ(b, 0xEE);
}

// ---- Registers from sense data ----

// Descriptor-format sense with the ATA status return descriptor first.
Bytes statusReturn(std::uint8_t status, std::uint8_t error = 0) {
    // The descriptor starts at byte 8 and its registers run from the error in byte 11 to the
    // status in byte 21, 22 bytes in all. The LBA bytes all differ, so a mix-up of two positions
    // would be noticed.
    return {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0x01, error, 0x40, 0x00,
            0x0A, 0x34, 0x0B, 0x12, 0x0C, 0x56, 0xE0, status};
}
// Fixed-format sense: error, status, device, count, additional length, then
// extend bits, LBA (7:0), (15:8), (23:16).
Bytes fixedAta(std::uint8_t status, std::uint8_t additional, std::uint8_t error = 0) {
    // The additional length is a parameter so that a case can announce fewer bytes than the array
    // really holds.
    return {0x70, 0, 0x01, error, status, 0xE0, 0x05, additional, 0xC0, 0x34, 0x12, 0x56, 0x00, 0x1D, 0, 0, 0, 0};
}

TEST(SATSense, JudgedAndReadIntoTheReturnedRegisters) {
    using R = std::array<std::uint8_t, 11>;
    // Starts as a good reply, so the changed descriptor code alone must cause the refusal.
    Bytes otherDescriptor = statusReturn(0x50);
    otherDescriptor[8] = 0x00;  // an information descriptor first
    Bytes noLength = statusReturn(0x50);
    noLength[7] = 0;
    Bytes shortDescriptor = statusReturn(0x50);
    // 21 bytes end just before the status in byte 21.
    shortDescriptor.resize(21);
    struct Case {
        const char* what;
        Bytes sense;
        bool success;
        std::uint8_t code;
        // The order is error, count (15:8), count (7:0), then the LBA in pairs with the upper byte
        // first, device and status. The descriptor's bytes 11 to 21 already have this order, while
        // fixed-format values have to be moved into place.
        R registers;
    } cases[] = {
        {"status return, ERR clear", statusReturn(0x50), true, 0x72,
         {0x00, 0x40, 0x00, 0x0A, 0x34, 0x0B, 0x12, 0x0C, 0x56, 0xE0, 0x50}},
        {"status return, ERR set", statusReturn(0x51, 0x04), false, 0x72,
         {0x04, 0x40, 0x00, 0x0A, 0x34, 0x0B, 0x12, 0x0C, 0x56, 0xE0, 0x51}},
        {"another descriptor first", otherDescriptor, false, 0x72, {}},
        {"descriptor format without descriptors", noLength, false, 0x72, {}},
        {"a descriptor cut short", shortDescriptor, false, 0x72, {}},
        {"fixed, with the LBA bytes", fixedAta(0x50, 10), true, 0x70,
         {0x00, 0, 0x05, 0, 0x34, 0, 0x12, 0xC0, 0x56, 0xE0, 0x50}},
        {"fixed, additional length 3: no LBA", fixedAta(0x50, 3), true, 0x70,
         {0x00, 0, 0x05, 0, 0, 0, 0, 0, 0, 0xE0, 0x50}},
        {"fixed, ERR set", fixedAta(0x51, 10, 0x04), false, 0x70,
         {0x04, 0, 0x05, 0, 0x34, 0, 0x12, 0xC0, 0x56, 0xE0, 0x51}},
        {"no sense", Bytes(32, 0), true, 0x00, {}},
        {"a vendor response code", Bytes{0x7F, 0, 0, 0, 0x50}, false, 0x7F, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsATAPassThroughSuccess(c.sense.data(), static_cast<std::uint32_t>(c.sense.size())), c.success)
            << c.what;
        ATARequest request;
        // The fill shows that the registers are cleared when the sense brings none; the rows with
        // an empty list expect zeros, not EEh.
        std::memset(request.returnedRegisters, 0xEE, sizeof request.returnedRegisters);
        ReturnedRegistersFromSense(request, c.sense.data(), static_cast<std::uint32_t>(c.sense.size()));
        EXPECT_EQ(request.senseResponseCode, c.code) << c.what;
        R got;
        std::memcpy(got.data(), request.returnedRegisters, 11);
        EXPECT_EQ(got, c.registers) << c.what;
    }
    Bytes sense = statusReturn(0x50);
    EXPECT_FALSE(IsATAPassThroughSuccess(sense.data(), 0));
    // A null pointer is refused even with a length that would fit a whole status return.
    EXPECT_FALSE(IsATAPassThroughSuccess(nullptr, 22));
}

// ---- Through the simulated server ----

class ATARequests : public testsupport::StorageServer {
protected:
    // One way to a drive, with what a successful command leaves behind on it, so the tests can run
    // the same checks over the whole list.
    struct Road {
        const char* name;
        std::string address;
        std::uint8_t scsiStatus;        // of the translation, on success
        std::uint8_t senseResponseCode;
        const char* device;             // the drive's name in the trace
    };
    // The order is fixed: tests pick roads()[0] and roads()[3] by index and pair their own arrays
    // with this list. The last two roads lead to the same drive and differ in the bus type at the
    // end of the address. The ATA pass-through involves no SCSI translation, hence no SCSI status
    // and no sense code.
    std::vector<Road> roads() const {
        return {
            {"CISS", address("ciss", "0", "CISS:0000000000000041", "CISS:0000000000000000"), 2, 0x70, "ciss-sata"},
            {"CSMI", address("pqi", "3", "CSMI:2:5000C50000000001"), 2, 0x72, "pqi-sata"},
            {"SCSI pass-through", address("port", "5", "", "", "PHYSICAL_DRIVE", "SCSI"), 2, 0x70, "port-sata"},
            {"ATA pass-through", address("port", "5", "", "", "PHYSICAL_DRIVE", "ATA"), 0, 0x00, "port-sata"},
        };
    }
    // The request holds the caller's data pointer and does not own the buffer, which must outlive
    // the sending.
    static ATARequest command(std::uint32_t direction, std::uint8_t code, std::uint8_t* data = nullptr,
                              std::uint32_t length = 0) {
        ATARequest request;
        request.direction = direction;
        request.currentRegisters[RegisterCommand] = code;
        request.data = data;
        request.dataLength = length;
        // A value no road reports in these tests, so a request that was never sent can be told
        // from one that ended with 0.
        request.lowLevelStatus = 77;
        return request;
    }
};

TEST_F(ATARequests, IdentifyDeviceReachesTheDriveByEveryRoad) {
    for (const Road& road : roads()) {
        std::array<std::uint8_t, 512> data{};
        std::array<std::uint8_t, 64> sense{};
        // The fill marks which bytes of the caller's buffer were written.
        sense.fill(0xEE);
        ATARequest request = command(DataIn, 0xEC, data.data(), 512);
        request.sense = sense.data();
        request.senseLength = sizeof sense;
        EXPECT_TRUE(SendATACommand(road.address, request)) << road.name;
        EXPECT_EQ(request.lowLevelStatus, 0u) << road.name;
        // On the SCSI roads a check condition, status 2, is the normal answer to a successful
        // command, since the CDB asks for it to carry the registers.
        EXPECT_EQ(request.scsiStatus, road.scsiStatus) << road.name;
        EXPECT_EQ(request.senseResponseCode, road.senseResponseCode) << road.name;
        EXPECT_EQ(request.returnedRegisters[ReturnedStatus], 0x50) << road.name;
        EXPECT_EQ(request.returnedRegisters[ReturnedError], 0x00) << road.name;
        // The model number, two characters a word with the first in the high byte.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data[54]), 4), "EVKS") << road.name;
        // The byte lies in the last word of the sector, so the reply arrived to its end.
        EXPECT_EQ(data[510], 0xA5) << road.name;
        if (road.scsiStatus) {
            // The SAT CDB, and the sense bytes handed to the caller.
            EXPECT_TRUE(traced("  scsi " + std::string(road.device) +
                               " cdb=85 09 2E 00 00 00 01 00 00 00 00 00 00 00 EC 00 out=0 alloc=512"))
                << road.name;
            EXPECT_EQ(sense[0], road.senseResponseCode) << road.name;
            // The ATA status is byte 21 in descriptor format and byte 4 in fixed format.
            EXPECT_EQ(sense[road.senseResponseCode == 0x72 ? 21 : 4], 0x50) << road.name;
        } else {
            // The returned task file in the sense buffer; the rest untouched.
            EXPECT_TRUE(traced("  ata port-sata command=0xEC features=0x0000 count=0x0000 lba=0x000000000000 "
                               "device=0x00 out=0 alloc=512 -> status=0x50 error=0x00 data=512"));
            // The task file has eight bytes with the error first and the status in byte 6; byte 8
            // is the first one past it and keeps its fill.
            EXPECT_EQ(sense[6], 0x50);
            EXPECT_EQ(sense[0], 0x00);
            EXPECT_EQ(sense[8], 0xEE);
        }
    }
    // Two different control codes at the same port show that the last two roads did not end up on
    // one path.
    EXPECT_TRUE(traced("port code=0x0004D014"));
    EXPECT_TRUE(traced("port code=0x0004D030"));
}

TEST_F(ATARequests, SanitizeStatusRegistersComeBackByEveryRoad) {
    // SANITIZE STATUS EXT of a sanitize in progress at 1234h: count 4000h,
    // LBA 1234h. Fixed-format sense has no count (15:8); its extend and
    // count-upper-non-zero bits stand in the LBA (47:40) position.
    struct Expected {
        std::uint8_t count15_8, lba47_40;
    } expected[] = {{0x00, 0xC0}, {0x40, 0x00}, {0x00, 0xC0}, {0x40, 0x00}};
    // Entry i of the expected values belongs to road i.
    auto all = roads();
    for (std::size_t i = 0; i < all.size(); ++i) {
        ATARequest request = command(NoData, 0xB4);
        EXPECT_TRUE(SendATACommand(all[i].address, request)) << all[i].name;
        const std::uint8_t* r = request.returnedRegisters;
        EXPECT_EQ(r[ReturnedCount15_8], expected[i].count15_8) << all[i].name;
        EXPECT_EQ(r[ReturnedCount7_0], 0x00) << all[i].name;
        EXPECT_EQ(r[ReturnedLba7_0], 0x34) << all[i].name;
        EXPECT_EQ(r[ReturnedLba15_8], 0x12) << all[i].name;
        EXPECT_EQ(r[ReturnedLba47_40], expected[i].lba47_40) << all[i].name;
        EXPECT_EQ(r[ReturnedStatus], 0x50) << all[i].name;
    }
    // The traced sense explains the expected values: C0h in byte 8 lands in LBA (47:40), while 34h
    // and 12h in bytes 9 and 10 become LBA (7:0) and (15:8).
    EXPECT_TRUE(traced("  scsi ciss-sata cdb=85 07 26 00 00 00 00 00 00 00 00 00 00 00 B4 00 out=0 alloc=0 -> "
                       "status=0x02 data=0 sense=70 00 01 00 50 00 00 0A C0 34 12 00 00 1D 00 00 00 00"));
}

TEST_F(ATARequests, AnAbortedCommandFailsWithItsRegisters) {
    // NOP is always aborted.
    for (const Road& road : roads()) {
        ATARequest request = command(NoData, 0x00);
        EXPECT_FALSE(SendATACommand(road.address, request)) << road.name;
        // The transport worked, so the low-level status is 0; the failure comes from the ERR bit,
        // the lowest bit of the status 51h.
        EXPECT_EQ(request.lowLevelStatus, 0u) << road.name;
        EXPECT_EQ(request.returnedRegisters[ReturnedStatus], 0x51) << road.name;
        EXPECT_EQ(request.returnedRegisters[ReturnedError], 0x04) << road.name;
    }
    // The error 04h is in byte 11 of the descriptor sense. The text stops before byte 21, so the
    // status is checked through the registers above.
    EXPECT_TRUE(traced("  scsi pqi-sata cdb=85 07 26 00 00 00 00 00 00 00 00 00 00 00 00 00 out=0 alloc=0 -> "
                       "status=0x02 data=0 sense=72 0B 00 00 00 00 00 0E 09 0C 01 04 00 00 00 00 00 00"));
}

TEST_F(ATARequests, ALargeReadCarriesItsBlockCountInTheUpperCountByte) {
    std::vector<std::uint8_t> data(131072, 0xEE);
    ATARequest request = command(DataIn, 0x2F, data.data(), static_cast<std::uint32_t>(data.size()));
    request.currentRegisters[RegisterLbaLow] = 0x30;  // the IDENTIFY DEVICE data log: two pages, not 256
    // The count registers are zero, so 131072 bytes ask for 256 pages of a log that has two, and
    // the drive aborts the command.
    EXPECT_FALSE(SendATACommand(roads()[0].address, request));
    EXPECT_TRUE(traced("  scsi ciss-sata cdb=85 09 2E 00 00 01 00 00 30 00 00 00 00 00 2F 00 out=0 alloc=131072"));
    EXPECT_EQ(request.returnedRegisters[ReturnedError], 0x04);

    // Two pages: the page list, then the IDENTIFY DEVICE data again.
    std::fill(data.begin(), data.end(), 0xEE);
    // The request is used again with its buffer and LBA. Count and length have to agree: two
    // blocks are 1024 bytes.
    request.currentRegisters[RegisterCount] = 2;
    request.dataLength = 1024;
    EXPECT_TRUE(SendATACommand(roads()[3].address, request));
    EXPECT_EQ(data[8], 2);
    EXPECT_EQ(data[10], 0x01);
    // The second page begins at 512, so this is the same end-of-sector byte as in a plain IDENTIFY
    // DEVICE reply.
    EXPECT_EQ(data[512 + 510], 0xA5);
    // The first byte after the two pages keeps its fill, although the buffer goes on.
    EXPECT_EQ(data[1024], 0xEE);
}

TEST_F(ATARequests, OnlyACheckConditionCarriesTheRegistersOnAControllersRoad) {
    // A drive that answers BUSY to the pass-through has not run the command.
    auto& bay = *adapter("ciss").devices().byName("ciss-sata");
    // The fault applies to the opcode 85h, the first byte of the SAT CDB, and is used up by one
    // command, which lets the second send below succeed.
    bay.faults.push_back(sim::storage::DeviceFault{sim::storage::DeviceFault::Reply::Busy, 0x85, std::nullopt, {}, 0, 1});
    ATARequest request = command(NoData, 0xE5);
    EXPECT_FALSE(SendATACommand(roads()[0].address, request));
    EXPECT_EQ(request.scsiStatus, 8);
    // A BUSY answer has no sense to read, so the status register is zero and the command fails.
    EXPECT_EQ(request.returnedRegisters[ReturnedStatus], 0x00);
    // The next one goes through: CHECK POWER MODE answers count FFh.
    EXPECT_TRUE(SendATACommand(roads()[0].address, request));
    EXPECT_EQ(request.returnedRegisters[ReturnedCount7_0], 0xFF);
}

// A SAT reply that brings fewer bytes than the sectors asked for fails as
// the ATA pass-through's does: the fields past its end are nothing the drive
// sent. The next, whole, reply goes through.
TEST_F(ATARequests, ATranslatedAnswerCutShortFailsOnEveryControllerRoad) {
    // Lined up with the first three roads, the ones that go through the SAT translation. The
    // fourth has its own test for short answers.
    const char* adapters[] = {"ciss", "pqi", "port"};
    const std::vector<Road> all = roads();
    for (std::size_t i = 0; i < std::size(adapters); ++i) {
        const Road& road = all[i];
        auto& drive = *adapter(adapters[i]).devices().byName(road.device);
        // Nothing, a single byte, and one byte less than the sector.
        for (std::uint32_t bytes : {0u, 1u, 511u}) {
            drive.faults.push_back(
                sim::storage::DeviceFault{sim::storage::DeviceFault::Reply::ShortReply, 0x85, std::nullopt, {}, bytes, 1});
            std::array<std::uint8_t, 512> data{};
            ATARequest cut = command(DataIn, 0xEC, data.data(), 512);
            EXPECT_FALSE(SendATACommand(road.address, cut)) << road.name << " " << bytes;
            // The same code 13 is reported when the ATA pass-through's answer is short.
            EXPECT_EQ(cut.lowLevelStatus, 13u) << road.name << " " << bytes;
            // A fresh request after the fault is spent shows that a short reply does not disturb
            // the next command on that road.
            ATARequest whole = command(DataIn, 0xEC, data.data(), 512);
            EXPECT_TRUE(SendATACommand(road.address, whole)) << road.name << " " << bytes;
            EXPECT_EQ(data[510], 0xA5) << road.name << " " << bytes;
        }
    }
}

TEST_F(ATARequests, OtherProtocolAddressesAndMissingDrivesFail) {
    // A protocol address of another form: nothing is sent.
    std::size_t before = ioControls();
    ATARequest request = command(NoData, 0xE5);
    EXPECT_FALSE(SendATACommand(address("port", "5", "SCSI:0:0:0"), request));
    // The 77 set by command() is still there, which together with the unchanged control count
    // shows that the address was turned down before a driver was called.
    EXPECT_EQ(request.lowLevelStatus, 77u);
    EXPECT_EQ(ioControls(), before);

    // No drive at the address: each road's own failure.
    ATARequest ciss = command(NoData, 0xE5);
    EXPECT_FALSE(SendATACommand(address("ciss", "0", "CISS:0000000000000042", "CISS:0000000000000000"), ciss));
    // The driver call itself succeeded and the failure is in the controller's answer, so a
    // low-level status of 0 does not mean that the command worked.
    EXPECT_EQ(ciss.lowLevelStatus, 0u);
    ATARequest aptd = command(NoData, 0xE5);
    EXPECT_FALSE(SendATACommand(address("ciss", "5", "", "", "PHYSICAL_DRIVE", "ATA"), aptd));
    EXPECT_EQ(aptd.lowLevelStatus, 1u);  // the controller's driver has no ATA pass-through
    // The same request is sent again on purpose: the earlier status 1 must be overwritten by 2.
    EXPECT_FALSE(SendATACommand(address("gone", "5", "", "", "PHYSICAL_DRIVE", "ATA"), aptd));
    EXPECT_EQ(aptd.lowLevelStatus, 2u);
}

TEST_F(ATARequests, AnAtaPassThroughAnswerThatDidNotComeBackWholeFails) {
    struct Case {
        const char* name;
        // The record is 48 bytes, with the returned task file in the last eight. At 40 bytes
        // everything but that task file has come back.
        std::uint32_t returned;     // bytes of the record returned
        std::uint32_t transferred;  // data bytes the driver reports moved
        bool ok;
    } cases[] = {
        {"the whole record and all 512 bytes", 48, 512, true},
        {"three bytes of the 512 asked for", 48, 3, false},
        {"no data at all", 48, 0, false},
        {"a record cut short", 40, 512, false},
    };
    for (const Case& c : cases) {
        // The handler refers to the loop's case, so it is set again in each round and must not be
        // called after it.
        adapter("port").setHandler(platform::kIoctlAtaPassThroughDirect, [&](sim::storage::IoControl& r) {
            std::memcpy(r.out, r.in, 48);
            // Offset 8 is the record's data transfer length. It is copied back from the request
            // first and then overwritten with what the driver claims to have moved.
            std::memcpy(&r.out[8], &c.transferred, 4);
            r.out[40] = 0x00;  // error
            r.out[46] = 0x50;  // status
            r.bytesReturned = c.returned;
            return true;
        });
        std::array<std::uint8_t, 512> data{};
        std::array<std::uint8_t, 16> registers{};
        ATARequest request = command(DataIn, 0xEC, data.data(), 512);
        request.sense = registers.data();
        request.senseLength = sizeof registers;
        EXPECT_EQ(SendATACommand(address("port", "5", "", "", "PHYSICAL_DRIVE", "ATA"), request), c.ok) << c.name;
        EXPECT_EQ(request.lowLevelStatus, c.ok ? 0u : 13u) << c.name;
        // Registers that did not come back are none.
        EXPECT_EQ(request.returnedRegisters[ReturnedStatus], c.ok ? 0x50 : 0x00) << c.name;
    }
}

TEST_F(ATARequests, TheAtaPassThroughRecordAndItsFlags) {
    struct Case {
        std::uint32_t direction;
        // Every direction has 09h in common; data in adds 02h and data out adds 04h. Both ways
        // counts as data out, and the value 3 gets the same flags as no data.
        std::uint16_t flags;
    } cases[] = {{DataIn, 0x0B}, {DataOut, 0x0D}, {DataBoth, 0x0D}, {NoData, 0x09}, {3, 0x09}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> captured;
        // The handler saves the request record before it answers, so the fields sent can be
        // checked after the call.
        adapter("port").setHandler(platform::kIoctlAtaPassThroughDirect, [&](sim::storage::IoControl& r) {
            captured.assign(r.in, r.in + r.inSize);
            std::memcpy(r.out, r.in, 48);
            r.out[40] = 0x0A;  // error
            r.out[46] = 0x51;  // status
            // The previous task file starts at offset 32, so 33 is its count byte, which comes
            // back as count (15:8).
            r.out[33] = 0x7F;  // count (15:8)
            r.bytesReturned = 48;
            return true;
        });
        std::uint8_t data[16] = {};
        // Two bytes shorter than the task file, to show that the copy is limited by the caller's
        // buffer.
        std::uint8_t taskFile[6];
        std::memset(taskFile, 0xEE, sizeof taskFile);
        ATARequest request = command(c.direction, 0x2F, data, sizeof data);
        request.previousRegisters[RegisterCount] = 0x12;
        request.currentRegisters[RegisterLbaLow] = 0x30;
        request.sense = taskFile;
        request.senseLength = sizeof taskFile;
        // The I/O control succeeds; the returned status with ERR set fails the command.
        EXPECT_FALSE(SendATACommand(address("port", "5", "", "", "PHYSICAL_DRIVE", "RAID"), request));
        EXPECT_EQ(request.lowLevelStatus, 0u);
        // Has to be fatal, since the copy below reads 48 bytes from the captured data.
        ASSERT_EQ(captured.size(), 48u);
        platform::AtaPassThroughDirect aptd;
        std::memcpy(&aptd, captured.data(), 48);
        EXPECT_EQ(aptd.length, 48);
        EXPECT_EQ(aptd.ataFlags, c.flags) << c.direction;
        // The three are joined by OR, so a single non-zero one fails the check.
        EXPECT_EQ(aptd.pathId | aptd.targetId | aptd.lun, 0);
        EXPECT_EQ(aptd.dataTransferLength, 16u);
        EXPECT_EQ(aptd.timeOutValue, 1u);  // a time-out of 0 is sent as 1
        // The record carries the caller's own pointer and not that of a copy.
        EXPECT_EQ(aptd.dataBuffer, static_cast<void*>(data));
        EXPECT_EQ(aptd.previousTaskFile[1], 0x12);
        EXPECT_EQ(aptd.currentTaskFile[2], 0x30);
        EXPECT_EQ(aptd.currentTaskFile[6], 0x2F);
        // Six bytes of the returned task file fit the caller's buffer.
        EXPECT_EQ(taskFile[0], 0x0A);
        // Byte 5 is the device register, 00h in the echoed request. Reading 00h instead of EEh
        // shows that the last byte of the buffer was written.
        EXPECT_EQ(taskFile[5], 0x00);
        EXPECT_EQ(request.returnedRegisters[ReturnedError], 0x0A);
        // The status is byte 6 of the task file and did not fit the caller's buffer, yet the
        // returned registers still have it.
        EXPECT_EQ(request.returnedRegisters[ReturnedStatus], 0x51);
        EXPECT_EQ(request.returnedRegisters[ReturnedCount15_8], 0x7F);
    }
    ATARequest timed = command(NoData, 0xE5);
    timed.timeout = 30;
    std::vector<std::uint8_t> captured;
    adapter("port").setHandler(platform::kIoctlAtaPassThroughDirect, [&](sim::storage::IoControl& r) {
        captured.assign(r.in, r.in + r.inSize);
        // The handler refuses the control, and its error 31 must reach the caller unchanged as the
        // low-level status.
        r.error = 31;
        return false;
    });
    EXPECT_FALSE(SendATACommand(address("port", "5", "", "", "PHYSICAL_DRIVE", ""), timed));
    EXPECT_EQ(timed.lowLevelStatus, 31u);
    platform::AtaPassThroughDirect aptd;
    std::memcpy(&aptd, captured.data(), 48);
    // A time-out other than 0 goes into the record as given.
    EXPECT_EQ(aptd.timeOutValue, 30u);
}

}  // namespace
