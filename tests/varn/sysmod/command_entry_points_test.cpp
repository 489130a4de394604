/*
 * Checks the functions that take a device address, open its node, send one request and close the
 * node again. Each test loads a simulated machine from an example file or inline JSON, calls an
 * entry point and then reads three witnesses: the status fields of the request, the captured debug
 * log and the trace of opens, I/O controls and closes. Faults declared in the scenario produce
 * open errors and busy answers, and a fake clock measures the retry pauses. The retry memory,
 * debug log, storage backend and clock are process-wide, so the fixture resets them around each
 * test.
 */
#include "sim_trace.h"
#include "varn/sysmod/command_entry_points.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "fake_clock.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/reply_hook.h"
#include "sim/storage/storage_stack.h"
#include "varn/commands/bmic_command.h"
#include "varn/commands/exhausted_retries.h"
#include "varn/common/debug_log.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/device_node.h"

namespace {

using testsupport::simTraceLines;
using namespace Interface::SysMod;

// Has to be the path of an adapter in the example scenario storage-adapter.json, as the tests that
// load that file expect this node to open.
const std::string kExamplePath =
    "\\\\?\\pci#ven_1d5a&dev_1440&subsys_04401d5a&rev_01#4&2c5b5b58&0&0010#{2accfe60-c130-11d2-b082-00a0c91efb8b}";

using testsupport::CapturedLog;

// By default the device and its parent have the same protocol address, as for the controller
// itself. Tests of the parent's log line pass two different ones.
std::string addressOf(const std::string& path, const std::string& protocol = "0",
                      const std::string& protocolAddress = "CISS:0000000000000000",
                      const std::string& parentAddress = "CISS:0000000000000000") {
    DeviceAddressFields fields;
    fields[FieldNodePath] = path;
    fields[FieldProtocol] = protocol;
    fields[FieldProtocolAddress] = protocolAddress;
    fields[FieldParentProtocolAddress] = parentAddress;
    fields[FieldDeviceKind] = "ARRAY_CONTROLLER";
    return JoinDeviceAddress(fields);
}

// A controller transport that sends through the BMIC entry point.
class EntryPointController : public BMICDevice {
public:
    // Keeps only the address. No node is held open between commands, since the entry point opens
    // one for each send.
    explicit EntryPointController(std::string address) : address_(std::move(address)) {}
    // Zero drives and empty reply-size functions are enough here, because the test using this
    // class only looks at how a failed send is reported.
    std::uint16_t maxLogicalDrives() override { return 0; }
    std::uint16_t maxPhysicalDrives() override { return 0; }
    // A command counts as sent only if the entry point delivered it and the SCSI status is 0. On a
    // failed open the low-level status is left in the request, where the command can read it.
    bool send(BmicCommand& command) override {
        return Command::SendBMICCommand(address_, *command.request()) && command.request()->scsiStatus == 0;
    }
    std::uint32_t replySize(std::uint8_t&) override { return 0; }
    void setReplySize(std::uint8_t&, std::uint32_t&) override {}

private:
    std::string address_;
};

// Unlike a fixture with one fixed server, this one leaves the machine to each test, which must
// call loadFile() or stackOf() before it uses an entry point.
class EntryPoints : public ::testing::Test {
protected:
    void SetUp() override {
        Common::resetDebugLogForTesting();
        log = std::make_shared<CapturedLog>();
        // The mask has every bit but the sign bit set, so lines of all the categories used here
        // reach the capture.
        Common::addDebugOutputStream(0x7FFFFFFF, log);
        setIoRetryClock(&clock);
        // Paths that stayed busy are remembered beyond a single call. Several tests use the same
        // short paths, so a leftover entry would cut the retries of the next test to one try.
        ExhaustedRetries::clear();
        trace = dir.file("trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace);
    }
    void TearDown() override {
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::unsetEnv("CORVEX_SIM_SERVER");
        platform::resetStorageIo();
        // The clock belongs to the fixture and must not be reachable through the global pointer
        // after the fixture is gone.
        setIoRetryClock(nullptr);
        ExhaustedRetries::clear();
        Common::resetDebugLogForTesting();
    }

    // The scenario file named by CORVEX_SIM_SERVER, as the product loads it.
    void loadFile(const std::string& path) {
        // The variable has to be set before the reset, so that the backend is chosen anew with the
        // scenario in place. The check on the backend's name forces that choice at once.
        platform::setEnv("CORVEX_SIM_SERVER", path);
        platform::resetStorageIo();
        EXPECT_STREQ(platform::storageIo().backendName(), "simulated");
    }

    // Takes a file path unless isText is set, in which case the argument is the JSON itself. The
    // machine is kept in the fixture, so the returned reference stays valid until the test ends or
    // calls this again.
    sim::storage::StorageStack& stackOf(const std::string& scenarioText, bool isText = false) {
        std::string error;
        machine = isText ? sim::Machine::fromJson(scenarioText, error) : sim::Machine::fromFile(scenarioText, error);
        EXPECT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
        return machine->storage();
    }

    testsupport::ScratchDir dir;
    std::string trace;
    testsupport::FakeClock clock;
    std::shared_ptr<CapturedLog> log;
    std::shared_ptr<sim::Machine> machine;
};

TEST_F(EntryPoints, AKnownPathOpensForOneCallAndCloses) {
    loadFile(std::string(CORVEX_SOURCE_DIR) + "/examples/servers/storage-adapter.json");
    EXPECT_TRUE(Command::RescanBus(addressOf(kExamplePath)));
    EXPECT_EQ(log->count("Error opening node"), 0);
    EXPECT_EQ(log->count("Sent IOCTL_SCSI_RESCAN_BUS to controller"), 1);
    auto got = simTraceLines(trace);
    // One call leaves exactly three lines: open, one I/O control, close.
    ASSERT_EQ(got.size(), 3u);
    // 0xC0000000 is the generic read and write access of Windows; the node is opened for both.
    EXPECT_NE(got[0].find("access=0xC0000000 -> handle"), std::string::npos) << got[0];
    EXPECT_NE(got[1].find("embedded-array code=0x0004101C"), std::string::npos) << got[1];
    EXPECT_NE(got[2].find("close"), std::string::npos);

    // A worker that fails still leaves the node closed: the example's
    // adapter has no driver interface, so the CISS request is refused.
    BMICRequest request{};
    EXPECT_FALSE(Command::SendBMICCommand(addressOf(kExamplePath), request));
    // The driver's refusal arrives in the request itself, and the return value only says that it
    // failed.
    EXPECT_EQ(request.lowLevelStatus, platform::kErrorInvalidFunction);
    got = simTraceLines(trace);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_NE(got[3].find("open"), std::string::npos);
    EXPECT_NE(got[4].find("signature=TVKCISS function=0x00000002"), std::string::npos) << got[4];
    EXPECT_NE(got[5].find("close"), std::string::npos);
}

TEST_F(EntryPoints, AnUnknownPathGivesError2AndOneDebugLine) {
    auto& stack = stackOf(std::string(CORVEX_SOURCE_DIR) + "/examples/servers/storage-adapter.json");
    const std::string missing = "\\\\?\\pci#ven_1d5a&dev_1439#gone";
    BMICRequest bmic{};
    EXPECT_FALSE(Command::SendBMICCommand(addressOf(missing), bmic));
    EXPECT_EQ(bmic.lowLevelStatus, 2u);
    // The log line carries the path exactly as it stands in the address and the error as eight
    // hexadecimal digits.
    EXPECT_EQ(log->count("Error opening node (" + missing + "). Code: 0x00000002"), 1);

    Command::SCSIRequest scsi;
    // A value that no outcome here produces, so the 2 read afterwards must have been written by
    // the call.
    scsi.lowLevelStatus = 77;
    EXPECT_FALSE(Command::SendSCSICommand(addressOf(missing), scsi));
    EXPECT_EQ(scsi.lowLevelStatus, 2u);
    EXPECT_FALSE(Command::SendCSMICommand(addressOf(missing), 1));
    EXPECT_FALSE(Command::SendSISCommand(addressOf(missing), 1));
    EXPECT_FALSE(Command::RescanBus(addressOf(missing)));
    EXPECT_FALSE(Command::RescanBus(addressOf("")));  // an empty field 4 fails the same way
    // One line per attempt: BMIC, SCSI, CSMI, SIS and two rescans.
    EXPECT_EQ(log->count("Error opening node"), 6);
    EXPECT_EQ(stack.openNodeCount(), 0u);
    // A failed open ends the call, so no I/O control may appear in the trace.
    for (const auto& line : simTraceLines(trace)) EXPECT_EQ(line.find("ioctl"), std::string::npos) << line;
}

TEST_F(EntryPoints, AnOpenFailureReachesTheBmicCommandsStatus) {
    stackOf(R"({"adapters": [{"name": "a", "interfacePath": "\\\\?\\a", "instanceId": "PCI\\A\\1",
               "faults": [{"on": "open", "error": 5}]}]})",
            true);
    // The error passes through three layers: the entry point writes 5 into the request, the
    // transport answers false, and the command reports 5 with the status string for a
    // communication error.
    EntryPointController controller(addressOf("\\\\?\\a"));
    BmicCommand command;
    // The command has a clock of its own for its retries, apart from the one set by
    // setIoRetryClock().
    command.setClock(clock);
    EXPECT_FALSE(command.execute(controller));
    // Not delivered is more than failed: the request did not get as far as the controller.
    EXPECT_FALSE(command.delivered());
    EXPECT_EQ(command.lowLevelStatus(), 5u);
    EXPECT_EQ(command.statusString(), "ATTR_VALUE_STATUS_COMMUNICATION_ERROR");
    EXPECT_EQ(log->count("Error opening node (\\\\?\\a). Code: 0x00000005"), 1);
}

TEST_F(EntryPoints, BusyAnswersAreRetriedOnTheClock) {
    auto& stack = stackOf(R"({"adapters": [
        {"name": "a", "interfacePath": "\\\\?\\a", "instanceId": "PCI\\A\\1",
         "faults": [{"on": "ioctl", "error": 170, "count": 4}]},
        {"name": "b", "interfacePath": "\\\\?\\b", "instanceId": "PCI\\B\\1",
         "faults": [{"on": "ioctl", "error": "busy"}]}]})",
                          true);
    // The fault covers the first four I/O controls, so the fifth try succeeds after four pauses.
    EXPECT_TRUE(Command::RescanBus(addressOf("\\\\?\\a")));
    EXPECT_EQ(clock.sleeps(), 4u);
    // The pause doubles from one second: 1 + 2 + 4 + 8 make 15 seconds.
    EXPECT_EQ(clock.monotonicMs(), 1000u + 2000u + 4000u + 8000u);

    // A fresh clock, so the sleeps and the time of the second node count from zero.
    testsupport::FakeClock always;
    setIoRetryClock(&always);
    EXPECT_FALSE(Command::RescanBus(addressOf("\\\\?\\b")));
    EXPECT_EQ(always.sleeps(), 9u);
    // Ten tries have nine pauses between them. The four doubling ones take 15 seconds, and the
    // other five share the remaining 50, which fits a ceiling of 10 seconds each.
    EXPECT_EQ(always.monotonicMs(), 65000u);
    int busy = 0;
    for (const auto& line : simTraceLines(trace))
        if (line.find(" b code=0x0004101C") != std::string::npos && line.find("error 170") != std::string::npos) ++busy;
    // Nine pauses and ten tries: there is no pause after the last one.
    EXPECT_EQ(busy, 10);
    EXPECT_EQ(stack.openNodeCount(), 0u);

    // Busy through a whole budget, the node is not waited on again: each
    // later control is tried once. The other node, ready again within its
    // budget, keeps its budget.
    EXPECT_FALSE(Command::RescanBus(addressOf("\\\\?\\b")));
    EXPECT_FALSE(Command::RescanBus(addressOf("\\\\?\\b")));
    // Neither of the two extra calls slept, so the number is still that of the first budget.
    EXPECT_EQ(always.sleeps(), 9u);
    busy = 0;
    for (const auto& line : simTraceLines(trace))
        if (line.find(" b code=0x0004101C") != std::string::npos && line.find("error 170") != std::string::npos) ++busy;
    // The ten tries of the first call and one for each of the two later ones.
    EXPECT_EQ(busy, 12);
    // The memory is kept by node path, so one busy adapter does not shorten the retries of
    // another.
    EXPECT_TRUE(ExhaustedRetries::contains("\\\\?\\b"));
    EXPECT_FALSE(ExhaustedRetries::contains("\\\\?\\a"));

    // The caller of one I/O control sees the busy answer.
    DeviceAddressFields fields;
    SplitDeviceAddress(addressOf("\\\\?\\b"), fields);
    DeviceNode node(fields, false);
    ASSERT_TRUE(node.isOpen());
    std::uint32_t returned = 0, error = 0;
    // The last argument is the number of tries. With 1 the call returns after the first busy
    // answer, and the caller gets that error in its own variable.
    EXPECT_FALSE(DeviceIoControlWithRetry(node, platform::kIoctlScsiRescanBus, nullptr, 0, nullptr, 0,
                                          returned, error, 1));
    EXPECT_EQ(error, platform::kErrorBusy);
}

// What the busy rule remembers of a node is for a node that stays busy: any
// other answer frees it and its next controls get a whole budget; only the
// control that stayed busy (a miniport request by its interface and
// function) is tried once until the driver answers it otherwise.
TEST_F(EntryPoints, ANodeThatAnswersAgainGetsAWholeBudgetAgain) {
    // The first fault keeps one CSMI function busy for good. The second lets one rescan through,
    // then answers the next three with busy, so the test can see whether the node has regained its
    // budget.
    stackOf(R"({"adapters": [{"name": "a", "interfacePath": "\\\\?\\a", "instanceId": "PCI\\A\\1",
         "faults": [{"on": "ioctl", "error": "busy", "controlCode": "0x4D008", "signature": "CSMISAS", "function": 37},
                    {"on": "ioctl", "error": "busy", "controlCode": "0x4101C", "after": 1, "count": 3}]}]})",
            true);
    const std::string a = addressOf("\\\\?\\a", "3", "CSMI:0:5000B5A0A0000001");
    // Counts over the whole trace, so the numbers below are running totals and not the tries of
    // the latest call.
    const auto tries = [this](const char* what) {
        int n = 0;
        for (const auto& line : simTraceLines(trace))
            if (line.find(what) != std::string::npos) ++n;
        return n;
    };
    // Function 37 of the fault as the trace prints it, in hexadecimal.
    const char kPause[] = "function=0x00000025";
    EXPECT_FALSE(Command::SendCSMICommand(a, 1));  // busy through its whole budget
    EXPECT_EQ(tries(kPause), 10);
    EXPECT_EQ(clock.sleeps(), 9u);
    EXPECT_FALSE(Command::SendCSMICommand(a, 1));  // the node stays busy: once
    EXPECT_EQ(tries(kPause), 11);
    EXPECT_TRUE(Command::RescanBus(a));            // once, and answered: the node is free
    EXPECT_EQ(tries("code=0x0004101C"), 1);
    // The answered rescan freed the node, yet this request adds just one try, from 11 to 12. The
    // two memories are separate: one for the node and one for the control that used up a budget.
    EXPECT_FALSE(Command::SendCSMICommand(a, 1));  // the control that stayed busy: still once
    EXPECT_EQ(tries(kPause), 12);
    EXPECT_TRUE(Command::RescanBus(a));            // busy three times: a whole budget again
    // One try from the first rescan and four from this one: three busy and the fourth answered.
    // With a single try the call would have failed.
    EXPECT_EQ(tries("code=0x0004101C"), 1 + 4);
    // Nine pauses from the first CSMI call and three from the last rescan. The calls that were
    // tried once add none.
    EXPECT_EQ(clock.sleeps(), 9u + 3u);
}

// A busy answer may leave anything in a buffer that holds both the request
// and its reply: the retry sends the request as it was first sent.
TEST_F(EntryPoints, ABusyRetrySendsTheFirstRequestAgain) {
    struct ScribblingBusyAnswer : sim::storage::ReplyHook {
        std::vector<std::vector<std::uint8_t>> requests;
        // Copies the request as it goes in, before the answer is written over the same memory. A
        // stored pointer would show the later contents.
        void request(const sim::storage::IoControl& control) override {
            requests.emplace_back(control.in, control.in + control.inSize);
        }
        bool ioControl(sim::storage::IoControl& control, bool ok) override {
            // The request was recorded before this runs, so the size is 1 during the first try.
            // Only that try is turned into a busy answer, and the second keeps whatever the
            // simulated driver gives.
            if (requests.size() > 1) return ok;
            // Input and output are the same buffer in this test, so this destroys the request in
            // the caller's memory. Without a saved copy the retry would send 64 bytes of A5.
            std::fill(control.out, control.out + control.outSize, 0xA5);
            control.error = platform::kErrorBusy;
            return false;
        }
    } hook;
    stackOf(R"({"adapters": [{"name": "a", "interfacePath": "\\\\?\\a", "instanceId": "PCI\\A\\1"}]})", true);
    // The scenario declares the path with a small letter; the node opens all the same, so paths
    // are matched without regard to case.
    DeviceNode node(std::string("\\\\?\\A"), false);
    ASSERT_TRUE(node.isOpen());
    std::vector<std::uint8_t> buffer(64);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i);
    // A copy to compare with, as the buffer itself is overwritten by the reply.
    const std::vector<std::uint8_t> sent = buffer;
    std::uint32_t returned = 0, error = 0;
    sim::storage::setReplyHook(&hook);
    // Three tries are allowed but two suffice, since the second answer is not busy. The result is
    // not checked: what matters is what was sent.
    DeviceIoControlWithRetry(node, platform::kIoctlScsiMiniport, buffer.data(), 64, buffer.data(), 64,
                             returned, error, 3);
    // The hook is a local object, so it is taken out before the assertion below could leave the
    // function.
    sim::storage::setReplyHook(nullptr);
    ASSERT_EQ(hook.requests.size(), 2u);
    EXPECT_EQ(hook.requests[0], sent);
    EXPECT_EQ(hook.requests[1], sent);
}

TEST_F(EntryPoints, OtherErrorsAreNotRetried) {
    stackOf(R"({"adapters": [{"name": "a", "interfacePath": "\\\\?\\a", "instanceId": "PCI\\A\\1"}]})", true);
    // The second argument asks for read-only access, which the first trace line shows as
    // 0x80000000 at the end of this test.
    DeviceNode node(std::string("\\\\?\\A"), true);
    ASSERT_TRUE(node.isOpen());
    // A node built from a bare path and not from address fields has no protocol.
    EXPECT_EQ(node.protocol(), "");
    std::uint32_t returned = 0, error = 0;
    // Ten tries are allowed, but an error other than busy ends the call at once. That is why the
    // clock has not slept.
    EXPECT_FALSE(DeviceIoControlWithRetry(node, platform::kIoctlScsiMiniport, nullptr, 0, nullptr, 0,
                                          returned, error, 10));
    EXPECT_EQ(error, platform::kErrorInvalidFunction);
    EXPECT_EQ(clock.sleeps(), 0u);
    // Closing twice is allowed, and the node simply stays closed.
    node.close();
    node.close();
    EXPECT_FALSE(node.isOpen());
    EXPECT_EQ(simTraceLines(trace).front().find("access=0x80000000") != std::string::npos, true);
}

TEST_F(EntryPoints, SCSIRoutingLogsTheProtocolAndTheParent) {
    stackOf(R"({"adapters": [{"name": "a", "interfacePath": "\\\\?\\a", "instanceId": "PCI\\A\\1"}]})", true);
    Command::SCSIRequest request;
    // A leftover value that the entry point has to clear: 0 is expected even though the adapter
    // has no driver to answer.
    request.commandStatus = 9;
    Command::SendSCSICommand(addressOf("\\\\?\\a", "0", "CISS:0000C34100000000", "CISS:0000C34100000000"), request);
    EXPECT_EQ(request.commandStatus, 0);
    EXPECT_EQ(log->count("Protocol (CISS) Address: CISS:0000C34100000000"), 1);
    // The parent is logged only if it differs from the device's own address, and here the two are
    // equal.
    EXPECT_EQ(log->count("Parent Protocol Address"), 0);

    Command::SendSCSICommand(addressOf("\\\\?\\a", "", "CSMI:1:5000C50012345678", "CSMI:1:500143801234ABCD"),
                             request);
    // The name in brackets comes from the protocol field and not from the prefix of the address,
    // so a CSMI address is logged as CISS here.
    EXPECT_EQ(log->count("Protocol (CISS) Address: CSMI:1:5000C50012345678"), 1);  // empty field 20 reads 0
    EXPECT_EQ(log->count("Parent Protocol Address: CSMI:1:500143801234ABCD"), 1);

    Command::SendSCSICommand(addressOf("\\\\?\\a", "9", "CISS:", "CISS:"), request);
    // A protocol number without a name is logged as Unknown and does not stop the call.
    EXPECT_EQ(log->count("Protocol (Unknown) Address: CISS:"), 1);
    EXPECT_FALSE(Command::IsTraceEnabled());
}

// One call for each kind of line is repeated under nine single-bit masks. The open error is
// written to five categories, the routing lines only to 0x0020 and the rescan line only to 0x1000.
TEST_F(EntryPoints, EachLineReachesOnlyItsCategories) {
    stackOf(R"({"adapters": [{"name": "a", "interfacePath": "\\\\?\\a", "instanceId": "PCI\\A\\1"}]})", true);
    struct Case {
        std::int32_t mask;
        bool nodeError, routing, rescan;
    } cases[] = {
        {0x0001, false, false, false}, {0x0008, false, false, false}, {0x0010, true, false, false},
        {0x0020, true, true, false},   {0x0040, true, false, false},  {0x0100, true, false, false},
        {0x0200, false, false, false}, {0x1000, true, false, true},   {0x2000, false, false, false},
    };
    for (const Case& c : cases) {
        // Removes the stream of the previous case, so each capture sees one mask only.
        Common::resetDebugLogForTesting();
        auto captured = std::make_shared<CapturedLog>();
        Common::addDebugOutputStream(c.mask, captured);
        Command::RescanBus(addressOf("\\\\?\\gone"));
        Command::SCSIRequest request;
        // The parent differs from the device's address, so both routing lines are due. Protocol 2
        // is the one logged as SIS.
        Command::SendSCSICommand(addressOf("\\\\?\\a", "2", "SCSI:0:1:0", "SCSI:0:0:0"), request);
        EXPECT_TRUE(Command::RescanBus(addressOf("\\\\?\\a")));
        EXPECT_EQ(captured->count("Error opening node"), c.nodeError ? 1 : 0) << std::hex << c.mask;
        EXPECT_EQ(captured->count("Protocol (SIS) Address: SCSI:0:1:0"), c.routing ? 1 : 0) << std::hex << c.mask;
        EXPECT_EQ(captured->count("Parent Protocol Address: SCSI:0:0:0"), c.routing ? 1 : 0) << std::hex << c.mask;
        EXPECT_EQ(captured->count("Sent IOCTL_SCSI_RESCAN_BUS to controller"), c.rescan ? 1 : 0) << std::hex << c.mask;
    }
}

// The entry points whose workers deliver by protocol: each sends one request
// whose low-level status starts at 77 and answers the status it came back
// with; on an open node of a CISS address whose adapter has no driver, the
// status each worker answers (the driver refuses what is sent: "invalid
// function").
struct Sender {
    const char* name;
    // Gives request types that have nothing in common one signature, so that the tests below can
    // loop over them.
    std::function<bool(const std::string& address, std::uint32_t& status)> send;
    std::uint32_t onOpenNode;
};

// The entry point is a template argument, so the lambda captures nothing and each request type
// gets a sender of its own.
template <class Request, bool (*Send)(const std::string&, Request&)>
Sender senderOf(const char* name, std::uint32_t onOpenNode = platform::kErrorInvalidFunction) {
    return {name,
            [](const std::string& address, std::uint32_t& status) {
                Request request;
                // Neither 0 nor any error expected below, so a status the worker did not write
                // would show.
                request.lowLevelStatus = 77;
                bool result = Send(address, request);
                status = request.lowLevelStatus;
                return result;
            },
            onOpenNode};
}

const Sender kSenders[] = {
    senderOf<Command::ATARequest, Command::SendATACommand>("ATA"),
    senderOf<Command::NVMERequest, Command::SendNVMECommand>("NVMe"),
    // An SMP request on protocol 0 fails without any I/O control.
    senderOf<Command::SMPRequest, Command::SendSMPCommand>("SMP", 0),
    senderOf<Command::LogicalIORequest, Command::SendLogicalIOCommandToNode>("logical I/O"),
};

// "a" opens but has no driver kind, so its requests are refused. "d" fails already at the open,
// with error 5.
const char* kTwoAdapters = R"({"adapters": [
    {"name": "a", "interfacePath": "\\\\?\\a", "instanceId": "PCI\\A\\1"},
    {"name": "d", "interfacePath": "\\\\?\\d", "instanceId": "PCI\\D\\1",
     "faults": [{"on": "open", "error": 5}]}]})";

TEST_F(EntryPoints, ProtocolEntryPointsOpenTheirNodeForOneCall) {
    auto& stack = stackOf(kTwoAdapters, true);
    for (const Sender& sender : kSenders) {
        // The trace grows from sender to sender, so the lines of this one start at this index.
        std::size_t before = simTraceLines(trace).size();
        std::uint32_t status = 0;
        EXPECT_FALSE(sender.send(addressOf("\\\\?\\a"), status)) << sender.name;
        EXPECT_EQ(status, sender.onOpenNode) << sender.name;
        auto got = simTraceLines(trace);
        // At least the open and the close. Between them there may be any number of refused I/O
        // controls, or none, as for SMP.
        ASSERT_GE(got.size(), before + 2) << sender.name;
        EXPECT_NE(got[before].find("access=0xC0000000 -> handle"), std::string::npos) << got[before];
        // Written as i + 1 < size so that the last line, the close, is left out of the check for
        // error 1.
        for (std::size_t i = before + 1; i + 1 < got.size(); ++i)
            EXPECT_NE(got[i].find("-> error 1"), std::string::npos) << got[i];
        EXPECT_NE(got.back().find("close"), std::string::npos) << got.back();
        // Checked after each sender and not once at the end, so a node left open is charged to the
        // right entry point.
        EXPECT_EQ(stack.openNodeCount(), 0u) << sender.name;
    }
    EXPECT_EQ(log->count("Error opening node"), 0);
}

TEST_F(EntryPoints, ProtocolEntryPointsCarryTheOpenErrorAsLowLevelStatus) {
    auto& stack = stackOf(kTwoAdapters, true);
    struct Case {
        std::string path;
        std::uint32_t error;
    } cases[] = {{"\\\\?\\gone", 2}, {"\\\\?\\d", 5}, {"", 2}};
    // A path that is not there and an empty path both give 2, and the declared fault gives 5. The
    // status must be the open's own error and not one fixed value.
    for (const Case& c : cases) {
        for (const Sender& sender : kSenders) {
            Common::resetDebugLogForTesting();
            auto captured = std::make_shared<CapturedLog>();
            Common::addDebugOutputStream(0x7FFFFFFF, captured);
            std::uint32_t status = 0;
            EXPECT_FALSE(sender.send(addressOf(c.path), status)) << sender.name << " " << c.path;
            EXPECT_EQ(status, c.error) << sender.name << " " << c.path;
            char line[160];
            // Built with each case's path and error. An empty path leaves the brackets empty.
            std::snprintf(line, sizeof line, "Error opening node (%s). Code: 0x%08X", c.path.c_str(), c.error);
            // Together with the next check this allows one open-error line and requires it to be
            // the exact one.
            EXPECT_EQ(captured->count(line), 1) << sender.name << " " << c.path;
            EXPECT_EQ(captured->count("Error opening node"), 1) << sender.name << " " << c.path;
        }
    }
    EXPECT_EQ(stack.openNodeCount(), 0u);
    for (const auto& line : simTraceLines(trace)) EXPECT_EQ(line.find("ioctl"), std::string::npos) << line;
}

// Splits a plain address and fills in the driver, version and slot that the failure message
// quotes. The driver file and the serial number are set as well but do not appear in the message.
std::string nvmeAddress(const std::string& path) {
    DeviceAddressFields fields;
    SplitDeviceAddress(addressOf(path), fields);
    fields[FieldDriver] = "stornvme";
    fields[FieldDriverFile] = "stornvme.sys";
    fields[FieldDriverVersion] = "10.0.22621.1";
    fields[FieldSlot] = "3";
    fields[FieldSerialNumber] = "S3EWNX0K";
    return JoinDeviceAddress(fields);
}

TEST_F(EntryPoints, AFailedNVMeCommandNamesDriverVersionNodeAndSlot) {
    stackOf(kTwoAdapters, true);
    const std::string expected =
        "SendNVMECommandEx failed for SPID_Driver_ID \"stornvme\" version \"10.0.22621.1\", device file "
        "\"\\\\?\\a\", slot \"3\"";
    // The same single-bit categories as in the routing test, so the message is shown to reach one
    // of them and to stay out of the other eight.
    const std::int32_t masks[] = {0x0001, 0x0008, 0x0010, 0x0020, 0x0040, 0x0100, 0x0200, 0x1000, 0x2000};
    for (std::int32_t mask : masks) {
        Common::resetDebugLogForTesting();
        auto captured = std::make_shared<CapturedLog>();
        Common::addDebugOutputStream(mask, captured);
        Command::NVMERequest request;
        // Preset, because a refused request brings no completion and must leave this field as the
        // caller set it.
        request.nvmeStatus = 0x1234;
        EXPECT_FALSE(Command::SendNVMECommand(nvmeAddress("\\\\?\\a"), request));
        EXPECT_EQ(request.lowLevelStatus, platform::kErrorInvalidFunction);
        EXPECT_EQ(request.nvmeStatus, 0x1234);  // written only from a completion
        EXPECT_EQ(captured->count(expected), mask == 0x0100 ? 1 : 0) << std::hex << mask;
        EXPECT_EQ(captured->count("SendNVMECommandEx failed"), mask == 0x0100 ? 1 : 0) << std::hex << mask;
    }

    // A node that does not open fails the command too: both lines, the open error kept.
    Common::resetDebugLogForTesting();
    auto captured = std::make_shared<CapturedLog>();
    // Category 0x0100 receives the open-error line as well as the NVMe failure line, so one
    // capture can show both.
    Common::addDebugOutputStream(0x0100, captured);
    Command::NVMERequest request;
    EXPECT_FALSE(Command::SendNVMECommand(nvmeAddress("\\\\?\\d"), request));
    // The later failure message must not replace the error of the open with a general one.
    EXPECT_EQ(request.lowLevelStatus, 5u);
    EXPECT_EQ(captured->count("Error opening node (\\\\?\\d). Code: 0x00000005"), 1);
    EXPECT_EQ(captured->count("SendNVMECommandEx failed for SPID_Driver_ID \"stornvme\" version "
                              "\"10.0.22621.1\", device file \"\\\\?\\d\", slot \"3\""),
              1);
}

}  // namespace
