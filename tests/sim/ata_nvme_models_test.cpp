// The simulated ATA drive, NVMe drive and logical drives: their replies
// read back at the offsets of the published layouts, the ATA and NVMe
// pass-through decoders of the adapters, and the scenario members of the
// models.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/storage/ata_command_core.h"
#include "sim/storage/ata_drive_model.h"
#include "sim/storage/logical_drive_model.h"
#include "sim/storage/sat_translation.h"
#include "sim/storage/storage_stack.h"

namespace {

using namespace sim::storage;
using Bytes = std::vector<std::uint8_t>;

std::uint16_t word(const Bytes& data, std::size_t n) { return static_cast<std::uint16_t>(data[2 * n] | data[2 * n + 1] << 8); }
void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::shared_ptr<sim::Machine> load(const std::string& text, std::string* error = nullptr) {
    std::string e;
    auto machine = sim::Machine::fromJson(text, e);
    if (error) *error = e;
    else EXPECT_TRUE(machine) << e;
    return machine;
}

TEST(AtaCommandCore, IdentifyDeviceDataHasItsWordsAndIntegrity) {
    AtaDriveIdentity id;
    id.model = "VESKA VS480SA";
    id.serialNumber = "VSK0000042";
    id.firmwareRevision = "VS12";
    id.sectors = 0x0000123456789ABCull;
    id.worldWideName = 0x5000B5A000000A42ull;
    Bytes data = encodeIdentifyDeviceData(id);
    ASSERT_EQ(data.size(), 512u);
    // Texts: the first character of a pair in the word's high byte.
    EXPECT_EQ(word(data, 10), 'V' << 8 | 'S');
    EXPECT_EQ(word(data, 23), 'V' << 8 | 'S');
    EXPECT_EQ(word(data, 24), '1' << 8 | '2');
    EXPECT_EQ(word(data, 27), 'V' << 8 | 'E');
    EXPECT_EQ(word(data, 46), ' ' << 8 | ' ');
    // 28-bit capacity saturated, 48-bit capacity in four words.
    EXPECT_EQ(word(data, 60), 0xFFFF);
    EXPECT_EQ(word(data, 61), 0x0FFF);
    EXPECT_EQ(word(data, 100), 0x9ABC);
    EXPECT_EQ(word(data, 101), 0x5678);
    EXPECT_EQ(word(data, 102), 0x1234);
    EXPECT_EQ(word(data, 103), 0x0000);
    EXPECT_TRUE(word(data, 83) & 0x0400);  // 48-bit addresses
    EXPECT_TRUE(word(data, 59) & 0x1000);  // the sanitize feature set
    // The world wide name, most significant word first.
    EXPECT_EQ(word(data, 108), 0x5000);
    EXPECT_EQ(word(data, 109), 0xB5A0);
    EXPECT_EQ(word(data, 111), 0x0A42);
    // Integrity word: signature A5h and a checksum that makes the bytes sum to 0.
    EXPECT_EQ(data[510], 0xA5);
    unsigned sum = 0;
    for (std::uint8_t b : data) sum += b;
    EXPECT_EQ(sum % 256, 0u);
}

TEST(SatTranslation, TheCdbSelectsTheCommandAndTheSenseCarriesTheRegisters) {
    auto core = std::make_shared<AtaCommandCore>();
    core->state().sanitize = SanitizeState::InProgress;
    core->state().sanitizeProgress = 0x8001;
    struct Case {
        const char* what;
        Bytes cdb;
        bool descriptor;
        std::uint8_t status;
        Bytes sense;  // expected, the first bytes
        std::size_t dataIn;
    } cases[] = {
        {"48-bit, CK_COND, descriptor sense", {0x85, 0x07, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xB4, 0}, true, 2,
         {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0x01, 0x00, 0x40, 0x00, 0x00, 0x01, 0x00, 0x80, 0x00,
          0x00, 0x40, 0x50}, 0},
        {"the same in fixed format", {0x85, 0x07, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xB4, 0}, false, 2,
         {0x70, 0, 0x01, 0x00, 0x50, 0x40, 0x00, 0x0A, 0xC0, 0x01, 0x80, 0x00, 0x00, 0x1D}, 0},
        {"without CK_COND a success is GOOD", {0x85, 0x08, 0x0E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}, true, 0,
         {}, 512},
        {"ATA PASS-THROUGH (12)", {0xA1, 0x08, 0x0E, 0, 0x01, 0, 0, 0, 0, 0xEC, 0, 0}, false, 0, {}, 512},
        {"an error is ABORTED COMMAND", {0xA1, 0x06, 0x00, 0, 0, 0, 0, 0, 0, 0x00, 0, 0}, false, 2,
         {0x70, 0, 0x0B, 0x04, 0x51, 0x00, 0x00, 0x0A, 0x00, 0, 0, 0, 0x00, 0x1D}, 0},
        {"PIO data-in must come from the device", {0x85, 0x08, 0x06, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}, false, 2,
         {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00, 0, 0xC0, 0x00, 0x02}, 0},
        {"a reset protocol is refused", {0x85, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0}, false, 2,
         {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00, 0, 0xC0, 0x00, 0x01}, 0},
    };
    for (const Case& c : cases) {
        ScsiExchange e;
        e.cdb = c.cdb;
        e.direction = c.dataIn ? ScsiExchange::Direction::In : ScsiExchange::Direction::None;
        e.allocation = static_cast<std::uint32_t>(c.dataIn);
        ataPassThrough(*core, e, c.descriptor);
        EXPECT_EQ(e.status, c.status) << c.what;
        EXPECT_EQ(e.dataIn.size(), c.dataIn) << c.what;
        ASSERT_GE(e.sense.size(), c.sense.size()) << c.what;
        EXPECT_EQ(Bytes(e.sense.begin(), e.sense.begin() + c.sense.size()), c.sense) << c.what;
    }
}

const char* kServer = R"({"adapters": [
  {"name": "port", "kind": "scsiPort", "interfacePath": "p", "instanceId": "P\\1",
   "devices": [{"kind": "ataDrive", "name": "sata", "scsiAddress": "0:1:0"},
               {"kind": "raidController", "name": "ctrl", "scsiAddress": "0:2:0",
                "logicalDrives": [{"number": 0, "blocks": 8}, {"number": 7, "blocks": 4, "blockSize": 4096,
                                                              "lunAddress": "0700004000000001"}]}]},
  {"name": "nvme", "kind": "nvmeController", "interfacePath": "n", "instanceId": "N\\1",
   "devices": [{"kind": "nvmeDrive", "name": "ssd"}]}]})";

TEST(AtaPassThroughDecoder, RegistersInBothTaskFilesAndTheRecordChecked) {
    auto machine = load(kServer);
    AdapterModel& port = *machine->storage().findAdapter("port");
    // 28-bit: the LBA's top nibble in the device register; the previous
    // task file is left as sent.
    std::array<std::uint8_t, 48> record{};
    record[0] = 48;
    record[2] = 0x01;  // drive ready required only: no data, 28-bit
    record[5] = 1;     // target 1
    record[32 + 1] = 0x77;
    std::uint8_t current[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0xE5, 0};
    std::memcpy(&record[40], current, 8);
    IoControl request;
    request.controlCode = 0x0004D030;
    request.in = record.data();
    request.inSize = 48;
    request.out = record.data();
    request.outSize = 48;
    ASSERT_TRUE(port.ioControl(request));
    EXPECT_EQ(request.bytesReturned, 48u);
    EXPECT_EQ(record[40 + 1], 0xFF);  // CHECK POWER MODE: active
    EXPECT_EQ(record[40 + 6], 0x50);  // status
    EXPECT_EQ(record[40 + 5], 0xE0);
    EXPECT_EQ(record[32 + 1], 0x77);
    ASSERT_EQ(request.notes.size(), 1u);
    EXPECT_EQ(request.notes[0], "  ata sata command=0xE5 features=0x0000 count=0x0000 lba=0x000000000000 device=0xE0 "
                                "out=0 alloc=0 -> status=0x50 error=0x00 data=0");

    struct Bad {
        const char* what;
        std::uint16_t length, flags;
        std::uint32_t transfer;
        std::uint8_t target;
        std::uint32_t error;
    } bad[] = {
        {"a record of another length", 40, 0x01, 0, 1, 87},
        {"data both in and out", 48, 0x07, 512, 1, 87},
        {"data in without a length", 48, 0x03, 0, 1, 87},
        {"no device at the address", 48, 0x01, 0, 5, 1117},
        {"a device without ATA", 48, 0x01, 0, 2, 1},
    };
    std::uint8_t buffer[512];
    for (const Bad& b : bad) {
        std::array<std::uint8_t, 48> r{};
        r[0] = static_cast<std::uint8_t>(b.length);
        r[2] = static_cast<std::uint8_t>(b.flags);
        r[5] = b.target;
        putLe32(&r[8], b.transfer);
        std::uint64_t pointer = reinterpret_cast<std::uintptr_t>(buffer);
        std::memcpy(&r[24], &pointer, 8);
        r[46] = 0xE5;
        IoControl q;
        q.controlCode = 0x0004D030;
        q.in = r.data();
        q.inSize = 48;
        q.out = r.data();
        q.outSize = 48;
        EXPECT_FALSE(port.ioControl(q)) << b.what;
        EXPECT_EQ(q.error, b.error) << b.what;
    }
}

TEST(NvmeMiniportDecoder, CompletionEntryAndMalformedBuffers) {
    auto machine = load(kServer);
    AdapterModel& nvme = *machine->storage().findAdapter("nvme");
    auto send = [&](Bytes& buffer, std::uint32_t& error) {
        IoControl request;
        request.controlCode = 0x0004D008;
        request.in = buffer.data();
        request.inSize = static_cast<std::uint32_t>(buffer.size());
        request.out = buffer.data();
        request.outSize = static_cast<std::uint32_t>(buffer.size());
        bool ok = nvme.ioControl(request);
        error = request.error;
        return ok;
    };
    auto header = [](Bytes& b, std::uint32_t code) {
        putLe32(&b[0], 28);
        std::memcpy(&b[4], "NvmeMini", 8);
        putLe32(&b[16], code);
        putLe32(&b[24], static_cast<std::uint32_t>(b.size() - 28));
    };
    // IDENTIFY controller, command identifier 1234h.
    Bytes b(152 + 4096, 0);
    header(b, 0xE0002000);
    b[52] = 0x06;
    b[54] = 0x34;
    b[55] = 0x12;
    putLe32(&b[52 + 40], 1);
    putLe32(&b[132], 2);
    putLe32(&b[148], static_cast<std::uint32_t>(b.size()));
    std::uint32_t error = 0;
    ASSERT_TRUE(send(b, error));
    EXPECT_EQ(le32(&b[20]), 0u);                // return code
    EXPECT_EQ(le32(&b[116 + 12]), 0x00011234u);  // identifier, phase, status 0
    EXPECT_EQ(b[152] | b[153] << 8, 0x1D5A);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[152 + 24]), 11), "VESKA VN960");

    // An unknown opcode: INVALID COMMAND OPCODE in the status field.
    b[52] = 0x7E;
    ASSERT_TRUE(send(b, error));
    EXPECT_EQ((le32(&b[116 + 12]) >> 17) & 0x3FF, 0x001u);
    // Another control code: the driver's return code 2.
    header(b, 0xE0002001);
    ASSERT_TRUE(send(b, error));
    EXPECT_EQ(le32(&b[20]), 2u);

    Bytes shortBuffer(100, 0);
    header(shortBuffer, 0xE0002000);
    EXPECT_FALSE(send(shortBuffer, error));
    EXPECT_EQ(error, 87u);
    Bytes overLong(152 + 16, 0);
    header(overLong, 0xE0002000);
    putLe32(&overLong[132], 1);
    putLe32(&overLong[140], 64);  // more data than the buffer holds
    EXPECT_FALSE(send(overLong, error));
    EXPECT_EQ(error, 87u);
}

TEST(LogicalDrives, ReachedAtTheirLunsWithTheirCapacity) {
    auto machine = load(kServer);
    TargetDirectory& devices = machine->storage().findAdapter("port")->devices();
    const std::uint8_t lun7[8] = {0x07, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x01};
    PlacedDevice* ld7 = devices.byLun(lun7);
    ASSERT_NE(ld7, nullptr);
    EXPECT_EQ(ld7->name, "ctrl.ld7");
    const std::uint8_t lun0[8] = {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00};
    ASSERT_NE(devices.byLun(lun0), nullptr);

    ScsiExchange capacity;
    capacity.cdb = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0};
    capacity.direction = ScsiExchange::Direction::In;
    capacity.allocation = 32;
    devices.execute(*ld7, capacity);
    ASSERT_EQ(capacity.dataIn.size(), 32u);
    EXPECT_EQ(capacity.dataIn[7], 3);                          // the last LBA
    EXPECT_EQ(capacity.dataIn[10] << 8 | capacity.dataIn[11], 4096);

    // Writing past the end and a short data phase are refused; nothing is kept.
    ScsiExchange write;
    write.cdb = {0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0};
    write.direction = ScsiExchange::Direction::Out;
    write.dataOut.assign(8192, 0x11);
    devices.execute(*ld7, write);
    EXPECT_EQ(write.status, 2);
    EXPECT_EQ(write.sense[12], 0x21);
    ScsiExchange shortWrite;
    shortWrite.cdb = {0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    shortWrite.dataOut.assign(4000, 0x11);
    devices.execute(*ld7, shortWrite);
    EXPECT_EQ(shortWrite.status, 2);
    EXPECT_EQ(shortWrite.sense[12], 0x24);
    EXPECT_EQ(shortWrite.sense[17], 10);  // the count's first byte
    ScsiExchange read;
    read.cdb = {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0};
    read.allocation = 16384;
    devices.execute(*ld7, read);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.dataIn, Bytes(16384, 0));
}

TEST(AtaNvmeAndLogicalDriveMembers, MalformedMembersAreNamed) {
    auto with = [](const std::string& device, const std::string& kind = "scsiPort") {
        return R"({"adapters": [{"name": "a", "kind": ")" + kind + R"(", "interfacePath": "p", "instanceId": "x",
                  "devices": [)" + device + "]}]}";
    };
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {with(R"({"kind": "ataDrive", "sanitize": "busy"})"),
         "\"adapters[0].devices[0].sanitize\" is \"busy\", not one of"},
        {with(R"({"kind": "ataDrive", "model": "A MODEL NAME THAT IS FAR TOO LONG FOR ITS FIELD"})"),
         "\"adapters[0].devices[0].model\" has more than 40 characters"},
        {with(R"({"kind": "ataDrive", "descriptorSense": 1})"), "\"adapters[0].devices[0].descriptorSense\""},
        {with(R"({"kind": "nvmeDrive", "colour": "red"})", "nvmeController"),
         "\"adapters[0].devices[0].colour\" is not a known member"},
        {with(R"({"kind": "raidController", "logicalDrives": [{"number": 1, "blockSize": 1000}]})"),
         "\"adapters[0].devices[0].logicalDrives[0].blockSize\" is not a multiple of 512"},
        {with(R"({"kind": "raidController", "logicalDrives": [{"number": 1}, {"number": 1}]})"),
         "\"adapters[0].devices[0].logicalDrives[1].number\" is the number of another logical drive"},
        {with(R"({"kind": "raidController", "logicalDrives": [{"blocks": 8}]})"),
         "\"adapters[0].devices[0].logicalDrives[0].number\" is required"},
        {with(R"({"kind": "raidController", "name": "r", "lunAddress": "0000000000000001"},
                 {"kind": "raidController", "logicalDrives": [{"number": 0, "lunAddress": "0000000000000001"}]})"),
         "\"adapters[0].devices[1].logicalDrives[0].lunAddress\" is the address of another device"},
        {R"({"adapters": [{"name": "a", "kind": "nvme", "interfacePath": "p", "instanceId": "x"}]})",
         "\"nvmeController\""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(load(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

}  // namespace
