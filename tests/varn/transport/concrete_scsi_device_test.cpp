// The SCSI transport on the simulated machine: SCSI commands through the
// command cache to devices behind a CISS controller, SMP requests to an
// expander behind a CSMI adapter, the SIS single-byte command, bus rescans.
#include "varn/transport/concrete_scsi_device.h"

#include <gtest/gtest.h>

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
#include "sim/storage/storage_stack.h"
#include "simulated_machine_test.h"
#include "varn/commands/scsi_command.h"
#include "varn/commands/smp_command.h"
#include "varn/common/debug_log.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/device_node.h"
#include "varn/transport/command_cache.h"
#include "varn/transport/command_timing.h"

namespace {

using sim::storage::ScsiExchange;
using testsupport::CapturedLog;

// The ciss and sis adapters come with a controller device, while pqi starts without one. SetUp
// adds the two logical drives to ciss and the expander to pqi at run time, so that the tests can
// hold on to the targets.
const char* kServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\ciss", "instanceId": "PCI\\CISS\\1",
   "devices": [{"kind": "raidController", "name": "ciss-ctrl"}]},
  {"name": "pqi", "kind": "csmiHba", "interfacePath": "\\\\?\\pqi", "instanceId": "PCI\\PQI\\1"},
  {"name": "sis", "kind": "sisController", "interfacePath": "\\\\?\\sis", "instanceId": "PCI\\SIS\\1",
   "devices": [{"kind": "raidController", "name": "sis-ctrl", "scsiAddress": "0:6:0"}]}]})";

// The adapter name supplies both the base id and the node path: "ciss" gives "ciss-1" and
// \\?\ciss. The path has to equal the interfacePath in kServer once the JSON escapes are removed.
// The parent protocol address is the same for every adapter and kind.
std::string address(const std::string& adapter, const std::string& protocol, const std::string& protocolAddress,
                    const std::string& kind, const std::string& deviceNumber = "") {
    Interface::SysMod::DeviceAddressFields fields;
    fields[Interface::SysMod::FieldBaseId] = adapter + "-1";
    fields[Interface::SysMod::FieldNodePath] = "\\\\?\\" + adapter;
    fields[Interface::SysMod::FieldProtocol] = protocol;
    fields[Interface::SysMod::FieldProtocolAddress] = protocolAddress;
    fields[Interface::SysMod::FieldParentProtocolAddress] = "CISS:0000000000000000";
    fields[Interface::SysMod::FieldDeviceKind] = kind;
    fields[Interface::SysMod::FieldDeviceNumber] = deviceNumber;
    return Interface::SysMod::JoinDeviceAddress(fields);
}

// cacheController() hands this same string to the command cache. Its protocol address equals the
// parent protocol address that address() writes into the drives below.
const std::string controller = address("ciss", "0", "CISS:0000000000000000", "ARRAY_CONTROLLER");
// Two local logical drives of the controller, addressed by number.
const std::string drive1 = address("ciss", "0", "BMIC:1", "LOCAL_LOGICAL_DRIVE", "1");
const std::string drive2 = address("ciss", "0", "BMIC:2", "LOCAL_LOGICAL_DRIVE", "2");

// A logical drive: INQUIRY answers its number and how often it was asked;
// MODE SENSE(6) is refused with ILLEGAL REQUEST, INVALID FIELD IN CDB.
class LogicalDriveTarget : public sim::storage::ScsiTarget {
public:
    explicit LogicalDriveTarget(std::uint8_t number) : number_(number) {}
    void execute(ScsiExchange& e) override {
        // Counted before the operation code is looked at, so refused commands count too.
        ++commands;
        if (e.cdb[0] == 0x1A) {
            e.status = sim::storage::kScsiCheckCondition;
            // Fixed format sense data: byte 2 holds the sense key 0x05, byte 12 the additional
            // sense code 0x24 and byte 13 its qualifier 0x00. The check condition test reads the
            // first two back through senseKey() and asc().
            e.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00};
            return;
        }
        // The reply always fills the allocation length. The first INQUIRY of 36 bytes to drive 2
        // gives 1 followed by thirty-five bytes of 2. Byte 0 tells a fresh reply from a cached
        // one, the others tell the drives apart. With a zero allocation there is no byte 0 to
        // write.
        e.dataIn.assign(e.allocation, number_);
        if (!e.dataIn.empty()) e.dataIn[0] = static_cast<std::uint8_t>(commands);
    }
    int commands = 0;

private:
    std::uint8_t number_;
};

// An expander answering REPORT GENERAL with 40 bytes and the given result.
class ExpanderTarget : public sim::storage::SmpTarget {
public:
    void execute(sim::storage::SmpExchange& e) override {
        // The four header bytes are the response frame type, the echoed function, the function
        // result and the length in four-byte words: 0x0A words are the 40 payload bytes. at(1)
        // throws if the request is shorter than two bytes.
        e.response = {0x41, e.request.at(1), result, 0x0A};
        // 4 header bytes and 40 of payload make 44; resize() keeps the header and fills only the
        // new bytes with 0x11.
        e.response.resize(44, 0x11);
    }
    // Tests change this between requests; 0 accepts, and any value set here is returned in byte 2
    // of the next response.
    std::uint8_t result = 0;
};

// A SCSI read of any CDB into its own buffer.
class RawRead : public ScsiCommand {
public:
    RawRead(std::vector<std::uint8_t> cdb, std::uint32_t length) : cdb_(std::move(cdb)), data(length) {}
    // The transfer goes straight into data, so the command object must live and data must keep its
    // size until transmit() returns.
    bool send(SCSIDevice& device) override {
        return transmit(device, cdb_.data(), static_cast<std::uint8_t>(cdb_.size()), DataIn, data.data(),
                        static_cast<std::uint32_t>(data.size()));
    }

private:
    std::vector<std::uint8_t> cdb_;

public:
    std::vector<std::uint8_t> data;
};

// The allocation length in CDB byte 4 and the buffer length are both 36; change them together.
RawRead inquiry() { return RawRead({0x12, 0, 0, 0, 36, 0}, 36); }

// REPORT GENERAL (function 00h) to the expander at its SAS address.
class ReportGeneral : public SMPCommand {
public:
    // The request refers to this object's own response array. A copied ReportGeneral would still
    // have its request refer to the array of the original, so use each one in place.
    ReportGeneral() {
        request_.frameType = 0x40;
        request_.function = 0x00;
        // Gives 0x50 to 0x57, the SAS address under which SetUp places the expander.
        for (int i = 0; i < 8; ++i) request_.sasAddress[i] = static_cast<std::uint8_t>(0x50 + i);
        request_.response = response;
        request_.responseLength = sizeof response;
    }
    // Receives the payload without the four-byte header: after an accepted request, byte 0 is the
    // filler 0x11 and not the frame type 0x41. The 64 bytes leave room for the 40 that are sent.
    std::uint8_t response[64] = {};
};

class ScsiTransport : public transporttest::SimulatedMachineTest {
protected:
    ScsiTransport() : SimulatedMachineTest(kServer) {}

    void SetUp() override {
        Common::resetDebugLogForTesting();
        SimulatedMachineTest::SetUp();
        // A fatal assertion in the base SetUp() only leaves that function. Without this check the
        // code below would go on to use a machine that may not have been set up.
        if (HasFatalFailure()) return;
        for (std::uint8_t number : {1, 2}) {
            auto drive = std::make_shared<LogicalDriveTarget>(number);
            sim::storage::PlacedDevice placed;
            placed.name = "ld" + std::to_string(number);
            // Drive 1 sits at LUN 01 00 00 40 00 00 00 00, while the tests address it as BMIC:1.
            // The transport has to bring the two together for a command to reach the target.
            placed.lunAddress = sim::storage::LunAddress{number, 0, 0, 0x40, 0, 0, 0, 0};
            placed.scsi = drive;
            machine->storage().findAdapter("ciss")->devices().add(std::move(placed));
            // The test shares ownership with the machine to read the counters later. Number 1 is
            // at index 0.
            drives.push_back(drive);
        }
        expander = std::make_shared<ExpanderTarget>();
        sim::storage::PlacedDevice placed;
        placed.name = "expander";
        // The same eight bytes as in the protocol address CISS:5051525354555657 used by the tests.
        placed.sasAddress = sim::storage::SasAddress{0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57};
        placed.smp = expander;
        machine->storage().findAdapter("pqi")->devices().add(std::move(placed));
    }
    void TearDown() override {
        // The timing switch and the debug log are global and would otherwise carry over into the
        // next test.
        CommandTiming::setEnabledForTesting(false);
        SimulatedMachineTest::TearDown();
        Common::resetDebugLogForTesting();
    }

    // Both switches are turned on first, then a discovery callback supplies the controller as the
    // one RAID adapter in place of a real search. The four lists only satisfy the signature;
    // nothing reads them afterwards.
    void cacheController() {
        CommandCache::setEnabled(true);
        CommandCache::setDeviceCacheEnabled(true);
        CommandCache::AddressList raid, csmi, nvme, other;
        CommandCache::discoverStorageAdapters(raid, csmi, nvme, other, [](auto& r, auto&, auto&, auto&) {
            r.assign({controller});
            return 1u;
        });
    }

    // Reads the trace file from the start on each call, so a match may come from any earlier step
    // of the test. A file that cannot be opened gives false.
    bool traced(const std::string& text) const {
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    std::vector<std::shared_ptr<LogicalDriveTarget>> drives;
    std::shared_ptr<ExpanderTarget> expander;
};

TEST_F(ScsiTransport, TwoLogicalDrivesOfACachedControllerKeepTheirOwnReplies) {
    cacheController();
    ConcreteSCSIDevice one(drive1), two(drive2);
    RawRead first = inquiry(), second = inquiry(), again = inquiry();
    ASSERT_TRUE(first.execute(one));
    ASSERT_TRUE(second.execute(two));
    ASSERT_TRUE(again.execute(one));
    // Three inquiries went out but each drive saw one: the third was answered from the cache. The
    // second was not, although its CDB equals the first and both drives share a controller.
    EXPECT_EQ(drives[0]->commands, 1);
    EXPECT_EQ(drives[1]->commands, 1);
    EXPECT_EQ(first.data[1], 1);
    EXPECT_EQ(second.data[1], 2);
    EXPECT_EQ(again.data, first.data);

    // Skip lookup reaches the drive.
    RawRead fresh = inquiry();
    fresh.setSkipCacheLookup(true);
    ASSERT_TRUE(fresh.execute(one));
    EXPECT_EQ(drives[0]->commands, 2);
    // Byte 0 is the drive's own count, so 2 proves a new reply and not the stored one.
    EXPECT_EQ(fresh.data[0], 2);
}

TEST_F(ScsiTransport, ACheckConditionIsDeliveredButFails) {
    ConcreteSCSIDevice one(drive1);
    RawRead modeSense({0x1A, 0, 0x3F, 0, 0xFF, 0}, 255);
    EXPECT_FALSE(modeSense.send(one));  // one transmission through the transport
    // A low-level status of 0 with SCSI status 2 means that the transport worked and the drive
    // refused; send() is false all the same.
    EXPECT_EQ(modeSense.request()->lowLevelStatus, 0u);
    EXPECT_EQ(modeSense.request()->scsiStatus, 2);
    EXPECT_FALSE(modeSense.execute(one));
    EXPECT_TRUE(modeSense.delivered());
    EXPECT_EQ(modeSense.senseKey(), 5);
    EXPECT_EQ(modeSense.asc(), 0x24);
}

TEST_F(ScsiTransport, SMPRequestsAnswerTheEntryPointsResult) {
    const std::string expanderAddress = address("pqi", "4", "CISS:5051525354555657", "EXPANDER");
    ConcreteSCSIDevice device(expanderAddress);
    ReportGeneral accepted;
    EXPECT_TRUE(accepted.execute(device));
    EXPECT_EQ(accepted.request()->function, 0x00);
    EXPECT_EQ(accepted.response[0], 0x11);

    // A refused request was still delivered: the transport says so, the
    // command judges the function result.
    expander->result = 0x02;
    ReportGeneral refused;
    // Calling sendSMP() directly shows the transport's answer alone; execute() below sends the
    // same request and turns the function result 0x02 into a failure.
    EXPECT_TRUE(device.sendSMP(refused));
    EXPECT_EQ(refused.request()->functionResult, 0x02);
    EXPECT_FALSE(refused.execute(device));

    // Not an SMP road: the entry point's failure.
    ConcreteSCSIDevice drive(drive1);
    ReportGeneral undelivered;
    EXPECT_FALSE(drive.sendSMP(undelivered));
}

TEST_F(ScsiTransport, TheOtherOperations) {
    ConcreteSCSIDevice device(controller);
    EXPECT_FALSE(device.reservedQuery());
    EXPECT_TRUE(device.rescanBus());
    EXPECT_TRUE(traced("ciss code=0x0004101C"));

    struct Case {
        const char* protocol;
        const char* kind;
        bool expander;
    };
    // The kind alone does not decide: EXPANDER counts with protocol 1 or 4 but not with 0, and
    // protocol 1 does not make a SEP an expander.
    const Case cases[] = {{"1", "EXPANDER", true}, {"4", "EXPANDER", true}, {"0", "EXPANDER", false},
                          {"1", "SEP", false}};
    for (const Case& c : cases)
        EXPECT_EQ(ConcreteSCSIDevice(address("pqi", c.protocol, "", c.kind)).isExpander(), c.expander)
            << c.protocol << " " << c.kind;

    // 0:6:0 is the scsiAddress of sis-ctrl in kServer.
    ConcreteSCSIDevice sis(address("sis", "2", "SCSI:0:6:0", "ARRAY_CONTROLLER"));
    EXPECT_TRUE(sis.sendSIS(0x5A));
    EXPECT_TRUE(traced("sis byte 0x5A"));
    EXPECT_FALSE(device.sendSIS(0x5A));  // the CISS driver has no SIS interface
}

TEST_F(ScsiTransport, TimingLinesNameTheOperationCodeAndTheFunction) {
    auto lines = std::make_shared<CapturedLog>();
    Common::addDebugOutputStream(Common::DebugGeneral, lines);
    CommandTiming::setEnabledForTesting(true);
    ConcreteSCSIDevice drive(drive1);
    RawRead read = inquiry();
    read.send(drive);
    ConcreteSCSIDevice expanderDevice(address("pqi", "4", "CISS:5051525354555657", "EXPANDER"));
    ReportGeneral general;
    expanderDevice.sendSMP(general);
    // These two calls are made so that the match below can show that they write no timing line.
    drive.sendSIS(1);
    drive.rescanBus();

    const std::string seconds = " took [0-9]+\\.[0-9]{6} seconds\n";
    // regex_match has to cover the whole text, so an additional line fails the test as surely as a
    // missing one. The time needs exactly six decimals.
    EXPECT_TRUE(std::regex_match(cachetest::timingLines(lines->text),
                                 std::regex("\\[[^\\]]*\\] SCSI Command 0x12" + seconds +
                                            "\\[[^\\]]*\\] SMP Command 0x00" + seconds)))
        << lines->text;
}

}  // namespace
