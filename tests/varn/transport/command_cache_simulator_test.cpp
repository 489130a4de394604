// The command cache on the whole road: transport, cache, entry point,
// platform layer and simulated controller. The simulator's trace counts the
// I/O controls that reached the machine; a cache hit adds none.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cache_test_support.h"
#include "fake_clock.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/device_fault.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/storage_stack.h"
#include "simulated_machine_test.h"
#include "varn/commands/bmic_command.h"
#include "varn/sysmod/device_node.h"
#include "varn/sysmod/storage_adapter_discovery.h"
#include "varn/transport/command_cache.h"
#include "varn/transport/concrete_bmic_device.h"

namespace {

using Interface::SysMod::Command::SCSIRequest;
using sim::storage::ScsiExchange;

// A CISS controller, and a RAID controller behind a plain SCSI port with
// drives known by bus, target and LUN.
const char* kServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\ciss", "instanceId": "PCI\\CISS\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "ciss-ctrl"}]},
  {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\port", "instanceId": "PCI\\PORT\\1",
   "pci": {"vendor": "1D5A", "device": "0A40", "subsystem": "0040"}, "service": "kvlport",
   "devices": [{"kind": "raidController", "name": "port-ctrl", "scsiAddress": "0:0:0"}]}]})";

// Builds the joined address that the cache is asked with. The base id comes from the adapter
// alone, so address("port", "5", "SCSI:0:1:0", "PHYSICAL_DRIVE") has the base id
// "port-controller", just like its controller. The node path must match the interfacePath given in
// kServer.
std::string address(const std::string& adapter, const std::string& protocol, const std::string& protocolAddress,
                    const std::string& kind = "ARRAY_CONTROLLER") {
    Interface::SysMod::DeviceAddressFields fields;
    fields[Interface::SysMod::FieldBaseId] = adapter + "-controller";
    fields[Interface::SysMod::FieldNodePath] = "\\\\?\\" + adapter;
    fields[Interface::SysMod::FieldProtocol] = protocol;
    fields[Interface::SysMod::FieldProtocolAddress] = protocolAddress;
    fields[Interface::SysMod::FieldParentProtocolAddress] = protocolAddress;
    fields[Interface::SysMod::FieldDeviceKind] = kind;
    return Interface::SysMod::JoinDeviceAddress(fields);
}

const std::string cissController = address("ciss", "0", "CISS:0000000000000000");
const std::string portController = address("port", "5", "SCSI:0:0:0");
// Both drives share the controller's base id and node path and differ from it in the protocol
// address and kind. A reply keyed by controller and CDB alone would mix them up.
const std::string portDrive1 = address("port", "5", "SCSI:0:1:0", "PHYSICAL_DRIVE");
const std::string portDrive2 = address("port", "5", "SCSI:0:2:0", "PHYSICAL_DRIVE");

// A drive whose INQUIRY answers carry its name and how often it was asked.
class CountingDrive : public sim::storage::ScsiTarget {
public:
    explicit CountingDrive(char name) : name_(name) {}
    void execute(ScsiExchange& e) override {
        ++commands;
        // Each byte carries the name, then byte 0 is overwritten with the count: the first answer
        // of drive '1' to a 36-byte inquiry is the value 1 followed by 35 times '1'. A zero
        // allocation leaves the reply empty, hence the check before byte 0 is written.
        e.dataIn.assign(e.allocation, static_cast<std::uint8_t>(name_));
        if (!e.dataIn.empty()) e.dataIn[0] = static_cast<std::uint8_t>(commands);
    }
    int commands = 0;

private:
    char name_;
};

// A controller read of 64 bytes.
class ControllerRead : public BmicCommand {
public:
    explicit ControllerRead(std::uint8_t opcode, std::uint16_t logicalDrive = 0) {
        request()->direction = DataIn;
        request()->opcode = opcode;
        request()->setLogicalDriveNumber(logicalDrive);
        // The request points into this object, so the object must stay alive and in place while
        // the command runs. The buffer is already zeroed when this body runs, which lets a test
        // tell received bytes from untouched ones.
        request()->data = data;
        request()->dataLength = sizeof data;
    }
    std::uint8_t data[64] = {};
};

// A controller command that sends no data.
class ControllerAction : public BmicCommand {
public:
    explicit ControllerAction(std::uint8_t opcode) {
        request()->direction = NoData;
        request()->opcode = opcode;
    }
};

class CacheOnTheSimulator : public transporttest::SimulatedMachineTest {
protected:
    CacheOnTheSimulator() : SimulatedMachineTest(kServer) {}

    void SetUp() override {
        // The base runs first because the steps below use the machine. A fatal failure inside it
        // only leaves the base function, so it is checked here before anything is dereferenced.
        SimulatedMachineTest::SetUp();
        if (HasFatalFailure()) return;
        // Identify (11h) answers 64 bytes: the number of identifies so far,
        // then the logical-drive number.
        controllerModel("ciss").bmicHandlers().add(
            0x11, [this](sim::storage::RaidControllerModel&, const sim::storage::BmicCdb& cdb, ScsiExchange& e) {
                // Byte 0 is written last, so the drive number is read from byte 1 on. A second
                // identify that asks for drive 3 answers 2, then 63 bytes of 3.
                e.dataIn.assign(64, static_cast<std::uint8_t>(cdb.logicalDrive()));
                e.dataIn[0] = static_cast<std::uint8_t>(++identifies);
            });
        // Opcode 99h succeeds and does nothing. Without a handler the model would answer with a
        // check condition, as it does for 30h below, and the command would fail.
        controllerModel("ciss").bmicHandlers().add(
            0x99, [](sim::storage::RaidControllerModel&, const sim::storage::BmicCdb&, ScsiExchange&) {});
        for (char name : {'1', '2'}) {
            auto drive = std::make_shared<CountingDrive>(name);
            sim::storage::PlacedDevice placed;
            placed.name = std::string("drive") + name;
            // The digit gives the target: '1' becomes 0:1:0 and '2' becomes 0:2:0, as in
            // portDrive1 and portDrive2. Target 0 is already taken by port-ctrl.
            placed.scsiAddress = sim::storage::ScsiAddress{0, static_cast<std::uint8_t>(name - '0'), 0};
            // The fixture and the machine share the drive, so its command count stays readable
            // after placed has been moved away.
            placed.scsi = drive;
            machine->storage().findAdapter("port")->devices().add(std::move(placed));
            drives.push_back(drive);
        }

        CommandCache::setEnabled(true);
        // This default must be on before the discovery below, because a controller's entry takes
        // it over when the entry is made.
        CommandCache::setDeviceCacheEnabled(true);
        CommandCache::AddressList raid, csmi, nvme, other;
        // Controllers put into the RAID list get a cache entry. The returned count must not be
        // zero, since a discovery that found nothing is not kept.
        CommandCache::discoverStorageAdapters(raid, csmi, nvme, other, [](auto& r, auto&, auto&, auto&) {
            r.assign({cissController, portController});
            return 2u;
        });
    }

    // The cast is unchecked, so the adapter must have a raidController device named after it with
    // "-ctrl" added, as both adapters in kServer do.
    sim::storage::RaidControllerModel& controllerModel(const std::string& adapter) {
        auto& device = *machine->storage().findAdapter(adapter)->devices().byName(adapter + "-ctrl");
        return static_cast<sim::storage::RaidControllerModel&>(*device.scsi);
    }

    // I/O controls that reached an adapter's node.
    int ioctls(const std::string& adapter) const {
        // The trace is read from its beginning on each call, so the result is a running total and
        // not the number since the last call.
        std::ifstream in(trace);
        int count = 0;
        // Only lines that start with "ioctl" count; opens, closes and controller commands are
        // passed over. The space before the name and " code=" after it make the whole adapter name
        // match.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("ioctl", 0) == 0 && line.find(" " + adapter + " code=") != std::string::npos) ++count;
        return count;
    }

    // Sends INQUIRY with both cache flags off, so a stored reply may answer it and a new reply may
    // be stored. The allocation length in byte 4 and dataLength are both 36. True means that the
    // command was delivered and ended with GOOD status.
    bool inquiry(const std::string& device, std::uint8_t out[36]) {
        std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
        std::uint8_t sense[32] = {};
        SCSIRequest request;
        request.direction = DataIn;
        request.cdb = cdb;
        request.cdbLength = sizeof cdb;
        request.data = out;
        request.dataLength = 36;
        request.sense = sense;
        request.senseLength = sizeof sense;
        return CommandCache::sendSCSI(device, request, false, false) && request.scsiStatus == 0;
    }

    // In the order SetUp adds them: drives[0] is the drive at target 1, drives[1] the one at
    // target 2.
    std::vector<std::shared_ptr<CountingDrive>> drives;
    int identifies = 0;
};

// Classifies adapters by the driver table; unknown drivers are other adapters.
class DriverTablePredicate : public Interface::SysMod::Discovery::StorageAdapterDiscoveryPredicate {
public:
    // Returning true keeps the adapter whatever its driver is. The asked counter tells whether the
    // machine was searched at all: 2 after one run over kServer, 0 when the lists came from the
    // cache.
    bool accept(const Interface::SysMod::DeviceAddressFields& fields,
                Interface::SysMod::Discovery::EnStorageAdapterType& kind) override {
        ++asked;
        if (!Interface::SysMod::Discovery::lookupAdapterDriver(fields[Interface::SysMod::FieldDriver], kind))
            kind = Interface::SysMod::Discovery::AdapterOther;
        return true;
    }
    int asked = 0;
};

// Counts every trace line, not just I/O controls, so an equal count before and after a step shows
// that the step did not even open a node.
std::size_t traceLines(const std::string& path) {
    std::ifstream in(path);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
}

TEST_F(CacheOnTheSimulator, AHitAnswersWithoutAPlatformCallAndAWriteEmptiesTheController) {
    ConcreteBMICDevice controller(cissController, 32, 128);
    ControllerRead first(0x11);
    ASSERT_TRUE(first.execute(controller));
    EXPECT_EQ(ioctls("ciss"), 1);
    ControllerRead second(0x11);
    ASSERT_TRUE(second.execute(controller));
    EXPECT_EQ(ioctls("ciss"), 1);
    EXPECT_EQ(0, std::memcmp(first.data, second.data, sizeof first.data));
    // Byte 0 would be 2 if the controller had built a second reply.
    EXPECT_EQ(second.data[0], 1);

    // Another logical-drive word is another reply.
    ControllerRead drive3(0x11, 3);
    ASSERT_TRUE(drive3.execute(controller));
    EXPECT_EQ(ioctls("ciss"), 2);
    EXPECT_EQ(drive3.data[1], 3);

    // A command without data reaches the controller and empties its entry.
    ControllerAction action(0x99);
    ASSERT_TRUE(action.execute(controller));
    EXPECT_EQ(ioctls("ciss"), 3);
    EXPECT_FALSE(CommandCache::hasCachedCommands(cissController));
    ControllerRead third(0x11);
    ASSERT_TRUE(third.execute(controller));
    EXPECT_EQ(ioctls("ciss"), 4);
    // The identifies were first, drive3 and third. The 99h action is not one of them, so the count
    // is 3 after four I/O controls.
    EXPECT_EQ(third.data[0], 3);
}

// A reply shorter than the buffer reaches the command with the count of the
// bytes that arrived, on the controller's road (the CISS residue) and on the
// SCSI pass-through; a stored reply is answered with the same count.
TEST_F(CacheOnTheSimulator, AShortReplyKeepsItsCountWhenAnsweredFromTheCache) {
    controllerModel("ciss").bmicHandlers().add(
        0x12, [](sim::storage::RaidControllerModel&, const sim::storage::BmicCdb&, ScsiExchange& e) {
            e.dataIn.assign(20, 0xA5);
        });
    ConcreteBMICDevice controller(cissController, 32, 128);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "sent" : "from the cache");
        ControllerRead read(0x12);
        ASSERT_TRUE(read.execute(controller));
        // The handler gives 20 of the 64 bytes. Byte 19 is the last one received, and byte 20 must
        // still hold the zero the buffer started with, also when the reply comes from the cache.
        EXPECT_EQ(read.receivedLength(), 20u);
        EXPECT_EQ(read.data[19], 0xA5);
        EXPECT_EQ(read.data[20], 0);
    }
    EXPECT_EQ(ioctls("ciss"), 1);

    // The drive's answers are cut to 36 bytes.
    sim::storage::DeviceFault cut;
    cut.reply = sim::storage::DeviceFault::Reply::ShortReply;
    // The CDB asks for 64 bytes and CountingDrive fills all of them; the fault then lets 36
    // through.
    cut.bytes = 36;
    machine->storage().findAdapter("port")->devices().byName("drive1")->faults.push_back(cut);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "sent" : "from the cache");
        std::uint8_t cdb[6] = {0x12, 0, 0, 0, 64, 0};
        std::uint8_t out[64] = {};
        std::uint8_t sense[32] = {};
        SCSIRequest request;
        request.direction = DataIn;
        request.cdb = cdb;
        request.cdbLength = sizeof cdb;
        request.data = out;
        request.dataLength = sizeof out;
        request.sense = sense;
        request.senseLength = sizeof sense;
        ASSERT_TRUE(CommandCache::sendSCSI(portDrive1, request, false, false));
        EXPECT_EQ(request.transferred, 36u);
    }
    // The drive counts its commands itself, so 1 after two rounds shows that the second was
    // answered above it.
    EXPECT_EQ(drives[0]->commands, 1);
}

TEST_F(CacheOnTheSimulator, AnAnswerWithCheckConditionIsKeptWithItsSense) {
    // The controller knows no opcode 30h: ILLEGAL REQUEST, INVALID FIELD IN CDB.
    ConcreteBMICDevice controller(cissController, 32, 128);
    for (int i = 0; i < 2; ++i) {
        ControllerRead read(0x30);
        // execute() reports failure while delivered() is true: the command reached the controller,
        // which refused it. Status 2 is CHECK CONDITION. Both rounds must look the same to the
        // caller although only the first is sent.
        EXPECT_FALSE(read.execute(controller));
        EXPECT_TRUE(read.delivered());
        EXPECT_EQ(read.scsiStatus(), 2);
        EXPECT_EQ(read.senseKey(), 5);
        EXPECT_EQ(read.asc(), 0x24);
    }
    EXPECT_EQ(ioctls("ciss"), 1);
}

TEST_F(CacheOnTheSimulator, TwoDrivesUnderOneControllerNeverShareAReply) {
    std::uint8_t one[36], two[36], again[36];
    ASSERT_TRUE(inquiry(portDrive1, one));
    ASSERT_TRUE(inquiry(portDrive2, two));
    ASSERT_TRUE(inquiry(portDrive1, again));
    EXPECT_EQ(drives[0]->commands, 1);
    EXPECT_EQ(drives[1]->commands, 1);
    // Byte 0 holds the count, so the name is checked in byte 1.
    EXPECT_EQ(one[1], '1');
    EXPECT_EQ(two[1], '2');
    // If drive 1 had been asked again, byte 0 would be 2 and the buffers would differ.
    EXPECT_EQ(0, std::memcmp(one, again, sizeof one));
    EXPECT_EQ(ioctls("port"), 2);
}

TEST_F(CacheOnTheSimulator, TheAdapterDiscoveryRunsOnceAndCachesTheControllersItFinds) {
    CommandCache::setEnabled(false);  // forget the test's own lists
    CommandCache::setEnabled(true);
    // Switching the cache off also turned this default off, so it has to be set again before the
    // discovery makes entries.
    CommandCache::setDeviceCacheEnabled(true);
    DriverTablePredicate predicate;
    CommandCache::AddressList raid, csmi, nvme, other;
    EXPECT_EQ(CommandCache::discoverStorageAdapters(raid, csmi, nvme, other, predicate), 2u);
    ASSERT_EQ(raid.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(predicate.asked, 2);
    std::size_t afterDiscovery = traceLines(trace);
    EXPECT_GT(afterDiscovery, 0u);  // the driver was asked about its controller

    CommandCache::AddressList raid2, csmi2, nvme2, other2;
    DriverTablePredicate later;
    EXPECT_EQ(CommandCache::discoverStorageAdapters(raid2, csmi2, nvme2, other2, later), 2u);
    EXPECT_EQ(raid2, raid);
    EXPECT_EQ(other2, other);
    EXPECT_EQ(later.asked, 0);
    // An equal total shows that the stored lists were handed out without touching a node.
    EXPECT_EQ(traceLines(trace), afterDiscovery);

    // The discovered controller is cached; the other adapter is not.
    const std::string& controller = raid.front();
    EXPECT_TRUE(CommandCache::isControllerCacheEnabled(controller));
    EXPECT_FALSE(CommandCache::hasController(other.front()));
    ConcreteBMICDevice transport(controller, 32, 128);
    ControllerRead first(0x11), second(0x11);
    ASSERT_TRUE(first.execute(transport));
    ASSERT_TRUE(second.execute(transport));
    EXPECT_EQ(identifies, 1);
    // One open, I/O control, command to the controller and close.
    EXPECT_EQ(traceLines(trace), afterDiscovery + 4);

    // With the cache off every discovery asks the machine again.
    CommandCache::setEnabled(false);
    CommandCache::AddressList raid3, csmi3, nvme3, other3;
    CommandCache::discoverStorageAdapters(raid3, csmi3, nvme3, other3, later);
    // The counter stood at 0 after the cached call; one uncached run asks about both adapters.
    EXPECT_EQ(later.asked, 2);
    EXPECT_EQ(raid3, raid);
    EXPECT_GT(traceLines(trace), afterDiscovery + 4);
}

TEST_F(CacheOnTheSimulator, WithTheCacheOffEveryReadReachesTheController) {
    CommandCache::setEnabled(false);
    ConcreteBMICDevice controller(cissController, 32, 128);
    for (int i = 1; i <= 3; ++i) {
        ControllerRead read(0x11);
        ASSERT_TRUE(read.execute(controller));
        // The identify counter goes 1, 2, 3, so a stored reply would show up as a repeated value.
        EXPECT_EQ(read.data[0], i);
    }
    EXPECT_EQ(ioctls("ciss"), 3);
}

}  // namespace
