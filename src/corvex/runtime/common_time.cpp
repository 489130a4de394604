/*
 * Takes snapshots of the local time and formats them as text. CommonTime::update asks its source
 * for the calendar time, then for the local fields of that moment, and stores them in record_,
 * which toString reads. Without a given source it uses the process-wide TimeImpl, which converts
 * the platform clock's values.
 */
#include "corvex/runtime/common_time.h"

#include <cstdio>
#include <new>

#include "platform/clock.h"
#include "platform/module_objects.h"

namespace Corvex {

std::int64_t TimeImpl::time() { return platform::unixTime(); }

std::optional<TimeRecord> TimeImpl::localtime(std::int64_t calendarTime) {
    const platform::LocalTime t = platform::localTime(calendarTime);
    // A month or day out of range counts as a failed conversion; update turns the empty result
    // into an exception.
    if (t.month < 1 || t.month > 12 || t.day < 1) return std::nullopt;
    TimeRecord r;
    r.second = t.second;
    r.minute = t.minute;
    r.hour = t.hour;
    r.dayOfMonth = t.day;
    // The platform counts months from 1 and gives full years, the record counts from 0 and from
    // 1900: March 2024 becomes month 2, year 124.
    r.month = t.month - 1;
    r.year = t.year - 1900;
    r.dayOfWeek = t.dayOfWeek;
    r.dayOfYear = t.dayOfYear;
    r.daylightSaving = t.daylightSaving;
    return r;
}

// Kept through the process exit: the library's unload runs after the
// process's exit handlers, and its clean-up still stamps log lines. Freed
// when the library unloads (platform::untilUnload).
TimeInterface& systemTime() {
    static auto& instance = platform::untilUnload(new TimeImpl());
    return instance;
}

CommonTime::CommonTime() : CommonTime(systemTime()) {}

CommonTime::CommonTime(TimeInterface& source) : source_(&source) { update(); }

CommonTime::~CommonTime() = default;

void CommonTime::update() {
    record_.reset();
    const std::int64_t now = source_->time();
    if (now == -1) throw BadCalendarTimeException(__FILE__, __LINE__);
    std::optional<TimeRecord> local = source_->localtime(now);
    if (!local) throw NullLocalTimeTimeException(__FILE__, __LINE__);
    TimeRecord* record = new (std::nothrow) TimeRecord(*local);
    if (!record) throw NullLocalTimeTimeException(__FILE__, __LINE__);
    record_.reset(record);
}

std::string CommonTime::toString() const {
    if (!record_) return "ERROR";
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const TimeRecord& r = *record_;
    // The source may be any TimeInterface, so a month outside the table gives an empty name
    // instead of a read past its end.
    const char* month = (r.month >= 0 && r.month < 12) ? months[r.month] : "";
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s %d %02d:%02d:%02d", month, r.dayOfMonth, r.hour, r.minute,
                  r.second);
    return buffer;
}

}  // namespace Corvex
