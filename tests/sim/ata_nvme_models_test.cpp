// The simulated ATA drive, NVMe drive and logical drives: their replies
// read back at the offsets of the published layouts, the ATA and NVMe
// pass-through decoders of the adapters, and the scenario members of the
// models.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/ata_device_core.h"
#include "sim/storage/logical_drive_model.h"
#include "sim/storage/nvme_drive_model.h"
#include "sim/storage/sata_drive_model.h"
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

// The ATA pass-through I/O control over a 48-byte request record, answered
// in the same record.
IoControl ataPassThrough(std::array<std::uint8_t, 48>& record) {
    IoControl request;
    request.controlCode = 0x0004D030;
    request.in = record.data();
    request.inSize = 48;
    request.out = record.data();
    request.outSize = 48;
    return request;
}

std::shared_ptr<sim::Machine> load(const std::string& text, std::string* error = nullptr) {
    std::string e;
    auto machine = sim::Machine::fromJson(text, e);
    if (error) *error = e;
    else EXPECT_TRUE(machine) << e;
    return machine;
}

TEST(AtaDeviceCore, LogsSanitizeStatusAndPowerMode) {
    AtaDriveConfig config;
    config.sanitize = SanitizeState::Failed;
    AtaDeviceCore core(config);
    Bytes dataIn;
    auto run = [&](std::uint8_t command, std::uint16_t features, std::uint16_t count, std::uint64_t lba) {
        AtaRegisters in;
        in.command = command;
        in.features = features;
        in.count = count;
        in.lba = lba;
        dataIn.clear();
        return core.execute(in, {}, dataIn);
    };
    // The log directory: version 1, the IDENTIFY DEVICE data log of two pages.
    AtaOutputs out = run(0x2F, 0, 1, 0x00);
    EXPECT_FALSE(out.failed());
    ASSERT_EQ(dataIn.size(), 512u);
    EXPECT_EQ(word(dataIn, 0), 1);
    EXPECT_EQ(word(dataIn, 0x30), 2);
    // Its pages 00h (the list) and 01h (IDENTIFY DEVICE data), from page 1 alone.
    out = run(0x2F, 0, 2, 0x30);
    ASSERT_EQ(dataIn.size(), 1024u);
    EXPECT_EQ(dataIn[7], 0x80);
    EXPECT_EQ(dataIn[8], 2);
    EXPECT_EQ(dataIn[10], 0x01);
    EXPECT_EQ(Bytes(dataIn.begin() + 512, dataIn.end()), core.identifyDevice());
    out = run(0x2F, 0, 1, 0x0130);
    EXPECT_EQ(Bytes(dataIn.begin(), dataIn.end()), core.identifyDevice());
    for (std::uint64_t lba : {0x0230ull, 0x31ull}) EXPECT_TRUE(run(0x2F, 0, 1, lba).failed()) << lba;
    EXPECT_TRUE(run(0x2F, 0, 0, 0x30).failed());
    EXPECT_TRUE(word(core.identifyDevice(), 59) & 0x1000);  // the sanitize feature set
    EXPECT_TRUE(word(core.identifyDevice(), 84) & 0x0020);  // general purpose logging

    // A failed sanitize is aborted with its reason until cleared.
    out = run(0xB4, 0, 0, 0);
    EXPECT_EQ(out.status, 0x51);
    EXPECT_EQ(out.error, 0x04);
    EXPECT_EQ(out.lba, 0x01u);
    out = run(0xB4, 0, 1, 0);
    EXPECT_FALSE(out.failed());
    EXPECT_EQ(out.count, 0);
    EXPECT_TRUE(run(0xB4, 0x0012, 0, 0).failed());  // BLOCK ERASE is not taken
    config.sanitize = SanitizeState::InProgress;
    config.sanitizeProgress = 0x8001;
    AtaDeviceCore busy(config);
    out = busy.execute(AtaRegisters{0, 0, 0, 0, 0xB4}, {}, dataIn);
    EXPECT_EQ(out.count, 0x4000);
    EXPECT_EQ(out.lba, 0x8001u);
    out = run(0xE5, 0, 0, 0);
    EXPECT_EQ(out.count, 0xFF);
    EXPECT_EQ(out.status, 0x50);
}

const char* kServer = R"({"adapters": [
  {"name": "port", "kind": "scsiPort", "interfacePath": "p", "instanceId": "P\\1",
   "devices": [{"kind": "sataDrive", "name": "sata", "scsiAddress": "0:1:0"},
               {"kind": "raidController", "name": "ctrl", "scsiAddress": "0:2:0",
                "logicalDrives": [{"number": 0, "blocks": 8, "dataDrives": [0]}, {"number": 7, "blocks": 4, "blockSize": 4096, "dataDrives": [1],
                                                              "lunAddress": "0700004000000001"}]}]},
  {"name": "nvme", "kind": "nvmeController", "interfacePath": "n", "instanceId": "N\\1",
   "devices": [{"kind": "nvmeDrive", "name": "ssd"}]}]})";


// The download properties log D0h (one page, listed in the directory): the
// buffer in KiB at 10, the WRITE BUFFER modes the subcommands stand for
// (0Fh, 0Eh, 07h, 05h: 1Bh) and the scenario's flags at 53.
TEST(AtaDeviceCore, DownloadPropertiesLog) {
    struct Case {
        bool tfwdl, ffwdl;
        std::uint8_t byte53;
    };
    for (const Case& c : {Case{false, false, 0x1B}, Case{true, false, 0x9B}, Case{true, true, 0xDB}}) {
        AtaDriveConfig config;
        config.firmwareCapacity = 0x100000;
        config.tfwdl = c.tfwdl;
        config.ffwdl = c.ffwdl;
        AtaDeviceCore core(config);
        AtaRegisters in;
        in.command = 0x2F;
        in.count = 1;
        Bytes directory;
        ASSERT_FALSE(core.execute(in, {}, directory).failed());
        EXPECT_EQ(word(directory, 0xD0), 1);
        in.lba = 0xD0;
        Bytes page;
        ASSERT_FALSE(core.execute(in, {}, page).failed());
        ASSERT_EQ(page.size(), 512u);
        EXPECT_EQ(Bytes(page.begin(), page.begin() + 4), (Bytes{0x00, 0xD0, 0x00, 0x38}));
        EXPECT_EQ(Bytes(page.begin() + 10, page.begin() + 12), (Bytes{0x04, 0x00}));  // 1024 KiB
        EXPECT_EQ(page[41], 0);
        EXPECT_EQ(page[53], c.byte53) << c.tfwdl << c.ffwdl;
        EXPECT_TRUE(std::all_of(page.begin() + 60, page.end(), [](std::uint8_t b) { return b == 0; }));
    }
    // The flags as scenario members.
    auto machine = load(R"({"adapters": [{"name": "port", "kind": "scsiPort", "interfacePath": "p",
        "instanceId": "P\\1", "devices": [{"kind": "sataDrive", "name": "d", "scsiAddress": "0:0:0",
        "tfwdl": true, "ffwdl": true}, {"kind": "sasDrive", "name": "s", "scsiAddress": "0:1:0", "ffwdl": true}]}]})");
    ASSERT_TRUE(machine);
    PlacedDevice* placed = machine->storage().findAdapter("port")->devices().byName("d");
    ASSERT_NE(placed, nullptr);
    auto* drive = dynamic_cast<SataDriveModel*>(placed->scsi.get());
    ASSERT_NE(drive, nullptr);
    AtaRegisters in;
    in.command = 0x2F;
    in.count = 1;
    in.lba = 0xD0;
    Bytes page;
    ASSERT_FALSE(drive->ata().execute(in, {}, page).failed());
    EXPECT_EQ(page.at(53), 0xDB);
    ScsiExchange d0;
    d0.cdb = {0x12, 0x01, 0xD0, 0x00, 60, 0x00};
    d0.direction = ScsiExchange::Direction::In;
    d0.allocation = 60;
    machine->storage().findAdapter("port")->devices().byName("s")->scsi->execute(d0);
    ASSERT_EQ(d0.dataIn.size(), 60u);
    EXPECT_EQ(d0.dataIn[53], 0x5B);
}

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
    IoControl request = ataPassThrough(record);
    ASSERT_TRUE(port.ioControl(request));
    EXPECT_EQ(request.bytesReturned, 48u);
    EXPECT_EQ(record[40 + 1], 0xFF);  // CHECK POWER MODE: active
    EXPECT_EQ(record[40 + 6], 0x50);  // status
    EXPECT_EQ(record[32 + 1], 0x77);
    ASSERT_EQ(request.notes.size(), 1u);
    EXPECT_EQ(request.notes[0], "  ata sata command=0xE5 features=0x0000 count=0x0000 lba=0x000000000000 device=0xE0 "
                                "out=0 alloc=0 -> status=0x50 error=0x00 data=0");

    // IDENTIFY DEVICE issued without its data phase: aborted by the drive.
    record.fill(0);
    record[0] = 48;
    record[2] = 0x09;
    record[5] = 1;
    record[46] = 0xEC;
    ASSERT_TRUE(port.ioControl(request));
    EXPECT_EQ(record[46], 0x51);
    EXPECT_EQ(record[40], 0x04);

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
        IoControl q = ataPassThrough(r);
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

// Faults of the two pass-throughs that carry no CDB: an ATA command named by
// its command code (a cut reply, no answer, an abort), an NVMe command by its
// opcode (a cut reply, no answer, the generic status Internal Error); the
// commands they do not name are answered as usual. The faults are tried in
// order and a fault's "after" counts the commands that reach it.
TEST(PassThroughFaults, AtaCommandsAndNvmeCommandsTakeTheirOwn) {
    auto machine = load(R"({"adapters": [
      {"name": "port", "kind": "scsiPort", "interfacePath": "p", "instanceId": "P\\1",
       "devices": [{"kind": "sataDrive", "name": "sata", "scsiAddress": "0:1:0", "faults": [
         {"ataCommand": "0xEC", "reply": "shortReply", "bytes": 40, "after": 1, "count": 1},
         {"ataCommand": "0xEC", "reply": "checkCondition", "sense": {"key": 4, "asc": "0x44"}, "after": 1, "count": 1},
         {"ataCommand": "0xEC", "reply": "timeOut", "after": 1, "count": 1},
         {"opcode": "0xEC", "reply": "busy"}]}]},
      {"name": "nvme", "kind": "nvmeController", "interfacePath": "n", "instanceId": "N\\1",
       "devices": [{"kind": "nvmeDrive", "name": "ssd", "faults": [
         {"opcode": "0x06", "reply": "checkCondition", "sense": {"key": 4, "asc": "0x44"}, "after": 1, "count": 1},
         {"opcode": "0x06", "reply": "timeOut", "after": 1, "count": 1},
         {"opcode": "0x06", "reply": "busy"}]}]}]})");
    AdapterModel& port = *machine->storage().findAdapter("port");
    struct AtaAnswer {
        bool ok;
        std::uint32_t error, moved;
        std::uint8_t status, errorRegister;
    };
    const auto ata = [&port](std::uint8_t command) {
        std::array<std::uint8_t, 48> record{};
        std::uint8_t data[512] = {};
        record[0] = 48;
        record[2] = command == 0xEC ? 0x03 : 0x01;  // data in (IDENTIFY DEVICE), drive ready
        record[5] = 1;
        if (command == 0xEC) {
            putLe32(&record[8], sizeof data);
            const std::uint64_t pointer = reinterpret_cast<std::uintptr_t>(data);
            std::memcpy(&record[24], &pointer, 8);
        }
        record[45] = 0xE0;
        record[46] = command;
        IoControl request = ataPassThrough(record);
        const bool ok = port.ioControl(request);
        return AtaAnswer{ok, request.error, le32(&record[8]), record[46], record[40]};
    };
    // CHECK POWER MODE is named by no fault; the first IDENTIFY goes through.
    AtaAnswer a = ata(0xE5);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.status, 0x50);
    a = ata(0xEC);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.moved, 512u);
    a = ata(0xEC);  // cut
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.moved, 40u);
    a = ata(0xEC);  // aborted
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.moved, 0u);
    EXPECT_EQ(a.status, 0x51);
    EXPECT_EQ(a.errorRegister, 0x04);
    a = ata(0xEC);  // no answer
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, 121u);
    a = ata(0xEC);  // the faults are spent; the one naming a CDB opcode is not the ATA command's
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.moved, 512u);
    EXPECT_EQ(a.status, 0x50);

    AdapterModel& nvme = *machine->storage().findAdapter("nvme");
    struct NvmeAnswer {
        bool ok;
        std::uint32_t error, status, moved;
    };
    const auto identify = [&nvme] {
        Bytes b(152 + 4096, 0);
        putLe32(&b[0], 28);
        std::memcpy(&b[4], "NvmeMini", 8);
        putLe32(&b[16], 0xE0002000);
        putLe32(&b[24], static_cast<std::uint32_t>(b.size() - 28));
        b[52] = 0x06;
        putLe32(&b[52 + 40], 1);
        putLe32(&b[132], 2);
        putLe32(&b[148], static_cast<std::uint32_t>(b.size()));
        IoControl request;
        request.controlCode = 0x0004D008;
        request.in = b.data();
        request.inSize = static_cast<std::uint32_t>(b.size());
        request.out = b.data();
        request.outSize = static_cast<std::uint32_t>(b.size());
        const bool ok = nvme.ioControl(request);
        return NvmeAnswer{ok, request.error, (le32(&b[116 + 12]) >> 17) & 0x3FF,
                          ok ? request.bytesReturned - 152 : 0};
    };
    NvmeAnswer n = identify();
    EXPECT_TRUE(n.ok);
    EXPECT_EQ(n.status, 0u);
    EXPECT_EQ(n.moved, 4096u);
    n = identify();  // Internal Error, no data
    EXPECT_TRUE(n.ok);
    EXPECT_EQ(n.status, 0x006u);
    EXPECT_EQ(n.moved, 0u);
    n = identify();  // no answer
    EXPECT_FALSE(n.ok);
    EXPECT_EQ(n.error, 121u);
    n = identify();  // busy is no NVMe answer: answered as usual
    EXPECT_TRUE(n.ok);
    EXPECT_EQ(n.status, 0u);
    EXPECT_EQ(n.moved, 4096u);

    // An ATA command fault takes only the answers the ATA pass-through has.
    std::string error;
    EXPECT_FALSE(load(R"({"adapters": [{"name": "port", "kind": "scsiPort", "interfacePath": "p", "instanceId": "P\\1",
        "devices": [{"kind": "sataDrive", "scsiAddress": "0:1:0", "faults": [{"ataCommand": "0xEC", "reply": "busy"}]}]}]})",
                      &error));
    EXPECT_NE(error.find("ataCommand"), std::string::npos) << error;
    EXPECT_FALSE(load(R"({"adapters": [{"name": "port", "kind": "scsiPort", "interfacePath": "p", "instanceId": "P\\1",
        "devices": [{"kind": "sataDrive", "scsiAddress": "0:1:0",
                     "faults": [{"ataCommand": "0xEC", "opcode": "0x85", "reply": "timeOut"}]}]}]})",
                      &error));
    EXPECT_NE(error.find("ataCommand"), std::string::npos) << error;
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

    // The controller lists them in its REPORT LOGICAL LUNS, each at its own address.
    ScsiExchange report;
    report.cdb = {0xC2, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0};
    report.direction = ScsiExchange::Direction::In;
    report.allocation = 1024;
    devices.execute(*devices.byName("ctrl"), report);
    ASSERT_EQ(report.dataIn.size(), 8u + 16u);
    EXPECT_EQ(report.dataIn[3], 16);
    EXPECT_EQ(Bytes(report.dataIn.begin() + 8, report.dataIn.begin() + 16), Bytes(lun0, lun0 + 8));
    EXPECT_EQ(Bytes(report.dataIn.begin() + 16, report.dataIn.end()), Bytes(lun7, lun7 + 8));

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
        {with(R"({"kind": "sataDrive", "sanitize": "busy"})"),
         "\"adapters[0].devices[0].sanitize\" is \"busy\", not one of"},
        {with(R"({"kind": "sataDrive", "sanitizeProgress": 65536})"), "\"adapters[0].devices[0].sanitizeProgress\""},
        {with(R"({"kind": "nvmeDrive", "colour": "red"})", "nvmeController"),
         "\"adapters[0].devices[0].colour\" is not a known member"},
        {with(R"({"kind": "raidController", "logicalDrives": [{"number": 1, "blockSize": 1000}]})"),
         "\"adapters[0].devices[0].logicalDrives[0].blockSize\" is not a multiple of 512"},
        {with(R"({"kind": "raidController", "logicalDrives": [{"number": 1, "dataDrives": [0]}, {"number": 1}]})"),
         "\"adapters[0].devices[0].logicalDrives[1].number\" is the number of another logical drive"},
        {with(R"({"kind": "raidController", "logicalDrives": [{"number": 0}]})"),
         "\"adapters[0].devices[0].logicalDrives[0].dataDrives\" names no drive"},
        {with(R"({"kind": "raidController", "logicalDrives": [{"number": 0, "dataDrives": []}]})"),
         "\"adapters[0].devices[0].logicalDrives[0].dataDrives\" names no drive"},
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

// The state file carries only what a flash changed: a run that wrote
// nothing to the NVMe drive leaves no entry, so an edited scenario
// revision stands on the next load; a committed image is kept and runs
// after the reset the next load stands for.
TEST(NvmeDriveState, OnlyAFlashLeavesAnEntryInTheStateFile) {
    testsupport::ScratchDir dir;
    const std::string state = dir.file("state.json");
    auto server = [](const std::string& revision) {
        return R"({"adapters": [{"name": "nvme", "kind": "nvmeController", "interfacePath": "\\\\?\\nvme",
                   "instanceId": "PCI\\NVME\\1", "devices": [{"kind": "nvmeDrive", "name": "drive",
                   "serialNumber": "VSKN0042", "firmwareRevision": ")" + revision + R"("}]}]})";
    };
    auto drive = [](sim::Machine& m) -> NvmeDriveModel& {
        return dynamic_cast<NvmeDriveModel&>(*m.storage().findAdapter("nvme")->devices().byName("drive")->nvme);
    };
    auto stored = [&] {
        std::ifstream in(state);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string error;
    {
        auto m = sim::Machine::fromJson(server("VN100"), error, state);
        ASSERT_TRUE(m) << error;
        drive(*m).reset();
    }
    EXPECT_EQ(stored().find("nvme:VSKN0042"), std::string::npos) << stored();
    auto edited = sim::Machine::fromJson(server("VN200"), error, state);
    ASSERT_TRUE(edited) << error;
    EXPECT_EQ(drive(*edited).state().runningRevision(), "VN200");

    // A commit to slot 2, to run from the next reset, is kept.
    NvmeDriveState& s = drive(*edited).state();
    s.slots[1].revision = "VN300";
    s.nextSlot = 2;
    drive(*edited).reset();
    auto again = sim::Machine::fromJson(server("VN200"), error, state);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(drive(*again).state().runningRevision(), "VN300");
}

// An entry the drive cannot run from is refused with the entry's name: a
// slot that holds no revision text, or a running slot that is no whole
// number of one of the drive's slots (not even one that would fit in a byte
// only once cut down).
TEST(NvmeDriveState, AMalformedEntryIsRefusedByName) {
    const std::string server = R"({"adapters": [{"name": "nvme", "kind": "nvmeController", "interfacePath": "p",
        "instanceId": "PCI\\NVME\\1", "devices": [{"kind": "nvmeDrive", "name": "drive", "serialNumber": "VSKN0042",
        "firmwareRevision": "VN100"}]}]})";
    struct Case {
        const char* entry;
        const char* error;
    } cases[] = {
        {R"({"slots": ["VN100", 2], "activeSlot": 1})", "does not hold this drive's slots"},
        {R"({"slots": ["VN100", "VN200"], "activeSlot": "1"})", "names a slot the drive does not have"},
        {R"({"slots": ["VN100", "VN200"], "activeSlot": 257})", "names a slot the drive does not have"},
        {R"({"slots": ["VN100", "VN200"], "activeSlot": 1, "nextSlot": 258})", "names a slot the drive does not have"},
        {R"({"slots": ["VN100", "VN200"], "activeSlot": 1, "nextSlot": 1.5})", "names a slot the drive does not have"},
    };
    for (const Case& c : cases) {
        testsupport::ScratchDir dir;
        const std::string state = dir.file("state.json");
        std::ofstream(state) << R"({"devices": {"nvme:VSKN0042": )" << c.entry << "}}";
        std::string error;
        EXPECT_FALSE(sim::Machine::fromJson(server, error, state)) << c.entry;
        EXPECT_EQ(error, std::string("state entry \"nvme:VSKN0042\" ") + c.error) << c.entry;
    }
    // A good entry runs its slot.
    testsupport::ScratchDir dir;
    const std::string state = dir.file("state.json");
    std::ofstream(state) << R"({"devices": {"nvme:VSKN0042": {"slots": ["VN100", "VN200"], "activeSlot": 2}}})";
    std::string error;
    auto machine = sim::Machine::fromJson(server, error, state);
    ASSERT_TRUE(machine) << error;
    auto& drive = dynamic_cast<NvmeDriveModel&>(*machine->storage().findAdapter("nvme")->devices().byName("drive")->nvme);
    EXPECT_EQ(drive.state().runningRevision(), "VN200");
}

}  // namespace
