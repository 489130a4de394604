/*
 * Covers attribute values, the named collections that store them, and operation returns, which are
 * such collections with a status. A value compares by kind and content but also has a text form,
 * and reads by name go through that text. Success of an operation is derived from its stored
 * status each time it is asked for, so removing or assigning attributes changes the answer. Lists
 * of values or of operation returns can themselves be held in a value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "varn/common/attribute_source.h"
#include "varn/common/operation_return.h"

namespace {

using Core::Attribute;
using Core::AttributeSource;
using Core::AttributeValue;
using Core::OperationReturn;

// The iterators walk in stored order, so the result shows the sorting as well as the names.
std::vector<std::string> names(const AttributeSource& source) {
    std::vector<std::string> out;
    for (auto it = source.attributesBegin(); it != source.attributesEnd(); ++it) out.push_back(it->first);
    return out;
}

TEST(AttributeValue, ConstructionAndEquality) {
    AttributeValue defaulted;
    AttributeValue fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(defaulted.toString(), "");
    EXPECT_EQ(fromNull.toString(), "");
    EXPECT_NE(fromNull, defaulted);  // holds nothing vs holds the empty text
    EXPECT_EQ(defaulted, AttributeValue(std::string()));
    EXPECT_EQ(AttributeValue("abc"), AttributeValue(std::string("abc")));  // both copy the text

    // Against plain text a value is compared by its text form, so the number 7 equals "7". Between
    // two values the kind counts as well, so 7 as uint32_t differs from the text and from int32_t.
    EXPECT_TRUE(AttributeValue(std::uint32_t(7)) == "7");
    EXPECT_TRUE(AttributeValue(std::uint32_t(7)) == std::string("7"));
    EXPECT_NE(AttributeValue(std::uint32_t(7)), AttributeValue("7"));
    EXPECT_NE(AttributeValue(std::uint32_t(7)), AttributeValue(std::int32_t(7)));
    EXPECT_EQ(AttributeValue(std::uint16_t(7)).toString(), "7");

    AttributeValue copy(AttributeValue("x"));
    AttributeValue other("y");
    other = copy;
    EXPECT_EQ(other, copy);
    // A value of another kind gives an empty list, so the caller cannot tell it from a list
    // without elements.
    EXPECT_TRUE(AttributeValue("a").asList().empty());
    EXPECT_TRUE(AttributeValue("a").asOperationReturnList().empty());
}

TEST(AttributeValue, ListsJoinTheirElementsTextsWithOneBlank) {
    Common::list<AttributeValue> values{AttributeValue("A"), AttributeValue(std::uint32_t(2)), AttributeValue("")};
    // Three elements get two blanks. The last element is empty, which leaves the second blank at
    // the end.
    EXPECT_EQ(AttributeValue(values).toString(), "A 2 ");
    EXPECT_EQ(AttributeValue(Common::list<AttributeValue>{}).toString(), "");
    EXPECT_EQ(AttributeValue(Common::list<AttributeValue>{AttributeValue("one")}).toString(), "one");
    EXPECT_EQ(AttributeValue(values).asList().size(), 3u);

    Common::list<OperationReturn> results{OperationReturn(), OperationReturn("ATTR_VALUE_STATUS_FAILURE")};
    AttributeValue list(results);
    EXPECT_EQ(list.toString(), "ATTR_VALUE_STATUS_SUCCESS ATTR_VALUE_STATUS_FAILURE");
    auto back = list.asOperationReturnList();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back.front().isSuccess());
    EXPECT_FALSE(back.back().isSuccess());

    // A map has no text form: even with an entry it reads as empty text.
    Core::AttributeMap named;
    named["ATTR_NAME_X"] = AttributeValue("1");
    EXPECT_EQ(AttributeValue(named).toString(), "");
}

TEST(AttributeValue, ContainerEqualities) {
    using Values = Common::list<AttributeValue>;
    using Results = Common::list<OperationReturn>;
    OperationReturn successA;
    // The two successes carry different extra attributes, yet lists holding them compare equal:
    // those attributes take no part in the comparison.
    successA.setAttribute(Attribute("ATTR_NAME_A", AttributeValue("a")));
    OperationReturn successB;
    successB.setAttribute(Attribute("ATTR_NAME_B", AttributeValue("b")));
    Core::AttributeMap m1, m2, m3;
    m1["ATTR_NAME_X"] = AttributeValue("1");
    m2["ATTR_NAME_X"] = AttributeValue("1");
    // Has the same text as the other two but holds a number, which is enough to make the maps
    // differ.
    m3["ATTR_NAME_X"] = AttributeValue(std::uint32_t(1));

    struct Case {
        AttributeValue left, right;
        bool equal;
    };
    // Lists are equal when they hold the same elements equally often, in whatever order. Merely
    // looking up the left elements on the right would accept {a, a} against {a, b}, as both find
    // the same partner, yet reject the pair when swapped. An empty list of values also differs
    // from an empty list of results and from empty text.
    const Case cases[] = {
        {Values{AttributeValue("a"), AttributeValue("b")}, Values{AttributeValue("b"), AttributeValue("a")}, true},
        {Values{AttributeValue("a")}, Values{AttributeValue("a"), AttributeValue("a")}, false},
        // Repeats are counted, so the equality is the same read either way.
        {Values{AttributeValue("a"), AttributeValue("a")}, Values{AttributeValue("a"), AttributeValue("b")}, false},
        {Values{AttributeValue("a"), AttributeValue("b"), AttributeValue("a")},
         Values{AttributeValue("b"), AttributeValue("a"), AttributeValue("a")}, true},
        {Values{AttributeValue("a"), AttributeValue("b")}, Values{AttributeValue("a"), AttributeValue("a")}, false},
        {Values{AttributeValue("1")}, Values{AttributeValue(std::uint32_t(1))}, false},
        {Values{}, Values{}, true},
        {Results{successA}, Results{successB}, true},
        {Results{successA}, Results{OperationReturn("ATTR_VALUE_STATUS_FAILURE")}, false},
        {Results{successA, successB}, Results{successA, OperationReturn("ATTR_VALUE_STATUS_FAILURE")}, false},
        {Results{successA, OperationReturn("ATTR_VALUE_STATUS_FAILURE")}, Results{successA, successB}, false},
        {m1, m2, true},
        {m1, m3, false},
        {m1, Core::AttributeMap(), false},
        {Values{}, Results{}, false},
        {Values{}, AttributeValue(""), false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        EXPECT_EQ(c.left == c.right, c.equal);
        EXPECT_EQ(c.right == c.left, c.equal) << "read the other way";
    }
}

TEST(AttributeSource, StoresInNameOrderAndReplacesInPlace) {
    AttributeSource source;
    EXPECT_TRUE(source.setAttribute(Attribute("ATTR_NAME_UNAVAILABLE_REASON_COMMENT", AttributeValue("c"))).second);
    source.setAttribute(Attribute("ATTR_NAME_STATUS", AttributeValue("first")));
    source.setAttribute(Attribute("ATTR_NAME_UNAVAILABLE_REASON", AttributeValue("r")));
    // Storing under a present name answers true as well, so the flag does not tell a new name from
    // a replaced one.
    auto again = source.setAttribute(Attribute("ATTR_NAME_STATUS", AttributeValue("second")));
    EXPECT_TRUE(again.second);
    EXPECT_EQ(again.first->second.toString(), "second");
    EXPECT_EQ(names(source), (std::vector<std::string>{"ATTR_NAME_STATUS", "ATTR_NAME_UNAVAILABLE_REASON",
                                                       "ATTR_NAME_UNAVAILABLE_REASON_COMMENT"}));
    EXPECT_EQ(source.getAttributeString("ATTR_NAME_STATUS"), "second");
}

TEST(AttributeSource, ReadsOfAbsentNamesGiveTheEmptyText) {
    AttributeSource source;
    EXPECT_EQ(source.getAttributeString("ATTR_NAME_NONE"), "");
    // An absent name reads as a default value, which holds the empty text, and not as the value of
    // no kind that a null pointer gives.
    EXPECT_EQ(source.getAttribute("ATTR_NAME_NONE"), AttributeValue());
    EXPECT_FALSE(source.hasAttribute("ATTR_NAME_NONE"));
    // A cached miss does not hide a later store.
    source.setAttribute(Attribute("ATTR_NAME_NONE", AttributeValue("now")));
    EXPECT_TRUE(source.hasAttribute("ATTR_NAME_NONE"));
    EXPECT_EQ(source.getAttributeString("ATTR_NAME_NONE"), "now");

    EXPECT_FALSE(source.removeAttribute("ATTR_NAME_OTHER"));
    EXPECT_TRUE(source.removeAttribute("ATTR_NAME_NONE"));
    EXPECT_FALSE(source.hasAttribute("ATTR_NAME_NONE"));
    EXPECT_EQ(source.getAttributeString("ATTR_NAME_NONE"), "");
    // Absent and empty differ here: the removed name reads as "", yet it does not match the value
    // "".
    EXPECT_TRUE(source.hasAttributeValue("ATTR_NAME_NONE", "") == false);
}

TEST(AttributeSource, YesNoReading) {
    struct Case {
        const char* value;  // null: absent
        bool isTrue, isFalse;
    };
    // The two readings are not opposites: other texts, texts too short to have a rest, and absent
    // attributes answer false to both. In "ATTR_VALUE_ALIGNED_TRUE" 19 characters stand before
    // TRUE, and the row with the X characters has just as many.
    const Case cases[] = {
        {"ATTR_VALUE_ALIGNED_TRUE", true, false},
        {"ATTR_VALUE_ALIGNED_FALSE", false, true},
        {"ATTR_VALUE_STATUS_OK", false, false},
        {"X", false, false},
        {"ATTR_VALUE_ALIGNED", false, false},
        // Only the rest after the skipped characters is compared.
        {"ATTR_VALUE_XXXXXXX_TRUE", true, false},
        {nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        AttributeSource source;
        if (c.value) source.setAttribute(Attribute("ATTR_NAME_ALIGNED", AttributeValue(c.value)));
        EXPECT_EQ(source.isTrue("ATTR_NAME_ALIGNED"), c.isTrue);
        EXPECT_EQ(source.isFalse("ATTR_NAME_ALIGNED"), c.isFalse);
    }
}

TEST(AttributeSource, AssignAndAssignAttributes) {
    AttributeSource other;
    other.setAttribute(Attribute("A", AttributeValue("a2")));
    other.setAttribute(Attribute("B", AttributeValue("b2")));
    AttributeSource mine;
    mine.setAttribute(Attribute("B", AttributeValue("b1")));
    mine.setAttribute(Attribute("C", AttributeValue("c1")));

    AttributeSource merged(mine);
    // Merging adds A, overwrites B and keeps C, which the other side lacks.
    merged.assignAttributes(other);
    EXPECT_EQ(names(merged), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(merged.getAttributeString("B"), "b2");
    EXPECT_EQ(mine.getAttributeString("B"), "b1");

    AttributeSource replaced(mine);
    // Assignment, unlike merging, drops C.
    replaced = other;
    EXPECT_EQ(names(replaced), (std::vector<std::string>{"A", "B"}));
    AttributeSource& self = replaced;
    // Clearing the target before copying would empty both sides here.
    replaced = self;
    EXPECT_EQ(names(replaced), (std::vector<std::string>{"A", "B"}));
    replaced.clearAttributes();
    EXPECT_TRUE(names(replaced).empty());
}

TEST(OperationReturn, SuccessIsTheStatusText) {
    EXPECT_TRUE(OperationReturn().isSuccess());
    EXPECT_EQ(OperationReturn().getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(OperationReturn("ATTR_VALUE_STATUS_FAILED").isSuccess());
    OperationReturn removed;
    // With the status gone the text is empty, and that does not count as success.
    removed.removeAttribute("ATTR_NAME_STATUS");
    EXPECT_FALSE(removed.isSuccess());
    EXPECT_EQ(removed.toString(), "");

    OperationReturn detail;
    detail.setAttribute(Attribute("ATTR_NAME_X", AttributeValue("x")));
    OperationReturn failure("ATTR_VALUE_STATUS_FAILURE");
    // Assignment replaces the whole set, so a detail of the earlier result cannot remain beside
    // the new status.
    detail = failure;
    EXPECT_FALSE(detail.hasAttribute("ATTR_NAME_X"));
    EXPECT_FALSE(detail.isSuccess());
}

}  // namespace
