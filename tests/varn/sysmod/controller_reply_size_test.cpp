// Controller commands against the simulated RAID controller: the reply
// size learnt from a longer reply is used on the next send, as the CDBs in
// the simulator's trace show.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/logical_drive_command.h"
#include "varn/commands/reply_size.h"
#include "varn/sysmod/command_entry_points.h"
#include "varn/sysmod/device_address.h"

namespace {

using namespace Interface::SysMod;

// The reply lengths for 11h and 12h exceed what the first sends ask for (1024 and 3584), which
// forces a second send; 66h has no such entry. The interface path must match the node path built
// in SetUp.
const char* kServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\pci#ciss",
   "instanceId": "PCI\\VEN_1D5A&DEV_0A10\\1", "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "r4210", "firmwareVersion": "4.11",
                "pendingFirmwareVersion": "4.20", "logicalDrives": 2, "maxLogicalDrives": 64,
                "maxPhysicalDrives": 238, "vendorId": "KAVEL", "productId": "R4210",
                "serialNumber": "KVR4210A0001", "replyLengths": {"11h": 1536, "12h": 4096}}]}]})";

// A controller's transport over the BMIC entry point, keeping the learnt
// reply sizes as a controller's transport does.
class EntryPointController : public BMICDevice {
public:
    explicit EntryPointController(std::string address) : address_(std::move(address)) {}
    // This limit and the next repeat the maximums in kServer and have to be changed together with
    // them.
    std::uint16_t maxLogicalDrives() override { return 64; }
    std::uint16_t maxPhysicalDrives() override { return 238; }
    bool send(BmicCommand& command) override {
        // Succeeds only if the command was carried out and the device answered with status 0. A
        // command the controller refuses is thus a failure here, even though the exchange itself
        // worked.
        return Command::SendBMICCommand(address_, *command.request()) && command.request()->scsiStatus == 0;
    }
    // A command gets the size to ask for here and hands back a longer one through setReplySize.
    // Both use the same table, so what one command object learns serves the next one sent through
    // this controller.
    std::uint32_t replySize(std::uint8_t& opcode) override { return sizes.get(opcode); }
    void setReplySize(std::uint8_t& opcode, std::uint32_t& size) override { sizes.set(opcode, size); }

    // Public so that the tests can read the learnt sizes directly.
    BmicReplySizes sizes;

private:
    std::string address_;
};

class ControllerReplySize : public ::testing::Test {
protected:
    void SetUp() override {
        trace = dir.file("trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace);
        std::string error;
        machine = sim::Machine::fromJson(kServer, error);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use
        // controller without checking it for null.
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
        DeviceAddressFields fields;
        fields[FieldNodePath] = "\\\\?\\pci#ciss";
        fields[FieldProtocol] = "0";
        // The protocol address and its parent are the same because the commands go to the
        // controller itself, not to a device behind it.
        fields[FieldProtocolAddress] = fields[FieldParentProtocolAddress] = "CISS:0000000000000000";
        fields[FieldDeviceKind] = "ARRAY_CONTROLLER";
        controller = std::make_unique<EntryPointController>(JoinDeviceAddress(fields));
    }
    void TearDown() override {
        // The environment variable and the storage layer belong to the whole process, so both are
        // put back for the tests that follow.
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
    }

    // The CDBs the controller received, in order.
    std::vector<std::string> cdbs() {
        // The file is read from its start on each call, so the result covers the whole test so far
        // and not just the latest command.
        std::ifstream in(trace);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            auto at = line.find("  scsi r4210 cdb=");
            // The marker is 17 characters long, and a ten-byte CDB takes 29: twenty hex digits and
            // nine spaces.
            if (at != std::string::npos) out.push_back(line.substr(at + 17, 29));
        }
        return out;
    }

    testsupport::ScratchDir dir;
    std::string trace;
    std::shared_ptr<sim::Machine> machine;
    std::unique_ptr<EntryPointController> controller;
};

TEST_F(ControllerReplySize, IdentifyControllerLearnsTheLongerReplyAndSendsItNextTime) {
    SenseControllerCommand<IdentifyControllerTrait> first;
    ASSERT_TRUE(first.execute(*controller));
    EXPECT_EQ(controller->sizes.get(0x11), 1536u);
    // The probe asks for 1024 bytes (0400h), the second send for 1536 (0600h).
    std::vector<std::string> expected = {"26 00 00 00 00 00 11 04 00 00", "26 00 00 00 00 00 11 06 00 00"};
    EXPECT_EQ(cdbs(), expected);

    ASSERT_EQ(first.dataLength(), 1536u);
    const std::uint8_t* reply = first.data();
    // The version is cut out by length, four characters from byte 5, because the next field starts
    // right behind it at byte 9.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply + 5), 4), "4.11");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply + 9), 4), "4.20");
    EXPECT_EQ(reply[0], 2);
    // Two-byte numbers in the reply have their low byte first, so 40h 00h reads as 64. The length
    // in the CDB is the other way round, high byte first: 06 00 for 1536.
    EXPECT_EQ(reply[152] | reply[153] << 8, 64);
    EXPECT_EQ(reply[156] | reply[157] << 8, 238);
    EXPECT_EQ(reply[196] | reply[197] << 8, 1536);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply + 200), 5), "KAVEL");

    // A new command object, so the 1536 bytes it asks for can only come from the controller's
    // table. One CDB is added, not two, as no probe is needed any more.
    SenseControllerCommand<IdentifyControllerTrait> second;
    ASSERT_TRUE(second.execute(*controller));
    expected.push_back("26 00 00 00 00 00 11 06 00 00");
    EXPECT_EQ(cdbs(), expected);
}

TEST_F(ControllerReplySize, SubsystemInformationCarriesTheSerialNumberAndKeepsItsLength) {
    SenseControllerCommand<SenseSubsystemInformationTrait> subsystem;
    ASSERT_TRUE(subsystem.execute(*controller));
    EXPECT_EQ(controller->sizes.get(0x66), 2048u);
    // The first send already asks for 2048 bytes (0800h) and the reply is no longer than that, so
    // there is no second send.
    EXPECT_EQ(cdbs(), std::vector<std::string>{"26 00 00 00 00 00 66 08 00 00"});
    // Read up to the terminating null, so this relies on the reply holding one after the serial
    // number.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(subsystem.data() + 44)), "KVR4210A0001");
}

TEST_F(ControllerReplySize, LogicalDriveStatusProbesOnALargeControllerAndSendsAgain) {
    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(1);
    ASSERT_TRUE(status.execute(*controller));
    EXPECT_EQ(controller->sizes.get(0x12), 4096u);
    // Logical drive 1 in bytes 1 and 9; 3584 (0E00h) then 4096 (1000h).
    std::vector<std::string> expected = {"26 01 00 00 00 00 12 0E 00 00", "26 01 00 00 00 00 12 10 00 00"};
    EXPECT_EQ(cdbs(), expected);

    // A logical drive the controller does not have is refused.
    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> missing(5);
    EXPECT_FALSE(missing.execute(*controller));
    // Sense key 5 is ILLEGAL REQUEST and additional sense code 24h is INVALID FIELD IN CDB. The
    // command keeps both after the failed execute.
    EXPECT_EQ(missing.senseKey(), 5);
    EXPECT_EQ(missing.asc(), 0x24);
}

}  // namespace
