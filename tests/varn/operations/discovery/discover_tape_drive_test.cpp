// Tape drives behind a simulated controller: which parent keeps which
// drive, what each carries, and the device numbers a drive cage claims.
#include "varn/operations/discovery/discover_tape_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../simulated_server.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/tape_drive.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;

// Sets a string attribute directly on a device, so a test can give the controller a property that
// the operation reads without running whatever would normally publish it.
void setValue(Core::Device& device, const std::string& name, const std::string& value) {
    device.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Gives "(none)" for a missing key, so a path lacking an entry shows up differently from one whose
// entry is an empty string.
std::string entryOf(const Core::AttributeMap& path, const std::string& name) {
    auto found = path.find(name);
    return found == path.end() ? "(none)" : found->second.toString();
}

// A drive's path list as "port/box/bay/status/active" entries.
std::string pathsText(Core::Device& tape) {
    std::string out;
    for (const Core::AttributeValue& entry : tape.getAttribute("ATTR_NAME_MULTI_DOMAIN_PATHS").asList()) {
        // as() yields null when the entry holds some other type. The marker text returned then can
        // match no expected string, so the comparison fails with a readable reason instead of a
        // crash.
        const Core::AttributeMap* path = entry.any().as<Core::AttributeMap>();
        if (path == nullptr) return "not a map";
        for (const char* name : {"ATTR_NAME_PORT", "ATTR_NAME_BOX", "ATTR_NAME_BAY", "ATTR_NAME_MULTI_DOMAIN_STATUS",
                                 "ATTR_NAME_IS_PATH_ACTIVE"})
            out += entryOf(*path, name) + (std::string(name) == "ATTR_NAME_IS_PATH_ACTIVE" ? ";" : "/");
    }
    // Each path ends with ";" and the entries keep the list's order, so comparing this text checks
    // order and number of paths too. An empty list gives an empty string.
    return out;
}

// The expected ranges follow (port x high digit of boxesPerPort + box) x 16. The first row has
// 21h, port 1, box 1: (1 x 2 + 1) x 16 = 48, and sixteen numbers end at 63. In the last row 31 x 1
// x 16 = 496, and the claim stops at 503 rather than 511: a map made for 500 drives has room for
// 504 numbers, the next multiple of eight.
TEST(CageDeviceNumbers, SixteenFromThePositionOfTheCageAndNoneBeyondTheMap) {
    struct Case {
        std::uint8_t boxesPerPort, port, box;
        std::uint16_t maxDrives;
        std::int64_t first, last;  // -1: none claimed
    } cases[] = {
        {0x21, 1, 1, 128, 48, 63},
        {0x10, 1, 0, 128, 16, 31},
        {0x21, 3, 1, 128, 112, 127},
        // A base past the map claims nothing; in eight bits (7 x 2 + 2) x 16
        // would wrap round to 0 and claim another cage's drives.
        {0x21, 7, 2, 128, -1, -1},
        {0x21, 8, 0, 128, -1, -1},
        // A larger map holds that base.
        {0x21, 7, 2, 512, 256, 271},
        // A cage that reaches past the end of the map claims what lies inside.
        {0x10, 31, 0, 500, 496, 503},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + "/" + std::to_string(c.box) + "/" + std::to_string(c.maxDrives));
        Schema::PhysicalDriveMap map(c.maxDrives);
        Operations::claimCageDeviceNumbers(map, c.boxesPerPort, c.port, c.box);
        EXPECT_EQ(map.firstSet(), c.first);
        std::int64_t last = -1;
        // Walks the set numbers until the map answers with a negative value. If nothing was
        // claimed the body never runs and last keeps its -1, which is what the rows without a
        // claim expect.
        for (std::int64_t n = map.firstSet(); n >= 0; n = map.nextSet(n)) last = n;
        EXPECT_EQ(last, c.last);
        if (c.first >= 0) {
            // First and last alone would not reveal a hole, so the count must fill the whole
            // range. Rows without a claim are left out because -1 - -1 + 1 would ask for one
            // drive, not zero.
            EXPECT_EQ(map.count(), static_cast<std::size_t>(c.last - c.first + 1));
        }
    }
}

// All three inputs must fit. Vendor and signature decide whether the mode is supported at all,
// then the peripheral type decides enabled or disabled. E5h counts as 05h because the device type
// is the low five bits of that byte. The vendor is compared with its padding: the same name filled
// up with NULs is not accepted.
TEST(TemqMode, VendorSignatureAndPeripheralType) {
    struct Case {
        const char* vendor;  // eight bytes
        const char* signature;
        std::uint8_t peripheral;
        const char* mode;
    } cases[] = {
        {"TOLVEK  ", "DR-", 0x05, "ATTR_VALUE_TEMQ_MODE_SUPPORTED_ENABLED"},
        {"TOLVEK  ", "DR-", 0x01, "ATTR_VALUE_TEMQ_MODE_SUPPORTED_DISABLED"},
        {"ZJ      ", "DR-", 0xE5, "ATTR_VALUE_TEMQ_MODE_SUPPORTED_ENABLED"},
        {"TOLVEK\0\0", "DR-", 0x05, "ATTR_VALUE_TEMQ_MODE_NOT_SUPPORTED"},
        {"TOLVEK  ", "DX-", 0x05, "ATTR_VALUE_TEMQ_MODE_NOT_SUPPORTED"},
        {"KAVEL   ", "DR-", 0x05, "ATTR_VALUE_TEMQ_MODE_NOT_SUPPORTED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Everything not set below stays zero, so the result can rest only on the type at byte 14,
        // the vendor at 22 and the signature at 58.
        std::vector<std::uint8_t> reply(802, 0);
        reply[14] = c.peripheral;
        // Copies by length, not as a C string, so the row with NULs inside the vendor passes on
        // all eight bytes. A new row needs a vendor literal of at least eight bytes.
        std::memcpy(&reply[22], c.vendor, 8);
        std::memcpy(&reply[58], c.signature, 3);
        EXPECT_EQ(Operations::temqMode(reply), c.mode);
    }
    // An empty reply holds none of the offsets, so the length has to be checked before any byte is
    // read.
    EXPECT_EQ(Operations::temqMode({}), "ATTR_VALUE_TEMQ_MODE_NOT_SUPPORTED");
}

// Tape 20 sits in box index 1 (its tape map names it; one box per port puts
// that cage's device numbers at 16 to 31). 40 is a TOLVEK drive in TEMQ mode
// reached over two paths, the second failed; 41 reports type 05h and 42 type
// 81h with an unknown port; 43 is listed but answers no inquiry. With 256
// drives the box's tape map lies where the field at 407 points.
const char* kServer = R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "slot": 2, "location": "PCI bus 2, device 0, function 0", "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 256,
     "board": {"identity": {"drivesPerPort": 16}},
     "enclosureBoxes": [{"boxIndex": 1, "port": "1I", "bays": 4, "tapes": [20]}],
     "physicalLuns": [{"type": "sas", "tape": true, "number": 20}, {"type": "sas", "tape": true, "number": 40},
                      {"type": "sas", "tape": true, "number": 41}, {"type": "sas", "tape": true, "number": 42},
                      {"type": "sas", "tape": true, "number": 43}],
     "tapeDrives": [
       {"number": 20, "vendor": "KAVEL", "product": "KV LTO9 HH", "revision": "K3B1", "serial": "KVT20A0001",
        "port": "1I", "box": 2, "bay": 3, "wwid": "50014380AB12CF20", "goodPaths": 1,
        "paths": [{"port": "1I", "longName": "CN1", "box": 2}]},
       {"number": 40, "vendor": "TOLVEK", "product": "TV ULT 6", "revision": "T6.2", "serial": "TV40X",
        "signature": "DR-", "peripheralType": 5, "oemVendor": "ZJ", "oemProduct": "ZJ ULT SIX", "oemRevision": "Z62",
        "port": "2E", "box": 255, "bay": 255, "wwid": "50014380AB12CF40", "goodPaths": 1, "failedPaths": 2,
        "activePath": 0, "paths": [{"port": "2E", "longName": "CN20", "box": 3}, {"port": "3E", "box": 255}]},
       {"number": 41, "deviceType": 5},
       {"number": 42, "deviceType": 129, "port": "??", "box": 1, "bay": 7, "wwid": "50014380AB12CF42"}]}]}]})";

// Each test gets a freshly loaded machine, so changes to the simulated state or to the
// controller's attributes do not carry over to the next test. Within one test they do last, and
// the tests that loop over rows have to reset what they changed.
class TapeDriveDiscovery : public simtest::SimulatedServer {
protected:
    void SetUp() override {
        SimulatedServer::SetUp();
        ASSERT_TRUE(load(kServer, [] {
            Core::addDeviceClass<Schema::TapeDrive>("Schema::TapeDrive");
            Core::addDeviceClass<Schema::DriveCage>("Schema::DriveCage");
        }));
        // Taken only after a successful load: the assertion above leaves SetUp on failure and the
        // test body is then skipped, so no test runs with a null controller.
        controller = controllers().at(0);
        // Must be set before a visit. It stays true in all tests of this fixture, so the path
        // lists below are those of a controller with multi path support.
        setValue(*controller, "ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE");
    }
    Schema::ArrayController& array() { return dynamic_cast<Schema::ArrayController&>(*controller); }
    // A cage of the given position below the controller, its bays the given map.
    Schema::DriveCage& addCage(std::uint8_t port, std::uint8_t box, const Schema::PhysicalDriveMap& bays) {
        DevicePtr cage(new Schema::DriveCage(port, box, "1I", bays));
        EXPECT_TRUE(controller->AddDevice(cage));
        return dynamic_cast<Schema::DriveCage&>(*cage);
    }
    // Writes a space after each number, the last included, hence the trailing space in the
    // expected strings. The order is that of the children, so it is compared as well.
    static std::string numbers(const Devices& tapes) {
        std::string out;
        for (const DevicePtr& t : tapes) out += t->getAttributeString("ATTR_NAME_DEVICE_NUMBER") + " ";
        return out;
    }
    DevicePtr controller;
};

TEST_F(TapeDriveDiscovery, TheCageKeepsItsTapeDriveAndTheControllerTheOthersAsTheExpectedTree) {
    // The bay map is empty, so the cage can claim only by position: 16 drives per port is 10h, and
    // (1 x 1 + 0) x 16 gives 16 to 31, which holds 20.
    Schema::DriveCage& cage = addCage(1, 0, Schema::PhysicalDriveMap(std::uint16_t{256}));
    Operations::DiscoverTapeDrive operation;
    EXPECT_EQ(operation.visit(array()).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(operation.visit(cage).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    Devices underController = simtest::childrenOf<Schema::TapeDrive>(*controller);
    Devices underCage = simtest::childrenOf<Schema::TapeDrive>(cage);
    // 20 is left to its cage. 41 is dropped for its type and 43 for its silence, while 42 stays
    // because the low five bits of 81h are 1, the tape type.
    EXPECT_EQ(numbers(underController), "40 42 ");
    EXPECT_EQ(numbers(underCage), "20 ");
    // One box counted: buses 0 and 1 asked, no further.
    const std::vector<std::string> opcodes = bmicOpcodes("r4210");
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), "65"), 2);
    // The paths of 40: the failed second one's box is its own (255), the bay
    // the drive's (255) on both.
    EXPECT_EQ(pathsText(*underController.at(0)),
              "2E/3/255/ATTR_VALUE_MULTI_DOMAIN_STATUS_OK/ATTR_VALUE_IS_PATH_ACTIVE_TRUE;"
              "3E/255/255/ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE/ATTR_VALUE_IS_PATH_ACTIVE_FALSE;");
    EXPECT_EQ(pathsText(*underCage.at(0)), "1I/2/3/ATTR_VALUE_MULTI_DOMAIN_STATUS_OK/ATTR_VALUE_IS_PATH_ACTIVE_TRUE;");
    // Puts the cage's drive behind the controller's, so one expected file covers both parents in
    // the fixed order 40, 42, 20.
    underController.insert(underController.end(), underCage.begin(), underCage.end());
    const std::string got = simtest::dump(underController);
    const std::string expected = CORVEX_TEST_DATA_DIR "/varn/operations/discovery/data/tape_drives.xml";
    // With the variable set, the expected file is rewritten before it is read, so the comparison
    // below passes with whatever was found, and the changed file has to be checked by eye. The
    // temporary stream closes at the end of the statement, which puts the text on disk in time for
    // the read.
    if (std::getenv("CORVEX_UPDATE_GOLDEN") != nullptr) std::ofstream(expected, std::ios::binary) << got;
    EXPECT_EQ(got, simtest::readFile(expected)) << got;
}

TEST_F(TapeDriveDiscovery, WithoutBusesEveryTapeDriveStaysWithTheController) {
    // Changes the live model, so it has to come before the visit. With no boxes counted no bus is
    // asked, no tape map names 20, and the controller keeps it in front of the others.
    model("live", "r4210").state().enclosures.boxes.clear();  // identify byte 160 = 0
    Operations::DiscoverTapeDrive operation;
    operation.visit(array());
    EXPECT_EQ(numbers(simtest::childrenOf<Schema::TapeDrive>(*controller)), "20 40 42 ");
    const std::vector<std::string> opcodes = bmicOpcodes("r4210");
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), "65"), 0);
}

// Only the cage is visited, so it finds its drives without the controller's visit before it. In
// the third row (2 x 1 + 0) x 16 = 32, so 32 to 47 takes in 40 and 42. 41 and 43 lie there too but
// are no usable tape drives. In the last row 9 x 15 x 16 = 2160 is far beyond 256 drives.
TEST_F(TapeDriveDiscovery, ACageClaimsByItsBaysOrByItsPosition) {
    struct Case {
        std::uint8_t boxesPerPort, port, box;
        std::vector<std::uint64_t> bays;
        const char* kept;
    } cases[] = {
        {0, 5, 5, {20}, "20 "},      // byte 53 zero: the cage's own bays
        {0, 1, 0, {21}, ""},         // ... which do not hold 20
        {0x10, 2, 0, {20}, "40 42 "},  // 32 to 47 by position; the bays do not count
        {0x21, 1, 1, {}, ""},        // 48 to 63
        {0xF0, 9, 0, {}, ""},        // base 2160: past the map, nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.boxesPerPort) + "/" + std::to_string(c.port) + "/" + std::to_string(c.box));
        model("live", "r4210").state().board.identity.drivesPerPort = c.boxesPerPort;
        Schema::PhysicalDriveMap bays(std::uint16_t{256});
        for (std::uint64_t n : c.bays) bays.set(n);
        Schema::DriveCage& cage = addCage(c.port, c.box, bays);
        Operations::DiscoverTapeDrive operation;
        EXPECT_TRUE(operation.visit(cage).isSuccess());
        EXPECT_EQ(numbers(simtest::childrenOf<Schema::TapeDrive>(cage)), c.kept);
        // Takes this row's cage away so the next row starts with none. It comes last because the
        // reference may not outlive the removal.
        controller->RemoveDevice(cage.SharedThis());
    }
}

// The port, box and path attributes of one drive's identify data.
TEST_F(TapeDriveDiscovery, PortNamesBoxesAndPaths) {
    auto& tapes = model("live", "r4210").state().tapeDrives.byNumber;
    // A reference into the live model: what a row writes here is what the next visit reads, with
    // no reload.
    sim::storage::TapeDriveIdentity& t = tapes.at(42);
    // good and failed are bit masks with one bit per path, and active is an index into the path
    // table. Good 3 means paths 0 and 1, so two entries. Good 1 with failed 2 also lists two, and
    // the one failed path is enough to turn the drive's status to failure. With both masks zero
    // there is no path and no status.
    struct Case {
        const char* name;
        bool longNames;
        std::string port;
        std::uint8_t active, good, failed;
        const char* expectedPort;
        std::size_t paths;
        const char* status;  // null: none published
    } cases[] = {
        {"unknown", false, "??", 0, 0, 0, "ATTR_VALUE_PORT_UNKNOWN", 0, nullptr},
        {"blank", false, "  ", 0, 1, 0, "  ", 1, "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK"},
        {"long", true, "1I", 1, 3, 0, "CN1", 2, "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK"},
        {"failed", true, "1I", 0, 1, 2, "CN0", 2, "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE"},
        // An active path past the table: the short name, no path active.
        {"past", true, "1I", 9, 1, 0, "1I", 1, "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.port = c.port;
        t.activePath = c.active;
        t.goodPaths = c.good;
        t.failedPaths = c.failed;
        t.paths = {{"1I", "CN0", 1}, {"2I", "CN1", 255}};
        // Decides which name the port attribute takes: the long name of the active path if
        // supported, otherwise the drive's short one. Active path 1 in the "long" row therefore
        // gives CN1.
        setValue(*controller, "ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED",
                 c.longNames ? "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE"
                             : "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_FALSE");
        // Clears the drives of the row before, so the 42 looked up below can only come from this
        // row's visit.
        for (const DevicePtr& old : simtest::childrenOf<Schema::TapeDrive>(*controller)) controller->RemoveDevice(old);
        Operations::DiscoverTapeDrive operation;
        operation.visit(array());
        DevicePtr tape;
        for (const DevicePtr& d : simtest::childrenOf<Schema::TapeDrive>(*controller))
            if (d->getAttributeString("ATTR_NAME_DEVICE_NUMBER") == "42") tape = d;
        ASSERT_TRUE(tape);
        EXPECT_EQ(tape->getAttributeString("ATTR_NAME_PORT"), c.expectedPort);
        EXPECT_EQ(tape->hasAttribute("ATTR_NAME_MULTI_DOMAIN_STATUS"), c.status != nullptr);
        if (c.status) {
            EXPECT_EQ(tape->getAttributeString("ATTR_NAME_MULTI_DOMAIN_STATUS"), c.status);
        }
        std::size_t count = 0, active = 0;
        for (const Core::AttributeValue& entry : tape->getAttribute("ATTR_NAME_MULTI_DOMAIN_PATHS").asList()) {
            ++count;
            const Core::AttributeMap* path = entry.any().as<Core::AttributeMap>();
            ASSERT_NE(path, nullptr);
            if (entryOf(*path, "ATTR_NAME_IS_PATH_ACTIVE") == "ATTR_VALUE_IS_PATH_ACTIVE_TRUE") ++active;
            // The bay belongs to the drive and not to the path, so each entry repeats the 7 of
            // drive 42.
            EXPECT_EQ(entryOf(*path, "ATTR_NAME_BAY"), "7");
        }
        EXPECT_EQ(count, c.paths);
        // At most one path may be active. None is when the list is empty, as in "unknown", or when
        // the index is beyond the table, as with 9 in "past".
        EXPECT_EQ(active, c.active < 8 && c.paths > 0 ? 1u : 0u);
    }
}

// A failed identify controller publishes nothing and is the result; a
// failed identify physical drive still publishes the drive, its place read
// as zeros.
TEST_F(TapeDriveDiscovery, FailedIdentifyCommands) {
    // A reference to the device's own fault list, so assigning to it takes effect from the next
    // command on.
    auto& faults = machine->storage().findAdapter("live")->devices().byName("r4210")->faults;
    sim::storage::DeviceFault fault;
    fault.sense = sim::storage::fixedSense(4, 0x44, 0);
    fault.bmicOpcode = 0x11;
    faults = {fault};
    Operations::DiscoverTapeDrive operation;
    EXPECT_FALSE(operation.visit(array()).isSuccess());
    EXPECT_TRUE(simtest::childrenOf<Schema::TapeDrive>(*controller).empty());

    fault.bmicOpcode = 0x15;
    // Replaces the list instead of adding to it, so identify controller works again and only
    // identify physical drive fails.
    faults = {fault};
    EXPECT_TRUE(operation.visit(array()).isSuccess());
    Devices tapes = simtest::childrenOf<Schema::TapeDrive>(*controller);
    // 20 is still left to its box, so that decision does not depend on the failed command. The
    // assertion also guards the use of tapes[0] below.
    ASSERT_EQ(numbers(tapes), "40 42 ");
    for (const DevicePtr& tape : tapes) {
        EXPECT_EQ(tape->getAttributeString("ATTR_NAME_BOX"), "0");
        EXPECT_EQ(tape->getAttributeString("ATTR_NAME_BAY"), "0");
        EXPECT_EQ(tape->getAttributeString("ATTR_NAME_WWID"), "0000000000000000");
        // Zero bytes give no port attribute at all, unlike the two blanks in the test above, which
        // are published as they are. Zero path masks likewise give neither status nor paths.
        EXPECT_FALSE(tape->hasAttribute("ATTR_NAME_PORT"));
        EXPECT_FALSE(tape->hasAttribute("ATTR_NAME_MULTI_DOMAIN_STATUS"));
        EXPECT_FALSE(tape->hasAttribute("ATTR_NAME_MULTI_DOMAIN_PATHS"));
    }
    // tapes[0] is 40. Its mode is still found, so it does not come from the identify data that
    // failed.
    EXPECT_EQ(tapes[0]->getAttributeString("ATTR_NAME_TEMQ_MODE"), "ATTR_VALUE_TEMQ_MODE_SUPPORTED_ENABLED");
}

}  // namespace
