#pragma once
// Wall-clock time, the monotonic clock and sleeping.
//
// Every wait of the product goes through sleepMs and monotonicMs. With the
// environment variable CORVEX_TIME_SCALE=N both run N times faster: a sleep
// lasts 1/N of its time and the monotonic clock advances N times as fast.
//
// Paced threads. Time that a thread spends at work is not a wait: while a
// thread that paces the clock (a PacingScope lives on it, or a paced thread
// started it through a platform::Thread) is at work, the scaled clock runs at
// the speed of real time; only while every paced thread waits (in sleepMs, a
// ConditionVariable, a contended RecursiveMutex or a Thread's join) does it
// run N times faster, and never past the moment the first of their timed
// waits ends. So what a paced run does between its waits costs the product
// time it costs on the machine, however loaded or slow the machine is, and
// its waits are as short as the scale makes them: the order in which the
// paced threads' waits end, and how much product time passes between them,
// does not depend on how fast the machine runs them. Without a paced thread
// the clock runs N times faster throughout. At a scale of 1 nothing of this
// changes the clock: it is the system's monotonic clock.
#include <cstdint>
#include <memory>

namespace platform {

namespace pacing {
struct Pacer;
}  // namespace pacing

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

// While it lives, the calling thread paces the scaled clock (see above),
// and so does every thread it starts through a platform::Thread, for as long
// as that one runs. Scopes nest.
class PacingScope {
public:
    PacingScope();
    ~PacingScope();
    PacingScope(const PacingScope&) = delete;
    PacingScope& operator=(const PacingScope&) = delete;

private:
    pacing::Pacer* previous_;
    std::shared_ptr<pacing::Pacer> owned_;
};

// True while the calling thread paces the scaled clock.
bool pacesClock();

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
