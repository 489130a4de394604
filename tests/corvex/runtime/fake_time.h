/*
 * Replaces the system clock in tests. CommonTime asks for time first and passes the result to
 * localtime, which ignores it and returns the stored record; either step can be made to fail by a
 * flag. Changes made here reach a CommonTime at its next update.
 */
#pragma once
// A time source that answers a fixed local time, for tests of time texts.
#include <cstdint>
#include <optional>

#include "corvex/runtime/common_time.h"

namespace testsupport {

class FakeTime : public Corvex::TimeInterface {
public:
    FakeTime() = default;
    FakeTime(int month, int day, int hour, int minute, int second) { set(month, day, hour, minute, second); }

    // month 0..11
    void set(int month, int day, int hour, int minute, int second) {
        record.month = month;
        record.dayOfMonth = day;
        record.hour = hour;
        record.minute = minute;
        record.second = second;
        record.year = 126;
    }

    std::int64_t time() override {
        ++reads;
        // CommonTime takes -1 as a failed clock.
        return failCalendar ? -1 : 1000;
    }
    std::optional<Corvex::TimeRecord> localtime(std::int64_t) override {
        if (failLocal) return std::nullopt;
        return record;
    }

    Corvex::TimeRecord record;
    bool failCalendar = false;
    bool failLocal = false;
    int reads = 0;
};

}  // namespace testsupport
