/*
 * Runs BMIC, SCSI, logical block, ATA, CSMI and NVMe device classes against scripted devices, a
 * counting layer and a simulated machine. A command fills its request, and execute hands it to a
 * device whose send carries it to the node named by the device's address; the tests then read
 * status, data and send counts back from the command. The retry record, the command cache, the
 * timing switch, the debug log and the storage I/O hook are process-wide, so tests and fixtures
 * put them into a known state first and reset them afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cache_test_support.h"
#include "captured_log.h"
#include "fake_clock.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "varn/commands/bmic_command.h"
#include "varn/commands/exhausted_retries.h"
#include "varn/common/debug_log.h"
#include "varn/sysmod/device_node.h"
#include "varn/commands/ata_command.h"
#include "varn/transport/command_timing.h"
#include "varn/transport/concrete_ata_device.h"
#include "varn/transport/concrete_bmic_device.h"
#include "varn/transport/concrete_csmi_device.h"
#include "varn/transport/concrete_logical_io_device.h"
#include "varn/transport/concrete_nvme_device.h"
#include "varn/transport/concrete_scsi_device.h"
#include "varn/transport/logical_io_command.h"
#include "varn/commands/nvme_command.h"

namespace {

using namespace cachetest;
using testsupport::CapturedLog;

// A device class carrying every transport, as a schema class carries its
// mix-ins.
struct EveryTransport : ConcreteBMICDevice,
                        ConcreteSCSIDevice,
                        ConcreteLogicalIODevice,
                        ConcreteATADevice,
                        ConcreteCSMIDevice,
                        ConcreteNVMEDevice {
    // The NVMe address is a parameter of its own, while the other five bases share one, so a test
    // can tell whether a base picked up the wrong address.
    EveryTransport(const std::string& address, const std::string& nvme)
        : ConcreteBMICDevice(address, 32, 128),
          ConcreteSCSIDevice(address),
          ConcreteLogicalIODevice(address),
          ConcreteATADevice(address),
          ConcreteCSMIDevice(address),
          ConcreteNVMEDevice(nvme) {}
};

// A controller command reading the identify reply.
class IdentifyRead : public BmicCommand {
public:
    // The request points into this object's own data array, so the object has to stay alive and in
    // place while a send is running. A separate instance per read also keeps one reply from
    // overwriting another.
    IdentifyRead() {
        request()->direction = DataIn;
        request()->opcode = 0x11;
        request()->data = data;
        request()->dataLength = sizeof data;
    }
    // Zeroed at construction, so bytes that differ from zero after a send came from the reply.
    std::uint8_t data[64] = {};
};

TEST(ConcreteBMICDevice, TheReplySizeTableAndTheCountsTravelWithACopy) {
    ConcreteBMICDevice controller(controllerA, 32, 128);
    EXPECT_EQ(controller.maxLogicalDrives(), 32);
    EXPECT_EQ(controller.maxPhysicalDrives(), 128);
    std::uint8_t identify = 0x11, config = 0x50;
    // An opcode without an entry in the table answers 0, not an error.
    EXPECT_EQ(controller.replySize(identify), 0u);
    std::uint32_t size = 1024;
    controller.setReplySize(config, size);
    EXPECT_EQ(controller.replySize(config), 1024u);

    ConcreteBMICDevice copy(controller);
    // Changing the original after the copy was made shows that the copy holds its own table: the
    // original moves on to 2048 for opcode 0x50 while the copy still answers 1024.
    size = 2048;
    controller.setReplySize(config, size);
    EXPECT_EQ(copy.replySize(config), 1024u);
    EXPECT_EQ(copy.replySize(identify), 0u);
    EXPECT_EQ(copy.bmicAddress(), controllerA);
    EXPECT_EQ(copy.maxPhysicalDrives(), 128);
}

TEST(Transports, EachMixInKeepsItsOwnAddress) {
    // Copying the whole object runs the copy constructor of each base; a base that lost its
    // address there would fail its line below.
    EveryTransport device(driveA1, controllerB);
    EveryTransport copy(device);
    EXPECT_EQ(copy.bmicAddress(), driveA1);
    EXPECT_EQ(copy.scsiAddress(), driveA1);
    EXPECT_EQ(copy.logicalIOAddress(), driveA1);
    EXPECT_EQ(copy.ataAddress(), driveA1);
    EXPECT_EQ(copy.csmiAddress(), driveA1);
    EXPECT_EQ(copy.nvmeAddress(), controllerB);
}

// An ATA device that returns the registers it is given, or fails.
class ScriptedATADevice : public ATADevice {
public:
    // Records the timeout before anything else, so a test sees the value the command carried even
    // when the send is scripted to fail. The registers are written independently of the result: a
    // transport can return registers and still report failure.
    bool send(ATACommand& command) override {
        timeoutSeen = command.request()->timeout;
        // Register i gets 0xA0 + i, so the eleven registers read A0 to AA and a shifted or dropped
        // one shows up in the text.
        if (writeRegisters)
            for (int i = 0; i < 11; ++i) command.request()->returnedRegisters[i] = static_cast<std::uint8_t>(0xA0 + i);
        return deliver;
    }
    bool deliver = true;
    bool writeRegisters = true;
    std::uint32_t timeoutSeen = 0;
};

// Counts the hook that execute runs after a delivered send; a failed send must leave the count
// where it was.
class CountingATACommand : public ATACommand {
public:
    void postReceive() override { ++postReceives; }
    int postReceives = 0;
};

TEST(ATACommand, ExecutionKeepsTheReturnedRegistersOfTheLastSend) {
    ScriptedATADevice device;
    CountingATACommand command;
    command.setTimeout(20);
    EXPECT_TRUE(command.execute(device));
    EXPECT_EQ(device.timeoutSeen, 20u);
    EXPECT_EQ(command.postReceives, 1);
    EXPECT_EQ(command.returnedRegistersText(), "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA");

    // A failed send keeps what the transport returned, and nothing of the
    // send before.
    device.deliver = false;
    EXPECT_FALSE(command.execute(device));
    EXPECT_EQ(command.postReceives, 1);
    EXPECT_EQ(command.returnedRegisters()[10], 0xAA);
    // The device now leaves the registers alone, so zeros can only come from execute clearing them
    // before the send. Without that clearing the AA of the previous send would still be in place.
    device.writeRegisters = false;
    EXPECT_FALSE(command.execute(device));
    EXPECT_EQ(command.returnedRegistersText(), "00 00 00 00 00 00 00 00 00 00 00");
}

class BmicTransport : public CacheTest {};

TEST_F(BmicTransport, ACheckConditionIsDeliveredButFails) {
    ConcreteBMICDevice controller(controllerA, 32, 128);
    IdentifyRead good;
    EXPECT_TRUE(good.execute(controller));
    // 17 is 0x11, the opcode IdentifyRead sends.
    EXPECT_EQ(good.data[1], 17);

    below.scsiStatus = 2;
    below.senseKey = 3;  // medium error: not retried
    IdentifyRead failed;
    // Hands the command a fake clock, so that any wait between retries would not cost the test
    // real time.
    testsupport::FakeClock clock;
    failed.setClock(clock);
    // Send reports failure although the low-level status is 0: the layer below carried the
    // command, and it is the SCSI status that makes it fail. This is why delivered and the return
    // value of execute are checked separately.
    EXPECT_FALSE(controller.send(failed));
    EXPECT_EQ(failed.request()->lowLevelStatus, 0u);
    EXPECT_FALSE(failed.execute(controller));
    EXPECT_TRUE(failed.delivered());
    EXPECT_EQ(failed.scsiStatus(), 2);
    EXPECT_EQ(failed.senseKey(), 3);
    EXPECT_EQ(failed.asc(), 0x24);
}

TEST_F(BmicTransport, AControllerThatUsesUpAWholeRetryBudgetIsAskedOnceByEveryObjectMadeForIt) {
    // The record of used-up budgets outlives the device objects. An entry left for controllerA by
    // an earlier test would cut the first count below from 61 to 1.
    ExhaustedRetries::clear();
    below.scsiStatus = 2;
    below.senseKey = 6;  // unit attention: retried
    testsupport::FakeClock clock;
    // Returns how many sends one failing read costs, as a difference, because the counter keeps
    // running over the whole test. The lambda captures only the clock, so the layer below is
    // shared state and not a member of this test's object.
    auto sendsFor = [&clock](ConcreteBMICDevice& controller) {
        const int before = below.bmicSends;
        IdentifyRead read;
        read.setClock(clock);
        EXPECT_FALSE(read.execute(controller));
        return below.bmicSends - before;
    };
    ConcreteBMICDevice controller(controllerA, 32, 128);
    // One first attempt and 60 retries.
    EXPECT_EQ(sendsFor(controller), 61);
    // Another object for the same controller, as discovery makes one, and
    // a copy; the other controller keeps its budget.
    ConcreteBMICDevice again(controllerA, 32, 128);
    // The copy is made after the budget was used up, yet the record is found through the
    // controller's address, so the copy behaves just like the separately built object.
    ConcreteBMICDevice copy(controller);
    ConcreteBMICDevice other(controllerB, 32, 128);
    EXPECT_EQ(sendsFor(again), 1);
    EXPECT_EQ(sendsFor(copy), 1);
    EXPECT_EQ(sendsFor(other), 61);
    // A sleep falls between two sends: 60 for the first controller, none for the two single sends
    // and 60 for the other controller make 120.
    EXPECT_EQ(clock.sleeps(), 120u);
    // The controller answers again: every object made for it gets a whole
    // budget again.
    below.scsiStatus = 0;
    below.senseKey = 0;
    IdentifyRead answered;
    // The success goes through one object and the restored budget is then measured through a
    // different one, which shows that the success removed the shared entry.
    EXPECT_TRUE(answered.execute(again));
    below.scsiStatus = 2;
    below.senseKey = 6;
    EXPECT_EQ(sendsFor(copy), 61);
    // The read just above used up the budget again, so the entry is removed before later tests
    // run.
    ExhaustedRetries::clear();
    EXPECT_FALSE(ExhaustedRetries::contains(controllerA));
}

TEST_F(BmicTransport, ACachedReadIsAnsweredWithoutTheLayerBelow) {
    cacheControllers();
    ConcreteBMICDevice controller(controllerA, 32, 128);
    // Two separate commands with separate buffers: the second buffer can only match the first if
    // the cached reply was copied into it.
    IdentifyRead first, second;
    EXPECT_TRUE(first.execute(controller));
    EXPECT_TRUE(second.execute(controller));
    EXPECT_EQ(below.bmicSends, 1);
    EXPECT_EQ(0, std::memcmp(first.data, second.data, sizeof first.data));

    // A command with skip lookup set is sent anyway.
    IdentifyRead third;
    // The skip concerns the lookup, so the layer below is asked again even though a matching reply
    // is already held.
    third.setSkipCacheLookup(true);
    EXPECT_TRUE(third.execute(controller));
    EXPECT_EQ(below.bmicSends, 2);
}

// The transports over the storage I/O layer's entry points and the
// simulated machine, whose trace shows every node opened.
class TransportsOnTheSimulator : public ::testing::Test {
protected:
    // The retry clock is handed over as a pointer to a member of this fixture, so TearDown has to
    // take it back before the fixture is destroyed.
    void SetUp() override {
        Common::resetDebugLogForTesting();
        trace = dir.file("trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace);
        Interface::SysMod::setIoRetryClock(&clock);
        std::string error;
        machine = sim::Machine::fromJson(
            R"({"adapters": [{"name": "raid", "interfacePath": "\\\\?\\pci#RAID-A",
                              "instanceId": "PCI\\VEN_1D5A&DEV_1440\\1"}]})",
            error);
        // A fatal failure here leaves SetUp before the machine is installed; the test body is then
        // skipped, but TearDown still runs.
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
    }
    // Undoes the process-wide settings while the clock, the machine and the scratch directory
    // still exist, since members are destroyed only after TearDown.
    void TearDown() override {
        CommandTiming::setEnabledForTesting(false);
        CommandCache::setEnabled(true);
        CommandCache::setEnabled(false);
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
        Interface::SysMod::setIoRetryClock(nullptr);
        Common::resetDebugLogForTesting();
    }

    // Node opens of a base identifier's path that the simulator saw, and
    // how many of them it refused.
    int opens(const std::string& baseId, int* refused = nullptr) const {
        // The trace is opened afresh at each call, so a test can count again after further
        // commands. If the file can't be opened, the loop reads nothing and the answer is 0.
        std::ifstream in(trace);
        int count = 0;
        for (std::string line; std::getline(in, line);) {
            // The closing quote is part of the pattern, so RAID-A does not also match a longer
            // identifier that begins with it.
            if (line.find("open \"\\\\?\\pci#" + baseId + "\"") == std::string::npos) continue;
            ++count;
            // Adds to the caller's number without resetting it; a caller that wants the count for
            // one identifier must start from zero.
            if (refused != nullptr && line.find("-> error") != std::string::npos) ++*refused;
        }
        return count;
    }

    testsupport::ScratchDir dir;
    std::string trace;
    testsupport::FakeClock clock;
    std::shared_ptr<sim::Machine> machine;
};

TEST_F(TransportsOnTheSimulator, PassThroughsAnswerTheEntryPointsResultUnchanged) {
    const std::string missing = address("GONE", "PHYSICAL_DRIVE", "CISS:0000004000000001");
    for (const std::string& target : {controllerA, missing}) {
        SCOPED_TRACE(target == missing ? "missing node" : "adapter node");
        // The simulated adapter opens but does not support these requests, giving 1, while the
        // missing node fails at the open, giving 2. The device classes must hand on either code as
        // it is.
        std::uint32_t expected = target == missing ? 2u : 1u;  // file not found, invalid function
        EveryTransport device(target, target);

        LogicalIOCommand blocks;
        std::uint8_t buffer[512];
        blocks.request()->data = buffer;
        blocks.request()->dataLength = sizeof buffer;
        EXPECT_FALSE(blocks.execute(device));
        EXPECT_EQ(blocks.request()->lowLevelStatus, expected);

        ATACommand ata;
        EXPECT_FALSE(ata.send(device));
        EXPECT_EQ(ata.lowLevelStatus(), expected);

        NVMECommand nvme;
        nvme.setTimeout(30);
        EXPECT_FALSE(nvme.execute(device));
        EXPECT_EQ(nvme.request()->timeout, 30u);
        EXPECT_EQ(nvme.lowLevelStatus(), expected);

        std::uint8_t pause[8] = {1};
        // The base has to be named, because several bases declare a send and an unqualified call
        // would be ambiguous.
        EXPECT_FALSE(device.ConcreteCSMIDevice::send(pause));
        EXPECT_FALSE(device.ConcreteCSMIDevice::send(nullptr));
    }
    // One node open per command that reached the layer.
    int refused = 0;
    // Logical block, ATA, NVMe and one CSMI command make four opens per target. The null CSMI
    // buffer adds none, so it is turned away before the node is opened, and no failed command is
    // tried a second time.
    EXPECT_EQ(opens("RAID-A", &refused), 4);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(opens("GONE", &refused), 4);
    // Still the count for GONE alone, because the first call added 0.
    EXPECT_EQ(refused, 4);
}

TEST_F(TransportsOnTheSimulator, AFailedControllerCommandIsNeverCached) {
    CommandCache::setEnabled(true);
    CommandCache::setDeviceCacheEnabled(true);
    discoverAdapters({controllerA});
    ConcreteBMICDevice controller(controllerA, 32, 128);
    // The second round is the real check: had the first failure been stored, the repeat would be
    // answered from the cache and the trace would show one open instead of two.
    for (int i = 0; i < 2; ++i) {
        IdentifyRead read;
        EXPECT_FALSE(read.execute(controller));
        EXPECT_FALSE(read.delivered());
    }
    EXPECT_EQ(opens("RAID-A"), 2);
    EXPECT_FALSE(CommandCache::hasCachedCommands(controllerA));
}

TEST_F(TransportsOnTheSimulator, TimingLinesNameTheCommandInTheirCategory) {
    // The log and the test share ownership of the streams, so the captured text stays readable
    // here after the log has been given them.
    auto bmicLines = std::make_shared<CapturedLog>();
    auto generalLines = std::make_shared<CapturedLog>();
    Common::addDebugOutputStream(Common::DebugBmic, bmicLines);
    Common::addDebugOutputStream(Common::DebugGeneral, generalLines);
    EveryTransport device(controllerA, controllerA);

    // First round with timing off. The same commands are sent again after it is switched on, so
    // the setting is the only difference between the two rounds.
    IdentifyRead read;
    device.ConcreteBMICDevice::send(read);
    LogicalIOCommand blocks;
    device.ConcreteLogicalIODevice::send(blocks);
    ATACommand ata;
    device.ConcreteATADevice::send(ata);
    std::uint8_t resume[8] = {};
    device.ConcreteCSMIDevice::send(resume);
    NVMECommand nvme;
    device.ConcreteNVMEDevice::send(nvme);
    EXPECT_EQ(timingLines(bmicLines->text), "");
    EXPECT_EQ(timingLines(generalLines->text), "");

    CommandTiming::setEnabledForTesting(true);
    device.ConcreteBMICDevice::send(read);
    device.ConcreteLogicalIODevice::send(blocks);
    device.ConcreteATADevice::send(ata);
    device.ConcreteCSMIDevice::send(resume);
    device.ConcreteNVMEDevice::send(nvme);

    // Matches for example " took 0.000125 seconds" with exactly six decimals. The sends fail on
    // this adapter, so the lines also show that a failed command is timed.
    const std::string seconds = " took [0-9]+\\.[0-9]{6} seconds\n";
    EXPECT_TRUE(std::regex_match(timingLines(bmicLines->text), std::regex("\\[[^\\]]*\\] BMIC Opcode 0x11" + seconds)))
        << bmicLines->text;
    // regex_match must cover the whole text, so an additional line, a missing one or a different
    // order fails. The four commands appear in the order they were sent, and the BMIC line must
    // not turn up here.
    EXPECT_TRUE(std::regex_match(timingLines(generalLines->text),
                                 std::regex("\\[[^\\]]*\\] Logical IO Command" + seconds +
                                            "\\[[^\\]]*\\] ATA Command" + seconds +
                                            "\\[[^\\]]*\\] CSMI Command" + seconds +
                                            "\\[[^\\]]*\\] NVME Command" + seconds)))
        << generalLines->text;
}

}  // namespace

namespace {

// Blocks of a logical drive and an NVMe identify, each through its
// transport to the simulated devices.
class PassThroughRoads : public ::testing::Test {
protected:
    // Installs a machine with devices behind its adapters, unlike the fixture above, so commands
    // can succeed. As there, the clock belongs to the fixture and is taken back in TearDown.
    void SetUp() override {
        Interface::SysMod::setIoRetryClock(&clock);
        std::string error;
        machine = sim::Machine::fromJson(
            R"({"adapters": [
              {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\ciss", "instanceId": "PCI\\CISS\\1",
               "devices": [{"kind": "raidController", "name": "ra",
                            "logicalDrives": [{"number": 0, "blocks": 64, "dataDrives": [0]}]}]},
              {"name": "nvme", "kind": "nvmeController", "interfacePath": "\\\\?\\nvme", "instanceId": "PCI\\NVME\\1",
               "devices": [{"kind": "nvmeDrive", "name": "nvme0", "model": "ZENTARO ZT960"}]}]})",
            error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
    }
    void TearDown() override {
        platform::resetStorageIo();
        Interface::SysMod::setIoRetryClock(nullptr);
    }

    // Builds an address whose node path must equal an interfacePath of the machine above: "ciss"
    // gives \\?\ciss. Inside this fixture's tests it hides the address helper of the same name
    // from cachetest.
    static std::string address(const std::string& adapter, const std::string& protocolAddress) {
        Interface::SysMod::DeviceAddressFields fields;
        fields[Interface::SysMod::FieldBaseId] = adapter + "-1";
        fields[Interface::SysMod::FieldNodePath] = "\\\\?\\" + adapter;
        fields[Interface::SysMod::FieldProtocol] = "0";
        fields[Interface::SysMod::FieldProtocolAddress] = protocolAddress;
        fields[Interface::SysMod::FieldParentProtocolAddress] = "CISS:0000000000000000";
        return Interface::SysMod::JoinDeviceAddress(fields);
    }

    testsupport::FakeClock clock;
    std::shared_ptr<sim::Machine> machine;
};

TEST_F(PassThroughRoads, ALogicalDriveKeepsTheBlocksWrittenThroughItsTransport) {
    ConcreteLogicalIODevice drive(address("ciss", "BMIC:0"));
    std::vector<std::uint8_t> written(1024), read(1024);
    // The values wrap at 256, so byte 37 is 259 - 256 = 3. The read buffer starts as zeros, so it
    // can equal this pattern only if the drive's data arrived.
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i * 7);

    LogicalIOCommand write;
    write.request()->direction = DataOut;
    write.request()->lba = 10;
    write.request()->data = written.data();
    write.request()->dataLength = static_cast<std::uint32_t>(written.size());
    EXPECT_TRUE(write.execute(drive));

    // A new command whose direction is left at its default, which has to mean a read for this to
    // work.
    LogicalIOCommand blocks;
    blocks.request()->lba = 10;
    blocks.request()->data = read.data();
    blocks.request()->dataLength = static_cast<std::uint32_t>(read.size());
    EXPECT_TRUE(blocks.execute(drive));
    EXPECT_EQ(read, written);

    // Past the end of the drive: delivered, but not done.
    blocks.request()->lba = 64;
    EXPECT_FALSE(blocks.execute(drive));
}

TEST_F(PassThroughRoads, AnNVMeIdentifyReachesTheDrive) {
    ConcreteNVMEDevice drive(address("nvme", ""));
    // Filled with 0x55, so an untouched buffer cannot pass for a reply.
    std::vector<std::uint8_t> data(4096, 0x55);
    NVMECommand identify;
    identify.request()->direction = DataIn;
    identify.request()->command[0] = 0x06;   // IDENTIFY
    // Byte 40 is the lowest byte of command dword 10, which carries the CNS value of an identify.
    identify.request()->command[40] = 0x01;  // CNS 01h: the controller
    identify.request()->data = data.data();
    identify.request()->dataLength = static_cast<std::uint32_t>(data.size());
    ASSERT_TRUE(identify.execute(drive));
    // The model number starts at byte 24 of the identify controller data. Twelve characters are
    // compared, so the final 0 of ZT960 is left out.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data[24]), 12), "ZENTARO ZT96");

    // The same command object is used again, so execute must replace the successful status of the
    // first run.
    identify.request()->command[0] = 0x7F;  // no such admin command
    EXPECT_FALSE(identify.execute(drive));
    EXPECT_NE(identify.commandStatus(), 0);
}

}  // namespace
