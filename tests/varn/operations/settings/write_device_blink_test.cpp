// The locate blink: the edit of the maintenance record (table-tested on
// records built here), the drive set of each visited class and the record
// the simulated controller keeps afterwards, and the filter's refusals.
#include "varn/operations/settings/write_device_blink.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../discovery/discovery_test_devices.h"
#include "../simulated_server.h"
#include "varn/core/device_association.h"
#include "varn/operations/discovery/discover_array.h"
#include "varn/operations/discovery/discover_logical_drive.h"
#include "varn/operations/discovery/discover_physical_drive.h"
#include "varn/schema/array.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/physical_drive.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;

// ---- the record edit ---------------------------------------------------------

std::vector<std::uint8_t> record(std::uint32_t duration, std::uint16_t entriesOffset, std::size_t length = 512) {
    // Builds a zeroed record with its numbers in little-endian order: the duration in bytes 0 to
    // 3, the offset of the entries in 264 and 265, and the length in 268 and 269. The default
    // length 512 is 0x0200 and gives the bytes 00 and 02. A length under 270 would write past the
    // vector.
    std::vector<std::uint8_t> r(length, 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<std::uint8_t>(duration >> (8 * i));
    r[264] = static_cast<std::uint8_t>(entriesOffset);
    r[265] = static_cast<std::uint8_t>(entriesOffset >> 8);
    r[268] = static_cast<std::uint8_t>(length);
    r[269] = static_cast<std::uint8_t>(length >> 8);
    return r;
}

std::uint32_t durationOf(const std::vector<std::uint8_t>& r) {
    // The top byte is widened to unsigned before the shift. As a plain int, a value of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return r[0] | r[1] << 8 | r[2] << 16 | static_cast<std::uint32_t>(r[3]) << 24;
}

// The entries with bit 0 set among count bytes at offset.
std::set<int> litAt(const std::vector<std::uint8_t>& r, std::size_t offset, std::size_t count) {
    std::set<int> lit;
    // The scan stops at count or at the end of the record, whichever comes first, so an offset
    // close to the end can be given safely to this helper with a larger count.
    for (std::size_t i = 0; i < count && offset + i < r.size(); ++i)
        if (r[offset + i] & 1) lit.insert(static_cast<int>(i));
    return lit;
}

Schema::PhysicalDriveMap drivesOf(std::uint16_t max, std::initializer_list<int> numbers) {
    // The numbers may lie past max on purpose: the tests ask for drives 20 and 150 in a map made
    // for 16.
    Schema::PhysicalDriveMap map(max);
    for (int n : numbers) map.set(static_cast<std::uint64_t>(n));
    return map;
}

// The stored duration is ten times the interval plus one, so 30 gives 301 and 0 gives 1. With
// concatenate, a nonzero interval adds the drive to those already lit, and 0 takes it out and
// keeps the running duration. Without concatenate the lit set is replaced, unless the interval is
// 0 and the running duration is above 864000, in which case only the named drive stops. The rows
// with 864001 and 864000 pin both sides of that comparison.
TEST(MaintenanceRecordEdit, DurationAndLedBitsFollowTheConcatenateRules) {
    struct Case {
        const char* what;
        std::uint32_t startDuration;
        std::set<int> startLit;
        std::uint32_t interval;
        bool concatenate;
        std::uint32_t duration;
        std::set<int> lit;
    } cases[] = {
        {"30 s replaces the blinking drives", 1, {5, 6}, 30, false, 301, {2}},
        {"30 s added to the blinking drives", 301, {5}, 30, true, 301, {2, 5}},
        {"0 with concatenate stops the drive only", 301, {2, 5}, 0, true, 301, {5}},
        {"0 while a very long blink runs stops the drive only", 864001, {2, 5}, 0, false, 864001, {5}},
        {"0 at the long-blink limit starts anew", 864000, {2, 5}, 0, false, 1, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An offset field of 0 with 16 drives means that the entries are kept only at byte 8, one
        // byte for each drive.
        std::vector<std::uint8_t> r = record(c.startDuration, 0);
        for (int n : c.startLit) r[8 + n] = 1;
        ASSERT_TRUE(Operations::editMaintenanceRecord(r, 16, drivesOf(16, {2}), c.interval, c.concatenate));
        EXPECT_EQ(durationOf(r), c.duration);
        EXPECT_EQ(litAt(r, 8, 16), c.lit);
        // The bytes between the duration and the first entry start at zero and have to stay so.
        EXPECT_EQ(r[4] | r[5] | r[6] | r[7], 0);
    }
}

// The number of drives decides the place. Up to 128, entries go to byte 8 and also to the offset
// when one is given. Above 128, only the offset counts, and without a usable one the edit is
// refused.
TEST(MaintenanceRecordEdit, EntriesAreStoredWhereTheControllerKeepsThemAndNowhereElse) {
    struct Case {
        const char* what;
        std::uint16_t maxDrives;
        std::uint16_t offsetField;
        bool edited;
        std::set<int> at8, atField;
    } cases[] = {
        {"up to 128 drives: at 8", 16, 0, true, {3}, {}},
        {"up to 128 drives with an offset: at both", 16, 300, true, {3}, {3}},
        {"more than 128 drives: at the offset only", 200, 300, true, {}, {3, 150}},
        {"more than 128 drives without an offset: refused", 200, 0, false, {}, {}},
        {"an offset inside the duration fields: refused", 200, 4, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> r = record(1, c.offsetField);
        // Left-overs where the entries are not kept any more.
        r[8 + 7] = 1;
        // The second left-over is planted only where the offset lies behind the header fields. For
        // offsets 0 and 4 it would land in the duration or the entries at 8 and blur what the row
        // tests.
        if (c.offsetField >= 272) r[c.offsetField + 9] = 1;
        // A copy from before the edit lets a refusal be checked over the whole record, not only
        // over its entries.
        const std::vector<std::uint8_t> before = r;
        // Drive 150 is asked for in each row, but shows up only with 200 drives, where it lands at
        // 300 + 150 = 450. With 16 drives it has no entry and is dropped.
        const bool edited = Operations::editMaintenanceRecord(r, c.maxDrives, drivesOf(c.maxDrives, {3, 150}), 30, false);
        EXPECT_EQ(edited, c.edited);
        if (!edited) {
            EXPECT_EQ(r, before);
            continue;
        }
        // 256 entries from byte 8 reach up to byte 263, just before the offset field. The
        // left-over at entry 7 must be gone, even with 200 drives, where nothing is stored here.
        EXPECT_EQ(litAt(r, 8, 256), c.at8);
        if (c.offsetField != 0) {
            // This looks at everything from the offset to the end of the record, so the left-over
            // at entry 9 has to be cleared as well.
            EXPECT_EQ(litAt(r, c.offsetField, 512 - c.offsetField), c.atField);
        }
        EXPECT_EQ(r[268], 0x00);
        EXPECT_EQ(r[269], 0x02);  // the length field is never touched
    }
}

TEST(MaintenanceRecordEdit, ANumberPastTheEntriesOrARecordCutShortWritesNothingOutside) {
    // 16 drives: drive 20 has no entry; the record's own bytes after the
    // entries stay.
    std::vector<std::uint8_t> r = record(1, 0);
    // This marks byte 24, the first one after the sixteen entries at 8 to 23. Clearing or setting
    // one entry too many would change it.
    r[8 + 16] = 0xAA;
    // The edit still succeeds: a drive number without an entry is passed over and is no reason to
    // refuse the others.
    ASSERT_TRUE(Operations::editMaintenanceRecord(r, 16, drivesOf(16, {1, 20}), 5, false));
    EXPECT_EQ(litAt(r, 8, 16), (std::set<int>{1}));
    EXPECT_EQ(r[8 + 16], 0xAA);

    // Entries at an offset near the end of the record: only what fits.
    std::vector<std::uint8_t> tail = record(1, 500);
    // From byte 500 there is room for 12 entries. Drive 11 takes byte 511, the last one, while
    // drive 150 would need byte 650 and is left out.
    ASSERT_TRUE(Operations::editMaintenanceRecord(tail, 200, drivesOf(200, {3, 11, 150}), 5, false));
    // The record must keep its size, since growing it to make room for drive 150 would also avoid
    // an outside write.
    EXPECT_EQ(tail.size(), 512u);
    EXPECT_EQ(litAt(tail, 500, 12), (std::set<int>{3, 11}));
}

// ---- through the simulated controller ------------------------------------------

// Logical drive 0: RAID 0 on drives 0 and 1; logical drive 1: RAID 5 on
// drives 2 to 4 with spare 5; drives 6 and 7 unassigned.
const char* kServer = R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "slot": 2, "location": "PCI bus 2, device 0, function 0", "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 16,
     "maintenance": {"duration": 864001, "lit": [6, 7]},
     "physicalDrives": [{"number": 0, "count": 8}],
     "logicalDrives": [
       {"number": 0, "blocks": 4096, "raid": "0", "dataDrives": [0, 1]},
       {"number": 1, "blocks": 4096, "raid": "5", "dataDrives": [2, 3, 4], "spareDrives": [5]}]}]}]})";

// Loads the simulated server, discovers the controller's arrays and drives, and lets tests blink
// them through PerformOperation. Results are read from the controller model's own maintenance
// record, so they show what was really written and not what the operation claims. The record lives
// as long as the fixture's server, so blinks within one test build on each other.
class BlinkOnTheSimulatedController : public simtest::SimulatedServer {
protected:
    void SetUp() override {
        SimulatedServer::SetUp();
        // The callback registers the device classes that the discovery steps below create, in
        // addition to what the server sets up itself.
        ASSERT_TRUE(load(kServer, [] {
            Core::addDeviceClass<Schema::Array>("Schema::Array");
            Core::addDeviceClass<Schema::LogicalDrive>("Schema::LogicalDrive");
            Core::addDeviceClass<Schema::PhysicalDrive>("Schema::PhysicalDrive");
            Core::addDeviceClass<Schema::DriveCage>("Schema::DriveCage");
        }));
        Devices found = controllers();
        // The count is checked before the first element is taken, and it also proves that the
        // server offers just one controller.
        ASSERT_EQ(found.size(), 1u);
        controller = found[0];
        auto& c = dynamic_cast<Schema::ArrayController&>(*controller);
        // Arrays come first because logical drives are discovered by visiting each array. Physical
        // drives are found on the controller itself.
        Operations::DiscoverArray arrays;
        arrays.visit(c);
        Operations::DiscoverPhysicalDrive drives;
        drives.visit(c);
        Operations::DiscoverLogicalDrive logicalDrives;
        for (const auto& array : simtest::childrenOf<Schema::Array>(c))
            logicalDrives.visit(dynamic_cast<Schema::Array&>(*array));
    }

    DevicePtr drive(const std::string& number) {
        for (const auto& d : simtest::childrenOf<Schema::PhysicalDrive>(*controller))
            if (d->getAttributeString("ATTR_NAME_DEVICE_NUMBER") == number) return d;
        // A missing drive is reported as a failure, and an empty pointer goes back to the caller,
        // so the numbers used in tests must exist in the server text.
        ADD_FAILURE() << "no drive " << number;
        return {};
    }
    DevicePtr logicalDrive(const std::string& number) {
        // Logical drives are children of an array and not of the controller, hence the two nested
        // searches.
        for (const auto& a : simtest::childrenOf<Schema::Array>(*controller))
            for (const auto& l : simtest::childrenOf<Schema::LogicalDrive>(*a))
                if (l->getAttributeString("ATTR_NAME_DRIVE_NUMBER") == number) return l;
        ADD_FAILURE() << "no logical drive " << number;
        return {};
    }

    Core::OperationReturn blink(const DevicePtr& device, const char* interval, bool concatenate = false) {
        Common::shared_ptr<Core::DeviceOperation> operation(new Operations::WriteDeviceBlink());
        // A null interval leaves the argument out, which is not the same call as passing the text
        // 0.
        if (interval != nullptr)
            operation->setArgument(Core::DeviceOperation::makeArgument("ATTR_NAME_BLINK_INTERVAL", Core::AttributeValue(interval)));
        // False means that the argument is absent; the false value itself is never sent by this
        // helper.
        if (concatenate)
            operation->setArgument(Core::DeviceOperation::makeArgument("ATTR_NAME_CONCATENATE",
                                                                       Core::AttributeValue("ATTR_VALUE_CONCATENATE_TRUE")));
        return device->PerformOperation(operation);
    }

    // Returns a reference into the model's live state, so each call sees the latest write. Inside
    // the fixture this name hides the free function that builds a test record.
    const sim::storage::MaintenanceRecord& record() { return model("live", "r4210").state().maintenance; }
    std::set<std::uint16_t> lit() { return record().lit; }

    DevicePtr controller;
};

// The steps form one sequence: each starts from the record that the previous one left, so their
// order matters. Stopping drive 7 works without concatenate only because the record starts at
// 864001. The later 30 on drive 2 then replaces drive 6 and gives 301.
TEST_F(BlinkOnTheSimulatedController, EachClassBlinksItsDrivesAndTheControllerKeepsTheRecord) {
    struct Step {
        const char* what;
        // The device is looked up when its step runs, not when the table is built. The RAID level
        // set or removed in a lambda therefore holds for that step, and a later step can change it
        // again.
        std::function<DevicePtr()> device;
        const char* interval;
        bool concatenate;
        std::uint32_t duration;
        std::set<std::uint16_t> lit;
    } steps[] = {
        // The record starts with a blink above 864000 on drives 6 and 7.
        {"stopping drive 7 keeps drive 6 blinking", [&] { return drive("7"); }, "0", false, 864001, {6}},
        {"30 s on drive 2 replaces it", [&] { return drive("2"); }, "30", false, 301, {2}},
        {"30 s more on drive 4", [&] { return drive("4"); }, "30", true, 301, {2, 4}},
        {"stopping drive 2 alone", [&] { return drive("2"); }, "0", true, 301, {4}},
        {"a RAID 0 logical drive: its data drives",
         [&] {
             // The RAID level is set by hand, as it decides whether spares join in. The interval
             // of this step, a blank, a plus sign, 7 and a stray letter, is read as 7 and stored
             // as 71.
             DevicePtr l = logicalDrive("0");
             l->setAttribute(Core::Attribute("ATTR_NAME_RAID", Core::AttributeValue("ATTR_VALUE_RAID_0")));
             return l;
         },
         " +7x", false, 71, {0, 1}},
        {"a logical drive of no known RAID level: its data drives",
         [&] {
             DevicePtr l = logicalDrive("1");
             // Without a RAID level, spare drive 5 stays dark. The next step puts the level back
             // to RAID 5 and the same interval lights 2 to 5.
             l->removeAttribute("ATTR_NAME_RAID");
             return l;
         },
         "10", false, 101, {2, 3, 4}},
        {"a RAID 5 logical drive: data and spare",
         [&] {
             DevicePtr l = logicalDrive("1");
             l->setAttribute(Core::Attribute("ATTR_NAME_RAID", Core::AttributeValue("ATTR_VALUE_RAID_5")));
             return l;
         },
         "10", false, 101, {2, 3, 4, 5}},
        {"an array: data and spare",
         [&] { return simtest::childrenOf<Schema::Array>(*controller)[1]; }, "10", false, 101, {2, 3, 4, 5}},
        {"the controller: every drive", [&] { return controller; }, "10", false, 101, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"no interval stops everything", [&] { return controller; }, nullptr, false, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    unsigned writes = record().writes;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Core::OperationReturn result = blink(s.device(), s.interval, s.concatenate);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
        // Each step must write the record exactly once; the expected count moves on with every
        // step.
        EXPECT_EQ(record().writes, ++writes);
        EXPECT_EQ(record().duration, s.duration);
        // In the last step the missing interval acts as 0. The running duration of 101 is not
        // above 864000, so the record starts anew with duration 1, and all eight entries stay set.
        EXPECT_EQ(lit(), s.lit);
    }
    // Each blink reads the record (17h) and writes it back (16h).
    std::vector<std::string> opcodes = bmicOpcodes("r4210");
    // The size check guards the index below, which would wrap around with fewer than two commands.
    ASSERT_GE(opcodes.size(), 2u);
    EXPECT_EQ(opcodes[opcodes.size() - 2], "17");
    EXPECT_EQ(opcodes.back(), "16");
}

TEST_F(BlinkOnTheSimulatedController, AnIntervalOutsideTheLimitsIsRefusedBeforeAnyCommand) {
    // 86401 is one above the limit. 4294967297 is 2^32 + 1 and would turn into a valid 1 if it
    // were cut to 32 bits before the check.
    for (const char* interval : {"86401", "-5", "4294967297"}) {
        SCOPED_TRACE(interval);
        const std::size_t sent = bmicOpcodes("r4210").size();
        Core::OperationReturn result = blink(drive("2"), interval);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), "ATTR_NAME_BLINK_INTERVAL");
        // An unchanged command count shows that the interval is checked even before the record is
        // read.
        EXPECT_EQ(bmicOpcodes("r4210").size(), sent);
    }
    EXPECT_EQ(blink(drive("2"), "86400").getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    // The limit itself is allowed: 86400 times 10 plus 1 is 864001.
    EXPECT_EQ(record().duration, 864001u);
}

TEST_F(BlinkOnTheSimulatedController, ASasFamilyControllerAddsDriveZeroAndOneCommandFailureStopsTheEdit) {
    // Drive 0 joins a controller-wide blink of the SAS family even without
    // a drive 0 among the controller's children.
    for (const auto& d : simtest::childrenOf<Schema::PhysicalDrive>(*controller))
        if (d->getAttributeString("ATTR_NAME_DEVICE_NUMBER") == "0") controller->RemoveDevice(d);
    // The family is set by hand, as it is what brings drive 0 into a controller-wide blink.
    controller->setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                             Core::AttributeValue("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SAS")));
    EXPECT_EQ(blink(controller, "1").getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(lit(), (std::set<std::uint16_t>{0, 1, 2, 3, 4, 5, 6, 7}));

    // A refused 17h: its status is the answer and nothing is written.
    const unsigned writes = record().writes;
    // The refusing handler goes in only now, since the blink above needs a 17h that works.
    model("live", "r4210").bmicHandlers().add(0x17, [](sim::storage::RaidControllerModel&, const sim::storage::BmicCdb&,
                                                       sim::storage::ScsiExchange& exchange) {
        sim::storage::invalidFieldInCdb(exchange, 6);
    });
    Core::OperationReturn result = blink(drive("2"), "5");
    EXPECT_NE(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    // The answer carries the SCSI status of the refused read, so the caller can see why the
    // command failed.
    EXPECT_TRUE(result.hasAttribute("ATTR_NAME_SCSI_STATUS"));
    EXPECT_EQ(record().writes, writes);
}

// ---- the filter --------------------------------------------------------------------

using DiscoveryTest::attach;
using DiscoveryTest::set;
using DiscoveryTest::TestCage;
using DiscoveryTest::TestController;
using DiscoveryTest::TestDrive;

// These are named arrays because a string literal cannot be used as a template argument.
inline constexpr char kPortType[] = "ATTR_VALUE_TYPE_PORT";
inline constexpr char kPortPrefix[] = "P:";
using TestPort = DiscoveryTest::Named<kPortType, kPortPrefix>;

void associatePort(const DevicePtr& device, const DevicePtr& port) {
    Common::shared_ptr<Core::DeviceAssociation> association(new Core::DeviceAssociation("ASSOCIATION_PORT_DEVICE"));
    association->addDevice(port);
    // The link is added to the device only; the port gets no association back.
    device->AddAssociation(association);
}

// Each row starts from a tree that can blink and changes only what its name needs. In mixed mode
// the port decides: with its single port in HBA mode the whole controller is refused, while a port
// in MIXED mode lets the drive through.
TEST(BlinkFilter, RefusesControllersThatCannotBlinkAndDrivesOnHbaPorts) {
    struct Case {
        const char* what;
        std::function<void(const DevicePtr& controller, const DevicePtr& port)> setUp;
        bool onCage;
        // The empty text doubles as the expected verdict, so a row that should be refused must
        // give a reason.
        const char* reason;  // empty: available
        const char* comment;
    } cases[] = {
        {"a RAID controller in RAID mode", [](auto&, auto&) {}, false, "", ""},
        {"another adapter type", [](auto& c, auto&) { set(c, "ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_OTHER"); },
         false, "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE",
         "Top level device must be a Quorin/HBA controller or support HBA mode blinking."},
        {"another adapter type that lights LEDs in HBA mode",
         [](auto& c, auto&) {
             set(c, "ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_OTHER");
             set(c, "ATTR_NAME_HBA_MODE_LED_SUPPORT", "ATTR_VALUE_HBA_MODE_LED_SUPPORT_TRUE");
         },
         false, "", ""},
        {"HBA mode", [](auto& c, auto&) { set(c, "ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_HBA"); }, false,
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE", "Cannot blink LEDs in HBA mode"},
        {"HBA mode pending",
         [](auto& c, auto&) { set(c, "ATTR_NAME_PENDING_CONTROLLER_MODE", "ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA"); },
         false, "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_PENDING_HBA_MODE",
         "Cannot blink LEDs if the controller is scheduled to be in HBA mode after the next reboot"},
        {"mixed mode, every port HBA",
         [](auto& c, auto& p) {
             set(c, "ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE");
             set(p, "ATTR_NAME_PORT_MODE", "ATTR_VALUE_PORT_MODE_HBA");
         },
         false, "ATTR_VALUE_UNAVAILABLE_REASON_ALL_PORTS_IN_HBA_MODE", "Cannot blink LEDs if all ports are in HBA mode"},
        {"mixed mode, a drive on an HBA port",
         [](auto& c, auto& p) {
             set(c, "ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE");
             set(p, "ATTR_NAME_PORT_MODE", "ATTR_VALUE_PORT_MODE_MIXED");
         },
         false, "", ""},
        {"mixed mode, a cage without a port association",
         [](auto& c, auto& p) {
             set(c, "ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE");
             set(p, "ATTR_NAME_PORT_MODE", "ATTR_VALUE_PORT_MODE_VOREL");
         },
         true, "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN_PORT_MODE", "Cannot determine mode for associated port."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DevicePtr root = DiscoveryTest::newRoot();
        DevicePtr controller = attach(root, new TestController("c"));
        set(controller, "ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_VOREL");
        DevicePtr port = attach(controller, new TestPort("1"));
        DevicePtr cage = attach(controller, new TestCage("1"));
        DevicePtr drive = attach(cage, new TestDrive("1"));
        // Only the drive is linked to the port. The cage is left without an association, which the
        // last row needs to get its unknown port mode.
        associatePort(drive, port);
        // The row's changes come after the defaults, so they can replace the adapter type set
        // above.
        c.setUp(controller, port);
        Operations::WriteDeviceBlink operation;
        Core::FilterReturn verdict = operation.pFilterImpl()->apply(c.onCage ? cage : drive);
        EXPECT_EQ(verdict.available, std::string(c.reason).empty());
        EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), c.reason);
        // For an available device both texts are expected to be empty, so a stray comment without
        // a refusal would fail too.
        EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON_COMMENT"), c.comment);
    }

    // A drive on an HBA port of a mixed-mode controller.
    DevicePtr root = DiscoveryTest::newRoot();
    DevicePtr controller = attach(root, new TestController("c"));
    set(controller, "ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_PELLOR");
    set(controller, "ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE");
    // This second port, not in HBA mode, is needed. With the HBA port alone, the filter would
    // answer that all ports are in HBA mode before it looked at the drive's own port.
    DevicePtr raidPort = attach(controller, new TestPort("1"));
    set(raidPort, "ATTR_NAME_PORT_MODE", "ATTR_VALUE_PORT_MODE_VOREL");
    DevicePtr hbaPort = attach(controller, new TestPort("2"));
    set(hbaPort, "ATTR_NAME_PORT_MODE", "ATTR_VALUE_PORT_MODE_HBA");
    // This drive hangs directly on the controller, while those in the table sit in a cage, so both
    // positions are covered.
    DevicePtr drive = attach(controller, new TestDrive("1"));
    associatePort(drive, hbaPort);
    Operations::WriteDeviceBlink operation;
    Core::FilterReturn verdict = operation.pFilterImpl()->apply(drive);
    EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), "ATTR_VALUE_UNAVAILABLE_REASON_PORT_IN_HBA_MODE");
    EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON_COMMENT"), "Device is connected to HBA mode port");

    // Nothing above but an adapter.
    DevicePtr loneRoot = DiscoveryTest::newRoot();
    // The drive is attached straight to the root, so the search upwards finds no controller. The
    // comment text sets this apart from the other NOT_APPLICABLE case, where a controller exists
    // but has the wrong type.
    DevicePtr lone = attach(loneRoot, new TestDrive("9"));
    verdict = operation.pFilterImpl()->apply(lone);
    EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON_COMMENT"),
              "Parent controller not found - probably an HBA.");
}

}  // namespace
