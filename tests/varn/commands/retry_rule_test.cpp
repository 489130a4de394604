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

// Each kind of answer, given throughout: how often the request is sent and
// how long the rule waits in all (no wait follows the last answer).
TEST_F(RetryRuleTest, EachAnswerHasItsWaitAndItsBudget) {
    struct Case {
        Transient kind;
        unsigned sends;
        std::uint64_t waitedMs;
    } cases[] = {
        {Transient::NotReady, 61, 60 * 2000},
        {Transient::UnitAttention, 61, 60 * 2000},
        {Transient::Busy, 10, 1000 + 2000 + 4000 + 8000 + 5 * 10000},
        {Transient::TaskSetFull, 12001, 12000 * 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        testsupport::FakeClock fake;
        RetryRule rule(fake, "device " + std::to_string(static_cast<int>(c.kind)), "command");
        unsigned sends = 1;
        while (rule.again(c.kind)) ++sends;
        EXPECT_EQ(sends, c.sends);
        EXPECT_EQ(fake.monotonicMs(), c.waitedMs);
        EXPECT_TRUE(rule.spent());
    }
    // Kinds count apart; a request's own limit counts them all.
    RetryRule mixed(clock, "", "command");
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(mixed.again(Transient::NotReady));
    EXPECT_TRUE(mixed.again(Transient::UnitAttention));
    EXPECT_FALSE(mixed.again(Transient::NotReady));
    RetryRule limited(clock, "", "command", 2);
    EXPECT_TRUE(limited.again(Transient::TaskSetFull));
    EXPECT_TRUE(limited.again(Transient::Busy));
    EXPECT_FALSE(limited.again(Transient::TaskSetFull));
    RetryRule none(clock, "device without resends", "command", 0);
    EXPECT_FALSE(none.again(Transient::NotReady));
    EXPECT_FALSE(none.spent());
    EXPECT_FALSE(ExhaustedRetries::contains("device without resends"));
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
