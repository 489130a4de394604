// The operating system's view of disks and volumes in the simulated storage
// stack: what a scenario may say, the tree and node rules, and the answers
// that the product's own tests do not reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "platform/text.h"
#include "sim/machine.h"
#include "sim/storage/os_disk_scenario.h"
#include "sim/storage/storage_stack.h"

namespace {

using namespace sim::storage;

// Builds a scenario around a single adapter, which is why the disk errors below start with
// adapters[0]. The disk text is pasted between brackets that are already there, so it may hold
// several objects parted by commas; volumes and devices must be whole arrays with their own
// brackets.
std::string scenario(const std::string& disk, const std::string& volumes = "[]", const std::string& devices = "[]") {
    return R"({"adapters": [{"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\pci#port",
               "instanceId": "PCI\\PORT\\1", "devices": )" +
           devices + R"(, "disks": [)" + disk + R"(]}], "volumes": )" + volumes + "}";
}

// Leaves out "number", so the disk gets number 0 by itself; the row below that adds a second disk
// with number 0 collides with it.
const char* const kDisk = R"({"name": "d", "instanceId": "SCSI\\DISK&VEN_Z\\1", "blocks": 1000})";

// Each row holds one mistake. The load has to fail and its error has to name the member by its
// full path, so that someone writing a scenario can find the place.
TEST(SimulatedDisks, MalformedScenariosNameTheMember) {
    struct Row {
        std::string text;
        // Needs to be only a part of the error, so a row can stop before the wording that lists
        // the permitted values.
        const char* message;
    } rows[] = {
        {scenario(R"({"instanceId": "SCSI\\DISK\\1"})"), "\"adapters[0].disks[0].blocks\" is required"},
        {scenario(R"({"instanceId": "SCSI\\DISK\\1", "device": "none", "blocks": 1})"),
         "\"adapters[0].disks[0].device\" \"none\" names no device"},
        {scenario(std::string(kDisk) + R"(, {"instanceId": "SCSI\\DISK&VEN_Z\\2", "blocks": 1, "number": 0})"),
         "\"adapters[0].disks[1].number\" 0 is the number of another disk"},
        {scenario(std::string(kDisk) + R"(, {"instanceId": "scsi\\disk&ven_z\\1", "blocks": 1})"),
         "\"adapters[0].disks[1].instanceId\" is the id of another device node"},
        {scenario(R"({"instanceId": "D\\1", "blocks": 1, "partitions": [{"type": 7, "offset": 0, "length": 1}]})"),
         "\"adapters[0].disks[0].partitions\" need \"partitionStyle\""},
        {scenario(R"({"instanceId": "D\\1", "blocks": 1, "partitionStyle": "gpt",
                      "partitions": [{"type": "{AF9B60A0-1431-4F62-BC68}", "offset": 0, "length": 1}]})"),
         "\"adapters[0].disks[0].partitions[0].type\" is \"{AF9B60A0-1431-4F62-BC68}\", neither a GUID"},
        {scenario(R"({"instanceId": "D\\1", "blocks": 1, "deviceIdProperty": false,
                      "identifiers": [{"value": "01"}]})"),
         "\"adapters[0].disks[0].identifiers\" cannot stand beside"},
        {scenario(R"({"instanceId": "D\\1", "blocks": 1, "identifiers": [{"type": "naa"}]})"),
         "\"adapters[0].disks[0].identifiers[0].value\" or \"text\" is required"},
        {scenario(R"({"instanceId": "D\\1", "blocks": 1, "busType": "firewire"})"),
         "\"adapters[0].disks[0].busType\" is \"firewire\", not one of"},
        {scenario(R"({"instanceId": "D\\1", "blocks": 1, "blockSize": 512, "physicalBlockSize": 1000})"),
         "\"adapters[0].disks[0].physicalBlockSize\" needs a multiple"},
        {scenario(kDisk, R"([{"extents": [{"disk": 3, "offset": 0, "length": 1}]}])"),
         "\"volumes[0].extents[0].disk\" 3 is the number of no disk"},
        {scenario(kDisk, R"([{"name": "\\\\?\\Volume{1}"}])"), "\"volumes[0].name\" needs a volume name"},
        {scenario(kDisk, R"([{"paths": ["C:\\"], "mountPoints": []}])"), "\"volumes[0].mountPoints\""},
    };
    for (const Row& r : rows) {
        // Fresh for each row, so that text left by an earlier failure cannot satisfy the search
        // below.
        std::string error;
        EXPECT_FALSE(sim::Machine::fromJson(r.text, error)) << r.message;
        EXPECT_NE(error.find(r.message), std::string::npos) << error;
    }
}

// In memory the first three groups are little-endian and the last eight bytes stand as written:
// AF9B60A0 becomes A0 60 9B AF, 1431 becomes 31 14 and 4F62 becomes 62 4F, while BC68 and the rest
// keep their order.
TEST(SimulatedDisks, GuidsAreKeptInMemoryOrder) {
    Guid g{};
    ASSERT_TRUE(guidFromText("{AF9B60A0-1431-4F62-BC68-3311714A69AD}", g));
    EXPECT_EQ(g, (Guid{0xA0, 0x60, 0x9B, 0xAF, 0x31, 0x14, 0x62, 0x4F, 0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD}));
    // The braces may be left out and the digits may be lower case.
    EXPECT_TRUE(guidFromText("af9b60a0-1431-4f62-bc68-3311714a69ad", g));
    // The three refusals are a last group one digit short, a plus sign where a dash belongs, and a
    // G among the hex digits.
    EXPECT_FALSE(guidFromText("{AF9B60A0-1431-4F62-BC68-3311714A69A}", g));
    EXPECT_FALSE(guidFromText("{AF9B60A0+1431-4F62-BC68-3311714A69AD}", g));
    EXPECT_FALSE(guidFromText("{AF9B60A0-1431-4F62-BC68-3311714A69AG}", g));
}

// One disk on one SCSI port, backed by the device "lu" at address 2:5:1. The disk has a partition
// at 1 MiB; the first volume lies on it and has two path names, the second has neither extents nor
// paths. The tests reach this machine both directly and through platform::storageIo().
class SimulatedDiskNodes : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        machine = sim::Machine::fromJson(
            scenario(R"({"name": "d", "instanceId": "SCSI\\DISK&VEN_Z\\1", "device": "lu",
                         "partitionStyle": "mbr", "partitions": [{"type": 7, "offset": 1048576, "length": 4096}]})",
                     R"([{"paths": ["C:\\", "D:\\mnt\\"], "extents": [{"disk": 0, "offset": 1048576, "length": 4096}]},
                         {"extents": []}])",
                     R"([{"kind": "sasDrive", "name": "lu", "scsiAddress": "2:5:1", "blocks": 8000}])"),
            error);
        // A fatal failure here makes gtest skip the test body, so the tests can use the machine
        // without checking it again.
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
    }
    // Pairs with useSimulatedMachine in SetUp. The installed machine is state shared across the
    // process, and without this call it would still be in place for the next test.
    void TearDown() override { platform::resetStorageIo(); }

    std::shared_ptr<sim::Machine> machine;
};

// The scenario gives the disk no interface path, so one is made from its instance id: lower case,
// each backslash turned into #, and the GUID of the disk interface class added at the end.
// SCSI\DISK&VEN_Z\1 thus becomes scsi#disk&ven_z#1# and the GUID.
TEST_F(SimulatedDiskNodes, TheDiskIsAChildOfItsAdapterWithADiskInterface) {
    StorageStack& s = machine->storage();
    std::vector<std::string> disks = s.interfaces(InterfaceClass::Disk);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0], "\\\\?\\scsi#disk&ven_z#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    std::string id;
    // The way back from the path gives the id in its original upper case, so it is looked up and
    // not rebuilt from the lower-case path.
    EXPECT_EQ(s.interfaceInstanceId(disks[0], id), kCrSuccess);
    EXPECT_EQ(id, "SCSI\\DISK&VEN_Z\\1");
    std::uint32_t adapter = 0, disk = 0, parent = 0;
    // Walks the node tree down from the adapter to its first child and up again. That child has to
    // be the disk; the device "lu" must not show up there as a node.
    ASSERT_EQ(s.locate("PCI\\PORT\\1", adapter), kCrSuccess);
    ASSERT_EQ(s.child(adapter, disk), kCrSuccess);
    EXPECT_EQ(s.deviceId(disk, id), kCrSuccess);
    EXPECT_EQ(id, "SCSI\\DISK&VEN_Z\\1");
    EXPECT_EQ(s.parent(disk, parent), kCrSuccess);
    EXPECT_EQ(parent, adapter);
    // Capacity from the device behind the adapter.
    EXPECT_EQ(s.findDisk("d")->info().length, 8000u * 512);
}

// Sends one READ CAPACITY(16) twice with the same record, first on a handle opened for reading
// only and then on one opened for both. The first must be refused before it reaches the device,
// the second must bring back data and the address.
TEST_F(SimulatedDiskNodes, PassThroughNeedsReadAndWriteAccessAndReportsTheDisksAddress) {
    platform::StorageIo& io = platform::storageIo();
    std::string path = machine->storage().interfaces(InterfaceClass::Disk).at(0);
    // The 64-bit layout of the pass-through record takes 56 bytes, and the 32 sense bytes follow
    // directly behind it, which makes 88.
    std::uint8_t record[88] = {};
    std::uint8_t data[32] = {};
    record[0] = 56;
    record[6] = 16;                            // CDB length
    record[7] = 32;                            // sense length
    record[8] = 1;                             // data in
    record[12] = 32;                           // transfer length
    void* pointer = data;
    // The record carries the address of the data buffer, not the data, so the buffer has to stay
    // alive until the last request is done. The pointer sits at 24 because it is aligned to eight
    // bytes.
    std::memcpy(record + 24, &pointer, sizeof pointer);
    record[32] = 56;                           // sense offset
    // The CDB starts at byte 36 of the record. Operation code 9Eh with service action 10h is READ
    // CAPACITY(16), and record byte 49 is CDB byte 13, the low byte of the allocation length.
    record[36] = 0x9E;
    record[37] = 0x10;
    record[49] = 32;
    std::uint32_t error = 0, returned = 0;
    platform::StorageHandle readOnly = io.openNode(path, platform::kGenericRead, 3, 3, 0, error);
    ASSERT_NE(readOnly, platform::kInvalidStorageHandle);
    EXPECT_FALSE(io.ioControl(readOnly, platform::kIoctlScsiPassThroughDirect, record, 88, record, 88, returned, error));
    EXPECT_EQ(error, platform::kErrorAccessDenied);
    // Controls of any access work on it.
    std::uint8_t number[12] = {};
    EXPECT_TRUE(io.ioControl(readOnly, platform::kIoctlStorageGetDeviceNumber, nullptr, 0, number, 12, returned, error));
    io.closeNode(readOnly);

    platform::StorageHandle both =
        io.openNode(path, platform::kGenericRead | platform::kGenericWrite, 3, 3, 0, error);
    ASSERT_TRUE(io.ioControl(both, platform::kIoctlScsiPassThroughDirect, record, 88, record, 88, returned, error));
    // The SCSI status, where 0 is GOOD.
    EXPECT_EQ(record[2], 0u);
    // Path, target and LUN went out as zero and are filled in by the answer from the device's
    // scsiAddress "2:5:1".
    EXPECT_EQ((std::vector<int>{record[3], record[4], record[5]}), (std::vector<int>{2, 5, 1}));
    // The last LBA is a big-endian number in bytes 0 to 7, so its low byte is at 7 and the next
    // one at 6.
    EXPECT_EQ(data[7], 0x3F);  // last LBA 7999 = 1F3Fh
    EXPECT_EQ(data[6], 0x1F);
    io.closeNode(both);
}

// Volumes without a "name" get made-up GUIDs counting from 1 in the order of the scenario, so the
// first one found is the one with the paths.
TEST_F(SimulatedDiskNodes, VolumesAreListedWithTheirPathNames) {
    platform::StorageIo& io = platform::storageIo();
    std::string first, second, third;
    std::uint32_t error = 0;
    platform::VolumeSearch search = io.findFirstVolume(first, error);
    ASSERT_NE(search, platform::kInvalidVolumeSearch);
    EXPECT_EQ(first, "\\\\?\\Volume{5A3C0000-0000-4000-8000-000000000001}\\");
    EXPECT_TRUE(io.findNextVolume(search, second, error));
    EXPECT_EQ(second, "\\\\?\\Volume{5A3C0000-0000-4000-8000-000000000002}\\");
    // Running off the end is a failure with its own error code, which a caller has to tell apart
    // from a real one.
    EXPECT_FALSE(io.findNextVolume(search, third, error));
    EXPECT_EQ(error, platform::kErrorNoMoreFiles);
    EXPECT_TRUE(io.findVolumeClose(search));
    // The first close ended the search, so a second close of the same handle has to fail.
    EXPECT_FALSE(io.findVolumeClose(search));

    char names[16] = {};
    std::uint32_t length = 0;
    EXPECT_FALSE(io.volumePathNames(first, names, 8, length, error));
    EXPECT_EQ(error, platform::kErrorMoreData);
    EXPECT_EQ(length, 13u);
    ASSERT_TRUE(io.volumePathNames(first, names, sizeof names, length, error));
    // Both strings are built with an explicit length, because the first NUL would otherwise cut
    // the comparison off after C:\.
    EXPECT_EQ(std::string(names, length), std::string("C:\\\0D:\\mnt\\\0\0", 13));
    ASSERT_TRUE(io.volumePathNames(second, names, sizeof names, length, error));
    // A volume without paths succeeds with an empty list, which is just the closing NUL.
    EXPECT_EQ(length, 1u);
    EXPECT_FALSE(io.volumePathNames("\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\", names, 16, length, error));

    // The volume's node opens by its name without the final backslash.
    platform::StorageHandle volume =
        io.openNode(first.substr(0, first.size() - 1), platform::kGenericRead, 3, 3, 0x80, error);
    ASSERT_NE(volume, platform::kInvalidStorageHandle);
    // One extent fills this exactly: the count padded to 8 bytes, then 24 bytes for disk number,
    // offset and length.
    std::uint8_t extents[32] = {};
    std::uint32_t returned = 0;
    EXPECT_TRUE(io.ioControl(volume, platform::kIoctlVolumeGetVolumeDiskExtents, nullptr, 0, extents, 32, returned,
                             error));
    EXPECT_EQ(returned, 32u);
    EXPECT_EQ(extents[0], 1u);
    // The extent starts at 8 and its offset field 8 bytes further on. Little-endian 100000h is 00
    // 00 10, so the third byte holds the 10h.
    EXPECT_EQ(extents[8 + 8 + 2], 0x10u);  // 1048576 = 100000h
    io.closeNode(volume);
    // With the final backslash the same name no longer means the volume's node, and the open
    // fails.
    EXPECT_EQ(io.openNode(first, platform::kGenericRead, 3, 3, 0x80, error), platform::kInvalidStorageHandle);
    EXPECT_EQ(error, platform::kErrorFileNotFound);
}

}  // namespace

namespace {

// Properties 49 and 50 on the disk of an NVMe drive: the query's
// protocol-specific record (from byte 8: protocol type, data type, request
// value, sub-value, data offset, data length) becomes one admin command.
class SimulatedNvmeDisk : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        machine = sim::Machine::fromJson(
            R"({"adapters": [{"name": "nvme", "kind": "nvmeController", "interfacePath": "\\\\?\\nvme",
                 "instanceId": "PCI\\NVME\\1",
                 "devices": [{"kind": "nvmeDrive", "name": "drive", "namespaces": 2, "temperature": 315}],
                 "disks": [{"name": "d", "instanceId": "NVME\\DISK\\1", "interfacePath": "\\\\?\\nvmedisk",
                            "device": "drive", "blocks": 1000}]},
                {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\port", "instanceId": "PCI\\PORT\\1",
                 "disks": [{"name": "s", "instanceId": "SCSI\\DISK\\1", "interfacePath": "\\\\?\\scsidisk",
                            "blocks": 1000}]}]})",
            error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
    }
    void TearDown() override { platform::resetStorageIo(); }

    // The defaults make a valid identify controller query, so a test changes only what it is
    // about. The offset counts from byte 8, where the record starts; data therefore begins at 48,
    // and 8 + 40 + 4096 gives the 4144 of both sizes.
    struct Query {
        std::uint32_t property = 49, protocol = 3, dataType = 1, value = 1, subValue = 0, offset = 40, length = 4096;
        std::uint32_t inSize = 4144, outSize = 4144;
    };
    // Writes four bytes, lowest first, whatever the byte order of the host.
    static void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    static std::uint32_t get(const std::vector<std::uint8_t>& b, std::size_t at) {
        // The top byte is widened to unsigned before the shift, since a value of 80h or more moved
        // up by 24 would not fit a signed int.
        return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
    }
    // Sends the query on the disk's node; the error (0 on success) and the buffer.
    std::uint32_t send(const Query& q, std::vector<std::uint8_t>& buffer, const char* path = "\\\\?\\nvmedisk") {
        // Input and output share this buffer, so it takes the larger of the two sizes. Filling it
        // with zeros also removes the answer of an earlier query.
        buffer.assign(std::max(q.inSize, q.outSize), 0);
        put(buffer, 0, q.property);
        put(buffer, 8, q.protocol);
        put(buffer, 12, q.dataType);
        put(buffer, 16, q.value);
        put(buffer, 20, q.subValue);
        put(buffer, 24, q.offset);
        put(buffer, 28, q.length);
        platform::StorageIo& io = platform::storageIo();
        std::uint32_t error = 0, returned = 0;
        platform::StorageHandle h = io.openNode(path, platform::kGenericRead | platform::kGenericWrite, 3, 3, 0x80, error);
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_NE(h, platform::kInvalidStorageHandle);
        bool ok = io.ioControl(h, platform::kIoctlStorageQueryProperty, buffer.data(), q.inSize, buffer.data(),
                               q.outSize, returned, error);
        io.closeNode(h);
        if (ok) {
            // The length is read back from the answer, not from the query. For 64 bytes of log at
            // offset 40 the count is 8 + 40 + 64 = 112.
            EXPECT_EQ(returned, 8 + q.offset + get(buffer, 28));
        }
        return ok ? 0 : error;
    }

    std::shared_ptr<sim::Machine> machine;
};

TEST_F(SimulatedNvmeDisk, AnswersIdentifyAndLogPagesInTheProtocolDataDescriptor) {
    std::vector<std::uint8_t> b;
    ASSERT_EQ(send(Query{}, b), 0u);
    EXPECT_EQ(get(b, 0), 48u);   // version
    EXPECT_EQ(get(b, 4), 48u);   // size
    EXPECT_EQ(get(b, 8), 3u);    // protocol type, as asked
    EXPECT_EQ(get(b, 24), 40u);  // data offset
    EXPECT_EQ(get(b, 28), 4096u);
    // The data starts at 48, and bytes 516 to 519 of the identify controller data hold the number
    // of namespaces, which the scenario sets to 2.
    EXPECT_EQ(get(b, 48 + 516), 2u);  // identify controller: number of namespaces

    // The device's property answers the same; a larger offset moves the data.
    Query device;
    device.property = 50;
    device.offset = 64;
    // Both sizes have to grow with the offset, to 4168 bytes here.
    device.inSize = device.outSize = 8 + 64 + 4096;
    ASSERT_EQ(send(device, b), 0u);
    EXPECT_EQ(get(b, 8 + 64 + 516), 2u);

    // The health log for the length asked: temperature at bytes 1-2.
    Query log;
    // Data type 2 asks for a log page, and the request value is then the log's identifier. The
    // sizes stay at 4144, as buffers larger than the query needs are accepted.
    log.dataType = 2;
    log.value = 2;
    log.length = 64;
    ASSERT_EQ(send(log, b), 0u);
    EXPECT_EQ(get(b, 28), 64u);
    // The temperature is in kelvin, little-endian: 315 is 013Bh, so 3Bh comes first and 01h after
    // it.
    EXPECT_EQ(b[48 + 1] | b[48 + 2] << 8, 315);
}

// The Windows errors show how far a query got: 87 (invalid parameter) and 122 (buffer too small)
// turn down its form, 1117 (device error) stands for a command the drive refused, and 50 (not
// supported) for a disk without the property.
TEST_F(SimulatedNvmeDisk, RejectsQueriesTheDriverWouldNotTake) {
    struct Case {
        const char* name;
        Query q;
        std::uint32_t error;
    };
    // Starts from the valid defaults and changes only what the case names, so nothing else can
    // cause the refusal. With offset 36, for example, 8 + 36 + 4096 is 4140 and still fits both
    // buffers; only the overlap with the 40-byte record is wrong.
    auto with = [](auto change) {
        Query q;
        change(q);
        return q;
    };
    const Case cases[] = {
        {"ata protocol", with([](Query& q) { q.protocol = 2; }), 87},
        {"feature data type", with([](Query& q) { q.dataType = 3; }), 87},
        {"offset inside the record", with([](Query& q) { q.offset = 36; }), 87},
        {"identify shorter than 4096", with([](Query& q) { q.length = 512; }), 87},
        {"data beyond the input", with([](Query& q) { q.inSize = 4000; }), 87},
        {"output too small", with([](Query& q) { q.outSize = 4000; }), 122},
        {"namespace 3 of 2", with([](Query& q) { q.value = 0; q.subValue = 3; }), 1117},
        {"unknown log", with([](Query& q) { q.dataType = 2; q.value = 0x7F; q.length = 512; }), 1117},
    };
    std::vector<std::uint8_t> b;
    for (const Case& c : cases) EXPECT_EQ(send(c.q, b), c.error) << c.name;
    // A disk of no NVMe drive does not have the property.
    EXPECT_EQ(send(Query{}, b, "\\\\?\\scsidisk"), 50u);
}

}  // namespace

namespace {

// A SCSI pass-through direct record of READ CAPACITY(16) with a time-out.
struct PassThrough {
    std::uint8_t record[88] = {};
    std::uint8_t data[32] = {};
    // The record stores the address of this object's own data member. A copy would still point at
    // the buffer of the original, so build each request in place.
    explicit PassThrough(std::uint32_t timeoutSeconds) {
        record[0] = 56;
        record[6] = 16;
        record[7] = 32;
        record[8] = 1;
        record[12] = 32;
        std::memcpy(record + 16, &timeoutSeconds, sizeof timeoutSeconds);
        void* pointer = data;
        std::memcpy(record + 24, &pointer, sizeof pointer);
        record[32] = 56;
        record[36] = 0x9E;
        record[37] = 0x10;
        record[49] = 32;
    }
};

}  // namespace

// A device that holds a command keeps the I/O control waiting, as a driver
// that hangs would; the port driver ends the request at the time-out its
// record carries (a record of 0 is sent with 1 s): it answers then that no
// answer came in time, and the caller is told about once a second meanwhile
// that it still waits. A hold shorter than the time-out returns after the
// hold with the device's no answer.
TEST(SimulatedDiskHolds, AHeldRequestEndsAtItsTimeOut) {
    std::string error;
    // The faults are used up in order: the hour-long hold serves the first two requests and the 20
    // second hold the third. The rows below depend on that order.
    auto machine = sim::Machine::fromJson(
        scenario(R"({"name": "d", "instanceId": "SCSI\\DISK&VEN_Z\\1", "device": "lu"})", "[]",
                 R"([{"kind": "sasDrive", "name": "lu", "scsiAddress": "2:5:1", "blocks": 8000,
                      "faults": [{"reply": "hold", "seconds": 3600, "count": 2},
                                 {"reply": "hold", "seconds": 20, "count": 1}]}])"),
        error);
    ASSERT_TRUE(machine) << error;
    platform::useSimulatedMachine(machine);
    // Waits pass a thousand times faster from here on, so 30 s take about 30 ms. The scale is
    // global and is set back to 1 at the end.
    platform::setTimeScale(1000);
    platform::StorageIo& io = platform::storageIo();
    const std::string path = machine->storage().interfaces(InterfaceClass::Disk).at(0);
    std::uint32_t openError = 0;
    platform::StorageHandle disk =
        io.openNode(path, platform::kGenericRead | platform::kGenericWrite, 3, 3, 0, openError);
    ASSERT_NE(disk, platform::kInvalidStorageHandle);
    const struct {
        std::uint32_t timeoutSeconds;
        std::uint32_t error;
        std::uint64_t waitedMs;
    } rows[] = {
        {30, platform::kErrorRequestTimedOut, 30000},
        {0, platform::kErrorRequestTimedOut, 1000},
        {30, 121, 20000},  // the device's own no answer, after its hold
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.timeoutSeconds);
        PassThrough request(row.timeoutSeconds);
        EXPECT_EQ(platform::requestTimeoutSeconds(platform::kIoctlScsiPassThroughDirect, request.record, 88),
                  row.timeoutSeconds == 0 ? 1u : row.timeoutSeconds);
        int told = 0;
        // Starts at 7 so that the later check for 0 proves the failed call wrote the count.
        std::uint32_t returned = 7, code = 0;
        const std::uint64_t start = platform::monotonicMs();
        EXPECT_FALSE(io.ioControl(disk, platform::kIoctlScsiPassThroughDirect, request.record, 88, request.record, 88,
                                  returned, code,
                                  platform::RequestWait{platform::requestTimeoutSeconds(
                                                            platform::kIoctlScsiPassThroughDirect, request.record, 88),
                                                        [&] { ++told; }}));
        const std::uint64_t waited = platform::monotonicMs() - start;
        EXPECT_EQ(code, row.error);
        EXPECT_EQ(returned, 0u);
        // Not the hour it is held (the work around the wait runs at the real
        // pace, a thousand times slower than the waits).
        EXPECT_GE(waited, row.waitedMs);
        // The minute of slack is only 60 ms of real time at this scale, yet the bound stays far
        // below the 3600 s hold.
        EXPECT_LT(waited, row.waitedMs + 60000);
        // One call for each full second waited: 30, 1 and 20 for the three rows.
        EXPECT_EQ(told, static_cast<int>(row.waitedMs / 1000));
    }
    io.closeNode(disk);
    platform::setTimeScale(1);
    platform::resetStorageIo();
}

// The time-out each kind of request carries, as the caller waits on it.
TEST(SimulatedDiskHolds, ARequestsTimeOutIsTheOneItsRecordCarries) {
    std::uint8_t miniport[40] = {};
    const std::uint32_t sixty = 60;
    // The miniport header carries its time-out at byte 12, behind the header length and the
    // signature.
    std::memcpy(miniport + 12, &sixty, sizeof sixty);
    EXPECT_EQ(platform::requestTimeoutSeconds(platform::kIoctlScsiMiniport, miniport, sizeof miniport), 60u);
    // The header is 28 bytes long. With one byte less it counts as absent and gives 0, although
    // the time-out field itself would still fit.
    EXPECT_EQ(platform::requestTimeoutSeconds(platform::kIoctlScsiMiniport, miniport, 27), 0u);
    std::uint8_t ata[48] = {};
    // A time-out of 0 in a complete record becomes 1 second, unlike the 0 that stands for no
    // time-out found.
    EXPECT_EQ(platform::requestTimeoutSeconds(platform::kIoctlAtaPassThroughDirect, ata, sizeof ata), 1u);
    ata[12] = 15;
    EXPECT_EQ(platform::requestTimeoutSeconds(platform::kIoctlAtaPassThroughDirect, ata, sizeof ata), 15u);
    // A property query has no time-out field, so the 60 still lying at byte 12 must not be picked
    // up.
    EXPECT_EQ(platform::requestTimeoutSeconds(platform::kIoctlStorageQueryProperty, miniport, sizeof miniport), 0u);
    // A wait made without a time-out falls back to the limit for untimed requests.
    EXPECT_EQ(platform::effectiveTimeoutSeconds(platform::RequestWait{}), platform::kUntimedRequestSeconds);
}
