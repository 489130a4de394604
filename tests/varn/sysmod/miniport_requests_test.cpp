// Miniport and pass-through requests end to end: the workers build their
// buffers, the simulated drivers decode them and hand the commands to the
// simulated devices. The trace shows what reached each device; captured
// buffers are read back at the layouts' offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "captured_log.h"
#include "fake_clock.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/reply_hook.h"
#include "sim/storage/storage_stack.h"
#include "sim_trace.h"
#include "varn/commands/bmic_command.h"
#include "varn/common/debug_log.h"
#include "varn/common/failed_request.h"
#include "varn/sysmod/command_entry_points.h"
#include "varn/sysmod/csmi_request_context.h"
#include "varn/sysmod/request_workers.h"
#include "varn/sysmod/sis_requests.h"

namespace {

using testsupport::simTraceLines;
using namespace Interface::SysMod;
using sim::storage::MiniportRequest;
using sim::storage::PlacedDevice;
using sim::storage::ScsiExchange;
using testsupport::CapturedLog;

// The bytes are put together by hand, low byte first, so the result depends neither on the host's
// byte order nor on the alignment of p, and captured buffers can be read at odd offsets. The shift
// is done in int, hence the cast back: the bytes 02 01 give 0x0102. The caller must have two bytes
// at p.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// As le16, for four bytes. Each byte is widened to an unsigned 32-bit value before its shift,
// because shifting a byte of 80h or more left by 24 as an int would reach the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Builds the joined address string the entry points take. Without a parent address the device
// counts as its own parent, so a controller needs its address given once; a device reached through
// a controller must pass the controller's address as well. With "SCSI:0:6:0" alone, both the
// address and the parent address become SCSI:0:6:0.
std::string address(const std::string& path, const std::string& protocol, const std::string& protocolAddress,
                    const std::string& parentAddress = "", const std::string& kind = "ARRAY_CONTROLLER") {
    DeviceAddressFields fields;
    fields[FieldNodePath] = path;
    fields[FieldProtocol] = protocol;
    fields[FieldProtocolAddress] = protocolAddress;
    fields[FieldParentProtocolAddress] = parentAddress.empty() ? protocolAddress : parentAddress;
    fields[FieldDeviceKind] = kind;
    return JoinDeviceAddress(fields);
}

// A request over the buffers; an empty one is left out.
Command::SCSIRequest scsiRequest(std::uint32_t direction, std::span<std::uint8_t> cdb, std::span<std::uint8_t> data,
                                 std::span<std::uint8_t> sense = {}) {
    // The request only borrows the memory behind the spans: the arrays must outlive each call that
    // uses it, and what a worker writes lands directly in the test's own arrays. A default span
    // has a null pointer and length 0. The CDB length is narrowed to one byte, so a CDB must stay
    // below 256 bytes.
    Command::SCSIRequest request;
    request.direction = direction;
    request.cdb = cdb.data();
    request.cdbLength = static_cast<std::uint8_t>(cdb.size());
    request.data = data.data();
    request.dataLength = static_cast<std::uint32_t>(data.size());
    request.sense = sense.data();
    request.senseLength = static_cast<std::uint32_t>(sense.size());
    return request;
}

// A drive for these tests: INQUIRY answers 36 bytes 1, 2, 3 ...; other
// commands take their data and answer as much as is asked for (bytes 0xA5).
class TestDrive : public sim::storage::ScsiTarget {
public:
    // The CDB is recorded before anything else, so the size of cdbs tells how many commands got as
    // far as this object. INQUIRY is answered with 36 bytes whatever the allocation; asked for 96,
    // it still returns 36, which is how a test sees a transferred count smaller than the one it
    // requested.
    void execute(ScsiExchange& e) override {
        cdbs.push_back(e.cdb);
        // A command that sends nothing leaves the last payload standing, so a test may look at
        // received after later commands without data out.
        if (!e.dataOut.empty()) received = e.dataOut;
        if (e.cdb[0] == 0x12) {
            e.dataIn.resize(36);
            for (std::size_t i = 0; i < 36; ++i) e.dataIn[i] = static_cast<std::uint8_t>(i + 1);
        } else if (e.direction == ScsiExchange::Direction::In || e.direction == ScsiExchange::Direction::Both) {
            e.dataIn.assign(e.allocation, 0xA5);
        }
    }
    std::vector<std::vector<std::uint8_t>> cdbs;
    // Payload of the last command that sent data to the drive.
    std::vector<std::uint8_t> received;
};

// An expander: answers every SMP request with a response frame of the
// request's function and 40 bytes 0, 1, 2 ...
class TestExpander : public sim::storage::SmpTarget {
public:
    // Keeps the frame as it arrived, so that a test can compare it byte for byte. The function is
    // echoed from frame byte 1, and at() throws if the frame is shorter than that. The answer is
    // four header bytes followed by responseBytes counting bytes: 4 + 40 = 44 by default, the
    // figure the trace shows.
    void execute(sim::storage::SmpExchange& e) override {
        request = e.request;
        e.response = {0x41, e.request.at(1), 0x00, 0x0A};
        for (std::uint8_t i = 0; i < responseBytes; ++i) e.response.push_back(i);
    }
    std::vector<std::uint8_t> request;
    // Length of the answer after its four header bytes. A test can change it between requests. The
    // loop that fills the answer counts in the same 8-bit type, and since it stops below this
    // value it ends even at 255.
    std::uint8_t responseBytes = 40;
};

// Four adapters, one of each kind, each with a RAID controller whose BMIC
// opcodes 11h and 21h to 24h answer 64 bytes 0, 1, 2 ... and whose 21h to
// 24h commands meet the four kinds of fault.
const char* kServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\ciss", "instanceId": "PCI\\CISS\\1",
   "service": "ZJCISSS3", "driverVersion": "106.280.0.1024", "slot": 3, "location": "PCI bus 2, device 0, function 0",
   "csmi": {"driverName": "zjcisss3.sys", "serialNumber": "PZR1A0042", "segment": 1},
   "devices": [{"kind": "raidController", "name": "ciss-ctrl", "faults": FAULTS}]},
  {"name": "sis", "kind": "sisController", "interfacePath": "\\\\?\\sis", "instanceId": "PCI\\SIS\\1",
   "service": "ARCHBA",
   "devices": [{"kind": "raidController", "name": "sis-ctrl", "scsiAddress": "0:6:0", "faults": FAULTS}]},
  {"name": "pqi", "kind": "csmiHba", "interfacePath": "\\\\?\\pqi", "instanceId": "PCI\\PQI\\1",
   "service": "PMCPQIS", "description": "Kavel Array P8400 controller",
   "csmi": {"driverName": "kvlpqi.sys", "driverDescription": "Kavel storage driver", "driverVersion": "7.4.0.12",
            "serialNumber": "KVL0042", "bus": 59, "device": 1, "function": 2, "segment": 4660,
            "firmware": "5.61.0.0", "optionRom": "2.1.3.9", "status": "failed", "failureCode": "0x0102"},
   "devices": [{"kind": "raidController", "name": "pqi-ctrl", "faults": FAULTS}]},
  {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\port", "instanceId": "PCI\\PORT\\1",
   "devices": [{"kind": "raidController", "name": "port-ctrl", "scsiAddress": "0:0:0", "faults": FAULTS}]}]})";

// Put in place of each FAULTS word in kServer, so the four controllers behave alike and
// differences in a result come from the adapter's driver or the worker. Faults are chosen by BMIC
// opcode; 11h has none and always reaches the handler. The entry for 25h is limited to two uses,
// after which the command is answered normally. Sense data may be given as key and codes or as raw
// bytes.
const char* kFaults = R"([
  {"bmicOpcode": "0x21", "reply": "checkCondition", "sense": {"key": 4, "asc": "0x44", "ascq": 0}},
  {"bmicOpcode": "0x22", "reply": "busy"},
  {"bmicOpcode": "0x23", "reply": "shortReply", "bytes": 16},
  {"bmicOpcode": "0x24", "reply": "timeOut"},
  {"bmicOpcode": "0x25", "reply": "checkCondition", "sense": "70 00 06 00 00 00 00 0A 00 00 00 00 29 00", "count": 2}])";

// Ties an adapter of kServer to the protocol number and the address under which its controller is
// reached.
struct Kind {
    const char* adapter;
    const char* protocol;
    const char* protocolAddress;
};

// The order matters: AnUnknownBmicOpcodeIsAnIllegalRequest holds its expected results in a second
// array with the same indexes, so a row added or moved here must be matched there.
const Kind kKinds[] = {
    {"ciss", "0", "CISS:0000000000000000"},
    {"sis", "2", "SCSI:0:6:0"},
    {"pqi", "4", "CISS:0000000000000000"},
    {"port", "5", "SCSI:0:0:0"},
};

// A controller read of opcode into data, with its sense into sense.
BMICRequest bmicRead(std::uint8_t opcode, std::uint8_t (&data)[64], std::uint8_t (&sense)[32]) {
    // The arrays are taken by reference to keep their size in the type: sizeof gives 64 and 32
    // here, where a plain pointer would give the size of the pointer. The request points into the
    // caller's arrays, so they must live as long as it does.
    BMICRequest request{};
    request.direction = DataIn;
    request.opcode = opcode;
    request.data = data;
    request.dataLength = sizeof data;
    request.sense = sense;
    request.senseLength = sizeof sense;
    return request;
}

class MiniportRequests : public ::testing::Test {
protected:
    // Replaces the process-wide state the workers use: debug log, retry clock, trace file and
    // machine. Each test gets its own simulated machine, so faults used up, devices placed and
    // handlers replaced in one test do not carry over to the next.
    void SetUp() override {
        Common::resetDebugLogForTesting();
        log = std::make_shared<CapturedLog>();
        Common::addDebugOutputStream(0x7FFFFFFF, log);
        // Waits between retries go to the fake clock, so the tests don't really sleep and can
        // check how many waits there were and how long they were.
        setIoRetryClock(&clock);
        trace = dir.file("trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace);
        std::string text = kServer;
        // Replaces one FAULTS word per round until none is left. This ends because kFaults itself
        // doesn't contain the word in capitals; an inserted text that did would be found again
        // without end.
        for (std::size_t at; (at = text.find("FAULTS")) != std::string::npos;) text.replace(at, 6, kFaults);
        std::string error;
        machine = sim::Machine::fromJson(text, error);
        // A fatal failure in SetUp keeps the test body from running, which matters because the
        // helpers below dereference machine without a check.
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
        for (const Kind& k : kKinds) {
            auto& controller = this->controller(k.adapter);
            // Opcode 25h needs the handler too: once its two injected faults are used up, the
            // third attempt must find an answer. The handler returns 64 bytes whatever allocation
            // the CDB asks for, so a request for 36 is traced as alloc=36 with data=64.
            for (std::uint8_t opcode : {0x11, 0x21, 0x22, 0x23, 0x24, 0x25})
                controller.bmicHandlers().add(opcode, [](sim::storage::RaidControllerModel&,
                                                         const sim::storage::BmicCdb&, ScsiExchange& e) {
                    e.dataIn.resize(64);
                    for (std::size_t i = 0; i < 64; ++i) e.dataIn[i] = static_cast<std::uint8_t>(i);
                });
        }
    }
    // Takes the process-wide settings back before the members go. The retry clock was handed over
    // by address and is a member of the fixture, so leaving it set would keep a pointer to a
    // destroyed object. Reply hooks are not reset here: a test that sets one must clear it while
    // the hook object still exists.
    void TearDown() override {
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
        setIoRetryClock(nullptr);
        Common::resetDebugLogForTesting();
    }

    // The name must belong to an adapter of the machine held by the fixture, because the result is
    // dereferenced unchecked. It looks in that machine even while a test has told the platform to
    // use another.
    sim::storage::AdapterModel& adapter(const std::string& name) { return *machine->storage().findAdapter(name); }
    // Relies on the naming in kServer, where the controller of adapter "sis" is called "sis-ctrl".
    // The cast is not checked at run time, so the device of that name must be a RAID controller.
    sim::storage::RaidControllerModel& controller(const std::string& adapterName) {
        auto& device = *adapter(adapterName).devices().byName(adapterName + "-ctrl");
        return static_cast<sim::storage::RaidControllerModel&>(*device.scsi);
    }
    // Gives the same text as interfacePath in kServer after JSON has undone its doubled
    // backslashes: for "sis" it is two backslashes, a question mark, a backslash and sis.
    std::string path(const std::string& adapterName) { return "\\\\?\\" + adapterName; }
    // Places a device behind an adapter.
    template <class Target>
    std::shared_ptr<Target> place(const std::string& adapterName, PlacedDevice device) {
        // The target is shared between the placed device and the test, which can therefore read
        // what the target recorded after the commands ran. The type decides at compile time which
        // field receives it; the branch has to be constexpr because an SMP target can't be
        // assigned to the SCSI field or the other way round.
        auto target = std::make_shared<Target>();
        if constexpr (std::is_base_of_v<sim::storage::ScsiTarget, Target>) device.scsi = target;
        else device.smp = target;
        adapter(adapterName).devices().add(std::move(device));
        return target;
    }
    // The bytes of every miniport request an adapter receives from now on
    // (the adapter's own driver interface no longer answers them).
    std::shared_ptr<std::vector<std::vector<std::uint8_t>>> capture(const std::string& adapterName,
                                                                     const std::string& signature,
                                                                     std::uint32_t returnCode = 0) {
        // The vector is shared by the handler and the caller, so the handler stays valid even if
        // the caller drops the result. Only the request's own inSize bytes are copied. Apart from
        // the return code the buffer goes back as it came, with the whole output size reported, so
        // the worker takes it for a complete reply. A second call for the same signature takes the
        // place of the first.
        auto captured = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
        adapter(adapterName).setMiniportHandler(signature, [captured, returnCode](MiniportRequest& r) {
            captured->emplace_back(r.buffer.begin(), r.buffer.begin() + r.inSize);
            r.setReturnCode(returnCode);
            r.bytesReturned = r.outSize;
        });
        return captured;
    }
    // Searches the whole trace since the start of the test and matches parts of lines. A text that
    // an earlier command has already produced is therefore found again; a test that cares about
    // later lines notes the line count first.
    bool traced(const std::string& text) {
        for (const auto& line : simTraceLines(trace))
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // Members are destroyed in reverse order, so the directory that holds the trace file goes
    // last, after the machine and the log.
    testsupport::ScratchDir dir;
    std::string trace;
    testsupport::FakeClock clock;
    std::shared_ptr<CapturedLog> log;
    std::shared_ptr<sim::Machine> machine;
};

// The cases pin down the ten CDB bytes. Byte 0 is 26h for data in and 27h for no data, data out
// and both directions. Then come the command byte, the block number with its high byte first, the
// opcode, a 16-bit length and the drive byte.
TEST(BMICCDB, FromTheRequestRecord) {
    // A non-zero requestParameter takes the place of the data length: 1024 gives 04 00, but with
    // 0x200 set the CDB says 02 00. Only the low 16 bits fit, so a length of 0x12345 becomes 23 45
    // and a parameter of 0x10010 becomes 00 10.
    struct Case {
        std::uint32_t direction, block, dataLength, requestParameter;
        std::uint8_t opcode, commandByte, driveByte;
        std::array<std::uint8_t, 10> cdb;
    } cases[] = {
        {DataIn, 0, 1024, 0, 0x11, 0, 0, {0x26, 0, 0, 0, 0, 0, 0x11, 0x04, 0x00, 0}},
        {DataIn, 0, 1024, 0x200, 0x11, 0, 0, {0x26, 0, 0, 0, 0, 0, 0x11, 0x02, 0x00, 0}},
        {NoData, 0, 0, 0, 0x99, 0, 0, {0x27, 0, 0, 0, 0, 0, 0x99, 0, 0, 0}},
        {DataOut, 0x01020304, 0x12345, 0, 0x20, 0x34, 0x12, {0x27, 0x34, 1, 2, 3, 4, 0x20, 0x23, 0x45, 0x12}},
        {DataBoth, 0, 8, 0x10010, 0x68, 0, 0, {0x27, 0, 0, 0, 0, 0, 0x68, 0x00, 0x10, 0}},
    };
    for (const Case& c : cases) {
        BMICRequest request{};
        request.direction = c.direction;
        request.block = c.block;
        request.dataLength = c.dataLength;
        request.requestParameter = c.requestParameter;
        request.opcode = c.opcode;
        request.commandByte = c.commandByte;
        request.driveByte = c.driveByte;
        std::array<std::uint8_t, 10> cdb{};
        Command::BuildBMICCDB(request, cdb.data());
        // The opcode is cast to int because a std::uint8_t would be streamed as a character.
        EXPECT_EQ(cdb, c.cdb) << std::hex << int(c.opcode);
    }
}

TEST_F(MiniportRequests, BmicReachesTheControllerBehindEveryKindOfAdapter) {
    for (const Kind& k : kKinds) {
        std::uint8_t data[64] = {}, sense[32] = {};
        BMICRequest request = bmicRead(0x11, data, sense);
        // A leftover value the worker has to clear; without it the check for 0 below would also
        // pass if the field were never touched.
        request.lowLevelStatus = 77;
        EXPECT_TRUE(Command::SendBMICCommand(address(path(k.adapter), k.protocol, k.protocolAddress), request))
            << k.adapter;
        EXPECT_EQ(request.lowLevelStatus, 0u) << k.adapter;
        EXPECT_EQ(request.scsiStatus, 0) << k.adapter;
        EXPECT_EQ(request.commandStatus, 0) << k.adapter;
        EXPECT_EQ(data[0], 0);
        EXPECT_EQ(data[63], 63) << k.adapter;
        // Bytes 7 and 8 of the CDB are 00 40, the 64 bytes of the caller's buffer. The line must
        // be the same for the four adapters apart from the controller's name, which shows that the
        // carrier does not alter the command.
        EXPECT_TRUE(traced("  scsi " + std::string(k.adapter) + "-ctrl cdb=26 00 00 00 00 00 11 00 40 00 out=0 alloc=64 "
                           "-> status=0x00 data=64"))
            << k.adapter;
    }
}

// Remembers the bytes returned of the last I/O control, or cuts them to
// the whole answer less a number.
class ReturnedBytes : public sim::storage::ReplyHook {
public:
    // With the default of 0 the hook changes nothing and just measures.
    explicit ReturnedBytes(std::uint32_t less = 0) : less_(less) {}
    bool ioControl(sim::storage::IoControl& r, bool ok) override {
        // The subtraction is unsigned, so a cut larger than the answer is held at 0 instead of
        // wrapping round to a huge count. A reply of 100 bytes cut by 54 reports 46, and whole
        // becomes 100 again. When the cut exceeds the reply, whole is the cut and not the real
        // length. Failed I/O controls have nothing taken off.
        if (ok) r.bytesReturned = r.bytesReturned > less_ ? r.bytesReturned - less_ : 0;
        whole = r.bytesReturned + less_;
        return ok;
    }
    std::uint32_t whole = 0;

private:
    std::uint32_t less_;
};

// Fails every I/O control, as a driver whose request timed out.
class FailedRequests : public sim::storage::ReplyHook {
public:
    // The driver's own result is ignored, hence the unnamed parameter: even a request that was
    // answered is turned into a failure with a system error.
    bool ioControl(sim::storage::IoControl& r, bool) override {
        r.error = 1460;  // a time-out
        return false;
    }
};

// A driver that returns less than the whole answer: what is missing is no
// reply. Without the record the command fails; the data that came back is
// all the caller gets, and nothing past it. A request that fails outright
// leaves nothing of an answer in the caller's buffer either.
TEST_F(MiniportRequests, BmicRepliesAreReadOnlyAsFarAsTheyCameBack) {
    auto send = [this](const Kind& k, std::uint8_t (&data)[64], BMICRequest& request) {
        // The buffer is filled with EEh so that the zeros expected later can only come from the
        // worker clearing it. The request is rebuilt as well, so no status or shortened length is
        // carried over from the round before.
        std::fill(std::begin(data), std::end(data), 0xEE);
        request = BMICRequest{};
        request.direction = DataIn;
        request.opcode = 0x11;
        request.data = data;
        request.dataLength = sizeof data;
        return Command::SendBMICCommand(address(path(k.adapter), k.protocol, k.protocolAddress), request);
    };
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.adapter);
        std::uint8_t data[64];
        BMICRequest request;
        // The length of a whole answer differs from one driver interface to the next, so it is
        // measured with an uncut request first and then used as the larger of the two cuts.
        ReturnedBytes whole;
        sim::storage::setReplyHook(&whole);
        ASSERT_TRUE(send(k, data, request));
        // The hook was set by address, so it is cleared before the object's scope ends and before
        // the next one is set.
        sim::storage::setReplyHook(nullptr);
        // 54 data bytes short, then the whole answer short.
        for (std::uint32_t less : {54u, whole.whole}) {
            SCOPED_TRACE(less);
            ReturnedBytes cut(less);
            sim::storage::setReplyHook(&cut);
            const bool ok = send(k, data, request);
            sim::storage::setReplyHook(nullptr);
            if (less == whole.whole) {
                EXPECT_FALSE(ok);
            }
            // The CISS, CSMI and SIS records that came back cut short are
            // said as such, with the bytes that came, not as a system's
            // error.
            const bool carried = k.adapter != std::string("port");
            EXPECT_EQ(request.carrierCut, carried && less == whole.whole);
            if (request.carrierCut) {
                EXPECT_EQ(request.carrierBytes, 0u);
                EXPECT_EQ(request.lowLevelStatus, 13u);
            }
            // The smaller of the two counts is used because the CSMI path lowers dataLength to
            // what was transferred. A failed command counts as 0 received bytes, so the loop then
            // wants the whole buffer zero. Otherwise byte i must be i up to the count and 0 after
            // it, never the EEh it was filled with.
            const std::uint32_t received = ok ? std::min(request.transferred, request.dataLength) : 0;
            EXPECT_LE(received, 10u);
            for (std::uint32_t i = 0; i < 64; ++i)
                EXPECT_EQ(data[i], i < received ? i : 0) << "byte " << i;
        }
        FailedRequests failed;
        sim::storage::setReplyHook(&failed);
        EXPECT_FALSE(send(k, data, request));
        sim::storage::setReplyHook(nullptr);
        EXPECT_EQ(request.lowLevelStatus, 1460u);
        for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(data[i], 0) << "byte " << i << " of a failed request";
    }
}

TEST_F(MiniportRequests, AnUnknownBmicOpcodeIsAnIllegalRequest) {
    // Indexed alongside kKinds. The same CHECK CONDITION comes out differently: through CISS the
    // command status is 1 as well, through SIS and CSMI it stays 0, and through the port driver
    // the call itself returns false although no system error is set.
    struct Expected {
        bool result;
        std::uint16_t commandStatus;
    } expected[] = {{true, 1}, {true, 0}, {true, 0}, {false, 0}};
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        const Kind& k = kKinds[i];
        std::uint8_t data[16] = {}, sense[32] = {};
        BMICRequest request{};
        request.direction = DataOut;
        request.opcode = 0xFD;  // an opcode no area of the controller answers
        request.data = data;
        request.dataLength = sizeof data;
        request.sense = sense;
        request.senseLength = sizeof sense;
        EXPECT_EQ(Command::SendBMICCommand(address(path(k.adapter), k.protocol, k.protocolAddress), request),
                  expected[i].result)
            << k.adapter;
        EXPECT_EQ(request.lowLevelStatus, 0u) << k.adapter;
        EXPECT_EQ(request.scsiStatus, 2) << k.adapter;
        EXPECT_EQ(request.commandStatus, expected[i].commandStatus) << k.adapter;
        // The sense key is the low half of byte 2; the upper bits hold flags, so they are masked
        // off.
        EXPECT_EQ(sense[2] & 0x0F, 5) << k.adapter;   // ILLEGAL REQUEST
        EXPECT_EQ(sense[12], 0x24) << k.adapter;      // INVALID FIELD IN CDB
        EXPECT_EQ(sense[15], 0xC0) << k.adapter;      // the field pointer names
        EXPECT_EQ(sense[17], 6) << k.adapter;         // the opcode's byte
        // Data out gives a 27h CDB. The 16 bytes of data appear both as the length 00 10 in the
        // CDB and as out=16, which shows that the payload travelled with the command.
        EXPECT_TRUE(traced("  scsi " + std::string(k.adapter) + "-ctrl cdb=27 00 00 00 00 00 FD 00 10 00 out=16"))
            << k.adapter;
    }
}

TEST_F(MiniportRequests, InjectedFaultsReachTheCallerAsEachDriverReportsThem) {
    // One row for each pair of adapter and fault. The dataLength column shows which path writes
    // the count back: on pqi it drops from 64 to 0 for a status without data and to 16 for the
    // short reply, but stays 64 when the driver itself fails. The other three leave it at 64.
    struct Case {
        const char* adapter;
        std::uint8_t opcode;
        bool result;
        std::uint8_t scsiStatus;
        std::uint16_t commandStatus;
        std::uint32_t lowLevelStatus;
        std::uint32_t dataLength;  // as the request holds it afterwards
        std::uint8_t senseKey;
    } cases[] = {
        // CHECK CONDITION with the scenario's sense.
        {"ciss", 0x21, true, 2, 1, 0, 64, 4},
        {"sis", 0x21, true, 2, 0, 0, 64, 4},
        {"pqi", 0x21, true, 2, 0, 0, 0, 4},
        {"port", 0x21, false, 2, 0, 0, 64, 4},
        // BUSY.
        {"ciss", 0x22, true, 8, 1, 0, 64, 0},
        {"sis", 0x22, true, 8, 0, 0, 64, 0},
        {"pqi", 0x22, true, 8, 0, 0, 0, 0},
        {"port", 0x22, false, 8, 0, 0, 64, 0},
        // A reply of 16 bytes where 64 were asked for: CISS reports the
        // under-run, CSMI the bytes transferred.
        {"ciss", 0x23, true, 0, 2, 0, 64, 0},
        {"sis", 0x23, true, 0, 0, 0, 64, 0},
        {"pqi", 0x23, true, 0, 0, 0, 16, 0},
        {"port", 0x23, true, 0, 0, 0, 64, 0},
        // No answer: the CISS command status 0Bh, the SIS request block's
        // time-out as the request's time-out, the CSMI driver's failure (its
        // return code FAILED as the command's status), the port driver's
        // semaphore time-out.
        {"ciss", 0x24, true, 0, 0x0B, 0, 64, 0},
        {"sis", 0x24, false, 0, 0, 1460, 64, 0},
        {"pqi", 0x24, false, 0, 1, 0, 64, 0},
        {"port", 0x24, false, 0, 0, 121, 64, 0},
    };
    for (const Case& c : cases) {
        // The result is dereferenced without a check for the end, so each adapter named in the
        // cases must be in kKinds. The names are compared as strings because comparing two const
        // char pointers would compare addresses.
        const Kind& k = *std::find_if(std::begin(kKinds), std::end(kKinds),
                                      [&](const Kind& kind) { return kind.adapter == std::string(c.adapter); });
        std::uint8_t data[64] = {}, sense[32] = {};
        BMICRequest request = bmicRead(c.opcode, data, sense);
        std::string what = std::string(c.adapter) + " opcode " + std::to_string(c.opcode);
        EXPECT_EQ(Command::SendBMICCommand(address(path(c.adapter), k.protocol, k.protocolAddress), request), c.result)
            << what;
        EXPECT_EQ(request.scsiStatus, c.scsiStatus) << what;
        EXPECT_EQ(request.commandStatus, c.commandStatus) << what;
        EXPECT_EQ(request.lowLevelStatus, c.lowLevelStatus) << what;
        EXPECT_EQ(request.dataLength, c.dataLength) << what;
        EXPECT_EQ(sense[2] & 0x0F, c.senseKey) << what;
        if (c.senseKey) {
            // 44h is the additional sense code that kFaults gives for opcode 21h, found at byte 12
            // of fixed-format sense data.
            EXPECT_EQ(sense[12], 0x44) << what;
        }
        if (c.opcode == 0x23 && c.result) {
            // The reply holds bytes 0 to 15, so byte 15 is the last one delivered, and byte 16
            // must still be zero although 64 were asked for.
            EXPECT_EQ(data[15], 15) << what;
            EXPECT_EQ(data[16], 0) << what;  // nothing beyond the short reply
        }
    }
    EXPECT_TRUE(traced("  scsi ciss-ctrl cdb=26 00 00 00 00 00 21 00 40 00 out=0 alloc=64 (fault checkCondition) -> "
                       "status=0x02 data=0 sense=70 00 04 00 00 00 00 0A 00 00 00 00 44 00"));
    EXPECT_TRUE(traced("  scsi port-ctrl cdb=26 00 00 00 00 00 24 00 40 00 out=0 alloc=64 (fault timeOut) -> no response"));

    // The request sent again after the CSMI driver's failure, and answered
    // this time, keeps nothing of that failure.
    std::uint8_t data[64] = {}, sense[32] = {};
    BMICRequest request = bmicRead(0x24, data, sense);
    const std::string pqi = address(path("pqi"), "4", "CISS:0000000000000000");
    EXPECT_FALSE(Command::SendBMICCommand(pqi, request));
    EXPECT_EQ(request.commandStatus, 1);
    request.opcode = 0x11;
    EXPECT_TRUE(Command::SendBMICCommand(pqi, request));
    EXPECT_EQ(request.commandStatus, 0);
}

TEST_F(MiniportRequests, ABmicCommandRetriesAUnitAttentionTheScenarioInjectsTwice) {
    // A controller transport over the entry point.
    class Transport : public BMICDevice {
    public:
        explicit Transport(std::string address) : address_(std::move(address)) {}
        std::uint16_t maxLogicalDrives() override { return 0; }
        std::uint16_t maxPhysicalDrives() override { return 0; }
        bool send(BmicCommand& command) override { return Command::SendBMICCommand(address_, *command.request()); }
        std::uint32_t replySize(std::uint8_t&) override { return 0; }
        void setReplySize(std::uint8_t&, std::uint32_t&) override {}

    private:
        std::string address_;
    } transport(address(path("ciss"), "0", "CISS:0000000000000000"));
    std::uint8_t data[64] = {};
    BmicCommand command;
    // execute waits on this clock between attempts, so the waits are counted and take no real
    // time.
    command.setClock(clock);
    command.request()->direction = DataIn;
    command.request()->opcode = 0x25;
    command.request()->data = data;
    command.request()->dataLength = sizeof data;
    EXPECT_TRUE(command.execute(transport));
    EXPECT_EQ(command.statusString(), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(data[63], 63);
    // The fault for 25h applies twice: attempts one and two get the UNIT ATTENTION, each followed
    // by one wait, and attempt three reaches the handler. That makes two sleeps and three traced
    // commands.
    EXPECT_EQ(clock.sleeps(), 2u);
    int sent = 0;
    for (const auto& line : simTraceLines(trace))
        if (line.find("scsi ciss-ctrl cdb=26 00 00 00 00 00 25") != std::string::npos) ++sent;
    EXPECT_EQ(sent, 3);
}

TEST_F(MiniportRequests, BusyDriversAreRetriedForMiniportRequestsToo) {
    // The first three miniport I/O controls on this adapter fail as busy. The fault is tied to
    // that control code, so other I/O controls neither meet it nor use it up.
    machine->storage().addFault("ciss", sim::storage::Fault{sim::storage::Fault::On::IoControl, 170,
                                                            platform::kIoctlScsiMiniport, 3});
    std::uint8_t data[64] = {};
    BMICRequest request{};
    request.direction = DataIn;
    request.opcode = 0x11;
    request.data = data;
    request.dataLength = sizeof data;
    EXPECT_TRUE(Command::SendBMICCommand(address(path("ciss"), "0", "CISS:0000000000000000"), request));
    EXPECT_EQ(request.lowLevelStatus, 0u);
    EXPECT_EQ(clock.sleeps(), 3u);
    // The wait doubles with each retry: 1000, 2000 and 4000 ms, 7000 in all on a clock that starts
    // at 0. The request ends with status 0, so the busy error of the earlier attempts doesn't
    // remain in it.
    EXPECT_EQ(clock.monotonicMs(), 1000u + 2000u + 4000u);
}

// ---- CSMI ----

TEST_F(MiniportRequests, CsmiInformationRepliesLieAtTheirOffsets) {
    // The replies are read as plain bytes at fixed offsets, not through the program's own
    // structures, so a shifted field shows up here. Records begin with the 28-byte SRB_IO_CONTROL
    // header, which has the signature at 4, the control code at 16, the return code at 20 and the
    // length at 24.
    DeviceNode node(std::string(path("pqi")), false);
    Command::CSMIRequestContext context(false);
    using Bytes = std::array<std::uint8_t, 208>;

    ASSERT_TRUE(context.getDriverInfo(node));
    Bytes b = context.reply<Bytes>();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4])), "CSMIALL");
    // The header's length counts the bytes after the header: a driver information record of 204
    // bytes gives 204 - 28 = 176. In the same way a configuration of 208 gives 180 and the maker's
    // configuration of 196 gives 168.
    EXPECT_EQ(le32(&b[24]), 176u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[28])), "kvlpqi.sys");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[109])), "Kavel storage driver");
    EXPECT_EQ(le16(&b[190]), 7);
    EXPECT_EQ(le16(&b[192]), 4);
    EXPECT_EQ(le16(&b[196]), 12);

    ASSERT_TRUE(context.getControllerConfig(node));
    b = context.reply<Bytes>();
    EXPECT_EQ(le32(&b[24]), 180u);
    EXPECT_EQ(b[48], 59);
    EXPECT_EQ(b[49], 1);
    EXPECT_EQ(b[50], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[80])), "KVL0042");
    EXPECT_EQ(le16(&b[162]), 5);
    EXPECT_EQ(le16(&b[164]), 61);
    EXPECT_EQ(le16(&b[170]), 2);
    EXPECT_EQ(le16(&b[176]), 9);
    EXPECT_EQ(le16(&b[200]), 4660);

    ASSERT_TRUE(context.getControllerStatus(node));
    b = context.reply<Bytes>();
    // The scenario sets this adapter to failed, which reads as 2 and comes with its failure code.
    // The ciss adapter names no status and reads as 1 further down.
    EXPECT_EQ(le32(&b[28]), 2u);
    EXPECT_EQ(le16(&b[36]), 0x0102);

    // The maker's signature and form, on the maker's driver.
    DeviceNode ciss(std::string(path("ciss")), false);
    Command::CSMIRequestContext maker(true);
    ASSERT_TRUE(maker.getDriverInfo(ciss));
    b = maker.reply<Bytes>();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4])), "TVKCSMI");
    EXPECT_EQ(le32(&b[24]), 172u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[28])), "zjcisss3.sys");
    // The csmi block of this adapter gives no driver version, so 106 and 1024 are the first and
    // last parts of the adapter's own driverVersion.
    EXPECT_EQ(le16(&b[190]), 106);
    EXPECT_EQ(le16(&b[196]), 1024);
    ASSERT_TRUE(maker.getVendorControllerConfig(ciss));
    b = maker.reply<Bytes>();
    EXPECT_EQ(le32(&b[24]), 168u);
    EXPECT_EQ(le16(&b[44]), 3);  // the slot
    EXPECT_EQ(b[48], 2);
    EXPECT_EQ(le16(&b[52]), 1);  // segment valid
    EXPECT_EQ(le16(&b[54]), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[80])), "PZR1A0042");
    ASSERT_TRUE(maker.getControllerStatus(ciss));
    EXPECT_EQ(le32(&maker.reply<Bytes>()[28]), 1u);

    // A closed node: no I/O control, the open error kept.
    DeviceNode gone(std::string("\\\\?\\gone"), false);
    EXPECT_FALSE(context.getDriverInfo(gone));
    EXPECT_EQ(context.lastError(), 2u);
    EXPECT_EQ(context.reply<Bytes>()[28], 0);
    // No I/O control went out: the thread keeps none as failed.
    EXPECT_FALSE(Common::lastFailedRequest());
}

// Cuts the bytes returned of every I/O control to a number.
class ShortReplies : public sim::storage::ReplyHook {
public:
    // Unlike ReturnedBytes this sets an upper limit and takes nothing off: a reply already shorter
    // passes unchanged. The I/O control still counts as successful, so the worker can notice the
    // cut by the byte count alone.
    explicit ShortReplies(std::uint32_t bytes) : bytes_(bytes) {}
    bool ioControl(sim::storage::IoControl& r, bool ok) override {
        if (ok && r.bytesReturned > bytes_) r.bytesReturned = bytes_;
        return ok;
    }

private:
    std::uint32_t bytes_;
};

TEST_F(MiniportRequests, ACsmiInformationReplyShorterThanItsRecordIsRefused) {
    // One row for each information request. makerSignature selects both the form of the context
    // and the adapter, since the maker's form is answered on ciss. record is the full reply size
    // with its header, and function is the control code in that header.
    struct Case {
        const char* name;
        bool makerSignature;
        std::function<bool(Command::CSMIRequestContext&, DeviceNode&)> request;
        std::uint32_t record;  // bytes of the reply record
        const char* signature;
        std::int64_t function;
    };
    const Case cases[] = {
        {"driver information", false, [](auto& c, auto& n) { return c.getDriverInfo(n); }, 204, "CSMIALL", 1},
        {"controller configuration", false, [](auto& c, auto& n) { return c.getControllerConfig(n); }, 208,
         "CSMIALL", 2},
        {"controller status", false, [](auto& c, auto& n) { return c.getControllerStatus(n); }, 64, "CSMIALL", 3},
        {"maker's controller configuration", true, [](auto& c, auto& n) { return c.getVendorControllerConfig(n); },
         196, "TVKCSMI", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceNode node(std::string(path(c.makerSignature ? "ciss" : "pqi")), false);
        // Shows first that the same request succeeds uncut, so the refusals below are due to the
        // cut. The context is used again at the end, where a success has to clear the thread's
        // failure record.
        Command::CSMIRequestContext whole(c.makerSignature);
        EXPECT_TRUE(c.request(whole, node));
        // Nothing at all, the 28-byte header alone, and one byte less than the record. The last
        // one matters most: for the controller status, 63 of 64 bytes must still be refused.
        for (std::uint32_t returned : {0u, 28u, c.record - 1}) {
            ShortReplies cut(returned);
            sim::storage::setReplyHook(&cut);
            Command::CSMIRequestContext context(c.makerSignature);
            EXPECT_FALSE(c.request(context, node)) << returned << " bytes";
            EXPECT_EQ(context.lastError(), 13u);
            sim::storage::setReplyHook(nullptr);
            // The thread keeps the I/O control that came back cut, by its
            // header, with the bytes that came.
            const std::optional<Common::FailedRequest> failed = Common::lastFailedRequest();
            // The optional is dereferenced right after this, so the test has to stop here if it is
            // empty.
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->kind, "ioctl");
            EXPECT_EQ(failed->controlCode, 0x4D008);
            EXPECT_EQ(failed->signature, c.signature);
            EXPECT_EQ(failed->function, c.function);
            EXPECT_EQ(failed->cutBytes, returned);
            EXPECT_EQ(failed->answer.lowLevel, 0u);
        }
        // One that fails as an I/O control keeps its system error; a whole
        // reply forgets it.
        FailedRequests timedOut;
        sim::storage::setReplyHook(&timedOut);
        Command::CSMIRequestContext failing(c.makerSignature);
        EXPECT_FALSE(c.request(failing, node));
        sim::storage::setReplyHook(nullptr);
        const std::optional<Common::FailedRequest> failed = Common::lastFailedRequest();
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->answer.lowLevel, 1460u);
        // -1 means that no reply came back cut, as opposed to 0, which is a reply cut down to
        // nothing.
        EXPECT_EQ(failed->cutBytes, -1);
        EXPECT_TRUE(c.request(whole, node));
        EXPECT_FALSE(Common::lastFailedRequest());
    }
}

TEST_F(MiniportRequests, CsmiSspCarriesTheLunOnlyForPqiStyleProtocols) {
    // The handler sends the request back as its own reply, so the results of the two calls mean
    // nothing and are not checked; what counts is the bytes captured.
    auto captured = capture("pqi", "CSMISAS");
    std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0}, data[36] = {};
    for (const char* protocol : {"3", "4"}) {
        Command::SCSIRequest request = scsiRequest(DataIn, cdb, data);
        // Protocol 3 takes a CSMI address with a phy number in the middle, here 5, while protocol
        // 4 takes a CISS address that has none and sends phy 0. The eight address bytes are the
        // same, so both requests name the same SAS target at offset 32.
        Command::SendSCSICommand(address(path("pqi"), protocol,
                                         std::string(protocol) == "3" ? "CSMI:5:5000C50012345678" : "CISS:5000C50012345678",
                                         "", "PHYSICAL_DRIVE"),
                                 request);
    }
    ASSERT_EQ(captured->size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const std::vector<std::uint8_t>& b = (*captured)[i];
        // The record takes 368 bytes and is followed by the 36 bytes of data; the header's length
        // leaves out the first 28, which gives 376.
        ASSERT_EQ(b.size(), 368u + 36u);
        EXPECT_EQ(le32(&b[16]), 24u);
        EXPECT_EQ(le32(&b[24]), 368u + 36u - 28u);
        EXPECT_EQ(b[28], i == 0 ? 5 : 0);   // phy
        EXPECT_EQ(b[29], 0xFF);             // any port
        EXPECT_EQ(b[32], 0x50);
        EXPECT_EQ(b[39], 0x78);
        EXPECT_EQ(b[40], i == 0 ? 0x00 : 0x50) << "LUN";
        EXPECT_EQ(b[47], i == 0 ? 0x00 : 0x78) << "LUN";
        EXPECT_EQ(b[48], 6);
        EXPECT_EQ(b[52], 0x12);
        EXPECT_EQ(le32(&b[68]), 1u);        // read
        EXPECT_EQ(le32(&b[96]), 36u);
    }
}

TEST_F(MiniportRequests, CsmiSspRoundTripsToADriveAndBringsItsSense) {
    PlacedDevice device;
    device.name = "bay1";
    device.sasAddress = sim::storage::SasAddress{0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78};
    // This fault answers opcode 1Ch in place of the drive, with 13 sense bytes. Other commands
    // reach the TestDrive.
    device.faults.push_back(sim::storage::DeviceFault{sim::storage::DeviceFault::Reply::CheckCondition, 0x1C,
                                                      std::nullopt, {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24},
                                                      0, -1});
    auto drive = place<TestDrive>("pqi", device);
    std::string bay = address(path("pqi"), "3", "CSMI:5:5000C50012345678", "", "PHYSICAL_DRIVE");

    std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 0x60, 0}, data[96] = {}, sense[32] = {};
    Command::SCSIRequest request = scsiRequest(DataIn, inquiry, data, sense);
    EXPECT_TRUE(Command::SendSCSICommand(bay, request));
    EXPECT_EQ(request.scsiStatus, 0);
    // The CDB asks for 60h, 96 bytes, but the drive has 36 to give. The CSMI path writes the real
    // count back into dataLength, so a caller that reuses the request must set the length again,
    // as this test does by rebuilding it.
    EXPECT_EQ(request.dataLength, 36u);  // the bytes transferred
    EXPECT_EQ(data[35], 36);
    EXPECT_EQ(log->count("BSSPStatus = 0x02"), 1);

    // Data out reaches the drive; a CHECK CONDITION brings its sense, no more
    // than the caller's buffer holds whatever its length field says.
    std::uint8_t send[6] = {0x1D, 0x10, 0, 0, 8, 0}, diagnostic[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    request = {};
    request.direction = DataOut;
    request.cdb = send;
    request.cdbLength = sizeof send;
    request.data = diagnostic;
    request.dataLength = sizeof diagnostic;
    EXPECT_TRUE(Command::SendSCSICommand(bay, request));
    EXPECT_EQ(drive->received, std::vector<std::uint8_t>(diagnostic, diagnostic + 8));

    std::uint8_t receive[6] = {0x1C, 0x01, 0x02, 0, 64, 0};
    std::array<std::uint8_t, 40> senseArea{};
    senseArea.fill(0xEE);
    request = {};
    request.direction = DataIn;
    request.cdb = receive;
    request.cdbLength = sizeof receive;
    request.data = data;
    request.dataLength = 64;
    // The array holds 40 bytes but the request admits to 8, so a copy that went by the length of
    // the sense data would overwrite EEh bytes that the test can see. Byte 7 is the last one
    // allowed, and byte 8 must still be EEh.
    request.sense = senseArea.data();
    request.senseLength = 8;
    EXPECT_TRUE(Command::SendSCSICommand(bay, request));
    EXPECT_EQ(request.scsiStatus, 2);
    EXPECT_EQ(senseArea[2], 0x05);
    EXPECT_EQ(senseArea[7], 10);
    EXPECT_EQ(senseArea[8], 0xEE);  // eight bytes only

    // No address: no request at all.
    EXPECT_FALSE(Command::SendSCSICommand(address(path("pqi"), "3", "CSMI::5000C50012345678"), request));
    EXPECT_EQ(log->count("Invalid or empty CSMI address."), 1);
}

// A drive that never answers: the driver answers the pass-through FAILED, and
// the request carries that as its command status, so a failure it ends in
// names what came back rather than nothing at all.
TEST_F(MiniportRequests, ACsmiSspTheDriverAnswersFailedCarriesThatStatus) {
    PlacedDevice device;
    device.name = "bay1";
    device.sasAddress = sim::storage::SasAddress{0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78};
    sim::storage::DeviceFault silent;
    silent.reply = sim::storage::DeviceFault::Reply::TimeOut;
    // Only INQUIRY goes unanswered; other opcodes on the same drive are served, which the second
    // half of the test needs.
    silent.opcode = 0x12;
    device.faults.push_back(silent);
    place<TestDrive>("pqi", device);
    const std::string bay = address(path("pqi"), "3", "CSMI:5:5000C50012345678", "", "PHYSICAL_DRIVE");

    std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 0x60, 0}, data[96] = {}, sense[32] = {};
    Command::SCSIRequest request = scsiRequest(DataIn, inquiry, data, sense);
    EXPECT_FALSE(Command::SendSCSICommand(bay, request));
    // The I/O control itself succeeded, so there is no system error to report. The failure shows
    // only in the command status, which tells the two cases apart.
    EXPECT_EQ(request.lowLevelStatus, 0u);
    EXPECT_EQ(request.commandStatus, 1);

    // An answer that came clears it.
    std::uint8_t ready[6] = {0x00, 0, 0, 0, 0, 0};
    request = scsiRequest(NoData, ready, {}, sense);
    EXPECT_TRUE(Command::SendSCSICommand(bay, request));
    EXPECT_EQ(request.commandStatus, 0);
}

TEST_F(MiniportRequests, CsmiBackgroundActivityPausesAndResumesTheDrive) {
    PlacedDevice device;
    device.name = "bay2";
    device.sasAddress = sim::storage::SasAddress{0x50, 0x00, 0xC5, 0x00, 0xAB, 0xCD, 0xEF, 0x01};
    place<TestDrive>("pqi", device);
    // Refers to the device held by the adapter, not to the local copy it was made from, because
    // the driver model sets the flag on its own entry.
    PlacedDevice& placed = *adapter("pqi").devices().byName("bay2");
    std::string bay = address(path("pqi"), "3", "CSMI:2:5000C500ABCDEF01", "", "PHYSICAL_DRIVE");
    // 1 pauses and 0 resumes. They go out as two different control codes, 25h and 26h, as the log
    // lines below show.
    EXPECT_TRUE(Command::SendCSMICommand(bay, 1));
    EXPECT_TRUE(placed.backgroundActivityPaused);
    EXPECT_TRUE(Command::SendCSMICommand(bay, 0));
    EXPECT_FALSE(placed.backgroundActivityPaused);
    EXPECT_TRUE(traced("  pause background activity sas=50 00 C5 00 AB CD EF 01"));
    EXPECT_EQ(log->count("CSMI(Opcode: 0x00000025) BS:100"), 1);
    EXPECT_EQ(log->count("CSMI(Opcode: 0x00000026) Status: OK, ReturnCode: 0x00000000, LLError: 0x00000000"), 1);

    // Not a CSMI address: nothing is sent.
    std::size_t before = simTraceLines(trace).size();
    EXPECT_FALSE(Command::SendCSMICommand(address(path("pqi"), "3", "CISS:5000C500ABCDEF01"), 1));
    auto after = simTraceLines(trace);
    ASSERT_EQ(after.size(), before + 2);  // open and close
    EXPECT_EQ(after[before + 1].find("ioctl"), std::string::npos);

    // Comes last because from here on the handler answers in place of the simulated driver, and
    // the pause flag would no longer follow the requests.
    auto captured = capture("pqi", "CSMISAS");
    Command::SendCSMICommand(bay, 1);
    ASSERT_EQ(captured->size(), 1u);
    EXPECT_EQ((*captured)[0].size(), 100u);
    // 37 is the 25h of the log line above. The length 72 is the 100-byte record less the 28-byte
    // header, and the drive's SAS address follows directly at offset 28.
    EXPECT_EQ(le32(&(*captured)[0][16]), 37u);
    EXPECT_EQ(le32(&(*captured)[0][24]), 72u);
    EXPECT_EQ((*captured)[0][28], 0x50);
    EXPECT_EQ((*captured)[0][35], 0x01);
}

// ---- SMP ----

TEST_F(MiniportRequests, SmpRequestsReachTheExpanderDirectlyOrThroughTheTunnel) {
    PlacedDevice expander;
    expander.name = "exp";
    expander.sasAddress = sim::storage::SasAddress{0x50, 0x01, 0x43, 0x80, 0x12, 0x34, 0xAB, 0xCD};
    // Three separate expander objects with the same SAS address, one per adapter, so a frame that
    // arrived through one path can't be mistaken for one that came through another.
    auto direct = place<TestExpander>("pqi", expander);
    auto behindSis = place<TestExpander>("sis", expander);
    auto behindCiss = place<TestExpander>("ciss", expander);

    // On pqi the frame goes straight to the CSMI driver. On sis and ciss it is wrapped in a BMIC
    // command to the RAID controller, which the parent address names, and the controller passes it
    // on.
    struct Case {
        const char* adapter;
        std::string address;
        std::shared_ptr<TestExpander> expander;
    } cases[] = {
        {"pqi", address(path("pqi"), "4", "CSMI:0:500143801234ABCD", "", "EXPANDER"), direct},
        {"sis", address(path("sis"), "2", "SCSI:0:9:0", "SCSI:0:6:0", "EXPANDER"), behindSis},
        {"ciss", address(path("ciss"), "1", "CISS:0000000000000000", "CISS:0000000000000000", "EXPANDER"), behindCiss},
    };
    for (const Case& c : cases) {
        // The request bytes exclude the four header bytes, which come from fields of the record.
        // Index 5 here is therefore byte 9 of the frame, where the 7 is found again below.
        std::uint8_t discover[8] = {0, 0, 0, 0, 0, 7, 0, 0};  // frame bytes 4 to 11: phy 7
        std::array<std::uint8_t, 64> response{};
        response.fill(0xEE);
        Command::SMPRequest request;
        std::memcpy(request.sasAddress, expander.sasAddress->data(), 8);
        request.frameType = 0x40;
        request.function = 0x10;
        request.request = discover;
        request.requestLength = sizeof discover;
        request.response = response.data();
        // The expander sends 40 bytes after the header but the caller takes 20: byte 19 is the
        // last one written, and byte 20 must keep its EEh.
        request.responseLength = 20;
        request.lowLevelStatus = 77;
        EXPECT_TRUE(Command::SendSMPCommand(c.address, request)) << c.adapter;
        EXPECT_EQ(request.lowLevelStatus, 0u) << c.adapter;
        // frameType and function carry the request on the way in and the response on the way out,
        // so 40h has become 41h. A caller that sends the record again must set them anew.
        EXPECT_EQ(request.frameType, 0x41) << c.adapter;
        EXPECT_EQ(request.function, 0x10) << c.adapter;
        EXPECT_EQ(request.functionResult, 0x00) << c.adapter;
        EXPECT_EQ(request.responseByte3, 0x0A) << c.adapter;
        EXPECT_EQ(response[19], 19) << c.adapter;
        EXPECT_EQ(response[20], 0xEE) << c.adapter;  // bounded by the caller's buffer
        // The expander sees the whole frame: header, then the request bytes.
        std::vector<std::uint8_t> frame{0x40, 0x10, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0};
        EXPECT_EQ(c.expander->request, frame) << c.adapter;
    }
    // The tunnel carries the complete 2092-byte CSMI record in both directions, and 08 2C in the
    // CDB is that length. The log line for the payload appears twice because the direct path has
    // no tunnel.
    EXPECT_TRUE(traced("  scsi sis-ctrl cdb=27 00 00 00 00 17 68 08 2C 00 00 00 00 00 00 00 out=2092 alloc=2092"));
    EXPECT_TRUE(traced("  scsi ciss-ctrl cdb=27 00 00 00 00 17 68 08 2C 00 00 00 00 00 00 00 out=2092 alloc=2092"));
    EXPECT_TRUE(traced("  smp exp function=0x10 request=12 -> result=0x00 response=44"));
    EXPECT_EQ(log->count("CSMI Payload. Total Length: 2092"), 2);

    // The bytes after the response header, as the driver counts them.
    direct->responseBytes = 250;
    std::vector<std::uint8_t> big(2000, 0xEE);
    Command::SMPRequest request;
    std::memcpy(request.sasAddress, expander.sasAddress->data(), 8);
    request.frameType = 0x40;
    request.response = big.data();
    request.responseLength = static_cast<std::uint32_t>(big.size());
    EXPECT_TRUE(Command::SendSMPCommand(cases[0].address, request));
    EXPECT_EQ(big[249], 249);
    EXPECT_EQ(big[250], 0xEE);

    // A driver that claims more than its record holds: no more than the
    // record's 1016 response bytes are copied.
    adapter("pqi").setMiniportHandler("CSMISAS", [](MiniportRequest& r) {
        // 88 13, low byte first, is 1388h or 5000. The response bytes start at 1076, and 1076 +
        // 1016 = 2092 is the end of the record, so copying as many bytes as claimed would read
        // past the buffer. The caller's 2000 bytes are more than 1016, so the record's size must
        // be what stops the copy.
        r.at(1068)[0] = 0x88;  // 5000 bytes
        r.at(1068)[1] = 0x13;
        std::memset(r.at(1076), 0x5A, 1016);
        r.setReturnCode(0);
        r.bytesReturned = r.outSize;
    });
    std::fill(big.begin(), big.end(), 0xEE);
    EXPECT_TRUE(Command::SendSMPCommand(cases[0].address, request));
    EXPECT_EQ(big[1015], 0x5A);
    EXPECT_EQ(big[1016], 0xEE);

    // Protocols without an SMP path send nothing.
    std::size_t before = simTraceLines(trace).size();
    for (const char* protocol : {"0", "3", "5", "9"}) {
        Command::SMPRequest none;
        // The status must be cleared even where nothing is sent, so that a caller doesn't read the
        // error of an earlier request.
        none.lowLevelStatus = 77;
        EXPECT_FALSE(Command::SendSMPCommand(address(path("pqi"), protocol, "CSMI:0:500143801234ABCD"), none));
        EXPECT_EQ(none.lowLevelStatus, 0u);
    }
    // Other lines may appear, but from the noted position on none may be an I/O control.
    for (std::size_t i = before; i < simTraceLines(trace).size(); ++i)
        EXPECT_EQ(simTraceLines(trace)[i].find("ioctl"), std::string::npos);
}

TEST_F(MiniportRequests, SmpPassThroughCountsTheFrameFromItsFrameType) {
    auto captured = capture("pqi", "CSMISAS");
    std::uint8_t rest[8] = {0, 0, 0, 0, 0, 3, 0, 0};
    Command::SMPRequest request;
    // The address says phy 0, yet 2 and 1 turn up in the buffer: the phy and port are taken from
    // the request record.
    request.phyIdentifier = 2;
    request.portIdentifier = 1;
    request.frameType = 0x40;
    request.function = 0x10;
    request.requestByte2 = 9;  // the direct path sends 0 there
    request.request = rest;
    request.requestLength = sizeof rest;
    EXPECT_TRUE(Command::SendSMPCommand(address(path("pqi"), "4", "CSMI:0:500143801234ABCD"), request));
    ASSERT_EQ(captured->size(), 1u);
    const auto& b = (*captured)[0];
    ASSERT_EQ(b.size(), 2092u);
    EXPECT_EQ(le32(&b[24]), 2064u);
    EXPECT_EQ(b[28], 2);
    EXPECT_EQ(b[29], 1);
    // The frame length is the four header bytes plus the 8 that follow. The frame starts at offset
    // 44, so its byte 9 is at 53, and the header's length is 2092 - 28 = 2064.
    EXPECT_EQ(le32(&b[40]), 12u);
    EXPECT_EQ(b[44], 0x40);
    EXPECT_EQ(b[45], 0x10);
    EXPECT_EQ(b[46], 0);
    EXPECT_EQ(b[53], 3);  // frame byte 9

    // One byte more than the 1016 the record has room for. The request must be refused before any
    // I/O control, so the number of captured requests stays at 1.
    std::vector<std::uint8_t> tooLong(1017);
    request.request = tooLong.data();
    request.requestLength = static_cast<std::uint32_t>(tooLong.size());
    EXPECT_FALSE(Command::SendSMPCommand(address(path("pqi"), "4", "CSMI:0:500143801234ABCD"), request));
    EXPECT_EQ(request.lowLevelStatus, 87u);
    EXPECT_EQ(captured->size(), 1u);
}

// ---- CISS ----

TEST_F(MiniportRequests, CissRequestsCarryTheirLayout) {
    auto captured = capture("ciss", "TVKCISS");
    // The handler stands in for the driver, so opcode and data need not make sense to a device;
    // the test looks only at how the request is laid out.
    std::uint8_t scan[16] = {0x02};
    Command::SCSIRequest request;
    request.direction = NoData;
    request.cdb = scan;
    request.cdbLength = sizeof scan;
    EXPECT_TRUE(Command::SendSCSICommand(address(path("ciss"), "0", "CISS:0000C34100000000"), request));
    // An expander is addressed by its parent's LUN.
    std::uint8_t in[4] = {};
    request.direction = DataIn;
    request.data = in;
    request.dataLength = sizeof in;
    // The device's own address of 11h bytes must not show up in the buffer; the LUN sent comes
    // from the parent address.
    Command::SendSCSICommand(address(path("ciss"), "1", "CISS:1111111111111111", "CISS:0000004000000000", "EXPANDER"),
                             request);
    ASSERT_EQ(captured->size(), 2u);
    const auto& b = (*captured)[0];
    ASSERT_EQ(b.size(), 148u + 8u);  // a request without data carries 8 bytes
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4])), "TVKCISS");
    EXPECT_EQ(le32(&b[12]), 180u);
    EXPECT_EQ(le32(&b[16]), 2u);
    // 148 bytes of record and 8 of data make 156, less the 28-byte header 128. The LUN occupies
    // offsets 28 to 35, so the C3 41 of the address lands at 30 and 31.
    EXPECT_EQ(le32(&b[24]), 128u);
    EXPECT_EQ(b[30], 0xC3);
    EXPECT_EQ(b[31], 0x41);
    EXPECT_EQ(le16(&b[36]), 180);
    EXPECT_EQ(b[38], 16);
    EXPECT_EQ(b[40], 0x02);
    EXPECT_EQ(le32(&b[56]), 4u);
    const auto& e = (*captured)[1];
    ASSERT_EQ(e.size(), 148u + 4u);
    // The same field was 4 for the request without data and is 1 for data in, so it follows the
    // direction.
    EXPECT_EQ(le32(&e[56]), 1u);
    EXPECT_EQ(e[31], 0x40);  // the parent's LUN
    EXPECT_EQ(e[28], 0x00);
}

// A SCSI request through the CISS pass-through reports no command status:
// one the controller did not complete (0Bh, no answer) fails, while an
// under-run still brings the bytes that came.
TEST_F(MiniportRequests, ACissRequestTheControllerDidNotCompleteFails) {
    // Both opcodes meet faults of kFaults: 23h is cut to 16 bytes and succeeds with transferred at
    // 16, while 24h gets no answer, fails and leaves it at 0. The CDB is built by hand because the
    // SCSI entry point takes it as it is.
    for (const auto& [opcode, completes] : {std::pair<std::uint8_t, bool>{0x23, true}, {0x24, false}}) {
        SCOPED_TRACE(opcode);
        std::uint8_t cdb[10] = {0x26, 0, 0, 0, 0, 0, opcode, 0, 0x40, 0}, data[64] = {};
        Command::SCSIRequest request = scsiRequest(DataIn, cdb, data);
        EXPECT_EQ(Command::SendSCSICommand(address(path("ciss"), "0", "CISS:0000000000000000"), request), completes);
        EXPECT_EQ(request.transferred, completes ? 16u : 0u);
    }
}

TEST_F(MiniportRequests, ADriveBehindACissControllerIsReachedByItsLun) {
    PlacedDevice device;
    device.name = "bay3";
    // These eight bytes must match the digits after CISS: in the address below, since the LUN is
    // what picks the drive behind the controller.
    device.lunAddress = sim::storage::LunAddress{0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00};
    auto drive = place<TestDrive>("ciss", device);
    std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0}, data[36] = {};
    Command::SCSIRequest request = scsiRequest(DataIn, inquiry, data);
    // A leftover status that must be gone after the call.
    request.commandStatus = 9;
    EXPECT_TRUE(Command::SendSCSICommand(
        address(path("ciss"), "0", "CISS:0000000005000100", "CISS:0000000000000000", "PHYSICAL_DRIVE"), request));
    EXPECT_EQ(request.commandStatus, 0);  // the SCSI routing reports none
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(drive->cdbs.size(), 1u);
    EXPECT_TRUE(traced("  scsi bay3 cdb=12 00 00 00 24 00 out=0 alloc=36 -> status=0x00 data=36"));
}

// ---- SIS ----

TEST_F(MiniportRequests, SisPassThroughPlacesTheDataAfterTheSense) {
    auto captured = capture("sis", "AACAPI");
    std::uint8_t cdb[10] = {0x26}, data[16] = {1, 2, 3}, sense[32] = {};
    Command::SCSIRequest request = scsiRequest(DataBoth, cdb, data, sense);
    // The pass-through is called directly on an open node, without an address string, because the
    // second request needs a path and a LUN other than 0.
    Command::SISOutcome outcome;
    DeviceNode node(std::string(path("sis")), false);
    Command::SISPassThrough(node, {0, 6, 0}, request, outcome);
    request.sense = nullptr;
    request.senseLength = 0;
    request.direction = DataOut;
    Command::SISPassThrough(node, {1, 2, 3}, request, outcome);
    // Refused without any I/O control.
    std::uint8_t longCdb[17] = {};
    request.cdb = longCdb;
    request.cdbLength = 17;
    EXPECT_FALSE(Command::SISPassThrough(node, {0, 6, 0}, request, outcome));
    EXPECT_EQ(outcome.error, 87u);
    request.cdb = cdb;
    request.cdbLength = sizeof cdb;
    request.direction = DataIn;
    request.data = nullptr;
    EXPECT_FALSE(Command::SISPassThrough(node, {0, 6, 0}, request, outcome));

    ASSERT_EQ(captured->size(), 2u);
    const auto& a = (*captured)[0];
    // Sense starts at offset 120 and data follows it, so 32 sense bytes put the data at 152. The
    // second request has no sense area and its data begins at 120 itself.
    ASSERT_EQ(a.size(), 152u + 16u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a[4])), "AACAPI");
    EXPECT_EQ(le32(&a[12]), 180u);
    EXPECT_EQ(le32(&a[16]), 0x42264u);
    EXPECT_EQ(le32(&a[24]), 152u + 16u - 28u);
    EXPECT_EQ(le16(&a[28]), 88);
    EXPECT_EQ(a[30], 0);
    EXPECT_EQ(a[34], 6);
    EXPECT_EQ(a[38], 10);
    EXPECT_EQ(a[39], 32);
    // C0h is the SRB flag for data out, 80h, together with the one for data in, 40h. In the second
    // request A0h is 80h with 20h, which turns autosense off.
    EXPECT_EQ(le32(&a[40]), 0xC0u);
    EXPECT_EQ(le32(&a[44]), 16u);
    EXPECT_EQ(le32(&a[48]), 60u);
    EXPECT_EQ(a[100], 0x26);
    EXPECT_EQ(a[152], 1);
    EXPECT_EQ(a[154], 3);
    const auto& b = (*captured)[1];
    ASSERT_EQ(b.size(), 120u + 16u);
    // Path, target and LUN sit at 33, 34 and 35; the 1 and 3 of {1, 2, 3} are checked here, and
    // the target was checked in the first buffer with 6.
    EXPECT_EQ(b[33], 1);
    EXPECT_EQ(b[35], 3);
    EXPECT_EQ(b[39], 0);
    EXPECT_EQ(le32(&b[40]), 0xA0u);  // data out, no autosense
    EXPECT_EQ(b[120], 1);
}

TEST_F(MiniportRequests, SisFindsTheVirtualSepAndTakesTheSingleByteCommand) {
    DeviceAddressFields fields;
    // The address is left empty on purpose: the search has to find it and fill in both the address
    // and the parent address.
    SplitDeviceAddress(address(path("sis"), "2", ""), fields);
    ASSERT_TRUE(Discovery::FindSISVirtualSEP(fields));
    EXPECT_EQ(fields[FieldProtocolAddress], "SCSI:0:6:0");
    EXPECT_EQ(fields[FieldParentProtocolAddress], "SCSI:0:6:0");
    EXPECT_TRUE(traced("  fib 703"));
    EXPECT_TRUE(traced("  fib 706"));

    // A controller without a RAID controller behind it has no virtual SEP.
    std::string error;
    auto bare = sim::Machine::fromJson(R"({"adapters": [{"name": "s", "kind": "sisController",
        "interfacePath": "\\\\?\\s", "instanceId": "PCI\\S\\1"}]})", error);
    ASSERT_TRUE(bare) << error;
    // The platform now uses another machine while the fixture's machine member still points to the
    // first, so the test can switch back to it below.
    platform::useSimulatedMachine(bare);
    DeviceAddressFields none;
    SplitDeviceAddress(address("\\\\?\\s", "2", ""), none);
    EXPECT_FALSE(Discovery::FindSISVirtualSEP(none));
    EXPECT_EQ(none[FieldProtocolAddress], "");
    // The single-byte command goes to the adapter's driver and works although the adapter has no
    // RAID controller behind it.
    EXPECT_TRUE(Command::SendSISCommand(address("\\\\?\\s", "2", ""), 0x5A));
    EXPECT_TRUE(traced("  sis byte 0x5A"));

    platform::useSimulatedMachine(machine);
    // Return code 1 makes this request a success and 0 a failure, the reverse of the CSMI
    // pass-through, where 0 is the good result.
    auto captured = capture("sis", "AACAPI", 1);
    EXPECT_TRUE(Command::SendSISCommand(address(path("sis"), "2", ""), 0x33));
    ASSERT_EQ(captured->size(), 1u);
    const auto& b = (*captured)[0];
    // 28 bytes of header, 2 of data and an 88-byte request block starting at 30 make 118. The
    // header's length counts only the 2 data bytes, and the 30 at offset 46 is header and data
    // together.
    ASSERT_EQ(b.size(), 118u);
    EXPECT_EQ(le32(&b[16]), 0x4203Fu);
    EXPECT_EQ(le32(&b[24]), 2u);
    EXPECT_EQ(b[28], 0x33);
    EXPECT_EQ(le16(&b[30]), 88);
    EXPECT_EQ(b[32], 2);
    EXPECT_EQ(le32(&b[46]), 30u);
    // The address is an 8-byte value whose actual number can't be known beforehand, so the test
    // only asks that its two halves are not both zero.
    EXPECT_NE(le32(&b[54]) | le32(&b[58]), 0u);  // the buffer's own address
    // The driver's return code decides.
    capture("sis", "AACAPI", 0);
    EXPECT_FALSE(Command::SendSISCommand(address(path("sis"), "2", ""), 0x33));
}

// The adapter information a SIS controller's search for its virtual SEP
// reads: a FIB exchange that fails, or comes back cut short of the fields
// read from it, leaves the controller unread, and the thread keeps that I/O
// control (by its header) with its system error or the bytes that came.
TEST_F(MiniportRequests, ASisAdapterInformationThatFailsOrComesCutIsKeptAsItsIoControl) {
    // Runs one search that must fail and returns the thread's failure record. The hook is active
    // during the search alone, so the caller's object may go out of scope afterwards.
    const auto search = [this](sim::storage::ReplyHook* hook) {
        DeviceAddressFields fields;
        SplitDeviceAddress(address(path("sis"), "2", ""), fields);
        sim::storage::setReplyHook(hook);
        const bool found = Discovery::FindSISVirtualSEP(fields);
        sim::storage::setReplyHook(nullptr);
        EXPECT_FALSE(found);
        EXPECT_EQ(fields[FieldUnreadIdentity], "its AACAPI adapter information request failed");
        const std::optional<Common::FailedRequest> failed = Common::lastFailedRequest();
        // An ASSERT can't be used here because it returns without a value and this lambda returns
        // one. The check is therefore followed by an if, and an empty record is returned when
        // there is none.
        EXPECT_TRUE(failed);
        if (failed) {
            EXPECT_EQ(failed->kind, "ioctl");
            EXPECT_EQ(failed->controlCode, 0x4D008);
            EXPECT_EQ(failed->signature, "AACAPI");
            EXPECT_EQ(failed->function, 0x42260);
        }
        return failed.value_or(Common::FailedRequest{});
    };
    // From nothing through the bare header up to 143 bytes, which still falls short of the fields
    // the search reads.
    for (std::uint32_t returned : {0u, 28u, 143u}) {
        SCOPED_TRACE(returned);
        ShortReplies cut(returned);
        const Common::FailedRequest failed = search(&cut);
        EXPECT_EQ(failed.cutBytes, returned);
        EXPECT_EQ(failed.answer.lowLevel, 0u);
    }
    FailedRequests timedOut;
    const Common::FailedRequest failed = search(&timedOut);
    EXPECT_EQ(failed.answer.lowLevel, 1460u);
    EXPECT_EQ(failed.cutBytes, -1);
    // A whole search forgets it.
    DeviceAddressFields fields;
    SplitDeviceAddress(address(path("sis"), "2", ""), fields);
    ASSERT_TRUE(Discovery::FindSISVirtualSEP(fields));
    EXPECT_FALSE(Common::lastFailedRequest());
}

TEST_F(MiniportRequests, ADriveBehindASisControllerAnswersThroughTheTunnel) {
    PlacedDevice device;
    device.name = "bay4";
    // The same LUN as in the address below, while the parent address SCSI:0:6:0 tells where the
    // tunnel command itself goes.
    device.lunAddress = sim::storage::LunAddress{0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    device.faults.push_back(sim::storage::DeviceFault{sim::storage::DeviceFault::Reply::CheckCondition, 0x3B,
                                                      std::nullopt, {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x2C},
                                                      0, -1});
    auto drive = place<TestDrive>("sis", device);
    std::string bay = address(path("sis"), "2", "CISS:0000000100000000", "SCSI:0:6:0", "PHYSICAL_DRIVE");

    std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0}, data[36] = {}, sense[32] = {};
    Command::SCSIRequest request = scsiRequest(DataIn, inquiry, data, sense);
    EXPECT_TRUE(Command::SendSCSICommand(bay, request));
    EXPECT_EQ(request.scsiStatus, 0);
    EXPECT_EQ(data[35], 36);
    // The drive's command is wrapped in a BMIC command to the controller. 01 98 in its CDB is the
    // length 408, sent and received in full; the inner INQUIRY then appears as a line of its own
    // for the drive.
    EXPECT_TRUE(traced("  scsi sis-ctrl cdb=27 00 00 00 00 18 68 01 98 00 00 00 00 00 00 00 out=408 alloc=408"));
    EXPECT_TRUE(traced("  scsi bay4 cdb=12 00 00 00 24 00 out=0 alloc=36 -> status=0x00 data=36"));
    EXPECT_EQ(log->count("BMIC 0x68 Payload (before ioctl). Total Length: 408"), 1);
    EXPECT_EQ(log->count("   LUN Address : 00 00 00 01 00 00 00 00"), 2);
    EXPECT_EQ(log->count("SrbStatus: 0x01"), 1);

    // A failed WRITE BUFFER behind the controller reaches the caller as the
    // drive's CHECK CONDITION with its sense.
    std::uint8_t writeBuffer[10] = {0x3B, 0x07, 0, 0, 0, 0, 0, 0, 8, 0}, image[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    request = {};
    request.direction = DataOut;
    request.cdb = writeBuffer;
    request.cdbLength = sizeof writeBuffer;
    request.data = image;
    request.dataLength = sizeof image;
    request.sense = sense;
    request.senseLength = sizeof sense;
    // Returns true although the drive refused: the tunnel delivered an answer, and the refusal is
    // in scsiStatus and the sense data. The fault supplies 13 sense bytes, 0Dh in the log, so the
    // 2Ch at byte 12 is the last of them.
    EXPECT_TRUE(Command::SendSCSICommand(bay, request));
    EXPECT_EQ(request.scsiStatus, 2);
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[12], 0x2C);
    EXPECT_EQ(log->count("   Sense Length: 0x00 0x0D (13)"), 1);

    // A device the controller's own bus does not have: the request block
    // fails and the caller sees an I/O device error, not success.
    request = {};
    request.direction = DataIn;
    request.cdb = inquiry;
    request.cdbLength = sizeof inquiry;
    request.data = data;
    request.dataLength = sizeof data;
    EXPECT_FALSE(Command::SendSCSICommand(address(path("sis"), "2", "SCSI:0:9:0", "SCSI:0:6:0"), request));
    EXPECT_EQ(request.lowLevelStatus, 1117u);
    EXPECT_TRUE(traced("  srb 0:9:0 no device"));
    // A LUN address that names the controller itself goes straight to it.
    request.lowLevelStatus = 0;
    // The CDB asks for 24h, 36 bytes, to match the 36-byte data array still set in the request.
    // The trace shows 26h at the controller and no 68h wrapper around it.
    std::uint8_t bmic[10] = {0x26, 0, 0, 0, 0, 0, 0x11, 0, 36, 0};
    request.cdb = bmic;
    request.cdbLength = sizeof bmic;
    EXPECT_TRUE(Command::SendSCSICommand(address(path("sis"), "2", "CISS:0000000000000600", "SCSI:0:6:0"), request));
    EXPECT_TRUE(traced("  scsi sis-ctrl cdb=26 00 00 00 00 00 11 00 24 00 out=0 alloc=36 -> status=0x00 data=64"));
    EXPECT_EQ(drive->cdbs.size(), 1u);  // the injected fault answered the WRITE BUFFER
}

// ---- The operating system's pass-through ----

TEST_F(MiniportRequests, OperatingSystemPassThroughBringsAtMost32SenseBytes) {
    PlacedDevice device;
    device.name = "disk";
    device.scsiAddress = sim::storage::ScsiAddress{1, 2, 0};
    // The 40 sense bytes are more than the 32 this path brings back and fewer than the 64 the
    // caller offers, so the limit seen below belongs to the path.
    device.faults.push_back(sim::storage::DeviceFault{sim::storage::DeviceFault::Reply::CheckCondition, 0x25,
                                                      std::nullopt, std::vector<std::uint8_t>(40, 0x71), 0, -1});
    place<TestDrive>("port", device);
    std::string disk = address(path("port"), "5", "SCSI:1:2:0", "", "PHYSICAL_DRIVE");

    std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0}, data[36] = {};
    std::array<std::uint8_t, 64> sense{};
    sense.fill(0xEE);
    Command::SCSIRequest request = scsiRequest(DataIn, inquiry, data, sense);
    EXPECT_TRUE(Command::SendSCSICommand(disk, request));
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(request.senseLength, 64u);  // no sense came back

    std::uint8_t capacity[10] = {0x25};
    request.cdb = capacity;
    request.cdbLength = sizeof capacity;
    // On this path a CHECK CONDITION makes the call return false although the I/O control worked,
    // which is why lowLevelStatus is 0. senseLength is overwritten with the 32 bytes that came, so
    // it no longer gives the size of the caller's array.
    EXPECT_FALSE(Command::SendSCSICommand(disk, request));
    EXPECT_EQ(request.scsiStatus, 2);
    EXPECT_EQ(request.lowLevelStatus, 0u);
    EXPECT_EQ(request.senseLength, 32u);
    EXPECT_EQ(sense[31], 0x71);
    EXPECT_EQ(sense[32], 0x00);  // the caller's buffer is cleared beyond

    // A device that is not there fails the I/O control.
    EXPECT_FALSE(Command::SendSCSICommand(address(path("port"), "5", "SCSI:1:3:0"), request));
    EXPECT_EQ(request.lowLevelStatus, 1117u);
    // 45Dh is 1117, the same error the request holds, written in hexadecimal.
    EXPECT_EQ(log->count("Error Code: 0x 45D"), 1);
}

TEST_F(MiniportRequests, ProtocolNineIsRefused) {
    // An empty request is enough, because the protocol is turned down before any command goes out.
    Command::SCSIRequest request;
    EXPECT_FALSE(Command::SendSCSICommand(address(path("ciss"), "9", "CISS:0000000000000000"), request));
    EXPECT_EQ(log->count("Invalid device protocol (SPT_NONE) found. Possibly a failed drive."), 1);
    // Protocol 7 is refused as well. The trace check covers the whole test, so neither call may
    // have issued an I/O control.
    EXPECT_FALSE(Command::SendSCSICommand(address(path("ciss"), "7", "CISS:0000000000000000"), request));
    for (const auto& line : simTraceLines(trace)) EXPECT_EQ(line.find("ioctl"), std::string::npos) << line;
}

}  // namespace
