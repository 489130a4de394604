/*
 * Covers the parts an operation is made of: its defaults, its argument list, the context of a
 * reenumeration, the chain of filters that decides on availability, and the table of refusal
 * reasons. Arguments are an ordered list in which one name may occur several times, and lookups by
 * name take the first match. Filters are run in order until one refuses, and the verdict of the
 * last one run is the result. No device is needed, so the calls that take one get a null pointer.
 */
#include "varn/core/device_operation.h"

#include <gtest/gtest.h>

#include <vector>

#include "varn/core/unavailable_reasons.h"

namespace {

using Core::AttributeValue;
using Core::DeviceOperation;
using Core::FilterReturn;

// Supplies just a name and a type, so whatever else the tests see comes from the base class. The 7
// is handed back by flags().
class TestOperation : public DeviceOperation {
public:
    TestOperation() : DeviceOperation(7) {}
    std::string nameImpl() const override { return "OPERATION_READ_TEST"; }
    std::int32_t typeImpl() const override { return KindRead; }
};

TEST(DeviceOperation, DefaultsAreAvailableAndDescribeNothing) {
    TestOperation op;
    EXPECT_EQ(op.name(), "OPERATION_READ_TEST");
    EXPECT_EQ(op.type(), 0);
    EXPECT_EQ(op.flags(), 7);
    auto filter = op.pFilterImpl();
    ASSERT_TRUE(filter);
    EXPECT_NE(filter, op.pFilterImpl());  // a new filter each time
    FilterReturn verdict = filter->check(nullptr);
    EXPECT_TRUE(verdict.available);
    EXPECT_EQ(verdict.attributesBegin(), verdict.attributesEnd());
    // The default capability is a bare root and not a null pointer, so a caller can walk it
    // without a check; it has no attributes and no children.
    auto capability = op.pCapabilityImpl(nullptr);
    ASSERT_TRUE(capability);
    EXPECT_EQ(capability->kind(), "ATTR_NAME_CAPABILITY");
    EXPECT_EQ(capability->attributesBegin(), capability->attributesEnd());
    EXPECT_EQ(capability->capabilitiesBegin(), capability->capabilitiesEnd());
    EXPECT_FALSE(op.getReenumerateContext());
}

// An entry is identical to another when tag, name, value and kind of value all agree. Setting one
// removes its identical twin and appends it, so entries that differ in any of these live side by
// side under one name.
TEST(DeviceOperation, ArgumentsKeepOrderAndRemoveOnlyIdenticalEntries) {
    TestOperation op;
    using A = DeviceOperation;
    op.setArgument(A::makeArgument("ATTR_NAME_X", "1"));
    op.setArgument(A::makeArgument("ATTR_NAME_X", "1"));
    EXPECT_EQ(std::distance(op.argumentsBegin(), op.argumentsEnd()), 1);
    op.setArgument(A::makeArgument("ATTR_NAME_X", "2"));
    op.setArgument(A::makeArgument("ATTR_NAME_X", "1", A::ActionStorageApi));
    // The list is now "1", "2" and "1" tagged ActionStorageApi. The third stays apart from the
    // first because of its tag.
    EXPECT_EQ(std::distance(op.argumentsBegin(), op.argumentsEnd()), 3);
    EXPECT_EQ(op.getArgument("ATTR_NAME_X"), "1");
    EXPECT_TRUE(op.argumentEquals("ATTR_NAME_X", "1"));
    // The value "2" is in the list, but the comparison looks at the first entry of that name,
    // which holds "1".
    EXPECT_FALSE(op.argumentEquals("ATTR_NAME_X", "2"));

    // Setting an identical entry again moves it to the end.
    op.setArgument(A::makeArgument("ATTR_NAME_X", "1"));
    // The untagged "1" has moved behind the other two, giving "2", tagged "1", "1", so the first
    // match is now "2".
    EXPECT_EQ(op.getArgument("ATTR_NAME_X"), "2");

    // A different tag or a value of another kind is not identical.
    op.removeArgument(A::makeArgument("ATTR_NAME_X", "2", A::ActionStorageApi));
    op.removeArgument(A::makeArgument("ATTR_NAME_X", std::uint32_t(2)));
    EXPECT_EQ(op.getArgument("ATTR_NAME_X"), "2");
    op.removeArgument(A::makeArgument("ATTR_NAME_X", "2"));
    EXPECT_EQ(op.getArgument("ATTR_NAME_X"), "1");
    // With "2" gone the tagged "1" leads the list. The text alone cannot show which of the two
    // remaining entries is first, so the tag is checked.
    EXPECT_EQ(op.argumentsBegin()->first, A::ActionStorageApi);

    EXPECT_FALSE(op.hasArgument("ATTR_NAME_NONE"));
    EXPECT_EQ(op.getArgument("ATTR_NAME_NONE"), "");
    EXPECT_EQ(op.getArgumentValue("ATTR_NAME_NONE"), AttributeValue());
    // A missing argument reads as an empty string but does not equal one, so argumentEquals can
    // tell absent from empty where getArgument cannot.
    EXPECT_FALSE(op.argumentEquals("ATTR_NAME_NONE", ""));

    op.setArgument(A::makeArgument("ATTR_NAME_N", std::uint64_t(9)));
    EXPECT_EQ(op.getArgumentValue("ATTR_NAME_N"), AttributeValue(std::uint64_t(9)));
    op.clearArguments();
    EXPECT_EQ(op.argumentsBegin(), op.argumentsEnd());
}

// Phase 2 counts as bottom-up and TopDown does not. A value that was not set reads as empty,
// setValue returns what it has just stored, and a second call for the same name overwrites the
// first.
TEST(ReenumerateContext, PhaseAndValues) {
    Core::ReenumerateContext context(Core::ReenumerateContext::TopDown);
    EXPECT_FALSE(context.isBottomUp());
    context.setPhase(2);
    EXPECT_TRUE(context.isBottomUp());
    EXPECT_EQ(context.getValue("ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID"), "");
    EXPECT_FALSE(context.hasValue("ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID"));
    EXPECT_EQ(context.setValue("ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID", "a"), "a");
    EXPECT_EQ(context.setValue("ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID", "b"), "b");
    EXPECT_EQ(context.getValue("ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID"), "b");

    TestOperation op;
    Common::shared_ptr<Core::ReenumerateContext> shared(new Core::ReenumerateContext(1));
    op.setReenumerateContext(shared);
    EXPECT_EQ(op.getReenumerateContext(), shared);
    op.setReenumerateContext(nullptr);
    // A count of one means the operation let go of the context when it was given null, leaving the
    // test as the sole owner.
    EXPECT_EQ(shared.use_count(), 1);
}

// A check that answers a fixed verdict and counts its runs.
class FixedCheck : public Core::Filter {
public:
    // A null reason makes the check pass and a null comment leaves the comment out. The pointers
    // are stored as they are, so they must outlive the check; the string literals used here do.
    FixedCheck(const char* reason, const char* comment, const char* marker) : reason_(reason), comment_(comment), marker_(marker) {}
    FilterReturn apply(Common::shared_ptr<Core::Device>) override {
        ++runs;
        FilterReturn verdict;
        // The marker goes into passing and refusing verdicts alike, so a test can tell from the
        // result which check produced it.
        verdict.setAttribute(Core::Attribute(marker_, AttributeValue("yes")));
        // Setting a reason is what turns the verdict into a refusal; a comment alone leaves it
        // available, as pass2 shows.
        if (reason_) verdict.setUnavailableReason(reason_);
        if (comment_) verdict.setUnavailableComment(comment_);
        return verdict;
    }
    int runs = 0;

private:
    const char* reason_;
    const char* comment_;
    const char* marker_;
};

// Verdicts are not merged along the chain. The first check's marker must be missing from both
// results, whether a later check refuses or passes.
TEST(FilterChain, StopsAtTheFirstRefusalAndKeepsOnlyItsVerdict) {
    auto pass1 = std::make_shared<FixedCheck>(nullptr, nullptr, "ATTR_NAME_FIRST");
    auto pass2 = std::make_shared<FixedCheck>(nullptr, "note", "ATTR_NAME_SECOND");
    auto refuse = std::make_shared<FixedCheck>("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE", "in HBA mode",
                                               "ATTR_NAME_REFUSER");
    auto never = std::make_shared<FixedCheck>(nullptr, nullptr, "ATTR_NAME_NEVER");

    FilterReturn refused = Core::applyFilterChain(nullptr, {pass1, refuse, never});
    EXPECT_FALSE(refused.available);
    EXPECT_EQ(refused.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
              "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE");
    EXPECT_EQ(refused.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON_COMMENT"), "in HBA mode");
    EXPECT_FALSE(refused.hasAttribute("ATTR_NAME_FIRST"));
    // The verdict alone would not prove that the chain stopped early, so the run count of the
    // check behind the refusal is tested as well.
    EXPECT_EQ(never->runs, 0);

    // All pass: the last verdict, which may carry a comment and stay available.
    FilterReturn passed = Core::applyFilterChain(nullptr, {pass1, pass2});
    EXPECT_TRUE(passed.available);
    EXPECT_TRUE(passed.hasAttribute("ATTR_NAME_SECOND"));
    EXPECT_FALSE(passed.hasAttribute("ATTR_NAME_FIRST"));
    EXPECT_EQ(passed.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON_COMMENT"), "note");

    // An empty chain refuses nothing: the result is available and has no attributes.
    FilterReturn empty = Core::applyFilterChain(nullptr, {});
    EXPECT_TRUE(empty.available);
    EXPECT_EQ(empty.attributesBegin(), empty.attributesEnd());
}

// The strict less-than between neighbours proves two things at once, that the names are sorted and
// that none occurs twice. A new reason has to go in at its sorted place, and the count here has to
// be raised with it.
TEST(UnavailableReasons, FiftyThreeDistinctNamesInOrder) {
    EXPECT_EQ(Core::unavailableReasons.size(), 53u);
    for (std::size_t i = 0; i < Core::unavailableReasons.size(); ++i) {
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the name begins with the prefix.
        EXPECT_EQ(Core::unavailableReasons[i].rfind("ATTR_VALUE_UNAVAILABLE_REASON_", 0), 0u);
        if (i > 0) {
            EXPECT_LT(Core::unavailableReasons[i - 1], Core::unavailableReasons[i]);
        }
    }
    EXPECT_EQ(Core::unavailableReasons.front(), "ATTR_VALUE_UNAVAILABLE_REASON_ALL_PORTS_IN_HBA_MODE");
    EXPECT_EQ(Core::unavailableReasons.back(), "ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_SUPPORTED");
    // These are evaluated at compile time, so the lookup must remain usable in constant
    // expressions. The bare prefix is refused, which shows that whole names are compared.
    static_assert(Core::isUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_NVME_DEVICE"));
    static_assert(!Core::isUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_"));
}

}  // namespace
