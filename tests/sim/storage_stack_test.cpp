/*
 * Drives the simulated storage stack through the same StorageIo interface that the platform layer
 * offers, and checks what a caller sees: handles, I/O controls, injected faults, trace lines and
 * the device tree. A scenario text is loaded into a machine, the fixture makes that machine the
 * storage backend, and a request then travels from StorageIo to the adapter found by its path,
 * where a fault or a handler settles the answer. Tests register handlers on the adapter itself, so
 * they hold the machine as well as the interface. The remaining tests load scenarios without the
 * backend and check the adapters, or the error text of a refusal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/adapter_model.h"
#include "sim/storage/storage_stack.h"
#include "sim_trace.h"

namespace {

using testsupport::simTraceLines;
// Has to equal the interfacePath of the pqi adapter in twoAdapters(). The raw string there still
// shows doubled backslashes because JSON unescapes them once more.
const char* kPath = "\\\\?\\pci#ven_9005&dev_028f#4&1#{2accfe60-c130-11d2-b082-00a0c91efb8b}";

// Reports a refused scenario as a test failure but still returns the null machine, because a gtest
// ASSERT cannot be used in a function that returns a value.
std::shared_ptr<sim::Machine> load(const std::string& text) {
    std::string error;
    auto m = sim::Machine::fromJson(text, error);
    EXPECT_TRUE(m) << error;
    return m;
}

// Builds one fully described adapter, pqi, and one sparse one, hba, whose absent slot and driver
// version serve the tests for missing properties. The faults text must be a JSON array and applies
// to pqi alone. The PCI numbers may be hex text or plain numbers: subsystemVendor 7514 is 0x1D5A,
// and with subsystem 0600 it gives the SUBSYS_06001D5A seen in the instance id.
std::string twoAdapters(const std::string& faults = "[]") {
    return std::string(R"({"adapters": [
        {"name": "pqi", "interfacePath": "\\\\?\\pci#ven_9005&dev_028f#4&1#{2accfe60-c130-11d2-b082-00a0c91efb8b}",
         "instanceId": "PCI\\VEN_9005&DEV_028F&SUBSYS_06001D5A\\4&1",
         "pci": {"vendor": "9005", "device": "028f", "subsystemVendor": 7514, "subsystem": "0600", "revision": 1},
         "service": "VorelPqi", "driverVersion": "1.2.3.4", "slot": 3,
         "location": "PCI bus 2, device 0, function 0", "description": "Array controller",
         "faults": )") + faults + R"(},
        {"name": "hba", "interfacePath": "\\\\?\\pci#ven_1f7a&dev_0097#4&2#{2accfe60-c130-11d2-b082-00a0c91efb8b}",
         "instanceId": "PCI\\VEN_1F7A&DEV_0097\\4&2", "hardwareIds": ["PCI\\VEN_1F7A&DEV_0097"],
         "service": "LSI_SAS2"}]})";
}

// The backend is shared by the whole process, so each test installs its own machine through use()
// and TearDown puts the backend back. Without the reset, a later test would still talk to the
// previous machine.
class SimulatedStorage : public ::testing::Test {
protected:
    void TearDown() override { platform::resetStorageIo(); }

    // Loads the scenario before switching the backend, then returns the interface that now answers
    // from it. The reference is meant for the current test, since TearDown resets the backend.
    platform::StorageIo& use(const std::string& scenario) {
        machine = load(scenario);
        platform::useSimulatedMachine(machine);
        return platform::storageIo();
    }

    // Kept so that a test can reach the storage behind the interface, to set handlers or count
    // open nodes.
    std::shared_ptr<sim::Machine> machine;
};

TEST_F(SimulatedStorage, NodesOpenByPathAndUnknownRequestsAreInvalidFunctions) {
    platform::StorageIo& io = use(twoAdapters());
    EXPECT_STREQ(io.backendName(), "simulated");
    // The odd starting values here and in returned show that the calls really write 0 and do not
    // just leave the variables alone.
    std::uint32_t error = 99;
    // The path is looked up without regard to case, so the upper-case form must open the same
    // adapter.
    std::string upper = kPath;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto h = io.openNode(upper, platform::kGenericRead | platform::kGenericWrite, 3, platform::kOpenExisting, 0, error);
    ASSERT_NE(h, platform::kInvalidStorageHandle);
    EXPECT_EQ(error, 0u);

    std::uint8_t buffer[64] = {};
    std::uint32_t returned = 7;
    // No handler is set for this control code, so the request fails as an invalid function and the
    // returned count goes from 7 to 0.
    EXPECT_FALSE(io.ioControl(h, platform::kIoctlScsiMiniport, buffer, sizeof buffer, buffer, sizeof buffer, returned,
                              error));
    EXPECT_EQ(error, platform::kErrorInvalidFunction);
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(io.closeNode(h));
    // The handle ended with the first close, so a second one is refused and the count of open
    // nodes stays at 0 instead of dropping below it.
    EXPECT_FALSE(io.closeNode(h));
    EXPECT_EQ(machine->storage().openNodeCount(), 0u);

    EXPECT_EQ(io.openNode("\\\\?\\pci#nothing", platform::kGenericRead, 3, 3, 0, error), platform::kInvalidStorageHandle);
    EXPECT_EQ(error, platform::kErrorFileNotFound);
    // An empty path is treated as one that names no node, with the same error as an unknown path.
    EXPECT_EQ(io.openNode("", platform::kGenericRead, 3, 3, 0, error), platform::kInvalidStorageHandle);
    EXPECT_EQ(error, platform::kErrorFileNotFound);
    EXPECT_FALSE(io.ioControl(platform::kInvalidStorageHandle, 1, nullptr, 0, nullptr, 0, returned, error));
    EXPECT_EQ(error, platform::kErrorInvalidHandle);
}

TEST_F(SimulatedStorage, AHandlerAnswersItsControlCode) {
    platform::StorageIo& io = use(twoAdapters());
    // A handler belongs to one adapter and one control code. It writes to the output buffer, sets
    // the byte count and returns true to say that it answered; the caller then sees success with
    // that count.
    machine->storage().findAdapter("pqi")->setHandler(platform::kIoctlStorageQueryProperty,
                                                      [](sim::storage::IoControl& r) {
                                                          r.out[0] = 0x5A;
                                                          r.bytesReturned = 1;
                                                          return true;
                                                      });
    std::uint32_t error = 0, returned = 0;
    std::uint8_t reply[8] = {};
    auto h = io.openNode(kPath, platform::kGenericRead, 3, 3, 0, error);
    EXPECT_TRUE(io.ioControl(h, platform::kIoctlStorageQueryProperty, nullptr, 0, reply, sizeof reply, returned, error));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(returned, 1u);
    EXPECT_EQ(reply[0], 0x5A);
    // Every adapter accepts a bus rescan.
    EXPECT_TRUE(io.ioControl(h, platform::kIoctlScsiRescanBus, nullptr, 0, nullptr, 0, returned, error));
    io.closeNode(h);
}

// A thread that was abandoned (a flash worker the task pool gave up) stands
// for one that was stopped: its I/O controls, and those of every thread it
// started, whether before or after it was abandoned, reach no device; they
// fail as aborted with nothing returned. Other threads go on as before, and
// the handle stays usable.
TEST_F(SimulatedStorage, AnAbandonedThreadAndTheThreadsItStartedReachNoDevice) {
    platform::StorageIo& io = use(twoAdapters());
    // Counts the requests that got as far as the device. It is atomic because the handler runs on
    // whichever thread sent the request.
    std::atomic<int> answered{0};
    machine->storage().findAdapter("pqi")->setHandler(platform::kIoctlStorageQueryProperty,
                                                      [&](sim::storage::IoControl& r) {
                                                          ++answered;
                                                          r.out[0] = 0x5A;
                                                          r.bytesReturned = 1;
                                                          return true;
                                                      });
    std::uint32_t error = 0;
    const auto handle = io.openNode(kPath, platform::kGenericRead, 3, 3, 0, error);
    ASSERT_NE(handle, platform::kInvalidStorageHandle);
    // The defaults are the opposite of a refusal (ok, 7 bytes, no error), so a query that never
    // ran cannot pass expectRefused().
    struct Answer {
        bool ok = true;
        std::uint32_t returned = 7;
        std::uint32_t error = 0;
    };
    // Runs on the calling thread, which is what matters here: the same handle and request give
    // different answers depending on who asks.
    auto query = [&] {
        Answer a;
        std::uint8_t reply[8] = {};
        a.ok = io.ioControl(handle, platform::kIoctlStorageQueryProperty, nullptr, 0, reply, sizeof reply,
                            a.returned, a.error);
        return a;
    };
    auto expectRefused = [](const Answer& a, const char* who) {
        EXPECT_FALSE(a.ok) << who;
        EXPECT_EQ(a.error, platform::kErrorOperationAborted) << who;
        EXPECT_EQ(a.returned, 0u) << who;
    };

    // Each step waits for the test's word; the answers come back in order.
    std::mutex mutex;
    // The step counter moves 0, 1, 2. Step 1 means the worker has had its first answer and has
    // started the early child; step 2 means the worker has been abandoned.
    std::condition_variable changed;
    int step = 0;
    // The condition is tested under the mutex before and after each sleep, so an advance() that
    // came first is not missed and a stray wake-up does no harm. The comparison is "at least", so
    // both threads waiting for 2 get through.
    auto waitFor = [&](int wanted) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return step >= wanted; });
    };
    // Wakes all waiters, since the worker and the early child may both be waiting for the same
    // step.
    auto advance = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++step;
        changed.notify_all();
    };
    // Plain objects written by other threads. The worker joins both children before it stores
    // done, and the test reads the answers after it has seen done, so the writes are complete and
    // visible by then.
    Answer before, after, earlyChild, lateChild;
    std::atomic<bool> done{false};
    auto worker = std::make_unique<platform::Thread>();
    // The children are declared outside the worker's lambda, and the worker joins both itself. The
    // early child is started before the abandonment and asks after it; the late one is started and
    // asks after it.
    platform::Thread earlyChildThread;
    platform::Thread lateChildThread;
    ASSERT_TRUE(worker->start([&] {
        before = query();
        earlyChildThread.start([&] {
            waitFor(2);
            earlyChild = query();
        });
        advance();  // 1: asked once, the early child waits
        // Holds the second query back until abandon() has returned. Without this wait the query
        // could still reach the device and the test would depend on timing.
        waitFor(2);
        after = query();
        lateChildThread.start([&] { lateChild = query(); });
        lateChildThread.join();
        earlyChildThread.join();
        done = true;
    }));
    waitFor(1);
    // Called between steps 1 and 2, while the worker has one answered request behind it and cannot
    // yet send the next. From here on the test does not join the worker; it polls done instead.
    worker->abandon();
    advance();  // 2: abandoned
    while (!done) std::this_thread::yield();

    EXPECT_TRUE(before.ok);
    EXPECT_EQ(before.returned, 1u);
    expectRefused(after, "the abandoned thread");
    expectRefused(earlyChild, "a thread it started before it was abandoned");
    expectRefused(lateChild, "a thread it started afterwards");
    // Only the query sent before the abandonment was counted. The three later ones were stopped
    // before the handler, not merely given a failing result.
    EXPECT_EQ(answered.load(), 1);
    // The test's own thread was not abandoned, so the same handle still works for it and the count
    // rises to 2.
    const Answer here = query();
    EXPECT_TRUE(here.ok);
    EXPECT_EQ(answered.load(), 2);
    EXPECT_FALSE(platform::currentThreadAbandoned());
    io.closeNode(handle);
}

TEST_F(SimulatedStorage, InjectedOpenFailureAndBusyAnswers) {
    // Two faults with separate counts: the first open fails with error 5, and the first two
    // requests with code 0x4101C, the bus rescan, are busy. An error may be given as a number or
    // by name.
    platform::StorageIo& io = use(twoAdapters(R"([{"on": "open", "error": 5, "count": 1},
        {"on": "ioctl", "error": "busy", "controlCode": "0x4101C", "count": 2}])"));
    std::uint32_t error = 0, returned = 0;
    EXPECT_EQ(io.openNode(kPath, platform::kGenericRead, 3, 3, 0, error), platform::kInvalidStorageHandle);
    EXPECT_EQ(error, platform::kErrorAccessDenied);
    auto h = io.openNode(kPath, platform::kGenericRead, 3, 3, 0, error);  // only once
    ASSERT_NE(h, platform::kInvalidStorageHandle);
    // Another code is not affected; the rescan is busy twice, then accepted.
    EXPECT_FALSE(io.ioControl(h, platform::kIoctlScsiMiniport, nullptr, 0, nullptr, 0, returned, error));
    EXPECT_EQ(error, 1u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(io.ioControl(h, platform::kIoctlScsiRescanBus, nullptr, 0, nullptr, 0, returned, error));
        EXPECT_EQ(error, platform::kErrorBusy);
    }
    EXPECT_TRUE(io.ioControl(h, platform::kIoctlScsiRescanBus, nullptr, 0, nullptr, 0, returned, error));
    EXPECT_EQ(error, 0u);
    io.closeNode(h);
}

// A short reply: the request is answered and succeeds, but only the bytes
// the fault names come back; past them the caller's buffer holds what it
// held. "after" lets the first matching request through.
TEST_F(SimulatedStorage, AShortReplyFaultLetsOnlyItsBytesBack) {
    // The control code is written as hex text and is the one the handler below is set for. With
    // "after" 1 and "count" 2, request 1 passes, requests 2 and 3 are cut to three bytes, and
    // request 4 passes again.
    platform::StorageIo& io = use(twoAdapters(R"([{"on": "ioctl", "controlCode": "0x2D1400", "reply": "shortReply",
        "bytes": 3, "after": 1, "count": 2}])"));
    // Fills the whole buffer with 0x5A, the letter Z, so that in the reply a Z marks a byte that
    // came back and a dash one that was left alone.
    machine->storage().findAdapter("pqi")->setHandler(platform::kIoctlStorageQueryProperty,
                                                      [](sim::storage::IoControl& r) {
                                                          std::memset(r.out, 0x5A, r.outSize);
                                                          r.bytesReturned = r.outSize;
                                                          return true;
                                                      });
    std::uint32_t error = 0;
    auto h = io.openNode(kPath, platform::kGenericRead, 3, 3, 0, error);
    ASSERT_NE(h, platform::kInvalidStorageHandle);
    struct Step {
        std::uint32_t returned;
        const char* reply;
    } steps[] = {{8, "ZZZZZZZZ"}, {3, "ZZZ-----"}, {3, "ZZZ-----"}, {8, "ZZZZZZZZ"}};
    for (const Step& step : steps) {
        // Reset on each pass so that nothing of the last reply remains. The request names 8 of the
        // 9 bytes, which keeps the terminating zero for the string comparison.
        char reply[9] = "--------";
        std::uint32_t returned = 0;
        EXPECT_TRUE(io.ioControl(h, platform::kIoctlStorageQueryProperty, nullptr, 0, reply, 8, returned, error));
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(returned, step.returned);
        EXPECT_STREQ(reply, step.reply);
    }
    io.closeNode(h);
}

// A fault may name a miniport request by its signature and function: only
// those requests count for "after" and "count", others of the same control
// code go through.
TEST_F(SimulatedStorage, AMiniportFaultNamesItsSignatureAndFunction) {
    // The fault matches on signature and function together. Of the five requests sent below, the
    // first two differ in one of them and must not use up "after"; the third is the one let
    // through, the fourth fails with 1117, and the fifth finds the count spent.
    platform::StorageIo& io = use(twoAdapters(R"([{"on": "ioctl", "signature": "CSMISAS", "function": 24,
        "error": 1117, "after": 1, "count": 1}])"));
    machine->storage().findAdapter("pqi")->setHandler(platform::kIoctlScsiMiniport, [](sim::storage::IoControl& r) {
        r.bytesReturned = r.outSize;
        return true;
    });
    std::uint32_t error = 0;
    auto h = io.openNode(kPath, platform::kGenericRead, 3, 3, 0, error);
    ASSERT_NE(h, platform::kInvalidStorageHandle);
    // Builds a bare 28-byte miniport header: its own length at byte 0, the signature in the eight
    // bytes from 4, and the function at 16 with the low byte first. The same buffer serves as
    // input and output, and the error left by the call is the result.
    const auto send = [&](const char* signature, std::uint32_t function) {
        std::uint8_t request[28] = {};
        request[0] = 28;
        std::memcpy(&request[4], signature, std::min<std::size_t>(std::strlen(signature), 8));
        for (int i = 0; i < 4; ++i) request[16 + i] = static_cast<std::uint8_t>(function >> (8 * i));
        std::uint32_t returned = 0;
        io.ioControl(h, platform::kIoctlScsiMiniport, request, sizeof request, request, sizeof request, returned,
                     error);
        return error;
    };
    EXPECT_EQ(send("CSMISAS", 20), 0u);   // another function
    EXPECT_EQ(send("CSMIALL", 24), 0u);   // another signature
    EXPECT_EQ(send("CSMISAS", 24), 0u);   // let through
    EXPECT_EQ(send("CSMISAS", 24), 1117u);
    EXPECT_EQ(send("CSMISAS", 24), 0u);   // spent
    io.closeNode(h);

    std::string text;
    // An open request carries no miniport header, so a signature on such a fault is refused when
    // the scenario loads.
    EXPECT_FALSE(sim::Machine::fromJson(twoAdapters(R"([{"on": "open", "signature": "CSMISAS"}])"), text));
    EXPECT_NE(text.find("signature"), std::string::npos) << text;
    // Here the fault names a control code other than the miniport one, so a function number has
    // nothing to match and is refused in the same way.
    EXPECT_FALSE(sim::Machine::fromJson(
        twoAdapters(R"([{"on": "ioctl", "controlCode": "0x4D014", "function": 24}])"), text));
    EXPECT_NE(text.find("function"), std::string::npos) << text;
}

TEST_F(SimulatedStorage, TraceHasOneLinePerRequest) {
    testsupport::ScratchDir dir;
    std::string trace = dir.file("trace.txt");
    // The variable is set around use() alone. The trace target is therefore settled while the
    // machine is put in place, and the requests below are traced although the variable is already
    // gone.
    platform::setEnv("CORVEX_SIM_TRACE", trace);
    // With no control code, this fault applies to any I/O control on the adapter.
    platform::StorageIo& io = use(twoAdapters(R"([{"on": "ioctl", "error": 170}])"));
    platform::unsetEnv("CORVEX_SIM_TRACE");
    std::uint32_t error = 0, returned = 0;
    auto h = io.openNode(kPath, platform::kGenericRead | platform::kGenericWrite, 3, 3, 0, error);
    // Bytes 4 to 11 hold the signature and the byte at 16 the function, 1; the trace line must
    // show both in readable form.
    std::uint8_t srb[28] = {28, 0, 0, 0, 'C', 'S', 'M', 'I', 'A', 'L', 'L', 0, 60, 0, 0, 0, 1};
    io.ioControl(h, platform::kIoctlScsiMiniport, srb, sizeof srb, srb, sizeof srb, returned, error);
    io.closeNode(h);
    io.openNode("\\\\.\\missing", platform::kGenericRead, 3, 3, 0, error);
    auto got = simTraceLines(trace);
    // One line each for the open, the I/O control, the close and the failed open. The size is
    // asserted first because the checks below index into the list.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_NE(got[0].find("open \""), std::string::npos);
    // Generic read and write together give the access value 0xC0000000.
    EXPECT_NE(got[0].find("access=0xC0000000 -> handle"), std::string::npos);
    EXPECT_NE(got[1].find("ioctl"), std::string::npos);
    EXPECT_NE(got[1].find("pqi code=0x0004D008 signature=CSMIALL function=0x00000001 in=28 out=28"),
              std::string::npos)
        << got[1];
    // An answer that came from a fault is marked as injected, which sets it apart from an error of
    // the device itself.
    EXPECT_NE(got[1].find("(injected) -> error 170"), std::string::npos) << got[1];
    EXPECT_NE(got[2].find("close"), std::string::npos);
    EXPECT_NE(got[3].find("-> error 2"), std::string::npos);
}


// With a clock, the trace tells the time at the first request and again
// once a second or more went by; the commands under an I/O control get none.
TEST_F(SimulatedStorage, TraceTellsTheClockOnceASecond) {
    testsupport::ScratchDir dir;
    platform::StorageIo& io = use(twoAdapters());
    // The clock reads this variable by reference, so the test moves time simply by assigning to
    // it.
    std::uint64_t now = 5000;
    machine->storage().setTraceFile(dir.file("trace.txt"));
    machine->storage().setTraceClock([&now] { return now; });
    std::uint32_t error = 0;
    auto h = io.openNode(kPath, platform::kGenericRead, 3, 3, 0, error);
    io.closeNode(h);
    // 999 after the last clock line at 5000, so the next open must not print another.
    now = 5999;
    h = io.openNode(kPath, platform::kGenericRead, 3, 3, 0, error);
    // Exactly 1000 after 5000: the limit itself counts, and a clock line comes before the close.
    now = 6000;
    io.closeNode(h);
    auto got = simTraceLines(dir.file("trace.txt"));
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], "clock 5000");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // line begins with this word.
    EXPECT_EQ(got[1].rfind("open ", 0), 0u);
    EXPECT_EQ(got[2].rfind("close ", 0), 0u);
    EXPECT_EQ(got[3].rfind("open ", 0), 0u);
    EXPECT_EQ(got[4], "clock 6000");
    EXPECT_EQ(got[5].rfind("close ", 0), 0u);
}
TEST_F(SimulatedStorage, ConfigurationManagerTree) {
    platform::StorageIo& io = use(twoAdapters());
    std::vector<std::u16string> paths;
    // Interfaces are listed in the order of the scenario, so the first path is that of pqi and the
    // second that of hba.
    ASSERT_EQ(io.deviceInterfaces(platform::kStoragePortInterface, paths), platform::kCrSuccess);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(platform::toUtf8(paths[0]), kPath);
    // Starts with an entry to show that the call clears the list. An interface class without
    // devices is a success with an empty list, not an error.
    std::vector<std::u16string> disks{u"x"};
    EXPECT_EQ(io.deviceInterfaces(platform::kDiskInterface, disks), platform::kCrSuccess);
    EXPECT_TRUE(disks.empty());

    std::u16string instance;
    // The way to a device's properties: interface path to instance id, instance id to node, node
    // to property. Each step needs the result of the one before, hence the assertions.
    ASSERT_EQ(io.interfaceInstanceId(paths[0], instance), platform::kCrSuccess);
    EXPECT_EQ(platform::toUtf8(instance), "PCI\\VEN_9005&DEV_028F&SUBSYS_06001D5A\\4&1");
    platform::DevNode node = 0;
    ASSERT_EQ(io.locateDevNode(instance, node), platform::kCrSuccess);

    std::vector<std::u16string> ids;
    // The scenario gives pqi no hardwareIds, so they are made from its PCI numbers, the most
    // specific first: revision 1 becomes REV_01, and the next id leaves the revision out.
    ASSERT_EQ(io.textListProperty(node, platform::DeviceProperty::HardwareIds, ids), platform::kCrSuccess);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(platform::toUtf8(ids[0]), "PCI\\VEN_9005&DEV_028F&SUBSYS_06001D5A&REV_01");
    EXPECT_EQ(platform::toUtf8(ids[1]), "PCI\\VEN_9005&DEV_028F&SUBSYS_06001D5A");
    std::u16string text;
    EXPECT_EQ(io.textProperty(node, platform::DeviceProperty::Service, text), platform::kCrSuccess);
    EXPECT_EQ(platform::toUtf8(text), "VorelPqi");
    EXPECT_EQ(io.textProperty(node, platform::DeviceProperty::LocationInfo, text), platform::kCrSuccess);
    EXPECT_EQ(platform::toUtf8(text), "PCI bus 2, device 0, function 0");
    std::uint32_t slot = 0;
    EXPECT_EQ(io.numberProperty(node, platform::DeviceProperty::UINumber, slot), platform::kCrSuccess);
    EXPECT_EQ(slot, 3u);

    platform::DevNode hba = 0, parent = 0, next = 0, child = 0;
    // Instance ids are found without regard to case, as paths are, while deviceId() below returns
    // the spelling of the scenario.
    ASSERT_EQ(io.locateDevNode(u"pci\\ven_1f7a&dev_0097\\4&2", hba), platform::kCrSuccess);
    // The node exists but the scenario gives it no slot, so the answer is "no such value", unlike
    // the "no such node" of the tree calls.
    EXPECT_EQ(io.numberProperty(hba, platform::DeviceProperty::UINumber, slot), platform::kCrNoSuchValue);
    EXPECT_EQ(io.textProperty(hba, platform::DeviceProperty::DriverVersion, text), platform::kCrNoSuchValue);
    // Siblings follow the scenario's order as well: pqi is followed by hba, and after hba the walk
    // ends with an error code.
    ASSERT_EQ(io.nextSibling(node, next), platform::kCrSuccess);
    EXPECT_EQ(next, hba);
    EXPECT_EQ(io.nextSibling(hba, next), platform::kCrNoSuchDevNode);
    // Going up from hba and down to the first child arrives at pqi, so both adapters hang under
    // one parent. An adapter without children answers "no such node".
    ASSERT_EQ(io.parentOf(hba, parent), platform::kCrSuccess);
    ASSERT_EQ(io.firstChild(parent, child), platform::kCrSuccess);
    EXPECT_EQ(child, node);
    EXPECT_EQ(io.firstChild(node, child), platform::kCrNoSuchDevNode);
    std::u16string id;
    ASSERT_EQ(io.deviceId(hba, id), platform::kCrSuccess);
    EXPECT_EQ(platform::toUtf8(id), "PCI\\VEN_1F7A&DEV_0097\\4&2");
    EXPECT_EQ(io.locateDevNode(u"PCI\\NOTHING", node), platform::kCrNoSuchDevNode);
}

TEST_F(SimulatedStorage, RegistrySubKeys) {
    // A key may be written with or without the HKLM prefix. Cell01 is listed itself and keeps its
    // spelling; Other exists only as the parent of Deeper and is reported in upper case.
    platform::StorageIo& io = use(R"({"registry": {"HKLM\\HARDWARE\\ACPI\\DSDT\\ZJ\\Cell01": {},
        "HARDWARE\\ACPI\\DSDT\\ZJ\\Other\\Deeper": {}}})");
    auto names = io.localMachineSubKeys("HARDWARE\\ACPI\\DSDT\\ZJ");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"Cell01", "OTHER"}));
    // An absent key gives no list at all, which a caller can tell from a key without subkeys.
    EXPECT_FALSE(io.localMachineSubKeys("HARDWARE\\ACPI\\DSDT\\XX"));
}

TEST_F(SimulatedStorage, BadAdapterDescriptionsAreRefused) {
    // Among the refusals: an adapters member that is no list, an adapter without an interface
    // path, a two-digit PCI vendor, a fault on an unknown event, and members that do not go
    // together, such as a short reply with an error or a byte count without a short reply.
    const char* bad[] = {
        R"({"adapters": {}})",
        R"({"adapters": [{"instanceId": "x"}]})",
        R"({"adapters": [{"interfacePath": "p", "instanceId": "x", "pci": {"vendor": "12", "device": "3456"}}]})",
        R"({"adapters": [{"interfacePath": "p", "instanceId": "x", "faults": [{"on": "read"}]}]})",
        R"({"adapters": [{"interfacePath": "p", "instanceId": "x", "faults": [{"on": "open", "reply": "shortReply"}]}]})",
        R"({"adapters": [{"interfacePath": "p", "instanceId": "x", "faults": [{"on": "ioctl", "reply": "busy"}]}]})",
        R"({"adapters": [{"interfacePath": "p", "instanceId": "x",
            "faults": [{"on": "ioctl", "reply": "shortReply", "error": 1}]}]})",
        R"({"adapters": [{"interfacePath": "p", "instanceId": "x", "faults": [{"on": "ioctl", "bytes": 4}]}]})",
    };
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(sim::Machine::fromJson(text, error)) << text;
        // The test asks for some reason but does not fix its wording.
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(SimulatedStorage, AdapterKindsAndTheDevicesBehindThem) {
    std::string error;
    auto m = sim::Machine::fromFile(std::string(CORVEX_SOURCE_DIR) + "/examples/servers/storage-controllers.json", error);
    ASSERT_TRUE(m) << error;
    // What each adapter should hold. lun and scsi say whether the device has an address of that
    // form, and signatures lists the miniport requests its driver interface answers; an empty list
    // means it answers none of those tried.
    struct Expected {
        const char* adapter;
        const char* device;
        bool lun, scsi;
        std::vector<const char*> signatures;
        std::size_t devices;  // the controller and its logical drives
    } expected[] = {
        {"ciss", "ra4210", true, false, {"TVKCISS", "TVKCSMI", "CSMIALL"}, 2},
        {"sis", "rs2200", true, true, {"AACAPI"}, 1},
        {"pqi", "rp8400", true, false, {"CSMIALL", "TVKCSMI", "CSMISAS"}, 1},
        {"port", "sp100", true, true, {}, 1},
    };
    for (const Expected& e : expected) {
        sim::storage::AdapterModel* adapter = m->storage().findAdapter(e.adapter);
        ASSERT_NE(adapter, nullptr) << e.adapter;
        // Asserted before the lookup by name, so a wrong device count stops the test with the
        // adapter's name.
        ASSERT_EQ(adapter->devices().devices().size(), e.devices) << e.adapter;
        ASSERT_NE(adapter->devices().byName(e.device), nullptr) << e.adapter;
        const sim::storage::PlacedDevice& d = *adapter->devices().byName(e.device);
        EXPECT_EQ(d.name, e.device);
        EXPECT_EQ(d.kind, "raidController");
        ASSERT_TRUE(d.scsi) << e.adapter;
        EXPECT_EQ(d.lunAddress.has_value(), e.lun) << e.adapter;  // a controller answers at LUN 0 by default
        EXPECT_EQ(d.scsiAddress.has_value(), e.scsi) << e.adapter;
        // The driver interfaces of the kind: a miniport request with the
        // signature is answered, another is an invalid function.
        for (const char* signature : {"TVKCISS", "TVKCSMI", "CSMIALL", "CSMISAS", "AACAPI"}) {
            // A 28-byte header followed by 36 bytes of data makes the 64 of the buffer, which is
            // why byte 24 is set to 36. The zero fill also ends the signature, whose longest form
            // here has seven characters.
            std::vector<std::uint8_t> buffer(64, 0);
            buffer[0] = 28;
            std::memcpy(&buffer[4], signature, std::strlen(signature));
            // The probe of the SIS interface; a control code the others
            // answer with a CSMI return code.
            std::uint32_t code = std::string(signature) == "AACAPI" ? 0x4203B : 0x7F;
            std::memcpy(&buffer[16], &code, 4);
            buffer[24] = 36;
            // Handed straight to the adapter, past the StorageIo layer, so no open handle is
            // needed. Input and output share one buffer, as in a miniport call.
            sim::storage::IoControl request;
            request.controlCode = platform::kIoctlScsiMiniport;
            request.in = buffer.data();
            request.inSize = 64;
            request.out = buffer.data();
            request.outSize = 64;
            // The signatures are C strings, so one side is turned into std::string; comparing the
            // pointers would not compare the text.
            bool known = std::find_if(e.signatures.begin(), e.signatures.end(), [&](const char* s) {
                             return std::string(s) == signature;
                         }) != e.signatures.end();
            // False means that no interface of the adapter knows the signature, so the whole
            // matrix of adapters and signatures is covered, refusals included.
            EXPECT_EQ(adapter->ioControl(request), known) << e.adapter << " " << signature;
        }
    }
}

TEST_F(SimulatedStorage, AMalformedDeviceNamesItsMember) {
    // Splices the members into a scenario with one adapter, so the expected paths start with
    // adapters[0]. The adapter kind can be changed for the cases that depend on it.
    auto adapterWith = [](const std::string& members, const std::string& kind = "cissController") {
        return R"({"adapters": [{"name": "a", "kind": ")" + kind +
               R"(", "interfacePath": "p", "instanceId": "x", )" + members + "}]}";
    };
    // Several cases turn on one detail. Target 256 is one past what a byte holds, and sense key 16
    // one past four bits. In the shared address case neither controller names one, so both get LUN
    // 0 and the second is refused; in the shared name case the first has another address, so that
    // only the names collide. A reply length needs a key such as 11h: the spelling 0x11 is
    // refused, and so is a length of 0.
    struct Case {
        std::string text;
        // A part of the message, starting with the full path of the member, so a refusal for some
        // other reason does not count as a pass.
        const char* error;
    } cases[] = {
        {adapterWith(R"("devices": [])", "raid"), "\"adapters[0].kind\" is \"raid\", not one of"},
        {adapterWith(R"("devices": [{"kind": "sasDisk"}])"),
         "\"adapters[0].devices[0].kind\" is \"sasDisk\", not one of \"raidController\""},
        {adapterWith(R"("devices": [{"name": "c"}])"), "\"adapters[0].devices[0].kind\" is required"},
        {adapterWith(R"("devices": [{"kind": "raidController", "colour": "red"}])"),
         "\"adapters[0].devices[0].colour\" is not a known member"},
        {adapterWith(R"("devices": [{"kind": "raidController", "lunAddress": "00"}])"),
         "\"adapters[0].devices[0].lunAddress\" needs sixteen hexadecimal digits"},
        {adapterWith(R"("devices": [{"kind": "raidController", "scsiAddress": "0:6"}])"),
         "\"adapters[0].devices[0].scsiAddress\" needs \"bus:target:lun\""},
        {adapterWith(R"("devices": [{"kind": "raidController", "scsiAddress": "0:256:0"}])"),
         "\"adapters[0].devices[0].scsiAddress\" needs \"bus:target:lun\""},
        {adapterWith(R"("devices": [{"kind": "raidController", "name": "c"}, {"kind": "raidController"}])"),
         "\"adapters[0].devices[1].lunAddress\" is the address of another device"},
        {adapterWith(R"("devices": [{"kind": "raidController", "name": "c", "lunAddress": "0000000000000001"},
                                    {"kind": "raidController", "name": "c"}])"),
         "\"adapters[0].devices[1].name\" \"c\" names another device"},
        {adapterWith(R"("devices": [{"kind": "raidController", "faults": [{"reply": "explode"}]}])"),
         "\"adapters[0].devices[0].faults[0].reply\" is \"explode\""},
        {adapterWith(R"("devices": [{"kind": "raidController", "faults": [{"reply": "checkCondition"}]}])"),
         "\"adapters[0].devices[0].faults[0].sense\" is required"},
        {adapterWith(R"("devices": [{"kind": "raidController", "faults": [{"reply": "checkCondition",
                        "sense": {"key": 16}}]}])"),
         "\"adapters[0].devices[0].faults[0].sense.key\" is out of range: 16"},
        {adapterWith(R"("devices": [{"kind": "raidController", "faults": [{"reply": "busy", "bmicOpcode": 256}]}])"),
         "\"adapters[0].devices[0].faults[0].bmicOpcode\" is out of range"},
        {adapterWith(R"("devices": [{"kind": "raidController", "faults": [{"reply": "shortReply"}]}])"),
         "\"adapters[0].devices[0].faults[0].bytes\" is required"},
        {adapterWith(R"("csmi": {"serialNumber": "1"})", "scsiPort"), "\"adapters[0].csmi\" does not apply"},
        {adapterWith(R"("csmi": {"status": "broken"})"), "\"adapters[0].csmi.status\" is \"broken\""},
        {adapterWith(R"("csmi": {"firmware": "1.2.3.4.5"})"), "\"adapters[0].csmi.firmware\" needs up to four"},
        {adapterWith(R"("csmi": {"function": 8})"), "\"adapters[0].csmi.function\" is out of range: 8"},
        {adapterWith(R"("devices": [{"kind": "raidController", "firmwareVersion": "1.234"}])"),
         "\"adapters[0].devices[0].firmwareVersion\" has more than 4 characters"},
        {adapterWith(R"("devices": [{"kind": "raidController", "replyLengths": {"0x11": 2048}}])"),
         "\"adapters[0].devices[0].replyLengths.0x11\" is not the opcode of a reply that reports its length"},
        {adapterWith(R"("devices": [{"kind": "raidController", "replyLengths": {"61h": 2048}}])"),
         "\"adapters[0].devices[0].replyLengths.61h\" is not the opcode"},
        {adapterWith(R"("devices": [{"kind": "raidController", "replyLengths": {"11h": 0}}])"),
         "\"adapters[0].devices[0].replyLengths.11h\" is out of range: 0"},
        {adapterWith(R"("devices": [{"kind": "raidController", "securityUpdateReply": "01"}])"),
         "\"adapters[0].devices[0].securityUpdateReply\" needs four hexadecimal digits"},
        {adapterWith(R"("devices": [{"kind": "raidController", "securityUpdateReply": "01x1"}])"),
         "\"adapters[0].devices[0].securityUpdateReply\" needs four hexadecimal digits"},
        {adapterWith(R"("devices": [{"kind": "raidController", "ofaStatus": 256}])"),
         "\"adapters[0].devices[0].ofaStatus\" is out of range: 256"},
        {adapterWith(R"("devices": [{"kind": "raidController", "faults": [{"reply": "transportError", "error": 0}]}])"),
         "\"adapters[0].devices[0].faults[0].error\" is out of range: 0"},
        {adapterWith(R"("devices": [{"kind": "raidController", "faults": [{"reply": "busy", "error": 5}]}])"),
         "\"adapters[0].devices[0].faults[0].error\" is not a known member"},
        {adapterWith(R"("parent": {"service": "pciide"})"), "\"adapters[0].parent.instanceId\" is required"},
        {adapterWith(R"("parent": {"instanceId": "p", "slot": 3})"), "\"adapters[0].parent.slot\" is not a known member"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(sim::Machine::fromJson(c.text, error)) << c.text;
        // Prints the scenario and the message it gave, since the loop has no other mark of which
        // case failed.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n  gave: " << error;
    }
}

TEST_F(SimulatedStorage, TheExampleScenarioLoads) {
    std::string error;
    // The path starts at the source directory fixed at build time, so the test does not depend on
    // where it is run.
    auto m = sim::Machine::fromFile(std::string(CORVEX_SOURCE_DIR) + "/examples/servers/storage-adapter.json", error);
    ASSERT_TRUE(m) << error;
    ASSERT_EQ(m->storage().adapterCount(), 1u);
    EXPECT_EQ(m->storage().adapter(0).info().service, "ZJCISSS3");
    // The first hardware id is the most specific one, with subsystem and revision.
    EXPECT_EQ(m->storage().adapter(0).info().hardwareIds.front(), "PCI\\VEN_1D5A&DEV_1440&SUBSYS_04401D5A&REV_01");
}

}  // namespace
