// The devices an array controller lists: the decoders table-tested with
// entries built here from the report layouts, and the two-step reports end
// to end through the simulated CISS, SIS and PQI-style drivers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/storage_stack.h"
#include "sim_trace.h"
#include "varn/common/debug_log.h"
#include "varn/sysmod/device_node.h"
#include "varn/sysmod/devices_behind_controllers.h"

namespace {

using testsupport::simTraceLines;
using namespace Interface::SysMod;
using Discovery::CISSPhysicalDevice;
using sim::storage::ScsiExchange;

using Entry = std::array<std::uint8_t, 24>;

// Addresses are compared field by field after a split, so the expectations do not depend on how
// the joined text is laid out. A field the address does not set is compared as the empty string.
DeviceAddressFields fieldsOf(const std::string& address) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    return fields;
}

// An extended physical entry: LUN address, device type at 16, flags at 17.
Entry physicalEntry(std::array<std::uint8_t, 8> lun, std::uint8_t type, std::uint8_t flags = 0) {
    // Value-initialised, so bytes 8 to 15 and 18 to 23 stay zero and only the address, type and
    // flags can influence the decoder.
    Entry e{};
    std::memcpy(e.data(), lun.data(), 8);
    e[16] = type;
    e[17] = flags;
    return e;
}

// A report: the list length (big-endian) and the entries.
std::vector<std::uint8_t> report(std::uint32_t listLength, const std::vector<Entry>& entries) {
    // Eight header bytes come before the first entry. Only the first four are filled below and the
    // others stay zero.
    std::vector<std::uint8_t> r(8, 0);
    // The length is written as given and not derived from the entries, so a test can announce more
    // or less than it sends. For 72 the header starts 00 00 00 48.
    for (int i = 0; i < 4; ++i) r[i] = static_cast<std::uint8_t>(listLength >> (24 - 8 * i));
    for (const Entry& e : entries) r.insert(r.end(), e.begin(), e.end());
    return r;
}

// The subsystem id and serial number are set here so that the tests can see they are not passed on
// to the addresses of the devices behind the controller.
DeviceAddressFields controllerFields() {
    DeviceAddressFields c;
    c[FieldPciSubsystemId] = "1D5A0440";
    c[FieldBaseId] = "PCI\\VEN_1D5A&DEV_1440\\4&1";
    c[FieldNodePath] = "\\\\?\\ciss";
    c[FieldSerialNumber] = "PZR1A0042";
    c[FieldProtocol] = "0";
    c[FieldProtocolAddress] = "CISS:0000000000000000";
    c[FieldDeviceKind] = "ARRAY_CONTROLLER";
    return c;
}

// For drives, enclosures and expanders the number is byte 6 plus 256 times one less than the low
// six bits of byte 7: 0x10 and 0x42 give 0x10 + 256 = 0x110. An external controller takes its
// number from byte 0 instead. Flag bit 0 turns a drive into a tape. A set bit among the low six of
// byte 3 drops a drive entry, but not the external controller, which is reported with 0x3F there.
TEST(CISSPhysicalEntry, KindKeyAndNumberFromTypeFlagsAndLun) {
    struct Case {
        Entry entry;
        bool reported;
        const char* kind;
        unsigned short key;
        std::uint16_t number;
    } cases[] = {
        {physicalEntry({0, 0, 0, 0, 0, 0, 0x05, 0x41}, 2), true, "PHYSICAL_DRIVE", 0, 5},
        {physicalEntry({0, 0, 0, 0, 0, 0, 0x05, 0x41}, 2, 0x01), true, "TAPE_DRIVE", 1, 5},
        {physicalEntry({0, 0, 0, 0x01, 0, 0, 0x05, 0x41}, 2), false, "", 0, 0},
        {physicalEntry({0, 0, 0, 0x40, 0, 0, 0x05, 0x41}, 2), true, "PHYSICAL_DRIVE", 0, 5},  // only bits 0-5 skip
        {physicalEntry({0, 0, 0, 0, 0, 0, 0x10, 0x42}, 1), true, "PHYSICAL_DRIVE", 0, 0x110},
        {physicalEntry({0, 0, 0, 0, 0, 0, 0x00, 0x41}, 9, 0x03), true, "TAPE_DRIVE", 1, 0},
        {physicalEntry({0, 0, 0, 0, 0, 0, 0x14, 0xC1}, 5), true, "EXPANDER", 5, 0x14},  // bits 6 and 7 of byte 7 ignored
        {physicalEntry({0, 0, 0, 0, 0, 0, 0x15, 0x41}, 6), true, "SEP", 6, 0x15},
        {physicalEntry({3, 0, 0, 0x3F, 0, 0, 0, 0}, 7), true, "EXTERNAL_ARRAY_CONTROLLER", 7, 3},
        {physicalEntry({0, 0, 0, 0, 0, 0, 0x1E, 0x41}, 4), true, "UNKNOWN", 4, 0x1E},
        {physicalEntry({0, 0, 0, 0, 0, 0, 0x1E, 0x41}, 0), true, "UNKNOWN", 0, 0x1E},
        // No bus bits: the number wraps below zero as a 16-bit value.
        {physicalEntry({0, 0, 0, 0, 0, 0, 0x05, 0x00}, 2), true, "PHYSICAL_DRIVE", 0, 0xFF05},
    };
    for (const Case& c : cases) {
        CISSPhysicalDevice device;
        // An assertion and not an expectation, because the fields checked below mean nothing when
        // the decoder gave the wrong verdict. For the same reason an entry that is not reported
        // has no further checks.
        ASSERT_EQ(Discovery::DecodeCISSPhysicalEntry(c.entry.data(), device), c.reported) << c.kind;
        if (!c.reported) continue;
        EXPECT_EQ(device.kind, c.kind);
        EXPECT_EQ(device.key, c.key) << c.kind;
        EXPECT_EQ(device.number, c.number) << c.kind;
    }
}

// The count is the smaller of the announced length and the bytes received after the 8-byte header,
// divided by 24 and rounded down. With 56 bytes received of an announced 72, 48 bytes remain and
// give 2 entries. Fewer than 8 bytes received must give 0, and must not wrap when the header is
// subtracted.
TEST(CISSReport, EntriesAreBoundedByTheBytesReceived) {
    std::vector<Entry> three(3);
    struct Case {
        std::uint32_t listLength;
        std::size_t entriesSent;
        std::size_t received;  // 0: all of the report
        std::size_t expected;
    } cases[] = {
        {72, 3, 0, 3},
        {72, 3, 8 + 48, 2},          // the reply stopped short
        {0xFFFFFFF0u, 3, 0, 3},      // announces far more than it holds
        {240, 3, 0, 3},              // more than came
        {50, 3, 0, 2},               // a partial entry is no entry
        {48, 3, 0, 2},               // fewer than the buffer holds
        {72, 3, 8, 0},
        {72, 3, 3, 0},               // not even the list length came
    };
    for (const Case& c : cases) {
        std::vector<Entry> entries(c.entriesSent);
        std::vector<std::uint8_t> r = report(c.listLength, entries);
        // The buffer keeps its full size even when a smaller count is passed, so the decoder has
        // to go by the count it is given and not by what lies in memory.
        std::size_t received = c.received ? c.received : r.size();
        EXPECT_EQ(Discovery::CISSReportEntryCount(r.data(), received), c.expected) << c.listLength << " " << received;
    }
}

TEST(CISSAddresses, PhysicalLogicalAndNumberOnlyFields) {
    DeviceAddressFields controller = controllerFields();
    Entry drive = physicalEntry({0, 0, 0, 0, 0, 0, 0x05, 0x41}, 2);
    CISSPhysicalDevice device;
    ASSERT_TRUE(Discovery::DecodeCISSPhysicalEntry(drive.data(), device));
    DeviceAddressFields f = fieldsOf(Discovery::BuildCISSPhysicalAddress(controller, drive.data(), device));
    // Starts empty and is compared as a whole, so a controller field copied by mistake, such as
    // the serial number, fails the test as surely as a missing one.
    DeviceAddressFields expected;
    expected[FieldBaseId] = controller[FieldBaseId];
    expected[FieldNodePath] = controller[FieldNodePath];
    expected[FieldProtocol] = "0";
    // The eight LUN bytes in order as hexadecimal digits: 05 41 at the end give 0541. The parent
    // below is the controller's own protocol address.
    expected[FieldProtocolAddress] = "CISS:0000000000000541";
    expected[FieldParentProtocolAddress] = "CISS:0000000000000000";
    expected[FieldDeviceKind] = "PHYSICAL_DRIVE";
    expected[FieldDeviceNumber] = "5";
    EXPECT_EQ(f, expected);

    Entry volume{};
    // The volume number is little-endian in the first two bytes: 0x2C + 0x01 * 256 = 300, the
    // device number expected below.
    volume[0] = 0x2C;
    volume[1] = 0x01;
    volume[3] = 0x40;
    for (int i = 0; i < 16; ++i) volume[8 + i] = static_cast<std::uint8_t>(0xA0 + i);
    // Preset to the opposite of the expected answer, so the check shows that the call writes false
    // and does not merely leave the flag alone.
    bool external = true;
    f = fieldsOf(Discovery::BuildCISSLogicalAddress(controller, volume.data(), external));
    EXPECT_FALSE(external);
    // The remaining fields stay as they were for the drive: base id, node path, protocol and
    // parent are the same for any device behind this controller. Only a volume adds the
    // identifier, taken from bytes 8 to 23.
    expected[FieldProtocolAddress] = "CISS:2C01004000000000";
    expected[FieldDeviceKind] = "LOCAL_LOGICAL_DEVICE";
    expected[FieldDeviceNumber] = "300";
    expected[FieldDeviceIdentifier] = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
    EXPECT_EQ(f, expected);

    // A volume of an external array; behind the external-array bridge
    // controller its identifier comes with each group of four reversed.
    volume[4] = 1;
    // The flag still holds false from the call before, so true can only come from this call. Byte
    // 4 is the only byte changed, hence it alone decides between local and external here.
    f = fieldsOf(Discovery::BuildCISSLogicalAddress(controller, volume.data(), external));
    EXPECT_TRUE(external);
    EXPECT_EQ(f[FieldDeviceKind], "EXTERNAL_LOGICAL_DEVICE");
    EXPECT_EQ(f[FieldProtocolAddress], "CISS:2C01004001000000");
    EXPECT_EQ(f[FieldDeviceIdentifier], "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    // Only the subsystem id changes between the two calls, so the reversal depends on it alone:
    // the first group A0A1A2A3 becomes A3A2A1A0, and the order of the groups is kept.
    controller[FieldPciSubsystemId] = Discovery::kExternalArrayBridgeSubsystem;
    f = fieldsOf(Discovery::BuildCISSLogicalAddress(controller, volume.data(), external));
    EXPECT_EQ(f[FieldDeviceIdentifier], "A3A2A1A0A7A6A5A4ABAAA9A8AFAEADAC");

    // Built from fresh fields, since the subsystem id of the local controller was changed above.
    std::string controllerAddress = JoinDeviceAddress(controllerFields());
    Discovery::LogicalDeviceAddresses drives;
    // The return value is the number of drives added. The second call finds number 3 already in
    // the map, adds nothing and answers 0.
    EXPECT_EQ(Discovery::DiscoverLocalLogicalDrives(controllerAddress, 3, drives), 1u);
    EXPECT_EQ(Discovery::DiscoverLocalLogicalDrives(controllerAddress, 3, drives), 0u);
    ASSERT_EQ(drives.size(), 1u);
    f = fieldsOf(drives.find(3)->second);
    EXPECT_EQ(f[FieldProtocol], "0");
    // A logical drive known only by number has no LUN bytes to print, so its address carries the
    // number itself, while its parent remains the controller's CISS address.
    EXPECT_EQ(f[FieldProtocolAddress], "BMIC:3");
    EXPECT_EQ(f[FieldParentProtocolAddress], "CISS:0000000000000000");
    EXPECT_EQ(f[FieldDeviceKind], "LOCAL_LOGICAL_DRIVE");
    EXPECT_EQ(f[FieldDeviceNumber], "3");
    EXPECT_EQ(f[FieldNodePath], "\\\\?\\ciss");

    Common::list<std::string> masked;
    // Such a device is known by number only, with no LUN address behind it. The whole-address
    // comparison below shows that the kind and the parent stay empty too.
    EXPECT_TRUE(Discovery::DiscoverMaskedPhysicalDevice(controllerAddress, 517, masked));
    ASSERT_EQ(masked.size(), 1u);
    expected = DeviceAddressFields{};
    expected[FieldBaseId] = controller[FieldBaseId];
    expected[FieldNodePath] = controller[FieldNodePath];
    // Protocol 9 with an empty CISS address, in place of the controller's protocol 0, sets this
    // entry apart from devices that can be addressed.
    expected[FieldProtocol] = "9";
    expected[FieldProtocolAddress] = "CISS:";
    expected[FieldDeviceNumber] = "517";
    EXPECT_EQ(fieldsOf(masked.front()), expected);
    DeviceAddressFields adapter = controllerFields();
    // The trailing space makes this a different kind: the comparison is exact, the call answers
    // false and the list keeps its single entry.
    adapter[FieldDeviceKind] = "ARRAY_CONTROLLER ";
    EXPECT_FALSE(Discovery::DiscoverMaskedPhysicalDevice(JoinDeviceAddress(adapter), 517, masked));
    EXPECT_EQ(masked.size(), 1u);
}

// One controller behind each road a LUN report can take: the CISS
// pass-through, the SIS request block and the PQI-style CSMI SSP request.
const char* kServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\ciss", "instanceId": "PCI\\CISS\\1",
   "devices": [{"kind": "raidController", "name": "ciss-ctrl",
     "physicalLuns": [
       {"type": "sas", "number": 0, "count": 3},
       {"type": "sata", "number": 3},
       {"type": "sas", "number": 4, "tape": true},
       {"type": "sep", "number": 20},
       {"type": "expander", "number": 21},
       {"type": "externalController", "number": 2},
       {"type": "sas", "lunAddress": "0000000100000541"},
       {"type": 4, "number": 30}],
     "logicalLuns": [
       {"number": 0, "count": 2},
       {"number": 1, "identifier": "6000B5A0000000000000000000000777"},
       {"number": 5, "external": true, "identifier": "0102030405060708090A0B0C0D0E0F10"}]}]},
  {"name": "sis", "kind": "sisController", "interfacePath": "\\\\?\\sis", "instanceId": "PCI\\SIS\\1",
   "devices": [{"kind": "raidController", "name": "sis-ctrl", "scsiAddress": "0:6:0",
     "physicalLuns": [{"number": 7}], "logicalLuns": [{"number": 2}]}]},
  {"name": "pqi", "kind": "csmiHba", "interfacePath": "\\\\?\\pqi", "instanceId": "PCI\\PQI\\1",
   "devices": [{"kind": "raidController", "name": "pqi-ctrl",
     "physicalLuns": [{"number": 1, "count": 2}], "logicalLuns": [{"number": 0}]}]}]})";

// Every test gets its own machine built from kServer, its own trace file and its own clock. The
// installed machine, the retry clock and the debug log are process-wide, so both ends of a test
// reset them.
class CISSDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        Common::resetDebugLogForTesting();
        // Pauses between retries run on the fake clock, so a busy answer costs no real time.
        setIoRetryClock(&clock);
        trace = dir.file("trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace);
        std::string error;
        machine = sim::Machine::fromJson(kServer, error);
        // Ends the set-up on a scenario that does not parse, before a null machine could be
        // installed.
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
    }
    void TearDown() override {
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
        // The clock is a member of this fixture and is destroyed with it, so the global pointer
        // must be dropped first.
        setIoRetryClock(nullptr);
        Common::resetDebugLogForTesting();
    }

    // Relies on the naming in kServer, where the controller of adapter "ciss" is "ciss-ctrl".
    // Neither lookup is checked and the cast is unchecked too, so pass only adapters declared
    // there with a raidController device.
    sim::storage::RaidControllerModel& controller(const std::string& adapter) {
        auto& device = *machine->storage().findAdapter(adapter)->devices().byName(adapter + "-ctrl");
        return static_cast<sim::storage::RaidControllerModel&>(*device.scsi);
    }
    // The node path has to match the adapter's interfacePath in kServer, or the node does not
    // open. The base id stays that of controllerFields() for every adapter.
    static std::string address(const std::string& adapter, const std::string& protocol,
                               const std::string& protocolAddress) {
        DeviceAddressFields c = controllerFields();
        c[FieldNodePath] = "\\\\?\\" + adapter;
        c[FieldProtocol] = protocol;
        c[FieldProtocolAddress] = protocolAddress;
        return JoinDeviceAddress(c);
    }
    // The CDBs of the scsi lines in the trace that start with the opcode.
    std::vector<std::string> reports(const std::string& opcode) {
        // The trace is read afresh on each call and covers the test so far, so the result holds
        // every matching request since set-up, in order.
        std::vector<std::string> found;
        for (const std::string& line : simTraceLines(trace)) {
            std::size_t at = line.find("cdb=" + opcode + " ");
            // Skips the four characters of "cdb=" and takes 35: twelve bytes of two digits with
            // eleven spaces between them. A longer CDB would be cut there.
            if (line.rfind("  scsi ", 0) == 0 && at != std::string::npos) found.push_back(line.substr(at + 4, 35));
        }
        return found;
    }

    testsupport::ScratchDir dir;
    std::string trace;
    testsupport::FakeClock clock;
    std::shared_ptr<sim::Machine> machine;
};

TEST_F(CISSDiscovery, DrivesTapeEnclosureExpanderAndExternalControllerByKind) {
    std::string ciss = address("ciss", "0", "CISS:0000000000000000");
    PhysicalDeviceContainer devices;
    // Key 3 is not among the kinds the scenario produces, so an entry that survived the call would
    // show in the key count at the end.
    devices[3].push_back("left over");
    // The scenario expands to ten entries: three and one drives, a tape, an enclosure, an
    // expander, an external controller, the entry with a LUN address of its own and one of type 4.
    // The one with its own address has 01 in byte 3 and is skipped, which leaves nine.
    EXPECT_EQ(DiscoverUnmaskedPhysicalDevices(ciss, devices), 9u);
    // The first request asks for the 8-byte header only. Its list length sizes the second: ten
    // entries of 24 bytes and the header make 248, or F8. The skipped entry still takes its place
    // in the report.
    EXPECT_EQ(reports("C3"), (std::vector<std::string>{"C3 02 00 00 00 00 00 00 00 08 00 00",
                                                       "C3 02 00 00 00 00 00 00 00 F8 00 00"}));

    // Keeps the order of the list, so the checks also fix the order in which the controller
    // reported the devices.
    auto listed = [&](unsigned short key) {
        std::vector<std::pair<std::string, std::string>> out;  // field 23, field 19 + field 21
        // Indexing creates a missing key, so the stale key 3 must not be looked up this way before
        // the keys are counted.
        for (const std::string& a : devices[key]) {
            DeviceAddressFields f = fieldsOf(a);
            out.emplace_back(f[FieldDeviceKind], f[FieldDeviceNumber] + " " + f[FieldProtocolAddress]);
        }
        return out;
    };
    using Listed = std::vector<std::pair<std::string, std::string>>;
    // An entry with a count of 3 stands for numbers 0 to 2. Each number appears in byte 6 of the
    // address, followed by 41.
    EXPECT_EQ(listed(KeyPhysicalDrive), (Listed{{"PHYSICAL_DRIVE", "0 CISS:0000000000000041"},
                                                {"PHYSICAL_DRIVE", "1 CISS:0000000000000141"},
                                                {"PHYSICAL_DRIVE", "2 CISS:0000000000000241"},
                                                {"PHYSICAL_DRIVE", "3 CISS:0000000000000341"}}));
    EXPECT_EQ(listed(KeyTapeDrive), (Listed{{"TAPE_DRIVE", "4 CISS:0000000000000441"}}));
    EXPECT_EQ(listed(KeySep), (Listed{{"SEP", "20 CISS:0000000000001441"}}));
    EXPECT_EQ(listed(KeyExpander), (Listed{{"EXPANDER", "21 CISS:0000000000001541"}}));
    EXPECT_EQ(listed(KeyExternalArrayController),
              (Listed{{"EXTERNAL_ARRAY_CONTROLLER", "2 CISS:0200000000000000"}}));
    // A type without a kind of its own is kept and filed under the type value as its key. Its
    // number 30 is 1E in the address.
    EXPECT_EQ(listed(4), (Listed{{"UNKNOWN", "30 CISS:0000000000001E41"}}));
    // The keys are those of drives, tapes, expanders, enclosures and external controllers, and 4
    // for the unknown type.
    EXPECT_EQ(devices.size(), 6u);  // the left-over key is gone

    // Every address travels through the controller's node.
    DeviceAddressFields tape = fieldsOf(devices[KeyTapeDrive].front());
    EXPECT_EQ(tape[FieldBaseId], "PCI\\VEN_1D5A&DEV_1440\\4&1");
    EXPECT_EQ(tape[FieldNodePath], "\\\\?\\ciss");
    EXPECT_EQ(tape[FieldProtocol], "0");
    EXPECT_EQ(tape[FieldParentProtocolAddress], "CISS:0000000000000000");
    // The serial number and subsystem id describe the controller and are left out of a device's
    // address.
    EXPECT_EQ(tape[FieldSerialNumber], "");
    EXPECT_EQ(tape[FieldPciSubsystemId], "");
}

TEST_F(CISSDiscovery, LogicalDevicesLocalByNumberExternalInTheList) {
    Common::list<std::string> external{"left over"};
    Discovery::LogicalDeviceAddresses local;
    // The return value counts reported entries and not distinct devices: number 0, number 1 twice
    // and number 5 make 4, although only two local devices and one external remain.
    EXPECT_EQ(Discovery::DiscoverLogicalDevices(address("ciss", "0", "CISS:0000000000000000"), external, local), 4u);
    // One request for the header and one for the whole list, as for physical devices.
    EXPECT_EQ(reports("C2").size(), 2u);
    ASSERT_EQ(external.size(), 1u);
    DeviceAddressFields f = fieldsOf(external.front());
    EXPECT_EQ(f[FieldDeviceKind], "EXTERNAL_LOGICAL_DEVICE");
    EXPECT_EQ(f[FieldDeviceNumber], "5");
    // 05 in byte 0 is the number, and 01 in byte 4 is what sends this volume to the external list.
    EXPECT_EQ(f[FieldProtocolAddress], "CISS:0500004001000000");
    EXPECT_EQ(f[FieldDeviceIdentifier], "0102030405060708090A0B0C0D0E0F10");
    ASSERT_EQ(local.size(), 2u);
    f = fieldsOf(local.find(0)->second);
    EXPECT_EQ(f[FieldDeviceKind], "LOCAL_LOGICAL_DEVICE");
    EXPECT_EQ(f[FieldProtocolAddress], "CISS:0000004000000000");
    EXPECT_EQ(f[FieldDeviceIdentifier], "6000B5A0000000000000000000000000");
    // The later entry of number 1 replaced the earlier.
    EXPECT_EQ(fieldsOf(local.find(1)->second)[FieldDeviceIdentifier], "6000B5A0000000000000000000000777");
}

// The physical counts follow from kServer, one device behind "sis" and two behind "pqi". The road
// is chosen by the protocol field of the address, and the SIS controller is asked for its logical
// devices with opcode C4 instead of C2.
TEST_F(CISSDiscovery, EveryRoadCarriesTheReports) {
    struct Case {
        const char* adapter;
        const char* protocol;
        const char* protocolAddress;
        const char* logicalOpcode;
        unsigned physical;
    } cases[] = {
        {"sis", "2", "SCSI:0:6:0", "C4", 1},
        {"pqi", "4", "CISS:0000000000000000", "C2", 2},
    };
    for (const Case& c : cases) {
        std::string a = address(c.adapter, c.protocol, c.protocolAddress);
        PhysicalDeviceContainer devices;
        EXPECT_EQ(DiscoverCISSPhysicalDevices(a, devices), c.physical) << c.adapter;
        Common::list<std::string> external;
        Discovery::LogicalDeviceAddresses local;
        EXPECT_EQ(Discovery::DiscoverLogicalDevices(a, external, local), 1u) << c.adapter;
        ASSERT_EQ(local.size(), 1u) << c.adapter;
        // The parent is the controller's protocol address as given, even where it is a SCSI
        // address and not a CISS one.
        EXPECT_EQ(fieldsOf(local.begin()->second)[FieldParentProtocolAddress], c.protocolAddress);
    }
    // Two requests per adapter, header and list: C4 comes from "sis" alone and C2 from "pqi"
    // alone.
    EXPECT_EQ(reports("C4").size(), 2u);
    EXPECT_EQ(reports("C2").size(), 2u);
}

// The controller answers REPORT PHYSICAL LUNS with replies built here:
// first for the 8-byte request, then for the full one. A list whose reply
// ends before the entries it announces is no list: a device past the cut
// is not gone, so nothing is listed and the list is marked unread.
TEST_F(CISSDiscovery, ShortAndOversizedReportsAreReadOnlyAsFarAsTheyCame) {
    Entry drive = physicalEntry({0, 0, 0, 0, 0, 0, 0x00, 0x41}, 2);
    std::vector<std::uint8_t> cutInEntry = report(48, {drive, drive});
    // 42 bytes: the header, one whole entry and 10 bytes of the second. The whole entry does not
    // count either, since the reply announced 48 bytes of entries.
    cutInEntry.resize(8 + 24 + 10);
    std::vector<std::uint8_t> lengthOnly = report(48, {});
    // Four bytes are enough to read the list length, so the second request is still sized from it.
    lengthOnly.resize(4);
    struct Case {
        const char* name;
        const char* adapter;
        std::vector<std::uint8_t> first, second;
        unsigned expected;
        // The header plus the length the first reply announced: 48 gives 56 and 60 gives 68. A
        // length beyond 65536 entries is cut to that many, 8 + 24 * 65536 bytes.
        std::uint32_t secondAllocation;  // 0: no second request
        // Tells a list that could not be read from one that is empty. A reply cut by the size of
        // our own request still counts as read: when the list grows from 48 to 96, the 56 bytes
        // asked for arrive in full and give two entries. A length of 23 is neither empty nor one
        // entry, so it counts as unread.
        bool unread;
    } cases[] = {
        {"list grew between the requests", "ciss", report(48, {}), report(96, {drive, drive, drive, drive}), 2, 56,
         false},
        {"list shrank", "ciss", report(72, {}), report(24, {drive}), 1, 80, false},
        {"length not a multiple of 24", "ciss", report(60, {}), report(60, {drive, drive, drive}), 2, 68, false},
        {"reply shorter than its header says", "pqi", report(72, {}), report(72, {drive, drive}), 0, 80, true},
        {"reply cut short on the CISS pass-through", "ciss", report(72, {}), report(72, {drive, drive}), 0, 80,
         true},
        {"reply cut inside an entry", "ciss", report(48, {}), cutInEntry, 0, 56, true},
        {"only the list length of the header came", "ciss", lengthOnly, report(48, {drive, drive}), 2, 56, false},
        {"no header at all", "pqi", {0, 0}, {}, 0, 0, true},
        {"empty list", "ciss", report(23, {}), {}, 0, 0, true},
        // A controller without devices: its list came back whole and empty.
        {"a list of no devices", "ciss", report(0, {}), {}, 0, 0, false},
        {"a list beyond any controller's", "ciss", report(0xFFFFFFF0u, {}), report(48, {drive, drive}), 2,
         8 + 24 * 65536, false},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> allocations;
        // Set anew for each case, because the handler refers to this pass's list of allocations
        // and its replies. Its call count decides which of the two replies is sent.
        controller(c.adapter).setScsiHandler(0xC3, [&](sim::storage::RaidControllerModel&, ScsiExchange& e) {
            // The allocation length is big-endian in bytes 6 to 9 of the CDB.
            std::uint32_t allocation = std::uint32_t(e.cdb[6]) << 24 | e.cdb[7] << 16 | e.cdb[8] << 8 | e.cdb[9];
            allocations.push_back(allocation);
            e.dataIn = allocations.size() == 1 ? c.first : c.second;
            // Nothing beyond the allocation is returned, so the 104 bytes of the grown list arrive
            // as 56.
            if (e.dataIn.size() > allocation) e.dataIn.resize(allocation);
        });
        PhysicalDeviceContainer devices;
        std::string a = std::string(c.adapter) == "ciss" ? address("ciss", "0", "CISS:0000000000000000")
                                                         : address("pqi", "4", "CISS:0000000000000000");
        EXPECT_EQ(DiscoverCISSPhysicalDevices(a, devices), c.expected) << c.name;
        // Looked up with find, as indexing would create the very key whose absence is checked.
        EXPECT_EQ(devices.find(KeyUnreadDeviceList) != devices.end(), c.unread) << c.name;
        // An assertion, because the second allocation is read by index below.
        ASSERT_EQ(allocations.size(), c.secondAllocation ? 2u : 1u) << c.name;
        EXPECT_EQ(allocations[0], 8u) << c.name;
        if (c.secondAllocation) {
            EXPECT_EQ(allocations[1], c.secondAllocation) << c.name;
        }
    }
}

TEST_F(CISSDiscovery, AControllerThatRefusesTheReportListsNothing) {
    int calls = 0;
    controller("ciss").setScsiHandler(0xC3, [&](sim::storage::RaidControllerModel&, ScsiExchange& e) {
        // A check condition with fixed-format sense: key 5 is an illegal request and code 0x20 an
        // invalid operation code, the answer of a device that does not know the command.
        e.status = 2;
        e.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0};
        // What a careless driver leaves in the buffer must not count.
        e.dataIn = report(48, {Entry{}, Entry{}});
        ++calls;
    });
    PhysicalDeviceContainer devices;
    const std::string controllerAddress = address("ciss", "0", "CISS:0000000000000000");
    EXPECT_EQ(DiscoverCISSPhysicalDevices(controllerAddress, devices), 0u);
    // The refusal ends the discovery at the header request: it is not repeated and no request for
    // the full list follows.
    EXPECT_EQ(calls, 1);
    // No device, and the mark that the list was not read: the controller's
    // own address, apart from every kind of device.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[KeyUnreadDeviceList], Common::list<std::string>{controllerAddress});

    // A node that does not open.
    EXPECT_EQ(DiscoverCISSPhysicalDevices(address("gone", "0", "CISS:0000000000000000"), devices), 0u);
    Common::list<std::string> external;
    Discovery::LogicalDeviceAddresses local;
    // The logical list answers 0 in the same way when the node cannot be opened.
    EXPECT_EQ(Discovery::DiscoverLogicalDevices(address("gone", "0", "CISS:0000000000000000"), external, local), 0u);
}

}  // namespace
