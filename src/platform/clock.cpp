#include "platform/clock.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>

#include "platform/clock_pacing.h"

#include "platform/environment.h"
#include "platform/sync.h"
#include "platform/module_objects.h"

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;

double readScale() {
    auto value = getEnv("CORVEX_TIME_SCALE");
    if (!value) return 1.0;
    char* end = nullptr;
    double factor = std::strtod(value->c_str(), &end);
    if (end == value->c_str() || !(factor > 0.0) || factor > 1e9) return 1.0;
    return factor;
}

const Steady::time_point processStart = Steady::now();

// The scaled clock: product time (ms) as a function of real time, which
// changes its pace whenever a paced thread begins or ends a wait. Between
// two such changes it is fixed by an anchor (a real moment and the product
// time at it) and the state of the paced threads.
struct Gate {
    Lock mutex;
    // Notified whenever the pace changes: the waits work out again when
    // their end comes in real time.
    Condition changed;
    Steady::time_point anchorReal = processStart;
    double anchorProduct = 0.0;
    double scale = readScale();
    int paced = 0;   // threads that pace the clock
    int atWork = 0;  // of them, those not waiting
    // The product times at which the timed waits of the waiting paced
    // threads end.
    std::multiset<double> ends;
};

Gate& gate() {
    // Kept through the process exit, where an abandoned flash thread may
    // still sleep; freed when the library unloads (platform::untilUnload).
    static Gate& g = platform::untilUnload(new Gate());
    return g;
}

double realMs(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// How much product time the first `real` ms after the anchor take, and the
// other way round (the gate locked).
double productAfter(const Gate& g, double real) {
    if (real < 0.0) real = 0.0;
    if (g.paced == 0) return real * g.scale;
    if (g.atWork > 0 || g.scale <= 1.0 || g.ends.empty()) return real * (g.atWork > 0 ? 1.0 : g.scale);
    // Every paced thread waits: fast up to the end of the first timed wait,
    // then at the speed of real time until that thread is back at work.
    const double fast = std::max(0.0, *g.ends.begin() - g.anchorProduct);
    if (real * g.scale <= fast) return real * g.scale;
    return fast + (real - fast / g.scale);
}

double realFor(const Gate& g, double product) {
    if (product <= 0.0) return 0.0;
    if (g.paced == 0) return product / g.scale;
    if (g.atWork > 0 || g.scale <= 1.0 || g.ends.empty()) return product / (g.atWork > 0 ? 1.0 : g.scale);
    const double fast = std::max(0.0, *g.ends.begin() - g.anchorProduct);
    if (product <= fast) return product / g.scale;
    return fast / g.scale + (product - fast);
}

double productAt(const Gate& g, Steady::time_point t) {
    return g.anchorProduct + productAfter(g, realMs(t - g.anchorReal));
}

Steady::time_point realAt(const Gate& g, double product) {
    const double real = realFor(g, product - g.anchorProduct);
    return g.anchorReal + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double, std::milli>(real));
}

// Before every change of the pace: the clock goes on from where it stands.
void reanchor(Gate& g) {
    const Steady::time_point now = Steady::now();
    g.anchorProduct = productAt(g, now);
    g.anchorReal = now;
}

bool reached(const Gate& g, double target) {
    // Half a microsecond of product time: what the conversions may round off.
    return productAt(g, Steady::now()) + 0.0005 >= target;
}

#if defined(_WIN32)
// Windows, and Wine above all, end a timed wait on a condition a timer tick
// late or more (Wine: a wait of 20 us takes 1.4 ms, one of 2 ms takes
// 3.3 ms), and a scaled clock asks for waits of microseconds, thousands of
// them in a run. The system's own delay takes a time in 100 ns units and
// keeps to it (Wine sleeps it out without its server).
using DelayExecution = LONG(WINAPI*)(BOOLEAN alertable, PLARGE_INTEGER interval);

DelayExecution delayExecution() {
    static const DelayExecution delay = reinterpret_cast<DelayExecution>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtDelayExecution")));
    return delay;
}
#endif

// Waits on the gate until `until` or a change of pace, the gate locked. On
// Windows the last stretch of a wait is slept out with the gate unlocked,
// deaf to a change of pace for those two milliseconds at most.
void waitOnGate(Gate& g, std::unique_lock<Lock>& lock, Steady::time_point until) {
#if defined(_WIN32)
    constexpr Steady::duration kLastStretch = std::chrono::milliseconds(2);
    const Steady::duration left = until - Steady::now();
    if (left > kLastStretch) {
        g.changed.wait_until(lock, until - kLastStretch);
        return;
    }
    if (const DelayExecution delay = delayExecution()) {
        LARGE_INTEGER interval;
        // Relative (negative), in 100 ns units; none left: a yield.
        interval.QuadPart = -std::max<LONGLONG>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100);
        lock.unlock();
        delay(FALSE, &interval);
        lock.lock();
        return;
    }
#endif
    g.changed.wait_until(lock, until);
}

class SystemClock final : public Clock {
public:
    std::uint64_t monotonicMs() override { return platform::monotonicMs(); }
    void sleepMs(std::uint32_t ms) override { platform::sleepMs(ms); }
};

}  // namespace

namespace pacing {

struct Pacer {
    bool pacing = true;   // false once it left
    bool waiting = false;
    bool timed = false;   // waiting, with an end
    bool woken = false;   // waiting, yet at work since a wake()
    double end = 0.0;
};

namespace {

// The calling thread's pacer (not owned: its scope or its thread's body
// holds it); null when it does not pace. A plain pointer, so that the
// library leaves no destructor behind on the threads it ran on.
thread_local Pacer* currentPacer = nullptr;

PacerRef join(Gate& g) {
    reanchor(g);
    ++g.paced;
    ++g.atWork;
    g.changed.notify_all();
    return std::make_shared<Pacer>();
}

// False when the thread paces no more, or waits already (a wait within a
// wait): the outer wait stands for both.
bool beginWait(Gate& g, Pacer& pacer, bool timed, double end) {
    if (!pacer.pacing || pacer.waiting) return false;
    reanchor(g);
    pacer.waiting = true;
    pacer.timed = timed;
    pacer.end = end;
    --g.atWork;
    if (timed) g.ends.insert(end);
    g.changed.notify_all();
    return true;
}

// The waiting thread is at work again: counted so, its end dropped.
void backAtWork(Gate& g, Pacer& pacer) {
    reanchor(g);
    ++g.atWork;
    if (pacer.timed) g.ends.erase(g.ends.find(pacer.end));
    g.changed.notify_all();
}

void endWait(Gate& g, Pacer& pacer) {
    if (!pacer.waiting) return;
    if (pacer.pacing && !pacer.woken) backAtWork(g, pacer);
    pacer.waiting = false;
    pacer.timed = false;
    pacer.woken = false;
}

void forget(Waiters* waiters, Pacer* pacer) {
    if (waiters != nullptr) std::erase(*waiters, pacer);
}

}  // namespace

PacerRef forNewThread() {
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    if (currentPacer == nullptr || !currentPacer->pacing) return nullptr;
    return join(g);
}

void bind(Pacer* pacer) { currentPacer = pacer; }

void wake(Waiters& waiters, const std::function<void()>& then, bool keep) {
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    for (Pacer* pacer : waiters) {
        if (!pacer->waiting || pacer->woken) continue;
        if (pacer->pacing) backAtWork(g, *pacer);
        pacer->woken = true;
    }
    if (!keep) waiters.clear();
    if (then) then();
}

void waitAgain(Waiters& waiters) {
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    for (Pacer* pacer : waiters) {
        if (!pacer->waiting || !pacer->woken) continue;
        pacer->woken = false;
        if (!pacer->pacing) continue;
        reanchor(g);
        --g.atWork;
        if (pacer->timed) g.ends.insert(pacer->end);
        g.changed.notify_all();
    }
}

int pacedThreadsAtWork() {
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    return g.atWork;
}

void leave(Pacer& pacer) {
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    if (!pacer.pacing) return;
    reanchor(g);
    --g.paced;
    if (!pacer.waiting || pacer.woken) {
        --g.atWork;
    } else if (pacer.timed) {
        g.ends.erase(g.ends.find(pacer.end));
    }
    pacer.pacing = false;
    g.changed.notify_all();
}

UntimedWait::UntimedWait(Waiters* on) : pacer_(currentPacer), on_(on) {
    if (pacer_ == nullptr) return;
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    if (!beginWait(g, *pacer_, false, 0.0)) pacer_ = nullptr;
    else if (on_ != nullptr) on_->push_back(pacer_);
}

UntimedWait::~UntimedWait() {
    if (pacer_ == nullptr) return;
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    forget(on_, pacer_);
    endWait(g, *pacer_);
}

TimedWait::TimedWait(std::uint32_t ms, Waiters* on) : pacer_(currentPacer), on_(on) {
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    target_ = productAt(g, Steady::now()) + ms;
    if (pacer_ != nullptr && !beginWait(g, *pacer_, true, target_)) pacer_ = nullptr;
    else if (pacer_ != nullptr && on_ != nullptr) on_->push_back(pacer_);
}

TimedWait::~TimedWait() {
    if (pacer_ == nullptr) return;
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    forget(on_, pacer_);
    endWait(g, *pacer_);
}

bool TimedWait::woken() const {
    if (pacer_ == nullptr) return false;
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    return pacer_->woken;
}

Steady::duration TimedWait::slice() const {
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    if (reached(g, target_)) return Steady::duration::zero();
    // A short slice: the pace may change while the caller waits on
    // something that does not hear of it.
    const Steady::duration left = realAt(g, target_) - Steady::now();
    return std::clamp<Steady::duration>(left, std::chrono::microseconds(1), std::chrono::milliseconds(5));
}

}  // namespace pacing

PacingScope::PacingScope() : previous_(pacing::currentPacer) {
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    // Within a scope, or on a thread paced from its start: nothing more.
    if (previous_ != nullptr && previous_->pacing) return;
    owned_ = pacing::join(g);
    pacing::currentPacer = owned_.get();
}

PacingScope::~PacingScope() {
    if (!owned_) return;
    pacing::leave(*owned_);
    pacing::currentPacer = previous_;
}

bool pacesClock() {
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    return pacing::currentPacer != nullptr && pacing::currentPacer->pacing;
}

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
    Gate& g = gate();
    std::unique_lock<Lock> lock(g.mutex);
    const double target = productAt(g, Steady::now()) + ms;
    pacing::Pacer* pacer = pacing::currentPacer;
    if (pacer != nullptr && !pacing::beginWait(g, *pacer, true, target)) pacer = nullptr;
    while (!reached(g, target)) waitOnGate(g, lock, realAt(g, target));
    if (pacer != nullptr) pacing::endWait(g, *pacer);
}

std::uint64_t monotonicMs() {
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    return static_cast<std::uint64_t>(productAt(g, Steady::now()));
}

double timeScale() {
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    return g.scale;
}

void setTimeScale(double factor) {
    if (!(factor > 0.0)) return;
    Gate& g = gate();
    std::lock_guard<Lock> lock(g.mutex);
    reanchor(g);
    g.scale = factor;
    g.changed.notify_all();
}

Clock& systemClock() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static SystemClock& clock = platform::untilUnload(new SystemClock());
    return clock;
}

}  // namespace platform
