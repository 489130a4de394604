// Array, physical drive and logical drive discovery below one simulated
// controller: two RAID arrays, a spare, an unassigned multi-LUN drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../simulated_server.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "sim/machine.h"
#include "scratch_dir.h"
#include "varn/common/output_stream.h"
#include "varn/core/device.h"
#include "varn/core/module_initialization.h"
#include "varn/core/operation_class_directory.h"
#include "varn/core/reenumerate_context.h"
#include "varn/core/visitor_debug_xml.h"
#include "varn/operations/discovery/discover_array.h"
#include "varn/operations/discovery/discover_array_controller.h"
#include "varn/operations/discovery/discover_logical_drive.h"
#include "varn/operations/discovery/discover_physical_drive.h"
#include "varn/operations/discovery/unread_devices.h"
#include "varn/schema/array.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/failed_array_controller.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/mod_root.h"
#include "varn/schema/physical_drive.h"
#include "varn/transport/command_cache.h"

namespace {

// Logical drive 0: RAID 5 on drives 0 to 2 with spare 3; logical drive 2:
// RAID 1 on drives 4 and 5 (logical drive 1 is not configured); drive 6 is
// unassigned and reports three LUNs.
const char* kServer = R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "driverVersion": "106.280.0.1024", "slot": 2, "location": "PCI bus 2, device 0, function 0",
   "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "slot": 2, "maxLogicalDrives": 32,
                "maxPhysicalDrives": 128 CONTROLLER_MEMBERS,
     "physicalDrives": [{"number": 0, "count": 6}, {"number": 6, "luns": 3}],
     "logicalDrives": [
       {"number": 0, "blocks": 4096, "raid": "5", "dataDrives": [0, 1, 2], "spareDrives": [3] LD0_MEMBERS},
       {"number": 2, "blocks": 2048, "raid": "1", "dataDrives": [4, 5]}]}]}]})";

// Fills the two placeholders of the JSON text. Both stand directly behind a value, so inserted
// text has to begin with a comma, and an empty string leaves the JSON valid. The numbers 18 and 11
// are the lengths of the placeholder names and must change with them.
std::string server(const std::string& controllerMembers = {}, const std::string& ld0Members = {}) {
    std::string text = kServer;
    text.replace(text.find("CONTROLLER_MEMBERS"), 18, controllerMembers);
    text.replace(text.find("LD0_MEMBERS"), 11, ld0Members);
    return text;
}

using simtest::children;
using simtest::childrenOf;
using simtest::Devices;
using simtest::dump;
using simtest::readFile;

// Runs the discoveries directly against a simulated machine and records the commands it receives.
// The library, the class directory, the command cache setting, the trace variable and the storage
// layer are shared by the whole process, so SetUp and TearDown put them into a known state around
// each test.
class DiscoverRaidConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        trace = dir.file("trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace);
        // The old setting is kept for TearDown. With the cache off, repeated reads are meant to
        // reach the controller, which the tests that count commands in the trace depend on.
        cacheWasOn = CommandCache::isEnabled();
        CommandCache::setEnabled(false);
        // Both resets come before the registrations, which would otherwise add to what an earlier
        // test left in the directory.
        Core::resetLibraryForTesting();
        Core::resetClassDirectoryForTesting();
        Core::addDeviceClass<Schema::ModRoot>("Schema::ModRoot");
        Core::addDeviceClass<Schema::ArrayController>("Schema::ArrayController");
        Core::addDeviceClass<Schema::FailedArrayController>("Schema::FailedArrayController");
        Core::addDeviceClass<Schema::Array>("Schema::Array");
        Core::addDeviceClass<Schema::LogicalDrive>("Schema::LogicalDrive");
        Core::addDeviceClass<Schema::PhysicalDrive>("Schema::PhysicalDrive");
        Core::addDeviceClass<Schema::DriveCage>("Schema::DriveCage");
        // Controller discovery is the one operation registered here; the tests create the others
        // themselves and call visit on them.
        Core::addOperationClass<Operations::DiscoverArrayController>("Operations::DiscoverArrayController");
        // Comes last, once the classes it may need are registered.
        Core::initializeLibrary();
    }
    // GoogleTest calls this after a failed test as well, so a failure does not leave the simulated
    // machine or the trace variable behind for the next one.
    void TearDown() override {
        Core::resetLibraryForTesting();
        Core::resetClassDirectoryForTesting();
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
        CommandCache::setEnabled(cacheWasOn);
    }

    // The controller of the server, discovered below a module root of its own.
    Common::shared_ptr<Core::Device> controllerOf(const std::string& text) {
        // Each call replaces the machine and the root, so a test can go through several
        // configurations. The trace file stays the same, which means that commands of earlier
        // machines are still counted by cdbs.
        std::string error;
        machine = sim::Machine::fromJson(text, error);
        // ASSERT_TRUE needs a function that returns void, so the failure is recorded here and the
        // next line leaves with an empty pointer. Callers check for it.
        EXPECT_TRUE(machine) << error;
        if (!machine) return {};
        platform::useSimulatedMachine(machine);
        // Kept in the fixture, so that the tree above the returned controller outlives this call.
        root = (new Schema::ModRoot())->SharedThis();
        Operations::DiscoverArrayController controllers;
        controllers.visit(dynamic_cast<Schema::ModRoot&>(*root));
        Devices found = children(*root);
        EXPECT_EQ(found.size(), 1u);
        // One controller is expected, but the list may be empty after a failure, so it is tested
        // before the first element is taken.
        return found.empty() ? Common::shared_ptr<Core::Device>() : found[0];
    }

    // Arrays, then physical drives, then each array's logical drives, as a
    // reenumeration runs them.
    void discoverAll(Core::Device& controllerDevice) {
        // A cast to a reference throws if the device is no array controller, which ends the test
        // at this point.
        auto& controller = dynamic_cast<Schema::ArrayController&>(controllerDevice);
        Operations::DiscoverArray arrays;
        EXPECT_EQ(arrays.visit(controller).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
        Operations::DiscoverPhysicalDrive drives;
        EXPECT_EQ(drives.visit(controller).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
        // Logical drives are published below arrays, so this step needs the arrays of the first
        // one; without them the loop would run zero times and check nothing.
        Operations::DiscoverLogicalDrive logicalDrives;
        for (const auto& array : childrenOf<Schema::Array>(controller))
            EXPECT_EQ(logicalDrives.visit(dynamic_cast<Schema::Array&>(*array)).getAttributeString("ATTR_NAME_STATUS"),
                      "ATTR_VALUE_STATUS_SUCCESS");
    }

    // The BMIC CDBs the controller received.
    std::vector<std::string> cdbs() {
        // Reads the trace from its beginning, so the result covers the whole test so far. A test
        // that wants the commands of one step compares counts taken before and after it.
        std::ifstream in(trace);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            // The marker is 17 characters long. The 29 behind it are the first ten bytes of the
            // CDB: twenty hex digits and nine blanks. Byte n therefore starts at character 3n,
            // which places the BMIC opcode, byte 6, at character 18.
            auto at = line.find("  scsi r4210 cdb=");
            if (at != std::string::npos) out.push_back(line.substr(at + 17, 29));
        }
        return out;
    }

    testsupport::ScratchDir dir;
    std::string trace;
    std::shared_ptr<sim::Machine> machine;
    Common::shared_ptr<Core::Device> root;
    bool cacheWasOn = true;
};

TEST_F(DiscoverRaidConfigurationTest, TwoArraysASpareAndAnUnassignedMultiLunDrive) {
    Common::shared_ptr<Core::Device> controller = controllerOf(server());
    ASSERT_TRUE(controller);
    discoverAll(*controller);

    Devices arrays = childrenOf<Schema::Array>(*controller);
    // Fatal, because the code below indexes both arrays.
    ASSERT_EQ(arrays.size(), 2u);
    Devices drives = childrenOf<Schema::PhysicalDrive>(*controller);
    // Arrays go before drives in the dump, and the data file has to keep that order.
    Devices all = arrays;
    all.insert(all.end(), drives.begin(), drives.end());
    const std::string got = dump(all);
    EXPECT_EQ(got, readFile(CORVEX_TEST_DATA_DIR "/varn/operations/discovery/data/raid_configuration.xml")) << got;

    // The roles, drive by drive, and the further LUNs of drive 6.
    struct Expected {
        // A drive with several LUNs is published once per LUN: drive 6 appears as 6500, 6501 and
        // 6502, while the others keep their plain number. LUN 0 takes the role of the drive and
        // the further LUNs are unsupported for RAID.
        const char* deviceNumber;
        const char* lun;
        const char* driveType;
    } expected[] = {
        {"0", "0", "ATTR_VALUE_DRIVE_TYPE_DATA"},       {"1", "0", "ATTR_VALUE_DRIVE_TYPE_DATA"},
        {"2", "0", "ATTR_VALUE_DRIVE_TYPE_DATA"},       {"3", "0", "ATTR_VALUE_DRIVE_TYPE_SPARE"},
        {"4", "0", "ATTR_VALUE_DRIVE_TYPE_DATA"},       {"5", "0", "ATTR_VALUE_DRIVE_TYPE_DATA"},
        {"6500", "0", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED"},
        {"6501", "1", "ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID"},
        {"6502", "2", "ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID"},
    };
    // Seven drives plus two further LUNs make nine entries. The check is fatal because the loop
    // uses one index for both lists.
    ASSERT_EQ(drives.size(), std::size(expected));
    for (std::size_t i = 0; i < drives.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(drives[i]->getAttributeString("ATTR_NAME_DEVICE_NUMBER"), expected[i].deviceNumber);
        EXPECT_EQ(drives[i]->getAttributeString("ATTR_NAME_LUN_NUMBER"), expected[i].lun);
        EXPECT_EQ(drives[i]->getAttributeString("ATTR_NAME_DRIVE_TYPE"), expected[i].driveType);
    }
    // The spare belongs to the array but has not replaced a drive, so it is published as not
    // active.
    EXPECT_EQ(drives[3]->getAttributeString("ATTR_NAME_IS_ACTIVE_SPARE"), "ATTR_VALUE_IS_ACTIVE_SPARE_FALSE");

    // Array 0 holds logical drive 0 with its spare, array 1 logical drive 2.
    auto& first = dynamic_cast<Schema::Array&>(*arrays[0]);
    auto& second = dynamic_cast<Schema::Array&>(*arrays[1]);
    EXPECT_EQ(first.GetArrayNumber(), 0);
    EXPECT_TRUE(first.GetLogicalDriveMap().test(0));
    EXPECT_TRUE(first.GetSpareDriveMap().test(3));
    // Arrays are numbered without gaps although logical drives are not: array 1 holds logical
    // drive 2.
    EXPECT_EQ(second.GetArrayNumber(), 1);
    EXPECT_TRUE(second.GetLogicalDriveMap().test(2));
    // The data drives of the second array are 4 and 5, hence two bits.
    EXPECT_EQ(second.GetDataDriveMap().count(), 2u);
    Devices firstLogical = childrenOf<Schema::LogicalDrive>(first);
    Devices secondLogical = childrenOf<Schema::LogicalDrive>(second);
    ASSERT_EQ(firstLogical.size(), 1u);
    ASSERT_EQ(secondLogical.size(), 1u);
    EXPECT_EQ(firstLogical[0]->getAttributeString("ATTR_NAME_DRIVE_NUMBER"), "0");
    EXPECT_EQ(secondLogical[0]->getAttributeString("ATTR_NAME_DRIVE_NUMBER"), "2");

    // An inventory only reads: BMIC reads (26h), never a BMIC write (27h).
    std::vector<std::string> sent = cdbs();
    // Searching backwards from position 0 tests for a prefix. The check also makes sure that
    // commands were recorded at all, since the loop below would pass on an empty list.
    EXPECT_NE(std::count_if(sent.begin(), sent.end(), [](const std::string& cdb) { return cdb.rfind("26", 0) == 0; }), 0);
    for (const std::string& cdb : sent) EXPECT_NE(cdb.substr(0, 2), "27") << cdb;
}

TEST_F(DiscoverRaidConfigurationTest, ControllerAttributesDecideTheUnassignedRole) {
    // The first row sets nothing and gives the role to compare with. The others set one attribute
    // each, so that a changed role can be traced to that attribute.
    struct Case {
        const char* attribute;
        const char* value;
        const char* driveType;
    } cases[] = {
        {nullptr, nullptr, "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED"},
        {"ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_HBA", "ATTR_VALUE_DRIVE_TYPE_HBA_MODE"},
        {"ATTR_NAME_PENDING_CONTROLLER_MODE", "ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA",
         "ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING"},
        {"ATTR_NAME_HBA_MODE_ENABLED", "ATTR_VALUE_HBA_MODE_ENABLED_TRUE", "ATTR_VALUE_DRIVE_TYPE_HBA_MODE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driveType);
        Common::shared_ptr<Core::Device> controller = controllerOf(server());
        ASSERT_TRUE(controller);
        // Set between controller discovery and drive discovery, which reads it from the controller
        // device when it decides the role.
        if (c.attribute != nullptr)
            controller->setAttribute(Core::Attribute(c.attribute, Core::AttributeValue(c.value)));
        auto& array = dynamic_cast<Schema::ArrayController&>(*controller);
        Operations::DiscoverPhysicalDrive drives;
        drives.visit(array);
        Devices found = childrenOf<Schema::PhysicalDrive>(*controller);
        ASSERT_EQ(found.size(), 9u);
        // Entry 6 is LUN 0 of the unassigned drive. Its role follows the controller's mode, while
        // the data drive checked next keeps its role in each case.
        EXPECT_EQ(found[6]->getAttributeString("ATTR_NAME_DRIVE_TYPE"), c.driveType);
        EXPECT_EQ(found[0]->getAttributeString("ATTR_NAME_DRIVE_TYPE"), "ATTR_VALUE_DRIVE_TYPE_DATA");
    }
}

TEST_F(DiscoverRaidConfigurationTest, ADriveOnlyAnOriginalConfigurationHoldsIsATransientDataDrive) {
    // Logical drive 2 was on drives 3 to 6; 3 is now a spare, 4 and 5 still
    // hold its data, 6 (three LUNs) is being moved out.
    struct Case {
        // Written into the JSON as a bare word, so it has to be true or false. With false the
        // original configuration must not count, and drive 6 stays unassigned.
        const char* configured;
        const char* drive6;  // its role
        bool transient;
    } cases[] = {
        {"true", "ATTR_VALUE_DRIVE_TYPE_DATA", true},
        {"false", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        Common::shared_ptr<Core::Device> controller = controllerOf(server(
            std::string(R"(, "originalConfigurations": [{"logicalDrive": 2, "dataDrives": [3, 4, 5, 6], "configured": )") +
            c.configured + "}]"));
        ASSERT_TRUE(controller);
        Operations::DiscoverPhysicalDrive drives;
        EXPECT_EQ(drives.visit(dynamic_cast<Schema::ArrayController&>(*controller)).getAttributeString("ATTR_NAME_STATUS"),
                  "ATTR_VALUE_STATUS_SUCCESS");
        // Maps the device number to the role, followed by the transient value where one is
        // published, so that one comparison covers both. A drive that is missing reads as an empty
        // text and fails the comparison.
        std::map<std::string, std::string> roles;
        for (const auto& drive : childrenOf<Schema::PhysicalDrive>(*controller))
            roles[drive->getAttributeString("ATTR_NAME_DEVICE_NUMBER")] =
                drive->getAttributeString("ATTR_NAME_DRIVE_TYPE") +
                (drive->hasAttribute("ATTR_NAME_TRANSIENT_DATA_DRIVE")
                     ? " " + drive->getAttributeString("ATTR_NAME_TRANSIENT_DATA_DRIVE")
                     : "");
        // Drive 6 is found under 6500 because of its LUNs. With the original configuration in
        // force it becomes a data drive with the transient mark.
        EXPECT_EQ(roles["6500"], std::string(c.drive6) + (c.transient ? " ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE" : ""));
        EXPECT_EQ(roles["3"], "ATTR_VALUE_DRIVE_TYPE_SPARE") << "a spare now is no transient data drive";
        EXPECT_EQ(roles["4"], "ATTR_VALUE_DRIVE_TYPE_DATA") << "a data drive now is no transient one";
        // The further LUNs do not take over the role that the original configuration gives to LUN
        // 0.
        EXPECT_EQ(roles["6501"], "ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID");
    }
}

TEST_F(DiscoverRaidConfigurationTest, RapidParityInitialisationLeavesALogicalDriveOutUnlessSupported) {
    // Each pass starts from a new controller whose logical drive 0 reports status 18; the passes
    // differ in the support attribute alone.
    for (bool supported : {false, true}) {
        SCOPED_TRACE(supported);
        Common::shared_ptr<Core::Device> controller = controllerOf(server({}, R"(, "status": 18)"));
        ASSERT_TRUE(controller);
        if (supported)
            controller->setAttribute(Core::Attribute("ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED",
                                                     Core::AttributeValue(
                                                         "ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE")));
        Operations::DiscoverArray arrays;
        arrays.visit(dynamic_cast<Schema::ArrayController&>(*controller));
        Devices found = childrenOf<Schema::Array>(*controller);
        // Without support, logical drive 0 is left out and its array with it, so one array remains
        // instead of two.
        ASSERT_EQ(found.size(), supported ? 2u : 1u);
        // The last array is the one with logical drive 2 in both passes, whether it is the second
        // or the only one.
        EXPECT_TRUE(dynamic_cast<Schema::Array&>(*found.back()).GetLogicalDriveMap().test(2));
    }
    // The logical drive's configuration is never written back (27h).
    for (const std::string& cdb : cdbs()) EXPECT_NE(cdb.substr(0, 2), "27") << cdb;
}

TEST_F(DiscoverRaidConfigurationTest, ACagePublishesTheDrivesOfItsOwnMapOnly) {
    Common::shared_ptr<Core::Device> controller = controllerOf(server());
    ASSERT_TRUE(controller);
    // Drive 4 holds data, 6 is the unassigned multi-LUN drive, 9 is in the
    // cage but not among the controller's drives (outside: unassigned).
    Schema::PhysicalDriveMap cageDrives(std::uint16_t{128});
    // The numbers are bits in a map of 128, the same limit as the controller's maxPhysicalDrives.
    for (std::uint64_t drive : {4, 6, 9}) cageDrives.set(drive);
    Common::shared_ptr<Core::Device> cage(new Schema::DriveCage(0, 1, "1I", cageDrives));
    controller->AddDevice(cage);
    // The cage is fetched back from the controller, so that the device visited is the one in the
    // tree.
    cage = childrenOf<Schema::DriveCage>(*controller).at(0);

    Operations::DiscoverPhysicalDrive drives;
    EXPECT_EQ(drives.visit(dynamic_cast<Schema::DriveCage&>(*cage)).getAttributeString("ATTR_NAME_STATUS"),
              "ATTR_VALUE_STATUS_SUCCESS");
    Devices found = childrenOf<Schema::PhysicalDrive>(*cage);
    // Number and role are joined into one text, so a single comparison checks the selection, the
    // order and the roles.
    std::vector<std::string> got;
    for (const auto& drive : found)
        got.push_back(drive->getAttributeString("ATTR_NAME_DEVICE_NUMBER") + " " +
                      drive->getAttributeString("ATTR_NAME_DRIVE_TYPE"));
    std::vector<std::string> expected = {
        "4 ATTR_VALUE_DRIVE_TYPE_DATA", "6500 ATTR_VALUE_DRIVE_TYPE_UNASSIGNED",
        "6501 ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID", "6502 ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID",
        "9 ATTR_VALUE_DRIVE_TYPE_UNASSIGNED"};
    // The order follows the drive numbers of the cage map, with the LUNs of drive 6 in their place
    // between 4 and 9. Drives 0 to 3 and 5 are left out although the controller has them.
    EXPECT_EQ(got, expected);
    // Visiting a cage publishes its drives below the cage, not a second time below the controller.
    EXPECT_TRUE(childrenOf<Schema::PhysicalDrive>(*controller).empty());
}

TEST_F(DiscoverRaidConfigurationTest, AFailedLogicalDriveCommandPublishesNothing) {
    // The two BMIC opcodes, each sent inside the read command 26h, are made to fail in turn;
    // either one is enough to stop both discoveries. These faults have no count, so sending the
    // command again does not help.
    for (const char* opcode : {"0x50", "0x12"}) {
        SCOPED_TRACE(opcode);
        Common::shared_ptr<Core::Device> controller = controllerOf(
            server(std::string(R"(, "faults": [{"opcode": "0x26", "bmicOpcode": ")") + opcode +
                   R"(", "reply": "checkCondition", "sense": {"key": 5, "asc": "0x24", "ascq": 0}}])"));
        ASSERT_TRUE(controller);
        auto& array = dynamic_cast<Schema::ArrayController&>(*controller);
        Operations::DiscoverArray arrays;
        EXPECT_NE(arrays.visit(array).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
        Operations::DiscoverPhysicalDrive drives;
        EXPECT_NE(drives.visit(array).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
        // Neither arrays nor drives may appear, since without the logical drive configuration
        // their roles would be guesses.
        EXPECT_TRUE(children(*controller).empty());
        // The drives it holds are named as unread, none left out silently.
        const std::string unread = controller->getAttributeString(Operations::kUnreadEndDevicesAttribute);
        // Drives are named by their physical number, so the drive with three LUNs is looked for as
        // 6, not as 6500.
        for (int drive = 0; drive <= 6; ++drive)
            EXPECT_NE(unread.find("Drive number " + std::to_string(drive) +
                                  ": the controller's logical drive configuration could not be read"),
                      std::string::npos)
                << unread;
    }
    // A command that fails once is sent again at once; failing twice, the
    // visit names the drives. Read again, once the commands answer, the
    // drives are no longer named as unread.
    Common::shared_ptr<Core::Device> controller = controllerOf(server(
        R"(, "faults": [{"opcode": "0x26", "bmicOpcode": "0x50", "reply": "checkCondition", "count": 2, )"
        R"("sense": {"key": 5, "asc": "0x24", "ascq": 0}}])"));
    ASSERT_TRUE(controller);
    auto& array = dynamic_cast<Schema::ArrayController&>(*controller);
    Operations::DiscoverPhysicalDrive drives;
    // The first attempt and its repeat use up the two faults, so this visit fails as a whole.
    EXPECT_NE(drives.visit(array).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(controller->hasAttribute(Operations::kUnreadEndDevicesAttribute));
    // No fault is left for the second visit of the same operation object, which now succeeds and
    // removes the attribute that the first visit set.
    EXPECT_EQ(drives.visit(array).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(controller->hasAttribute(Operations::kUnreadEndDevicesAttribute))
        << controller->getAttributeString(Operations::kUnreadEndDevicesAttribute);
}

TEST_F(DiscoverRaidConfigurationTest, DisksNotOfferedToRaidComeFromTheSpecialInquiry) {
    // Drives 0 and 1 are unassigned; the controller lists 2 (a disk) and 3
    // (a host-managed zoned disk) without offering them to RAID.
    Common::shared_ptr<Core::Device> controller = controllerOf(R"({"adapters": [
      {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
       "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
       "driverVersion": "106.280.0.1024", "slot": 2, "location": "PCI bus 2, device 0, function 0",
       "devices": [{"kind": "raidController", "name": "r4210", "slot": 2, "maxLogicalDrives": 32,
                    "maxPhysicalDrives": 128,
         "physicalDrives": [{"number": 0, "count": 2}, {"number": 2, "offeredToRaid": false},
                            {"number": 3, "offeredToRaid": false, "smr": "hostManaged"}]}]}]})");
    ASSERT_TRUE(controller);
    Operations::DiscoverPhysicalDrive drives;
    EXPECT_EQ(drives.visit(dynamic_cast<Schema::ArrayController&>(*controller)).getAttributeString("ATTR_NAME_STATUS"),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Unlike in the server text above, no logical drives exist here, so the drives offered to RAID
    // are expected as unassigned.
    std::vector<std::string> got;
    for (const auto& drive : childrenOf<Schema::PhysicalDrive>(*controller))
        got.push_back(drive->getAttributeString("ATTR_NAME_DEVICE_NUMBER") + " " +
                      drive->getAttributeString("ATTR_NAME_DRIVE_TYPE"));
    EXPECT_EQ(got, (std::vector<std::string>{"0 ATTR_VALUE_DRIVE_TYPE_UNASSIGNED", "1 ATTR_VALUE_DRIVE_TYPE_UNASSIGNED",
                                             "2 ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID",
                                             "3 ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID"}));
    // One special inquiry per drive listed outside the drive maps.
    std::vector<std::string> sent = cdbs();
    // Character 18 is where byte 6 of the CDB begins, the BMIC opcode. Two inquiries are expected,
    // for drives 2 and 3, and none for drives 0 and 1.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& cdb) { return cdb.substr(18, 2) == "92"; }), 2);
    for (const std::string& cdb : sent) EXPECT_NE(cdb.substr(0, 2), "27") << cdb;
}

}  // namespace

TEST_F(DiscoverRaidConfigurationTest, AReenumerationStartedAtTheArrayRebuildsItsLogicalDrivesFromTheMap) {
    Common::shared_ptr<Core::Device> controller = controllerOf(server());
    ASSERT_TRUE(controller);
    discoverAll(*controller);
    // The addresses array discovery stored for logical drives 0 and 2.
    std::map<std::uint16_t, std::string> stored;
    // The stored entries pair an address with a logical drive number; the map turns them round so
    // that an address can be found by its number.
    for (const auto& found : childrenOf<Schema::Array>(*controller))
        for (const auto& entry : dynamic_cast<Schema::Array&>(*found).GetLogicalDriveEntries())
            stored[entry.second] = entry.first;
    ASSERT_EQ(stored.size(), 2u);
    // The addresses must not be empty, or the comparison at the end would prove nothing about
    // looking them up.
    ASSERT_FALSE(stored[0].empty());
    ASSERT_FALSE(stored[2].empty());

    // An array whose map names logical drives 2 and 0, but whose stored list
    // is empty.
    auto& bmic = dynamic_cast<Schema::ArrayController&>(*controller);
    Schema::LogicalDriveMap logicalDrives(bmic);
    // The numbers go in as 2 and 0, but a map keeps no order of insertion, so a rebuild has to
    // yield 0 before 2.
    for (std::uint64_t n : {2, 0}) logicalDrives.set(n);
    Schema::PhysicalDriveMap dataDrives(bmic);
    // Drive 6 belongs to no array of the server, so the added array does not overlap with the two
    // that were discovered.
    dataDrives.set(6);
    const Schema::PhysicalDriveMap none(bmic);
    // The map names two logical drives while the entry list is empty. This difference makes the
    // two modes visible: one takes its drives from the list, the other from the map.
    controller->AddDevice(Common::shared_ptr<Core::Device>(
        new Schema::Array(7, logicalDrives, dataDrives, none, none, none, none, Schema::LogicalDriveEntries(), 2, false)));
    Common::shared_ptr<Core::Device> array;
    // The array is found by its number 7, because the controller also holds the two discovered
    // arrays.
    for (const auto& found : childrenOf<Schema::Array>(*controller))
        if (dynamic_cast<Schema::Array&>(*found).GetArrayNumber() == 7) array = found;
    ASSERT_TRUE(array);

    struct Case {
        const char* trace;
        // Otherwise the unique ID of the device at which the reenumeration began; it is compared
        // with the ID of the array being visited.
        const char* source;  // nullptr: the context holds no source device
        bool rebuild;
    } cases[] = {
        {"no source", nullptr, false},
        {"another device", "AC:1,A:7", false},
        {"this array", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        // Drops the logical drives of the case before, so that each case shows what its own visit
        // published.
        for (const auto& child : children(*array)) array->RemoveDevice(child);
        Common::shared_ptr<Core::ReenumerateContext> context(
            new Core::ReenumerateContext(Core::ReenumerateContext::TopDown));
        // A null source leaves the value out of the context. A source without characters is
        // replaced by the array's own ID, which is known only once the array is in the tree.
        if (c.source != nullptr)
            context->setValue("ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID",
                              *c.source ? std::string(c.source) : array->getAttributeString("ATTR_NAME_UNIQUE_ID"));
        Operations::DiscoverLogicalDrive logicalDriveDiscovery;
        // The context has to be in place before the visit, which decides from it between the
        // stored list and a rebuild.
        logicalDriveDiscovery.setReenumerateContext(context);
        EXPECT_EQ(logicalDriveDiscovery.visit(dynamic_cast<Schema::Array&>(*array)).getAttributeString(
                      "ATTR_NAME_STATUS"),
                  "ATTR_VALUE_STATUS_SUCCESS");

        // Ordinary mode takes the (empty) stored list; a rebuild takes the
        // map in ascending order and looks every address up again.
        std::vector<std::string> got;
        // The address is listed beside the number to prove that a rebuild finds the same addresses
        // array discovery had stored.
        for (const auto& child : childrenOf<Schema::LogicalDrive>(*array))
            got.push_back(child->getAttributeString("ATTR_NAME_DRIVE_NUMBER") + " " +
                          dynamic_cast<Schema::LogicalDrive&>(*child).scsiAddress());
        // The case with another device's ID shows that a source alone is not enough: it has to be
        // this array, or the empty list is used.
        const std::vector<std::string> expected =
            c.rebuild ? std::vector<std::string>{"0 " + stored[0], "2 " + stored[2]} : std::vector<std::string>{};
        EXPECT_EQ(got, expected);
    }
}

// Past 128 drives a controller's drive maps lie where fields of its identify
// reply place them, behind the fixed fields: an identify cut inside them is
// a failed read, never fewer drives or drives read from the wrong bytes.
TEST_F(DiscoverRaidConfigurationTest, AnIdentifyCutInsideItsDriveMapsIsAFailedRead) {
    std::string text = server();
    // Replaces the 24 characters of the member with the same length of text; 256 drives are more
    // than the fixed fields can map.
    text.replace(text.find("\"maxPhysicalDrives\": 128"), 24, "\"maxPhysicalDrives\": 256");
    // Counts the identifies in the trace so far: BMIC reads (26h) whose byte 6 is 11h. The result
    // grows over the whole test, so later steps work with differences.
    const auto identifies = [this] {
        std::vector<std::string> sent = cdbs();
        return std::count_if(sent.begin(), sent.end(), [](const std::string& cdb) { return cdb.find("26 00 00 00 00 00 11") == 0; });
    };
    Common::shared_ptr<Core::Device> controller = controllerOf(text);
    ASSERT_TRUE(controller);
    // The identifies that controller discovery needed, taken before the drives are read.
    const auto before = identifies();
    {
        Operations::DiscoverPhysicalDrive drives;
        EXPECT_EQ(drives.visit(dynamic_cast<Schema::ArrayController&>(*controller)).getAttributeString("ATTR_NAME_STATUS"),
                  "ATTR_VALUE_STATUS_SUCCESS");
        // The complete reply gives the full nine entries, so a failure in the cases below comes
        // from the cut and not from the larger drive count.
        EXPECT_EQ(childrenOf<Schema::PhysicalDrive>(*controller).size(), 9u);  // 7 drives, 2 more units
    }
    // The last identify of the drives' discovery is the one whose reply is
    // read (one before it may ask for the reply's length).
    const auto last = identifies() - 1;
    // Makes sure that drive discovery sent an identify of its own. The value is the number of
    // identifies to let pass: with five in the trace it is 4, so four replies stay whole and the
    // fifth is cut.
    ASSERT_GE(last, before);
    // Cut in the fixed fields' tail, in the offset of the first map, inside
    // the first map and inside the last one read; the read again comes back
    // cut the same.
    for (int bytes : {161, 163, 1030, 1100}) {
        SCOPED_TRACE(bytes);
        // The fault names the command, the bytes it still returns and how many replies come
        // through whole before it. It has no count, so the repeated read is cut as well.
        const std::string faulted = server(R"(, "faults": [{"opcode": "0x26", "bmicOpcode": "0x11", "reply": "shortReply", )"
                                           R"("bytes": )" + std::to_string(bytes) + R"(, "after": )" + std::to_string(last) +
                                           R"(}])");
        std::string big = faulted;
        big.replace(big.find("\"maxPhysicalDrives\": 128"), 24, "\"maxPhysicalDrives\": 256");
        controller = controllerOf(big);
        // The controller itself is still found, because its identifies come before the cut one.
        ASSERT_TRUE(controller);
        Operations::DiscoverPhysicalDrive drives;
        EXPECT_NE(drives.visit(dynamic_cast<Schema::ArrayController&>(*controller)).getAttributeString("ATTR_NAME_STATUS"),
                  "ATTR_VALUE_STATUS_SUCCESS");
        // A partial reply must not give a partial list: even the drives whose bits did arrive are
        // not published.
        EXPECT_TRUE(childrenOf<Schema::PhysicalDrive>(*controller).empty());
    }
    // The arrays' discovery reads the count of logical drives from the same
    // reply: cut before it, the read failed, and no array is published.
    const auto start = identifies();
    // Back to 128 drives and no faults, to count the identifies on the path of array discovery.
    // The trace already holds those of the earlier controllers, so the count starts from the value
    // just taken.
    controller = controllerOf(server());
    ASSERT_TRUE(controller);
    // Separates the identifies of controller discovery from those that array discovery is about to
    // send.
    const auto fromArrays = identifies();
    {
        Operations::DiscoverArray arrays;
        EXPECT_EQ(arrays.visit(dynamic_cast<Schema::ArrayController&>(*controller)).getAttributeString("ATTR_NAME_STATUS"),
                  "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(childrenOf<Schema::Array>(*controller).size(), 2u);
    }
    // The controller's identifies, then the arrays' up to their last.
    const auto lastOfArrays = (fromArrays - start) + (identifies() - fromArrays) - 1;
    // At least one identify must come from array discovery, or the fault below would hit
    // controller discovery instead.
    ASSERT_GE(identifies(), fromArrays + 1);
    // The new machine starts counting its identifies at zero, so the value is a difference and not
    // the total of the trace. The fault empties a single reply, and the visit still has to fail.
    controller = controllerOf(server(R"(, "faults": [{"opcode": "0x26", "bmicOpcode": "0x11", "reply": "shortReply", )"
                                     R"("bytes": 0, "after": )" + std::to_string(lastOfArrays) + R"(, "count": 1}])"));
    ASSERT_TRUE(controller);
    Operations::DiscoverArray arrays;
    EXPECT_NE(arrays.visit(dynamic_cast<Schema::ArrayController&>(*controller)).getAttributeString("ATTR_NAME_STATUS"),
              "ATTR_VALUE_STATUS_SUCCESS");
    // A lost count of logical drives must not be taken for a controller without arrays; the status
    // checked above tells the two apart.
    EXPECT_TRUE(childrenOf<Schema::Array>(*controller).empty());
}
