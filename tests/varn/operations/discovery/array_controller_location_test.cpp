/*
 * Covers three helpers of controller discovery: splitting a location text into its parts, sorting
 * device addresses by location, and turning an adapter's failure text into a status and a lockup
 * code. The tests are independent of each other and also fix the results for short, overlong and
 * unrecognised text. For the sort, sortedIds builds addresses from pairs of location and id, sorts
 * them and returns the ids, so that the resulting order can be read off directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varn/operations/discovery/discover_array_controller.h"
#include "varn/sysmod/device_address.h"

namespace {

using Operations::ControllerLocation;
using Operations::parseControllerLocation;

// The letter before the first colon decides what each following part means. The last part keeps
// any further colons, so S:3:4 has slot 3:4. When parts run out, the last one found fills the
// rest: M:1:2 gives 2 for slot, cabinet, blade and mezzanine. Fields that a kind does not use stay
// UNKNOWN, or NA for the blade slot, whereas an empty part stays empty.
TEST(ArrayControllerLocation, KindsAndParts) {
    struct Case {
        const char* text;
        const char* kind;
        std::vector<std::string> parts;  // slot, blade slot, root port, cabinet, blade, mezzanine,
                                         // cell, I/O cabinet, I/O bay, I/O chassis
    } cases[] = {
        {"UNKNOWN", "", {"UNKNOWN", "NA", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN"}},
        {"S:3", "S", {"3", "NA", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN"}},
        {"S:3:4", "S", {"3:4", "NA", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN"}},
        {"T:5:3", "T", {"3", "5", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN"}},
        {"T:5", "T", {"5", "5", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN"}},
        {"M:1:2:3:4:mz:x", "M", {"2", "NA", "1", "3", "4", "mz:x", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN"}},
        {"M:1:2", "M", {"2", "NA", "1", "2", "2", "2", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN"}},
        {"C:1:2:3:4:5:06", "C", {"06", "NA", "UNKNOWN", "1", "UNKNOWN", "UNKNOWN", "2", "3", "4", "5"}},
        {"C:1::3:4:5:6", "C", {"6", "NA", "UNKNOWN", "1", "UNKNOWN", "UNKNOWN", "", "3", "4", "5"}},
        {"X:1:2", "X", {"UNKNOWN", "NA", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN"}},
    };
    for (const Case& c : cases) {
        ControllerLocation l = parseControllerLocation(c.text);
        EXPECT_EQ(l.kind, c.kind) << c.text;
        // The members must be listed in the order of the parts column, because the comparison goes
        // by position.
        EXPECT_EQ((std::vector<std::string>{l.slot, l.bladeSlot, l.rootPort, l.cabinet, l.blade, l.mezzanine, l.cell,
                                            l.ioCabinet, l.ioBay, l.ioChassis}),
                  c.parts)
            << c.text;
    }
}

std::string addressAt(const std::string& location, const std::string& id) {
    Interface::SysMod::DeviceAddressFields fields;
    fields[Interface::SysMod::FieldSlot] = location;
    fields[Interface::SysMod::FieldBaseId] = id;
    return Interface::SysMod::JoinDeviceAddress(fields);
}

std::vector<std::string> sortedIds(const std::vector<std::pair<std::string, std::string>>& adapters) {
    Common::list<std::string> addresses;
    for (const auto& [location, id] : adapters) addresses.push_back(addressAt(location, id));
    // Sorts the list in place; the ids are read back afterwards to show where each address went.
    Operations::sortByLocation(addresses);
    std::vector<std::string> ids;
    for (const auto& address : addresses) ids.push_back(Interface::SysMod::GetBaseId(address));
    return ids;
}

TEST(ArrayControllerLocation, AddressesSortByLocationTextInByteOrder) {
    // S:10 precedes S:2 because the character 1 is less than 2. UNKNOWN comes first although U
    // follows S in byte order: it takes the place that S:0 would have.
    EXPECT_EQ(sortedIds({{"S:2", "a"}, {"UNKNOWN", "b"}, {"S:10", "c"}}), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(sortedIds({{"S:1", "a"}, {"S:", "b"}, {"C:0", "c"}, {"S:1", "d"}}),
              (std::vector<std::string>{"c", "b", "d", "a"}))
        << "a prefix first; equal keys exchanged on every pass";
    // UNKNOWN ties with S:0 here, so all three keys are equal and come out in the reverse of their
    // input order.
    EXPECT_EQ(sortedIds({{"S:0", "a"}, {"UNKNOWN", "b"}, {"S:0", "c"}}), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(sortedIds({}), std::vector<std::string>{});
    EXPECT_EQ(sortedIds({{"S:9", "a"}}), std::vector<std::string>{"a"});
}

// The digits after FAILED: are read as hexadecimal and returned in decimal, so 1A2B becomes 6699.
// Eight digits still fit, up to 4294967295, but nine give no code at all, and a character that is
// not a hex digit makes the code 0. Text that matches none of the known words, such as FAIL, gives
// the unknown status.
TEST(ArrayControllerLocation, FailedControllerStatuses) {
    struct Case {
        const char* text;
        const char* status;
        const char* code;
    } cases[] = {
        {"FAILED_COMMUNICATION", "ATTR_VALUE_STATUS_COMMUNICATION_FAILED", ""},
        {"OFFLINE", "ATTR_VALUE_STATUS_OFFLINE", ""},
        {"POWEROFF", "ATTR_VALUE_STATUS_POWEROFF", ""},
        {"BAD_DRIVER", "ATTR_VALUE_STATUS_SYS_PQI_DRIVER_CONFLICT", ""},
        {"MISSING_NODE", "ATTR_VALUE_STATUS_MISSING_NODE", ""},
        {"FAILED", "ATTR_VALUE_STATUS_LOCKED_UP", ""},
        {"FAILED:", "ATTR_VALUE_STATUS_LOCKED_UP", ""},
        {"FAILED:1A2B", "ATTR_VALUE_STATUS_LOCKED_UP", "6699"},
        {"FAILED:ffffffff", "ATTR_VALUE_STATUS_LOCKED_UP", "4294967295"},
        {"FAILED:123456789", "ATTR_VALUE_STATUS_LOCKED_UP", ""},
        {"FAILED:1G", "ATTR_VALUE_STATUS_LOCKED_UP", "0"},
        {"FAIL", "ATTR_VALUE_STATUS_UNKNOWN", ""},
        {"UNKNOWN", "ATTR_VALUE_STATUS_UNKNOWN", ""},
        {"", "ATTR_VALUE_STATUS_UNKNOWN", ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand to prove that the call overwrites the code even when there is none to
        // report.
        std::string code = "stale";
        EXPECT_EQ(Operations::failedControllerStatus(c.text, code), c.status) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
    }
}

}  // namespace
