#pragma once
// A clock whose time moves only when something sleeps on it or a test
// advances it.
#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace testsupport {

class FakeClock final : public platform::Clock {
public:
    std::uint64_t monotonicMs() override { return now_.load(); }
    void sleepMs(std::uint32_t ms) override {
        sleeps_.fetch_add(1);
        now_.fetch_add(ms);
    }
    void advance(std::uint64_t ms) { now_.fetch_add(ms); }
    std::uint64_t sleeps() const { return sleeps_.load(); }

private:
    std::atomic<std::uint64_t> now_{0};
    std::atomic<std::uint64_t> sleeps_{0};
};

}  // namespace testsupport
