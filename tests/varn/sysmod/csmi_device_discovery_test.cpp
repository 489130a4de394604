// The devices behind a CSMI host bus adapter: the phy table, the SMP walk
// over expanders and the INQUIRY of end devices, end to end through the
// simulated driver and topology; the walk's reading of device replies with
// phy tables and SMP responses built here from the CSMI and SAS layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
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
#include "sim/storage/storage_stack.h"
#include "sim_trace.h"
#include "varn/commands/exhausted_retries.h"
#include "varn/commands/retry_rule.h"
#include "varn/common/debug_log.h"
#include "varn/sysmod/device_node.h"
#include "varn/sysmod/devices_behind_controllers.h"
#include "varn/sysmod/storage_adapter_discovery.h"

namespace {

using testsupport::simTraceLines;
using namespace Interface::SysMod;
using sim::storage::MiniportRequest;
using sim::storage::SmpExchange;
using testsupport::CapturedLog;

DeviceAddressFields fieldsOf(const std::string& address) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    return fields;
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The SAS address in the order the driver reports it, read as the walk
// orders its records: a little-endian number.
unsigned long long orderKey(const std::string& hex16) {
    unsigned long long key = 0;
    for (int i = 7; i >= 0; --i) key = key << 8 | std::stoul(hex16.substr(2 * i, 2), nullptr, 16);
    return key;
}

TEST(CSMIAddress, KindAndKeyFromTheFlags) {
    DeviceAddressFields adapter;
    adapter[FieldBaseId] = "PCI\\VEN_1D5A&DEV_0470\\4&2";
    adapter[FieldNodePath] = "\\\\?\\hba";
    adapter[FieldProtocol] = "4";
    adapter[FieldDeviceKind] = "HOST_BUS_ADAPTER";
    struct Case {
        std::uint8_t flags;
        const char* kind;  // null: not reported
        unsigned short key;
    } cases[] = {
        {0x10, "PHYSICAL_DRIVE", 0}, {0x1D, "SEP", 6},   {0x11, "TAPE_DRIVE", 1}, {0x20, "EXPANDER", 5},
        {0x30, "EXPANDER", 5},       {0x12, nullptr, 0}, {0x00, nullptr, 0},      {0x40, nullptr, 0},
        {0x21, nullptr, 0},
    };
    for (const Case& c : cases) {
        Core::SysMod::CSMIPhysicalDeviceInfo info;
        info.flags = c.flags;
        info.phyIdentifier = 2;
        const std::uint8_t sas[8] = {0x50, 0x00, 0xB5, 0xA0, 0x12, 0x34, 0xAB, 0xCD};
        std::memcpy(info.sasAddress, sas, 8);
        std::string address;
        unsigned short key = 99;
        ASSERT_EQ(Discovery::BuildCSMIDeviceAddress(adapter, info, address, key), c.kind != nullptr) << int(c.flags);
        if (!c.kind) continue;
        DeviceAddressFields expected;
        expected[FieldBaseId] = adapter[FieldBaseId];
        expected[FieldNodePath] = adapter[FieldNodePath];
        expected[FieldProtocol] = "3";
        expected[FieldProtocolAddress] = "CSMI:2:5000B5A01234ABCD";
        expected[FieldParentProtocolAddress] = "CSMI:0:0000000000000000";
        expected[FieldDeviceKind] = c.kind;
        EXPECT_EQ(fieldsOf(address), expected) << int(c.flags);
        EXPECT_EQ(key, c.key) << int(c.flags);
    }
}

// An adapter with eight phys: a wide port of four to an expander, a SAS and
// a SATA drive, a vacant phy, and a second link to the expander. The
// expander holds six drives, a SATA drive, a tape drive, a vacant phy, a
// second expander on two phys and its enclosure processor on a virtual
// phy; the second expander four drives and its own enclosure processor.
const char* kServer = R"({"adapters": [
  {"name": "hba", "kind": "csmiHba", "interfacePath": "\\\\?\\hba", "instanceId": "PCI\\HBA\\1",
   "sasTopology": {"sasAddress": "5000B5A0A0000000", "phys": [
     {"width": 4, "attached": {"kind": "sasExpander", "name": "top", "sasAddress": "5000B5A0E0000000", "phys": [
       {"upstream": true, "width": 4},
       {"count": 6, "attached": {"kind": "sasDrive", "name": "bay", "sasAddress": "5000B5A0D0000010"}},
       {"attached": {"kind": "sataDrive", "name": "sata", "model": "ZT960SATA", "revision": "SN01",
                     "sasAddress": "5000B5A0D0000020"}},
       {"attached": {"kind": "sasEndDevice", "name": "tape", "type": "tape", "product": "ZT LTO",
                     "sasAddress": "5000B5A0D0000030"}},
       {},
       {"width": 2, "attached": {"kind": "sasExpander", "name": "shelf", "sasAddress": "5000B5A0E0000100", "phys": [
         {"upstream": true, "width": 2},
         {"count": 4, "attached": {"kind": "sasDrive", "name": "shelf-bay", "sasAddress": "5000B5A0D0000100"}},
         {"virtual": true, "attached": {"kind": "enclosure", "name": "shelf-ses", "sasAddress": "5000B5A0D00001FF"}}]}},
       {"virtual": true, "attached": {"kind": "enclosure", "name": "top-ses", "product": "ZT BACKPLANE",
                                      "sasAddress": "5000B5A0D00000FF"}}]}},
     {"attached": {"kind": "sasDrive", "name": "direct", "sasAddress": "5000B5A0D0000001"}},
     {"attached": {"kind": "sataDrive", "name": "direct-sata", "serial": "ZTS0000002",
                   "sasAddress": "5000B5A0D0000002"}},
     {},
     {"attached": "top"}]}}]})";

class CSMIDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        Common::resetDebugLogForTesting();
        log = std::make_shared<CapturedLog>();
        Common::addDebugOutputStream(Common::DebugDiscovery, log);
        setIoRetryClock(&clock);
        trace = dir.file("trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace);
    }
    void TearDown() override {
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
        setIoRetryClock(nullptr);
        ExhaustedRetries::clear();
        Common::resetDebugLogForTesting();
    }
    void load(const std::string& scenario) {
        // A new machine: nothing the retry rule remembered of the last holds.
        ExhaustedRetries::clear();
        std::string error;
        machine = sim::Machine::fromJson(scenario, error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
    }
    sim::storage::AdapterModel& adapter() { return *machine->storage().findAdapter("hba"); }
    static std::string address(const std::string& path = "\\\\?\\hba") {
        DeviceAddressFields a;
        a[FieldBaseId] = "PCI\\VEN_1D5A&DEV_0470\\4&2";
        a[FieldNodePath] = path;
        a[FieldProtocol] = "4";
        a[FieldProtocolAddress] = "CISS:0000000000000000";
        a[FieldDeviceKind] = "HOST_BUS_ADAPTER";
        return JoinDeviceAddress(a);
    }
    int traced(const std::string& text) {
        int n = 0;
        for (const std::string& line : simTraceLines(trace))
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    // field 21 and field 24 of each address of the key.
    std::vector<std::string> listed(PhysicalDeviceContainer& devices, unsigned short key) {
        std::vector<std::string> out;
        for (const std::string& a : devices[key]) {
            DeviceAddressFields f = fieldsOf(a);
            out.push_back(f[FieldProtocolAddress] + " " + f[FieldParentProtocolAddress]);
        }
        return out;
    }

    testsupport::ScratchDir dir;
    std::string trace;
    testsupport::FakeClock clock;
    std::shared_ptr<CapturedLog> log;
    std::shared_ptr<sim::Machine> machine;
};

TEST_F(CSMIDiscovery, TwoLevelsOfExpandersGiveEveryEndDeviceOnce) {
    load(kServer);
    PhysicalDeviceContainer devices;
    EXPECT_EQ(DiscoverUnmaskedPhysicalDevices(address(), devices), 17u);

    const std::string top = "CSMI:0:5000B5A0E0000000", shelf = "CSMI:0:5000B5A0E0000100",
                      none = "CSMI:0:0000000000000000";
    std::vector<std::string> drives = {
        "CSMI:4:5000B5A0D0000001 " + none,  "CSMI:5:5000B5A0D0000002 " + none,  "CSMI:0:5000B5A0D0000010 " + top,
        "CSMI:0:5000B5A0D0000011 " + top,   "CSMI:0:5000B5A0D0000012 " + top,   "CSMI:0:5000B5A0D0000013 " + top,
        "CSMI:0:5000B5A0D0000014 " + top,   "CSMI:0:5000B5A0D0000015 " + top,   "CSMI:0:5000B5A0D0000020 " + top,
        "CSMI:0:5000B5A0D0000100 " + shelf, "CSMI:0:5000B5A0D0000101 " + shelf, "CSMI:0:5000B5A0D0000102 " + shelf,
        "CSMI:0:5000B5A0D0000103 " + shelf,
    };
    // In the order of the addresses read as little-endian numbers.
    std::sort(drives.begin(), drives.end(), [](const std::string& a, const std::string& b) {
        return orderKey(a.substr(7, 16)) < orderKey(b.substr(7, 16));
    });
    EXPECT_EQ(listed(devices, KeyPhysicalDrive), drives);
    EXPECT_EQ(listed(devices, KeyExpander), (std::vector<std::string>{"CSMI:0:5000B5A0E0000000 " + none,
                                                                      "CSMI:0:5000B5A0E0000100 " + top}));
    EXPECT_EQ(listed(devices, KeySep), (std::vector<std::string>{"CSMI:0:5000B5A0D00000FF " + top,
                                                                 "CSMI:0:5000B5A0D00001FF " + shelf}));
    EXPECT_EQ(devices.size(), 3u);  // the tape drive answers as a sequential device: not reported

    DeviceAddressFields f = fieldsOf(devices[KeyPhysicalDrive].front());
    EXPECT_EQ(f[FieldProtocol], "3");
    EXPECT_EQ(f[FieldDeviceKind], "PHYSICAL_DRIVE");
    EXPECT_EQ(f[FieldDeviceNumber], "");
    EXPECT_EQ(f[FieldNodePath], "\\\\?\\hba");
    EXPECT_EQ(f[FieldBaseId], "PCI\\VEN_1D5A&DEV_0470\\4&2");

    // Each expander is asked once, however many links lead to it; every
    // DISCOVER waited 50 ms on the clock, none for real.
    EXPECT_EQ(traced("smp top function=0x00"), 1);
    EXPECT_EQ(traced("smp shelf function=0x00"), 1);
    EXPECT_EQ(traced("smp top function=0x10"), 16);
    EXPECT_EQ(traced("smp shelf function=0x10"), 7);
    EXPECT_EQ(traced("cdb=12 00 00 00 74 00"), 16);
    EXPECT_EQ(clock.sleeps(), 23u);
    EXPECT_EQ(clock.monotonicMs(), 23u * 50);

    for (const std::string& line : std::vector<std::string>{"Entered DiscoverUnmaskedPhysicalDevices", "Entered DiscoverCSMIPhysicalDevices.",
                             "CSMI GetPhysInfo returns 8 phys", "Phy 0: Expander.", "Phy 3: Expander.",
                             "Phy 4: End device.", "Phy 5: End device.", "Phy 6: Unknown or not connected.",
                             "Phy 7: Expander.", "Expander reports 16 phys", "Expander reports 7 phys",
                             "Direct Access Device. Product ID: ZT960SATA" + std::string(7, ' ') + "SN01",
                             "Sequential Access Device. Product ID: ZT LTO" + std::string(10, ' ') + "0001",
                             "SES Device. Product ID: ZT BACKPLANE" + std::string(4, ' ') + "0100",
                             "DiscoverCSMIPhysicalDevices discovered 17 devices",
                             "DiscoverUnmaskedPhysicalDevices discovered 17 devices"})
        EXPECT_EQ(log->count(line), 1) << line;
}

TEST_F(CSMIDiscovery, ALoopingTopologyEnds) {
    // x holds y, y holds z, z links back to x and to itself.
    load(R"({"adapters": [{"name": "hba", "kind": "csmiHba", "interfacePath": "\\\\?\\hba", "instanceId": "PCI\\HBA\\1",
      "sasTopology": {"phys": [{"attached": {"kind": "sasExpander", "name": "x", "phys": [
        {"upstream": true},
        {"attached": {"kind": "sasExpander", "name": "y", "fanout": true, "phys": [
          {"upstream": true},
          {"attached": {"kind": "sasExpander", "name": "z", "phys": [
            {"upstream": true}, {"attached": "x"}, {"attached": "z"},
            {"attached": {"kind": "sasEndDevice", "name": "d"}}]}}]}},
        {"attached": "z"}]}}]}}]})");
    PhysicalDeviceContainer devices;
    EXPECT_EQ(DiscoverCSMIPhysicalDevices(address(), devices), 4u);
    EXPECT_EQ(devices[KeyExpander].size(), 3u);
    EXPECT_EQ(devices[KeyPhysicalDrive].size(), 1u);
    for (const char* expander : {"x", "y", "z"})
        EXPECT_EQ(traced(std::string("smp ") + expander + " function=0x00"), 1) << expander;
    EXPECT_EQ(traced("cdb=12 00"), 1);
}

TEST_F(CSMIDiscovery, AChainOfEverNewExpandersEndsAtTheDepthLimit) {
    // 70 expanders, each holding the next and one drive.
    const int chain = 70;
    std::string expander;
    for (int i = chain - 1; i >= 0; --i) {
        std::string phys = R"([{"upstream": true}, {"attached": {"kind": "sasEndDevice"}})";
        if (!expander.empty()) phys += R"(, {"attached": )" + expander + "}";
        expander = R"({"kind": "sasExpander", "name": "e)" + std::to_string(i) + R"(", "phys": )" + phys + "]}";
    }
    load(R"({"adapters": [{"name": "hba", "kind": "csmiHba", "interfacePath": "\\\\?\\hba",
      "instanceId": "PCI\\HBA\\1", "sasTopology": {"phys": [{"attached": )" + expander + "}]}}]}");
    PhysicalDeviceContainer devices;
    unsigned found = DiscoverCSMIPhysicalDevices(address(), devices);
    // The expanders down to depth 64 are recorded; those above it are walked.
    EXPECT_EQ(devices[KeyExpander].size(), std::size_t(Discovery::kMaxExpanderDepth + 1));
    EXPECT_EQ(devices[KeyPhysicalDrive].size(), std::size_t(Discovery::kMaxExpanderDepth));
    EXPECT_EQ(found, 2u * Discovery::kMaxExpanderDepth + 1);
    EXPECT_EQ(traced("smp e64 function=0x00"), 0);
    EXPECT_EQ(traced("smp e63 function=0x00"), 1);
}

// Wraps an expander's SMP target: requests it is told to fail go unanswered.
class FailingSmp : public sim::storage::SmpTarget {
public:
    FailingSmp(std::shared_ptr<sim::storage::SmpTarget> inner, int function, int phy = -1)
        : inner_(std::move(inner)), function_(function), phy_(phy) {}
    void execute(SmpExchange& e) override {
        if (e.request.size() > 1 && e.request[1] == function_ &&
            (phy_ < 0 || (e.request.size() > 9 && e.request[9] == phy_))) {
            e.noResponse = true;
            return;
        }
        inner_->execute(e);
    }

private:
    std::shared_ptr<sim::storage::SmpTarget> inner_;
    int function_, phy_;
};

TEST_F(CSMIDiscovery, DevicesThatDoNotAnswerAreLeftOut) {
    std::string scenario = kServer;
    // The SATA drive refuses its INQUIRY.
    const std::string sata = R"("name": "sata", )";
    scenario.replace(scenario.find(sata), sata.size(),
                     sata + R"("faults": [{"opcode": "0x12", "reply": "checkCondition",
                        "sense": {"key": 4, "asc": "0x44", "ascq": 0}}], )");
    load(scenario);
    auto& devices = adapter().devices();
    // The shelf does not answer REPORT GENERAL; the top expander's phy 5
    // (bay.1) does not answer DISCOVER.
    auto& shelf = *devices.byName("shelf");
    shelf.smp = std::make_shared<FailingSmp>(shelf.smp, 0x00);
    auto& top = *devices.byName("top");
    top.smp = std::make_shared<FailingSmp>(top.smp, 0x10, 5);

    PhysicalDeviceContainer found;
    // Lost: the SATA drive (its INQUIRY), bay.1 (its phy), the shelf's
    // four drives and its SEP; the shelf itself stays listed.
    EXPECT_EQ(DiscoverCSMIPhysicalDevices(address(), found), 17u - 2 - 5);
    EXPECT_EQ(found[KeyExpander].size(), 2u);
    EXPECT_EQ(found[KeySep].size(), 1u);
    EXPECT_EQ(found[KeyPhysicalDrive].size(), 13u - 2 - 4);
    EXPECT_EQ(traced("smp shelf function=0x10"), 0);
    // Its INQUIRY is sent once more before it is given up.
    EXPECT_EQ(traced("(fault checkCondition)"), 2);
    // The SATA drive, which the walk reached, is named apart with its
    // reason; the devices it never reached are not.
    ASSERT_EQ(found[KeyUnreadEndDevice].size(), 1u);
    DeviceAddressFields unread = fieldsOf(found[KeyUnreadEndDevice].front());
    EXPECT_EQ(unread[FieldProtocolAddress], "CSMI:0:5000B5A0D0000020");
    EXPECT_EQ(unread[FieldParentProtocolAddress], "CSMI:0:5000B5A0E0000000");
    // A check condition carries its sense codes.
    EXPECT_EQ(unread[FieldAdapterStatus], "SCSI_STATUS_02_044400");
    // What stands behind the shelf and the top expander's phy 5 is not
    // known: the list is not whole, and says the first SMP request that
    // failed.
    ASSERT_EQ(found[KeyUnreadDeviceList].size(), 2u);
    EXPECT_EQ(found[KeyUnreadDeviceList].front(), address());
    EXPECT_EQ(found[KeyUnreadDeviceList].back(), "its CSMISAS SMP DISCOVER request to expander 5000B5A0E0000000 failed");
}

// The top expander's REPORT GENERAL goes out in an SMP pass-through whose I/O
// control comes back with no bytes, or fails: the list is not whole, and the
// I/O control is kept as the request it was not read for. An SMP request the
// driver answered FAILED is no failed I/O control: none is kept.
TEST_F(CSMIDiscovery, AnExpanderWalkThatFailsKeepsItsIoControlAsTheListsRequest) {
    struct Case {
        const char* fault;
        std::int64_t cutBytes;
        std::uint32_t error;
    } cases[] = {
        {R"("reply": "shortReply", "bytes": 0)", 0, 0},
        {R"("error": 1117)", -1, 1117},
    };
    for (const Case& c : cases) {
        std::string scenario = kServer;
        const std::string hba = R"("name": "hba", )";
        scenario.replace(scenario.find(hba), hba.size(),
                         hba + R"("faults": [{"on": "ioctl", "controlCode": "0x4D008", "signature": "CSMISAS", )"
                                R"("function": "0x17", )" + c.fault + "}], ");
        load(scenario);
        PhysicalDeviceContainer found;
        KeepUnreadDeviceListRequest(address(), std::nullopt);
        DiscoverCSMIPhysicalDevices(address(), found);
        ASSERT_EQ(found[KeyUnreadDeviceList].size(), 2u) << c.fault;
        EXPECT_EQ(found[KeyUnreadDeviceList].back(), "its CSMISAS SMP REPORT GENERAL request to expander 5000B5A0E0000000 failed");
        const std::optional<Common::FailedRequest> kept = UnreadDeviceListRequest(address());
        ASSERT_TRUE(kept.has_value()) << c.fault;
        EXPECT_EQ(kept->kind, "ioctl");
        EXPECT_EQ(kept->signature, "CSMISAS");
        EXPECT_EQ(kept->function, 23);
        EXPECT_EQ(kept->cutBytes, c.cutBytes) << c.fault;
        EXPECT_EQ(kept->answer.lowLevel, c.error) << c.fault;
    }

    load(kServer);
    auto& top = *adapter().devices().byName("top");
    top.smp = std::make_shared<FailingSmp>(top.smp, 0x00);
    PhysicalDeviceContainer found;
    KeepUnreadDeviceListRequest(address(), std::nullopt);
    DiscoverCSMIPhysicalDevices(address(), found);
    ASSERT_EQ(found[KeyUnreadDeviceList].size(), 2u);
    EXPECT_FALSE(UnreadDeviceListRequest(address()).has_value());
}

// An end device whose INQUIRY gives no device type, sent once more too, is
// no device of the map, but it is named under its own key with the reason,
// in SAS address order, with the addresses of a device that was read; one
// that answers the second INQUIRY is a device of the map.
TEST_F(CSMIDiscovery, EndDevicesThatCannotBeReadAreNamedWithTheirReason) {
    struct Case {
        const char* fault;
        const char* reason;
        int asks;  // INQUIRYs each of the two that do not answer is sent
    } cases[] = {
        {R"({"opcode": "0x12", "reply": "shortReply", "bytes": 0})", "NO_DATA", 2},
        // Busy and task set full are sent again by the retry rule through
        // its whole budget, task set full until the request's deadline; the
        // INQUIRY sent once more after it goes once.
        {R"({"opcode": "0x12", "reply": "busy"})", "SCSI_STATUS_08", 10 + 1},
        {R"({"opcode": "0x12", "reply": "taskSetFull"})", "SCSI_STATUS_28",
         static_cast<int>(retry::kRequest.deadlineMs / RetryRule::waitMs(Transient::TaskSetFull, 1)) + 1 + 1},
        // A request that did not complete keeps what ended it: the
        // adapter's return code (FAILED, 1) for one the device did not
        // answer, the system's error of an I/O control that failed.
        {R"({"opcode": "0x12", "reply": "timeOut"})", "REQUEST_FAILED_STATUS_1", 2},
        {R"({"opcode": "0x12", "reply": "transportError"})", "REQUEST_FAILED_ERROR_1117", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::string scenario = kServer;
        // The SAS drive on the adapter's phy 4 and the SATA drive behind the
        // top expander.
        for (const std::string name : {R"("name": "direct", )", R"("name": "sata", )"})
            scenario.replace(scenario.find(name), name.size(), name + R"("faults": [)" + c.fault + "], ");
        load(scenario);
        PhysicalDeviceContainer devices;
        EXPECT_EQ(DiscoverUnmaskedPhysicalDevices(address(), devices), 17u - 2);
        EXPECT_EQ(devices[KeyPhysicalDrive].size(), 13u - 2);
        EXPECT_EQ(listed(devices, KeyUnreadEndDevice),
                  (std::vector<std::string>{"CSMI:4:5000B5A0D0000001 CSMI:0:0000000000000000",
                                            "CSMI:0:5000B5A0D0000020 CSMI:0:5000B5A0E0000000"}));
        for (const std::string& unread : devices[KeyUnreadEndDevice]) {
            DeviceAddressFields f = fieldsOf(unread);
            EXPECT_EQ(f[FieldAdapterStatus], c.reason);
            EXPECT_EQ(f[FieldDeviceKind], "UNREAD_END_DEVICE");
            EXPECT_EQ(f[FieldProtocol], "3");
            EXPECT_EQ(f[FieldNodePath], "\\\\?\\hba");
            EXPECT_EQ(GetDeviceKind(unread), KindOther);
        }
        // Each of the two that do not answer is asked again.
        EXPECT_EQ(traced("cdb=12 00 00 00 74 00"), 14 + 2 * c.asks);
        EXPECT_EQ(log->count("DiscoverCSMIPhysicalDevices discovered 15 devices"), 1);
        log->text.clear();
        std::remove(trace.c_str());

        // Once only: read again, both are devices of the map.
        scenario = kServer;
        for (const std::string name : {R"("name": "direct", )", R"("name": "sata", )"})
            scenario.replace(scenario.find(name), name.size(),
                             name + R"("faults": [)" + std::string(c.fault).insert(std::string(c.fault).size() - 1,
                                                                                    R"(, "count": 1)") + "], ");
        load(scenario);
        PhysicalDeviceContainer again;
        EXPECT_EQ(DiscoverUnmaskedPhysicalDevices(address(), again), 17u);
        EXPECT_TRUE(again[KeyUnreadEndDevice].empty());
        log->text.clear();
        std::remove(trace.c_str());
    }
}

// No node or no phy table: no device, and the list is marked as one that
// could not be read (nothing behind the adapter is known).
TEST_F(CSMIDiscovery, NoNodeOrNoPhyTableNoDevices) {
    load(kServer);
    PhysicalDeviceContainer devices;
    EXPECT_EQ(DiscoverCSMIPhysicalDevices(address("\\\\?\\gone"), devices), 0u);
    EXPECT_EQ(log->count("Node open failed in DiscoverCSMIPhysicalDevices. Code: 0x00000002"), 1);
    EXPECT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[KeyUnreadDeviceList],
              (Common::list<std::string>{address("\\\\?\\gone"), "its node could not be opened (error 2)"}));
    devices.clear();

    adapter().setMiniportHandler("CSMISAS", [](MiniportRequest& r) {
        r.setReturnCode(3);
        r.bytesReturned = r.outSize;
    });
    EXPECT_EQ(DiscoverCSMIPhysicalDevices(address(), devices), 0u);
    EXPECT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[KeyUnreadDeviceList],
              (Common::list<std::string>{address(), "its CSMISAS phy information request failed"}));
    EXPECT_EQ(log->count("CSMI GetPhyInfo failed in DiscoverCSMIPhysicalDevices. ReturnCode: 0x00000003, "
                         "llError: 0x00000000"),
              1);
    EXPECT_EQ(log->count("DiscoverCSMIPhysicalDevices discovered 0 devices"), 1);
}

// A driver whose replies are built here from the layouts: the phy table
// (control code 20), SMP responses (23) by DISCOVER phy and INQUIRY (24).
class CraftedDriver {
public:
    std::uint8_t numberOfPhys = 1;
    std::vector<std::vector<std::uint8_t>> smpRequests;  // buffers as received
    std::vector<std::vector<std::uint8_t>> sspRequests;
    // Response frame (from the frame type) and the byte count the driver
    // reports, by function and DISCOVER phy.
    struct Reply {
        std::vector<std::uint8_t> frame;
        std::uint32_t count;
    };
    Reply reportGeneral;
    std::vector<Reply> discover;

    void operator()(MiniportRequest& r) {
        r.bytesReturned = r.outSize;
        r.setReturnCode(0);
        std::uint8_t* b = r.at(0);
        if (r.controlCode == 20) {
            b[28] = numberOfPhys;
            // Phy 0 (port 3): an edge expander with SMP target at 5000B5A0E0000001.
            std::uint8_t* e = b + 32;
            const std::uint8_t own[8] = {0x50, 0x00, 0xB5, 0xA0, 0xA0, 0, 0, 0};
            const std::uint8_t expander[8] = {0x50, 0x00, 0xB5, 0xA0, 0xE0, 0, 0, 0x01};
            std::memcpy(e + 12, own, 8);
            e[20] = 0;
            e[28] = 3;
            e[29] = 0x0B;
            e[36] = 0x20;
            e[39] = 0x02;
            std::memcpy(e + 48, expander, 8);
        } else if (r.controlCode == 23) {
            smpRequests.emplace_back(b, b + r.inSize);
            const Reply& reply = b[45] == 0x00 ? reportGeneral : discover.at(b[48 + 5]);
            std::memset(b + 1064, 0, 2092 - 1064);
            putLe32(b + 1068, reply.count);
            std::memcpy(b + 1072, reply.frame.data(), std::min<std::size_t>(reply.frame.size(), 1020));
        } else if (r.controlCode == 24) {
            sspRequests.emplace_back(b, b + r.inSize);
            std::memset(b + 100, 0, 268);
            b[101] = 2;
            b[368] = 0x00;  // direct access
            putLe32(b + 364, 36);
        }
    }
};

// A DISCOVER response frame with an SSP end device attached.
std::vector<std::uint8_t> discoverFrame(std::uint8_t phy, std::uint8_t sasLast, std::uint8_t result = 0) {
    std::vector<std::uint8_t> f(52, 0);
    f[0] = 0x41;
    f[1] = 0x10;
    f[2] = result;
    f[9] = phy;
    f[12] = 0x10;
    f[15] = 0x08;
    const std::uint8_t own[8] = {0x50, 0x00, 0xB5, 0xA0, 0xE0, 0, 0, 0x01};
    std::memcpy(&f[16], own, 8);
    const std::uint8_t attached[8] = {0x50, 0x00, 0xB5, 0xA0, 0xD0, 0, 0, sasLast};
    std::memcpy(&f[24], attached, 8);
    return f;
}

TEST_F(CSMIDiscovery, RepliesAreReadWithinWhatCameBack) {
    load(kServer);
    auto driver = std::make_shared<CraftedDriver>();
    driver->reportGeneral = {{0x41, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 5}, 10};
    driver->discover = {
        {discoverFrame(0, 0x10), 31},           // stops before the attached address ends
        {discoverFrame(1, 0x11), 0xFFFFFFFFu},  // announces more than the record holds
        {discoverFrame(2, 0x12, 0x16), 52},     // phy vacant
        {discoverFrame(3, 0x13), 0},            // nothing came back
        {discoverFrame(4, 0x14), 32},           // just the attached address: no virtual-phy byte
    };
    adapter().setMiniportHandler("CSMISAS", [driver](MiniportRequest& r) { (*driver)(r); });

    PhysicalDeviceContainer devices;
    EXPECT_EQ(DiscoverCSMIPhysicalDevices(address(), devices), 3u);
    EXPECT_EQ(devices[KeyExpander].size(), 1u);
    EXPECT_EQ(listed(devices, KeyPhysicalDrive),
              (std::vector<std::string>{"CSMI:0:5000B5A0D0000011 CSMI:0:5000B5A0E0000001",
                                        "CSMI:0:5000B5A0D0000014 CSMI:0:5000B5A0E0000001"}));

    // What the walk sent: REPORT GENERAL (4 bytes) then DISCOVER (12 bytes,
    // the phy at byte 9) through adapter phy 0, port 3, to the expander.
    ASSERT_EQ(driver->smpRequests.size(), 6u);
    for (std::size_t i = 0; i < driver->smpRequests.size(); ++i) {
        const std::vector<std::uint8_t>& b = driver->smpRequests[i];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4]), 7), "CSMISAS");
        EXPECT_EQ(b[28], 0);
        EXPECT_EQ(b[29], 3);
        EXPECT_EQ(b[30], 0);
        EXPECT_EQ(b[36], 0xE0);
        EXPECT_EQ(b[39], 0x01);
        EXPECT_EQ(b[44], 0x40);
        EXPECT_EQ(le32(&b[40]), i == 0 ? 4u : 12u);
        EXPECT_EQ(b[45], i == 0 ? 0x00 : 0x10);
        if (i > 0) {
            EXPECT_EQ(b[53], i - 1);
        }
    }
    // The INQUIRY to each end device through adapter phy 0.
    ASSERT_EQ(driver->sspRequests.size(), 2u);
    const std::vector<std::uint8_t>& inquiry = driver->sspRequests[0];
    EXPECT_EQ(inquiry[28], 0);
    EXPECT_EQ(inquiry[39], 0x11);
    EXPECT_EQ(inquiry[48], 6);
    EXPECT_EQ(std::vector<std::uint8_t>(&inquiry[52], &inquiry[58]),
              (std::vector<std::uint8_t>{0x12, 0x00, 0x00, 0x00, 0x74, 0x00}));
    EXPECT_EQ(le32(&inquiry[96]), 116u);
}

TEST_F(CSMIDiscovery, OnlyThePhysTheTableHoldsAreRead) {
    load(kServer);
    auto driver = std::make_shared<CraftedDriver>();
    driver->numberOfPhys = 40;
    driver->reportGeneral = {{0x41, 0x00, 0x02, 0x00}, 4};  // function failed
    adapter().setMiniportHandler("CSMISAS", [driver](MiniportRequest& r) { (*driver)(r); });
    PhysicalDeviceContainer devices;
    EXPECT_EQ(DiscoverCSMIPhysicalDevices(address(), devices), 1u);  // the expander alone
    EXPECT_EQ(log->count("CSMI GetPhysInfo returns 40 phys"), 1);
    EXPECT_EQ(log->count("Phy 31: Unknown or not connected."), 1);
    EXPECT_EQ(log->count("Phy 32:"), 0);
    EXPECT_EQ(log->count("Expander reports"), 0);
}

// Classifies by the driver table.
class TablePredicate : public Discovery::StorageAdapterDiscoveryPredicate {
public:
    bool accept(const DeviceAddressFields& fields, Discovery::EnStorageAdapterType& kind) override {
        if (!Discovery::lookupAdapterDriver(fields[FieldDriver], kind)) kind = Discovery::AdapterOther;
        return true;
    }
};

// From the adapter discovery's own addresses to the devices behind each adapter.
TEST_F(CSMIDiscovery, TheLargeExampleServer) {
    std::string error;
    machine = sim::Machine::fromFile(std::string(CORVEX_SOURCE_DIR) + "/examples/servers/large-storage.json", error);
    ASSERT_TRUE(machine) << error;
    platform::useSimulatedMachine(machine);
    Common::list<std::string> arrays, csmi, nvme, other;
    TablePredicate predicate;
    ASSERT_EQ(Discovery::DiscoverStorageAdapters(arrays, csmi, nvme, other, predicate), 2u);
    ASSERT_EQ(arrays.size(), 1u);
    ASSERT_EQ(csmi.size(), 1u);

    PhysicalDeviceContainer devices;
    EXPECT_EQ(DiscoverUnmaskedPhysicalDevices(csmi.front(), devices), 210u);
    EXPECT_EQ(devices[KeyPhysicalDrive].size(), 193u);
    EXPECT_EQ(devices[KeyExpander].size(), 9u);
    EXPECT_EQ(devices[KeySep].size(), 8u);
    DeviceAddressFields adapter = fieldsOf(csmi.front()), boot;
    for (const std::string& a : devices[KeyPhysicalDrive])
        if (a.find("5000B5A0C0000001") != std::string::npos) boot = fieldsOf(a);
    EXPECT_EQ(boot[FieldProtocolAddress], "CSMI:5:5000B5A0C0000001");
    EXPECT_EQ(boot[FieldBaseId], adapter[FieldBaseId]);
    EXPECT_EQ(boot[FieldNodePath], adapter[FieldNodePath]);

    EXPECT_EQ(DiscoverUnmaskedPhysicalDevices(arrays.front(), devices), 60u);
    EXPECT_EQ(devices[KeyPhysicalDrive].size(), 56u);
    Common::list<std::string> external;
    Discovery::LogicalDeviceAddresses local;
    EXPECT_EQ(Discovery::DiscoverLogicalDevices(arrays.front(), external, local), 10u);
    EXPECT_EQ(local.size(), 8u);
    EXPECT_EQ(external.size(), 2u);
}

}  // namespace
