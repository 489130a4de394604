/*
 * Checks how a controller gets its name from two id texts, and how firmware family, OEM id and
 * adapter kind follow from that name. A lookup tries the static table first, then the map keyed by
 * subsystem id, and gives a generic name only when a global flag allows it. The first test pins
 * the size and the repeats of that data, because the later ones rely on them. The others follow
 * single lookups, the log line of a map hit, and which of two repeated entries wins. The fixture
 * clears the flag and the log after each test.
 */
#include "varn/transport/controller_identification.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "captured_log.h"
#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/transport/capability_mask.h"

namespace {

// Expected values are written as one of these prefixes and a short ending, so kName + "R4210" is
// the full name that the lookups take and return.
const std::string kFamily = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_";
const std::string kOEM = "ATTR_VALUE_CONTROLLER_OEM_ID_";
const std::string kName = "ATTR_VALUE_CONTROLLER_NAME_";

// The lookups take ids as decimal text, while the tests are easier to read with the ids in
// hexadecimal.
std::string decimal(std::uint32_t value) { return Common::toString<std::uint32_t>(value); }

class ControllerIdentification : public ::testing::Test {
protected:
    void TearDown() override {
        // The flag is static. Left on, it would turn the empty answers that other tests expect
        // into the generic name.
        Core::CapabilityMask::genericController = false;
        Common::resetDebugLogForTesting();
    }
};

// The known-controller table and the name maps hold what the lookups rely
// on: the counts by family, OEM id and subsystem vendor, the first row, the
// repeated id combinations and names, the keys written twice.
TEST_F(ControllerIdentification, TheTableAndTheMapsHaveTheirShape) {
    std::map<std::string, int> families, oems;
    std::set<std::string> names;
    std::set<std::tuple<int, int, int, int>> combinations;
    int rows = 0;
    // A row with vendor id 0 ends the table and is not counted. The row counter moves in the loop
    // header, so it is still 0 while the first row is checked.
    for (const KnownControllerEntry* row = knownControllerTable; row->vendorId != 0; ++row, ++rows) {
        EXPECT_EQ(row->reserved, 7);
        // Only the first row may match without regard to the subsystem id; a second such row would
        // fail here.
        EXPECT_EQ(row->anySubsystem, rows == 0 ? 1 : 0);
        ++families[row->firmwareFamily];
        ++oems[row->oemId];
        names.insert(row->name);
        combinations.insert({row->vendorId, row->subsystemVendorId, row->deviceId, row->subsystemId});
    }
    EXPECT_EQ(rows, 257);
    EXPECT_EQ(names.size(), 251u) << "six names stand in two rows";
    EXPECT_EQ(combinations.size(), 249u) << "eight id combinations stand in two rows";
    // The whole map is compared, so a new family fails as well as a changed count. The six counts
    // add up to the 257 rows.
    EXPECT_EQ(families, (std::map<std::string, int>{{kFamily + "GONTRA", 133}, {kFamily + "NUVREL", 83},
                                                    {kFamily + "LODRIX", 17}, {kFamily + "PORVATH", 15},
                                                    {kFamily + "OEM1", 8}, {kFamily + "TEMBRAI", 1}}));
    EXPECT_EQ(oems[kOEM + "ZJE"], 53);
    EXPECT_EQ(oems[kOEM + "ZIZ"], 52);
    EXPECT_EQ(oems[kOEM + "ADAPTEC"], 37);
    // The lookups with [] above would insert a missing id with count 0, so the size also shows
    // that those three ids were already present.
    EXPECT_EQ(oems.size(), 21u);
    const KnownControllerEntry& first = knownControllerTable[0];
    EXPECT_EQ(std::make_tuple(first.vendorId, first.subsystemVendorId, first.deviceId, first.subsystemId),
              std::make_tuple(0x9005, 0x152D, 0x028F, 0));
    EXPECT_EQ(std::string(first.name), kName + "QUANTA");

    EXPECT_EQ(controllerNameEntries().size(), 132u);
    const auto& byKey = subsystemIdToControllerName();
    // 132 entries leave 124 keys, because eight keys are written twice.
    EXPECT_EQ(byKey.size(), 124u);
    std::map<std::string, int> keyFamilies;
    std::map<std::uint32_t, int> keyVendors;
    for (const auto& [key, name] : byKey) {
        ++keyFamilies[controllerFirmwareFamily(name)];
        // The key is a decimal number with the subsystem vendor in its upper 16 bits, so the shift
        // leaves the vendor.
        ++keyVendors[static_cast<std::uint32_t>(Common::stringToInt(key)) >> 16];
    }
    EXPECT_EQ(keyFamilies[kFamily + "PORVATH"], 28);
    EXPECT_EQ(keyFamilies[kFamily + "GONTRA"], 24);
    EXPECT_EQ(keyFamilies[kFamily + "SAS"], 1);
    EXPECT_EQ(keyVendors[0x9005], 30);
    EXPECT_EQ(keyVendors[0x1000], 5);
    std::set<std::string> mapNames;
    int overlapping = 0;
    for (const ControllerNameEntry& entry : controllerNameEntries()) {
        // A name can stand under several keys; skipping repeats makes overlapping count names and
        // not entries.
        if (!mapNames.insert(entry.name).second) continue;
        std::string family;
        // For a name in both places controllerOEMId() answers from the table, so a difference from
        // entry.oemId shows where the two sources disagree.
        if (findKnownControllerFamily(entry.name, family) && controllerOEMId(entry.name) != entry.oemId) ++overlapping;
    }
    EXPECT_EQ(mapNames.size(), 110u);
    EXPECT_EQ(overlapping, 14) << "names in both with the table's OEM id differing";
}

TEST_F(ControllerIdentification, TheTableAnswersFirstThenTheMapsThenTheGenericName) {
    // Each id text packs the vendor into the upper 16 bits and the id into the lower. The literal
    // 2416247439 below is this same 0x9005028F, and 355275316 is 0x152D1234: subsystem vendor
    // 0x152D, subsystem id 0x1234.
    const std::string quantaDevice = decimal(0x9005028F);
    // A table row: the maker's own controller.
    EXPECT_EQ(identifyController(decimal(0x1D5A0010), decimal(0x1D5A0A10)), kName + "R4210");
    // The first row takes every subsystem id of its subsystem vendor.
    EXPECT_EQ(identifyController("355275316", "2416247439"), kName + "QUANTA");
    // Subsystem vendor 0x152E differs from the 0x152D of the first row, so that row does not
    // apply. Nothing else matches and the generic flag is off, which leaves an empty name.
    EXPECT_EQ(identifyController(decimal(0x152E1234), quantaDevice), "");
    // An empty subsystem id matches neither the table nor a map key.
    EXPECT_EQ(identifyController("", quantaDevice), "");
    EXPECT_EQ(identifyController("", ""), "") << "the maps are filled: nothing more happens";

    Core::CapabilityMask::genericController = true;
    EXPECT_EQ(identifyController(decimal(0x152E1234), quantaDevice), kName + "GENERIC");
    EXPECT_EQ(identifyController("", quantaDevice), kName + "GENERIC");
    // Even with the flag on, two empty ids get no generic name; one empty id beside a device id
    // does.
    EXPECT_EQ(identifyController("", ""), "");
    EXPECT_EQ(identifyController(decimal(0x1D5A0010), decimal(0x1D5A0A10)), kName + "R4210");
}

TEST_F(ControllerIdentification, AMapHitIsLoggedOnceWithBothIdsInHexadecimal) {
    auto log = std::make_shared<testsupport::CapturedLog>();
    Common::addDebugOutputStream(Common::DebugDiscovery, log);
    // A key only the maps know (an unknown device id).
    const ControllerNameEntry* mapOnly = nullptr;
    for (const ControllerNameEntry& entry : controllerNameEntries()) {
        std::string family;
        // The entry must be absent from the table and must also be the last one written for its
        // key. Otherwise the lookup below could return the name of another entry.
        if (!findKnownControllerFamily(entry.name, family) && subsystemIdToControllerName().find(entry.subsystemIdText)->second == entry.name) {
            mapOnly = &entry;
            break;
        }
    }
    ASSERT_NE(mapOnly, nullptr);
    // The log prints the key in hexadecimal, so the decimal text has to be converted for the
    // expected line.
    std::uint32_t key = static_cast<std::uint32_t>(Common::stringToInt(mapOnly->subsystemIdText));
    EXPECT_EQ(identifyController(mapOnly->subsystemIdText, decimal(0xABCD1234)), mapOnly->name);
    char expected[128];
    std::snprintf(expected, sizeof expected, "Controller (%s) with DeviceID/SSdeviceID: 0xabcd1234/0x%08x not found",
                  mapOnly->name, key);
    // The message gives the device id first, the reverse of the argument order of
    // identifyController().
    EXPECT_EQ(log->count(expected), 1) << log->text;
    EXPECT_EQ(log->count("not found in static table."), 1);
    // A table hit writes nothing.
    identifyController(decimal(0x1D5A0010), decimal(0x1D5A0A10));
    EXPECT_EQ(log->count("not found in static table."), 1);
}

TEST_F(ControllerIdentification, RepeatsAnswerTheEarlierRowAndTheLaterMapWrite) {
    // An id combination in two rows: the earlier row's name.
    std::map<std::tuple<int, int, int, int>, const KnownControllerEntry*> firstRow;
    int repeats = 0;
    for (const KnownControllerEntry* row = knownControllerTable; row->vendorId != 0; ++row) {
        auto ids = std::make_tuple(row->vendorId, row->subsystemVendorId, row->deviceId, row->subsystemId);
        // emplace() leaves an existing element alone, so on a repeat the iterator still points to
        // the earlier row.
        auto [it, added] = firstRow.emplace(ids, row);
        if (added) continue;
        ++repeats;
        // If both rows had the same name, the next check could not tell which of them answered.
        ASSERT_STRNE(it->second->name, row->name);
        EXPECT_EQ(identifyController(decimal(std::uint32_t(row->subsystemVendorId) << 16 | row->subsystemId),
                                     decimal(std::uint32_t(row->vendorId) << 16 | row->deviceId)),
                  it->second->name);
    }
    // Agrees with the shape test: 257 rows less 249 different combinations.
    EXPECT_EQ(repeats, 8);
    // A key written twice keeps the later name.
    std::map<std::string, std::string> lastWrite;
    std::map<std::string, int> writes;
    for (const ControllerNameEntry& entry : controllerNameEntries()) {
        // Assignment overwrites, so after the loop each key holds the name of its last entry.
        lastWrite[entry.subsystemIdText] = entry.name;
        ++writes[entry.subsystemIdText];
    }
    int twice = 0;
    for (const auto& [key, count] : writes) {
        if (count < 2) continue;
        ++twice;
        EXPECT_EQ(subsystemIdToControllerName().find(key)->second, lastWrite[key]);
        // The unknown device id keeps the table from answering, so the result comes from the map.
        EXPECT_EQ(identifyController(key, decimal(0xABCD1234)), lastWrite[key]);
    }
    EXPECT_EQ(twice, 8);
}

TEST_F(ControllerIdentification, FamiliesOEMIdsAndTheAlternateAdapterKind) {
    // A name found nowhere gets family UNKNOWN and OEM id ZIZ, and so does the empty one. The
    // lower-case row shows that case matters.
    struct Case {
        std::string name;
        std::string family;
        std::string oem;
    } cases[] = {
        {"", kFamily + "UNKNOWN", kOEM + "ZIZ"},
        {kName + "GENERIC", kFamily + "UNKNOWN", kOEM + "ZIZ"},
        {kName + "GENERIC_GONTRA", kFamily + "GONTRA", kOEM + "ZIZ"},
        {kName + "QUANTA", kFamily + "GONTRA", kOEM + "QUANTA"},
        {kName + "R4210", kFamily + "PORVATH", kOEM + "ZJE"},
        {kName + "ZIZ_M001", kFamily + "SKALDOR", kOEM + "ZIZ"},  // the maps only
        {kName + "NOT_LISTED", kFamily + "UNKNOWN", kOEM + "ZIZ"},
        {"attr_value_controller_name_r4210", kFamily + "UNKNOWN", kOEM + "ZIZ"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(controllerFirmwareFamily(c.name), c.family) << c.name;
        EXPECT_EQ(controllerOEMId(c.name), c.oem) << c.name;
    }
    // A name in the table and in the maps: the table's answers.
    for (const ControllerNameEntry& entry : controllerNameEntries()) {
        std::string family;
        // Names that only the maps know have no table answer to compare with and are left out.
        if (!findKnownControllerFamily(entry.name, family)) continue;
        EXPECT_EQ(controllerFirmwareFamily(entry.name), family);
        EXPECT_EQ(controllerOEMId(entry.name), kOEM + "ZJE") << entry.name;
    }

    // QUANTA and GENERIC_GONTRA both belong to family GONTRA and answer true for 2. R4210 is
    // PORVATH and NOT_LISTED is UNKNOWN, and both answer false for the same value. With 3, even
    // QUANTA answers false.
    EXPECT_TRUE(usesAlternateAdapterKind(kName + "QUANTA", 2));
    EXPECT_FALSE(usesAlternateAdapterKind(kName + "QUANTA", 3));
    EXPECT_FALSE(usesAlternateAdapterKind(kName + "R4210", 2));
    EXPECT_FALSE(usesAlternateAdapterKind(kName + "NOT_LISTED", 2));
    EXPECT_TRUE(usesAlternateAdapterKind(kName + "GENERIC_GONTRA", 2));
}

}  // namespace
