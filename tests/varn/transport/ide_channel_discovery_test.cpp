// The disks the system presents below an adapter, asked for through the
// command cache on the simulated machine: a cached array controller's disks
// are listed once, any other adapter's every time.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "varn/sysmod/device_address.h"
#include "varn/transport/command_cache.h"

namespace {

using namespace Interface::SysMod;

// An array controller whose logical drive the system sees as a disk, and a
// SCSI port with two disks.
const char* kServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\ciss", "instanceId": "PCI\\CISS\\1",
   "devices": [{"kind": "raidController", "name": "ra", "logicalDrives": [{"number": 0, "blocks": 64, "dataDrives": [0]}]}],
   "disks": [{"name": "logical", "instanceId": "SCSI\\DISK&VEN_KAVEL\\1", "product": "LOGICAL VOLUME",
              "serialNumber": "KVL0001", "busType": "raid", "blocks": 64}]},
  {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\port", "instanceId": "PCI\\PORT\\1",
   "disks": [{"name": "p0", "instanceId": "SCSI\\DISK&VEN_ZENTARO\\1", "product": "ZT2000SAS", "blocks": 1000},
             {"name": "p1", "instanceId": "SCSI\\DISK&VEN_ZENTARO\\2", "product": "ZT2000SAS", "blocks": 1000}]}]})";

// Only these four fields are filled. The same string goes to the cache in SetUp and to
// discoverIDEChannels later, so the controller is asked for under the address it was entered with.
std::string adapterAddress(const std::string& instanceId, const std::string& path, const std::string& kind) {
    DeviceAddressFields fields;
    fields[FieldBaseId] = instanceId;
    fields[FieldNodePath] = path;
    fields[FieldProtocol] = "0";
    fields[FieldDeviceKind] = kind;
    return JoinDeviceAddress(fields);
}

// At namespace scope, so the lambda in SetUp can use both addresses without capturing anything.
const std::string controller = adapterAddress("PCI\\CISS\\1", "\\\\?\\ciss", "ARRAY_CONTROLLER");
const std::string port = adapterAddress("PCI\\PORT\\1", "\\\\?\\port", "HBA");

std::string field(const std::string& address, DeviceAddressField index) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    return fields[index];
}

class IdeChannelDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        // diskOpens() counts lines in this file, so the simulator has to be pointed at it before a
        // test starts.
        trace = dir.file("trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace);
        std::string error;
        machine = sim::Machine::fromJson(kServer, error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
        // The cache on, with an entry for the controller.
        CommandCache::setEnabled(true);
        CommandCache::setDeviceCacheEnabled(true);
        CommandCache::AddressList raid, csmi, nvme, other;
        // The callback takes the place of a real adapter search. It puts the controller in the
        // first list and the port in the last, and returns 2, the number of addresses it assigned.
        CommandCache::discoverStorageAdapters(raid, csmi, nvme, other, [](auto& r, auto&, auto&, auto& o) {
            r.assign({controller});
            o.assign({port});
            return 2u;
        });
    }
    void TearDown() override {
        // The cache is switched through static functions, so it would stay on for later tests in
        // the same process.
        CommandCache::setEnabled(false);
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
    }

    // Opens of a disk's node: one per disk the discovery built.
    int diskOpens() const {
        // The trace is read from its start at each call, so the count covers the whole test so
        // far. The tests compare two counts to see what a call added.
        std::ifstream in(trace);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("open \"\\\\?\\scsi#disk", 0) == 0) ++count;
        return count;
    }
    CommandCache::AddressList disksOf(const std::string& adapter, unsigned expected) {
        // The list starts with a stale entry, so a discovery that appended instead of replacing
        // would fail the size check.
        CommandCache::AddressList disks{"left over"};
        EXPECT_EQ(CommandCache::discoverIDEChannels(adapter, disks), expected);
        EXPECT_EQ(disks.size(), expected);
        return disks;
    }

    testsupport::ScratchDir dir;
    std::string trace;
    std::shared_ptr<sim::Machine> machine;
};

TEST_F(IdeChannelDiscovery, ACachedControllersDisksAreListedOnce) {
    CommandCache::AddressList first = disksOf(controller, 1);
    EXPECT_EQ(field(first.front(), FieldBaseId), "SCSI\\DISK&VEN_KAVEL\\1");
    EXPECT_EQ(field(first.front(), FieldDiskDevicePath), "\\\\.\\PhysicalDrive0");
    int opens = diskOpens();
    // Without this check the comparison below could pass as 0 equal to 0, for instance if the
    // trace worded its open lines differently.
    EXPECT_GT(opens, 0);

    // The same list with no further open: the answer came from the cache.
    EXPECT_EQ(disksOf(controller, 1), first);
    EXPECT_EQ(diskOpens(), opens);

    // Emptying the controller's entry makes the next call look again.
    CommandCache::clearController(controller);
    EXPECT_EQ(disksOf(controller, 1), first);
    // The disks are the same as before, so only the grown count shows that the machine was really
    // asked again.
    EXPECT_GT(diskOpens(), opens);
}

TEST_F(IdeChannelDiscovery, AnAdapterWithoutAnEntryIsAskedEveryTime) {
    CommandCache::AddressList first = disksOf(port, 2);
    int opens = diskOpens();
    EXPECT_EQ(disksOf(port, 2), first);
    // The count runs on over both calls, so a second full look doubles it; a cached answer would
    // have left it at opens.
    EXPECT_EQ(diskOpens(), 2 * opens);
    EXPECT_EQ(field(first.back(), FieldBaseId), "SCSI\\DISK&VEN_ZENTARO\\2");
}

}  // namespace
