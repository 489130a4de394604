// Licence keys and the licensed feature: the key-record decoders
// (table-tested on replies built here from the record layout), the
// feature choice, and both discoveries against a simulated controller, whose
// key texts never reach the debug log.
#include "varn/operations/discovery/discover_license_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../simulated_server.h"
#include "captured_log.h"
#include "discovery_test_devices.h"
#include "varn/common/debug_log.h"
#include "varn/operations/discovery/discover_licensed_feature.h"
#include "varn/schema/license_key.h"
#include "varn/schema/licensed_feature.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;

// A key record of the layout: feature name, key text, items at 36, entry
// date at 104 (day, month, u16 year), status flags at 128.
struct RecordFields {
    // The defaults let a test name just what it is about: {"F", "K"} is a record without items,
    // entered on 1 January 2020, with no status flag set. The items come before the date because
    // more tests vary them.
    RecordFields(std::string feature_, std::string key_, std::vector<std::uint8_t> items_ = {}, std::uint8_t day_ = 1,
               std::uint8_t month_ = 1, std::uint16_t year_ = 2020, std::uint16_t flags_ = 0)
        : feature(std::move(feature_)), key(std::move(key_)), items(std::move(items_)), day(day_), month(month_),
          year(year_), flags(flags_) {}
    std::string feature;
    std::string key;
    std::vector<std::uint8_t> items;
    std::uint8_t day, month;
    std::uint16_t year;
    std::uint16_t flags;
};

// Builds one 130-byte record. The zero fill matters: it ends a short text with a NUL and an item
// list with type 0. An eight-character name such as "VLF MR01" fills its field exactly and has no
// NUL; a longer one would run into the key text at byte 8.
std::vector<std::uint8_t> keyRecord(const RecordFields& s) {
    std::vector<std::uint8_t> r(130, 0);
    std::copy(s.feature.begin(), s.feature.end(), r.begin());
    // The key field is the 28 bytes from 8 to 35. A longer key runs on into the item area, and
    // items copied afterwards overwrite that part.
    std::copy(s.key.begin(), s.key.end(), r.begin() + 8);
    std::copy(s.items.begin(), s.items.end(), r.begin() + 36);
    r[104] = s.day;
    r[105] = s.month;
    // The year and the flags are stored low byte first: 2019 is 07E3h and becomes E3h, 07h.
    r[106] = static_cast<std::uint8_t>(s.year);
    r[107] = static_cast<std::uint8_t>(s.year >> 8);
    r[128] = static_cast<std::uint8_t>(s.flags);
    r[129] = static_cast<std::uint8_t>(s.flags >> 8);
    return r;
}

// The reply: the records' byte length (or the given word), then the records.
std::vector<std::uint8_t> keyReply(const std::vector<RecordFields>& records, int lengthWord = -1,
                                   std::size_t size = 1044) {
    // The buffer is first made large enough for the header and all the records, even when a
    // smaller size is asked for, so that the copies below stay inside it. With no records and size
    // 3 it still starts with 4 bytes, enough for the length word. The default size of 1044 is the
    // 4-byte header and eight records of 130 bytes.
    std::vector<std::uint8_t> reply(std::max<std::size_t>(size, 4 + 130 * records.size()), 0);
    // A negative argument means the true length, for example 390 for three records. Zero can't
    // serve as that mark, because a length of 0 is itself a tested case.
    const auto word = static_cast<std::uint16_t>(lengthWord >= 0 ? lengthWord : 130 * records.size());
    reply[0] = static_cast<std::uint8_t>(word);
    reply[1] = static_cast<std::uint8_t>(word >> 8);
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::vector<std::uint8_t> r = keyRecord(records[i]);
        std::copy(r.begin(), r.end(), reply.begin() + static_cast<std::ptrdiff_t>(4 + 130 * i));
    }
    // Cuts the finished reply down to the size asked for, which is how a test gets a reply that
    // ends inside a record or even inside the header.
    reply.resize(size);
    return reply;
}

// The count is the smaller of what the length word claims and what was received, in whole records.
// A length of 129 is less than one record and gives 0, and 260 gives 2. The fourth reply claims
// 1040 / 130 = 8 records but has 454 bytes: 450 after the header hold three whole records and 60
// bytes over, so 3 count. The last reply is shorter than its own header and gives none.
TEST(KeyRecords, TheCountComesFromTheLengthWordAndStaysInsideTheReply) {
    const std::vector<RecordFields> three = {{"VLF MR01", "K1"}, {"VLF MR02", "K2"}, {"ORV MR01", "K3"}};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> reply;
        std::size_t count;
    } cases[] = {
        {"length 0", keyReply(three, 0), 0},
        {"length 129", keyReply(three, 129), 0},
        {"length 260", keyReply(three, 260), 2},
        {"eight records claimed, three whole ones received", keyReply(three, 1040, 4 + 130 * 3 + 60), 3},
        {"a reply shorter than its length word", keyReply({}, 260, 3), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Operations::keyRecords(c.reply).size(), c.count);
    }
}

// The date bytes 07h, 03h and the year 07E3h must come out as year, month, day with leading zeros,
// and the flags must come through unchanged.
TEST(KeyRecords, FieldsOfARecord) {
    RecordFields fields{"VLF MR02", "ABCD-EFGH-IJKL", {}, 0x07, 0x03, 0x07E3, 0x18};
    std::vector<Operations::KeyRecord> records = Operations::keyRecords(keyReply({fields}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].featureName, "VLF MR02");
    EXPECT_EQ(records[0].keyText, "ABCD-EFGH-IJKL");
    EXPECT_EQ(records[0].entryDate, "2019-03-07");
    EXPECT_EQ(records[0].statusFlags, 0x18);

    // A key text without a NUL stops where the item list begins.
    RecordFields longKey{"VLF MR01", std::string(40, 'K')};
    // With no items to overwrite them, the 40 letters fill bytes 8 to 47, past the start of the
    // item list at 36. The decoder must stop there, so 36 - 8 = 28 letters are expected.
    longKey.items.clear();
    std::vector<std::uint8_t> reply = keyReply({longKey});
    EXPECT_EQ(Operations::keyRecords(reply)[0].keyText, std::string(28, 'K'));

    // When several flags are set, the highest of the five known bits decides: 18h has 10h and 08h
    // set and reads as expired, 0Ch has 08h and 04h and reads as a hardware mismatch. 20h is none
    // of the five and leaves the key OK.
    struct Status {
        std::uint16_t flags;
        const char* text;
    } statuses[] = {{0x18, "P_KEY_EXPIRED"},       {0x0C, "P_HARDWARE_MISMATCH"}, {0x06, "P_SERIAL_NUMBER_MISMATCH"},
                    {0x02, "P_UNKNOWN_FEATURE_NAME"}, {0x01, "P_DUPLICATE_FEATURE_NAME"}, {0x20, "P_OK"}};
    // The decoder puts the given prefix in front of its text, so a short "P_" is enough here.
    for (const Status& s : statuses) EXPECT_EQ(Operations::keyStatusText(s.flags, "P_"), s.text) << s.flags;
}

// An item is a type byte, a length byte and a value stored low byte first, so 'A', 'B' reads as
// 4241h. The width of the value follows from the type and not from the length byte: in the third
// case type 7 has AAh as its length and still takes two bytes, 10h 00h. Type 0 ends the list.
// Without an end mark, the 36 bytes of the list hold 36 / 3 = 12 items.
TEST(KeyRecords, TheItemScanFollowsTheTypeWidthsAndEndsInsideTheRecord) {
    using Items = std::vector<std::uint8_t>;
    struct Case {
        const char* what;
        Items list;
        std::vector<std::pair<int, std::uint32_t>> items;  // type, value
    } cases[] = {
        {"version and two products", {1, 1, 5, 2, 2, 'A', 'B', 2, 2, 'C', 'D', 0}, {{1, 5}, {2, 0x4241}, {2, 0x4443}}},
        {"a 24-bit transaction number", {6, 3, 0x01, 0x02, 0x03, 0}, {{6, 0x030201}}},
        // Type 0Ch is not in the table: its length byte is read as the next type.
        {"an unknown type steps one byte", {0x0C, 7, 0xAA, 0x10, 0x00, 0}, {{7, 0x0010}}},
        // Eighteen 1-byte-value items of 3 bytes fill 54 > 36: the scan stops
        // once the index reaches 36.
        {"no end mark", Items(36, 0x01), {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
                                          {1, 1}, {1, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordFields fields{"F", "K", c.list};
        std::vector<std::uint8_t> record = keyRecord(fields);
        std::vector<Operations::KeyItem> items = Operations::keyItems(record);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(items.size(), c.items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].type, c.items[i].first) << i;
            EXPECT_EQ(items[i].value, c.items[i].second) << i;
        }
    }
    // Products keep their two characters; a value past a record cut short is not read.
    std::vector<std::uint8_t> record = keyRecord({"F", "K", {2, 2, 'X', 'Y', 0}});
    // The text keeps the order of the bytes in the record, while the numeric value of the same two
    // bytes has the first one lowest.
    EXPECT_EQ(Operations::keyItems(record)[0].text, "XY");
    // 39 bytes keep the type at 36, the length at 37 and 'X' at 38, but not 'Y' at 39. The item is
    // dropped whole instead of being returned with half a value.
    std::vector<std::uint8_t> cut(record.begin(), record.begin() + 39);
    EXPECT_TRUE(Operations::keyItems(cut).empty());

    EXPECT_EQ(Operations::transactionDateText(0), "2001-01-01");
    // The expected text fits a day in the low five bits and a count of months above them: 0FFFh
    // gives 31, so day 32, and 127 months = 10 years and 7 months after January 2001, so August
    // 2011. Day 32 stays as it is; no calendar check corrects it.
    EXPECT_EQ(Operations::transactionDateText(0x0FFF), "2011-08-32");
    EXPECT_EQ(Operations::licenseTypeText(0x31, "T_"), "T_FLEX_LICENSE");
    EXPECT_EQ(Operations::licenseTypeText(0x09, "T_"), "T_SITE_LICENSE");
    // A value without a name of its own still gets a prefixed text, not an empty one.
    EXPECT_EQ(Operations::licenseTypeText(0x03, "T_"), "T_UNKNOWN");
}

// The enable flag decides first: an enabled feature is ACTIVE, by KEY if a record names its code
// and BUILTIN if none does. A feature that is not enabled has the method KEY even without a
// record, and is INACTIVE if its record has a bad status, otherwise NOT_LICENSED.
TEST(LicensedFeatureBuild, StatusAndEnableMethodFromTheEnableFlagAndTheMatchingRecord) {
    // The first record naming the code counts; a seven-character name does not match.
    const RecordFields seven{std::string("VLF MR0"), "SHORT"};
    // The items are version 2, product "AB", checksum 1234h and feature mask 8, then the end mark.
    // The checks after the loop rely on these values.
    const RecordFields ok{"VLF MR01", "KEY-OK", {1, 1, 2, 2, 2, 'A', 'B', 11, 2, 0x34, 0x12, 10, 1, 0x08, 0}};
    // Names the same code as the good record, so the order in a case shows which one is taken:
    // with the expired record first, its key and its bad status are expected although a good one
    // follows.
    const RecordFields expired{"VLF MR01", "KEY-EXPIRED", {}, 1, 1, 2020, 0x10};
    struct Case {
        const char* what;
        std::vector<RecordFields> records;
        bool enabled;
        const char* status;
        const char* method;
        const char* key;
    } cases[] = {
        {"enabled by a key", {seven, ok, expired}, true, "ACTIVE", "KEY", "KEY-OK"},
        {"built in", {seven}, true, "ACTIVE", "BUILTIN", ""},
        {"a good key, not enabled", {ok}, false, "NOT_LICENSED", "KEY", "KEY-OK"},
        {"an expired key, not enabled", {expired, ok}, false, "INACTIVE", "KEY", "KEY-EXPIRED"},
        {"no key, not enabled", {}, false, "NOT_LICENSED", "KEY", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // "NAME" is passed through as the feature's name; the records are searched by the code
        // "VLF MR01" alone.
        DevicePtr feature = Operations::buildLicensedFeature(keyReply(c.records), "VLF MR01", c.enabled, "NAME");
        EXPECT_EQ(feature->getAttributeString("ATTR_NAME_LICENSED_FEATURE_NAME"), "NAME");
        EXPECT_EQ(feature->getAttributeString("ATTR_NAME_LICENSED_FEATURE_STATUS"),
                  std::string("ATTR_VALUE_LICENSED_FEATURE_STATUS_") + c.status);
        EXPECT_EQ(feature->getAttributeString("ATTR_NAME_LICENSED_FEATURE_ENABLE_METHOD"),
                  std::string("ATTR_VALUE_LICENSED_FEATURE_ENABLE_METHOD_") + c.method);
        EXPECT_EQ(feature->getAttributeString("ATTR_NAME_LICENSE_KEY"), c.key);
    }
    // The matching record's items, without products and checksum; the mask as a list.
    DevicePtr keyed = Operations::buildLicensedFeature(keyReply({ok}), "VLF MR01", true, "NAME");
    EXPECT_EQ(keyed->getAttributeString("ATTR_NAME_LICENSE_KEY_VERSION"), "2");
    // The record does hold a product and a checksum, so their absence shows that they are left out
    // and not just missing from the input.
    EXPECT_FALSE(keyed->hasAttribute("ATTR_NAME_PRODUCTS_ENABLED"));
    EXPECT_FALSE(keyed->hasAttribute("ATTR_NAME_CHECKSUM"));
    // Mask 8 gives a list of one entry, and a list of one reads as that entry's own text. The size
    // check is what tells it from the plain text of the built-in case.
    EXPECT_EQ(keyed->getAttribute("ATTR_NAME_FEATURE_MASK").asList().size(), 1u);
    EXPECT_EQ(keyed->getAttributeString("ATTR_NAME_FEATURE_MASK"), "ATTR_VALUE_FEATURE_MASK_LITE_VERSION");
    // Built in: the mask is plain text.
    DevicePtr builtIn = Operations::buildLicensedFeature(keyReply({}), "VLF MR01", true, "NAME");
    EXPECT_EQ(builtIn->getAttributeString("ATTR_NAME_FEATURE_MASK"), "ATTR_VALUE_FEATURE_MASK_FULL_VERSION");
    EXPECT_TRUE(builtIn->getAttribute("ATTR_NAME_FEATURE_MASK").asList().empty());
}

// ---- against the simulated controller --------------------------------------------

const char* kServer = R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "slot": 2, "location": "PCI bus 2, device 0, function 0", "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 16,
     "licenceKeys": [
       {"feature": "VLF MR02", "key": "QX7P-4HHD-M2KW-99TR", "entered": "2019-03-07", "statusFlags": 0,
        "items": [{"type": 1, "value": 5}, {"type": 2, "text": "AB"}, {"type": 2, "text": "CD"},
                  {"type": 4, "value": "0x31"}, {"type": 5, "value": "0x0FFF"}, {"type": 7, "value": 0},
                  {"type": 10, "value": 8}]},
       {"feature": "ORV MR01", "key": "ZZ31-0PLM-77QA", "entered": "2021-11-30", "statusFlags": "0x18",
        "items": [{"type": 6, "value": 70000}, {"type": 7, "value": 256}, {"type": 8, "value": 30}]},
       {"feature": "VLF MR02", "key": "QX7P-4HHD-M2KW-99TR", "entered": "2019-03-08"}]}]}]})";

// Fixture with one controller that holds three key records, two of them with the same key text. It
// marks the controller as supporting licence keys; a test then adds the family and the other
// attributes that choose the feature, and runs the operations.
class LicenceDiscovery : public simtest::SimulatedServer {
protected:
    void SetUp() override {
        SimulatedServer::SetUp();
        // The base set-up has to run before the load, and both device classes are registered with
        // it. A fatal failure here keeps the test body from running, so no test meets a null
        // controller.
        ASSERT_TRUE(load(kServer, [] {
            Core::addDeviceClass<Schema::LicenseKey>("Schema::LicenseKey");
            Core::addDeviceClass<Schema::LicensedFeature>("Schema::LicensedFeature");
        }));
        controller = controllers().at(0);
        DiscoveryTest::set(controller, "ATTR_NAME_LICENSE_KEYS_SUPPORTED", "ATTR_VALUE_LICENSE_KEYS_SUPPORTED_TRUE");
    }
    Schema::ArrayController& arrayController() { return dynamic_cast<Schema::ArrayController&>(*controller); }
    DevicePtr controller;
};

// Runs both discoveries on one controller and compares their results as a single tree.
TEST_F(LicenceDiscovery, KeysAndTheFeatureMatchTheExpectedTree) {
    // Family, version and caching have to be set before the feature discovery runs, since it
    // chooses by them. This combination is the third row of the family table below: code VLF MR02,
    // name DREVEL, active.
    DiscoveryTest::set(controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TEMBRAI");
    DiscoveryTest::set(controller, "ATTR_NAME_FIRMWARE_VERSION", "4.59");
    DiscoveryTest::set(controller, "ATTR_NAME_SSD_CACHING_ENABLED", "ATTR_VALUE_SSD_CACHING_ENABLED_TRUE");
    Operations::DiscoverLicenseKey keys;
    EXPECT_EQ(keys.visit(arrayController()).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    Operations::DiscoverLicensedFeature feature;
    EXPECT_EQ(feature.visit(arrayController()).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");

    // Two records with one key text make one key, with the later record's date.
    Devices found = simtest::childrenOf<Schema::LicenseKey>(*controller);
    Devices features = simtest::childrenOf<Schema::LicensedFeature>(*controller);
    ASSERT_EQ(found.size(), 2u);
    ASSERT_EQ(features.size(), 1u);
    // Appended after the keys so that one dump and one expected file cover both. Reading
    // features[0] relies on the size check above.
    found.push_back(features[0]);
    const std::string got = simtest::dump(found);
    EXPECT_EQ(got, simtest::readFile(CORVEX_TEST_DATA_DIR "/varn/operations/discovery/data/licences.xml")) << got;
}

// The rows cover the edges of the choice: 4.58 against 4.59, a missing version that counts as the
// older firmware, and a family text that must match whole, so KIRROWX gives no feature. The status
// comes from the scenario's records: the VLF MR02 key has no flags and gives NOT_LICENSED while
// caching is not on, and the ORV MR01 key has flags 18h and gives INACTIVE.
TEST_F(LicenceDiscovery, TheFeatureFollowsTheFamilyTable) {
    struct Case {
        const char* what;
        // "FAMILY" is a shorthand that the loop turns into the firmware family attribute and its
        // full value prefix; the other names are used as they stand.
        std::vector<std::pair<const char*, const char*>> attributes;
        const char* code;  // null: no feature
        const char* name;
        const char* status;
    } cases[] = {
        {"Tembrai 4.58", {{"FAMILY", "TEMBRAI"}, {"ATTR_NAME_FIRMWARE_VERSION", "4.58"}}, "VLF MR02", "MURNEL_2",
         "NOT_LICENSED"},
        {"Tembrai without a version", {{"FAMILY", "TEMBRAI"}}, "VLF MR02", "MURNEL_2", "NOT_LICENSED"},
        {"Tembrai 4.59, caching on",
         {{"FAMILY", "TEMBRAI"}, {"ATTR_NAME_FIRMWARE_VERSION", "4.59"},
          {"ATTR_NAME_SSD_CACHING_ENABLED", "ATTR_VALUE_SSD_CACHING_ENABLED_TRUE"}},
         "VLF MR02", "DREVEL", "ACTIVE"},
        {"Kirrow, drive erase on",
         {{"FAMILY", "KIRROW"}, {"ATTR_NAME_DRIVE_ERASE_ENABLED", "ATTR_VALUE_DRIVE_ERASE_ENABLED_TRUE"}}, "VLF MR01",
         "MURNEL_1", "ACTIVE"},
        {"Skaldor without key support", {{"FAMILY", "SKALDOR"}, {"ATTR_NAME_SKALDOR_SAS_SUPPORTED", "ATTR_VALUE_SKALDOR_SAS_SUPPORTED_TRUE"},
                                         {"ATTR_NAME_LICENSE_KEYS_SUPPORTED", "ATTR_VALUE_LICENSE_KEYS_SUPPORTED_FALSE"}},
         nullptr, "", ""},
        {"Orvenna with hot plug", {{"FAMILY", "ORVENNA"}, {"ATTR_NAME_FIRMWARE_SUPPORTS_ORVENNA_HOTPLUG", "ATTR_VALUE_FIRMWARE_SUPPORTS_ORVENNA_HOTPLUG_TRUE"}},
         "ORV MR01", "ORVENNA_HOT_PLUG", "INACTIVE"},
        {"a longer family text", {{"FAMILY", "KIRROWX"}}, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one controller, so the feature of the case before has to go, or the
        // count of one below would not hold.
        for (const auto& f : simtest::childrenOf<Schema::LicensedFeature>(*controller)) controller->RemoveDevice(f);
        // Attributes of an earlier case would otherwise carry over; caching set by the third row
        // would still be on for the fourth. The family needs no removal because each row sets it.
        for (const char* name : {"ATTR_NAME_FIRMWARE_VERSION", "ATTR_NAME_SSD_CACHING_ENABLED", "ATTR_NAME_DRIVE_ERASE_ENABLED",
                                 "ATTR_NAME_SKALDOR_SAS_SUPPORTED", "ATTR_NAME_FIRMWARE_SUPPORTS_ORVENNA_HOTPLUG"})
            controller->removeAttribute(name);
        // Has to come before the row's own attributes: the Skaldor row overrides it with FALSE,
        // and the Orvenna row after it needs TRUE again.
        DiscoveryTest::set(controller, "ATTR_NAME_LICENSE_KEYS_SUPPORTED", "ATTR_VALUE_LICENSE_KEYS_SUPPORTED_TRUE");
        for (const auto& [name, value] : c.attributes) {
            // Made a std::string because name is a plain pointer, and comparing it with the
            // literal would compare addresses instead of text.
            if (std::string(name) == "FAMILY")
                DiscoveryTest::set(controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                   std::string("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_") + value);
            else
                DiscoveryTest::set(controller, name, value);
        }
        Operations::DiscoverLicensedFeature feature;
        // The returned status is not looked at; the row is judged by the children the controller
        // has afterwards.
        feature.visit(arrayController());
        Devices features = simtest::childrenOf<Schema::LicensedFeature>(*controller);
        if (c.code == nullptr) {
            EXPECT_TRUE(features.empty());
            continue;
        }
        ASSERT_EQ(features.size(), 1u);
        // The code is read through a method of the feature class and not as an attribute, hence
        // the cast.
        EXPECT_EQ(dynamic_cast<Schema::LicensedFeature&>(*features[0]).GetFeatureCode(), c.code);
        EXPECT_EQ(features[0]->getAttributeString("ATTR_NAME_LICENSED_FEATURE_NAME"),
                  std::string("ATTR_VALUE_LICENSED_FEATURE_NAME_") + c.name);
        EXPECT_EQ(features[0]->getAttributeString("ATTR_NAME_LICENSED_FEATURE_STATUS"),
                  std::string("ATTR_VALUE_LICENSED_FEATURE_STATUS_") + c.status);
    }
}

// Both discoveries run with a captured log, then the test itself logs the identities and the
// feature's key attribute. The raw key texts must not appear, and the masked ones must.
TEST_F(LicenceDiscovery, KeyTextsNeverReachTheDebugLog) {
    Common::shared_ptr<testsupport::CapturedLog> log(new testsupport::CapturedLog());
    // Added before the operations run, so that what they log is captured too.
    Common::addDebugOutputStream(-1, log);
    DiscoveryTest::set(controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA");
    Common::shared_ptr<Core::DeviceOperation> keys(new Operations::DiscoverLicenseKey());
    Common::shared_ptr<Core::DeviceOperation> feature(new Operations::DiscoverLicensedFeature());
    // Run through the controller, unlike the direct visit calls of the other tests, so whatever
    // that route logs is captured as well.
    controller->PerformOperation(keys);
    controller->PerformOperation(feature);
    // Each key's identity and the feature's key attribute, as a log line would show them.
    for (const auto& key : simtest::childrenOf<Schema::LicenseKey>(*controller))
        Common::debugLog(Common::DebugReenumerate, "Processing device: %s", key->UniqueId().c_str());
    for (const auto& f : simtest::childrenOf<Schema::LicensedFeature>(*controller))
        Common::debugLog(Common::DebugGeneral, "%s", f->getAttributeString("ATTR_NAME_LICENSE_KEY").c_str());
    EXPECT_EQ(log->count("QX7P-4HHD-M2KW-99TR"), 0) << log->text;
    EXPECT_EQ(log->count("ZZ31-0PLM-77QA"), 0) << log->text;
    // A masked key has one star for each character, hyphens included, so QX7P-4HHD-M2KW-99TR shows
    // as 19 stars. The two records with this text make one key, hence one line.
    EXPECT_EQ(log->count(",LK:*******************"), 1) << log->text;
    // The other key has 14 characters. Its 14 stars are also the beginning of the 19-star text, so
    // the pattern is found in both identity lines and the count is 2, not 1.
    EXPECT_EQ(log->count(",LK:**************"), 2) << log->text;
}

// Applies the filter directly to devices built by hand, without a simulated server and without
// running the operation.
TEST(LicenceKeyFilter, RefusesOtherDevicesAndControllersWithoutKeySupport) {
    DevicePtr root = DiscoveryTest::newRoot();
    DevicePtr controller = DiscoveryTest::attach(root, new DiscoveryTest::TestController("c"));
    DevicePtr drive = DiscoveryTest::attach(controller, new DiscoveryTest::TestDrive("d"));
    Operations::DiscoverLicenseKey operation;
    // Gives the reason text of the filter's answer for one device; the filter is asked again at
    // each call, so a change of attribute between calls takes effect.
    auto reason = [&](const DevicePtr& device) {
        return operation.pFilterImpl()->apply(device).getAttributeString("ATTR_NAME_UNAVAILABLE_REASON");
    };
    EXPECT_EQ(reason(drive), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    // The support attribute has not been set yet. A missing attribute must refuse with the same
    // reason as an explicit FALSE, which the next step checks.
    EXPECT_EQ(reason(controller), "ATTR_VALUE_UNAVAILABLE_REASON_LICENSE_KEYS_NOT_SUPPORTED");
    DiscoveryTest::set(controller, "ATTR_NAME_LICENSE_KEYS_SUPPORTED", "ATTR_VALUE_LICENSE_KEYS_SUPPORTED_FALSE");
    EXPECT_EQ(reason(controller), "ATTR_VALUE_UNAVAILABLE_REASON_LICENSE_KEYS_NOT_SUPPORTED");
    DiscoveryTest::set(controller, "ATTR_NAME_LICENSE_KEYS_SUPPORTED", "ATTR_VALUE_LICENSE_KEYS_SUPPORTED_TRUE");
    // With the attribute set to TRUE the same controller is accepted, so the refusals above came
    // from the attribute and not from the kind of device.
    EXPECT_TRUE(operation.pFilterImpl()->apply(controller).available);
}

}  // namespace
