#pragma once
// Local time snapshots for log prefixes and messages, and the time source
// they read.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "corvex/runtime/runtime_exception_base.h"

namespace Corvex {

// A broken-down local time.
struct TimeRecord {
    std::int32_t second = 0;
    std::int32_t minute = 0;
    std::int32_t hour = 0;
    std::int32_t dayOfMonth = 1;   // 1..31
    std::int32_t month = 0;        // 0..11
    std::int32_t year = 0;         // years since 1900
    std::int32_t dayOfWeek = 0;    // 0 = Sunday
    std::int32_t dayOfYear = 0;    // 0 = 1 January
    std::int32_t daylightSaving = 0;
};

// Where the time comes from.
class TimeInterface {
public:
    virtual ~TimeInterface() = default;
    // The current calendar time in seconds since 1970, -1 on failure.
    virtual std::int64_t time() = 0;
    // The local time of a calendar time; nothing when it cannot be converted.
    virtual std::optional<TimeRecord> localtime(std::int64_t calendarTime) = 0;
};

// The system's clock and time zone.
class TimeImpl : public TimeInterface {
public:
    std::int64_t time() override;
    std::optional<TimeRecord> localtime(std::int64_t calendarTime) override;
};

// The process-wide time source (a TimeImpl).
TimeInterface& systemTime();

// A snapshot of the local time.
class CommonTime {
public:
    CORVEX_RUNTIME_EXCEPTION(BadCalendarTimeException, RuntimeExceptionBase, "Failed to get calendar time_t");
    CORVEX_RUNTIME_EXCEPTION(NullLocalTimeTimeException, RuntimeExceptionBase, "Failed to get local time data");

    // Takes the snapshot at once from the process-wide time source, or from
    // the given one (which must outlive this object).
    CommonTime();
    explicit CommonTime(TimeInterface& source);
    virtual ~CommonTime();

    CommonTime(const CommonTime&) = delete;
    CommonTime& operator=(const CommonTime&) = delete;

    // Reads the time anew. The old snapshot is dropped first, so after a
    // failure none is stored.
    void update();

    // "Jan 5 09:03:07": month abbreviation, day without leading zero, then
    // two-digit hours, minutes and seconds; "ERROR" without a snapshot.
    std::string toString() const;

    // The stored snapshot, or null.
    const TimeRecord* getRecord() const { return record_.get(); }

private:
    TimeInterface* source_;
    std::unique_ptr<TimeRecord> record_;
};

}  // namespace Corvex
