/*
 * Runs EventDelta over pairs of small device trees and checks the records that it publishes, their
 * content as well as their order. The fixture builds one tree and clones it, a test alters the
 * clone or builds its own pair, and compare passes both to the delta. The records arrive through
 * Collector, which keeps them as plain text maps that can be compared whole. Time stamps differ
 * from run to run, so they are checked for their form and then dropped. The collector only ever
 * appends, so a test that compares more than once has to clear it in between.
 */
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_devices.h"
#include "platform/clock.h"
#include "varn/core/event_delta.h"

namespace {

using namespace TestTree;
using Core::Attribute;
using Record = std::map<std::string, std::string>;

class Collector : public Core::EventSubscriber {
public:
    // Values are flattened to text, so a number 1 and the text "1" look the same in a collected
    // record.
    void onEvent(Core::AttributeSource& record) override {
        Record copy;
        for (auto it = record.attributesBegin(); it != record.attributesEnd(); ++it)
            copy[it->first] = it->second.toString();
        records.push_back(copy);
    }
    std::vector<Record> records;
};

// The record without its time stamp, which is checked separately.
Record withoutStamp(Record record) {
    // Looking up with [] gives an empty text when the stamp is missing, which fails the pattern
    // and so reports the gap. The expectation is not fatal, so the stripped record still comes
    // back for the caller's comparison.
    EXPECT_TRUE(std::regex_match(record["ATTR_NAME_EVENT_TIME_STAMP"],
                                 std::regex(R"(\d{4}:\d{2}:\d{2}:\d{2}:\d{2}:\d{2})")))
        << record["ATTR_NAME_EVENT_TIME_STAMP"];
    record.erase("ATTR_NAME_EVENT_TIME_STAMP");
    return record;
}

const std::string kChanged = "ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE";
const std::string kNew = "ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE";
const std::string kDeleted = "ATTR_VALUE_EVENT_QUALIFIER_DELETED_DEVICE";

// root -> controller 1 (model A) -> drives 1 and 2; controller 2 -> drive 1.
DevicePtr buildTree() {
    DevicePtr root = makeRoot();
    DevicePtr first(new Controller(1, "A"));
    DevicePtr second(new Controller(2));
    root->AddDevice(first);
    root->AddDevice(second);
    first->AddDevice(DevicePtr(new Drive(1)));
    first->AddDevice(DevicePtr(new Drive(2)));
    second->AddDevice(DevicePtr(new Drive(1)));
    return root;
}

class EventDeltaTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = buildTree();
        // The clone starts equal to the previous tree, so the records of a test stem only from
        // what the test changes in current afterwards.
        current = previous->CloneTree();
    }
    // Returns what the collector holds in total, not just the result of this call: a second call
    // in one test would return the first call's records again.
    std::vector<Record> compare() {
        Core::EventDelta delta;
        delta.compare(collector, previous, current);
        std::vector<Record> stripped;
        for (auto& record : collector.records) stripped.push_back(withoutStamp(record));
        return stripped;
    }

    DevicePtr previous;
    DevicePtr current;
    Collector collector;
};

TEST_F(EventDeltaTest, EqualTreesPublishNothing) {
    EXPECT_TRUE(compare().empty());
}

TEST_F(EventDeltaTest, ChangedRemovedAndAddedAttributesEachGiveOneChangeRecordInNameOrder) {
    DevicePtr controller = childNumbered(current, 1);
    controller->setAttribute(Attribute("ATTR_NAME_MODEL", std::string("B")));
    controller->setAttribute(Attribute("ATTR_NAME_ADDED", std::string("x")));
    // The expected records below still identify the controller as C:1 although its number
    // attribute is gone.
    controller->removeAttribute("ATTR_NAME_NUMBER");
    // The same text held as a number is a changed value.
    DevicePtr drive = childNumbered(childNumbered(current, 2), 1);
    drive->setAttribute(Attribute("ATTR_NAME_NUMBER", std::uint32_t(1)));

    std::vector<Record> records = compare();
    const Record changeBase = {{"ATTR_NAME_TYPE", kControllerType},
                               {"ATTR_NAME_EVENT_QUALIFIER", kChanged},
                               {"ATTR_NAME_UNIQUE_ID", "C:1"}};
    // The base is taken by value, so changeBase stays unaltered for the next record; an entry in
    // extra replaces one of the same name.
    auto change = [&](Record base, Record extra) {
        for (auto& entry : extra) base[entry.first] = entry.second;
        return base;
    };
    // Attributes of the previous device come first in name order, then those that only the current
    // one has: ADDED sorts before MODEL but is expected last. A removed attribute has no new value
    // and an added one no old value, and since the maps are compared whole, even an empty entry
    // for them would fail.
    std::vector<Record> expected = {
        change(changeBase, {{"ATTR_NAME_ATTR_NAME", "ATTR_NAME_MODEL"},
                            {"ATTR_NAME_OLD_VALUE", "A"},
                            {"ATTR_NAME_NEW_VALUE", "B"}}),
        change(changeBase, {{"ATTR_NAME_ATTR_NAME", "ATTR_NAME_NUMBER"}, {"ATTR_NAME_OLD_VALUE", "1"}}),
        change(changeBase, {{"ATTR_NAME_ATTR_NAME", "ATTR_NAME_ADDED"}, {"ATTR_NAME_NEW_VALUE", "x"}}),
        {{"ATTR_NAME_TYPE", kDriveType},
         {"ATTR_NAME_EVENT_QUALIFIER", kChanged},
         {"ATTR_NAME_UNIQUE_ID", "C:2,D:1"},
         {"ATTR_NAME_ATTR_NAME", "ATTR_NAME_NUMBER"},
         {"ATTR_NAME_OLD_VALUE", "1"},
         {"ATTR_NAME_NEW_VALUE", "1"}},
    };
    EXPECT_EQ(records, expected);
}

TEST_F(EventDeltaTest, ARemovedSubtreeGivesOneDeletedRecordPerDeviceParentFirstWithItsAttributes) {
    DevicePtr controller = childNumbered(current, 1);
    current->RemoveDevice(controller);

    std::vector<Record> records = compare();
    // Fatal on a wrong count, because the lines below index the three records directly.
    ASSERT_EQ(records.size(), 3u);
    // The whole map is compared, so a deleted device must carry its own attributes and nothing
    // more, such as no attribute name or old value.
    EXPECT_EQ(records[0], (Record{{"ATTR_NAME_TYPE", kControllerType},
                                  {"ATTR_NAME_NUMBER", "1"},
                                  {"ATTR_NAME_MODEL", "A"},
                                  {"ATTR_NAME_UNIQUE_ID", "C:1"},
                                  {"ATTR_NAME_EVENT_QUALIFIER", kDeleted}}));
    EXPECT_EQ(records[1], (Record{{"ATTR_NAME_TYPE", kDriveType},
                                  {"ATTR_NAME_NUMBER", "1"},
                                  {"ATTR_NAME_UNIQUE_ID", "C:1,D:1"},
                                  {"ATTR_NAME_EVENT_QUALIFIER", kDeleted}}));
    EXPECT_EQ(records[2]["ATTR_NAME_UNIQUE_ID"], "C:1,D:2");
    EXPECT_EQ(records[2]["ATTR_NAME_EVENT_QUALIFIER"], kDeleted);
}

TEST_F(EventDeltaTest, NewDevicesComeAfterThePreviousChildrenWithTheirSubtrees) {
    DevicePtr added(new Controller(3, "C"));
    current->AddDevice(added);
    // The drive hangs below a controller that is itself new, so it must be reported through its
    // parent, after it.
    added->AddDevice(DevicePtr(new Drive(9)));
    DevicePtr drive(new Drive(5));
    childNumbered(current, 1)->AddDevice(drive);

    std::vector<Record> records = compare();
    std::vector<std::string> order;
    for (auto& record : records) order.push_back(record["ATTR_NAME_EVENT_QUALIFIER"] + " " + record["ATTR_NAME_UNIQUE_ID"]);
    // D:5 is added last but reported first: the children of controller 1, which both trees have,
    // are compared before the root's new child C:3 is reported.
    EXPECT_EQ(order, (std::vector<std::string>{kNew + " C:1,D:5", kNew + " C:3", kNew + " C:3,D:9"}));
    EXPECT_EQ(records[1]["ATTR_NAME_MODEL"], "C");
    // A new device gives one record with its attributes as they are, not one change record for
    // each attribute.
    EXPECT_EQ(records[1].count("ATTR_NAME_ATTR_NAME"), 0u);
}

TEST_F(EventDeltaTest, AnEmptySideMakesTheWholeTreeNewOrDeleted) {
    Core::EventDelta delta;
    delta.compare(collector, DevicePtr(), current);
    // The root, two controllers and three drives make six, so here the top device gets a record of
    // its own.
    EXPECT_EQ(collector.records.size(), 6u);
    for (auto& record : collector.records) EXPECT_EQ(record["ATTR_NAME_EVENT_QUALIFIER"], kNew);
    collector.records.clear();
    delta.compare(collector, previous, DevicePtr());
    EXPECT_EQ(collector.records.size(), 6u);
    for (auto& record : collector.records) EXPECT_EQ(record["ATTR_NAME_EVENT_QUALIFIER"], kDeleted);
    collector.records.clear();
    delta.compare(collector, DevicePtr(), DevicePtr());
    EXPECT_TRUE(collector.records.empty());
}

TEST_F(EventDeltaTest, OfTwoPreviousChildrenForOneCurrentChildTheFirstTakesItAndTheSecondIsDeleted) {
    DevicePtr before = makeRoot();
    DevicePtr after = makeRoot();
    before->AddChild(DevicePtr(new Controller(1, "first")));
    // Both previous controllers have number 1, while the current tree has one controller with that
    // number, so only one of them can be paired.
    before->AddChild(DevicePtr(new Controller(1, "second")));
    after->AddChild(DevicePtr(new Controller(1, "first")));
    Core::EventDelta delta;
    delta.compare(collector, before, after);
    // The first pair has equal attributes and publishes nothing, which leaves the deletion of the
    // second as the single record.
    ASSERT_EQ(collector.records.size(), 1u);
    EXPECT_EQ(collector.records[0]["ATTR_NAME_EVENT_QUALIFIER"], kDeleted);
    // The model is what tells the two controllers apart, as they share their number.
    EXPECT_EQ(collector.records[0]["ATTR_NAME_MODEL"], "second");
}

TEST_F(EventDeltaTest, DifferentDevicesAtTheTopGiveNoEventOfTheirOwnButTheirChildrenAreCompared) {
    DevicePtr before(new Controller(1));
    DevicePtr after(new Controller(2));
    before->AddDevice(DevicePtr(new Drive(1)));
    after->AddDevice(DevicePtr(new Drive(2)));
    Core::EventDelta delta;
    delta.compare(collector, before, after);
    // Two records, both for drives: controllers 1 and 2 differ but are still treated as the pair
    // to compare. The deleted drive comes before the new one.
    ASSERT_EQ(collector.records.size(), 2u);
    EXPECT_EQ(collector.records[0]["ATTR_NAME_EVENT_QUALIFIER"], kDeleted);
    EXPECT_EQ(collector.records[0]["ATTR_NAME_NUMBER"], "1");
    EXPECT_EQ(collector.records[1]["ATTR_NAME_EVENT_QUALIFIER"], kNew);
    EXPECT_EQ(collector.records[1]["ATTR_NAME_NUMBER"], "2");
}

TEST(CommonTime, PrintsYearMonthDayHourMinuteSecond) {
    Common::time moment;
    // Years count from 1900 and months from zero, while days count from one: 124 and 1 print as
    // 2024 and 02.
    moment.yearsSince1900 = 124;
    moment.month = 1;
    moment.dayOfMonth = 1;
    moment.hour = 9;
    moment.minute = 0;
    moment.second = 5;
    EXPECT_EQ(moment.toString(), "2024:02:01:09:00:05");

    Common::time fromSeconds(1700000000);
    // The expected fields come from the platform's own conversion, so the test holds in whatever
    // time zone it runs. What it pins down is the offset of 1900 for the year and of one for the
    // month.
    platform::LocalTime local = platform::localTime(1700000000);
    EXPECT_EQ(fromSeconds.yearsSince1900, local.year - 1900);
    EXPECT_EQ(fromSeconds.month, local.month - 1);
    EXPECT_EQ(fromSeconds.seconds(), 1700000000);
}

}  // namespace
