#pragma once
// Measures the run time of commands and operations on the monotonic clock.
#include <cstdint>

#include "platform/clock.h"

namespace Common {

class Stopwatch {
public:
    explicit Stopwatch(platform::Clock& clock = platform::systemClock())
        : clock_(&clock), start_(clock.monotonicMs()) {}

    // Seconds since construction.
    float elapsedSeconds() const {
        return static_cast<float>(static_cast<double>(clock_->monotonicMs() - start_) / 1000.0);
    }

private:
    platform::Clock* clock_;
    std::uint64_t start_;
};

}  // namespace Common
