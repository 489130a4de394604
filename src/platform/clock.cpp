#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/environment.h"
#include "platform/module_objects.h"

namespace platform {
namespace {

double readScale() {
    auto value = getEnv("CORVEX_TIME_SCALE");
    if (!value) return 1.0;
    char* end = nullptr;
    double factor = std::strtod(value->c_str(), &end);
    if (end == value->c_str() || !(factor > 0.0) || factor > 1e9) return 1.0;
    return factor;
}

std::atomic<double>& scale() {
    static std::atomic<double> factor{readScale()};
    return factor;
}

const std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now();

class SystemClock final : public Clock {
public:
    std::uint64_t monotonicMs() override { return platform::monotonicMs(); }
    void sleepMs(std::uint32_t ms) override { platform::sleepMs(ms); }
};

}  // namespace

std::int64_t unixTime() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

LocalTime localTime(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    LocalTime out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.dayOfWeek = tm.tm_wday;
    out.dayOfYear = tm.tm_yday;
    out.daylightSaving = tm.tm_isdst;
    return out;
}

LocalTime localTimeNow() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    LocalTime out = localTime(ms / 1000);
    out.millisecond = static_cast<int>(ms % 1000);
    return out;
}

void sleepMs(std::uint32_t ms) {
    double real = static_cast<double>(ms) / scale().load();
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(real * 1000.0)));
}

std::uint64_t monotonicMs() {
    auto elapsed = std::chrono::steady_clock::now() - processStart;
    double ms = std::chrono::duration<double, std::milli>(elapsed).count();
    return static_cast<std::uint64_t>(ms * scale().load());
}

double timeScale() { return scale().load(); }

void setTimeScale(double factor) {
    if (factor > 0.0) scale().store(factor);
}

Clock& systemClock() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static SystemClock& clock = platform::untilUnload(new SystemClock());
    return clock;
}

}  // namespace platform
