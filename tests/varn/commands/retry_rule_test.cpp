#include "varn/commands/retry_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_clock.h"
#include "varn/commands/exhausted_retries.h"
#include "varn/common/retry_watch.h"

namespace {

class RetryRuleTest : public ::testing::Test {
protected:
    void SetUp() override { ExhaustedRetries::clear(); }
    void TearDown() override { ExhaustedRetries::clear(); }
    testsupport::FakeClock clock;
};

std::vector<std::uint8_t> fixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0) {
    std::vector<std::uint8_t> sense(18, 0);
    sense[0] = 0x70;
    sense[2] = static_cast<std::uint8_t>(0xF0 | key);  // the top bits are flags, not the key
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    return sense;
}

std::vector<std::uint8_t> descriptorSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0) {
    return {0x72, key, asc, ascq, 0, 0, 0, 0};
}

// Which answers the rule waits on, whatever the form of their sense data;
// nothing is read past the sense data that came.
TEST_F(RetryRuleTest, WhichAnswersAreWaitedOn) {
    struct Case {
        const char* name;
        std::uint8_t status;
        std::vector<std::uint8_t> sense;
        std::uint32_t length;  // of the sense data that came
        Transient kind;
    };
    const std::vector<std::uint8_t> none;
    const Case cases[] = {
        {"good", 0x00, none, 0, Transient::None},
        {"unit attention", 0x02, fixedSense(6, 0x29), 18, Transient::UnitAttention},
        {"unit attention, descriptor sense", 0x02, descriptorSense(6, 0x3F, 0x01), 8, Transient::UnitAttention},
        {"becoming ready", 0x02, fixedSense(2, 0x04, 0x01), 18, Transient::NotReady},
        {"becoming ready, descriptor sense", 0x02, descriptorSense(2, 0x04, 0x01), 8, Transient::NotReady},
        {"operation in progress", 0x02, fixedSense(2, 0x04, 0x07), 18, Transient::NotReady},
        {"illegal request, not ready", 0x02, fixedSense(5, 0x04), 18, Transient::NotReady},
        {"not ready, medium not present", 0x02, fixedSense(2, 0x3A), 18, Transient::None},
        {"hardware error", 0x02, fixedSense(4, 0x44), 18, Transient::None},
        {"becoming ready, cut before its ASC", 0x02, fixedSense(2, 0x04, 0x01), 12, Transient::None},
        {"a check condition without sense data", 0x02, none, 0, Transient::None},
        {"busy", 0x08, none, 0, Transient::Busy},
        {"busy with the sense of a unit attention", 0x08, fixedSense(6, 0x29), 18, Transient::Busy},
        {"task set full", 0x28, none, 0, Transient::TaskSetFull},
        {"reservation conflict", 0x18, none, 0, Transient::None},
        {"good with the sense of a unit attention", 0x00, fixedSense(6, 0x29), 18, Transient::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transientAnswer(c.status, c.sense.empty() ? nullptr : c.sense.data(), c.length), c.kind);
    }
}

// Each kind of answer, given throughout: the request is sent again until
// its budget for that kind is used up or one more wait would pass its
// deadline, whichever comes first; no wait follows the last answer. The
// numbers are the rule's own (retry::kRequest, RetryRule::waitMs).
TEST_F(RetryRuleTest, EachAnswerHasItsWaitAndItsBudgetWithinTheDeadline) {
    const Transient kinds[] = {Transient::NotReady, Transient::UnitAttention, Transient::Busy, Transient::TaskSetFull};
    for (const RetryBudget& budget : {retry::kRequest, retry::kEnclosureDownload}) {
        for (Transient kind : kinds) {
            SCOPED_TRACE(static_cast<int>(kind));
            testsupport::FakeClock fake;
            ExhaustedRetries::clear();
            RetryRule rule(fake, "device", "command", RetryRule::kNoLimit, budget);
            unsigned sends = 1;
            while (rule.again(kind)) ++sends;
            const unsigned resends = sends - 1;
            EXPECT_TRUE(rule.spent());
            EXPECT_EQ(rule.waitedMs(), fake.monotonicMs());
            EXPECT_LE(fake.monotonicMs(), budget.deadlineMs);
            EXPECT_LE(resends, budget.resends[static_cast<unsigned>(kind)]);
            EXPECT_TRUE(resends == budget.resends[static_cast<unsigned>(kind)] ||
                        fake.monotonicMs() + RetryRule::waitMs(kind, sends) > budget.deadlineMs);
        }
    }
    // A controller command's not ready: sixty resends, two minutes. Task set
    // full, which the kind's budget alone would wait on ten minutes, ends at
    // the same deadline; an enclosure processor's download keeps its own.
    EXPECT_EQ(retry::kRequest.deadlineMs, 60u * RetryRule::waitMs(Transient::NotReady, 1));
    EXPECT_LT(retry::kRequest.deadlineMs,
              retry::kRequest.resends[static_cast<unsigned>(Transient::TaskSetFull)] *
                  RetryRule::waitMs(Transient::TaskSetFull, 1));
    EXPECT_EQ(retry::kEnclosureDownload.deadlineMs,
              retry::kEnclosureDownload.resends[static_cast<unsigned>(Transient::TaskSetFull)] *
                  RetryRule::waitMs(Transient::TaskSetFull, 1));
}

// Every wait of a request counts against its one deadline, whatever kinds
// of answers come between: the kinds never add up beyond it. A request's
// own limit counts every kind.
TEST_F(RetryRuleTest, EveryKindOfAnswerCountsAgainstOneDeadline) {
    const Transient mix[] = {Transient::NotReady, Transient::UnitAttention, Transient::TaskSetFull};
    RetryRule mixed(clock, "mixed device", "command");
    unsigned n = 0;
    while (mixed.again(mix[n % 3])) ++n;
    EXPECT_TRUE(mixed.spent());
    EXPECT_LE(clock.monotonicMs(), retry::kRequest.deadlineMs);
    EXPECT_GT(clock.monotonicMs() + RetryRule::waitMs(Transient::NotReady, 1), retry::kRequest.deadlineMs);
    EXPECT_LT(mixed.resends(Transient::NotReady), retry::kRequest.resends[static_cast<unsigned>(Transient::NotReady)]);
    // A device that kept answering so past its deadline is remembered.
    EXPECT_TRUE(ExhaustedRetries::contains("mixed device", "another command"));

    RetryRule limited(clock, "", "command", 2);
    EXPECT_TRUE(limited.again(Transient::TaskSetFull));
    EXPECT_TRUE(limited.again(Transient::Busy));
    EXPECT_FALSE(limited.again(Transient::TaskSetFull));
    RetryRule none(clock, "device without resends", "command", 0);
    EXPECT_FALSE(none.again(Transient::NotReady));
    EXPECT_FALSE(none.spent());
    EXPECT_FALSE(ExhaustedRetries::contains("device without resends"));
}

// While a bound lives (the load's inventory), the waits of every request
// count together against it: once one more wait would pass it, each request
// is sent once, and a device that asked to be asked again is remembered as
// one whose deadline came; any other answer frees it, and once the bound
// ends a device that answered gets its whole budget again.
TEST_F(RetryRuleTest, TheLoadsWaitsTogetherHaveAnEnd) {
    const std::uint32_t bound = 3 * RetryRule::waitMs(Transient::NotReady, 1);
    {
        TransientWaitBound load(bound);
        TransientWaitBound inner(10 * bound);  // bounds do not nest
        RetryRule first(clock, "first", "read");
        unsigned resends = 0;
        while (first.again(Transient::NotReady)) ++resends;
        EXPECT_EQ(resends, 3u);
        EXPECT_TRUE(first.spent());
        RetryRule second(clock, "second", "read");
        EXPECT_FALSE(second.again(Transient::TaskSetFull));
        EXPECT_TRUE(ExhaustedRetries::contains("first", "read"));
        EXPECT_TRUE(ExhaustedRetries::contains("second", "read"));
        EXPECT_FALSE(RetryRule(clock, "first", "read").again(Transient::None));
        EXPECT_EQ(clock.monotonicMs(), bound);
    }
    EXPECT_FALSE(RetryRule(clock, "second", "read").again(Transient::NotReady));
    RetryRule after(clock, "first", "read");
    unsigned resends = 0;
    while (after.again(Transient::NotReady)) ++resends;
    EXPECT_EQ(resends, retry::kRequest.resends[static_cast<unsigned>(Transient::NotReady)]);
}

// A device remembered as stuck is sent each request once until it answers
// otherwise; an answer that did not come from the device (the request was
// lost on the way) frees nothing.
TEST_F(RetryRuleTest, WhatADeviceAnsweredIsRememberedUntilItAnswersOtherwise) {
    {
        RetryRule first(clock, "d", "read");
        while (first.again(Transient::NotReady)) {
        }
    }
    RetryRule again(clock, "d", "write");
    EXPECT_FALSE(again.again(Transient::NotReady));
    EXPECT_FALSE(again.spent());
    EXPECT_FALSE(RetryRule(clock, "d", "write").again(Transient::None, false));
    EXPECT_TRUE(ExhaustedRetries::contains("d", "write"));
    EXPECT_FALSE(RetryRule(clock, "d", "write").again(Transient::None));
    EXPECT_FALSE(ExhaustedRetries::contains("d", "write"));
    EXPECT_TRUE(RetryRule(clock, "d", "write").again(Transient::NotReady));
    EXPECT_TRUE(ExhaustedRetries::contains("d", "read"));
    EXPECT_FALSE(RetryRule(clock, "d", "read").again(Transient::NotReady));
    // Another device keeps its own budget.
    EXPECT_TRUE(RetryRule(clock, "e", "read").again(Transient::NotReady));
}

// A request carried for a device by another (a drive's, by its controller):
// NOT READY tells of the device it is for, and is remembered by it; BUSY,
// TASK SET FULL and UNIT ATTENTION tell of the device that took it, and are
// remembered by that one, for every device it carries requests for.
TEST_F(RetryRuleTest, AnAnswerIsRememberedByTheDeviceItTellsOf) {
    const auto spend = [&](const char* drive, Transient kind) {
        RetryRule rule(clock, drive, "identify", RetryRule::kNoLimit, retry::kRequest, "controller");
        while (rule.again(kind)) {
        }
        EXPECT_TRUE(rule.spent());
    };
    spend("controller drive 3", Transient::NotReady);
    EXPECT_TRUE(ExhaustedRetries::contains("controller drive 3", "identify"));
    EXPECT_FALSE(ExhaustedRetries::contains("controller", "identify"));
    EXPECT_TRUE(RetryRule(clock, "controller drive 1", "identify", RetryRule::kNoLimit, retry::kRequest, "controller")
                    .again(Transient::NotReady));
    for (Transient kind : {Transient::Busy, Transient::TaskSetFull, Transient::UnitAttention}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ExhaustedRetries::clear();
        spend("controller drive 3", kind);
        EXPECT_TRUE(ExhaustedRetries::contains("controller", "identify"));
        EXPECT_FALSE(RetryRule(clock, "controller drive 1", "identify", RetryRule::kNoLimit, retry::kRequest,
                               "controller")
                         .again(kind));
        // An answer of the controller's for a drive frees both.
        EXPECT_FALSE(RetryRule(clock, "controller drive 1", "identify", RetryRule::kNoLimit, retry::kRequest,
                               "controller")
                         .again(Transient::None));
        EXPECT_FALSE(ExhaustedRetries::contains("controller", "identify"));
    }
}

// Each resend is told to the thread's watch, after its wait; an answer the
// rule sends nothing again for is not.
TEST_F(RetryRuleTest, EachResendIsToldToTheWatch) {
    std::vector<std::uint64_t> toldAt;
    Common::RetryWatch watch([&] { toldAt.push_back(clock.monotonicMs()); });
    RetryRule rule(clock, "", "command");
    EXPECT_TRUE(rule.again(Transient::TaskSetFull));
    EXPECT_TRUE(rule.again(Transient::Busy));
    EXPECT_FALSE(rule.again(Transient::None));
    EXPECT_EQ(toldAt, (std::vector<std::uint64_t>{50, 50 + 1000}));
    RetryRule none(clock, "", "command", 0);
    EXPECT_FALSE(none.again(Transient::NotReady));
    EXPECT_EQ(toldAt.size(), 2u);
}

}  // namespace
