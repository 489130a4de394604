// The physical-drive information operation's location, path, sanitize,
// erase and temperature attributes against the simulated controller: a
// table of drive profiles, each drive read once after discovery.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../simulated_server.h"
#include "varn/operations/discovery/discover_array.h"
#include "varn/operations/discovery/discover_physical_drive.h"
#include "varn/operations/readers/read_physical_drive_info.h"
#include "varn/schema/array.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/physical_drive.h"
#include "varn/sysmod/drive_reader_tables.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;

// Wraps the drive profiles in one adapter with one RAID controller. The argument is the inside of
// the physicalDrives array: objects separated by commas, without the brackets. Backslashes in the
// raw string are still escaped for JSON, so the interface path is read as \\?\live. The closing
// text must match the brackets opened above it, from the drive array out to the root object.
std::string scenario(const std::string& drives) {
    return R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 128,
     "physicalDrives": [)" +
           drives + "]}]}]}";
}

// Holds the drives of one scenario for the checks. A test calls discoverIn first, which fills the
// map, and then asks for single attributes with attr or for the whole path list with expectPaths.
// GoogleTest makes a new fixture object for each test, so the map starts empty every time.
class DriveLocationAndEraseSimTest : public simtest::SimulatedServer {
protected:
    // Loads the scenario, prepares its first controller, discovers the drives and reads each of
    // them. The result is false when the scenario does not load or has no controller. A drive
    // whose reading fails is reported as a test failure, but the result is still true and the
    // remaining drives are read.
    bool discoverIn(const std::string& text, const std::map<std::string, std::string>& controllerAttributes) {
        if (!load(text, [] {
                Core::addDeviceClass<Schema::Array>("Schema::Array");
                Core::addDeviceClass<Schema::LogicalDrive>("Schema::LogicalDrive");
                Core::addDeviceClass<Schema::PhysicalDrive>("Schema::PhysicalDrive");
                Core::addDeviceClass<Schema::DriveCage>("Schema::DriveCage");
            }))
            return false;
        Devices found = controllers();
        if (found.empty()) return false;
        // A cast to a reference throws std::bad_cast on a device of another class instead of
        // giving a null pointer, so a wrong first device ends the test here.
        auto& controller = dynamic_cast<Schema::ArrayController&>(*found.front());
        // The capabilities are set by hand, since no controller information operation is run in
        // this method. They must be in place before the visits below, which work on this same
        // controller.
        for (const auto& [name, value] : controllerAttributes)
            controller.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
        Operations::DiscoverArray().visit(controller);
        Operations::DiscoverPhysicalDrive().visit(controller);
        // Collected only after both discovery visits, because the drives are looked up among the
        // controller's children. The key is the drive's number from the profile, which the tests
        // use as an index; two drives with one number would leave a single entry.
        for (const auto& drive : simtest::childrenOf<Schema::PhysicalDrive>(controller))
            drives[dynamic_cast<Schema::PhysicalDrive&>(*drive).GetDeviceNumber()] = drive;
        for (auto& [n, drive] : drives)
            EXPECT_TRUE(Operations::ReadPhysicalDriveInfo().visit(dynamic_cast<Schema::PhysicalDrive&>(*drive)).isSuccess())
                << n;
        return true;
    }
    // Gives the attribute as text, or "-" when it is not published. A drive number that was never
    // discovered gives "-" as well, so an expected "-" says something only about a drive known to
    // be in the map.
    std::string attr(std::uint32_t drive, const char* name) {
        const DevicePtr& device = drives[drive];
        return device && device->hasAttribute(name) ? device->getAttributeString(name) : "-";
    }
    // Builds the value expected for one path in the form of a list entry, so that expectPaths can
    // compare whole values. Failed and active are independent: a path that is not active can still
    // have the status OK, as 1I has in the first test.
    static Core::AttributeValue path(const char* port, const char* box, const char* bay, bool failed, bool active) {
        Core::AttributeMap entry;
        entry["ATTR_NAME_PORT"] = Core::AttributeValue(port);
        entry["ATTR_NAME_BOX"] = Core::AttributeValue(box);
        entry["ATTR_NAME_BAY"] = Core::AttributeValue(bay);
        entry["ATTR_NAME_MULTI_DOMAIN_STATUS"] = Core::AttributeValue(
            failed ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE" : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");
        entry["ATTR_NAME_IS_PATH_ACTIVE"] =
            Core::AttributeValue(active ? "ATTR_VALUE_IS_PATH_ACTIVE_TRUE" : "ATTR_VALUE_IS_PATH_ACTIVE_FALSE");
        return Core::AttributeValue(entry);
    }
    // The drive's path list, in order.
    void expectPaths(std::uint32_t drive, const std::vector<Core::AttributeValue>& expected) {
        // The drive must be one that discoverIn collected, since its pointer is used without a
        // check. A missing list ends this helper, not the test that called it.
        ASSERT_TRUE(drives[drive]->hasAttribute("ATTR_NAME_MULTI_DOMAIN_PATHS")) << drive;
        Common::list<Core::AttributeValue> paths = drives[drive]->getAttribute("ATTR_NAME_MULTI_DOMAIN_PATHS").asList();
        // The sizes must agree before the loop starts, because the index into expected is not
        // checked there.
        ASSERT_EQ(paths.size(), expected.size()) << drive;
        std::size_t i = 0;
        // The index has already moved on when the message is written, hence the minus one: a
        // mismatch in the first entry is reported as path 0.
        for (const auto& p : paths) EXPECT_TRUE(p == expected[i++]) << "drive " << drive << " path " << i - 1;
    }

    // Filled by discoverIn, keyed by drive number.
    std::map<std::uint32_t, DevicePtr> drives;
};

// One expected attribute of one drive. Numbers are written as text because attr returns text.
struct Row {
    std::uint32_t drive;
    const char* name;
    const char* value;  // "-": not published
};

// 0: three paths (the third failed), the second active; sanitize by the
//    controller with vendor information; temperatures.
// 1: an erase in progress by block erase, 42 percent; unknown port and box;
//    sanitize flags with "not available".
// 2: queued for erase; mode 7 and no connectors.
// 3: erase completed; two connectors without port devices.
// 4: an erase in progress with pattern code 7 (the pattern stays 2).
const char* kProfiles = R"(
  {"number": 0, "location": {"port": "1I", "box": 1, "bay": 3},
   "paths": [{"connector": "1I", "box": 1}, {"connector": "2I", "box": 2}, {"connector": "3I", "box": 3, "failed": true}],
   "activePath": 1, "temperatures": {"current": 38, "threshold": 60, "maximum": 52},
   "sanitize": {"flags": 53, "blockEraseTime": 120, "cryptoScrambleTime": 30}},
  {"number": 1, "erasing": true, "eraseProgress": {"status": 2, "method": 1, "pattern": 4, "percent": 42},
   "location": {"port": "??", "box": 255, "bay": 5}, "sanitize": {"flags": 135}, "temperatures": {"current": 255}},
  {"number": 2, "erasing": true, "eraseProgress": {"status": 1, "pattern": 1, "percent": 3}, "portMode": 7},
  {"number": 3, "erasing": true, "eraseProgress": {"status": 3, "percent": 100}, "connectors": [5, 6]},
  {"number": 4, "erasing": true, "eraseProgress": {"status": 2, "pattern": 7, "percent": 9}})";

// Follows each profile to its attributes. Drive 0 counts its paths from 0, so active path 1 is 2I,
// while its port remains the 1I of the location. A path text is connector, box and bay, "2I:2:3"
// for that path, with the bay taken from the location. The failed third path has no text of its
// own, yet it counts in the total of 3 and turns the path status to failure, while the drive's own
// status stays OK.
TEST_F(DriveLocationAndEraseSimTest, EachDriveProfileCarriesItsLocationPathsEraseAndTemperatures) {
    ASSERT_TRUE(discoverIn(scenario(kProfiles),
                           {{"ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE"},
                            {"ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE"},
                            {"ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED", "ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_TRUE"},
                            {"ATTR_NAME_CONTROLLER_VENDOR_ID", "Ostrel"}}));
    // Fatal, because with a drive missing its "-" rows would pass without having checked anything.
    ASSERT_EQ(drives.size(), 5u);
    const Row rows[] = {
        {0, "ATTR_NAME_PORT", "1I"},
        {0, "ATTR_NAME_BOX", "1"},
        {0, "ATTR_NAME_BAY", "3"},
        {0, "ATTR_NAME_MULTI_DOMAIN_PATH_ACTIVE_PATH", "1"},
        {0, "ATTR_NAME_MULTI_DOMAIN_PATH_TOTAL_PATHS", "3"},
        {0, "ATTR_NAME_MULTI_DOMAIN_PATH_0", "1I:1:3"},
        {0, "ATTR_NAME_MULTI_DOMAIN_PATH_1", "2I:2:3"},
        {0, "ATTR_NAME_MULTI_DOMAIN_PATH_2", "-"},
        {0, "ATTR_NAME_MULTI_DOMAIN_STATUS", "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE"},
        {0, "ATTR_NAME_CURRENT_TEMPERATURE", "38"},
        {0, "ATTR_NAME_TEMPERATURE_THRESHOLD", "60"},
        {0, "ATTR_NAME_MAXIMUM_TEMPERATURE", "52"},
        {0, "ATTR_NAME_SANITIZE_ERASE_SUPPORTED", "ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_TRUE"},
        {0, "ATTR_NAME_SANITIZE_WHITELISTED_DRIVE", "ATTR_VALUE_SANITIZE_WHITELISTED_DRIVE_TRUE"},
        {0, "ATTR_NAME_SANITIZE_METHOD_CRYPTO_SCRAMBLE_SUPPORTED",
         "ATTR_VALUE_SANITIZE_METHOD_CRYPTO_SCRAMBLE_SUPPORTED_TRUE"},
        {0, "ATTR_NAME_SANITIZE_METHOD_BLOCK_ERASE_SUPPORTED", "ATTR_VALUE_SANITIZE_METHOD_BLOCK_ERASE_SUPPORTED_FALSE"},
        {0, "ATTR_NAME_SANITIZE_METHOD_OVERWRITE_SUPPORTED", "ATTR_VALUE_SANITIZE_METHOD_OVERWRITE_SUPPORTED_TRUE"},
        {0, "ATTR_NAME_SANITIZE_UNRESTRICTED_SUPPORTED", "ATTR_VALUE_SANITIZE_UNRESTRICTED_SUPPORTED_TRUE"},
        {0, "ATTR_NAME_SANITIZE_ESTIMATED_TIME", "120"},
        {0, "ATTR_NAME_SANITIZE_CRYPTO_SCRAMBLE_ESTIMATED_TIME", "30"},
        {0, "ATTR_NAME_SANITIZE_LOCK", "-"},
        {0, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
        {0, "ATTR_NAME_ERASE_STATUS", "-"},
        {0, "ATTR_NAME_PORT_MODE", "ATTR_VALUE_PORT_MODE_VOREL"},
        {0, "ATTR_NAME_DRIVE_CONNECTOR_PHY0", "255"},
        {0, "ATTR_NAME_DRIVE_CONNECTOR_PHY3", "255"},
        {0, "ATTR_NAME_DRIVE_PORTS_MATCH", "ATTR_VALUE_DRIVE_PORTS_MATCH_TRUE"},
        {0, "ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN", "ATTR_VALUE_DRIVE_CONNECTOR_DUAL_DOMAIN_FALSE"},
        {0, "ATTR_NAME_DRIVE_ON_BOOT_CONNECTOR", "ATTR_VALUE_DRIVE_ON_BOOT_CONNECTOR_FALSE"},

        {1, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"},
        {1, "ATTR_NAME_ERASE_STATUS", "ATTR_VALUE_ERASE_STATUS_ERASING"},
        {1, "ATTR_NAME_ERASE_PATTERN", "ATTR_VALUE_ERASE_PATTERN_BLOCK_ERASE"},
        {1, "ATTR_NAME_ERASE_PERCENT_COMPLETE", "42"},
        {1, "ATTR_NAME_SANITIZE_ERASE_RUNNING", "-"},
        {1, "ATTR_NAME_PORT", "ATTR_VALUE_PORT_UNKNOWN"},
        {1, "ATTR_NAME_BOX", "ATTR_VALUE_BOX_UNKNOWN"},
        {1, "ATTR_NAME_BAY", "5"},
        {1, "ATTR_NAME_SANITIZE_ERASE_SUPPORTED", "ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_FALSE"},
        {1, "ATTR_NAME_SANITIZE_METHOD_OVERWRITE_SUPPORTED", "-"},
        {1, "ATTR_NAME_CURRENT_TEMPERATURE", "-"},
        {1, "ATTR_NAME_MULTI_DOMAIN_STATUS", "-"},
        {1, "ATTR_NAME_MULTI_DOMAIN_PATH_TOTAL_PATHS", "0"},

        {2, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_QUEUED_FOR_ERASE"},
        {2, "ATTR_NAME_ERASE_STATUS", "ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE"},
        {2, "ATTR_NAME_ERASE_PATTERN", "ATTR_VALUE_ERASE_PATTERN_2"},
        {2, "ATTR_NAME_ERASE_PERCENT_COMPLETE", "3"},
        {2, "ATTR_NAME_PORT_MODE", "ATTR_VALUE_PORT_MODE_UNKNOWN"},
        {2, "ATTR_NAME_DRIVE_PORTS_MATCH", "ATTR_VALUE_DRIVE_PORTS_MATCH_TRUE"},

        {3, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ERASE_COMPLETED"},
        {3, "ATTR_NAME_ERASE_STATUS", "ATTR_VALUE_ERASE_STATUS_COMPLETED"},
        {3, "ATTR_NAME_ERASE_PATTERN", "-"},
        {3, "ATTR_NAME_ERASE_PERCENT_COMPLETE", "100"},
        {3, "ATTR_NAME_DRIVE_CONNECTOR_PHY0", "5"},
        {3, "ATTR_NAME_DRIVE_CONNECTOR_PHY1", "6"},
        {3, "ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN", "ATTR_VALUE_DRIVE_CONNECTOR_DUAL_DOMAIN_TRUE"},
        {3, "ATTR_NAME_DRIVE_PORTS_MATCH", "ATTR_VALUE_DRIVE_PORTS_MATCH_TRUE"},
        {3, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED"},

        {4, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"},
        {4, "ATTR_NAME_ERASE_PATTERN", "ATTR_VALUE_ERASE_PATTERN_2"},
        {4, "ATTR_NAME_ERASE_PERCENT_COMPLETE", "9"},
    };
    // Not fatal, so one run lists all the rows that differ, each with its drive and attribute.
    for (const Row& row : rows) EXPECT_EQ(attr(row.drive, row.name), row.value) << row.drive << " " << row.name;
    // The active path comes first and the others follow in profile order: 1, 0, 2 here. The failed
    // path stays in the list, marked by its status.
    expectPaths(0, {path("2I", "2", "3", false, true), path("1I", "1", "3", false, false),
                    path("3I", "3", "3", true, false)});
}

// Long connector names: the port is the active path's long name; an active
// path number beyond the eight names falls back to the short name.
TEST_F(DriveLocationAndEraseSimTest, LongConnectorNamesNameThePortAndThePaths) {
    // Drive 0 names no active path and its first path is the one expected to be active. Drive 1
    // has a single path but claims number 9, so no path of its own fits.
    const char* profiles = R"(
      {"number": 0, "location": {"port": "1I", "box": 1, "bay": 7},
       "paths": [{"connector": "1I", "longName": "CN-1I", "box": 1}, {"connector": "2I", "longName": "CN-2I", "box": 4}]},
      {"number": 1, "location": {"port": "3I", "box": 2, "bay": 1},
       "paths": [{"connector": "3I", "longName": "CN-3I", "box": 2}], "activePath": 9})";
    // The long names need their own capability; the first test leaves it out and gets short names
    // throughout.
    ASSERT_TRUE(discoverIn(scenario(profiles),
                           {{"ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE"},
                            {"ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED", "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE"}}));
    EXPECT_EQ(attr(0, "ATTR_NAME_PORT"), "CN-1I");
    // The numbered path text keeps the short connector name even here; only the port and the path
    // list take the long one.
    EXPECT_EQ(attr(0, "ATTR_NAME_MULTI_DOMAIN_PATH_1"), "2I:4:7");
    expectPaths(0, {path("CN-1I", "1", "7", false, true), path("CN-2I", "4", "7", false, false)});
    EXPECT_EQ(attr(1, "ATTR_NAME_PORT"), "3I");
    // The number is published as reported, although no path has it; in the list below no entry is
    // marked active.
    EXPECT_EQ(attr(1, "ATTR_NAME_MULTI_DOMAIN_PATH_ACTIVE_PATH"), "9");
    expectPaths(1, {path("CN-3I", "2", "1", false, false)});
}

// Without the drive's own sanitize information, the model field (vendor and
// product, 40 characters) is looked up in the library's sanitize model
// list: the maker's drives drop their "ZJ " and blanks and must equal an
// entry as a whole; any other drive is compared with its blanks.
TEST_F(DriveLocationAndEraseSimTest, TheModelIsLookedUpInTheSanitizeModelList) {
    const std::string listed = Core::SysMod::SanitizeModelList[0];
    // The slot before the final one of the table. Together with the first entry it tests both ends
    // of the list.
    const std::string last = Core::SysMod::SanitizeModelList[Core::SysMod::kSanitizeModelListEntries - 2];
    // A case's position in the array is also the number of its drive, which ties the profiles
    // built below to the checks at the end.
    struct Case {
        const char* vendor;
        std::string product;
        const char* whitelisted;
    };
    // One character more and one character less than a listed name must both fail, which rules out
    // a match on a prefix in either direction. This holds only while neither altered text is
    // itself an entry of the list. The last case has a listed product under another vendor and
    // must fail too, since its vendor remains part of the compared text.
    const Case cases[] = {
        {"ZJ", listed, "ATTR_VALUE_SANITIZE_WHITELISTED_DRIVE_TRUE"},
        {"ZJ", last, "ATTR_VALUE_SANITIZE_WHITELISTED_DRIVE_TRUE"},
        {"ZJ", listed + "X", "ATTR_VALUE_SANITIZE_WHITELISTED_DRIVE_FALSE"},
        {"ZJ", listed.substr(0, listed.size() - 1), "ATTR_VALUE_SANITIZE_WHITELISTED_DRIVE_FALSE"},
        {"KAVEL", listed, "ATTR_VALUE_SANITIZE_WHITELISTED_DRIVE_FALSE"},
    };
    // Joins one JSON object per case, with a comma before each but the first. The sanitize flags
    // are the same for all of them, so only vendor and product can make the answers differ.
    std::string profiles;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        profiles += std::string(i ? "," : "") + R"({"number": )" + std::to_string(i) + R"(, "vendor": ")" +
                    cases[i].vendor + R"(", "product": ")" + cases[i].product + R"(", "sanitize": {"flags": 5}})";
    ASSERT_TRUE(discoverIn(scenario(profiles), {{"ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED",
                                                 "ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_TRUE"}}));
    // No count of the drives is needed here: a missing one would give "-", which neither check
    // accepts.
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        // Support is expected for every drive, listed or not: the model list decides only the
        // attribute checked next.
        EXPECT_EQ(attr(i, "ATTR_NAME_SANITIZE_ERASE_SUPPORTED"), "ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_TRUE") << i;
        EXPECT_EQ(attr(i, "ATTR_NAME_SANITIZE_WHITELISTED_DRIVE"), cases[i].whitelisted) << i;
    }
}

}  // namespace
