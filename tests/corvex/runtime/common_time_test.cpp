/*
 * Checks the text and record that CommonTime makes from a time source. Most tests pass in a
 * FakeTime, change it afterwards and see what the CommonTime shows before and after an update. The
 * last test uses the default system source, where only the shape of the text and the ranges can be
 * checked.
 */
#include "corvex/runtime/common_time.h"

#include <gtest/gtest.h>

#include <regex>

#include "fake_time.h"

namespace {

using namespace Corvex;

using testsupport::FakeTime;

TEST(CommonTimeTest, RendersMonthDayAndTwoDigitTime) {
    struct Case {
        int month, day, hour, minute, second;
        const char* text;
    } cases[] = {
        {0, 5, 9, 3, 7, "Jan 5 09:03:07"},
        {11, 25, 23, 59, 59, "Dec 25 23:59:59"},
        {1, 1, 0, 0, 0, "Feb 1 00:00:00"},
        {2, 31, 12, 5, 9, "Mar 31 12:05:09"},
        {3, 10, 1, 2, 3, "Apr 10 01:02:03"},
        {4, 2, 0, 0, 0, "May 2 00:00:00"},
        {5, 2, 0, 0, 0, "Jun 2 00:00:00"},
        {6, 2, 0, 0, 0, "Jul 2 00:00:00"},
        {7, 2, 0, 0, 0, "Aug 2 00:00:00"},
        {8, 2, 0, 0, 0, "Sep 2 00:00:00"},
        {9, 2, 0, 0, 0, "Oct 2 00:00:00"},
        {10, 2, 0, 0, 0, "Nov 2 00:00:00"},
        // A month outside the calendar gives no abbreviation.
        {12, 2, 0, 0, 0, " 2 00:00:00"},
    };
    for (const auto& c : cases) {
        FakeTime source(c.month, c.day, c.hour, c.minute, c.second);
        CommonTime t(source);
        EXPECT_EQ(t.toString(), c.text);
    }
}

TEST(CommonTimeTest, UpdateReadsTheTimeAnew) {
    FakeTime source(0, 5, 9, 3, 7);
    CommonTime t(source);
    source.set(0, 5, 9, 3, 8);
    // The constructor took its own snapshot, so the new second shows up only after update.
    EXPECT_EQ(t.toString(), "Jan 5 09:03:07");
    t.update();
    EXPECT_EQ(t.toString(), "Jan 5 09:03:08");
    // One read by the constructor and one by update; toString works from the snapshot and reads
    // nothing.
    EXPECT_EQ(source.reads, 2);
}

TEST(CommonTimeTest, FailuresRaiseAndLeaveNoSnapshot) {
    FakeTime source(0, 5, 9, 3, 7);
    CommonTime t(source);
    source.failCalendar = true;
    try {
        t.update();
        FAIL() << "no exception";
    } catch (const CommonTime::BadCalendarTimeException& e) {
        EXPECT_STREQ(e.what(), "Failed to get calendar time_t");
    }
    // A failed update also drops the snapshot taken before it, so the old time cannot pass for a
    // current one.
    EXPECT_EQ(t.getRecord(), nullptr);
    EXPECT_EQ(t.toString(), "ERROR");

    source.failCalendar = false;
    source.failLocal = true;
    try {
        t.update();
        FAIL() << "no exception";
    } catch (const CommonTime::NullLocalTimeTimeException& e) {
        EXPECT_STREQ(e.what(), "Failed to get local time data");
    }
    EXPECT_EQ(t.toString(), "ERROR");

    // The constructor reads the time itself, so with failLocal still set it throws instead of
    // giving an object without a snapshot.
    EXPECT_THROW(CommonTime{source}, CommonTime::NullLocalTimeTimeException);
}

TEST(CommonTimeTest, SystemTimeHasTheSameShape) {
    CommonTime t;
    EXPECT_TRUE(std::regex_match(t.toString(),
                                 std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                            "[1-9][0-9]? [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
        << t.toString();
    const TimeRecord* r = t.getRecord();
    ASSERT_NE(r, nullptr);
    EXPECT_GE(r->year, 100);
    EXPECT_GE(r->dayOfYear, 0);
    // Days count from 0, so the last day of a leap year is 365.
    EXPECT_LE(r->dayOfYear, 365);
}

}  // namespace
