// The reply hook: every device answer and every I/O control answer of the
// simulated storage stack passes it, what it changes is what the caller
// gets, encoded by the driver as the device's own answer would be, and
// without it the stack answers as the device does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "platform/storage_records.h"
#include "sim/machine.h"
#include "sim/storage/reply_hook.h"

namespace {

using namespace sim::storage;

// Has to name the same interface as `interfacePath` in kServer, or openNode finds no such device.
// The backslashes are doubled here for C++ and there for JSON, since that text is a raw string.
const char* kPath = "\\\\?\\pci#ven_1d5a&dev_0c10#4&1#{2accfe60-c130-11d2-b082-00a0c91efb8b}";

const char* kServer = R"({"adapters": [
  {"name": "port", "kind": "scsiPort",
   "interfacePath": "\\\\?\\pci#ven_1d5a&dev_0c10#4&1#{2accfe60-c130-11d2-b082-00a0c91efb8b}",
   "instanceId": "PCI\\VEN_1D5A&DEV_0C10\\4&1", "pci": {"vendor": "1D5A", "device": "0C10"},
   "devices": [{"kind": "sasDrive", "name": "disk", "scsiAddress": "0:0:0", "vendor": "ZJ", "product": "ZT1200SAS"}]}]})";

// Counts what passes and lets the case's functions change it.
class TestHook : public ReplyHook {
public:
    // The request is const here, so a hook can watch it but changes things on the way back, in
    // scsi() and ioControl().
    void request(const IoControl&) override { ++requests; }
    void scsi(const PlacedDevice& device, ScsiExchange& e) override {
        // The name is noted before the case's function runs, so a changed or suppressed answer is
        // still counted for its device.
        devices.push_back(device.name);
        if (onScsi) onScsi(e);
    }
    bool ioControl(IoControl& r, bool ok) override {
        ++answers;
        // Taken before onIoControl may change the record, so the sizes are those the stack arrived
        // at, including what onScsi did to the data.
        dataSize = r.dataSize;
        dataReceived = r.dataReceived;
        // Without a function the stack's own result is passed on; returning a constant here would
        // hide failures such as the unanswered command.
        return onIoControl ? onIoControl(r, ok) : ok;
    }
    std::function<void(ScsiExchange&)> onScsi;
    std::function<bool(IoControl&, bool)> onIoControl;
    int requests = 0, answers = 0;
    std::vector<std::string> devices;
    std::uint32_t dataSize = 0, dataReceived = 0;
};

// Copies of what came back, so a test can look at them after the handle is closed and the
// pass-through record is gone. The zeroed sense bytes are what a comparison finds when no sense
// data arrived.
struct Inquiry {
    bool ok = false;
    std::uint32_t error = 0;
    std::uint8_t status = 0;
    std::uint32_t transferred = 0;
    std::uint8_t senseLength = 0;
    std::uint8_t sense[32] = {};
    std::uint8_t data[96] = {};
};

class ReplyHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        machine = sim::Machine::fromJson(kServer, error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
    }
    void TearDown() override {
        // A test's hook is a local object and the stack holds a plain pointer to it. Clearing it
        // here also covers a test that doesn't do so itself or leaves early on a failed ASSERT.
        setReplyHook(nullptr);
        platform::resetStorageIo();
    }

    // A standard INQUIRY of 96 bytes through the SCSI pass-through.
    Inquiry inquiry() {
        Inquiry answer;
        platform::StorageIo& io = platform::storageIo();
        std::uint32_t error = 0, returned = 0;
        platform::StorageHandle node =
            io.openNode(kPath, platform::kGenericRead | platform::kGenericWrite, 3, platform::kOpenExisting, 0, error);
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_NE(node, platform::kInvalidStorageHandle);
        platform::ScsiPassThroughDirectWithSense record{};
        // The length covers the pass-through structure alone, without the sense buffer behind it;
        // the call below passes the size of the whole record. The sense buffer is found through
        // its offset from the start of the record.
        record.sptd.length = sizeof record.sptd;
        record.sptd.cdbLength = 6;
        record.sptd.senseInfoLength = sizeof record.sense;
        record.sptd.dataIn = 1;
        record.sptd.dataTransferLength = sizeof answer.data;
        record.sptd.dataBuffer = answer.data;
        record.sptd.senseInfoOffset = offsetof(platform::ScsiPassThroughDirectWithSense, sense);
        const std::uint8_t cdb[6] = {0x12, 0, 0, 0, sizeof answer.data, 0};
        std::memcpy(record.sptd.cdb, cdb, sizeof cdb);
        // The record is both input and output, so status, transfer length and sense length are
        // overwritten in place and have to be read after the call.
        answer.ok = io.ioControl(node, platform::kIoctlScsiPassThroughDirect, &record, sizeof record, &record,
                                 sizeof record, returned, answer.error);
        answer.status = record.sptd.scsiStatus;
        answer.transferred = record.sptd.dataTransferLength;
        answer.senseLength = record.sptd.senseInfoLength;
        std::memcpy(answer.sense, record.sense, sizeof answer.sense);
        io.closeNode(node);
        return answer;
    }

    std::shared_ptr<sim::Machine> machine;
};

TEST_F(ReplyHookTest, WithoutAHookTheDeviceAnswers) {
    Inquiry answer = inquiry();
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.transferred, 96u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.data + 8), 2), "ZJ");
}

TEST_F(ReplyHookTest, WhatTheHookChangesIsWhatTheCallerGets) {
    struct Case {
        const char* name;
        std::function<void(ScsiExchange&)> onScsi;
        std::function<bool(IoControl&, bool)> onIoControl;
        bool ok;
        std::uint32_t error;
        std::uint8_t status;
        std::uint32_t transferred;
        std::uint8_t senseLength;
        std::uint8_t senseKey;  // byte 2 of the sense data the caller got
    };
    // A check condition is still a successful I/O control: the call returns true and the device's
    // status travels in the record. The transfer length follows the data left in the exchange (5,
    // 0 or 96), and the sense length drops from the announced 32 to the bytes supplied, 3 or 14.
    // In the rows that fail, only the error is compared.
    const Case cases[] = {
        {"untouched", nullptr, nullptr, true, 0, 0x00, 96, 32, 0},
        {"data cut to five bytes", [](ScsiExchange& e) { e.dataIn.resize(5); }, nullptr, true, 0, 0x00, 5, 32, 0},
        {"check condition with three sense bytes",
         [](ScsiExchange& e) {
             e.dataIn.clear();
             e.status = 0x02;
             e.sense = {0x70, 0x00, 0x05};
         },
         nullptr, true, 0, 0x02, 0, 3, 0x05},
        {"check condition with unit attention",
         [](ScsiExchange& e) {
             e.status = 0x02;
             e.sense = {0x70, 0x00, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x00};
         },
         nullptr, true, 0, 0x02, 96, 14, 0x06},
        {"no answer", [](ScsiExchange& e) { e.noResponse = true; }, nullptr, false, 121, 0, 96, 32, 0},
        {"I/O control failed",
         nullptr,
         [](IoControl& r, bool) {
             r.error = 170;
             return false;
         },
         false, 170, 0, 96, 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new hook for each case starts its counters at zero. It is unregistered right after the
        // inquiry, before it goes out of scope at the end of the round.
        TestHook hook;
        hook.onScsi = c.onScsi;
        hook.onIoControl = c.onIoControl;
        setReplyHook(&hook);
        Inquiry answer = inquiry();
        setReplyHook(nullptr);
        EXPECT_EQ(answer.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(answer.error, c.error);
        } else {
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.transferred, c.transferred);
            EXPECT_EQ(answer.senseLength, c.senseLength);
            EXPECT_EQ(answer.sense[2], c.senseKey);
        }
        // Holds for the failing rows too: an exchange without a response and a failed control
        // still pass the hook once in each direction. Opening and closing the node add nothing to
        // the counts.
        EXPECT_EQ(hook.requests, 1);
        EXPECT_EQ(hook.answers, 1);
        EXPECT_EQ(hook.devices, std::vector<std::string>{"disk"});
    }
}

TEST_F(ReplyHookTest, TheHookSeesTheCallersDataBufferAndWhatCameBackInIt) {
    TestHook hook;
    hook.onScsi = [](ScsiExchange& e) { e.dataIn.resize(36); };
    setReplyHook(&hook);
    Inquiry answer = inquiry();
    ASSERT_TRUE(answer.ok);
    // The size stays that of the caller's buffer while the received count follows the cut to 36
    // bytes, which shows that scsi() has run by the time ioControl() is called.
    EXPECT_EQ(hook.dataSize, 96u);
    EXPECT_EQ(hook.dataReceived, 36u);
}

}  // namespace
