#pragma once
// Wall-clock time, the monotonic clock and sleeping.
//
// Every wait of the product goes through sleepMs and monotonicMs. With the
// environment variable CORVEX_TIME_SCALE=N both run N times faster: a sleep
// lasts 1/N of its time and the monotonic clock advances N times as fast.
#include <cstdint>

namespace platform {

struct LocalTime {
    int year = 0;
    int month = 0;      // 1..12
    int day = 0;        // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int dayOfWeek = 0;  // 0 = Sunday
    int dayOfYear = 0;  // 0 = 1 January
    int daylightSaving = 0;  // >0 in effect, 0 not, <0 unknown
};

// Seconds since 1970-01-01 UTC.
std::int64_t unixTime();
// The local calendar time of a moment, and of now.
LocalTime localTime(std::int64_t unixSeconds);
LocalTime localTimeNow();

// Sleeps for ms milliseconds of (scaled) product time.
void sleepMs(std::uint32_t ms);
// Milliseconds of (scaled) product time since an arbitrary start.
std::uint64_t monotonicMs();

// The factor read from CORVEX_TIME_SCALE (1 when unset or invalid).
double timeScale();
// Replaces the factor for the rest of the process (tests and demos).
void setTimeScale(double factor);

// A clock that components with long waits take by reference, so that unit
// tests can hand them a fake one.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t monotonicMs() = 0;
    virtual void sleepMs(std::uint32_t ms) = 0;
};

// The platform clock above, as a Clock.
Clock& systemClock();

}  // namespace platform
